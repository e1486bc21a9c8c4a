// How the converter paints what a metafile's maker drew: the fill rule of the fill mode, the
// width and dashes of the pen, and the clip a restored state brings back. Each behaviour is checked on the
// operators the page gets (parsed, not compared as text) and, where the fault shows in pixels,
// on the picture played onto the cairo target.
#include <pagora/PgrDoc.h>
#include "metafiles/PgrConverter.h"
#include <pagora/PgrCanvas.h>
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrPathOrder.h"
#include "support/PgrTestTools.h"
#include "support/PgrUemfRecords.h"

#include <gtest/gtest.h>

extern "C" {
#include <uemf.h>
}

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace pagora;
using pgrtest::Converted;
using pgrtest::Emf;
using pgrtest::P;
using pgrtest::R;
using pgrtest::TRecords;

namespace {

// One operator line taken apart: its operands as numbers (array brackets dropped) and its
// operator.
struct TOp {
    std::vector<double> Args;
    std::string Name;
};

std::vector<TOp> Ops(const std::string& joined) {
    std::vector<TOp> ops;
    std::stringstream lines(joined);
    for (std::string line; std::getline(lines, line, '|');) {
        TOp op;
        std::stringstream words(line);
        for (std::string w; words >> w;) {
            if (w == "[" || w == "]") continue;
            if (w.front() == '[') w.erase(0, 1);
            if (!w.empty() && w.back() == ']') w.pop_back();
            if (w.empty()) continue;
            char* end = nullptr;
            const double v = std::strtod(w.c_str(), &end);
            if (*end == '\0')
                op.Args.push_back(v);
            else
                op.Name = w;
        }
        ops.push_back(op);
    }
    return ops;
}

// The operators that paint a path or clip with it, in order.
std::string Paints(const std::string& joined) {
    std::string out;
    for (const TOp& op : Ops(joined))
        if (op.Name == "f" || op.Name == "f*" || op.Name == "B" || op.Name == "B*" || op.Name == "S" ||
            op.Name == "W" || op.Name == "W*")
            out += (out.empty() ? "" : " ") + op.Name;
    return out;
}

// A pentagram drawn in one stroke, its inner pentagon crossed twice, and a square with a square
// hole drawn as two figures in the same direction: holes under the even-odd rule only.
const U_POINTL kStar[] = {P(50, 5), P(79, 95), P(2, 39), P(98, 39), P(21, 95)};
const U_POINTL kFrame[] = {P(110, 10), P(190, 10), P(190, 90), P(110, 90)};
const U_POINTL kHole[] = {P(130, 30), P(170, 30), P(170, 70), P(130, 70)};

void Figure(TRecords& r, const U_POINTL* pts, int n) {
    r << U_EMRMOVETOEX_set(pts[0]);
    for (int i = 1; i < n; ++i) r << U_EMRLINETO_set(pts[i]);
    r << U_EMRCLOSEFIGURE_set();
}

// The star and the framed hole in one path bracket, in the fill mode given, ended by end; with
// the null pen unless stroked.
TRecords Shapes(std::uint32_t mode, char* end, bool stroked = false) {
    TRecords r;
    r << U_EMRCREATEBRUSHINDIRECT_set(1, logbrush_set(U_BS_SOLID, U_RGB(200, 0, 0), 0)) << U_EMRSELECTOBJECT_set(1)
      << U_EMRSELECTOBJECT_set(U_STOCK_OBJECT | (stroked ? U_BLACK_PEN : U_NULL_PEN)) << U_EMRSETPOLYFILLMODE_set(mode)
      << U_EMRBEGINPATH_set();
    Figure(r, kStar, 5);
    Figure(r, kFrame, 4);
    Figure(r, kHole, 4);
    r << U_EMRENDPATH_set() << end;
    return r;
}

TBitmap Played(const TMetafile& mf) {
    TBitmap bmp(pf24bit, 200, 100);
    bmp.Fill(clWhite);
    EXPECT_TRUE(PlayEnhMetaFile(bmp, mf, {0, 0, 200, 100}));
    return bmp;
}

bool IsWhite(const TBitmap& b, int x, int y) { return ColorToRGB(b.Pixels(x, y)) == 0xFFFFFF; }

}  // namespace

