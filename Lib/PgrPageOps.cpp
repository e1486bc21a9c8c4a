// Path, graphics-state, colour and shape operators of the page. Each call appends exactly one
// operator line (two for the combined colour setters), in call order; nothing is merged.
#include "PgrDoc.h"

#include <cmath>
#include <exception>
#include <numbers>

namespace pagora {

namespace {

// Rounds to hundredths and drops trailing zeros, so 1.256 gives "1.26" and 2.0 gives "2". It
// raises on a value that is not finite; as operands are formatted before AddContentLine is
// entered, such an operator adds no line.
std::string Num(long double v) { return PgrFloatToStr(v); }

}  // namespace

// An operator that writes several lines computes each from the arguments on the way, and any of
// them may turn out not finite (an argument, or a sum that overflows). The guard takes back the
// lines written so far when the call raises, so a failed call leaves the content as it was.
class TPgrPage::TContentRollback {
public:
    explicit TContentRollback(TPgrPage& page)
        : lines_(page.PageContent), size_(lines_.size()), raising_(std::uncaught_exceptions()) {}
    ~TContentRollback() {
        // The count is compared with the one at construction, not with zero, so a guard created
        // while another exception is already unwinding still keeps the lines of a call that
        // succeeds.
        if (std::uncaught_exceptions() > raising_) lines_.resize(size_);
    }
    TContentRollback(const TContentRollback&) = delete;
    TContentRollback& operator=(const TContentRollback&) = delete;

private:
    // Must stay declared before size_: members are initialised in declaration order, and size_ is
    // read through this reference.
    std::vector<std::string>& lines_;
    std::size_t size_;
    int raising_;
};

// Marks the current path for clipping. In PDF the clip takes effect only with the path-painting
// operator that follows, so call NewPath, Fill or the like next.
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
// Ends the path without painting it, which is what a pure clipping path needs after Clip or
// EoClip.
void TPgrPage::NewPath() { AddContentLine("n"); }
void TPgrPage::Stroke() { AddContentLine("S"); }

void TPgrPage::GStateSave() {
    AddContentLine("q");
    ++ISStated;
    // The snapshot is pushed in step with the q line and the counter, so that GStateRestore can
    // pop the matching one.
    FTextStates.push_back({FWordSpace, FCharSpace, FLeading, FHorizontalScaling});
}

bool TPgrPage::GStateRestore() {
    // A restore without an open save would unbalance the content stream: refuse it.
    if (ISStated <= 0) return false;
    AddContentLine("Q");
    --ISStated;
    // Q brings back the spacing, scaling and leading that held at the matching q; the stored
    // values follow, so the next setter writes its operator whenever the PDF state differs.
    if (!FTextStates.empty()) {
        // This is a reference into the vector, so the fields must be copied out before pop_back
        // destroys the entry.
        const TTextState& saved = FTextStates.back();
        FWordSpace = saved.WordSpace;
        FCharSpace = saved.CharSpace;
        FLeading = saved.Leading;
        FHorizontalScaling = saved.HorizontalScaling;
        FTextStates.pop_back();
    }
    return true;
}

void TPgrPage::MoveTo(float x, float y) { AddContentLine(Num(ToPdfX(x)) + " " + Num(ToPdfY(y)) + " m"); }

void TPgrPage::LineTo(float x, float y) { AddContentLine(Num(ToPdfX(x)) + " " + Num(ToPdfY(y)) + " l"); }

void TPgrPage::CurveToC(float x1, float y1, float x2, float y2, float x3, float y3) {
    AddContentLine(Num(ToPdfX(x1)) + " " + Num(ToPdfY(y1)) + " " + Num(ToPdfX(x2)) + " " + Num(ToPdfY(y2)) + " " +
                   Num(ToPdfX(x3)) + " " + Num(ToPdfY(y3)) + " c");
}

// The current point serves as the first control point, so only the second one and the end point
// are passed.
void TPgrPage::CurveToV(float x2, float y2, float x3, float y3) {
    AddContentLine(Num(ToPdfX(x2)) + " " + Num(ToPdfY(y2)) + " " + Num(ToPdfX(x3)) + " " + Num(ToPdfY(y3)) + " v");
}

// The end point doubles as the second control point, so the curve has just x1, y1 as a control of
// its own.
void TPgrPage::CurveToY(float x1, float y1, float x3, float y3) {
    AddContentLine(Num(ToPdfX(x1)) + " " + Num(ToPdfY(y1)) + " " + Num(ToPdfX(x3)) + " " + Num(ToPdfY(y3)) + " y");
}

void TPgrPage::Rectangle(float x, float y, float width, float height) {
    const float h = ToPdfLength(height);
    // The re operator extends upwards from its y, while y here names the upper edge, so the
    // converted height is subtracted. If ToPdfY gives 700 and h is 50, the rectangle starts at
    // 650.
    AddContentLine(Num(ToPdfX(x)) + " " + Num(static_cast<long double>(ToPdfY(y)) - h) + " " +
                   Num(ToPdfLength(width)) + " " + Num(h) + " re");
}

// Takes two opposite corners: (10, 20) and (110, 70) give a width of 100 and a height of 50.
void TPgrPage::MFRectangle(float x, float y, float x1, float y1) { Rectangle(x, y, x1 - x, y1 - y); }

void TPgrPage::SetLineWidth(float width) { AddContentLine(Num(ToPdfLength(width)) + " w"); }

// The enumerator's number is written as the operand, so the values of TLineCapStyle must stay
// equal to PDF's cap codes.
void TPgrPage::SetLineCap(TLineCapStyle lineCap) { AddContentLine(std::to_string(static_cast<int>(lineCap)) + " J"); }

void TPgrPage::SetLineJoin(TLineJoinStyle lineJoin) {
    // As with the caps, the numeric values of TLineJoinStyle are the PDF join codes.
    AddContentLine(std::to_string(static_cast<int>(lineJoin)) + " j");
}

void TPgrPage::SetMiterLimit(std::uint8_t miterLimit) { AddContentLine(std::to_string(miterLimit) + " M"); }

void TPgrPage::SetFlat(std::uint8_t flatness) { AddContentLine(std::to_string(flatness) + " i"); }

void TPgrPage::SetDash(const std::vector<std::uint8_t>& dashArray, std::uint8_t phase) {
    std::string line = "[";
    // An empty array or a leading 0 gives empty brackets, which means a solid line. {3, 2} with
    // phase 1 gives "[3 2 ] 1 d"; the lengths are written as they come, without ToPdfLength.
    if (!dashArray.empty() && dashArray[0] != 0)
        for (std::uint8_t element : dashArray) line += std::to_string(element) + " ";
    line += "] " + std::to_string(phase) + " d";
    AddContentLine(line);
}

void TPgrPage::NoDash() { AddContentLine("[] 0 d"); }

void TPgrPage::Concat(float a, float b, float c, float d, float e, float f) {
    // The matrix goes out as passed, so e and f do not run through ToPdfX and ToPdfY as path
    // points do.
    AddContentLine(Num(a) + " " + Num(b) + " " + Num(c) + " " + Num(d) + " " + Num(e) + " " + Num(f) + " cm");
}

void TPgrPage::SetRGBFillColor(TColor value) {
    AddContentLine(PgrColorToStr(value) + " rg");
    // Recorded only once the line is in the content, so an exception while adding it leaves the
    // old value. The colour is kept as passed, even a negative one, which PgrColorToStr writes as
    // black.
    FFillColor = value;
}

void TPgrPage::SetRGBStrokeColor(TColor value) {
    AddContentLine(PgrColorToStr(value) + " RG");
    FStrokeColor = value;
}

void TPgrPage::SetRGBColor(TColor value) {
    SetRGBStrokeColor(value);
    SetRGBFillColor(value);
}

namespace {
TColor GrayAsColor(long double gray) {
    // With the default rounding mode halves go to the even number: 0.5 gives 127.5, then 128, and
    // the packed result is 0x808080.
    const long double v = std::nearbyint(gray * 255.0L);
    // Checked before the cast, because converting infinity or NaN to an integer is undefined.
    if (!std::isfinite(v)) throw Exception(SNotFiniteNumber);
    const auto c = static_cast<std::int64_t>(v);
    return static_cast<TColor>(c + 256 * c + 65536 * c);
}
}  // namespace

void TPgrPage::SetGrayFillColor(long double grayColor) {
    AddContentLine(Num(grayColor) + " g");
    FFillColor = GrayAsColor(grayColor);
}

void TPgrPage::SetGrayStrokeColor(long double grayColor) {
    AddContentLine(Num(grayColor) + " G");
    FStrokeColor = GrayAsColor(grayColor);
}

void TPgrPage::SetGrayColor(long double grayColor) {
    const TContentRollback rollback(*this);
    SetGrayStrokeColor(grayColor);
    SetGrayFillColor(grayColor);
}

// ---- shapes ----

void TPgrPage::Ellipse(float x, float y, float width, float height) {
    // The outline takes five lines, and a later one can raise after earlier ones are written.
    const TContentRollback rollback(*this);
    // The size is divided by DocScale here, while x and y are used as passed. With a scale of 1, a
    // 100 by 50 box at the origin has its centre at (50, 25) and kx = 27.5, ky = 13.75.
    const long double w = width / DocScale, h = height / DocScale;
    const long double rx = w / 2, ry = h / 2;
    const long double cx = x + rx, cy = y + ry;
    // 0.55 of the radius for the control points: close to the ideal 0.5523 and kept for
    // compatibility with files this library has always written.
    const long double kx = rx * 11 / 20, ky = ry * 11 / 20;
    const auto F = [](long double v) { return static_cast<float>(v); };
    // Starts at the middle of the left side and returns there after four quarter curves. In the
    // example above the first curve runs from (0, 25) by (0, 11.25) and (22.5, 0) to (50, 0).
    // Painting is left to the caller.
    MoveTo(x, F(cy));
    CurveToC(x, F(cy - ky), F(cx - kx), y, F(cx), y);
    CurveToC(F(cx + kx), y, F(x + w), F(cy - ky), F(x + w), F(cy));
    CurveToC(F(x + w), F(cy + ky), F(cx + kx), F(y + h), F(cx), F(y + h));
    CurveToC(F(cx - kx), F(y + h), x, F(cy + ky), x, F(cy));
}

void TPgrPage::FMEllipse(float x, float y, float x1, float y1) { Ellipse(x, y, x1 - x, y1 - y); }

void TPgrPage::Circle(float x, float y, float radius) { Ellipse(x - radius, y - radius, 2 * radius, 2 * radius); }

void TPgrPage::RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) {
    const TContentRollback rollback(*this);
    // x3 and y3 are the full width and height of the corner ellipse; dividing by 2.0L keeps the
    // half of an odd value, so 5 gives 2.5. They should not exceed the box's sides, or the
    // straight edges run backwards.
    const long double rx = x3 / 2.0L, ry = y3 / 2.0L;
    // The usual factor for drawing a quarter ellipse as one cubic curve. For x2 = 100 and rx = 10,
    // the first corner starts at 90 and has its first control point at about 95.52.
    const long double k = 0.5522847498L;
    const auto F = [](long double v) { return static_cast<float>(v); };
    MoveTo(F(x1 + rx), F(y1));
    LineTo(F(x2 - rx), F(y1));
    CurveToC(F(x2 - rx + k * rx), F(y1), F(x2), F(y1 + ry - k * ry), F(x2), F(y1 + ry));
    LineTo(F(x2), F(y2 - ry));
    CurveToC(F(x2), F(y2 - ry + k * ry), F(x2 - rx + k * rx), F(y2), F(x2 - rx), F(y2));
    LineTo(F(x1 + rx), F(y2));
    CurveToC(F(x1 + rx - k * rx), F(y2), F(x1), F(y2 - ry + k * ry), F(x1), F(y2 - ry));
    LineTo(F(x1), F(y1 + ry));
    CurveToC(F(x1), F(y1 + ry - k * ry), F(x1 + rx - k * rx), F(y1), F(x1 + rx), F(y1));
    ClosePath();
}

