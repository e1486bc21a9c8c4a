// Path, graphics-state, colour and shape operators of the page. Each call appends exactly one
// operator line (two for the combined colour setters), in call order; nothing is merged.
#include "document/PgrDocInternals.h"
#include "metafiles/PgrDrawTarget.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <numbers>

namespace pagora {

namespace {

// The page as a sink of the shared shape outlines.
struct TPageSink : IPgrPathSink {
    explicit TPageSink(TPgrPage& page) : page(page) {}
    void MoveTo(float x, float y) override { page.MoveTo(x, y); }
    void LineTo(float x, float y) override { page.LineTo(x, y); }
    void CurveTo(float x1, float y1, float x2, float y2, float x3, float y3) override {
        page.CurveToC(x1, y1, x2, y2, x3, y3);
    }
    void ClosePath() override { page.ClosePath(); }
    TPgrPage& page;
};

}  // namespace

// A call that writes several lines computes each from the arguments on the way, and any of them
// may turn out to be a number the page cannot write (an argument, or a sum that overflows). The
// guard takes back the lines written so far and the state they changed: an open text object,
// saves and the text state they hold, the colours, the text state, and the selection of the
// current font with the resource name it was given.
TPgrPage::TContentRollback::TContentRollback(TPgrPage& page)
    : FPage(page),
      FLines(page.FLineEnds.size()),
      FSaves(page.ISStated),
      FSavedStates(page.FTextStates.size()),
      FTextBegin(page.STextBegin),
      FFill(page.FFillColor),
      FStroke(page.FStrokeColor),
      FText(page.HeldTextState()),
      FFontInUse(page.CurrentFontObj->IsUsed),
      FFontUnicode(page.CurrentFontObj->IsUnicode),
      FFontNames(TPgrInternals::Doc(*page.FParent).FontNames.size()),
      FFontIndex(TPgrInternals::Doc(*page.FParent).FCurrentFontIndex),
      FRaising(std::uncaught_exceptions()) {}

TPgrPage::TContentRollback::~TContentRollback() {
    if (std::uncaught_exceptions() <= FRaising) return;
    FPage.TruncateContent(FLines);
    // A call only ever closes the saves it made itself, so the saved states it leaves are its own.
    FPage.ISStated = FSaves;
    if (FPage.FTextStates.size() > FSavedStates) FPage.FTextStates.resize(FSavedStates);
    FPage.STextBegin = FTextBegin;
    FPage.FFillColor = FFill;
    FPage.FStrokeColor = FStroke;
    FPage.SetHeldTextState(FText);
    FPage.CurrentFontObj->IsUsed = FFontInUse;
    FPage.CurrentFontObj->IsUnicode = FFontUnicode;
    TPgrInternals::Doc(*FPage.FParent).TruncateFontNames(FFontNames);
    TPgrInternals::Doc(*FPage.FParent).FCurrentFontIndex = FFontIndex;
}

void TPgrPage::SetHeldTextState(const TTextState& state) {
    FWordSpace = state.WordSpace;
    FCharSpace = state.CharSpace;
    FLeading = state.Leading;
    FHorizontalScaling = state.HorizontalScaling;
    FTextRise = state.Rise;
    FTextRender = state.Render;
}

void TPgrPage::Clip() { AddContentLine("W"); }
void TPgrPage::EoClip() { AddContentLine("W*"); }
void TPgrPage::ClosePath() { AddContentLine("h"); }
void TPgrPage::ClosePathStroke() { AddContentLine("s"); }
void TPgrPage::ClosePathFillAndStroke() { AddContentLine("b"); }
void TPgrPage::ClosePathEoFillAndStroke() { AddContentLine("b*"); }
void TPgrPage::Fill() { AddContentLine("f"); }
void TPgrPage::EoFill() { AddContentLine("f*"); }
void TPgrPage::FillAndStroke() { AddContentLine("B"); }
void TPgrPage::EoFillAndStroke() { AddContentLine("B*"); }
void TPgrPage::NewPath() { AddContentLine("n"); }
void TPgrPage::Stroke() { AddContentLine("S"); }

void TPgrPage::GStateSave() {
    AddContentLine("q");
    ++ISStated;
    FTextStates.push_back(HeldTextState());
}

bool TPgrPage::GStateRestore() {
    CheckCurrent();
    // A restore without an open save would unbalance the content stream: refuse it.
    if (ISStated <= 0) return false;
    AddContentLine("Q");
    --ISStated;
    // Q brings back the text state that held at the matching q; the stored
    // values follow, so the next setter writes its operator whenever the PDF state differs.
    if (!FTextStates.empty()) {
        SetHeldTextState(FTextStates.back());
        FTextStates.pop_back();
    }
    return true;
}

void TPgrPage::MoveTo(float x, float y) { TContentLine(*this).Num(ToPdfX(x)).Num(ToPdfY(y)).End("m"); }

void TPgrPage::LineTo(float x, float y) { TContentLine(*this).Num(ToPdfX(x)).Num(ToPdfY(y)).End("l"); }

void TPgrPage::CurveToC(float x1, float y1, float x2, float y2, float x3, float y3) {
    TContentLine(*this)
        .Num(ToPdfX(x1)).Num(ToPdfY(y1))
        .Num(ToPdfX(x2)).Num(ToPdfY(y2))
        .Num(ToPdfX(x3)).Num(ToPdfY(y3))
        .End("c");
}

void TPgrPage::CurveToV(float x2, float y2, float x3, float y3) {
    TContentLine(*this).Num(ToPdfX(x2)).Num(ToPdfY(y2)).Num(ToPdfX(x3)).Num(ToPdfY(y3)).End("v");
}

void TPgrPage::CurveToY(float x1, float y1, float x3, float y3) {
    TContentLine(*this).Num(ToPdfX(x1)).Num(ToPdfY(y1)).Num(ToPdfX(x3)).Num(ToPdfY(y3)).End("y");
}

void TPgrPage::Rectangle(float x, float y, float width, float height) {
    const float h = ToPdfLength(height);
    TContentLine(*this)
        .Num(ToPdfX(x))
        .Num(static_cast<long double>(ToPdfY(y)) - h)
        .Num(ToPdfLength(width))
        .Num(h)
        .End("re");
}

void TPgrPage::MFRectangle(float x, float y, float x1, float y1) { Rectangle(x, y, x1 - x, y1 - y); }

void TPgrPage::SetLineWidth(float width) {
    if (width < 0) throw Exception(SInvalidLineWidth);
    TContentLine(*this).Num(ToPdfLength(width)).End("w");
}

void TPgrPage::SetLineCap(TLineCapStyle lineCap) {
    const int cap = static_cast<int>(lineCap);
    if (cap < lcButtEnd || cap > lcProjectSquareEnd) throw Exception(SInvalidLineCap);
    AddContentLine(std::to_string(cap) + " J");
}

void TPgrPage::SetLineJoin(TLineJoinStyle lineJoin) {
    const int join = static_cast<int>(lineJoin);
    if (join < ljMiterJoin || join > ljBevelJoin) throw Exception(SInvalidLineJoin);
    AddContentLine(std::to_string(join) + " j");
}

void TPgrPage::SetMiterLimit(std::uint8_t miterLimit) {
    if (miterLimit < 1) throw Exception(SInvalidMiterLimit);
    AddContentLine(std::to_string(miterLimit) + " M");
}

void TPgrPage::SetFlat(std::uint8_t flatness) {
    if (flatness > 100) throw Exception(SInvalidFlatness);
    AddContentLine(std::to_string(flatness) + " i");
}

void TPgrPage::SetDash(const std::vector<std::uint8_t>& dashArray, std::uint8_t phase) {
    std::string line = "[";
    if (!dashArray.empty() && dashArray[0] != 0)
        for (std::uint8_t element : dashArray) line += std::to_string(element) + " ";
    line += "] " + std::to_string(phase) + " d";
    AddContentLine(line);
}

void TPgrPage::NoDash() { AddContentLine("[] 0 d"); }

void TPgrPage::Concat(float a, float b, float c, float d, float e, float f) {
    TContentLine(*this).Num(a).Num(b).Num(c).Num(d).Num(e).Num(f).End("cm");
}

void TPgrPage::SetRGBFillColor(TColor value) {
    AddContentLine(PgrColorToStr(value) + " rg");
    FFillColor = value;
}

void TPgrPage::SetRGBStrokeColor(TColor value) {
    AddContentLine(PgrColorToStr(value) + " RG");
    FStrokeColor = value;
}

void TPgrPage::SetRGBColor(TColor value) {
    const TContentRollback rollback(*this);
    SetRGBStrokeColor(value);
    SetRGBFillColor(value);
}

namespace {
// The colour of a gray level, which must be one PDF takes: from 0 (black) to 1 (white).
TColor GrayAsColor(long double gray) {
    if (!std::isfinite(gray)) throw Exception(SNotFiniteNumber);
    if (gray < 0 || gray > 1) throw Exception(SInvalidGrayLevel);
    return static_cast<TColor>(std::nearbyint(gray * 255.0L)) * 0x10101;
}
}  // namespace

void TPgrPage::SetGrayFillColor(long double grayColor) {
    const TColor color = GrayAsColor(grayColor);
    TContentLine(*this).Num(grayColor).End("g");
    FFillColor = color;
}

void TPgrPage::SetGrayStrokeColor(long double grayColor) {
    const TColor color = GrayAsColor(grayColor);
    TContentLine(*this).Num(grayColor).End("G");
    FStrokeColor = color;
}

void TPgrPage::SetGrayColor(long double grayColor) {
    const TContentRollback rollback(*this);
    SetGrayStrokeColor(grayColor);
    SetGrayFillColor(grayColor);
}

// ---- shapes ----

void TPgrPage::Ellipse(float x, float y, float width, float height) {
    const TContentRollback rollback(*this);
    TPageSink sink{*this};
    shapes::Ellipse(sink, x, y, width / DocScale, height / DocScale);
}

void TPgrPage::FMEllipse(float x, float y, float x1, float y1) { Ellipse(x, y, x1 - x, y1 - y); }

void TPgrPage::Circle(float x, float y, float radius) { Ellipse(x - radius, y - radius, 2 * radius, 2 * radius); }

void TPgrPage::RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) {
    const TContentRollback rollback(*this);
    TPageSink sink{*this};
    shapes::RoundRect(sink, x1, y1, x2, y2, x3, y3);
}

