// Metafile pictures converted onto a page and played onto the cairo target, against an
// independent renderer of the same records (emf2svg-conv, then rsvg-convert at the same size).
// The vector drawings of the fixtures (their text drawn as outlines; text records have tests of
// their own), an arc, chord and pie drawn in both arc directions, and shapes drawn on the page
// canvas.
// Every PDF passes qpdf --check, mutool draw without a message, and keeps q and Q balanced.
// PAGORA_KEEP_RENDERINGS=folder keeps the three renderings of each picture for looking at, and
// the metafiles made here.
#include <pagora/PgrDoc.h>
#include "metafiles/PgrConverter.h"
#include <pagora/PgrCanvas.h>
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrMetafileRender.h"
#include "support/PgrUemfRecords.h"

#include <gtest/gtest.h>

extern "C" {
#include <uemf.h>
}

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace pagora;
using pgrtest::RunTool;
using pgrtest::TBytes;
using pgrtest::TTempDir;
using pgrtest::Independent;
using pgrtest::OnPage;
using pgrtest::Played;
using pgrtest::Keep;
using pgrtest::ExpectSoundPdf;
using pgrtest::kBound;

namespace {

const std::string kMetafiles = std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/metafiles/";

U_LOGPEN SolidPen(int width, U_COLORREF color) {
    U_POINT w;
    w.x = width;
    w.y = 0;
    return logpen_set(U_PS_SOLID, w, color);
}

// An arc, a chord and a pie from 3 o'clock to 12 o'clock, counter-clockwise in the top row and
// clockwise in the bottom row, with a thick pen and a filled brush.
std::vector<std::uint8_t> ArcsEmf() {
    using pgrtest::P;
    using pgrtest::R;
    const auto box = [](int l, int t) { return R(l, t, l + 80, t + 80); };
    pgrtest::TRecords r;
    r << U_EMRCREATEPEN_set(1, SolidPen(4, U_RGB(0, 0, 200))) << U_EMRSELECTOBJECT_set(1)
      << U_EMRCREATEBRUSHINDIRECT_set(2, logbrush_set(U_BS_SOLID, U_RGB(240, 160, 0), 0)) << U_EMRSELECTOBJECT_set(2);
    for (int row = 0; row < 2; ++row) {
        const int t = 10 + row * 100;
        r << U_EMRSETARCDIRECTION_set(row == 0 ? U_AD_COUNTERCLOCKWISE : U_AD_CLOCKWISE)
          << U_EMRARC_set(box(10, t), P(90, t + 40), P(50, t)) << U_EMRCHORD_set(box(110, t), P(190, t + 40), P(150, t))
          << U_EMRPIE_set(box(210, t), P(290, t + 40), P(250, t));
    }
    return pgrtest::EmfBytes(r, 3, 300, 200);
}

// Paths built in one place and painted in another, with the pen, brush and clip changed in
// between: a triangle whose pen and brush are chosen after its bracket ends; an ellipse path
// that replaces a rectangle clip and then clips a rectangle filled in a brush chosen inside the
// bracket; a zigzag whose bracket closes the clip it was begun in, so it is stroked whole.
std::vector<std::uint8_t> HeldPathsEmf() {
    using pgrtest::P;
    using pgrtest::R;
    pgrtest::TRecords r;
    r << U_EMRCREATEPEN_set(1, SolidPen(6, U_RGB(0, 0, 200)))
      << U_EMRCREATEBRUSHINDIRECT_set(2, logbrush_set(U_BS_SOLID, U_RGB(240, 160, 0), 0))
      << U_EMRCREATEBRUSHINDIRECT_set(3, logbrush_set(U_BS_SOLID, U_RGB(0, 160, 60), 0));
    r << U_EMRMOVETOEX_set(P(20, 20)) << U_EMRBEGINPATH_set() << U_EMRLINETO_set(P(120, 20)) << U_EMRLINETO_set(P(70, 100))
      << U_EMRCLOSEFIGURE_set() << U_EMRENDPATH_set() << U_EMRSELECTOBJECT_set(1) << U_EMRSELECTOBJECT_set(2)
      << U_EMRSTROKEANDFILLPATH_set(R(20, 20, 120, 100));
    r << U_EMRSAVEDC_set() << U_EMRINTERSECTCLIPRECT_set(R(150, 10, 200, 60)) << U_EMRBEGINPATH_set()
      << U_EMRELLIPSE_set(R(160, 20, 280, 180)) << U_EMRSELECTOBJECT_set(3) << U_EMRENDPATH_set()
      << U_EMRSELECTCLIPPATH_set(U_RGN_COPY) << U_EMRRECTANGLE_set(R(140, 0, 300, 200)) << U_EMRRESTOREDC_set(-1);
    r << U_EMRSAVEDC_set() << U_EMRINTERSECTCLIPRECT_set(R(0, 110, 40, 200)) << U_EMRMOVETOEX_set(P(10, 120))
      << U_EMRBEGINPATH_set() << U_EMRLINETO_set(P(50, 190)) << U_EMRLINETO_set(P(90, 120)) << U_EMRLINETO_set(P(130, 190))
      << U_EMRRESTOREDC_set(-1) << U_EMRENDPATH_set() << U_EMRSTROKEPATH_set(R(10, 120, 130, 190));
    return pgrtest::EmfBytes(r, 4, 300, 200);
}

// The colour of pixel (x, y) of an RGB picture w pixels wide, as 0xRRGGBB.
int PixelAt(const TBytes& px, int w, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
    return (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
}

// Two colours within 2 in every channel.
bool NearColor(int a, int b) {
    for (int shift : {0, 8, 16})
        if (std::abs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)) > 2) return false;
    return true;
}

}  // namespace

