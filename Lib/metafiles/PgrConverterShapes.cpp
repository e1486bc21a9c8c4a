// The metafile converter's path, line, curve, shape and clip records. Each handler maps the
// record's logical points, builds the figure on the target and paints it, except inside a path
// bracket, where it only adds its segments. The converter's clip lives on one graphics-state
// level of the target, opened by a clip record and closed by the next one or by a restore.
#include "metafiles/PgrConverter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace pagora {

namespace {

constexpr std::uint8_t PT_CLOSEFIGURE = 1, PT_LINETO = 2, PT_BEZIERTO = 4, PT_MOVETO = 6;

std::vector<TPoint> ReadPoints(const TEmfRecord& r, std::size_t offset, std::uint64_t count, bool is16) {
    std::vector<TPoint> pts;
    pts.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i)
        pts.push_back(is16 ? r.Point16(offset + static_cast<std::size_t>(i) * 4)
                           : r.Point(offset + static_cast<std::size_t>(i) * 8));
    return pts;
}

// A page value rounded to the nearest integer, held inside the int range.
int NearestInt(long double v) {
    if (!std::isfinite(v)) return 0;
    v = std::nearbyint(v);
    return static_cast<int>(std::clamp<long double>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::int32_t NearestInt32(long double v) { return static_cast<std::int32_t>(NearestInt(v)); }

}  // namespace

// A figure built in logical units whose every point goes through the whole mapping: how shapes
// are drawn under a world transform that turns them, which no box on the target can follow.
// The mapping is affine, so a Bezier curve's control points map with the curve.
class TPgrWmf::TLogicalSink : public IPgrPathSink {
public:
    explicit TLogicalSink(TPgrWmf& owner) : FOwner(owner) {}
    void MoveTo(float x, float y) override {
        const TPgrPointF p = FOwner.MapPoint(x, y);
        FOwner.T.MoveTo(static_cast<float>(p.X), static_cast<float>(p.Y));
    }
    void LineTo(float x, float y) override {
        const TPgrPointF p = FOwner.MapPoint(x, y);
        FOwner.T.LineTo(static_cast<float>(p.X), static_cast<float>(p.Y));
    }
    void CurveTo(float x1, float y1, float x2, float y2, float x3, float y3) override {
        const TPgrPointF a = FOwner.MapPoint(x1, y1), b = FOwner.MapPoint(x2, y2), c = FOwner.MapPoint(x3, y3);
        FOwner.T.CurveTo(static_cast<float>(a.X), static_cast<float>(a.Y), static_cast<float>(b.X),
                         static_cast<float>(b.Y), static_cast<float>(c.X), static_cast<float>(c.Y));
    }
    void ClosePath() override { FOwner.T.ClosePath(); }

private:
    TPgrWmf& FOwner;
};

// ---- painting ----

void TPgrWmf::SetPathMode(bool on) {
    FPathContinue = on;
    if (on) MoveTo(CurrentVal);
}

TPgrFillRule TPgrWmf::FillRule() const { return PolyFillMode ? frEvenOdd : frWinding; }

void TPgrWmf::PaintFigure() {
    if (IsNullBrush)
        StrokeFigure();
    else if (CurrentPen.lopnStyle == PS_NULL)
        T.Fill(FillRule());
    else
        T.FillAndStroke(FillRule());
}

void TPgrWmf::StrokeFigure() {
    if (CurrentPen.lopnStyle == PS_NULL)
        T.NewPath();
    else
        T.Stroke();
}

void TPgrWmf::PaintBox() {
    if (CurrentPen.lopnWidth != 0 && CurrentPen.lopnStyle != PS_NULL) {
        if (IsNullBrush)
            T.Stroke();
        else
            T.FillAndStroke(frWinding);
    } else {
        if (IsNullBrush)
            T.NewPath();
        else
            T.Fill(frWinding);
    }
}

void TPgrWmf::OpenLevel() {
    T.Save();
    FDashOutside = CurrentDash;
    FEndsOutside = {CurrentCap, CurrentJoin};
}

void TPgrWmf::CloseClip() {
    T.Restore();
    // The restore brought back the dashes of before the level: the pen's go out again.
    if (CurrentDash != FDashOutside) T.SetDash(CurrentDash, 0);
    // And the ends and joins: the target is back at those of before; the pen's go out again.
    const TLineCapStyle cap = CurrentCap;
    const TLineJoinStyle join = CurrentJoin;
    CurrentCap = FEndsOutside.first;
    CurrentJoin = FEndsOutside.second;
    SetLineEnds(cap, join);
    // The restore dropped the line width and colours set inside the clip level: send them again.
    SendPenWidth(false);
    SendPenColor();
    SendBrushColor(false);
    MadeClip = true;
}

void TPgrWmf::MoveTo(TPoint p) {
    const TPgrPointF at = MapPoint(p.x, p.y);
    T.MoveTo(static_cast<float>(at.X), static_cast<float>(at.Y));
}

// A segment that goes on from the current position needs a current point on the target: a
// figure painted inside the path bracket (a polygon set, a pixel, a region fill, a clip) leaves
// none, and the metafile's position is where the segment starts.
void TPgrWmf::StartAtCurrentPosition() {
    if (!Held.HasCurrentPoint()) MoveTo(CurrentVal);
}

void TPgrWmf::LineTo(TPoint p) {
    const TPgrPointF at = MapPoint(p.x, p.y);
    T.LineTo(static_cast<float>(at.X), static_cast<float>(at.Y));
}

void TPgrWmf::CurveTo(TPoint a, TPoint b, TPoint c) {
    const TPgrPointF p1 = MapPoint(a.x, a.y), p2 = MapPoint(b.x, b.y), p3 = MapPoint(c.x, c.y);
    T.CurveTo(static_cast<float>(p1.X), static_cast<float>(p1.Y), static_cast<float>(p2.X), static_cast<float>(p2.Y),
              static_cast<float>(p3.X), static_cast<float>(p3.Y));
}

void TPgrWmf::RectanglePath(long double left, long double top, long double right, long double bottom) {
    const TPgrPointF a = MapPoint(left, top), c = MapPoint(right, bottom);
    if (!Turned()) {
        T.Rectangle(static_cast<float>(a.X), static_cast<float>(a.Y), static_cast<float>(c.X), static_cast<float>(c.Y));
        return;
    }
    const TPgrPointF b = MapPoint(right, top), d = MapPoint(left, bottom);
    T.MoveTo(static_cast<float>(a.X), static_cast<float>(a.Y));
    T.LineTo(static_cast<float>(b.X), static_cast<float>(b.Y));
    T.LineTo(static_cast<float>(c.X), static_cast<float>(c.Y));
    T.LineTo(static_cast<float>(d.X), static_cast<float>(d.Y));
    T.ClosePath();
}

// ---- lines and curves ----

void TPgrWmf::Polyline(const std::vector<TPoint>& pts, std::uint32_t type) {
    const std::size_t n = pts.size();
    const bool outside = !FPathContinue;
    switch (type) {
        case EMR_POLYBEZIER:
            if (n < 4) return;
            MoveTo(pts[0]);
            for (std::size_t i = 0; i < (n - 1) / 3; ++i) {
                const TPoint &a = pts[3 * i + 1], &b = pts[3 * i + 2], &c = pts[3 * i + 3];
                CurveTo(a, b, c);
            }
            if (outside) StrokeFigure();
            return;
        case EMR_POLYBEZIERTO:
            if (n < 3) return;
            if (outside)
                MoveTo(CurrentVal);
            else
                StartAtCurrentPosition();
            for (std::size_t i = 0; i < n / 3; ++i) {
                const TPoint &a = pts[3 * i], &b = pts[3 * i + 1], &c = pts[3 * i + 2];
                CurveTo(a, b, c);
                CurrentVal = c;
            }
            if (outside) StrokeFigure();
            return;
        case EMR_POLYGON:
        case EMR_POLYLINE:
            if (n == 0) return;
            T.NewPath();
            MoveTo(pts[0]);
            for (std::size_t i = 1; i < n; ++i) LineTo(pts[i]);
            if (!outside) return;
            if (type == EMR_POLYGON) {
                T.ClosePath();
                PaintFigure();
            } else {
                StrokeFigure();
            }
            return;
        case EMR_POLYLINETO:
            if (n == 0) return;
            if (outside) {
                T.NewPath();
                MoveTo(CurrentVal);
            } else {
                StartAtCurrentPosition();
            }
            for (const TPoint& p : pts) LineTo(p);
            if (outside) StrokeFigure();
            CurrentVal = pts.back();
            return;
        default:
            return;
    }
}

void TPgrWmf::PolyPoly(const TEmfRecord& r, bool is16, bool polygon) {
    // nPolys, the total point count, the polygon counts, then the points.
    const std::uint64_t nPolys = r.U32(24), total = r.U32(28);
    const std::size_t countsAt = 32;
    const std::size_t pointsAt = countsAt + static_cast<std::size_t>(nPolys) * 4;
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < nPolys; ++i) sum += r.U32(countsAt + static_cast<std::size_t>(i) * 4);
    // Counts that claim more points than the record holds are not trusted.
    if (sum > total) return;
    const std::vector<TPoint> pts = ReadPoints(r, pointsAt, total, is16);
    T.NewPath();
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < nPolys; ++i) {
        const std::size_t count = r.U32(countsAt + static_cast<std::size_t>(i) * 4);
        if (count == 0) continue;
        MoveTo(pts[at]);
        for (std::size_t k = 1; k < count; ++k) LineTo(pts[at + k]);
        if (polygon) LineTo(pts[at]);
        at += count;
    }
    if (polygon)
        PaintFigure();
    else if (!FPathContinue)
        StrokeFigure();
}