void TPgrPage::RectangleRotate(float x, float y, float width, float height, long double angle) {
    const TContentRollback rollback(*this);
    const long double a = angle * std::numbers::pi_v<long double> / 180.0L;
    const float c = static_cast<float>(std::cos(a));
    const float s = static_cast<float>(std::sin(a));
    const auto rotated = [&](float dx, float dy) {
        return std::pair<float, float>(dx * c - dy * s, dx * s + dy * c);
    };
    MoveTo(x, y);
    for (auto [ox, oy] : {std::pair<float, float>(width, 0), {width, height}, {0, height}}) {
        const auto [dx, dy] = rotated(ox, oy);
        LineTo(x + dx, y + dy);
    }
}

TPgrCurrPoint TPgrPage::DrawArc(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) {
    const TContentRollback rollback(*this);
    TPageSink sink{*this};
    const TPgrPointF start = shapes::Arc(sink, x1, y1, x2, y2, x3, y3, x4, y4);
    return {start.X, start.Y};
}

void TPgrPage::DrawPie(long double x1, long double y1, long double x2, long double y2, long double x3, long double y3,
                       long double x4, long double y4) {
    const TContentRollback rollback(*this);
    TPageSink sink{*this};
    shapes::Pie(sink, x1, y1, x2, y2, x3, y3, x4, y4);
}

}  // namespace pagora
