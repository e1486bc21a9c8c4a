// Metafile pictures placed on a page as images: whole pictures painted into a bitmap and fitted
// into the page, the bitmaps of raster records (built by libUEMF) placed at their own boxes, and
// EMF files written again as Windows metafiles. Every document is written and checked with
// qpdf, mutool and pdfimages; the images' pixels are read back with pdfimages and ImageMagick.
#include "document/PgrDocInternals.h"
#include <pagora/PgrMetafileImages.h>
#include "document/PgrRasterRecords.h"
#include "metafiles/PgrRaster.h"
#include "metafiles/PgrConverter.h"
#include <pagora/PgrBitmap.h>
#include <pagora/PgrCanvas.h>
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrImageTools.h"
#include "support/PgrPictureContents.h"
#include "support/PgrTestTools.h"
#include "support/PgrUemfRecords.h"
#include "support/PgrWrittenPdf.h"

#include <gtest/gtest.h>

extern "C" {
#include <uwmf.h>
}

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace pagora;
using pgrtest::RunTool;
using pgrtest::TBytes;
using pgrtest::TRecords;
using pgrtest::TTempDir;

namespace {

const std::string kMetafiles = std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/metafiles/";

// What a drawing left in its written document: the page's cm lines, the size of each image
// object in pixels, the encoding pdfimages lists for each placement, and the file itself, which
// qpdf and mutool accept without a word.
struct TPlaced {
    std::vector<std::string> Cm;
    std::vector<std::string> Sizes;
    std::vector<std::string> Encodings;
    std::string Pdf;
};

TPlaced Place(const std::function<void(TPgrPage&)>& draw, const TTempDir& dir) {
    TPlaced placed;
    pgrtest::TMemoryDoc m;
    TPgrPage& page = *m.doc.CurrentPage();
    draw(page);
    for (const auto& line : page.ContentLines())
        if (line.ends_with(" cm")) placed.Cm.push_back(line);
    for (const auto& image : TPgrInternals::Doc(m.doc).XImages)
        placed.Sizes.push_back(std::to_string(image.Width) + " x " + std::to_string(image.Height));
    placed.Pdf = dir.File("placed.pdf");
    pgrtest::WriteFile(placed.Pdf, m.End());

    pgrtest::ExpectQpdfClean(placed.Pdf);
    const auto drawn = RunTool("mutool draw -o /dev/null '" + placed.Pdf + "'");
    EXPECT_EQ(drawn.ExitCode, 0);
    EXPECT_EQ(pgrtest::RendererMessages(drawn.Output), "");
    std::istringstream list(RunTool("pdfimages -list '" + placed.Pdf + "'").Output);
    std::string line;
    for (int header = 0; header < 2 && std::getline(list, line); ++header) {}
    while (std::getline(list, line)) {
        std::istringstream words(line);
        std::array<std::string, 9> w;
        for (auto& word : w) words >> word;
        placed.Encodings.push_back(w[8]);
    }
    return placed;
}

// The pixels of the document's first image, as pdfimages gives them back.
TBytes FirstImagePixels(const std::string& pdf, const TTempDir& dir) {
    const auto r = RunTool("pdfimages -f 1 -l 1 -png '" + pdf + "' '" + dir.File("img") + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return pgrtest::magickRgb(dir.File("img-000.png"), dir);
}

// ---- whole pictures: fitted, placed, painted at three (or two) times their size ----

// An 800 x 600 picture (or another size) whose top-left quarter is a red box.
TMetafile RedQuarter(int width, int height, bool enhanced) {
    TMetafile mf;
    mf.SetWidth(width);
    mf.SetHeight(height);
    {
        TMetafileCanvas canvas(mf);
        canvas.Pen().SetStyle(psClear);
        canvas.Brush().SetColor(clRed);
        canvas.Rectangle(0, 0, width / 2 + 1, height / 2 + 1);
        canvas.Finish();
    }
    mf.SetEnhanced(enhanced);
    return mf;
}

constexpr auto kOutside = static_cast<TPgrMetafilePosition>(3);

// The 800 x 600 picture fitted into A4 (595 x 842): scale 0.85 x 595 / 800, 505.75 x 379.31.
const std::vector<std::string> kCentred = {"1 0 0 1 44.63 231.34 cm", "505.75 0 0 379.31 0 0 cm"};
const std::vector<std::string> kAt30And40 = {"1 0 0 1 30 422.69 cm", "505.75 0 0 379.31 0 0 cm"};
const std::vector<std::string> kAtOrigin = {"1 0 0 1 0 462.69 cm", "505.75 0 0 379.31 0 0 cm"};

struct TPlaceCase {
    const char* Name;
    int Width, Height;
    bool Enhanced;
    void (*Show)(TPgrPage&, const TMetafile*);
    std::vector<std::string> Cm;  // empty: nothing is placed
    const char* Bitmap;           // the image's size in pixels
};

void PrintTo(const TPlaceCase& c, std::ostream* os) { *os << c.Name; }

const TPlaceCase kPlaceCases[] = {
    {"emf centred at three times its size", 800, 600, true, [](TPgrPage& p, const TMetafile* m) { ShowMetafileAsImage(p, m); },
     kCentred, "2400 x 1800"},
    {"left-top goes to the point given", 800, 600, true,
     [](TPgrPage& p, const TMetafile* m) { ShowMetafileAsImage(p, m, mpLeftTop, 30, 40); }, kAt30And40, "2400 x 1800"},
    {"custom goes to the same point", 800, 600, true,
     [](TPgrPage& p, const TMetafile* m) { ShowMetafileAsImage(p, m, mpCustom, 30, 40); }, kAt30And40, "2400 x 1800"},
    {"a position outside the three renders at the origin", 800, 600, true,
     [](TPgrPage& p, const TMetafile* m) { TPgrEmfPatcher::RenderEmfAsBitmap(p, m, kOutside, 30, 40); }, kAtOrigin,
     "2400 x 1800"},
    {"enhanced show places nothing for an emf at a position outside", 800, 600, true,
     [](TPgrPage& p, const TMetafile* m) { TPgrEmfPatcher::EnhancedShowMetafile(p, m, kOutside, 30, 40); }, {}, ""},
    {"enhanced show centres an emf whatever the point", 800, 600, true,
     [](TPgrPage& p, const TMetafile* m) { TPgrEmfPatcher::EnhancedShowMetafile(p, m, mpCenter, 30, 40); }, kCentred,
     "2400 x 1800"},
    {"wmf centred at twice its size", 800, 600, false, [](TPgrPage& p, const TMetafile* m) { ShowMetafileAsImage(p, m); },
     kCentred, "1600 x 1200"},
    {"enhanced show renders a wmf at the origin for a position outside", 800, 600, false,
     [](TPgrPage& p, const TMetafile* m) { TPgrEmfPatcher::EnhancedShowMetafile(p, m, kOutside, 30, 40); }, kAtOrigin,
     "1600 x 1200"},
    {"direct rendering of a wmf centres the whole picture", 800, 600, false,
     [](TPgrPage& p, const TMetafile* m) { TPgrEmfPatcher::RenderEmfDirect(p, m); }, kCentred, "1600 x 1200"},
    {"no width places nothing", 0, 600, true, [](TPgrPage& p, const TMetafile* m) { ShowMetafileAsImage(p, m); }, {}, ""},
    {"no height places nothing", 800, 0, false, [](TPgrPage& p, const TMetafile* m) { ShowMetafileAsImage(p, m); }, {}, ""},
    {"a huge picture is painted at a lower factor, placed the same", 40000, 30000, true,
     [](TPgrPage& p, const TMetafile* m) { ShowMetafileAsImage(p, m); }, kCentred, "4729 x 3547"},
    {"no metafile places nothing", 800, 600, true, [](TPgrPage& p, const TMetafile*) { ShowMetafileAsImage(p, nullptr); },
     {}, ""},
};

class PgrEmfPlacement : public ::testing::TestWithParam<TPlaceCase> {};

TEST_P(PgrEmfPlacement, FitsThePictureIntoThePage) {
    PGR_REQUIRE_TOOLS("pdfimages", "mutool");
    const TPlaceCase& c = GetParam();
    const TTempDir dir;
    const TMetafile mf = RedQuarter(c.Width, c.Height, c.Enhanced);
    const TPlaced placed = Place([&](TPgrPage& page) { c.Show(page, &mf); }, dir);
    EXPECT_EQ(placed.Cm, c.Cm);
    if (c.Cm.empty()) {
        EXPECT_TRUE(placed.Sizes.empty());
        return;
    }
    EXPECT_EQ(placed.Sizes, std::vector<std::string>{c.Bitmap});
    EXPECT_EQ(placed.Encodings, std::vector<std::string>{"jpeg"});
}

INSTANTIATE_TEST_SUITE_P(Emf, PgrEmfPlacement, ::testing::ValuesIn(kPlaceCases));

// The picture is painted over the whole bitmap: its red quarter fills the image's top-left
// quarter and nothing else.
TEST(PgrEmfRendering, PaintsThePictureOverTheWholeBitmap) {
    PGR_REQUIRE_TOOLS("pdfimages", "mutool", "convert");
    ASSERT_TRUE(EnhancedRendering());
    const TTempDir dir;
    const TMetafile mf = RedQuarter(800, 600, true);
    const TPlaced placed = Place([&](TPgrPage& page) { ShowMetafileAsImage(page, &mf); }, dir);
    const TBytes pixels = FirstImagePixels(placed.Pdf, dir);
    ASSERT_EQ(pixels.size(), 2400u * 1800u * 3u);
    auto redAt = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * 2400 + static_cast<std::size_t>(x)) * 3;
        return pixels[i] > 200 && pixels[i + 1] < 60 && pixels[i + 2] < 60;
    };
    auto whiteAt = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * 2400 + static_cast<std::size_t>(x)) * 3;
        return pixels[i] > 230 && pixels[i + 1] > 230 && pixels[i + 2] > 230;
    };
    EXPECT_TRUE(redAt(20, 20));
    EXPECT_TRUE(redAt(1160, 860));
    EXPECT_TRUE(whiteAt(1260, 20));
    EXPECT_TRUE(whiteAt(20, 960));
    EXPECT_TRUE(whiteAt(2380, 1780));
}