void TPgrWmf::PolyDraw(const TEmfRecord& r, bool is16) {
    const std::uint64_t n = r.U32(24);
    const std::vector<TPoint> pts = ReadPoints(r, 28, n, is16);
    const std::size_t typesAt = 28 + static_cast<std::size_t>(n) * (is16 ? 4 : 8);
    const bool outside = !FPathContinue;
    if (outside) T.NewPath();
    MoveTo(CurrentVal);
    TPoint start = CurrentVal;
    for (std::size_t i = 0; i < pts.size();) {
        const std::uint8_t t = r.U8(typesAt + i);
        if (t == PT_MOVETO) {
            start = pts[i];
            MoveTo(pts[i]);
            CurrentVal = pts[i];
            ++i;
        } else if (t & PT_LINETO) {
            LineTo(pts[i]);
            CurrentVal = pts[i];
            if (t & PT_CLOSEFIGURE) {
                LineTo(start);
                CurrentVal = start;
            }
            ++i;
        } else if (t & PT_BEZIERTO) {
            if (pts.size() - i < 3) break;
            const TPoint &a = pts[i], &b = pts[i + 1], &c = pts[i + 2];
            CurveTo(a, b, c);
            CurrentVal = c;
            if (r.U8(typesAt + i + 2) & PT_CLOSEFIGURE) {
                LineTo(start);
                CurrentVal = start;
            }
            i += 3;
        } else {
            ++i;
        }
    }
    if (outside) StrokeFigure();
}

