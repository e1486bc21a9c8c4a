// The metafile converter against the page's operator lines: records built by libUEMF (an
// independent writer of the format), converted onto a page, and the lines the page got compared
// with the lines the records must give. One row per behaviour; the faults a careless reading of
// the records would have (a count that does not add up, an empty object table, object 0, a zero
// extent, a non-finite transform, a mirrored pen, a clip left open) each have their own row.
// Figures under a world transform that turns them are checked point by point against their
// unturned twins, and on the page and the cairo target alike.
#include <pagora/PgrDoc.h>
#include "metafiles/PgrConverter.h"
#include <pagora/PgrCanvas.h>
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"
#include <pagora/PgrSystem.h>

#include "support/PgrMetafileRender.h"
#include "support/PgrPathOrder.h"
#include "support/PgrTestTools.h"
#include "support/PgrUemfRecords.h"
#include "support/PgrWrittenPdf.h"

#include <gtest/gtest.h>

extern "C" {
#include <uemf.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace pagora;
using pgrtest::Converted;
using pgrtest::Emf;
using pgrtest::Join;
using pgrtest::P;
using pgrtest::R;
using pgrtest::Split;
using pgrtest::TRecords;
using pgrtest::X;

namespace {

U_LOGPEN Pen(std::uint32_t style, int width, U_COLORREF color) {
    U_POINT w;
    w.x = width;
    w.y = 0;
    return logpen_set(style, w, color);
}
char* SelectStock(std::uint32_t index) { return U_EMRSELECTOBJECT_set(U_STOCK_OBJECT | index); }
char* Region(std::uint32_t type, const std::vector<U_RECTL>& rects, std::uint32_t mode = U_RGN_COPY) {
    std::vector<U_RECTL> copy = rects;
    PU_RGNDATA rgn = rgndata_set(rgndataheader_set(static_cast<U_NUM_RECTL>(rects.size()), R(0, 0, 100, 100)), copy.data());
    char* rec = type == U_EMR_FILLRGN ? U_EMRFILLRGN_set(R(0, 0, 100, 100), 1, rgn) : U_EMREXTSELECTCLIPRGN_set(mode, rgn);
    std::free(rgn);
    return rec;
}

struct TCase {
    const char* name;
    TRecords (*records)();
    const char* lines;
    std::uint16_t handles = 4;
};

const TCase kCases[] = {
    {"left multiply puts the translation first",
     [] {
         TRecords r;
         r << U_EMRSETWORLDTRANSFORM_set(X(2, 0, 0, 3, 0, 0))
           << U_EMRMODIFYWORLDTRANSFORM_set(X(1, 0, 0, 1, 10, 20), U_MWT_LEFTMULTIPLY) << U_EMRLINETO_set(P(1, 1));
         return r;
     },
     "15 797 m|16.5 794.75 l|S"},
    {"right multiply puts it last",
     [] {
         TRecords r;
         r << U_EMRSETWORLDTRANSFORM_set(X(2, 0, 0, 3, 0, 0))
           << U_EMRMODIFYWORLDTRANSFORM_set(X(1, 0, 0, 1, 10, 20), U_MWT_RIGHTMULTIPLY) << U_EMRLINETO_set(P(1, 1));
         return r;
     },
     "7.5 827 m|9 824.75 l|S"},
    {"null pen drops the line, white pen strokes again without a dash",
     [] {
         TRecords r;
         r << SelectStock(U_NULL_PEN) << U_EMRLINETO_set(P(10, 10)) << SelectStock(U_WHITE_PEN)
           << U_EMRLINETO_set(P(20, 20));
         return r;
     },
     "0 842 m|7.5 834.5 l|n|1 1 1 RG|[] 0 d|0.75 w|7.5 834.5 m|15 827 l|S"},
    {"a palette colour is the default palette's entry",
     [] {
         TRecords r;
         r << U_EMRCREATEBRUSHINDIRECT_set(1, logbrush_set(U_BS_SOLID, colorref4_set(3, 0, 0, 1), 0))
           << U_EMRSELECTOBJECT_set(1);
         return r;
     },
     "0.5 0.5 0 rg"},
    {"restoring the state closes the clip",
     [] {
         TRecords r;
         r << U_EMRSAVEDC_set() << U_EMRINTERSECTCLIPRECT_set(R(0, 0, 100, 50)) << U_EMRRESTOREDC_set(-1)
           << U_EMRLINETO_set(P(10, 10));
         return r;
     },
     "q|n|0 804.5 75 37.5 re|W|n|Q|0 w|0 0 0 RG|0 0 0 rg|0 842 m|7.5 834.5 l|S"},
    {"polydraw: move, lines, a closing line, and the position left at the move",
     [] {
         TRecords r;
         // libUEMF's EMR_POLYDRAW builder writes past its own buffer: this one record is
         // written field by field.
         detail::TEmfRecordBuilder b(EMR_POLYDRAW);
         b.I32(10).I32(10).I32(20).I32(20).U32(4);
         for (const TPoint p : {TPoint{10, 10}, TPoint{20, 10}, TPoint{20, 20}, TPoint{10, 20}}) b.Point(p);
         for (const std::uint8_t t : {6, 2, 2, 3}) b.U8(t);
         r.list.push_back(b.Finish());
         r << U_EMRLINETO_set(P(0, 0));
         return r;
     },
     "n|0 842 m|7.5 834.5 m|15 834.5 l|15 827 l|7.5 827 l|7.5 834.5 l|S|7.5 834.5 m|0 842 l|S"},
    {"a pixel is a short line of width 1, the pen put back after",
     [] { TRecords r; r << U_EMRSETPIXELV_set(P(4, 4), U_RGB(255, 0, 0)); return r; },
     "n|1 0 0 RG|1 w|3 839 m|3.01 838.99 l|S|0 w|0 0 0 RG"},
    {"a region clip moves its left and top edges in; the open clip is closed at the end",
     [] { TRecords r; r << Region(U_EMR_EXTSELECTCLIPRGN, {R(0, 0, 100, 50)}); return r; },
     "q|n|1 804.5 74 36.5 re|W|n|Q"},
    {"a second rectangle clip replaces the first and sends the state again",
     [] {
         TRecords r;
         r << U_EMRINTERSECTCLIPRECT_set(R(0, 0, 100, 50)) << U_EMRINTERSECTCLIPRECT_set(R(10, 10, 20, 20));
         return r;
     },
     "q|n|0 804.5 75 37.5 re|W|n|Q|0 w|0 0 0 RG|0 0 0 rg|q|n|7.5 827 7.5 7.5 re|W|n|Q"},
    {"a region fill uses device units and the fill colour in force",
     [] { TRecords r; r << Region(U_EMR_FILLRGN, {R(0, 0, 100, 50)}); return r; },
     "n|0 804.5 75 37.5 re|f|n"},
    {"the 16-bit polyline is its 32-bit twin",
     [] {
         TRecords r;
         U_POINT16 pts[2];
         pts[0].x = 0, pts[0].y = 0, pts[1].x = 40, pts[1].y = 20;
         r << U_EMRPOLYLINE16_set(R(0, 0, 40, 20), 2, pts);
         return r;
     },
     "n|0 842 m|30 827 l|S"},
    {"a rectangle before any pen is filled only; a polygon is filled and stroked",
     [] {
         TRecords r;
         const U_POINTL pts[] = {P(0, 0), P(10, 0), P(10, 10)};
         r << U_EMRRECTANGLE_set(R(0, 0, 20, 20)) << U_EMRPOLYGON_set(R(0, 0, 10, 10), 3, pts);
         return r;
     },
     "0 827 15 15 re|f|n|0 842 m|7.5 842 l|7.5 834.5 l|h|B*"},
    {"a rectangle without width writes only n",
     [] { TRecords r; r << U_EMRRECTANGLE_set(R(5, 0, 5, 20)); return r; }, "n"},
    // ---- faults ----
    {"polygon counts beyond the points are not trusted; an empty figure is skipped",
     [] {
         TRecords r;
         const U_POINTL pts[] = {P(0, 0), P(10, 0), P(10, 10)};
         std::uint32_t counts[] = {0, 3};
         r << U_EMRPOLYPOLYGON_set(R(0, 0, 10, 10), 2, counts, 3, pts);
         char* bad = U_EMRPOLYPOLYGON_set(R(0, 0, 10, 10), 2, counts, 3, pts);
         std::uint32_t big = 5;
         std::memcpy(bad + 36, &big, 4);  // the second count now claims five of the three points
         r << bad;
         return r;
     },
     "n|0 842 m|7.5 842 l|7.5 834.5 l|0 842 l|B*"},
    {"an object table of no entries ignores every object record",
     [] {
         TRecords r;
         r << U_EMRCREATEBRUSHINDIRECT_set(1, logbrush_set(U_BS_SOLID, U_RGB(255, 0, 0), 0)) << U_EMRSELECTOBJECT_set(1)
           << U_EMRDELETEOBJECT_set(1);
         return r;
     },
     "", 0},
    {"object 0 is the metafile itself",
     [] {
         TRecords r;
         r << U_EMRCREATEBRUSHINDIRECT_set(0, logbrush_set(U_BS_SOLID, U_RGB(255, 0, 0), 0)) << U_EMRSELECTOBJECT_set(0);
         return r;
     },
     ""},
    {"a zero extent is ignored and the previous one stays",
     [] {
         TRecords r;
         r << U_EMRSETMAPMODE_set(U_MM_ANISOTROPIC) << U_EMRSETWINDOWEXTEX_set(sizel_set(0, 0))
           << U_EMRSETVIEWPORTEXTEX_set(sizel_set(0, 5)) << U_EMRLINETO_set(P(10, 10));
         return r;
     },
     "0 842 m|7.5 834.5 l|S"},
    {"a non-finite or singular transform and non-finite angles are ignored",
     [] {
         const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
         TRecords r;
         r << U_EMRSETWORLDTRANSFORM_set(X(nan, 0, 0, 1, 0, 0)) << U_EMRSETWORLDTRANSFORM_set(X(0, 0, 0, 0, 5, 5))
           << U_EMRMODIFYWORLDTRANSFORM_set(X(1, 0, 0, 1, inf, 0), U_MWT_LEFTMULTIPLY)
           << U_EMRANGLEARC_set(P(50, 50), 10, inf, 90) << U_EMRLINETO_set(P(10, 10));
         return r;
     },
     "0 842 m|7.5 834.5 l|S"},
    {"a mirrored transform gives a positive pen width",
     [] {
         TRecords r;
         r << U_EMRSETWORLDTRANSFORM_set(X(-1, 0, 0, 1, 100, 0))
           << U_EMRCREATEPEN_set(1, Pen(U_PS_SOLID, 4, U_RGB(0, 0, 0))) << U_EMRSELECTOBJECT_set(1);
         return r;
     },
     "3 w|1 J|1 j"},
    {"a rectangle clip left open by the records is closed",
     [] { TRecords r; r << U_EMRINTERSECTCLIPRECT_set(R(0, 0, 100, 50)); return r; },
     "q|n|0 804.5 75 37.5 re|W|n|Q"},
};

// A path is built in one place and painted or used as a clip in another, and a metafile may
// change its pen, brush or clip in between: the page gets the state first, then the whole path,
// then the operator that ends it. A segment that goes on from the position after a figure was
// painted inside the bracket starts there, and a path never painted is never written.
TRecords Bracket(std::initializer_list<U_POINTL> to) {
    TRecords r;
    r << U_EMRBEGINPATH_set();
    for (const U_POINTL& p : to) r << U_EMRLINETO_set(p);
    return r;
}
TRecords& operator<<(TRecords& r, TRecords more) {
    for (auto& rec : more.list) r.list.push_back(std::move(rec));
    return r;
}

const TCase kHeldPathCases[] = {
    {"a pen chosen after the end of the path comes before the path it strokes",
     [] {
         TRecords r = Bracket({P(10, 10)});
         r << U_EMRENDPATH_set() << U_EMRCREATEPEN_set(1, Pen(U_PS_DASH, 4, U_RGB(255, 0, 0))) << U_EMRSELECTOBJECT_set(1)
           << U_EMRSTROKEPATH_set(R(0, 0, 10, 10));
         return r;
     },
     "0 842 m|n|1 0 0 RG|[8 8 ] 0 d|3 w|1 J|1 j|0 842 m|7.5 834.5 l|S|n"},
    {"a brush chosen inside the bracket comes before the path it fills",
     [] {
         TRecords r = Bracket({P(10, 0), P(10, 10)});
         r << U_EMRCREATEBRUSHINDIRECT_set(1, logbrush_set(U_BS_SOLID, U_RGB(0, 0, 255), 0)) << U_EMRSELECTOBJECT_set(1)
           << U_EMRCLOSEFIGURE_set() << U_EMRENDPATH_set() << U_EMRFILLPATH_set(R(0, 0, 10, 10));
         return r;
     },
     "0 842 m|n|0 0 1 rg|0 842 m|7.5 842 l|7.5 834.5 l|h|f*|n"},
    {"a clip path replacing a clip: the restore and the state come before the path",
     [] {
         TRecords r;
         r << U_EMRINTERSECTCLIPRECT_set(R(0, 0, 100, 50)) << Bracket({P(10, 0), P(10, 10)}) << U_EMRENDPATH_set()
           << U_EMRSELECTCLIPPATH_set(U_RGN_COPY);
         return r;
     },
     "q|n|0 804.5 75 37.5 re|W|n|0 842 m|n|Q|0 w|0 0 0 RG|0 0 0 rg|q|0 842 m|7.5 842 l|7.5 834.5 l|W*|n|Q"},
    {"restoring the state inside the bracket closes the clip before the path",
     [] {
         TRecords r;
         r << U_EMRSAVEDC_set() << U_EMRINTERSECTCLIPRECT_set(R(0, 0, 100, 50)) << Bracket({P(10, 10)})
           << U_EMRRESTOREDC_set(-1) << U_EMRENDPATH_set() << U_EMRSTROKEPATH_set(R(0, 0, 10, 10));
         return r;
     },
     "q|n|0 804.5 75 37.5 re|W|n|0 842 m|n|Q|0 w|0 0 0 RG|0 0 0 rg|0 842 m|7.5 834.5 l|S|n"},
    {"a region clip after the end of the path restores before the path it drops",
     [] {
         TRecords r;
         r << U_EMRINTERSECTCLIPRECT_set(R(0, 0, 100, 50)) << Bracket({P(10, 10)}) << U_EMRENDPATH_set()
           << Region(U_EMR_EXTSELECTCLIPRGN, {R(0, 0, 100, 50)});
         return r;
     },
     "q|n|0 804.5 75 37.5 re|W|n|0 842 m|n|Q|0 w|0 0 0 RG|0 0 0 rg|q|0 842 m|7.5 834.5 l|n|1 804.5 74 36.5 re|W|n|Q"},
    {"a rectangle clip inside the bracket saves before the path it drops",
     [] {
         TRecords r = Bracket({P(10, 10)});
         r << U_EMRINTERSECTCLIPRECT_set(R(0, 0, 100, 50));
         return r;
     },
     "0 842 m|n|q|0 842 m|7.5 834.5 l|n|0 804.5 75 37.5 re|W|n|Q"},
    {"a pixel inside the bracket sets its pen first; the next line starts at the position",
     [] {
         TRecords r = Bracket({P(10, 10)});
         r << U_EMRSETPIXELV_set(P(4, 4), U_RGB(255, 0, 0)) << U_EMRLINETO_set(P(20, 20)) << U_EMRENDPATH_set()
           << U_EMRSTROKEPATH_set(R(0, 0, 20, 20));
         return r;
     },
     "0 842 m|n|0 842 m|7.5 834.5 l|n|1 0 0 RG|1 w|3 839 m|3.01 838.99 l|S|0 w|0 0 0 RG|7.5 834.5 m|15 827 l|S|n"},
    {"a polygon set painted inside the bracket: the next line starts at the position",
     [] {
         TRecords r = Bracket({P(10, 10)});
         const U_POINTL pts[] = {P(0, 0), P(10, 0), P(10, 10)};
         std::uint32_t counts[] = {3};
         r << U_EMRPOLYPOLYGON_set(R(0, 0, 10, 10), 1, counts, 3, pts) << U_EMRLINETO_set(P(20, 0))
           << U_EMRENDPATH_set() << U_EMRSTROKEPATH_set(R(0, 0, 20, 20));
         return r;
     },
     "0 842 m|n|0 842 m|7.5 834.5 l|n|0 842 m|7.5 842 l|7.5 834.5 l|0 842 l|B*|7.5 834.5 m|15 842 l|S|n"},
    {"a figure closed outside any path closes nothing",
     [] { TRecords r; r << U_EMRCLOSEFIGURE_set() << U_EMRLINETO_set(P(10, 10)); return r; },
     "0 842 m|7.5 834.5 l|S"},
    {"a path never painted is never written",
     [] {
         TRecords r = Bracket({P(10, 10)});
         r << U_EMRENDPATH_set() << U_EMRCREATEPEN_set(1, Pen(U_PS_SOLID, 4, U_RGB(255, 0, 0))) << U_EMRSELECTOBJECT_set(1);
         return r;
     },
     "0 842 m|n|1 0 0 RG|3 w|1 J|1 j"},
};

}  // namespace

TEST(PgrWmfRecords, EachRecordGivesItsLines) {
    for (const TCase& c : kCases) {
        const std::string lines = Converted(Emf(c.records(), c.handles));
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(pgrtest::MisplacedPathOperator(Split(lines)), "") << c.name;
    }
}

TEST(PgrWmfRecords, StateComesBeforeThePathItPaints) {
    for (const TCase& c : kHeldPathCases) {
        const std::string lines = Converted(Emf(c.records(), c.handles));
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(pgrtest::MisplacedPathOperator(Split(lines)), "") << c.name;
    }
}

// Arcs run from the start ray to the end ray in the metafile's arc direction: from 3 o'clock to
// 12 o'clock that is a quarter turn counter-clockwise (one curve) and three quarters clockwise.
TEST(PgrWmfRecords, ArcsFollowTheArcDirection) {
    struct TArc {
        const char* name;
        char* (*make)(const U_RECTL, const U_POINTL, const U_POINTL);
    };
    const TArc arcs[] = {{"arc", U_EMRARC_set}, {"chord", U_EMRCHORD_set}, {"pie", U_EMRPIE_set}, {"arcto", U_EMRARCTO_set}};
    for (const TArc& a : arcs)
        for (const bool ccw : {true, false}) {
            TRecords r;
            r << U_EMRSETARCDIRECTION_set(ccw ? U_AD_COUNTERCLOCKWISE : U_AD_CLOCKWISE)
              << a.make(R(0, 0, 100, 100), P(100, 50), P(50, 0));
            const std::string lines = Converted(Emf(r));
            std::size_t curves = 0;
            for (std::size_t at = lines.find(" c"); at != std::string::npos; at = lines.find(" c", at + 1)) ++curves;
            EXPECT_EQ(curves, ccw ? 1u : 3u) << a.name << (ccw ? " counter-clockwise" : " clockwise") << ": " << lines;
        }
}

namespace {

// The points of the path operators of the lines (m, l, c and the corners of re), in PDF units.
std::vector<std::pair<double, double>> PathPoints(const std::string& lines) {
    std::vector<std::pair<double, double>> points;
    for (const std::string& line : Split(lines)) {
        const std::size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        const std::string op = line.substr(space + 1);
        if (op != "m" && op != "l" && op != "c" && op != "re") continue;
        std::vector<double> v;
        std::istringstream in(line.substr(0, space));
        for (double d; in >> d;) v.push_back(d);
        if (op == "re" && v.size() == 4) {
            points.insert(points.end(), {{v[0], v[1]}, {v[0] + v[2], v[1]}, {v[0] + v[2], v[1] + v[3]}, {v[0], v[1] + v[3]}});
            continue;
        }
        for (std::size_t i = 0; i + 1 < v.size(); i += 2) points.emplace_back(v[i], v[i + 1]);
    }
    return points;
}

}  // namespace

// Under a world transform that rotates or shears, every shape is the same shape turned: each
// point of its outline is the point of the untransformed outline carried by the transform (to
// within three quarters of a unit: the untransformed outline is built in page units, rounded as the page
// rounds them). A rectangle under a 45-degree turn is a diamond, not an upright box.
TEST(PgrWmfRecords, ShapesTurnWithTheWorldTransform) {
    struct TShape {
        const char* name;
        char* (*make)();
    };
    const TShape shapes[] = {
        {"rectangle", [] { return U_EMRRECTANGLE_set(R(20, 10, 120, 60)); }},
        {"ellipse", [] { return U_EMRELLIPSE_set(R(20, 10, 120, 60)); }},
        {"round rectangle", [] { return U_EMRROUNDRECT_set(R(20, 10, 120, 60), sizel_set(20, 12)); }},
        {"arc", [] { return U_EMRARC_set(R(20, 10, 120, 60), P(120, 35), P(70, 10)); }},
        {"chord", [] { return U_EMRCHORD_set(R(20, 10, 120, 60), P(120, 35), P(70, 10)); }},
        {"pie", [] { return U_EMRPIE_set(R(20, 10, 120, 60), P(120, 35), P(70, 10)); }},
        {"angle arc", [] { return U_EMRANGLEARC_set(P(70, 35), 25, 0, 135); }},
    };
    const float c = std::sqrt(0.5f);
    const U_XFORM turns[] = {X(c, c, -c, c, 200, 100), X(1, 0, 0.5f, 1, 50, 0)};
    for (const U_XFORM& w : turns)
        for (const TShape& s : shapes) {
            SCOPED_TRACE(std::string(s.name) + (w.eM12 != 0 ? " turned by 45 degrees" : " sheared"));
            TRecords plain, turned;
            plain << s.make();
            turned << U_EMRSETWORLDTRANSFORM_set(w) << s.make();
            const auto from = PathPoints(Converted(Emf(plain)));
            const std::string lines = Converted(Emf(turned));
            const auto to = PathPoints(lines);
            ASSERT_FALSE(from.empty());
            ASSERT_EQ(to.size(), from.size()) << lines;
            // From PDF units to the page's units (0.75 of a pixel, y down from 842), through the
            // transform, and back.
            std::vector<std::pair<double, double>> want;
            for (const auto& [x, y] : from) {
                const double px = x / 0.75, py = (842 - y) / 0.75;
                want.emplace_back((px * w.eM11 + py * w.eM21 + w.eDx) * 0.75, 842 - (px * w.eM12 + py * w.eM22 + w.eDy) * 0.75);
            }
            for (const auto& [x, y] : to) {
                const bool found = std::any_of(want.begin(), want.end(), [&](const auto& p) {
                    return std::hypot(p.first - x, p.second - y) <= 0.75;
                });
                EXPECT_TRUE(found) << "(" << x << ", " << y << ") is on no turned point: " << lines;
            }
        }
}

// The same turned figures, shown on a page and played onto the cairo target (the road of
// ShowMetafileAsImage): a square filled through EMR_RECTANGLE and a black picture stretched
// into a square, both under a 45-degree turn about the picture's centre, stand as diamonds on
// both targets.
TEST(PgrWmfRecords, TurnedFiguresAgreeOnBothTargets) {
    PGR_REQUIRE_TOOLS("pdftoppm", "convert");
    const float c = std::sqrt(0.5f);
    // A turn about (100, 100): (x, y) goes to (100 + (x - 100)c - (y - 100)c, 100 + (x - 100)c + (y - 100)c).
    const U_XFORM turn = X(c, c, -c, c, 100, 100 - 200 * c);
    const auto map = [&](double x, double y) {
        return std::pair<int, int>{static_cast<int>(std::lround(x * turn.eM11 + y * turn.eM21 + turn.eDx)),
                                   static_cast<int>(std::lround(x * turn.eM12 + y * turn.eM22 + turn.eDy))};
    };
    pgrtest::TDib black;
    black.Width = black.Height = 4;
    black.Bits.assign(48, 0);
    TRecords r;
    r << U_EMRSETWORLDTRANSFORM_set(turn) << SelectStock(U_BLACK_BRUSH) << SelectStock(U_NULL_PEN)
      << U_EMRRECTANGLE_set(R(40, 80, 80, 120));
    r << pgrtest::WithDib(black, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRSTRETCHDIBITS_set(R(0, 0, 0, 0), P(120, 80), P(40, 40), P(0, 0), P(4, 4), U_DIB_RGB_COLORS, U_SRCCOPY, bmi,
                                      cb, px);
    });
    const TMetafile mf = Emf(r, 4, 200, 200);
    pgrtest::TTempDir dir;
    const pgrtest::TBytes page = pgrtest::OnPage(mf, dir, "turned"), played = pgrtest::Played(mf, 200, 200, "turned");
    const auto dark = [](const pgrtest::TBytes& px, std::pair<int, int> at) {
        const std::size_t i = (static_cast<std::size_t>(at.second) * 200 + static_cast<std::size_t>(at.first)) * 3;
        return px[i] < 128 && px[i + 1] < 128 && px[i + 2] < 128;
    };
    // Each square's centre and corners (4 units in) are inked; just past the middle of each side,
    // and the corners of an upright square about the same centre, are not.
    for (const int left : {40, 120}) {
        const double cx = left + 20, cy = 100;
        for (const auto& [name, px] : {std::pair<const char*, const pgrtest::TBytes&>{"page", page}, {"played", played}}) {
            SCOPED_TRACE(std::string(name) + (left == 40 ? ", the rectangle" : ", the picture"));
            EXPECT_TRUE(dark(px, map(cx, cy)));
            for (const auto& [dx, dy] : {std::pair{-16, -16}, {16, -16}, {16, 16}, {-16, 16}}) {
                EXPECT_TRUE(dark(px, map(cx + dx, cy + dy)));
                const auto [mx, my] = map(cx, cy);
                EXPECT_FALSE(dark(px, {mx + dx + dx / 16, my + dy + dy / 16}));
            }
            for (const auto& [dx, dy] : {std::pair{0, -24}, {24, 0}, {0, 24}, {-24, 0}})
                EXPECT_FALSE(dark(px, map(cx + dx, cy + dy)));
        }
    }
}