// A drawing made by another program, as the sample shows it: the rendering has ink.
TEST(PgrEmfRendering, FixtureDrawingsHaveInk) {
    PGR_REQUIRE_TOOLS("pdfimages", "mutool", "convert");
    for (const char* name : {"inkscape-drawing.emf", "inkscape-drawing.wmf"}) {
        const TTempDir dir;
        TMetafile mf;
        mf.LoadFromFile(kMetafiles + name);
        const TPlaced placed = Place([&](TPgrPage& page) { ShowMetafileAsImage(page, &mf, mpLeftTop, 0, 0); }, dir);
        ASSERT_EQ(placed.Encodings, std::vector<std::string>{"jpeg"}) << name;
        const TBytes pixels = FirstImagePixels(placed.Pdf, dir);
        std::size_t ink = 0;
        for (std::size_t i = 0; i < pixels.size(); i += 3) ink += pixels[i] < 128 || pixels[i + 1] < 128 || pixels[i + 2] < 128;
        EXPECT_GT(ink, pixels.size() / 3 / 10) << name;
    }
}

// ---- raster records: their bitmaps placed at the records' boxes ----

using pgrtest::TDib;

// A DIB of the shared test pictures' kind for the depths they have (1, 8, 24 bits), a 4-bit one
// with a pattern of sixteen colours, or a 24 or 32-bit one of one colour (blue, green, red,
// alpha bytes); 13 x 7 pixels.
TDib MakeDib(int bitCount, bool topDown = false, std::array<std::uint8_t, 4> bgra = {0, 0, 0, 0}) {
    if (bitCount == 1 || bitCount == 8) return pgrtest::Picture(bitCount, topDown);
    TDib d;
    d.Width = 13;
    d.Height = 7;
    d.BitCount = bitCount;
    const std::size_t stride = (13 * static_cast<std::size_t>(bitCount) + 31) / 32 * 4;
    d.Bits.assign(stride * 7, 0);
    if (bitCount == 4) {
        for (int i = 0; i < 16; ++i)
            d.Colors.push_back(rgbquad_set(static_cast<std::uint8_t>(255 - 15 * i), static_cast<std::uint8_t>(i * 91 % 256),
                                           static_cast<std::uint8_t>(i * 53 % 256), 0));
        for (std::size_t y = 0; y < 7; ++y)
            for (std::size_t x = 0; x < 13; ++x)
                d.Bits[y * stride + x / 2] |= static_cast<std::uint8_t>(((x + 3 * y) % 16) << (x % 2 ? 0 : 4));
        return d;
    }
    const std::size_t bytes = static_cast<std::size_t>(bitCount) / 8;
    for (std::size_t y = 0; y < 7; ++y)
        for (std::size_t x = 0; x < 13; ++x)
            for (std::size_t k = 0; k < bytes; ++k) d.Bits[y * stride + x * bytes + k] = bgra[k];
    return d;
}