// The arc of the box from start to end in the metafile's arc direction. The target draws arcs
// counter-clockwise from its fourth point to its third, so a counter-clockwise arc passes
// (end, start) and a clockwise one (start, end). Returns the arc's first point.
TPgrPointF TPgrWmf::DirectedArc(const RECTL& box, TPoint start, TPoint end) {
    const TPoint p3 = IsCounterClockwise ? end : start;
    const TPoint p4 = IsCounterClockwise ? start : end;
    return ArcPath(box.left, box.top, box.right, box.bottom, p3.x, p3.y, p4.x, p4.y, false);
}

// The arc (or the pie) of a logical box, counter-clockwise from the ray towards point 4 to the
// ray towards point 3: built on the target from the mapped box while the axes stay the
// target's, else in logical units through the mapping. Returns the arc's first point on the
// target.
TPgrPointF TPgrWmf::ArcPath(long double left, long double top, long double right, long double bottom, long double x3,
                            long double y3, long double x4, long double y4, bool pie) {
    const auto F = [](long double v) { return static_cast<float>(v); };
    if (!Turned()) {
        const TPgrPointF a = MapPoint(left, top), b = MapPoint(right, bottom), p3 = MapPoint(x3, y3),
                         p4 = MapPoint(x4, y4);
        if (pie) {
            shapes::Pie(T, a.X, a.Y, b.X, b.Y, p3.X, p3.Y, p4.X, p4.Y);
            return {};
        }
        return shapes::Arc(T, F(a.X), F(a.Y), F(b.X), F(b.Y), F(p3.X), F(p3.Y), F(p4.X), F(p4.Y));
    }
    TLogicalSink sink(*this);
    if (pie) {
        shapes::Pie(sink, F(left), F(top), F(right), F(bottom), F(x3), F(y3), F(x4), F(y4));
        return {};
    }
    const TPgrPointF first = shapes::Arc(sink, F(left), F(top), F(right), F(bottom), F(x3), F(y3), F(x4), F(y4));
    return MapPoint(first.X, first.Y);
}