// In alternate mode a path or polygon is filled, and a clip path cut, by the even-odd rule; in
// winding mode by the nonzero rule. The first state of a metafile is alternate mode.
TEST(PgrWmfPaint, FillModeChoosesTheRule) {
    struct TCase {
        const char* name;
        TRecords (*records)();
        const char* paints;
    };
    const TCase cases[] = {
        {"a filled path in alternate mode", [] { return Shapes(U_ALTERNATE, U_EMRFILLPATH_set(R(0, 0, 200, 100))); }, "f*"},
        {"a filled path in winding mode", [] { return Shapes(U_WINDING, U_EMRFILLPATH_set(R(0, 0, 200, 100))); }, "f"},
        {"a clip path in alternate mode", [] { return Shapes(U_ALTERNATE, U_EMRSELECTCLIPPATH_set(U_RGN_COPY)); }, "W*"},
        {"a clip path in winding mode", [] { return Shapes(U_WINDING, U_EMRSELECTCLIPPATH_set(U_RGN_COPY)); }, "W"},
        {"a stroked and filled path in alternate mode",
         [] { return Shapes(U_ALTERNATE, U_EMRSTROKEANDFILLPATH_set(R(0, 0, 200, 100)), true); }, "B*"},
        {"the first state is alternate mode",
         [] {
             TRecords r;
             r << U_EMRBEGINPATH_set();
             Figure(r, kStar, 5);
             r << U_EMRENDPATH_set() << U_EMRFILLPATH_set(R(0, 0, 100, 100));
             return r;
         },
         "f*"},
        {"a polygon and a polygon set in alternate mode",
         [] {
             TRecords r;
             std::uint32_t counts[] = {4, 4};
             U_POINTL both[8];
             for (int i = 0; i < 4; ++i) both[i] = kFrame[i], both[4 + i] = kHole[i];
             r << U_EMRPOLYGON_set(R(0, 0, 100, 100), 5, kStar) << U_EMRPOLYPOLYGON_set(R(0, 0, 200, 100), 2, counts, 8, both);
             return r;
         },
         "B* B*"},
    };
    for (const TCase& c : cases) {
        const std::string lines = Converted(Emf(c.records()));
        EXPECT_EQ(Paints(lines), c.paints) << c.name << ": " << lines;
    }
}

// Played onto the cairo target, the centre of the star and the frame's hole stay white in
// alternate mode and are filled in winding mode, for a fill and for a clip.
TEST(PgrWmfPaint, AlternateModeLeavesTheHolesPlayed) {
    const auto clipped = [](std::uint32_t mode) {
        TRecords r = Shapes(mode, U_EMRSELECTCLIPPATH_set(U_RGN_COPY));
        r << U_EMRSELECTOBJECT_set(U_STOCK_OBJECT | U_BLACK_BRUSH) << U_EMRRECTANGLE_set(R(0, 0, 201, 101));
        return r;
    };
    for (std::uint32_t mode : {U_ALTERNATE, U_WINDING}) {
        const bool holes = mode == U_ALTERNATE;
        const TBitmap filled = Played(Emf(Shapes(mode, U_EMRFILLPATH_set(R(0, 0, 200, 100))), 4, 200, 100));
        const TBitmap clip = Played(Emf(clipped(mode), 4, 200, 100));
        for (const TBitmap* b : {&filled, &clip}) {
            const char* what = b == &filled ? "filled" : "clipped";
            EXPECT_EQ(IsWhite(*b, 50, 55), holes) << what << " in mode " << mode << ": the star's centre";
            EXPECT_EQ(IsWhite(*b, 150, 50), holes) << what << " in mode " << mode << ": the frame's hole";
            EXPECT_FALSE(IsWhite(*b, 50, 20)) << what << " in mode " << mode << ": a point of the star";
            EXPECT_FALSE(IsWhite(*b, 120, 50)) << what << " in mode " << mode << ": the frame";
        }
    }
}