enum TRecordKind { rkBitBlt, rkStretchDIBits, rkAlphaBlend, rkBitsPastRecord, rkVectorOnly };

// One record holding the DIB, its box at (10, 20), 32 x 16 units.
std::vector<std::uint8_t> RasterRecord(TRecordKind kind, const TDib& dib, U_BLEND blend) {
    const U_RECTL bounds = rectl_set(point32_set(10, 20), point32_set(41, 35));
    const U_POINTL dest = point32_set(10, 20), cDest = point32_set(32, 16), src = point32_set(0, 0),
                   cSrc = point32_set(dib.Width, std::abs(dib.Height));
    const U_XFORM identity = xform_set(1, 0, 0, 1, 0, 0);
    TRecords r;
    r << pgrtest::WithDib(dib, [&](PU_BITMAPINFO bmi, std::uint32_t cbPx, char* px) {
        switch (kind) {
            case rkStretchDIBits:
                return U_EMRSTRETCHDIBITS_set(bounds, dest, cDest, src, cSrc, U_DIB_RGB_COLORS, U_SRCCOPY, bmi, cbPx, px);
            case rkAlphaBlend:
                return U_EMRALPHABLEND_set(bounds, dest, cDest, src, cSrc, identity, U_RGB(0, 0, 0), U_DIB_RGB_COLORS,
                                           blend, bmi, cbPx, px);
            case rkVectorOnly: return U_EMRRECTANGLE_set(bounds);
            default:
                return U_EMRBITBLT_set(bounds, dest, cDest, src, identity, U_RGB(0, 0, 0), U_DIB_RGB_COLORS, U_SRCCOPY,
                                       bmi, cbPx, px);
        }
    });
    // cbBitsSrc claims more bytes than the record holds.
    if (kind == rkBitsPastRecord) pgrtest::Put32(r.list[0], 96, static_cast<std::uint32_t>(dib.Bits.size()) + 4096);
    return r.list[0];
}

