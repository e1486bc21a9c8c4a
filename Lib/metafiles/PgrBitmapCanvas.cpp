// The bitmap canvas: the canvas calls painted into a bitmap on the cairo target, and metafiles
// played onto it through the converter's walk.
#include "metafiles/PgrBitmapCanvas.h"

#include "metafiles/PgrEmfFormat.h"
#include "metafiles/PgrMetafilePlay.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace pagora {

namespace {

// The edge inside a box's excluded right or bottom edge; the smallest int has none below it.
int LessOne(int v) { return v == INT_MIN ? v : v - 1; }

// A sum of canvas coordinates kept within int.
int SaturatedSum(std::int64_t a, std::int64_t b) { return static_cast<int>(std::clamp<std::int64_t>(a + b, INT_MIN, INT_MAX)); }

// Moves every point of a shape outline by half a pixel, onto pixel centres.
struct TCentredSink : IPgrPathSink {
    explicit TCentredSink(IPgrPathSink& to) : to(to) {}
    void MoveTo(float x, float y) override { to.MoveTo(x + 0.5f, y + 0.5f); }
    void LineTo(float x, float y) override { to.LineTo(x + 0.5f, y + 0.5f); }
    void CurveTo(float x1, float y1, float x2, float y2, float x3, float y3) override {
        to.CurveTo(x1 + 0.5f, y1 + 0.5f, x2 + 0.5f, y2 + 0.5f, x3 + 0.5f, y3 + 0.5f);
    }
    void ClosePath() override { to.ClosePath(); }
    IPgrPathSink& to;
};

}  // namespace

// Antialiasing is off from the start and is only switched on around the glyphs in TextOut, so
// lines and shapes get hard pixel edges.
TBitmapCanvas::TBitmapCanvas(TBitmap& bitmap) : FTarget(bitmap) { FTarget.SetAntialias(false); }

TBitmapCanvas::~TBitmapCanvas() = default;

void TBitmapCanvas::Flush() { FTarget.Flush(); }

bool TBitmapCanvas::PenVisible() { return Pen().Style() != psClear; }

// Pushes the current pen to the target. Each stroking method calls this just before it strokes,
// because the pen can change between calls and the target is not told.
void TBitmapCanvas::ApplyPen() {
    // A pen of width 0 or less still draws, as one pixel, and therefore also takes the dash
    // patterns below.
    const int width = std::max(1, Pen().Width());
    FTarget.SetStrokeColor(Pen().Color());
    FTarget.SetLineWidth(static_cast<float>(width));
    // The platform's dash patterns apply to one-pixel pens only; wider pens draw solid.
    std::vector<float> dashes;
    if (width == 1) {
        switch (Pen().Style()) {
        case psDash: dashes = {18, 6}; break;
        case psDot: dashes = {3, 3}; break;
        case psDashDot: dashes = {9, 6, 3, 6}; break;
        case psDashDotDot: dashes = {9, 3, 3, 3, 3, 3}; break;
        default: break;
        }
    }
    // The list is set even when it is empty, so a solid pen clears the dashes an earlier pen left
    // on the target.
    FTarget.SetDash(dashes, 0);
}

// Paints the outline the caller has just built. When neither brush nor pen is visible the outline
// is dropped with NewPath, otherwise it would become part of the next figure.
void TBitmapCanvas::PaintClosed(TPgrFillRule rule) {
    const bool fill = Brush().Style() != bsClear;
    FTarget.SetFillColor(Brush().Color());
    ApplyPen();
    if (fill && PenVisible())
        FTarget.FillAndStroke(rule);
    else if (fill)
        FTarget.Fill(rule);
    else if (PenVisible())
        FTarget.Stroke();
    else
        FTarget.NewPath();
}

void TBitmapCanvas::MoveTo(int x, int y) { FPenPos = {x, y}; }

// The pen position moves even when the pen is clear, so the next line starts where this one would
// have ended.
void TBitmapCanvas::LineTo(int x, int y) {
    if (PenVisible()) {
        ApplyPen();
        // Half a pixel puts the line on pixel centres: at x = 3 a one-pixel pen runs along 3.5 and
        // covers exactly 3 to 4.
        FTarget.MoveTo(FPenPos.x + 0.5f, FPenPos.y + 0.5f);
        FTarget.LineTo(x + 0.5f, y + 0.5f);
        FTarget.Stroke();
    }
    FPenPos = {x, y};
}

void TBitmapCanvas::Polygon(const std::vector<TPoint>& points) {
    if (points.empty()) return;
    FTarget.MoveTo(points[0].x + 0.5f, points[0].y + 0.5f);
    for (std::size_t i = 1; i < points.size(); ++i) FTarget.LineTo(points[i].x + 0.5f, points[i].y + 0.5f);
    FTarget.ClosePath();
    // With the even-odd rule, regions that a self-crossing outline encloses twice stay unfilled.
    PaintClosed(frEvenOdd);
}

void TBitmapCanvas::Polyline(const std::vector<TPoint>& points) {
    if (points.empty() || !PenVisible()) return;
    ApplyPen();
    FTarget.MoveTo(points[0].x + 0.5f, points[0].y + 0.5f);
    for (std::size_t i = 1; i < points.size(); ++i) FTarget.LineTo(points[i].x + 0.5f, points[i].y + 0.5f);
    FTarget.Stroke();
}