TEST(PgrWmfRendering, VectorPicturesMatchAnIndependentRenderer) {
    PGR_REQUIRE_TOOLS(pgrtest::kRenderingTools);
    TTempDir dir;
    struct TPicture {
        std::string name, file;
    };
    const auto made = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string file = dir.File(name + ".emf");
        pgrtest::WriteFile(file, std::string(bytes.begin(), bytes.end()));
        Keep(file, name + ".emf");
        return file;
    };
    const TPicture pictures[] = {{"gnuplot", kMetafiles + "gnuplot-plot-paths.emf"},
                                 {"inkscape", kMetafiles + "inkscape-drawing-paths.emf"},
                                 {"arcs", made("arcs", ArcsEmf())}};
    for (const TPicture& p : pictures) {
        TMetafile mf;
        mf.LoadFromFile(p.file);
        const int w = mf.Width(), h = mf.Height();
        const TBytes theirs = Independent(p.file, w, h, dir, p.name);
        EXPECT_LT(pgrtest::differingShare(OnPage(mf, dir, p.name), theirs, 64), kBound) << p.name << " on a page";
        EXPECT_LT(pgrtest::differingShare(Played(mf, w, h, p.name), theirs, 64), kBound) << p.name << " played";
    }
}

// A picture larger than the page's reach is played into any box: a large drawing of pstoedit at
// a twentieth of its size.
TEST(PgrWmfRendering, PlayedIntoASmallerBox) {
    PGR_REQUIRE_TOOLS(pgrtest::kRenderingTools);
    TTempDir dir;
    const std::string file = kMetafiles + "pstoedit-shapes-paths.emf";
    TMetafile mf;
    mf.LoadFromFile(file);
    const int w = mf.Width() / 20, h = mf.Height() / 20;
    const TBytes theirs = Independent(file, w, h, dir, "pstoedit");
    EXPECT_LT(pgrtest::differingShare(Played(mf, w, h, "pstoedit"), theirs, 64), kBound);
}