const std::vector<std::string> kRecordBox = {"1 0 0 1 10 806 cm", "32 0 0 16 0 0 cm"};

struct TRasterCase {
    const char* Name;
    TRecordKind Kind;
    TDib Dib;
    std::vector<std::string> Encodings;  // empty: nothing is placed
    bool Lossless;                       // the image's pixels are the DIB's
    std::array<int, 3> Colour;           // else, when Colour[0] >= 0: the image's red, green, blue
    U_BLEND Blend = {0, 0, 255, 0};
};

void PrintTo(const TRasterCase& c, std::ostream* os) { *os << c.Name; }

const TRasterCase kRasterCases[] = {
    {"1-bit bitblt becomes a Group 4 image", rkBitBlt, MakeDib(1), {"ccitt"}, true, {-1, 0, 0}},
    {"8-bit bitblt becomes a Flate image", rkBitBlt, MakeDib(8), {"image"}, true, {-1, 0, 0}},
    {"top-down 8-bit bitblt keeps its rows in order", rkBitBlt, MakeDib(8, true), {"image"}, true, {-1, 0, 0}},
    {"4-bit stretched DIB becomes a Flate image", rkStretchDIBits, MakeDib(4), {"image"}, true, {-1, 0, 0}},
    {"24-bit bitblt becomes a JPEG image", rkBitBlt, MakeDib(24, false, {40, 160, 220, 0}), {"jpeg"}, false,
     {220, 160, 40}},
    {"32-bit stretched DIB becomes a JPEG image", rkStretchDIBits, MakeDib(32, false, {200, 30, 10, 255}), {"jpeg"},
     false, {10, 30, 200}},
    {"24-bit alpha blend by the constant alpha shows its colour", rkAlphaBlend, MakeDib(24, false, {0, 0, 255, 0}),
     {"jpeg"}, false, {255, 0, 0}, {0, 0, 255, 0}},
    {"24-bit alpha blend at half the constant alpha", rkAlphaBlend, MakeDib(24, false, {0, 0, 255, 0}), {"jpeg"}, false,
     {255, 127, 127}, {0, 0, 128, 0}},
    {"32-bit alpha blend by its own half alpha", rkAlphaBlend, MakeDib(32, false, {0, 0, 128, 128}), {"jpeg"}, false,
     {255, 127, 127}, {0, 0, 255, U_AC_SRC_ALPHA}},
    {"32-bit alpha blend by the constant alpha ignores the alpha bytes", rkAlphaBlend,
     MakeDib(32, false, {0, 160, 0, 0}), {"jpeg"}, false, {0, 160, 0}, {0, 0, 255, 0}},
    {"32-bit alpha blend with no alpha leaves white", rkAlphaBlend, MakeDib(32, false, {0, 0, 0, 0}), {"jpeg"}, false,
     {255, 255, 255}, {0, 0, 255, U_AC_SRC_ALPHA}},
    {"a DIB reaching past its record is skipped", rkBitsPastRecord, MakeDib(8), {}, false, {-1, 0, 0}},
    {"vector records place nothing", rkVectorOnly, MakeDib(8), {}, false, {-1, 0, 0}},
};