namespace {

// The clip in force at each paint of the page, as the page's q, Q and clip operators make it:
// each clip path written as its operators and operands, the paths that cut it joined by " & ",
// "none" where nothing clips.
std::vector<std::string> ClipsAtPaints(const std::string& joined) {
    std::vector<std::string> clips;
    std::vector<std::string> stack;
    std::string inForce = "none", path;
    for (const TOp& op : Ops(joined)) {
        if (op.Name == "q") {
            stack.push_back(inForce);
        } else if (op.Name == "Q") {
            if (!stack.empty()) inForce = stack.back(), stack.pop_back();
        } else if (op.Name == "W" || op.Name == "W*") {
            path += op.Name;
            inForce = inForce == "none" ? path : inForce + " & " + path;
        } else if (op.Name == "m" || op.Name == "l" || op.Name == "c" || op.Name == "re" || op.Name == "h") {
            for (double a : op.Args) path += std::to_string(static_cast<int>(a * 100)) + " ";
            path += op.Name + " ";
        } else if (op.Name == "n") {
            path.clear();
        } else if (op.Name == "S" || op.Name == "f" || op.Name == "f*" || op.Name == "B" || op.Name == "B*") {
            clips.push_back(inForce);
            path.clear();
        }
    }
    return clips;
}

char* Clip(int l, int t, int r, int b) { return U_EMRINTERSECTCLIPRECT_set(R(l, t, r, b)); }
char* Line() { return U_EMRLINETO_set(P(60, 60)); }

}  // namespace

// A restored state brings back the clip it had when it was saved, whichever clip was set in
// between and however many levels the restore goes back; a restore that gives back the clip in
// force leaves it as it is.
TEST(PgrWmfPaint, RestoredStateBringsItsClipBack) {
    // Each case strokes lines between its records and one at the end. clips names the clip
    // each line is stroked in: lines with the same number in the same clip, lines with
    // different numbers in different ones, -1 in none.
    struct TCase {
        const char* name;
        TRecords (*records)();
        std::vector<int> clips;
    };
    const TCase cases[] = {
        {"a restore to a state saved inside the clip keeps it",
         [] {
             TRecords r;
             r << U_EMRSAVEDC_set() << Clip(10, 10, 50, 50) << Line() << U_EMRSAVEDC_set() << U_EMRRESTOREDC_set(-1);
             return r;
         },
         {0, 0}},
        {"a clip replaced after a save comes back with the restore",
         [] {
             TRecords r;
             r << Clip(10, 10, 50, 50) << Line() << U_EMRSAVEDC_set() << Clip(20, 20, 30, 30) << Line()
               << U_EMRRESTOREDC_set(-1);
             return r;
         },
         {0, 1, 0}},
        {"two levels back is the clip of the earlier of the two states",
         [] {
             TRecords r;
             r << U_EMRSAVEDC_set() << Clip(10, 10, 50, 50) << Line() << U_EMRSAVEDC_set() << Clip(20, 20, 30, 30)
               << Line() << U_EMRSAVEDC_set() << Clip(0, 0, 5, 5) << Line() << U_EMRRESTOREDC_set(-2);
             return r;
         },
         {0, 1, 2, 0}},
        {"the first saved state, by its number, had no clip",
         [] {
             TRecords r;
             r << U_EMRSAVEDC_set() << Clip(10, 10, 50, 50) << Line() << U_EMRSAVEDC_set() << Clip(20, 20, 30, 30)
               << Line() << U_EMRRESTOREDC_set(1);
             return r;
         },
         {0, 1, -1}},
        {"a region clip and a clip path come back too",
         [] {
             TRecords r;
             std::vector<U_RECTL> rects = {R(10, 10, 50, 50)};
             PU_RGNDATA rgn = rgndata_set(rgndataheader_set(1, R(10, 10, 50, 50)), rects.data());
             r << U_EMREXTSELECTCLIPRGN_set(U_RGN_COPY, rgn) << Line() << U_EMRSAVEDC_set() << U_EMRBEGINPATH_set();
             std::free(rgn);
             Figure(r, kStar, 5);
             r << U_EMRENDPATH_set() << U_EMRSELECTCLIPPATH_set(U_RGN_COPY) << Line() << U_EMRSAVEDC_set()
               << Clip(0, 0, 5, 5) << Line() << U_EMRRESTOREDC_set(-1) << Line() << U_EMRRESTOREDC_set(-1);
             return r;
         },
         {0, 1, 2, 1, 0}},
    };
    for (const TCase& c : cases) {
        TRecords r = c.records();
        r << Line();
        const std::string lines = Converted(Emf(r));
        const std::vector<std::string> clips = ClipsAtPaints(lines);
        ASSERT_EQ(clips.size(), c.clips.size()) << c.name << ": " << lines;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            EXPECT_EQ(clips[i] == "none", c.clips[i] < 0) << c.name << ", line " << i << ": " << lines;
            for (std::size_t k = 0; k < i; ++k)
                EXPECT_EQ(clips[i] == clips[k], c.clips[i] == c.clips[k]) << c.name << ", lines " << k << " and " << i;
        }
        EXPECT_EQ(pgrtest::MisplacedPathOperator(pgrtest::Split(lines)), "") << c.name;
    }
}

