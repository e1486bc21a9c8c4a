// The barcode drawn on a canvas: the calls it makes with the pen, brush and font of each, the
// canvas state given back (also after a failure), the text font, and a painted barcode whose
// printed line stays readable on its background.
#include <pagora/PgrBarcode.h>
#include <pagora/PgrCanvas.h>
#include "metafiles/PgrEmfFormat.h"
#include "metafiles/PgrBitmapCanvas.h"

#include "support/PgrTestTools.h"

#include <stdexcept>

using namespace pagora;

namespace {

// One call on the canvas with the state it was made in.
struct TCall {
    std::string Kind;
    std::vector<TPoint> Points;
    std::string Text;
    TColor PenColor;
    int PenWidth;
    TColor BrushColor;
    TBrushStyle BrushStyle;
    TColor FontColor;
    int FontHeight;
    int FontOrientation;
};

// Records every drawing call; throws at call number FailAt (counted from 0) when it is set.
class TRecordingCanvas : public TCanvas {
public:
    std::vector<TCall> Calls;
    int FailAt = -1;

    void MoveTo(int, int) override { Record("MoveTo", {}); }
    void LineTo(int, int) override { Record("LineTo", {}); }
    void Polygon(const std::vector<TPoint>& points) override { Record("Polygon", points); }
    void Polyline(const std::vector<TPoint>& points) override { Record("Polyline", points); }
    void PolyBezier(const std::vector<TPoint>& points) override { Record("PolyBezier", points); }
    void Rectangle(int x1, int y1, int x2, int y2) override { Record("Rectangle", {{x1, y1}, {x2, y2}}); }
    void Ellipse(int, int, int, int) override { Record("Ellipse", {}); }
    void RoundRect(int, int, int, int, int, int) override { Record("RoundRect", {}); }
    void TextOut(int x, int y, const std::u16string& text) override {
        Record("TextOut", {{x, y}}, std::string(text.begin(), text.end()));
    }
    using TCanvas::TextOut;
    void StretchDraw(const TRect&, const TBitmap&) override { Record("StretchDraw", {}); }
    void StretchDraw(const TRect&, const TMetafile&) override { Record("StretchDraw", {}); }

private:
    void Record(const std::string& kind, std::vector<TPoint> points, std::string text = {}) {
        if (static_cast<int>(Calls.size()) == FailAt) throw std::runtime_error("canvas failed");
        Calls.push_back({kind, std::move(points), std::move(text), Pen().Color(), Pen().Width(), Brush().Color(),
                         Brush().Style(), Font().Color(), Font().Height(), Font().Orientation()});
    }
};

// A canvas in a state the barcode must give back: a wide dashed pen, a hatched brush, a font
// other than the text font.
void SetOddState(TCanvas& canvas) {
    canvas.Pen().SetWidth(5);
    canvas.Pen().SetStyle(psDash);
    canvas.Pen().SetColor(clRed);
    canvas.Brush().SetStyle(bsDiagCross);
    canvas.Brush().SetColor(clLime);
    canvas.Font().SetName("Courier New");
    canvas.Font().SetHeight(-30);
    canvas.Font().SetColor(clPurple);
}

void ExpectOddState(TCanvas& canvas) {
    EXPECT_EQ(canvas.Pen().Width(), 5);
    EXPECT_EQ(canvas.Pen().Style(), psDash);
    EXPECT_EQ(canvas.Pen().Color(), clRed);
    EXPECT_EQ(canvas.Brush().Style(), bsDiagCross);
    EXPECT_EQ(canvas.Brush().Color(), clLime);
    EXPECT_EQ(canvas.Font().Name(), "Courier New");
    EXPECT_EQ(canvas.Font().Height(), -30);
    EXPECT_EQ(canvas.Font().Color(), clPurple);
}

// EAN-13 with its printed line and name, in colours that tell the parts apart.
void SetUpEan13(TPgrBarcode& bc) {
    bc.SetText("400638133393");
    bc.SetChecksum(true);
    bc.SetHeight(60);
    bc.SetModul(2);
    bc.SetLeft(20);
    bc.SetTop(80);
    bc.SetShowText(bcoBoth);
    bc.SetColor(clYellow);
    bc.SetColorBar(clNavy);
    TFont font;
    font.SetName("Arial");
    font.SetHeight(-16);
    font.SetColor(clGreen);
    bc.SetShowTextFont(font);
}

int TextHeightInFont(const TPgrBarcode& bc, const std::string& text) {
    TRecordingCanvas measuring;
    measuring.Font() = bc.ShowTextFont();
    return measuring.TextHeight(text);
}

// The plan, measured in the text font on a canvas of its own.
TPgrBarcodePlan MeasuredPlan(TPgrBarcode& bc) {
    TRecordingCanvas measuring;
    measuring.Font() = bc.ShowTextFont();
    return bc.Plan([&](const std::string& t) {
        return TPgrBarcodeTextMetrics{measuring.TextWidth(t), measuring.TextHeight(t), -16, clGreen};
    });
}

TEST(BarcodeCanvas, DrawBarcodeReplaysThePlanAndGivesTheStateBack) {
    TPgrBarcode bc;
    SetUpEan13(bc);
    TRecordingCanvas canvas;
    SetOddState(canvas);
    bc.DrawBarcode(canvas);
    ExpectOddState(canvas);

    const TPgrBarcodePlan plan = MeasuredPlan(bc);
    ASSERT_EQ(plan.Polygons.size(), 59u);
    ASSERT_EQ(canvas.Calls.size(), plan.Polygons.size() + 3 + 2);
    for (std::size_t i = 0; i < plan.Polygons.size(); ++i) {
        const TCall& c = canvas.Calls[i];
        const auto& p = plan.Polygons[i];
        ASSERT_EQ(c.Kind, "Polygon");
        ASSERT_EQ(c.Points.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(c.Points[k].x, p.Points[k].X);
            EXPECT_EQ(c.Points[k].y, p.Points[k].Y);
        }
        EXPECT_EQ(c.PenWidth, 1);
        EXPECT_EQ(c.PenColor, p.Color);
        EXPECT_EQ(c.BrushColor, p.Color);
        EXPECT_EQ(c.BrushStyle, bsSolid);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const TCall& c = canvas.Calls[plan.Polygons.size() + i];
        const auto& r = plan.Rectangles[i];
        ASSERT_EQ(c.Kind, "Rectangle");
        EXPECT_EQ(c.Points[0].x, r.Left);
        EXPECT_EQ(c.Points[0].y, r.Top);
        EXPECT_EQ(c.Points[1].x, r.Right);
        EXPECT_EQ(c.Points[1].y, r.Bottom);
        EXPECT_EQ(c.PenWidth, 1);
        EXPECT_EQ(c.PenColor, clYellow);
        EXPECT_EQ(c.BrushColor, i == 0 ? clYellow : clWhite);
        EXPECT_EQ(c.BrushStyle, bsSolid);
    }
    const TCall& line = canvas.Calls[plan.Polygons.size() + 3];
    const TCall& name = canvas.Calls[plan.Polygons.size() + 4];
    EXPECT_EQ(line.Kind, "TextOut");
    EXPECT_EQ(line.Text, "4006381333931");
    EXPECT_EQ(line.Points[0].x, plan.Texts[0].X);
    EXPECT_EQ(line.Points[0].y, 80 + 60 - TextHeightInFont(bc, "4006381333931"));
    EXPECT_EQ(name.Text, "EAN13");
    EXPECT_EQ(name.Points[0].y, 80 - 40);
    for (const TCall* t : {&line, &name}) {
        // In the text font, in the bar colour, over a clear brush: the background stays yellow.
        EXPECT_EQ(t->FontHeight, -16);
        EXPECT_EQ(t->FontColor, clNavy);
        EXPECT_EQ(t->BrushStyle, bsClear);
    }
}

// A turned barcode turns its printed line with it: the rectangles become the polygons of their
// turned corners, and the texts go out in a font turned as much as the symbol.
TEST(BarcodeCanvas, ATurnedBarcodeDrawsItsLineTurned) {
    TPgrBarcode bc;
    SetUpEan13(bc);
    bc.SetAngle(90);
    TRecordingCanvas canvas;
    SetOddState(canvas);
    bc.DrawBarcode(canvas);
    ExpectOddState(canvas);
    const TPgrBarcodePlan plan = MeasuredPlan(bc);
    ASSERT_EQ(canvas.Calls.size(), plan.Polygons.size() + 3 + 2);
    for (std::size_t i = 0; i < 3; ++i) {
        const TCall& c = canvas.Calls[plan.Polygons.size() + i];
        ASSERT_EQ(c.Kind, "Polygon");
        ASSERT_EQ(c.Points.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(c.Points[k].x, plan.Rectangles[i].Points[k].X);
            EXPECT_EQ(c.Points[k].y, plan.Rectangles[i].Points[k].Y);
        }
        EXPECT_EQ(c.PenColor, clYellow);
        EXPECT_EQ(c.BrushColor, i == 0 ? clYellow : clWhite);
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const TCall& t = canvas.Calls[plan.Polygons.size() + 3 + i];
        EXPECT_EQ(t.Kind, "TextOut");
        EXPECT_EQ(t.Points[0].x, plan.Texts[i].X);
        EXPECT_EQ(t.Points[0].y, plan.Texts[i].Y);
        EXPECT_EQ(t.FontOrientation, 900);
    }
    // The line lies along the foot of the bars, which at 90 degrees is their right-hand end.
    EXPECT_EQ(plan.Texts[0].X, 20 + 60 - TextHeightInFont(bc, "4006381333931"));
}

TEST(BarcodeCanvas, DrawTextDrawsOnlyTheTexts) {
    const struct {
        TPgrBarcodeOption Show;
        std::vector<std::string> Kinds;
    } cases[] = {
        {bcoNone, {}},
        {bcoCode, {"Rectangle", "Rectangle", "Rectangle", "TextOut"}},
        {bcoTyp, {"TextOut"}},
        {bcoBoth, {"Rectangle", "Rectangle", "Rectangle", "TextOut", "TextOut"}},
    };
    for (const auto& c : cases) {
        TPgrBarcode bc;
        SetUpEan13(bc);
        bc.SetShowText(c.Show);
        TRecordingCanvas canvas;
        SetOddState(canvas);
        bc.DrawText(canvas);
        ExpectOddState(canvas);
        std::vector<std::string> kinds;
        for (const auto& call : canvas.Calls) kinds.push_back(call.Kind);
        EXPECT_EQ(kinds, c.Kinds) << c.Show;

        TRecordingCanvas whole;
        bc.DrawBarcode(whole);
        EXPECT_EQ(whole.Calls.size(), 59 + c.Kinds.size()) << c.Show;
    }
}

TEST(BarcodeCanvas, FailuresLeaveTheCanvasAsItWas) {
    // A failing encoding draws nothing.
    for (const auto& setup : std::vector<std::function<void(TPgrBarcode&)>>{
             [](TPgrBarcode& bc) { bc.SetTyp(23); },
             [](TPgrBarcode& bc) { bc.SetText("40063813339X"); },
         }) {
        TPgrBarcode bc;
        SetUpEan13(bc);
        setup(bc);
        TRecordingCanvas canvas;
        SetOddState(canvas);
        EXPECT_THROW(bc.DrawBarcode(canvas), Exception);
        EXPECT_THROW(bc.DrawText(canvas), Exception);
        EXPECT_TRUE(canvas.Calls.empty());
        ExpectOddState(canvas);
    }
    // A canvas failing in the middle of the modules or of the texts gets its state back.
    for (int failAt : {10, 60}) {
        TPgrBarcode bc;
        SetUpEan13(bc);
        TRecordingCanvas canvas;
        SetOddState(canvas);
        canvas.FailAt = failAt;
        EXPECT_THROW(bc.DrawBarcode(canvas), std::runtime_error);
        EXPECT_EQ(canvas.Calls.size(), static_cast<std::size_t>(failAt));
        ExpectOddState(canvas);
    }
}

TEST(BarcodeCanvas, ShowTextFontIsCopiedAndAlwaysNotifies) {
    TPgrBarcode bc;
    EXPECT_EQ(bc.ShowTextFont().Height(), TFont().Height());
    int notified = 0;
    bc.SetOnChange([&](TPgrBarcode&) { ++notified; });
    TFont font;
    font.SetHeight(-20);
    bc.SetShowTextFont(font);
    bc.SetShowTextFont(font);  // the same font again still notifies
    EXPECT_EQ(notified, 2);
    font.SetHeight(-40);  // a copy: the caller's font stays the caller's
    EXPECT_EQ(bc.ShowTextFont().Height(), -20);

    TPgrBarcode other;
    other.Assign(bc);  // the font is not among the properties copied
    EXPECT_EQ(other.ShowTextFont().Height(), TFont().Height());
}

// Painted: the printed line shows in the bar colour on the space colour, which an opaque text
// cell in the bar colour would hide; the bars above it are untouched.
TEST(BarcodeCanvas, PrintedLineStaysReadable) {
    TPgrBarcode bc;
    SetUpEan13(bc);
    bc.SetShowText(bcoCode);
    bc.SetColor(clWhite);
    bc.SetColorBar(clBlack);
    TBitmap bitmap(pf24bit, 260, 200);
    bitmap.Fill(clWhite);
    {
        TBitmapCanvas canvas(bitmap);
        bc.DrawBarcode(canvas);
        canvas.Flush();
    }
    TRecordingCanvas measuring;
    measuring.Font() = bc.ShowTextFont();
    const int w = measuring.TextWidth("4006381333931"), h = measuring.TextHeight("4006381333931");
    const int x0 = 20 + (190 - w) / 2, y0 = 80 + 60 - h;
    int dark = 0, light = 0;
    for (int y = y0 + 1; y < y0 + h - 1; ++y)
        for (int x = x0 + 1; x < x0 + w; ++x) (ColorLuminance(bitmap.Pixels(x, y)) < 128 ? dark : light)++;
    EXPECT_GT(dark, w * h / 20) << "no text in the box";
    EXPECT_GT(light, w * h / 2) << "the box is not the space colour";
    // A bar above the line is still a bar: the first guard bar at x 20..21.
    EXPECT_LT(ColorLuminance(bitmap.Pixels(20, 90)), 64);
}

}  // namespace