void TPgrPage::RectangleRotate(float x, float y, float width, float height, long double angle) {
    const TContentRollback rollback(*this);
    const long double a = angle * std::numbers::pi_v<long double> / 180.0L;
    const float c = static_cast<float>(std::cos(a));
    const float s = static_cast<float>(std::sin(a));
    // Rotates an offset from (x, y), so that corner stays fixed. At 90 degrees, a width of 10 and
    // a height of 5 give the offsets (0, 10), (-5, 10) and (-5, 0).
    const auto rotated = [&](float dx, float dy) {
        return std::pair<float, float>(dx * c - dy * s, dx * s + dy * c);
    };
    MoveTo(x, y);
    // Only three sides are drawn and the path stays open at the fourth corner; a caller that
    // strokes it needs ClosePathStroke to get the last side.
    for (auto [ox, oy] : {std::pair<float, float>(width, 0), {width, height}, {0, height}}) {
        const auto [dx, dy] = rotated(ox, oy);
        LineTo(x + dx, y + dy);
    }
}

// Draws one cubic curve from angle a through sweep s. The curve is built on a unit circle,
// symmetric about the x axis, then turned by a + h and stretched to the radii. The sweep must not
// be 0, since sh is a divisor; DrawArc passes positive sweeps of about a quarter turn at most.
void TPgrPage::ArcSegment(long double cx, long double cy, long double rx, long double ry, long double a, long double s,
                          bool first) {
    const long double h = s / 2;
    const long double sh = std::sin(h), ch = std::cos(h);
    // Puts the middle of the curve exactly on the circle: its x there is ch + 3k/4, which comes to
    // 1.
    const long double k = 4 * (1 - ch) / 3;
    const double sa = static_cast<double>(std::sin(a + h)), ca = static_cast<double>(std::cos(a + h));
    const auto map = [&](long double px, long double py) {
        return std::pair<float, float>(static_cast<float>(cx + rx * (px * ca + py * sa) - 0.0001L),
                                       static_cast<float>(cy + ry * (-px * sa + py * ca) - 0.0001L));
    };
    // Keeps the control point on the tangent at the end point, so neighbouring segments join
    // without a corner.
    const long double q = sh - k * ch / sh;
    const auto p0 = map(ch, sh);
    const auto p1 = map(ch + k, q);
    const auto p2 = map(ch + k, -q);
    const auto p3 = map(ch, -sh);
    // Later segments continue from the current point; a MoveTo there would split the arc into
    // separate subpaths.
    if (first) MoveTo(p0.first, p0.second);
    CurveToC(p1.first, p1.second, p2.first, p2.second, p3.first, p3.second);
}