// Played onto the cairo target, a box filled after a restore to a state saved inside the clip
// stays inside the clip, as the frame of a drawing its maker clipped to the page.
TEST(PgrWmfPaint, RestoredClipHoldsWhenPlayed) {
    TRecords r;
    r << U_EMRCREATEBRUSHINDIRECT_set(1, logbrush_set(U_BS_SOLID, U_RGB(0, 0, 200), 0)) << U_EMRSELECTOBJECT_set(1)
      << U_EMRSAVEDC_set() << Clip(10, 10, 60, 60) << U_EMRSAVEDC_set() << U_EMRRESTOREDC_set(-1)
      << U_EMRRECTANGLE_set(R(0, 0, 100, 100)) << U_EMRRESTOREDC_set(-1) << U_EMRRECTANGLE_set(R(150, 0, 200, 50));
    const TBitmap b = Played(Emf(r, 4, 200, 100));
    EXPECT_FALSE(IsWhite(b, 30, 30)) << "inside the clip";
    EXPECT_TRUE(IsWhite(b, 80, 80)) << "outside the clip";
    EXPECT_FALSE(IsWhite(b, 175, 25)) << "after the restore that ends the clip";
}

namespace {

// An extended pen in slot 1, selected: its style, width and the entries of a user style.
TRecords ExtPen(std::uint32_t style, std::uint32_t width, std::vector<std::uint32_t> entries = {}) {
    PU_EXTLOGPEN elp = extlogpen_set(style, width, U_BS_SOLID, U_RGB(0, 0, 0), 0,
                                     static_cast<U_NUM_STYLEENTRY>(entries.size()), entries.empty() ? nullptr : entries.data());
    TRecords r;
    r << U_EMREXTCREATEPEN_set(1, nullptr, 0, nullptr, elp) << U_EMRSELECTOBJECT_set(1);
    std::free(elp);
    return r;
}

TRecords& operator<<(TRecords& r, TRecords more) {
    for (auto& rec : more.list) r.list.push_back(std::move(rec));
    return r;
}

constexpr std::uint32_t kGeometric = U_PS_GEOMETRIC | U_PS_ENDCAP_FLAT;

// The dash arrays the page got, in order.
std::vector<std::vector<double>> Dashes(const std::string& joined) {
    std::vector<std::vector<double>> out;
    for (const TOp& op : Ops(joined))
        if (op.Name == "d") out.emplace_back(op.Args.begin(), op.Args.end() - 1);  // the phase dropped
    return out;
}

}  // namespace