void TPgrWmf::Arc(const TEmfRecord& r) {
    const RECTL box = r.Rect(8);
    const TPoint start = r.Point(24), end = r.Point(32);
    const bool outside = !FPathContinue;
    switch (r.Type) {
        case EMR_ARC:
            DirectedArc(box, start, end);
            if (outside) StrokeFigure();
            break;
        case EMR_CHORD: {
            const TPgrPointF first = DirectedArc(box, start, end);
            T.LineTo(static_cast<float>(first.X), static_cast<float>(first.Y));
            if (outside) PaintFigure();
            break;
        }
        case EMR_PIE: {
            const TPoint p3 = IsCounterClockwise ? end : start;
            const TPoint p4 = IsCounterClockwise ? start : end;
            ArcPath(box.left, box.top, box.right, box.bottom, p3.x, p3.y, p4.x, p4.y, true);
            if (outside) PaintFigure();
            break;
        }
        default:
            break;
    }
}

void TPgrWmf::ArcTo(const TEmfRecord& r) {
    const RECTL box = r.Rect(8);
    const TPoint start = r.Point(24), end = r.Point(32);
    MoveTo(CurrentVal);
    const long double a = std::fabs(static_cast<long double>(box.left) - box.right) / 2;
    const long double b = std::fabs(static_cast<long double>(box.top) - box.bottom) / 2;
    const long double cx = (static_cast<long double>(box.left) + box.right) / 2;
    const long double cy = (static_cast<long double>(box.top) + box.bottom) / 2;
    const long double u = std::atan2(a * (cy - start.y), b * (start.x - cx));
    const long double v = std::atan2(a * (cy - end.y), b * (end.x - cx));
    const TPgrPointF from = MapPoint(static_cast<float>(cx + a * std::cos(u)), static_cast<float>(cy - b * std::sin(u)));
    T.LineTo(static_cast<float>(from.X), static_cast<float>(from.Y));
    DirectedArc(box, start, end);
    CurrentVal = {NearestInt32(cx + a * std::cos(v)), NearestInt32(cy - b * std::sin(v))};
    if (!FPathContinue) StrokeFigure();
}

