// Shape outlines built from path segments, shared by the page and the cairo target.
#include "metafiles/PgrDrawTarget.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace pagora::shapes {

namespace {

// One curve of an elliptic arc: from angle a over the sweep s (radians, at most a quarter
// turn), on the ellipse of centre (cx, cy) and radii rx, ry, y downwards.
void ArcSegment(IPgrPathSink& sink, long double cx, long double cy, long double rx, long double ry, long double a,
                long double s, bool first) {
    // The curve is worked out in a unit frame whose x axis points at the middle of the arc, so
    // both ends lie symmetrically at plus and minus h, and map then turns it by a + h and scales
    // it by the radii.
    const long double h = s / 2;
    const long double sh = std::sin(h), ch = std::cos(h);
    // This k puts the middle of the curve exactly on the arc: ch + 3k/4 = 1. For a quarter turn ch
    // is 0.7071, k is 0.3905 and the control points lie at x = 1.0976.
    const long double k = 4 * (1 - ch) / 3;
    const double sa = static_cast<double>(std::sin(a + h)), ca = static_cast<double>(std::cos(a + h));
    const auto map = [&](long double px, long double py) {
        return std::pair<float, float>(static_cast<float>(cx + rx * (px * ca + py * sa) - 0.0001L),
                                       static_cast<float>(cy + ry * (-px * sa + py * ca) - 0.0001L));
    };
    // Going k along x, the tangent at (ch, sh) falls by k * ch / sh, which for a quarter turn
    // gives q = 0.3166. The sweep must not be zero, as sh divides here; Arc passes only sweeps
    // above zero.
    const long double q = sh - k * ch / sh;
    const auto p0 = map(ch, sh);
    const auto p1 = map(ch + k, q);
    const auto p2 = map(ch + k, -q);
    const auto p3 = map(ch, -sh);
    if (first) sink.MoveTo(p0.first, p0.second);
    sink.CurveTo(p1.first, p1.second, p2.first, p2.second, p3.first, p3.second);
}

}  // namespace

void Ellipse(IPgrPathSink& sink, float x, float y, long double w, long double h) {
    const long double rx = w / 2, ry = h / 2;
    const long double cx = x + rx, cy = y + ry;
    // 0.55 of the radius for the control points: close to the ideal 0.5523 and kept for
    // compatibility with files this library has always written.
    const long double kx = rx * 11 / 20, ky = ry * 11 / 20;
    const auto F = [](long double v) { return static_cast<float>(v); };
    // The last curve ends where this move starts, but no ClosePath follows, so the figure stays an
    // open subpath. With x = 0 and w = 100, the upper curves have control points at x = 22.5 and
    // 77.5.
    sink.MoveTo(x, F(cy));
    sink.CurveTo(x, F(cy - ky), F(cx - kx), y, F(cx), y);
    sink.CurveTo(F(cx + kx), y, F(x + w), F(cy - ky), F(x + w), F(cy));
    sink.CurveTo(F(x + w), F(cy + ky), F(cx + kx), F(y + h), F(cx), F(y + h));
    sink.CurveTo(F(cx - kx), F(y + h), x, F(cy + ky), x, F(cy));
}

void RoundRect(IPgrPathSink& sink, int x1, int y1, int x2, int y2, int x3, int y3) {
    const long double rx = x3 / 2.0L, ry = y3 / 2.0L;
    const long double k = 0.5522847498L;
    const auto F = [](long double v) { return static_cast<float>(v); };
    sink.MoveTo(F(x1 + rx), F(y1));
    sink.LineTo(F(x2 - rx), F(y1));
    sink.CurveTo(F(x2 - rx + k * rx), F(y1), F(x2), F(y1 + ry - k * ry), F(x2), F(y1 + ry));
    sink.LineTo(F(x2), F(y2 - ry));
    sink.CurveTo(F(x2), F(y2 - ry + k * ry), F(x2 - rx + k * rx), F(y2), F(x2 - rx), F(y2));
    sink.LineTo(F(x1 + rx), F(y2));
    sink.CurveTo(F(x1 + rx - k * rx), F(y2), F(x1), F(y2 - ry + k * ry), F(x1), F(y2 - ry));
    sink.LineTo(F(x1), F(y1 + ry));
    sink.CurveTo(F(x1), F(y1 + ry - k * ry), F(x1 + rx - k * rx), F(y1), F(x1 + rx), F(y1));
    sink.ClosePath();
}

TPgrPointF Arc(IPgrPathSink& sink, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) {
    constexpr long double pi = std::numbers::pi_v<long double>;
    // The box may be given with its corners in either order. One unit comes off each extent before
    // halving, so a width of 101 gives a radius of 50, and a box narrower than one unit gets
    // radius 0.
    long double rx = (std::fabs(static_cast<long double>(x1) - x2) - 1) / 2;
    long double ry = (std::fabs(static_cast<long double>(y1) - y2) - 1) / 2;
    if (rx < 0) rx = 0;
    if (ry < 0) ry = 0;
    const long double cx = (static_cast<long double>(x1) + x2) / 2, cy = (static_cast<long double>(y1) + y2) / 2;
    // This is the ellipse's parameter angle, not the angle of the ray. Multiplying by the opposite
    // radius avoids dividing by a zero one. With radii 50 and 25, a ray at 45 degrees gives
    // atan2(500, 250), about 63.4 degrees, whose point on the ellipse lies on that ray.
    const auto angle = [&](long double px, long double py) { return std::atan2((cy - py) * rx, (px - cx) * ry); };
    long double start = angle(x4, y4);
    const long double end = angle(x3, y3);
    const TPgrPointF result{cx + rx * std::cos(start), cy - ry * std::sin(start)};
    long double sweep = end - start;
    // Equal angles give a whole turn, and an arc across the atan2 seam comes out right: from 170
    // to -170 degrees is -340, which becomes 20.
    if (sweep <= 0) sweep += 2 * pi;
    bool first = true;
    // A small tolerance keeps rounding from adding a vanishing last segment to a whole turn.
    while (sweep > pi / 2 + 1e-9L) {
        // A sweep of 200 degrees is drawn as 90, 90 and 20. Only the first piece moves, so the arc
        // is one subpath.
        ArcSegment(sink, cx, cy, rx, ry, start, pi / 2, first);
        first = false;
        start += pi / 2;
        sweep -= pi / 2;
    }
    ArcSegment(sink, cx, cy, rx, ry, start, sweep, first);
    return result;
}