// A pen's dashes: a user style's lengths in logical units through the mapping, a geometric
// pen's dashes in its widths, a cosmetic pen's in the device's pixels; a user style of more
// entries than a pen can have draws solid. One logical unit is 0.75 points on the page here.
TEST(PgrWmfPaint, PenDashesFollowTheirStyleWidthAndMapping) {
    struct TCase {
        const char* name;
        TRecords (*records)();
        std::vector<std::vector<double>> dashes;
    };
    const TCase cases[] = {
        {"a user style", [] { return ExtPen(kGeometric | U_PS_USERSTYLE, 20, {142, 71}); }, {{106.5, 53.25}}},
        {"a user style under a world transform that doubles the picture",
         [] {
             TRecords r;
             r << U_EMRSETWORLDTRANSFORM_set(pgrtest::X(2, 0, 0, 2, 0, 0)) << ExtPen(kGeometric | U_PS_USERSTYLE, 20, {142, 71});
             return r;
         },
         {{213, 106.5}}},
        {"a user style in hundredths of a millimetre",
         [] {
             TRecords r;
             r << U_EMRSETMAPMODE_set(U_MM_ANISOTROPIC) << U_EMRSETWINDOWEXTEX_set(sizel_set(2540, 2540))
               << U_EMRSETVIEWPORTEXTEX_set(sizel_set(96, 96)) << ExtPen(kGeometric | U_PS_USERSTYLE, 50, {1270, 635});
             return r;
         },
         {{36, 18}}},
        {"a cosmetic user style in pixels", [] { return ExtPen(U_PS_USERSTYLE, 1, {4, 2, 1, 2}); }, {{3, 1.5, 0.75, 1.5}}},
        {"geometric dashes and dots in the pen's widths, which change with it",
         [] {
             TRecords r;
             r << ExtPen(kGeometric | U_PS_DASH, 10) << ExtPen(kGeometric | U_PS_DASH, 20) << ExtPen(kGeometric | U_PS_DASHDOT, 20);
             return r;
         },
         {{22.5, 7.5}, {45, 15}, {45, 15, 15, 15}}},
        {"two user styles one after the other",
         [] {
             TRecords r;
             r << ExtPen(kGeometric | U_PS_USERSTYLE, 4, {10, 10}) << ExtPen(kGeometric | U_PS_USERSTYLE, 4, {20, 10});
             return r;
         },
         {{7.5, 7.5}, {15, 7.5}}},
        {"a plain dashed pen keeps its fixed dashes",
         [] {
             TRecords r;
             U_POINT w;
             w.x = 10, w.y = 0;
             r << U_EMRCREATEPEN_set(1, logpen_set(U_PS_DASH, w, U_RGB(0, 0, 0))) << U_EMRSELECTOBJECT_set(1);
             return r;
         },
         {{8, 8}}},
        {"more than 16 entries draw solid",
         [] { return ExtPen(kGeometric | U_PS_USERSTYLE, 4, std::vector<std::uint32_t>(17, 10)); }, {{}}},
    };
    for (const TCase& c : cases) {
        const std::string lines = Converted(Emf(c.records()));
        const auto got = Dashes(lines);
        ASSERT_EQ(got.size(), c.dashes.size()) << c.name << ": " << lines;
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].size(), c.dashes[i].size()) << c.name << ": " << lines;
            for (std::size_t k = 0; k < got[i].size(); ++k) EXPECT_NEAR(got[i][k], c.dashes[i][k], 0.011) << c.name << ": " << lines;
        }
    }
}

// The dashes of a pen chosen inside a clip come back when the next clip closes the clip's level,
// as its width and colour do.
TEST(PgrWmfPaint, DashesOutliveTheClipLevel) {
    TRecords r;
    U_POINT w;
    w.x = 1, w.y = 0;
    r << Clip(0, 0, 100, 100) << U_EMRCREATEPEN_set(1, logpen_set(U_PS_DASH, w, U_RGB(0, 0, 0))) << U_EMRSELECTOBJECT_set(1)
      << Line() << Clip(0, 0, 200, 200) << Line();
    const std::string lines = Converted(Emf(r));
    std::vector<double> inForce;
    std::vector<std::vector<double>> stack;
    std::vector<std::vector<double>> atStrokes;
    for (const TOp& op : Ops(lines)) {
        if (op.Name == "q") stack.push_back(inForce);
        if (op.Name == "Q" && !stack.empty()) inForce = stack.back(), stack.pop_back();
        if (op.Name == "d") inForce.assign(op.Args.begin(), op.Args.end() - 1);
        if (op.Name == "S") atStrokes.push_back(inForce);
    }
    ASSERT_EQ(atStrokes.size(), 2u) << lines;
    EXPECT_EQ(atStrokes[0], (std::vector<double>{8, 8})) << lines;
    EXPECT_EQ(atStrokes[1], atStrokes[0]) << lines;
}