void TPgrWmf::AngleArc(const TEmfRecord& r) {
    const TPoint centre = r.Point(8);
    const long double radius = r.U32(16);
    const float startAngle = r.F32(20), sweepAngle = r.F32(24);
    // Angles are file floats: one that is not finite draws nothing.
    if (!std::isfinite(startAngle) || !std::isfinite(sweepAngle)) return;
    constexpr long double degree = std::numbers::pi_v<long double> / 180;
    const long double t = startAngle * degree, s = (static_cast<long double>(startAngle) + sweepAngle) * degree;
    const long double x = centre.x, y = centre.y;
    const long double sx = x + radius * std::cos(t), sy = y - radius * std::sin(t);
    const long double ex = x + radius * std::cos(s), ey = y - radius * std::sin(s);
    MoveTo(CurrentVal);
    const TPgrPointF from = MapPoint(static_cast<float>(sx), static_cast<float>(sy));
    T.LineTo(static_cast<float>(from.X), static_cast<float>(from.Y));
    if (sweepAngle != 0) {
        // Counter-clockwise on the page for a positive sweep; a sweep of a whole turn or more
        // gives the whole ellipse, as the start and end rays then coincide.
        const bool ccw = sweepAngle > 0;
        const long double p3x = ccw ? ex : sx, p3y = ccw ? ey : sy, p4x = ccw ? sx : ex, p4y = ccw ? sy : ey;
        ArcPath(static_cast<float>(x - radius), static_cast<float>(y - radius), static_cast<float>(x + radius),
                static_cast<float>(y + radius), static_cast<float>(p3x), static_cast<float>(p3y), static_cast<float>(p4x),
                static_cast<float>(p4y), false);
    }
    CurrentVal = {NearestInt32(ex), NearestInt32(ey)};
    if (!FPathContinue) StrokeFigure();
}

// ---- shapes ----

void TPgrWmf::SetPixel(const TEmfRecord& r) {
    const TPoint p = r.Point(8);
    const std::uint32_t color = r.U32(16);
    T.NewPath();
    const bool recolour = color != CurrentPen.lopnColor;
    const bool rewidth = CurrentPen.lopnWidth != 1;
    if (recolour) T.SetStrokeColor(color);
    if (rewidth) T.SetLineWidth(1);
    const TPgrPointF at = MapPoint(p.x, p.y);
    const float x = static_cast<float>(at.X), y = static_cast<float>(at.Y);
    T.MoveTo(x, y);
    T.LineTo(x + 0.01f, y + 0.01f);
    StrokeFigure();
    if (rewidth) SendPenWidth(false);
    if (recolour) T.SetStrokeColor(CurrentPen.lopnColor);
}

// RGNDATA: dwSize, iType, nCount, nRgnSize, rcBound, then nCount rectangles; the rectangles
// must lie inside the region data the record declares.
static bool RegionFits(const TEmfRecord& r, std::size_t rgnOffset, std::uint32_t cbRgnData) {
    const std::uint64_t nCount = r.U32(rgnOffset + 8);
    return cbRgnData >= 32 && 32 + nCount * 16 <= cbRgnData && rgnOffset + 32 + nCount * 16 <= r.Size;
}

void TPgrWmf::FillRegion(const TEmfRecord& r, std::size_t rgnOffset) {
    const std::uint64_t nCount = r.U32(rgnOffset + 8);
    for (std::uint64_t i = 0; i < nCount; ++i) {
        const RECTL rc = r.Rect(rgnOffset + 32 + static_cast<std::size_t>(i) * 16);
        if (r.Type == EMR_EXTSELECTCLIPRGN)
            T.Rectangle(ToPageX(static_cast<float>(rc.left), false) + 1, ToPageY(static_cast<float>(rc.top), false) + 1,
                        ToPageX(static_cast<float>(rc.right), false), ToPageY(static_cast<float>(rc.bottom), false));
        else
            T.Rectangle(ToPageX(static_cast<float>(rc.left), false), ToPageY(static_cast<float>(rc.top), false),
                        ToPageX(static_cast<float>(rc.right), false), ToPageY(static_cast<float>(rc.bottom), false));
    }
}