void Pie(IPgrPathSink& sink, long double x1, long double y1, long double x2, long double y2, long double x3,
         long double y3, long double x4, long double y4) {
    const auto F = [](long double v) { return static_cast<float>(v); };
    const TPgrPointF start = Arc(sink, F(x1), F(y1), F(x2), F(y2), F(x3), F(y3), F(x4), F(y4));
    const float centreX = F(x1 + (x2 - x1) / 2), centreY = F(y1 + (y2 - y1) / 2);
    sink.LineTo(centreX, centreY);
    // The second radius is a subpath of its own. A fill closes the first subpath from the centre
    // to the arc's start anyway, and this line adds no area; a stroke needs it to show that side.
    sink.MoveTo(F(start.X), F(start.Y));
    sink.LineTo(centreX, centreY);
}

}  // namespace pagora::shapes

namespace pagora {

void TPgrPathHold::MoveTo(float x, float y) {
    if (!Takes({x, y})) return;
    FHeld.push_back({TSegment::opMove, {x, y}});
    FCurrent = true;
}

void TPgrPathHold::LineTo(float x, float y) {
    if (!Takes({x, y})) return;
    if (!FCurrent) return MoveTo(x, y);
    FHeld.push_back({TSegment::opLine, {x, y}});
}

void TPgrPathHold::CurveTo(float x1, float y1, float x2, float y2, float x3, float y3) {
    if (!Takes({x1, y1, x2, y2, x3, y3})) return;
    if (!FCurrent) MoveTo(x1, y1);
    FHeld.push_back({TSegment::opCurve, {x1, y1, x2, y2, x3, y3}});
}

void TPgrPathHold::ClosePath() {
    // FCurrent stays set, because after a close the current point is the start of the figure and a
    // line may go on from there.
    if (FCurrent) FHeld.push_back({TSegment::opClose, {}});
}

void TPgrPathHold::Rectangle(float x, float y, float x1, float y1) {
    // The differences are tested too: two finite corners far apart can have a width or height that
    // overflows float.
    if (!Takes({x, y, x1, y1, x1 - x, y1 - y})) return;
    FHeld.push_back({TSegment::opRect, {x, y, x1, y1}});
    FCurrent = true;
}

void TPgrPathHold::NewPath() {
    // The call must reach the target even when nothing is held: after a Clip the path is already
    // there and still has to be ended.
    Flush();
    FTarget.NewPath();
}

void TPgrPathHold::Stroke() {
    Flush();
    FTarget.Stroke();
}

void TPgrPathHold::Fill(TPgrFillRule rule) {
    Flush();
    FTarget.Fill(rule);
}

void TPgrPathHold::FillAndStroke(TPgrFillRule rule) {
    Flush();
    FTarget.FillAndStroke(rule);
}

void TPgrPathHold::Clip(TPgrFillRule rule) {
    // The path now lives in the target and the hold is empty, so a Fill straight after sends no
    // segments and paints the clipped path.
    Flush();
    FTarget.Clip(rule);
}

void TPgrPathHold::Discard() {
    FHeld.clear();
    FCurrent = false;
}

void TPgrPathHold::Append(const std::vector<TSegment>& segments) {
    // The values passed Takes when they were first held and are not tested again. The argument
    // must not be this hold's own Segments(), since push_back may reallocate the vector being
    // walked.
    for (const TSegment& s : segments) {
        FHeld.push_back(s);
        FCurrent = FCurrent || s.Op != TSegment::opClose;
    }
}

void TPgrPathHold::Flush() {
    for (const TSegment& s : FHeld) {
        const float* v = s.V;
        switch (s.Op) {
            case TSegment::opMove: FTarget.MoveTo(v[0], v[1]); break;
            case TSegment::opLine: FTarget.LineTo(v[0], v[1]); break;
            case TSegment::opCurve: FTarget.CurveTo(v[0], v[1], v[2], v[3], v[4], v[5]); break;
            case TSegment::opClose: FTarget.ClosePath(); break;
            case TSegment::opRect: FTarget.Rectangle(v[0], v[1], v[2], v[3]); break;
        }
    }
    Discard();
}

TPgrPathHold::TAside::TAside(TPgrPathHold& hold) : FHold(hold), FCurrent(hold.FCurrent) {
    // The hold is left empty with no current point, so a LineTo in the meantime starts its own
    // figure. The target has seen none of the waiting segments, so ending another path there
    // cannot touch them.
    FHeld.swap(hold.FHeld);
    hold.FCurrent = false;
}

TPgrPathHold::TAside::~TAside() {
    // A figure left unfinished in the meantime is dropped: it was never going to be painted.
    FHold.FHeld.swap(FHeld);
    // The flag has to come back with the segments, or the next LineTo would start a new figure
    // instead of continuing the held one.
    FHold.FCurrent = FCurrent;
}

}  // namespace pagora
