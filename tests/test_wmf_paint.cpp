// How the converter paints what a metafile's maker drew: the fill rule of the fill mode, the
// dashes of the pen, and the clip a restored state brings back. Each behaviour is checked on the
// operators the page gets (parsed, not compared as text) and, where the fault shows in pixels,
// on the picture played onto the cairo target.
#include <pagora/PgrDoc.h>
#include <pagora/PgrWmf.h>
#include <pagora/platform/PgrCanvas.h>
#include <pagora/platform/PgrMetafile.h>

#include "PgrPathOrder.h"
#include "PgrUemfRecords.h"

#include <gtest/gtest.h>

extern "C" {
#include <uemf.h>
}

#include <cstdlib>
#include <sstream>
#include <string>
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
