// The metafile converter against the page's operator lines: records built by libUEMF (an
// independent writer of the format), converted onto a page, and the lines the page got compared
// with the lines the records must give. One row per behaviour; the faults a careless reading of
// the records would have (a count that does not add up, an empty object table, object 0, a zero
// extent, a non-finite transform, a mirrored pen, a clip left open) each have their own row.
#include <pagora/PgrDoc.h>
#include <pagora/PgrWmf.h>
#include <pagora/platform/PgrMetafile.h>
#include <pagora/platform/PgrSystem.h>

#include "PgrPathOrder.h"
#include "PgrTestTools.h"
#include "PgrUemfRecords.h"
#include "PgrWrittenPdf.h"

#include <gtest/gtest.h>

extern "C" {
#include <uemf.h>
}

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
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

// A LOGPEN holds its width as a point of which only x counts, so y is zero. The width is in
// logical units and the page gets it in points: a pen of 4 gives 3 w at 0.75 point per unit.
U_LOGPEN Pen(std::uint32_t style, int width, U_COLORREF color) {
    U_POINT w;
    w.x = width;
    w.y = 0;
    return logpen_set(style, w, color);
}
// The U_STOCK_OBJECT bit marks the index as a built-in object, not an entry of the metafile's own
// object table, so nothing has to be created before the selection.
char* SelectStock(std::uint32_t index) { return U_EMRSELECTOBJECT_set(U_STOCK_OBJECT | index); }
// Builds one of two region records: a fill for U_EMR_FILLRGN, a clip for any other type. The mode
// reaches the clip only. The fill always names object 1, so a row that creates no such brush
// paints with the colour already in force.
char* Region(std::uint32_t type, const std::vector<U_RECTL>& rects, std::uint32_t mode = U_RGN_COPY) {
    // rgndata_set takes a pointer to writable rectangles, hence a copy of the const list.
    std::vector<U_RECTL> copy = rects;
    PU_RGNDATA rgn = rgndata_set(rgndataheader_set(static_cast<U_NUM_RECTL>(rects.size()), R(0, 0, 100, 100)), copy.data());
    char* rec = type == U_EMR_FILLRGN ? U_EMRFILLRGN_set(R(0, 0, 100, 100), 1, rgn) : U_EMREXTSELECTCLIPRGN_set(mode, rgn);
    // The record carries its own copy of the region data, so the block from rgndata_set is freed
    // here and the record alone goes back to the caller.
    std::free(rgn);
    return rec;
}

// One row: a builder, the operator lines expected from it joined with a bar, and the size of the
// object table. With the default mapping a logical point (x, y) lands at (0.75x, 842 - 0.75y),
// since the page is 842 points high and y runs upwards in a PDF: (10, 10) is 7.5 834.5. The
// builder is a plain function pointer, so a row's lambda can capture nothing and its records are
// made only when the test runs.
struct TCase {
    const char* name;
    TRecords (*records)();
    const char* lines;
    // Entry 0 of the table is reserved for the metafile, so the default of 4 leaves indices 1 to 3
    // for created objects.
    std::uint16_t handles = 4;
};

