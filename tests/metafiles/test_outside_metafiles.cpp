// Metafiles that other programs wrote (gnuplot, fig2dev, Inkscape, LibreOffice, and a plain WMF
// written by tests/fixtures/make_plain_wmf.py), placed on a page with ShowMetafile and compared
// with LibreOffice Draw's rendering of the same file, committed beside them in
// tests/fixtures/metafiles/reference/ by make_metafile_references.sh.
// Each page is rendered by pdftoppm and measured against its reference with tools/picture-distance
// (0 the same; the same drawing rendered twice 0.01-0.04; different drawings 0.19-0.33), and every
// bitmap the file holds must be on the page, at its size, where its maker put it in the drawing.
// Under CI (CI=true) a missing tool fails; elsewhere it skips, naming the tool.
// tools/metafile-distance prints the same measure for every file, for looking at the whole set.
#include <pagora/PgrDoc.h>
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrMetafileRender.h"
#include "support/PgrPictureContents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace pagora;
using pgrtest::RunTool;
using pgrtest::TPageBox;
using pgrtest::TPaintedImage;
using pgrtest::TTempDir;

namespace {

const std::string kSource = std::string(PAGORA_SOURCE_DIR);
const std::string kMetafiles = kSource + "/tests/fixtures/metafiles/";

// The box of something in the drawing, as shares of the box of everything drawn (the drawing
// without its white margins), from its left and top edges.
struct TShareBox {
    double Left, Top, Right, Bottom;
};

// A bitmap of the file: its size in pixels and its place in the drawing.
struct TFileImage {
    int Width, Height;
    TShareBox Place;
};

struct TOutsideCase {
    std::string File;
    // The largest picture-distance to LibreOffice's rendering that passes.
    double Bound;
    std::vector<TFileImage> Images;
};

std::ostream& operator<<(std::ostream& os, const TOutsideCase& c) { return os << c.File; }

// The two bitmaps of tests/fixtures/make_outside_metafiles.sh's bitmap drawing, placed in its
// drawn box (18.5, 18.5) - (301.5, 181.5): the 24 x 16 picture at (20, 20) - (140, 100), and the
// gradient that fades, at (185, 35) - (285, 85), which LibreOffice writes as a 103 x 51 bitmap
// (with a mask of the same size) and Inkscape as shapes.
const TFileImage kPicture{24, 16, {0.005, 0.009, 0.429, 0.5}};
const TFileImage kFadingGradient{103, 51, {0.588, 0.101, 0.942, 0.408}};

// tests/fixtures/make_outside_metafiles.sh's mirrored pictures, by Inkscape: the picture plain
// at the top left, mirrored at the top right, upside down below the first.
const TFileImage kPlainPicture{24, 16, {0, 0, 0.427, 0.498}};
const TFileImage kMirroredPicture{24, 16, {0.569, 0, 0.995, 0.498}};
const TFileImage kUpsideDownPicture{24, 16, {0, 0.498, 0.427, 0.996}};

// Its pictures by LibreOffice: plain and mirrored in the top row, the turned one (which
// LibreOffice draws itself, 188 x 174, with a mask) at the top right, the cropped one (larger
// than its frame, which clips it) below the first, the half-opaque one over the green box.
const TFileImage kLoPlain{24, 16, {0, 0, 0.268, 0.374}};
const TFileImage kLoMirrored{24, 16, {0.335, 0, 0.603, 0.374}};
const TFileImage kLoTurned{188, 174, {0.670, -0.062, 1.003, 0.511}};
const TFileImage kLoCropped{24, 16, {-0.028, 0.503, 0.323, 0.992}};
const TFileImage kLoHalf{24, 16, {0.670, 0.561, 0.938, 0.935}};

// Where a place may be off, as a share of the drawing's box: about 8 units of a 300-unit drawing.
constexpr double kPlaceTolerance = 0.03;

// 0.06 is the bound of a file drawn as its maker drew it. LibreOffice's WMFs carry the EMF they
// were made from, which is what is drawn of them.
const std::vector<TOutsideCase> kCases = {
    {"fig2dev-drawing.emf", 0.06, {}},
    {"fig2dev-text.emf", 0.06, {}},
    {"gnuplot-plot.emf", 0.06, {}},
    {"gnuplot-plot-paths.emf", 0.06, {}},
    {"gnuplot-dashed.emf", 0.06, {}},
    {"inkscape-drawing.emf", 0.06, {}},
    {"inkscape-drawing.wmf", 0.06, {}},
    {"inkscape-drawing-paths.emf", 0.06, {}},
    {"inkscape-drawing-paths.wmf", 0.06, {}},
    {"inkscape-bitmap.emf", 0.06, {kPicture}},
    {"inkscape-bitmap.wmf", 0.06, {kPicture}},
    {"inkscape-evenodd.emf", 0.06, {}},
    {"inkscape-evenodd.wmf", 0.06, {}},
    {"inkscape-transform.emf", 0.06, {}},
    {"inkscape-transform.wmf", 0.06, {}},
    {"libreoffice-drawing.emf", 0.06, {}},
    {"libreoffice-drawing.wmf", 0.06, {}},
    {"libreoffice-bitmap.emf", 0.06, {kPicture, kFadingGradient}},
    {"libreoffice-bitmap.wmf", 0.06, {kPicture, kFadingGradient}},
    {"libreoffice-evenodd.emf", 0.06, {}},
    {"libreoffice-evenodd.wmf", 0.06, {}},
    {"libreoffice-transform.emf", 0.06, {}},
    {"libreoffice-transform.wmf", 0.06, {}},
    {"libreoffice-from-emf.wmf", 0.06, {}},
    {"plain-header.wmf", 0.06, {}},
    {"inkscape-mirrored.wmf", 0.06, {kPlainPicture, kMirroredPicture, kUpsideDownPicture}},
    {"libreoffice-pictures.emf", 0.06, {kLoPlain, kLoMirrored, kLoTurned, kLoCropped, kLoHalf}},
};

// picture-distance of two renderings, or -1 when it gives no number.
double PictureDistance(const std::string& a, const std::string& b) {
    const auto r = RunTool("'" + kSource + "/tools/picture-distance' '" + a + "' '" + b + "'", {"convert", "compare"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    try {
        return std::stod(r.Output);
    } catch (const std::exception&) {
        ADD_FAILURE() << "picture-distance gave no number: " << r.Output;
        return -1;
    }
}

// The box of everything drawn on a rendering at 144 pixels per inch, in points.
TPageBox DrawnBox(const std::string& png) {
    const auto r = RunTool("convert '" + png + "' -background white -flatten -fuzz 3% -format '%@' info:");
    int w = 0, h = 0, x = 0, y = 0;
    EXPECT_EQ(std::sscanf(r.Output.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y), 4) << r.Output;
    return {x / 2.0, y / 2.0, (x + w) / 2.0, (y + h) / 2.0};
}

// Whether an image painted on the page has the size of the file's image and sits at its place
// in the drawn box.
bool SameImage(const TPaintedImage& painted, const TFileImage& expected, const TPageBox& drawn) {
    const double w = drawn.Right - drawn.Left, h = drawn.Bottom - drawn.Top;
    const TShareBox at{(painted.Box.Left - drawn.Left) / w, (painted.Box.Top - drawn.Top) / h,
                       (painted.Box.Right - drawn.Left) / w, (painted.Box.Bottom - drawn.Top) / h};
    const auto near = [](double a, double b) { return std::abs(a - b) <= kPlaceTolerance; };
    return painted.Width == expected.Width && painted.Height == expected.Height && near(at.Left, expected.Place.Left) &&
           near(at.Top, expected.Place.Top) && near(at.Right, expected.Place.Right) && near(at.Bottom, expected.Place.Bottom);
}

std::string Describe(const TPaintedImage& image, const TPageBox& drawn) {
    const double w = drawn.Right - drawn.Left, h = drawn.Bottom - drawn.Top;
    std::ostringstream os;
    os << image.Width << "x" << image.Height << " at shares " << (image.Box.Left - drawn.Left) / w << ", "
       << (image.Box.Top - drawn.Top) / h << " - " << (image.Box.Right - drawn.Left) / w << ", "
       << (image.Box.Bottom - drawn.Top) / h << " (points " << image.Box.Left << ", " << image.Box.Top << " - "
       << image.Box.Right << ", " << image.Box.Bottom << ")";
    return os.str();
}

class OutsideMetafile : public ::testing::TestWithParam<TOutsideCase> {};

TEST_P(OutsideMetafile, ShownAsItsMakersShowIt) {
    const TOutsideCase& c = GetParam();
    PGR_REQUIRE_TOOLS("qpdf", "mutool", "pdftoppm", "convert", "compare");
    TTempDir dir;
    TMetafile picture;
    picture.LoadFromFile(kMetafiles + c.File);
    const std::string pdf = dir.File("page.pdf");
    pgrtest::WriteFile(pdf, pgrtest::WriteDocument([&](TPagora&, TPgrPage& page) { page.ShowMetafile(picture); }));
    pgrtest::ExpectSoundPdf(pdf, dir);
    const auto r = RunTool("pdftoppm -r 144 -png -singlefile '" + pdf + "' '" + dir.File("page") + "'");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string png = dir.File("page.png");
    pgrtest::Keep(png, c.File + "-page.png");

    const double distance = PictureDistance(png, kMetafiles + "reference/" + c.File + ".png");
    EXPECT_LE(distance, c.Bound) << "picture-distance to LibreOffice's rendering";
    if (distance + 0.02 < c.Bound && c.Bound > 0.06)
        std::printf("note: %s measures %.3f, well under its bound %.2f: the bound can come down\n", c.File.c_str(),
                    distance, c.Bound);

    const TPageBox drawn = DrawnBox(png);
    const std::vector<TPaintedImage> painted = pgrtest::PaintedImages(pdf);
    for (const TFileImage& expected : c.Images) {
        const bool found = std::any_of(painted.begin(), painted.end(),
                                       [&](const TPaintedImage& p) { return SameImage(p, expected, drawn); });
        EXPECT_TRUE(found) << "no " << expected.Width << "x" << expected.Height << " image at its place";
    }
    for (const TPaintedImage& p : painted) {
        const bool known = std::any_of(c.Images.begin(), c.Images.end(),
                                       [&](const TFileImage& expected) { return SameImage(p, expected, drawn); });
        EXPECT_TRUE(known) << "an image the drawing does not have there: " << Describe(p, drawn);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OutsideMetafile, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.File;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