// Shapes drawn on the page canvas, as the brush-shapes sample draws them, come out filled and
// outlined, after the page's own drawing, inside the canvas's save/restore pair.
TEST(PgrWmfRendering, CanvasShapesAreFilledAndOutlined) {
    PGR_REQUIRE_TOOLS(pgrtest::kRenderingTools);
    TTempDir dir;
    const std::string file = pgrtest::WriteDocument([](TPagora&, TPgrPage& page) {
        TCanvas& c = *page.Canvas();
        c.Brush().SetColor(RGB(255, 0, 0));
        c.Rectangle(20, 20, 120, 80);
        c.Brush().SetColor(RGB(0, 128, 255));
        c.Ellipse(140, 20, 240, 80);
        c.Brush().SetColor(RGB(0, 200, 0));
        c.RoundRect(260, 20, 360, 80, 20, 20);
        c.Polygon({{20, 100}, {120, 100}, {70, 160}});
        page.MoveTo(0, 0);
        page.LineTo(10, 10);
        page.Stroke();
    });
    const std::string pdf = dir.File("canvas.pdf");
    pgrtest::WriteFile(pdf, file);
    ExpectSoundPdf(pdf, dir);
    std::size_t fillStroke = 0;
    for (std::size_t at = file.find("\r\nB"); at != std::string::npos; at = file.find("\r\nB", at + 1))
        fillStroke += file.compare(at, 5, "\r\nB\r\n") == 0 || file.compare(at, 6, "\r\nB*\r\n") == 0;
    EXPECT_EQ(fillStroke, 4u);
    EXPECT_LT(file.find(" l\r\nS\r\n"), file.rfind("\r\nq\r\n")) << "the page's own line comes first";
    const auto r = RunTool("pdftoppm -r 96 -png -x 0 -y 0 -W 400 -H 220 -singlefile '" + pdf + "' '" + dir.File("c") + "'");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    Keep(dir.File("c.png"), "canvas-shapes-page.png");
    const TBytes px = pgrtest::magickRgb(dir.File("c.png"), dir);
    // Look well inside each shape for its fill and on its upper edge for the black outline.
    const auto at = [&](int x, int y) { return PixelAt(px, 400, x, y); };
    EXPECT_TRUE(NearColor(at(65, 45), 0xFF0000));
    EXPECT_TRUE(NearColor(at(180, 45), 0x0080FF));
    EXPECT_TRUE(NearColor(at(300, 45), 0x00C800));
    int dark = 0;
    for (int y = 14; y < 26; ++y) dark += at(65, y) == 0;
    EXPECT_GT(dark, 0) << "the rectangle is outlined";
}

// A path is painted with the pen, brush and clip in force when it is painted, not when it was
// built, on a page and on the cairo target alike. (The independent renderer takes the pen of
// the bracket and has no clip paths, so the pictures are checked at chosen points.)
TEST(PgrWmfRendering, HeldPathsTakeTheStateOfTheirPaint) {
    PGR_REQUIRE_TOOLS(pgrtest::kRenderingTools);
    TTempDir dir;
    const auto bytes = HeldPathsEmf();
    TMetafile mf;
    mf.LoadFromBuffer(bytes.data(), bytes.size());
    const int w = mf.Width(), h = mf.Height();
    ASSERT_EQ(w, 300);
    struct TProbe {
        const char* what;
        int x, y, color;
    };
    const TProbe probes[] = {
        {"the triangle is filled with the brush chosen after its bracket", 70, 45, 0xF0A000},
        {"and outlined with the pen chosen after its bracket", 70, 20, 0x0000C8},
        {"the ellipse clip replaces the rectangle clip", 220, 150, 0x00A03C},
        {"the rectangle is cut to the ellipse", 150, 20, 0xFFFFFF},
        {"the zigzag is stroked whole after its bracket closed the clip", 110, 155, 0x0000C8},
    };
    const TBytes page = OnPage(mf, dir, "held-paths"), played = Played(mf, w, h, "held-paths");
    for (const TProbe& p : probes) {
        EXPECT_TRUE(NearColor(PixelAt(page, w, p.x, p.y), p.color)) << p.what << " on a page";
        EXPECT_TRUE(NearColor(PixelAt(played, w, p.x, p.y), p.color)) << p.what << " played";
    }
    EXPECT_LT(pgrtest::differingShare(page, played, 64), 0.01);
}