// Rows are independent: each is converted from its own new metafile, so no pen, clip or transform
// carries over from the row before.
const TCase kCases[] = {
    {"left multiply puts the translation first",
     [] {
         // The new matrix applies before the old one: (0, 0) moves to (10, 20), is scaled to (20,
         // 60) and lands at 15 797, while (1, 1) becomes (22, 63), that is 16.5 794.75.
         TRecords r;
         r << U_EMRSETWORLDTRANSFORM_set(X(2, 0, 0, 3, 0, 0))
           << U_EMRMODIFYWORLDTRANSFORM_set(X(1, 0, 0, 1, 10, 20), U_MWT_LEFTMULTIPLY) << U_EMRLINETO_set(P(1, 1));
         return r;
     },
     "15 797 m|16.5 794.75 l|S"},
    {"right multiply puts it last",
     [] {
         // Here the scale applies first and the translation stays unscaled: (0, 0) goes to (10,
         // 20), that is 7.5 827, and (1, 1) to (12, 23), that is 9 824.75.
         TRecords r;
         r << U_EMRSETWORLDTRANSFORM_set(X(2, 0, 0, 3, 0, 0))
           << U_EMRMODIFYWORLDTRANSFORM_set(X(1, 0, 0, 1, 10, 20), U_MWT_RIGHTMULTIPLY) << U_EMRLINETO_set(P(1, 1));
         return r;
     },
     "7.5 827 m|9 824.75 l|S"},
    {"null pen drops the line, white pen strokes again without a dash",
     [] {
         // The line under the null pen ends in n, not S, yet it still moves the position: the
         // white line starts at 7.5 834.5, where the unseen one stopped.
         TRecords r;
         r << SelectStock(U_NULL_PEN) << U_EMRLINETO_set(P(10, 10)) << SelectStock(U_WHITE_PEN)
           << U_EMRLINETO_set(P(20, 20));
         return r;
     },
     "0 842 m|7.5 834.5 l|n|1 1 1 RG|[] 0 d|0.75 w|7.5 834.5 m|15 827 l|S"},
    {"a palette colour is the default palette's entry",
     [] {
         // The fourth byte, 1, marks the colour as a palette index, so the 3 in the first byte is
         // entry number three and not a faint red.
         TRecords r;
         r << U_EMRCREATEBRUSHINDIRECT_set(1, logbrush_set(U_BS_SOLID, colorref4_set(3, 0, 0, 1), 0))
           << U_EMRSELECTOBJECT_set(1);
         return r;
     },
     "0.5 0.5 0 rg"},
    {"restoring the state closes the clip",
     [] {
         // The q belongs to the clip and not to the saved state, as the rows that clip without
         // saving show. Q also takes the page's width and colours back to what they were before
         // the clip, so the converter sends them again before the next line is drawn.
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
         // The bounds come first, then the count of points, the points, and one type byte for each
         // point.
         b.I32(10).I32(10).I32(20).I32(20).U32(4);
         for (const TPoint p : {TPoint{10, 10}, TPoint{20, 10}, TPoint{20, 20}, TPoint{10, 20}}) b.Point(p);
         // Type 6 is a move, 2 a line, and 3 a line (2) with the close-figure bit (1). The closing
         // line returns to the move at (10, 10), so the line that follows starts at 7.5 834.5.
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
         // A PDF clip can only shrink within one q, so replacing it means Q first, then the width
         // and colours that Q took back, then a new q with the second rectangle.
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
         // Both records come from the same untouched state, so the difference between f and B*
         // lies in the record type and not in a selected object.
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
         // The counts start at byte 32, after the 8-byte header, 16 bytes of bounds and the two
         // totals, so byte 36 is the second count. Only the intact record draws: the expected
         // lines hold one triangle, and the altered record adds nothing.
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
         // Creating at index 0 and selecting index 0 must both leave the brush alone, so no rg
         // line appears.
         TRecords r;
         r << U_EMRCREATEBRUSHINDIRECT_set(0, logbrush_set(U_BS_SOLID, U_RGB(255, 0, 0), 0)) << U_EMRSELECTOBJECT_set(0);
         return r;
     },
     ""},
    {"a zero extent is ignored and the previous one stays",
     [] {
         // One zero side is enough to refuse an extent, as the (0, 5) viewport shows. The line
         // still ends at 7.5 834.5, the usual 0.75 point per unit, so neither record changed the
         // scale.
         TRecords r;
         r << U_EMRSETMAPMODE_set(U_MM_ANISOTROPIC) << U_EMRSETWINDOWEXTEX_set(sizel_set(0, 0))
           << U_EMRSETVIEWPORTEXTEX_set(sizel_set(0, 5)) << U_EMRLINETO_set(P(10, 10));
         return r;
     },
     "0 842 m|7.5 834.5 l|S"},
    {"a non-finite or singular transform and non-finite angles are ignored",
     [] {
         // Each of the four records before the line must leave no trace. The arc also must not
         // move the position, or the line would not start at 0 842.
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
         // The x scale is -1, so a width scaled by it directly would be -3. The page must get its
         // size without the sign: 4 units give 3 w.
         TRecords r;
         r << U_EMRSETWORLDTRANSFORM_set(X(-1, 0, 0, 1, 100, 0))
           << U_EMRCREATEPEN_set(1, Pen(U_PS_SOLID, 4, U_RGB(0, 0, 0))) << U_EMRSELECTOBJECT_set(1);
         return r;
     },
     "3 w"},
    {"a rectangle clip left open by the records is closed",
     [] { TRecords r; r << U_EMRINTERSECTCLIPRECT_set(R(0, 0, 100, 50)); return r; },
     "q|n|0 804.5 75 37.5 re|W|n|Q"},
};