TPgrCurrPoint TPgrPage::DrawArc(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) {
    const TContentRollback rollback(*this);
    constexpr long double pi = std::numbers::pi_v<long double>;
    long double rx = (std::fabs(static_cast<long double>(x1) - x2) - 1) / 2;
    long double ry = (std::fabs(static_cast<long double>(y1) - y2) - 1) / 2;
    // A box less than 1 unit wide would give a negative radius, so it is held at 0; a width of 101
    // gives 50.
    if (rx < 0) rx = 0;
    if (ry < 0) ry = 0;
    const long double cx = (static_cast<long double>(x1) + x2) / 2, cy = (static_cast<long double>(y1) + y2) / 2;
    // Multiplying by the opposite radius gives the ellipse's own parameter angle without dividing,
    // so a radius of 0 needs no special case. The y difference is reversed because page y grows
    // downwards.
    const auto angle = [&](long double px, long double py) { return std::atan2((cy - py) * rx, (px - cx) * ry); };
    // The arc starts in the direction of the fourth point and runs counterclockwise to that of the
    // third; neither has to lie on the ellipse.
    long double start = angle(x4, y4);
    const long double end = angle(x3, y3);
    // Taken now, because the loop below advances start.
    const TPgrCurrPoint result{cx + rx * std::cos(start), cy - ry * std::sin(start)};
    long double sweep = end - start;
    // Equal directions give a whole turn. A start of pi/2 and an end of 0 give -pi/2, which
    // becomes 3pi/2 and is drawn as three quarter segments.
    if (sweep <= 0) sweep += 2 * pi;
    bool first = true;
    // A small tolerance keeps rounding from adding a vanishing last segment to a whole turn.
    while (sweep > pi / 2 + 1e-9L) {
        ArcSegment(cx, cy, rx, ry, start, pi / 2, first);
        first = false;
        start += pi / 2;
        sweep -= pi / 2;
    }
    ArcSegment(cx, cy, rx, ry, start, sweep, first);
    return result;
}

void TPgrPage::DrawPie(long double x1, long double y1, long double x2, long double y2, long double x3, long double y3,
                       long double x4, long double y4) {
    // DrawArc has a guard of its own, but that one ends with the arc; this one also takes the arc
    // back if a later line raises.
    const TContentRollback rollback(*this);
    const auto F = [](long double v) { return static_cast<float>(v); };
    const TPgrCurrPoint start = DrawArc(F(x1), F(y1), F(x2), F(y2), F(x3), F(y3), F(x4), F(y4));
    const float centreX = F(x1 + (x2 - x1) / 2), centreY = F(y1 + (y2 - y1) / 2);
    LineTo(centreX, centreY);
    // The arc ended at the third point's side and has been joined to the centre. The other radius
    // starts as a new subpath from the arc's first point, which DrawArc returned.
    MoveTo(F(start.X), F(start.Y));
    LineTo(centreX, centreY);
}

}  // namespace pagora