// ---- clipping ----

void TPgrWmf::IntersectClip(const TEmfRecord& r) {
    // Each clip record replaces the converter's clip: the level of the previous one is closed.
    if (IsClipped) CloseClip();
    const RECTL rc = r.Rect(8);
    OpenLevel();
    IsClipped = true;
    T.NewPath();
    ClipRect = {ToPageX(static_cast<float>(rc.left)), ToPageY(static_cast<float>(rc.top)),
                ToPageX(static_cast<float>(rc.right)), ToPageY(static_cast<float>(rc.bottom))};
    T.Rectangle(ClipRect.Left, ClipRect.Top, ClipRect.Right, ClipRect.Bottom);
    InterSectClipRect = true;
    ClipWith(frWinding);
    T.NewPath();
}

void TPgrWmf::ClipRegion(const TEmfRecord& r) {
    if (IsClipped) {
        IsClipped = false;
        CloseClip();
    }
    FClip = nullptr;
    const std::uint32_t cbRgnData = r.U32(8);
    if (cbRgnData == 0) return;  // no region: no clip
    if (!RegionFits(r, 16, cbRgnData)) return;
    OpenLevel();
    T.NewPath();
    IsClipped = true;
    InterSectClipRect = false;
    FillRegion(r, 16);
    ClipWith(frWinding);
    T.NewPath();
}

void TPgrWmf::SelectClipPath() {
    if (IsClipped) CloseClip();
    OpenLevel();
    IsClipped = true;
    InterSectClipRect = false;
    ClipWith(FillRule());
    T.NewPath();
    SetPathMode(false);
}

void TPgrWmf::ClipWith(TPgrFillRule rule) {
    auto clip = std::make_shared<TClip>();
    clip->Path = Held.Segments();
    clip->Rule = rule;
    clip->IsRect = InterSectClipRect;
    clip->Rect = ClipRect;
    FClip = std::move(clip);
    T.Clip(rule);
}

void TPgrWmf::ReopenClip() {
    // A figure the metafile is building meanwhile waits aside, so the clip is set on its own.
    TPgrPathHold::TAside aside(Held);
    OpenLevel();
    IsClipped = true;
    InterSectClipRect = FClip->IsRect;
    ClipRect = FClip->Rect;
    Held.Append(FClip->Path);
    T.Clip(FClip->Rule);
    T.NewPath();
}

// ---- dispatch ----