// Line ends and joins as GDI draws them: a pen wider than one unit, and every extended geometric
// pen, ends and joins its lines as its style says, round unless it names others; a thinner pen
// leaves them as they are, and one many times wider than the page keeps butt ends and mitred
// joins, which readers draw at once. A pen chosen inside a clip keeps its ends after the clip's
// level closes. Each case gives the ends and joins in force (J, j) at each stroke.
TEST(PgrWmfPaint, WidePensEndAndJoinAsTheirStyleSays) {
    const auto pen = [](std::uint32_t style, int width) {
        U_POINT w;
        w.x = width, w.y = 0;
        TRecords r;
        r << U_EMRCREATEPEN_set(1, logpen_set(style, w, U_RGB(0, 0, 0))) << U_EMRSELECTOBJECT_set(1);
        return r;
    };
    struct TCase {
        const char* name;
        std::function<void(TRecords&)> records;
        std::vector<std::pair<int, int>> atStrokes;
    };
    const TCase cases[] = {
        {"a plain pen four units wide", [&](TRecords& r) { r << pen(U_PS_SOLID, 4) << Line(); }, {{1, 1}}},
        {"a plain pen naming square ends and bevelled joins",
         [&](TRecords& r) { r << pen(U_PS_SOLID | U_PS_ENDCAP_SQUARE | U_PS_JOIN_BEVEL, 4) << Line(); }, {{2, 2}}},
        {"a plain pen one unit wide", [&](TRecords& r) { r << pen(U_PS_SOLID, 1) << Line(); }, {{0, 0}}},
        {"a plain pen far wider than the page", [&](TRecords& r) { r << pen(U_PS_SOLID, 10000) << Line(); }, {{0, 0}}},
        {"a geometric pen of flat ends and mitred joins",
         [](TRecords& r) { r << ExtPen(U_PS_GEOMETRIC | U_PS_ENDCAP_FLAT | U_PS_JOIN_MITER, 6) << Line(); }, {{0, 0}}},
        {"a geometric pen one unit wide naming nothing", [](TRecords& r) { r << ExtPen(U_PS_GEOMETRIC, 1) << Line(); },
         {{1, 1}}},
        {"a round pen, then a thin one",
         [&](TRecords& r) { r << pen(U_PS_SOLID, 4) << Line() << ExtPen(U_PS_SOLID, 1) << Line(); }, {{1, 1}, {1, 1}}},
        {"a round pen chosen inside a clip, after the next clip closes its level",
         [&](TRecords& r) {
             r << Clip(0, 0, 100, 100) << pen(U_PS_SOLID, 4) << Line() << Clip(0, 0, 200, 200) << Line();
         },
         {{1, 1}, {1, 1}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRecords r;
        c.records(r);
        const std::string lines = Converted(Emf(r));
        std::pair<int, int> inForce{0, 0};
        std::vector<std::pair<int, int>> stack, atStrokes;
        for (const TOp& op : Ops(lines)) {
            if (op.Name == "q") stack.push_back(inForce);
            if (op.Name == "Q" && !stack.empty()) inForce = stack.back(), stack.pop_back();
            if (op.Name == "J") inForce.first = static_cast<int>(op.Args.at(0));
            if (op.Name == "j") inForce.second = static_cast<int>(op.Args.at(0));
            if (op.Name == "S") atStrokes.push_back(inForce);
        }
        EXPECT_EQ(atStrokes, c.atStrokes) << lines;
    }
}

// Played into a bitmap, a wide pen's round ends reach past the ends of its line; flat ends do not.
TEST(PgrWmfPaint, PlayedWidePensEndAsTheirStyleSays) {
    for (const auto& [style, reachesPast] : {std::pair{U_PS_GEOMETRIC, true}, {U_PS_GEOMETRIC | U_PS_ENDCAP_FLAT, false}}) {
        TRecords r;
        r << ExtPen(style, 20) << U_EMRMOVETOEX_set(P(50, 50)) << U_EMRLINETO_set(P(150, 50));
        const TBitmap b = Played(Emf(r, 4, 200, 100));
        EXPECT_FALSE(IsWhite(b, 100, 55)) << "the line, style " << style;
        EXPECT_EQ(IsWhite(b, 44, 50), !reachesPast) << "past its start, style " << style;
        EXPECT_EQ(IsWhite(b, 156, 50), !reachesPast) << "past its end, style " << style;
    }
}

// Played into a bitmap three times the picture's size, as a picture shown as an image is, the
// dashes grow with the picture: a user style's in logical units, a plain dashed pen's in the
// picture's pixels (8 points, 10.7 of its pixels, at its own size).
TEST(PgrWmfPaint, DashesGrowWithThePlayedPicture) {
    TRecords r;
    U_POINT w;
    w.x = 1, w.y = 0;
    r << ExtPen(kGeometric | U_PS_USERSTYLE, 4, {20, 20}) << U_EMRMOVETOEX_set(P(10, 20)) << U_EMRLINETO_set(P(190, 20))
      << U_EMRCREATEPEN_set(2, logpen_set(U_PS_DASH, w, U_RGB(0, 0, 0))) << U_EMRSELECTOBJECT_set(2)
      << U_EMRMOVETOEX_set(P(10, 60)) << U_EMRLINETO_set(P(190, 60));
    const TMetafile mf = Emf(r, 4, 200, 100);
    // The length of the first dash on row y from x onwards, in pixels.
    const auto firstDash = [](const TBitmap& b, int y, int x) {
        const auto dark = [&](int at) { return (ColorToRGB(b.Pixels(at, y)) & 0xFF) < 128; };
        while (x < b.Width() && !dark(x)) ++x;
        int length = 0;
        while (x + length < b.Width() && dark(x + length)) ++length;
        return length;
    };
    for (int scale : {1, 3}) {
        TBitmap b(pf24bit, 200 * scale, 100 * scale);
        b.Fill(clWhite);
        ASSERT_TRUE(PlayEnhMetaFile(b, mf, {0, 0, 200 * scale, 100 * scale}));
        EXPECT_NEAR(firstDash(b, 20 * scale, 10 * scale), 20 * scale, 2) << "user style at " << scale;
        EXPECT_NEAR(firstDash(b, 60 * scale, 10 * scale), 32.0 / 3 * scale, 2) << "plain dashes at " << scale;
    }
}

// A pen of width 0 (a cosmetic pen, as chart and hatch outlines come) is one unit wide, 0.75
// points here, whatever width the page held before the picture: the width goes out whenever it
// differs from the page's, the first pen's too. A negative width from a file is drawn as wide as
// its positive twin, never written as it stands. Each case gives the width in force at each
// stroke; the file passes qpdf and mutool.
TEST(PgrWmfPaint, PenWidthsReachThePageAsMeant) {
    PGR_REQUIRE_TOOLS("qpdf", "mutool");
    const auto pen = [](int width) {
        TRecords r;
        U_POINT w;
        w.x = width, w.y = 0;
        r << U_EMRCREATEPEN_set(1, logpen_set(U_PS_SOLID, w, U_RGB(0, 0, 0))) << U_EMRSELECTOBJECT_set(1);
        return r;
    };
    struct TCase {
        const char* name;
        float pageWidth;  // the page's width before the picture; 0: never set (PDF's 1)
        std::function<void(TRecords&)> records;
        std::vector<double> atStrokes;
    };
    const TCase cases[] = {
        {"a first pen of width 0", 0, [&](TRecords& r) { r << pen(0) << Line(); }, {0.75}},
        {"a first pen of width 0 on a page that set its own width", 4, [&](TRecords& r) { r << pen(0) << Line(); }, {0.75}},
        {"width 0, a wide pen, width 0 again", 0,
         [&](TRecords& r) { r << pen(0) << Line() << pen(8) << Line() << pen(0) << Line(); }, {0.75, 6, 0.75}},
        {"a state restored to the context's first pen after a wide one", 0,
         [&](TRecords& r) { r << U_EMRSAVEDC_set() << pen(8) << Line() << U_EMRRESTOREDC_set(-1) << Line(); }, {6, 0.75}},
        {"a box after a first pen of width 0 is outlined", 0,
         [&](TRecords& r) { r << pen(0) << U_EMRRECTANGLE_set(R(0, 0, 20, 20)); }, {0.75}},
        {"a pen of negative width", 0, [&](TRecords& r) { r << pen(-4) << Line(); }, {3}},
        {"an extended pen of negative width", 0,
         [](TRecords& r) { r << ExtPen(U_PS_GEOMETRIC, static_cast<std::uint32_t>(-4)) << Line(); }, {3}},
    };
    pgrtest::TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRecords r;
        c.records(r);
        pgrtest::TMemoryDoc m;
        TPgrPage& page = *m.doc.CurrentPage();
        if (c.pageWidth > 0) page.SetLineWidth(c.pageWidth);
        const std::size_t before = page.ContentLines().size();
        PlayOnPage(page, Emf(r));
        const std::string lines = pgrtest::Join(page.ContentLines(), before);
        double inForce = c.pageWidth > 0 ? c.pageWidth : 1;
        std::vector<double> stack, atStrokes;
        for (const TOp& op : Ops(lines)) {
            if (op.Name == "q") stack.push_back(inForce);
            if (op.Name == "Q" && !stack.empty()) inForce = stack.back(), stack.pop_back();
            if (op.Name == "w") inForce = op.Args.at(0);
            if (op.Name == "S" || op.Name == "B" || op.Name == "B*") atStrokes.push_back(inForce);
        }
        EXPECT_EQ(atStrokes, c.atStrokes) << lines;
        const std::string pdf = dir.File("pens.pdf");
        pgrtest::WriteFile(pdf, m.End());
        pgrtest::ExpectQpdfClean(pdf);
        const auto drawn = pgrtest::RunTool("mutool draw -o /dev/null '" + pdf + "'");
        EXPECT_EQ(pgrtest::RendererMessages(drawn.Output), "") << lines;
    }
}

// Played into a bitmap at the picture's own size and at three times it, as a picture shown as an
// image is, a pen of width 0 draws lines one of the picture's pixels thick, before and after a
// wide pen, whatever line width the bitmap's drawing starts with.
TEST(PgrWmfPaint, PlayedPensOfWidthZeroAreOnePixelOfThePicture) {
    TRecords r;
    for (const auto& [width, y] : {std::pair{0, 20}, {5, 50}, {0, 80}}) {
        U_POINT w;
        w.x = width, w.y = 0;
        r << U_EMRCREATEPEN_set(1, logpen_set(U_PS_SOLID, w, U_RGB(0, 0, 0))) << U_EMRSELECTOBJECT_set(1)
          << U_EMRMOVETOEX_set(P(20, y)) << U_EMRLINETO_set(P(180, y));
    }
    const TMetafile mf = Emf(r, 4, 200, 100);
    for (int scale : {1, 3}) {
        SCOPED_TRACE(scale);
        TBitmap b(pf24bit, 200 * scale, 100 * scale);
        b.Fill(clWhite);
        ASSERT_TRUE(PlayEnhMetaFile(b, mf, {0, 0, 200 * scale, 100 * scale}));
        // The thickness of the line across row y, in pixels: the darkness of a column around it.
        const auto thickness = [&](int y) {
            double dark = 0;
            for (int row = (y - 8) * scale; row <= (y + 8) * scale; ++row)
                dark += (255.0 - (ColorToRGB(b.Pixels(100 * scale, row)) & 0xFF)) / 255.0;
            return dark;
        };
        EXPECT_NEAR(thickness(20), scale, 0.3);
        EXPECT_NEAR(thickness(50), 5 * scale, 0.3);
        EXPECT_NEAR(thickness(80), scale, 0.3);
    }
}