class PgrEmfRaster : public ::testing::TestWithParam<TRasterCase> {};

TEST_P(PgrEmfRaster, PlacesTheRecordsBitmap) {
    PGR_REQUIRE_TOOLS("pdfimages", "mutool", "convert");
    const TRasterCase& c = GetParam();
    const TTempDir dir;
    TRecords records;
    records.list.push_back(RasterRecord(c.Kind, c.Dib, c.Blend));
    const TMetafile mf = pgrtest::Emf(records);
    const TPlaced placed = Place([&](TPgrPage& page) { TPgrEmfPatcher::RenderEmfDirect(page, &mf); }, dir);
    EXPECT_EQ(placed.Encodings, c.Encodings);
    if (c.Encodings.empty()) {
        EXPECT_TRUE(placed.Cm.empty());
        return;
    }
    EXPECT_EQ(placed.Cm, kRecordBox);
    const TBytes pixels = FirstImagePixels(placed.Pdf, dir);
    if (c.Lossless) {
        EXPECT_EQ(placed.Sizes, std::vector<std::string>{"13 x 7"});
        pgrtest::WriteFile(dir.File("dib.bmp"), pgrtest::BmpFile(c.Dib));
        EXPECT_EQ(pixels, pgrtest::magickRgb(dir.File("dib.bmp"), dir));
    } else {
        ASSERT_FALSE(pixels.empty());
        for (int k = 0; k < 3; ++k) {
            long sum = 0;
            for (std::size_t i = static_cast<std::size_t>(k); i < pixels.size(); i += 3) sum += pixels[i];
            EXPECT_NEAR(sum / static_cast<long>(pixels.size() / 3), c.Colour[static_cast<std::size_t>(k)], 6)
                << "channel " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Emf, PgrEmfRaster, ::testing::ValuesIn(kRasterCases));

// An alpha blend is made at its destination size, or its source's where that is smaller (a
// stretch upwards, which the page scales); a stretched DIB at its source size, as far as its DIB
// has pixels: a source box past the DIB (a few bytes asking for a picture of hundreds of
// millions of pixels) takes the DIB's own. A DIB with nothing to decode (JPEG data) is one white
// pixel, whatever size its header claims.
TEST(PgrEmfRaster, ImageSizesFollowTheRecords) {
    PGR_REQUIRE_TOOLS("pdfimages", "mutool");
    const TTempDir dir;
    TRecords records;
    records.list.push_back(RasterRecord(rkAlphaBlend, MakeDib(24), {0, 0, 255, 0}));
    std::vector<std::uint8_t> shrunk = RasterRecord(rkAlphaBlend, MakeDib(24), {0, 0, 255, 0});
    pgrtest::Put32(shrunk, 32, 5);  // cxDest, cyDest below the source's 13 x 7
    pgrtest::Put32(shrunk, 36, 3);
    std::vector<std::uint8_t> far = RasterRecord(rkAlphaBlend, MakeDib(24), {0, 0, 255, 0});
    pgrtest::Put32(far, 32, 1048592);  // a box a million units wide around a 13 x 7 DIB
    records.list.push_back(shrunk);
    records.list.push_back(far);
    records.list.push_back(RasterRecord(rkStretchDIBits, MakeDib(24), {0, 0, 255, 0}));
    std::vector<std::uint8_t> wide = RasterRecord(rkStretchDIBits, MakeDib(24), {0, 0, 255, 0});
    pgrtest::Put32(wide, 40, 5000000);  // cxSrc
    std::vector<std::uint8_t> tall = RasterRecord(rkAlphaBlend, MakeDib(24), {0, 0, 255, 0});
    pgrtest::Put32(tall, 100, 524288);  // cxSrc, cySrc: 2^28 pixels
    pgrtest::Put32(tall, 104, 512);
    std::vector<std::uint8_t> jpeg = RasterRecord(rkBitBlt, MakeDib(24), {0, 0, 255, 0});
    std::uint32_t offBmi = 0;
    std::memcpy(&offBmi, jpeg.data() + 84, 4);
    pgrtest::Put32(jpeg, offBmi + 4, 7000000);  // biWidth
    pgrtest::Put32(jpeg, offBmi + 16, 4);       // biCompression: JPEG
    records.list.push_back(wide);
    records.list.push_back(tall);
    records.list.push_back(jpeg);
    const TMetafile mf = pgrtest::Emf(records);
    const TPlaced placed = Place([&](TPgrPage& page) { TPgrEmfPatcher::RenderEmfDirect(page, &mf); }, dir);
    EXPECT_EQ(placed.Sizes, (std::vector<std::string>{"13 x 7", "5 x 3", "13 x 7", "13 x 7", "13 x 7", "13 x 7", "1 x 1"}));
}

TEST(PgrEmfDib, BitCountRoundsToADrawableDepth) {
    const std::pair<int, int> cases[] = {{0, 1},  {1, 1},  {2, 4},   {3, 4},   {4, 4},   {5, 8},   {7, 8},
                                         {8, 8},  {9, 16}, {15, 16}, {16, 16}, {17, 24}, {24, 24}, {32, 32},
                                         {33, 24}, {64, 24}};
    for (const auto& [bits, expected] : cases) {
        std::vector<std::uint8_t> header(40, 0);
        header[14] = static_cast<std::uint8_t>(bits);
        EXPECT_EQ(DibBitCount(header.data(), header.size()), expected) << bits;
    }
    EXPECT_EQ(DibBitCount(nullptr, 40), 0);
    EXPECT_EQ(DibBitCount(std::vector<std::uint8_t>(12, 8).data(), 12), 0);
}

// ---- files: telling an EMF, writing a WMF beside it ----

TEST(PgrEmfFiles, IsMetafileEmf) {
    const TTempDir dir;
    pgrtest::WriteFile(dir.File("garbage.EMF"), "not a metafile");
    pgrtest::WriteFile(dir.File("notes.txt"), "not a metafile");
    std::filesystem::copy_file(kMetafiles + "inkscape-drawing.emf", dir.File("drawing.emf"));
    std::filesystem::copy_file(kMetafiles + "inkscape-drawing.wmf", dir.File("drawing.wmf"));
    std::filesystem::copy_file(kMetafiles + "inkscape-drawing.emf", dir.File("enhanced.wmf"));
    std::filesystem::create_directory(dir.File("folder.emf"));
    const std::pair<const char*, bool> cases[] = {
        {"garbage.EMF", true},  {"drawing.emf", true},   {"enhanced.wmf", true}, {"drawing.wmf", false},
        {"notes.txt", false},   {"missing.emf", false}, {"folder.emf", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(TPgrEmfPatcher::IsMetafileEMF(dir.File(name)), expected) << name;
}

TEST(PgrEmfFiles, ConvertEmfToWmfWritesBesideTheEmf) {
    const TTempDir dir;
    std::filesystem::create_directory(dir.File("v1.2"));
    const std::pair<const char*, const char*> cases[] = {
        {"a.emf", "a.wmf"}, {"Pic.EMF", "Pic.wmf"}, {"picture", "picture.wmf"}, {"v1.2/plot", "v1.2/plot.wmf"}};
    const std::string emf = pgrtest::ReadFile(kMetafiles + "inkscape-drawing.emf");
    for (const auto& [name, expected] : cases) {
        pgrtest::WriteFile(dir.File(name), emf);
        EXPECT_EQ(TPgrEmfPatcher::ConvertEmfToWmf(dir.File(name)), dir.File(expected)) << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.File(expected))) << name;
        EXPECT_EQ(pgrtest::ReadFile(dir.File(name)), emf) << name;
    }

    const std::string missing = dir.File("missing.emf");
    EXPECT_EQ(pgrtest::ErrorMessage([&] { TPgrEmfPatcher::ConvertEmfToWmf(missing); }),
              "EMF file does not exist: " + missing);
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.wmf")));
    // A file already named .wmf would be replaced by its own copy.
    const std::string named = dir.File("named.wmf");
    pgrtest::WriteFile(named, emf);
    EXPECT_EQ(pgrtest::ErrorMessage([&] { TPgrEmfPatcher::ConvertEmfToWmf(named); }),
              "EMF file would be overwritten by its WMF copy: " + named);
    EXPECT_EQ(pgrtest::ReadFile(named), emf);
}

// The copy is a Windows metafile whose every record libUEMF accepts; loaded back, it has the
// EMF's size and draws the same picture, and placed on a page it holds the EMF's words and
// images in their places.
TEST(PgrEmfFiles, ConvertedWmfDrawsLikeItsEmf) {
    PGR_REQUIRE_TOOLS("pdftotext", "mutool");
    const TTempDir dir;
    for (const char* name : {"inkscape-drawing.emf", "libreoffice-drawing.emf", "gnuplot-plot-paths.emf"}) {
        SCOPED_TRACE(name);
        const std::string emf = dir.File(name);
        std::filesystem::copy_file(kMetafiles + name, emf);
        const std::string wmf = TPgrEmfPatcher::ConvertEmfToWmf(emf);

        const std::string bytes = pgrtest::ReadFile(wmf);
        const char* begin = bytes.data();
        const char* end = begin + bytes.size();
        U_WMRPLACEABLE placeable;
        U_WMRHEADER header;
        const int headers = wmfheader_get(begin, end, &placeable, &header);
        ASSERT_GT(headers, 0);
        std::size_t records = 0;
        bool ended = false;
        for (const char* at = begin + headers; at < end && !ended; ++records) {
            const std::size_t size = U_WMRRECSAFE_get(at, end);
            ASSERT_GT(size, 0u) << "record " << records;
            ended = (static_cast<std::uint8_t>(at[4]) | (static_cast<std::uint8_t>(at[5]) << 8)) == 0;
            at += size;
        }
        EXPECT_TRUE(ended);
        EXPECT_GT(records, 5u);

        TMetafile source, copy;
        source.LoadFromFile(emf);
        copy.LoadFromFile(wmf);
        EXPECT_FALSE(copy.Enhanced());
        EXPECT_NEAR(copy.Width(), source.Width(), 1);
        EXPECT_NEAR(copy.Height(), source.Height(), 1);
        auto drawn = [&](const TMetafile& mf) {
            TBitmap bitmap(pf24bit, source.Width(), source.Height());
            bitmap.Fill(clWhite);
            EXPECT_TRUE(PlayEnhMetaFile(bitmap, mf, TRect{0, 0, source.Width(), source.Height()}));
            return pgrtest::bitmapRgb(bitmap);
        };
        EXPECT_LT(pgrtest::differingShare(drawn(source), drawn(copy), 64), 0.03);
        pgrtest::ExpectSameContents(pgrtest::ContentsOnPage(copy, dir, "wmf"), pgrtest::ContentsOnPage(source, dir, "emf"), 1.5);
    }
}

}  // namespace