// Pictures of every bitmap record, converted onto a page and played onto the cairo target: the
// two renderings of one walk agree, picture for picture and box for box.
TEST(PgrWmfRendering, BitmapRecordsAgreeOnPageAndPlayed) {
    PGR_REQUIRE_TOOLS("mutool", "convert");
    using pgrtest::P;
    using pgrtest::R;
    TTempDir dir;
    const U_XFORM identity = xform_set(1, 0, 0, 1, 0, 0);
    const pgrtest::TDib colour = pgrtest::Picture(24, false, 20, 10), topDown = pgrtest::Picture(24, true, 30, 20);
    const pgrtest::TDib mono = pgrtest::Picture(1, false, 16, 8), palette = pgrtest::Picture(8, true, 12, 12);
    U_BLEND blend;
    blend.Operation = 0;
    blend.Flags = 0;
    blend.Global = 160;
    blend.Op = 0;
    pgrtest::TRecords r;
    r << U_EMRCREATEBRUSHINDIRECT_set(1, logbrush_set(U_BS_SOLID, U_RGB(0, 90, 200), 0)) << U_EMRSELECTOBJECT_set(1);
    r << pgrtest::WithDib(colour, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRSTRETCHDIBITS_set(R(10, 10, 90, 50), P(10, 10), P(80, 40), P(0, 0), P(20, 10), U_DIB_RGB_COLORS,
                                      U_SRCCOPY, bmi, cb, px);
    });
    r << pgrtest::WithDib(topDown, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRBITBLT_set(R(110, 10, 140, 30), P(110, 10), P(30, 20), P(0, 0), identity, U_RGB(0, 0, 0), U_DIB_RGB_COLORS,
                               U_SRCCOPY, bmi, cb, px);
    });
    r << pgrtest::WithDib(mono, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRSTRETCHDIBITS_set(R(10, 60, 74, 92), P(10, 60), P(64, 32), P(0, 0), P(16, 8), U_DIB_RGB_COLORS,
                                      U_SRCCOPY, bmi, cb, px);
    });
    r << pgrtest::WithDib(palette, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRSTRETCHBLT_set(R(90, 60, 126, 96), P(90, 60), P(36, 36), P(0, 0), P(12, 12), identity, U_RGB(0, 0, 0),
                                   U_DIB_RGB_COLORS, U_SRCCOPY, bmi, cb, px);
    });
    r << pgrtest::WithDib(colour, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRALPHABLEND_set(R(140, 60, 180, 80), P(140, 60), P(40, 20), P(0, 0), P(20, 10), identity, U_RGB(0, 0, 0),
                                   U_DIB_RGB_COLORS, blend, bmi, cb, px);
    });
    r << U_EMRBITBLT_set(R(150, 10, 190, 40), P(150, 10), P(40, 30), P(0, 0), identity, U_RGB(0, 0, 0), U_DIB_RGB_COLORS, U_PATCOPY,
                         nullptr, 0, nullptr);
    const TMetafile mf = pgrtest::Emf(r, 2, 200, 100);
    const std::string pdf = dir.File("bitmaps.pdf");
    pgrtest::WriteFile(pdf, pgrtest::WriteDocument([&](TPagora&, TPgrPage& page) { page.ShowMetafile(mf); }));
    ExpectSoundPdf(pdf, dir);
    // mutool, not pdftoppm: poppler widens every image by a pixel to the right and below.
    const auto drawn = RunTool("mutool draw -r 96 -o '" + dir.File("page.png") + "' '" + pdf + "' && convert '" +
                               dir.File("page.png") + "' -crop 200x100+0+0 +repage '" + dir.File("crop.png") + "'");
    ASSERT_EQ(drawn.ExitCode, 0) << drawn.Output;
    Keep(dir.File("crop.png"), "bitmaps-page.png");
    EXPECT_LT(pgrtest::differingShare(pgrtest::magickRgb(dir.File("crop.png"), dir), Played(mf, 200, 100, "bitmaps"), 64),
              0.005);
}