namespace {

// A 4 x 4 picture, white but for its top-left quarter, which is black.
pgrtest::TDib QuarterPicture() {
    pgrtest::TDib d;
    d.Width = d.Height = 4;
    d.Bits.assign(48, 0xFF);
    for (int row : {2, 3})  // a bottom-up DIB: its last rows are the picture's top
        for (int x = 0; x < 2; ++x) std::fill_n(d.Bits.begin() + row * 12 + x * 3, 3, 0);
    return d;
}

char* StretchDIBitsOf(const pgrtest::TDib& d, U_POINTL dest, U_POINTL size, std::uint32_t rop = U_SRCCOPY) {
    return pgrtest::WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRSTRETCHDIBITS_set(R(0, 0, 0, 0), dest, size, P(0, 0), P(d.Width, std::abs(d.Height)), U_DIB_RGB_COLORS,
                                      rop, bmi, cb, px);
    });
}

bool Dark(const pgrtest::TBytes& px, int width, std::pair<int, int> at) {
    const std::size_t i = (static_cast<std::size_t>(at.second) * width + static_cast<std::size_t>(at.first)) * 3;
    return px[i] < 128 && px[i + 1] < 128 && px[i + 2] < 128;
}

}  // namespace

// A picture's top-left pixel lands where the destination's top-left corner is mapped, whichever
// way the transform runs: a mirroring transform mirrors the picture, a turn turns it, and both
// together do both, on the page and on the cairo target alike.
TEST(PgrWmfRecords, PicturesFollowATransformThatMirrors) {
    PGR_REQUIRE_TOOLS("pdftoppm", "convert");
    const float c = std::sqrt(0.5f);
    const struct {
        const char* name;
        U_XFORM transform;
    } cases[] = {
        {"none", X(1, 0, 0, 1, 0, 0)},
        {"mirrored left to right", X(-1, 0, 0, 1, 200, 0)},
        {"upside down", X(1, 0, 0, -1, 0, 200)},
        {"mirrored across the diagonal", X(0, 1, 1, 0, 0, 0)},
        {"turned an eighth and mirrored", X(c, c, c, -c, 40, 100)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const U_XFORM& t = tc.transform;
        const auto map = [&](double x, double y) {
            return std::pair<int, int>{static_cast<int>(std::lround(x * t.eM11 + y * t.eM21 + t.eDx)),
                                       static_cast<int>(std::lround(x * t.eM12 + y * t.eM22 + t.eDy))};
        };
        TRecords r;
        r << U_EMRSETWORLDTRANSFORM_set(t) << StretchDIBitsOf(QuarterPicture(), P(60, 60), P(80, 80));
        const TMetafile mf = Emf(r, 4, 200, 200);
        pgrtest::TTempDir dir;
        const pgrtest::TBytes page = pgrtest::OnPage(mf, dir, "mirrored"), played = pgrtest::Played(mf, 200, 200, "mirrored");
        for (const auto& [target, px] : {std::pair<const char*, const pgrtest::TBytes&>{"page", page}, {"played", played}}) {
            EXPECT_TRUE(Dark(px, 200, map(80, 80))) << target << ": the black quarter";
            EXPECT_FALSE(Dark(px, 200, map(120, 80))) << target << ": the top-right quarter";
            EXPECT_FALSE(Dark(px, 200, map(80, 120))) << target << ": the bottom-left quarter";
        }
    }
}

// LibreOffice draws a picture with see-through parts as two records in one box: a mask ORed in
// (SRCPAINT: black where the picture is see-through, white where it is not) and the picture
// ANDed over it (SRCAND: white where see-through). Older writers AND a mask in first (black
// where the picture goes) and OR the picture over it (black where see-through). Either way,
// what lies under the see-through parts shows, on the page and on the cairo target.
TEST(PgrWmfRecords, MaskAndPictureLeaveTheSeeThroughPartsAsTheyWere) {
    PGR_REQUIRE_TOOLS("pdftoppm", "convert");
    pgrtest::TDib picture = QuarterPicture(), mask = QuarterPicture();
    // The picture: its black quarter stays; the rest, see-through, is white. The mask: white
    // under the black quarter, black elsewhere.
    for (std::size_t i = 0; i < mask.Bits.size(); ++i) mask.Bits[i] = static_cast<std::uint8_t>(~mask.Bits[i]);
    // The older pair's picture: red in the top-left quarter, black elsewhere; its mask is the
    // quarter picture itself.
    pgrtest::TDib sprite = mask;
    for (std::size_t i = 0; i < sprite.Bits.size(); i += 3) sprite.Bits[i] = sprite.Bits[i + 1] = 0;
    TRecords r;
    r << U_EMRCREATEBRUSHINDIRECT_set(1, logbrush_set(U_BS_SOLID, U_RGB(0, 0, 255), 0)) << U_EMRSELECTOBJECT_set(1)
      << SelectStock(U_NULL_PEN) << U_EMRRECTANGLE_set(R(0, 0, 200, 100))
      << StretchDIBitsOf(mask, P(10, 20), P(80, 80), U_SRCPAINT) << StretchDIBitsOf(picture, P(10, 20), P(80, 80), U_SRCAND)
      << StretchDIBitsOf(picture, P(110, 20), P(80, 80), U_SRCAND) << StretchDIBitsOf(sprite, P(110, 20), P(80, 80), U_SRCPAINT);
    const TMetafile mf = Emf(r, 4, 200, 200);
    pgrtest::TTempDir dir;
    const pgrtest::TBytes page = pgrtest::OnPage(mf, dir, "masked"), played = pgrtest::Played(mf, 200, 200, "masked");
    const auto colour = [](const pgrtest::TBytes& px, int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * 200 + static_cast<std::size_t>(x)) * 3;
        return std::array<int, 3>{px[i], px[i + 1], px[i + 2]};
    };
    const std::array<int, 3> blue{0, 0, 255}, white{255, 255, 255};
    for (const auto& [target, px] : {std::pair<const char*, const pgrtest::TBytes&>{"page", page}, {"played", played}}) {
        SCOPED_TRACE(target);
        for (const auto& [left, own] : {std::pair{10, std::array<int, 3>{0, 0, 0}}, {110, std::array<int, 3>{255, 0, 0}}}) {
            SCOPED_TRACE(left == 10 ? "mask ORed, picture ANDed" : "mask ANDed, picture ORed");
            EXPECT_EQ(colour(px, left + 20, 40), own) << "the picture's own part";
            EXPECT_EQ(colour(px, left + 60, 40), blue) << "see-through, over the blue box";
            EXPECT_EQ(colour(px, left + 20, 90), blue) << "see-through, over the blue box";
            EXPECT_EQ(colour(px, left + 60, 90), blue) << "see-through, over the blue box";
            EXPECT_EQ(colour(px, left + 60, 120), white) << "see-through, below the box";
        }
    }
}