bool TPgrWmf::ShapeRecord(const TEmfRecord& r) {
    const bool outside = !FPathContinue;
    switch (r.Type) {
        case EMR_BEGINPATH:
            SetPathMode(true);
            T.NewPath();
            MoveTo(CurrentVal);
            break;
        case EMR_ENDPATH:
            SetPathMode(false);
            break;
        case EMR_CLOSEFIGURE:
            T.ClosePath();
            break;
        case EMR_FILLPATH:
            SetPathMode(false);
            // A path of several figures, or one that crosses itself, keeps its holes in
            // alternate mode, as the metafile's maker drew it.
            if (!IsNullBrush) T.Fill(FillRule());
            T.NewPath();
            break;
        case EMR_STROKEANDFILLPATH:
            SetPathMode(false);
            PaintFigure();
            T.NewPath();
            break;
        case EMR_STROKEPATH:
            SetPathMode(false);
            StrokeFigure();
            T.NewPath();
            break;
        case EMR_ABORTPATH:
            T.NewPath();
            SetPathMode(false);
            break;
        case EMR_SELECTCLIPPATH:
            SelectClipPath();
            break;
        case EMR_MOVETOEX:
            CurrentVal = r.Point(8);
            if (!outside) {
                SetTextMode(false);
                MoveTo(CurrentVal);
            }
            break;
        case EMR_LINETO:
            if (outside)
                MoveTo(CurrentVal);
            else
                StartAtCurrentPosition();
            LineTo(r.Point(8));
            CurrentVal = r.Point(8);
            if (outside) StrokeFigure();
            break;
        case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
            Polyline(ReadPoints(r, 28, r.U32(24), false), r.Type);
            break;
        case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIERTO16:
        case EMR_POLYLINETO16:
            // The 16-bit twins: the same figure from POINTS.
            Polyline(ReadPoints(r, 28, r.U32(24), true), r.Type - (EMR_POLYBEZIER16 - EMR_POLYBEZIER));
            break;
        case EMR_POLYPOLYGON: PolyPoly(r, false, true); break;
        case EMR_POLYPOLYGON16: PolyPoly(r, true, true); break;
        case EMR_POLYPOLYLINE: PolyPoly(r, false, false); break;
        case EMR_POLYPOLYLINE16: PolyPoly(r, true, false); break;
        case EMR_POLYDRAW: PolyDraw(r, false); break;
        case EMR_POLYDRAW16: PolyDraw(r, true); break;
        case EMR_ANGLEARC: AngleArc(r); break;
        case EMR_ARC: case EMR_CHORD: case EMR_PIE: Arc(r); break;
        case EMR_ARCTO: ArcTo(r); break;
        case EMR_ELLIPSE: {
            const RECTL b = r.Rect(8);
            if (Turned()) {
                TLogicalSink sink(*this);
                shapes::Ellipse(sink, static_cast<float>(b.left), static_cast<float>(b.top),
                                static_cast<long double>(b.right) - b.left, static_cast<long double>(b.bottom) - b.top);
            } else {
                const float x = ToPageX(static_cast<float>(b.left)), y = ToPageY(static_cast<float>(b.top));
                shapes::Ellipse(T, x, y, static_cast<long double>(ToPageX(static_cast<float>(b.right))) - x,
                                static_cast<long double>(ToPageY(static_cast<float>(b.bottom))) - y);
            }
            if (outside) PaintBox();
            break;
        }
        case EMR_RECTANGLE: {
            const RECTL b = r.Rect(8);
            if (b.left == b.right || b.top == b.bottom) {
                T.NewPath();
                break;
            }
            RectanglePath(b.left, b.top, b.right, b.bottom);
            if (outside) PaintBox();
            break;
        }
        case EMR_ROUNDRECT: {
            const RECTL b = r.Rect(8);
            const SIZEL corner{r.I32(24), r.I32(28)};
            if (Turned()) {
                TLogicalSink sink(*this);
                shapes::RoundRect(sink, b.left, b.top, b.right, b.bottom, corner.cx, corner.cy);
            } else {
                shapes::RoundRect(T, NearestInt(ToPageX(static_cast<float>(b.left))), NearestInt(ToPageY(static_cast<float>(b.top))),
                                  NearestInt(ToPageX(static_cast<float>(b.right))), NearestInt(ToPageY(static_cast<float>(b.bottom))),
                                  NearestInt(static_cast<long double>(corner.cx) * ExtentScaleX() * ZScaleX * PosiX),
                                  NearestInt(static_cast<long double>(corner.cy) * ExtentScaleY() * ZScaleY * PosiY));
            }
            if (outside) PaintBox();
            break;
        }
        case EMR_SETPIXELV: SetPixel(r); break;
        case EMR_FILLRGN: {
            const std::uint32_t cbRgnData = r.U32(24);
            if (cbRgnData == 0 || !RegionFits(r, 32, cbRgnData)) break;
            T.NewPath();
            FillRegion(r, 32);
            if (!IsNullBrush) T.Fill(frWinding);
            T.NewPath();
            break;
        }
        case EMR_INTERSECTCLIPRECT: IntersectClip(r); break;
        case EMR_EXTSELECTCLIPRGN: ClipRegion(r); break;
        default:
            return false;
    }
    return true;
}

}  // namespace pagora