// A path is built in one place and painted or used as a clip in another, and a metafile may
// change its pen, brush or clip in between: the page gets the state first, then the whole path,
// then the operator that ends it. A segment that goes on from the position after a figure was
// painted inside the bracket starts there, and a path never painted is never written.
TRecords Bracket(std::initializer_list<U_POINTL> to) {
    // Opens a path and draws lines from the current position, which is (0, 0) in a new metafile.
    // The bracket is left open on purpose: the rows add records inside it or end it themselves.
    TRecords r;
    r << U_EMRBEGINPATH_set();
    for (const U_POINTL& p : to) r << U_EMRLINETO_set(p);
    return r;
}
// Appends a whole list, so a Bracket can stand in the middle of a chain of single records. The
// list is taken by value because its records are moved out of it.
TRecords& operator<<(TRecords& r, TRecords more) {
    for (auto& rec : more.list) r.list.push_back(std::move(rec));
    return r;
}

// Most rows begin with 0 842 m and n, written when the bracket opens. The path itself must appear
// later in one piece, after any state line that its records brought.
const TCase kHeldPathCases[] = {
    {"a pen chosen after the end of the path comes before the path it strokes",
     [] {
         // The pen arrives when the path is already complete, but a PDF allows no colour, dash or
         // width operator between building a path and painting it. Its three lines therefore come
         // first, and the path is written only when the stroke record asks for it.
         TRecords r = Bracket({P(10, 10)});
         r << U_EMRENDPATH_set() << U_EMRCREATEPEN_set(1, Pen(U_PS_DASH, 4, U_RGB(255, 0, 0))) << U_EMRSELECTOBJECT_set(1)
           << U_EMRSTROKEPATH_set(R(0, 0, 10, 10));
         return r;
     },
     "0 842 m|n|1 0 0 RG|[8 8 ] 0 d|3 w|0 842 m|7.5 834.5 l|S|n"},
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
         // The order matters: Q ends the old clip, the state is sent again, q opens the new one,
         // and only then come the path and W*. A path written before Q would have that operator
         // between its segments and its clip.
         TRecords r;
         r << U_EMRINTERSECTCLIPRECT_set(R(0, 0, 100, 50)) << Bracket({P(10, 0), P(10, 10)}) << U_EMRENDPATH_set()
           << U_EMRSELECTCLIPPATH_set(U_RGN_COPY);
         return r;
     },
     "q|n|0 804.5 75 37.5 re|W|n|0 842 m|n|Q|0 w|0 0 0 RG|0 0 0 rg|q|0 842 m|7.5 842 l|7.5 834.5 l|W*|n|Q"},
    {"restoring the state inside the bracket closes the clip before the path",
     [] {
         // The saved state had no clip, so restoring it writes Q even though a bracket is open.
         // The path outlives the restore and is stroked afterwards, outside the clip.
         TRecords r;
         r << U_EMRSAVEDC_set() << U_EMRINTERSECTCLIPRECT_set(R(0, 0, 100, 50)) << Bracket({P(10, 10)})
           << U_EMRRESTOREDC_set(-1) << U_EMRENDPATH_set() << U_EMRSTROKEPATH_set(R(0, 0, 10, 10));
         return r;
     },
     "q|n|0 804.5 75 37.5 re|W|n|0 842 m|n|Q|0 w|0 0 0 RG|0 0 0 rg|0 842 m|7.5 834.5 l|S|n"},
    {"a region clip after the end of the path restores before the path it drops",
     [] {
         // The held path is written and ended with n before the region's rectangle. Without that
         // n, W would clip to the path and the rectangle together.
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
         // The pixel needs a stroke of its own, so the path so far is dropped with n first.
         // Painting leaves no current point in a PDF, so the next line needs its own move to (10,
         // 10), that is 7.5 834.5, and the final S covers only that second segment.
         TRecords r = Bracket({P(10, 10)});
         r << U_EMRSETPIXELV_set(P(4, 4), U_RGB(255, 0, 0)) << U_EMRLINETO_set(P(20, 20)) << U_EMRENDPATH_set()
           << U_EMRSTROKEPATH_set(R(0, 0, 20, 20));
         return r;
     },
     "0 842 m|n|0 842 m|7.5 834.5 l|n|1 0 0 RG|1 w|3 839 m|3.01 838.99 l|S|0 w|0 0 0 RG|7.5 834.5 m|15 827 l|S|n"},
    {"a polygon set painted inside the bracket: the next line starts at the position",
     [] {
         // The polygon set does not move the metafile's position: the line after it starts at (10,
         // 10), where the bracket's line ended, and not at the triangle's first point.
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
         // The new pen is still sent, as 1 0 0 RG and 3 w, but the segment to (10, 10) appears
         // nowhere, since no record paints or clips with it.
         TRecords r = Bracket({P(10, 10)});
         r << U_EMRENDPATH_set() << U_EMRCREATEPEN_set(1, Pen(U_PS_SOLID, 4, U_RGB(255, 0, 0))) << U_EMRSELECTOBJECT_set(1);
         return r;
     },
     "0 842 m|n|1 0 0 RG|3 w"},
};

}  // namespace