// ShowMetafile converts at the page origin, reduced to the reference screen when larger, inside
// one save/restore pair, and leaves the page's resolution and size alone.
TEST(PgrWmfShowMetafile, ReducedToTheReferenceScreenAtThePageOrigin) {
    const TReferenceDevice saved = ReferenceDevice();
    TReferenceDevice small = saved;
    small.HorzRes = 96;
    small.VertRes = 96;
    SetReferenceDevice(small);
    TRecords r;
    r << U_EMRRECTANGLE_set(R(0, 0, 192, 96));
    const TMetafile mf = Emf(r, 4, 192, 96);
    const std::string file = pgrtest::WriteDocument([&](TPagora&, TPgrPage& page) {
        page.ShowMetafile(mf);
        page.ShowMetafile(mf, 100, 100, 1, 1);
    });
    SetReferenceDevice(saved);
    const auto lines = pgrtest::DrawnLines(file);
    std::size_t halved = 0, q = 0, Q = 0;
    for (const auto& l : lines) {
        halved += l == "0 806 72 36 re";
        q += l == "q";
        Q += l == "Q";
    }
    EXPECT_EQ(halved, 2u) << Join(lines, 0);
    EXPECT_EQ(q, Q);
    EXPECT_GE(q, 1u);
}

// A picture in a scaling map mode drawn into a box keeps its exact scale: the viewport that
// carries the mapping is not rounded to whole units, whatever the picture's extents are.
TEST(PgrWmfShowMetafile, StretchedScalingMapModesKeepTheirScale) {
    struct TStretch {
        const char* name;
        std::uint32_t mode;
        int window, viewport;  // the picture's extents, the same on both axes
        int boxWidth, boxHeight;
    };
    const TStretch cases[] = {
        {"1:1 extents halved", U_MM_ANISOTROPIC, 1, 1, 96, 48},
        {"1:1 extents at five sixths", U_MM_ANISOTROPIC, 1, 1, 160, 80},
        {"4:3 extents at five sixths", U_MM_ANISOTROPIC, 4, 3, 160, 80},
        {"isotropic at three quarters", U_MM_ISOTROPIC, 2, 2, 144, 72},
        {"large extents shrunk", U_MM_ANISOTROPIC, 30000, 20000, 61, 29},
    };
    for (const TStretch& c : cases) {
        // A 192 x 96 picture whose rectangle covers (0, 0)-(120, 60) in its own pixels.
        TRecords r;
        r << U_EMRSETMAPMODE_set(c.mode) << U_EMRSETWINDOWEXTEX_set(sizel_set(c.window, c.window))
          << U_EMRSETVIEWPORTEXTEX_set(sizel_set(c.viewport, c.viewport))
          << U_EMRRECTANGLE_set(R(0, 0, 120 * c.window / c.viewport, 60 * c.window / c.viewport));
        const TMetafile picture = Emf(r, 4, 192, 96);
        TMetafile stretched;
        {
            TMetafileCanvas canvas(stretched);
            canvas.StretchDraw({0, 0, c.boxWidth, c.boxHeight}, picture);
        }
        const std::string lines = Converted(stretched);
        // The rectangle's path: "x y w h re", in points (0.75 of a pixel).
        const std::size_t re = lines.find(" re");
        ASSERT_NE(re, std::string::npos) << c.name << ": " << lines;
        const std::size_t from = lines.rfind('|', re) + 1;
        double x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(lines.c_str() + from, "%lf %lf %lf %lf", &x, &y, &w, &h), 4) << c.name;
        const double sx = c.boxWidth / 192.0, sy = c.boxHeight / 96.0;
        EXPECT_NEAR(w, 120 * sx * 0.75, 0.02) << c.name << ": " << lines;
        EXPECT_NEAR(h, 60 * sy * 0.75, 0.02) << c.name << ": " << lines;
    }
}

TEST(PgrWmfShowMetafile, LandscapePageKeepsItsResolutionAndSize) {
    TRecords r;
    r << U_EMRRECTANGLE_set(R(0, 0, 96, 48));
    const TMetafile mf = Emf(r, 4, 192, 96);
    float width = 0, height = 0;
    int resolution = 0;
    const std::string file = pgrtest::WriteDocument([&](TPagora&, TPgrPage& page) {
        page.SetOrientation(poLandscape);
        page.ShowMetafile(mf);
        width = page.Width();
        height = page.Height();
        resolution = page.Resolution();
    });
    EXPECT_EQ(width, 842);
    EXPECT_EQ(height, 595);
    EXPECT_EQ(resolution, 72);
    const auto lines = pgrtest::DrawnLines(file);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0 559 72 36 re"), lines.end()) << Join(lines, 0);
}