void TBitmapCanvas::PolyBezier(const std::vector<TPoint>& points) {
    // A curve needs a start point and three more. The loop below takes whole groups of three, so
    // with 6 points one curve is drawn and the last two points are ignored.
    if (points.size() < 4 || !PenVisible()) return;
    ApplyPen();
    FTarget.MoveTo(points[0].x + 0.5f, points[0].y + 0.5f);
    for (std::size_t i = 1; i + 2 < points.size(); i += 3)
        FTarget.CurveTo(points[i].x + 0.5f, points[i].y + 0.5f, points[i + 1].x + 0.5f, points[i + 1].y + 0.5f,
                        points[i + 2].x + 0.5f, points[i + 2].y + 0.5f);
    FTarget.Stroke();
}

void TBitmapCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    // Corners may come in any order; they are sorted first so that the one-pixel corrections below
    // apply to the true right and bottom edges.
    const RECTL r{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    if (Brush().Style() != bsClear) {
        // Without a pen the fill stops one pixel short on the right and at the bottom.
        const int shrink = PenVisible() ? 0 : 1;
        FTarget.SetFillColor(Brush().Color());
        // For a box from 0 to 10 the fill covers 0 to 10 under a visible pen and 0 to 9 without
        // one. The subtraction is done in 64 bits so the smallest int does not wrap.
        FTarget.Rectangle(static_cast<float>(r.left), static_cast<float>(r.top),
                          static_cast<float>(std::int64_t{r.right} - shrink), static_cast<float>(std::int64_t{r.bottom} - shrink));
        FTarget.Fill(frWinding);
    }
    if (PenVisible()) {
        ApplyPen();
        // The outline runs from 0.5 to 9.5 for a box from 0 to 10, so a one-pixel pen ends on
        // pixel 9 and the edge at 10 stays excluded.
        FTarget.Rectangle(r.left + 0.5f, r.top + 0.5f, r.right - 0.5f, r.bottom - 0.5f);
        FTarget.Stroke();
    }
}

void TBitmapCanvas::Ellipse(int x1, int y1, int x2, int y2) {
    TCentredSink sink(FTarget);
    // Taking one off each extent keeps the right and bottom edges excluded: 0 to 10 gives 9, which
    // the sink shifts to 0.5 to 9.5. Long double keeps the difference of two distant ints from
    // overflowing.
    shapes::Ellipse(sink, static_cast<float>(x1), static_cast<float>(y1), static_cast<long double>(x2) - x1 - 1.0L,
                    static_cast<long double>(y2) - y1 - 1.0L);
    FTarget.ClosePath();
    PaintClosed(frWinding);
}

void TBitmapCanvas::RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) {
    TCentredSink sink(FTarget);
    shapes::RoundRect(sink, x1, y1, LessOne(x2), LessOne(y2), x3, y3);
    PaintClosed(frWinding);
}

// Measures first, then paints the background box, then the glyphs over it, and last moves the pen.
// Without a usable font it returns before any of that, leaving the pen where it was.
void TBitmapCanvas::TextOut(int x, int y, const std::u16string& text) {
    const std::vector<int> advances = Measure().Advances(Font(), text);
    std::int64_t width = 0;
    for (int a : advances) width += a;
    TTextMetric tm;
    const auto face = TFontFace::Select(Font().Name(), Font().Style().Contains(fsBold) ? FW_BOLD : FW_NORMAL,
                                        Font().Style().Contains(fsItalic), Font().Charset());
    if (!face || !face->GetTextMetrics(Font().Height(), tm)) return;
    if (Brush().Style() == bsSolid) {
        FTarget.SetFillColor(Brush().Color());
        FTarget.Rectangle(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + width),
                          static_cast<float>(std::int64_t{y} + tm.tmHeight));
        FTarget.Fill(frWinding);
    }
    TPgrGlyphRun run;
    run.FaceName = Font().Name();
    run.Style = Font().Style();
    run.Charset = Font().Charset();
    // The run wants the character height without internal leading: a cell of 16 with 3 of leading
    // gives 13.
    run.Size = static_cast<float>(tm.tmHeight - tm.tmInternalLeading);
    run.X = static_cast<float>(x);
    // y is the top of the text cell, while the run is placed by its baseline, so the ascent is
    // added.
    run.Y = static_cast<float>(std::int64_t{y} + tm.tmAscent);
    run.Baseline = true;
    // Orientation counts tenths of a degree, so 900 becomes 90.
    run.Angle = Font().Orientation() / 10.0f;
    run.Text = text;
    // The measured whole-pixel advances are handed over with the text, so the glyphs take up the
    // same width as the background box and the pen move.
    for (int a : advances) run.Advances.push_back(static_cast<float>(a));
    FTarget.SetFillColor(Font().Color());
    FTarget.SetAntialias(true);
    FTarget.ShowGlyphs(run);
    FTarget.SetAntialias(false);
    FPenPos = {SaturatedSum(x, width), y};
}

void TBitmapCanvas::StretchDraw(const TRect& box, const TBitmap& bitmap) {
    // Sizes are taken in 64 bits and keep their sign, so a box whose right is left of its left
    // passes a negative width on.
    FTarget.DrawBitmap(bitmap, static_cast<float>(box.Left), static_cast<float>(box.Top),
                       static_cast<float>(std::int64_t{box.Right} - box.Left),
                       static_cast<float>(std::int64_t{box.Bottom} - box.Top), 0);
}

void TBitmapCanvas::StretchDraw(const TRect& box, const TMetafile& metafile) { PlayEnhMetaFile(FTarget, metafile, box); }

}  // namespace pagora