TEST(PgrWmfRecords, EachRecordGivesItsLines) {
    for (const TCase& c : kCases) {
        const std::string lines = Converted(Emf(c.records(), c.handles));
        EXPECT_EQ(lines, c.lines) << c.name;
        // This check looks at the order of the operators and not at the table's text, so a row
        // whose expected lines were themselves out of order would still fail.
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
        // The four libUEMF builders share this signature, so one loop can run them all with the
        // same box and rays.
        char* (*make)(const U_RECTL, const U_POINTL, const U_POINTL);
    };
    const TArc arcs[] = {{"arc", U_EMRARC_set}, {"chord", U_EMRCHORD_set}, {"pie", U_EMRPIE_set}, {"arcto", U_EMRARCTO_set}};
    for (const TArc& a : arcs)
        for (const bool ccw : {true, false}) {
            TRecords r;
            // The direction is state and must come before the arc that uses it.
            r << U_EMRSETARCDIRECTION_set(ccw ? U_AD_COUNTERCLOCKWISE : U_AD_CLOCKWISE)
              << a.make(R(0, 0, 100, 100), P(100, 50), P(50, 0));
            const std::string lines = Converted(Emf(r));
            std::size_t curves = 0;
            // Curves are counted by their operator, with the space before it. One curve spans a
            // quarter turn, and the straight sides that chord and pie add are not counted.
            for (std::size_t at = lines.find(" c"); at != std::string::npos; at = lines.find(" c", at + 1)) ++curves;
            EXPECT_EQ(curves, ccw ? 1u : 3u) << a.name << (ccw ? " counter-clockwise" : " clockwise") << ": " << lines;
        }
}

// ShowMetafile converts at the page origin, reduced to the reference screen when larger, inside
// one save/restore pair, and leaves the page's resolution and size alone.
TEST(PgrWmfShowMetafile, ReducedToTheReferenceScreenAtThePageOrigin) {
    // The reference device is shared by the whole test program, so it is kept here and put back
    // once the document is written, before the checks.
    const TReferenceDevice saved = ReferenceDevice();
    TReferenceDevice small = saved;
    small.HorzRes = 96;
    small.VertRes = 96;
    SetReferenceDevice(small);
    TRecords r;
    r << U_EMRRECTANGLE_set(R(0, 0, 192, 96));
    // At 192 by 96 the picture is twice as wide as the 96-pixel screen, so it is halved both ways:
    // the rectangle becomes 96 by 48 pixels, or 72 by 36 points, with its lower edge at 842 - 36 =
    // 806.
    const TMetafile mf = Emf(r, 4, 192, 96);
    const std::string file = pgrtest::WriteDocument([&](TPagora&, TPgrPage& page) {
        page.ShowMetafile(mf);
        // The position and size given here must change nothing: this call has to draw the same
        // rectangle as the one before, which is why two matches are expected.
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
    // Equal counts alone would also hold with no pair at all, so the next check asks for at least
    // one.
    EXPECT_EQ(q, Q);
    EXPECT_GE(q, 1u);
}

TEST(PgrWmfShowMetafile, LandscapePageKeepsItsResolutionAndSize) {
    TRecords r;
    r << U_EMRRECTANGLE_set(R(0, 0, 96, 48));
    const TMetafile mf = Emf(r, 4, 192, 96);
    // The page is handed only to the callback, so its values are copied out there, after
    // ShowMetafile has run. The zeros make the checks fail if they are never set.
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
    // The flip must use the landscape height: 96 by 48 pixels are 72 by 36 points, and 595 - 36 =
    // 559. With the portrait height of 842 the lower edge would be at 806.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0 559 72 36 re"), lines.end()) << Join(lines, 0);
}
