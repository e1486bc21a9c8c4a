// Raster drawing: DIB transfers against ImageMagick's decoding of the same DIB, the raster
// operations, blending, the cairo drawing target, and the bitmap canvas against an independent
// EMF renderer (emf2svg-conv, then rsvg-convert) drawing the metafile canvas's records of the
// same calls.
#include <pagora/PgrCanvas.h>
#include "metafiles/PgrEmfFormat.h"
#include "metafiles/PgrBitmapCanvas.h"
#include "metafiles/PgrRaster.h"
#include <pagora/PgrDoc.h>

#include "support/PgrImageTools.h"
#include "support/PgrPictureContents.h"
#include "support/PgrTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace pagora;
using pgrtest::RunTool;
using pgrtest::TTempDir;

namespace {

using pgrtest::TBytes;

void put32(TBytes& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void put16(TBytes& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

struct TDib {
    TBytes info, bits;
};

// A DIB of random pixels: BITMAPINFOHEADER, a colour table of distinct colours for the indexed
// depths, rows bottom-up or top-down.
TDib makeDib(int bitCount, int width, int height, bool topDown, std::mt19937& rng) {
    TDib d;
    const int colours = bitCount <= 8 ? 1 << bitCount : 0;
    put32(d.info, 40);
    put32(d.info, static_cast<std::uint32_t>(width));
    put32(d.info, static_cast<std::uint32_t>(topDown ? -height : height));
    put16(d.info, 1);
    put16(d.info, static_cast<std::uint16_t>(bitCount));
    put32(d.info, BI_RGB);
    put32(d.info, 0);
    put32(d.info, 2835);
    put32(d.info, 2835);
    put32(d.info, static_cast<std::uint32_t>(colours));
    put32(d.info, 0);
    for (int i = 0; i < colours; ++i) {
        d.info.push_back(static_cast<std::uint8_t>(rng()));
        d.info.push_back(static_cast<std::uint8_t>(i * 255 / std::max(1, colours - 1)));
        d.info.push_back(static_cast<std::uint8_t>(rng()));
        d.info.push_back(0);
    }
    const std::size_t stride = ((static_cast<std::size_t>(width) * bitCount + 31) / 32) * 4;
    d.bits.resize(stride * static_cast<std::size_t>(height));
    for (auto& b : d.bits) b = static_cast<std::uint8_t>(rng());
    if (bitCount == 16)
        for (std::size_t i = 1; i < d.bits.size(); i += 2) d.bits[i] &= 0x7F;  // 5-5-5, top bit clear
    if (bitCount == 32)
        for (std::size_t i = 3; i < d.bits.size(); i += 4) d.bits[i] = 0xFF;
    return d;
}

using pgrtest::bitmapRgb;
using pgrtest::differingShare;
using pgrtest::magickRgb;

}  // namespace

TEST(RasterDib, StretchDIBitsGivesThePixelsImageMagickDecodes) {
    PGR_REQUIRE_TOOLS("convert");
    TTempDir dir;
    std::mt19937 rng(7);
    for (int bitCount : {1, 4, 8, 16, 24, 32}) {
        for (bool topDown : {false, true}) {
            const int w = 13, h = 7;
            const TDib dib = makeDib(bitCount, w, h, topDown, rng);
            TBytes file{'B', 'M'};
            put32(file, static_cast<std::uint32_t>(14 + dib.info.size() + dib.bits.size()));
            put32(file, 0);
            put32(file, static_cast<std::uint32_t>(14 + dib.info.size()));
            file.insert(file.end(), dib.info.begin(), dib.info.end());
            file.insert(file.end(), dib.bits.begin(), dib.bits.end());
            const std::string name = dir.File("dib.bmp");
            pgrtest::WriteFile(name, std::string(file.begin(), file.end()));

            TBitmap dest(pf24bit, w, h);
            ASSERT_TRUE(StretchDIBits(dest, 0, 0, w, h, 0, 0, w, h, dib.bits.data(), dib.bits.size(), dib.info.data(),
                                      dib.info.size(), DIB_RGB_COLORS, SRCCOPY));
            EXPECT_EQ(bitmapRgb(dest), magickRgb(name, dir)) << bitCount << (topDown ? " top-down" : " bottom-up");
        }
    }
}

TEST(RasterDib, SourceBoxesStretchingMirroringAndRefusals) {
    // A 2 x 2 bottom-up DIB: bottom row red, green; top row blue, white.
    TDib dib;
    put32(dib.info, 40);
    put32(dib.info, 2);
    put32(dib.info, 2);
    put16(dib.info, 1);
    put16(dib.info, 24);
    for (int i = 0; i < 6; ++i) put32(dib.info, 0);
    dib.bits = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    const auto stretch = [&](int xd, int yd, int cxd, int cyd, int xs, int ys, int cxs, int cys, TBitmap& dest) {
        return StretchDIBits(dest, xd, yd, cxd, cyd, xs, ys, cxs, cys, dib.bits.data(), dib.bits.size(), dib.info.data(),
                             dib.info.size(), DIB_RGB_COLORS, SRCCOPY);
    };
    TBitmap big(pf24bit, 4, 4);
    ASSERT_TRUE(stretch(0, 0, 4, 4, 0, 0, 2, 2, big));
    EXPECT_EQ(big.Pixels(0, 0), clBlue);
    EXPECT_EQ(big.Pixels(3, 1), clWhite);
    EXPECT_EQ(big.Pixels(1, 3), clRed);
    EXPECT_EQ(big.Pixels(2, 2), clLime);
    // ySrc counts from the bottom row: the one-row box at ySrc 0 is the red-green row.
    TBitmap row(pf24bit, 2, 1);
    ASSERT_TRUE(stretch(0, 0, 2, 1, 0, 0, 2, 1, row));
    EXPECT_EQ(row.Pixels(0, 0), clRed);
    // A negative destination width mirrors.
    TBitmap mirrored(pf24bit, 2, 2);
    ASSERT_TRUE(stretch(2, 0, -2, 2, 0, 0, 2, 2, mirrored));
    EXPECT_EQ(mirrored.Pixels(0, 0), clWhite);
    EXPECT_EQ(mirrored.Pixels(1, 1), clRed);
    // Boxes partly outside either picture draw only what both hold.
    TBitmap clipped(pf24bit, 3, 3);
    clipped.Fill(clGray);
    ASSERT_TRUE(stretch(-1, -1, 2, 2, 0, 0, 2, 2, clipped));
    EXPECT_EQ(clipped.Pixels(0, 0), clLime);
    EXPECT_EQ(clipped.Pixels(1, 1), clGray);

    // Damaged DIBs draw nothing.
    TBytes shortBits(dib.bits.begin(), dib.bits.begin() + 10);
    EXPECT_FALSE(StretchDIBits(big, 0, 0, 4, 4, 0, 0, 2, 2, shortBits.data(), shortBits.size(), dib.info.data(),
                               dib.info.size(), DIB_RGB_COLORS, SRCCOPY));
    TBytes badInfo = dib.info;
    badInfo[14] = 7;
    EXPECT_FALSE(StretchDIBits(big, 0, 0, 4, 4, 0, 0, 2, 2, dib.bits.data(), dib.bits.size(), badInfo.data(),
                               badInfo.size(), DIB_RGB_COLORS, SRCCOPY));
    EXPECT_FALSE(StretchDIBits(big, 0, 0, 4, 4, 0, 0, 2, 2, dib.bits.data(), dib.bits.size(), dib.info.data(), 12,
                               DIB_RGB_COLORS, SRCCOPY));

    // SetDIBitsToDevice with only the top scan line given (scan 1 of a bottom-up DIB).
    TBitmap scans(pf24bit, 2, 2);
    scans.Fill(clGray);
    const TBytes top(dib.bits.begin() + 8, dib.bits.end());
    ASSERT_TRUE(SetDIBitsToDevice(scans, 0, 0, 2, 2, 0, 0, 1, 1, top.data(), top.size(), dib.info.data(),
                                  dib.info.size(), DIB_RGB_COLORS));
    EXPECT_EQ(scans.Pixels(0, 0), clBlue);
    EXPECT_EQ(scans.Pixels(0, 1), clGray);  // the scan not given is not drawn
}

// SetDIBitsToDevice places a band of scan lines within the picture its header describes and
// reads the source box from that picture: only the band's rows are drawn, so that a picture sent
// band by band comes out whole. The picture may be claimed far taller than the band, and the box
// far taller than the destination.
TEST(RasterDib, ScanLinesOfABandLandInTheirRows) {
    struct TCase {
        const char* name;
        std::int32_t height;  // the header's: bottom-up when positive
        int yDest, cy, ySrc;
        std::uint32_t startScan;
        TColor rows[3];  // the destination's three rows, top first
    };
    // The first scan given is red, the second blue: in a bottom-up picture the red one is lower.
    const TCase cases[] = {
        {"bottom-up", 6, 0, 3, 2, 2, {clWhite, clBlue, clRed}},
        {"bottom-up, claimed twelve million rows tall", 12000000, 0, 3, 2, 2, {clWhite, clBlue, clRed}},
        {"top-down", -6, 0, 3, 1, 2, {clWhite, clRed, clBlue}},
        {"a box reaching above the picture", 6, 0, 3, 4, 4, {clWhite, clBlue, clRed}},
        {"a band outside the box", 6, 0, 3, 2, 0, {clWhite, clWhite, clWhite}},
        // The box (rows 0 to 99,999,999 of a picture 8,000,000 rows tall) starts far above the
        // destination; its rows 7,999,990 and 7,999,991 (scans 9 and 8) land on rows 0 and 1.
        {"a box of a hundred million rows", 8000000, -7999990, 100000000, -92000000, 8, {clBlue, clRed, clWhite}},
    };
    const TBytes band = {0, 0, 255, 0, 255, 0, 0, 0};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TBytes info(40, 0);
        info[0] = 40;
        info[4] = 1;
        std::memcpy(&info[8], &c.height, 4);
        info[12] = 1;
        info[14] = 24;
        TBitmap box(pf24bit, 1, 3);
        box.Fill(clWhite);
        ASSERT_TRUE(SetDIBitsToDevice(box, 0, c.yDest, 1, c.cy, 0, c.ySrc, c.startScan, 2, band.data(), band.size(),
                                      info.data(), info.size(), DIB_RGB_COLORS));
        for (int y = 0; y < 3; ++y) EXPECT_EQ(box.Pixels(0, y), c.rows[y]) << "row " << y;
    }
}

TEST(RasterDib, RasterOperationsAndBlending) {
    const TColor s = RGB(0xF0, 0x0F, 0x55), d = RGB(0xAA, 0x3C, 0x0F), p = RGB(0x12, 0x34, 0x56);
    const auto rgb = [](TColor c) { return ColorToRGB(c); };
    struct TCase {
        const char* name;
        std::uint32_t rop;
        std::uint32_t expected;
    };
    const TCase cases[] = {
        {"SRCCOPY", 0x00CC0020, rgb(s)},
        {"SRCAND", 0x008800C6, rgb(s) & rgb(d)},
        {"SRCPAINT", 0x00EE0086, rgb(s) | rgb(d)},
        {"SRCINVERT", 0x00660046, rgb(s) ^ rgb(d)},
        {"SRCERASE", 0x00440328, rgb(s) & (~rgb(d) & 0xFFFFFF)},
        {"NOTSRCCOPY", 0x00330008, ~rgb(s) & 0xFFFFFF},
        {"NOTSRCERASE", 0x001100A6, ~(rgb(s) | rgb(d)) & 0xFFFFFF},
        {"MERGEPAINT", 0x00BB0226, (~rgb(s) & 0xFFFFFF) | rgb(d)},
        {"MERGECOPY", 0x00C000CA, rgb(p) & rgb(s)},
        {"DSTINVERT", 0x00550009, ~rgb(d) & 0xFFFFFF},
        {"PATCOPY", 0x00F00021, rgb(p)},
        {"PATINVERT", 0x005A0049, rgb(p) ^ rgb(d)},
        {"PATPAINT", 0x00FB0A09, rgb(p) | (~rgb(s) & 0xFFFFFF) | rgb(d)},
        {"BLACKNESS", 0x00000042, 0},
        {"WHITENESS", 0x00FF0062, 0xFFFFFF},
    };
    TBitmap src(pf24bit, 1, 1);
    src.SetPixels(0, 0, s);
    for (const auto& c : cases) {
        TBitmap dest(pf24bit, 1, 1);
        dest.SetPixels(0, 0, d);
        StretchBlt(dest, 0, 0, 1, 1, src, 0, 0, 1, 1, c.rop, p);
        EXPECT_EQ(ColorToRGB(dest.Pixels(0, 0)), c.expected) << c.name;
    }

    // Constant alpha mixes; per-pixel alpha is premultiplied.
    TBitmap dest(pf24bit, 2, 1);
    dest.Fill(RGB(0, 0, 200));
    TBitmap over(pf32bit, 2, 1);
    over.SetPixels(0, 0, RGB(200, 0, 0));
    over.SetPixels(1, 0, RGB(100, 0, 0));
    over.ScanLine(0)[3] = 255;
    over.ScanLine(0)[7] = 128;  // half covered, colour premultiplied
    AlphaBlend(dest, 0, 0, 2, 1, over, 0, 0, 2, 1, {0, 0, 128, 0});
    EXPECT_EQ(ColorToRGB(dest.Pixels(0, 0)), static_cast<std::uint32_t>(RGB(100, 0, 100)));
    dest.Fill(RGB(0, 0, 200));
    AlphaBlend(dest, 0, 0, 2, 1, over, 0, 0, 2, 1, {0, 0, 255, AC_SRC_ALPHA});
    EXPECT_EQ(ColorToRGB(dest.Pixels(0, 0)), static_cast<std::uint32_t>(RGB(200, 0, 0)));
    EXPECT_EQ(ColorToRGB(dest.Pixels(1, 0)), static_cast<std::uint32_t>(RGB(100, 0, 99)));
}

TEST(CairoTarget, PathsStateTextAndPictures) {
    TBitmap bitmap(pf24bit, 100, 60);
    bitmap.Fill(clWhite);
    {
        TCairoTarget t(bitmap, 2, 2);  // target units are half pixels... two pixels each
        t.SetFillColor(clRed);
        t.Rectangle(5, 5, 15, 15);
        t.Fill(frWinding);
        // A clip inside a saved state ends with the restore, and so do the colours.
        t.Save();
        t.Rectangle(20, 0, 30, 30);
        t.Clip(frWinding);
        t.NewPath();
        t.SetFillColor(clBlue);
        t.Rectangle(0, 20, 50, 30);
        t.Fill(frWinding);
        t.Restore();
        t.Rectangle(35, 20, 40, 25);
        t.Fill(frWinding);  // red again, and unclipped
        // Even-odd leaves the inner square of two nested ones empty.
        t.Rectangle(40, 2, 48, 10);
        t.Rectangle(42, 4, 46, 8);
        t.Fill(frEvenOdd);
        // Non-finite values are skipped, not drawn.
        t.MoveTo(std::numeric_limits<float>::quiet_NaN(), 1);
        t.SetLineWidth(std::numeric_limits<float>::infinity());
        t.NewPath();
        TBitmap picture(pf24bit, 2, 1);
        picture.SetPixels(0, 0, clLime);
        picture.SetPixels(1, 0, clYellow);
        t.DrawBitmap(picture, 0, 20, 10, 5, 0);
    }
    EXPECT_EQ(bitmap.Pixels(20, 20), clRed);
    EXPECT_EQ(bitmap.Pixels(50, 50), clBlue);  // inside the clip
    EXPECT_EQ(bitmap.Pixels(30, 50), clWhite);  // outside it
    EXPECT_EQ(bitmap.Pixels(75, 45), clRed);
    EXPECT_EQ(bitmap.Pixels(82, 6), clRed);
    EXPECT_EQ(bitmap.Pixels(88, 12), clWhite);
    EXPECT_EQ(bitmap.Pixels(3, 45), clLime);
    EXPECT_EQ(bitmap.Pixels(17, 45), clYellow);

    // A glyph run puts ink on the baseline's side and moves by the advances given.
    TBitmap text(pf24bit, 200, 40);
    text.Fill(clWhite);
    TPgrGlyphRun run;
    run.FaceName = "Arial";
    run.Size = 24;
    run.X = 10;
    run.Y = 30;
    run.Text = u"II";
    run.Advances = {100, 10};
    {
        TCairoTarget t(text);
        t.SetFillColor(clBlack);
        t.ShowGlyphs(run);
    }
    const auto inkIn = [&](int x0, int x1) {
        int n = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = x0; x < x1; ++x) n += ColorToRGB(text.Pixels(x, y)) != 0xFFFFFF;
        return n;
    };
    EXPECT_GT(inkIn(10, 20), 20);
    EXPECT_EQ(inkIn(20, 105), 0);
    EXPECT_GT(inkIn(110, 120), 20);

    // A run far larger than FreeType draws a face is left out; the face still draws the next
    // run, in the same target and in the next one.
    for (const float scaling : {100.0f, 1.0e6f}) {
        SCOPED_TRACE(scaling);
        for (int target = 0; target < 2; ++target) {
            text.Fill(clWhite);
            TCairoTarget t(text);
            t.SetFillColor(clBlack);
            if (target == 0) {
                TPgrGlyphRun huge = run;
                huge.Size = scaling == 100.0f ? 1.0e6f : 24.0f;
                huge.Scaling = scaling;
                huge.Advances.clear();
                t.ShowGlyphs(huge);
            }
            t.ShowGlyphs(run);
            t.Flush();
            EXPECT_GT(inkIn(10, 20), 20) << target;
        }
    }
}

// The bitmap canvas and an independent renderer of the metafile canvas's records agree.
TEST(BitmapCanvas, MatchesAnIndependentRenderingOfTheRecords) {
    PGR_REQUIRE_TOOLS("emf2svg-conv", "rsvg-convert", "convert");
    struct TCase {
        const char* name;
        std::function<void(TCanvas&)> draw;
    };
    const std::vector<TCase> cases = {
        {"shapes",
         [](TCanvas& c) {
             c.Brush().SetColor(RGB(255, 200, 0));
             c.Rectangle(10, 10, 110, 60);
             c.Pen().SetColor(clBlue);
             c.Pen().SetWidth(3);
             c.Brush().SetColor(RGB(0, 160, 80));
             c.Ellipse(130, 10, 230, 90);
             c.Pen().SetWidth(1);
             c.Brush().SetColor(clRed);
             c.RoundRect(20, 80, 120, 140, 20, 20);
             c.Polygon({{150, 110}, {230, 110}, {190, 150}});
             c.MoveTo(10, 150);
             c.LineTo(240, 155);
         }},
        {"text",
         [](TCanvas& c) {
             c.Font().SetSize(20);
             c.Font().SetColor(clNavy);
             c.Brush().SetStyle(bsClear);
             c.TextOut(10, 20, std::string("Pagora canvas"));
             c.Font().SetStyle({fsBold});
             c.TextOut(10, 80, std::string("Bold 0123"));
         }},
        {"bitmap",
         [](TCanvas& c) {
             TBitmap b(pf24bit, 200, 100);
             for (int y = 0; y < 100; ++y)
                 for (int x = 0; x < 200; ++x) b.SetPixels(x, y, y < 50 ? RGB(x, 0, 255) : RGB(0, x, 0));
             c.Draw(20, 20, b);
         }},
    };
    TTempDir dir;
    for (const auto& c : cases) {
        const int w = 250, h = 160;
        TMetafile mf;
        mf.SetWidth(w);
        mf.SetHeight(h);
        // A white page first, so the drawing's bounds are the whole picture: the independent
        // renderer maps those bounds onto its output.
        const auto page = [&](TCanvas& canvas) {
            canvas.Pen().SetStyle(psClear);
            canvas.Rectangle(0, 0, w + 1, h + 1);
            canvas.Pen().SetStyle(psSolid);
        };
        {
            TMetafileCanvas canvas(mf);
            page(canvas);
            c.draw(canvas);
        }
        TBitmap ours(pf24bit, w, h);
        ours.Fill(clWhite);
        {
            TBitmapCanvas canvas(ours);
            page(canvas);
            c.draw(canvas);
        }
        const std::string emf = dir.File(std::string(c.name) + ".emf");
        mf.SaveToFile(emf);
        const std::string svg = dir.File("out.svg"), png = dir.File("out.png");
        auto r = RunTool("emf2svg-conv -i '" + emf + "' -o '" + svg + "'");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        r = RunTool("rsvg-convert -b white -w " + std::to_string(w) + " -h " + std::to_string(h) + " '" + svg +
                    "' -o '" + png + "'");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        const TBytes theirs = magickRgb(png, dir);
        if (const char* keep = std::getenv("PAGORA_KEEP_RENDERINGS")) {
            const std::string ppm = std::string(keep) + "/canvas-" + c.name + "-ours.ppm";
            std::string head = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
            const TBytes px = bitmapRgb(ours);
            pgrtest::WriteFile(ppm, head + std::string(px.begin(), px.end()));
            RunTool("cp '" + png + "' '" + std::string(keep) + "/canvas-" + c.name + "-emf2svg.png'");
        }
        // Edges are drawn by two rasterisers and text by two font engines, and emf2svg takes a
        // round rectangle's corner size as the radius (the platform: the corner ellipse's
        // width) and thins wide pens: at most 8% of the pixels may differ by more than 64 in a
        // channel. Looked at side by side: the same drawing (PAGORA_KEEP_RENDERINGS=folder).
        const double share = differingShare(bitmapRgb(ours), theirs, 64);
        EXPECT_LT(share, 0.08) << c.name;
    }
}

namespace {

const std::string kMetafiles = std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/metafiles/";

// emf2svg-conv, then rsvg-convert at the given size: the pixels of an independent rendering.
TBytes independentRendering(const TMetafile& mf, int w, int h, const TTempDir& dir, const std::string& keepAs) {
    const std::string emf = dir.File("in.emf"), svg = dir.File("in.svg"), png = dir.File("in.png");
    // The EMF records held (a Windows metafile would save as one again).
    pgrtest::WriteFile(emf, std::string(mf.Bytes().begin(), mf.Bytes().end()));
    auto r = RunTool("emf2svg-conv -i '" + emf + "' -o '" + svg + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    r = RunTool("rsvg-convert -b white -w " + std::to_string(w) + " -h " + std::to_string(h) + " '" + svg + "' -o '" +
                png + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    if (const char* keep = std::getenv("PAGORA_KEEP_RENDERINGS"))
        RunTool("cp '" + png + "' '" + std::string(keep) + "/" + keepAs + ".png'");
    return magickRgb(png, dir);
}

}  // namespace

// A Windows metafile imported by us and the same tool's EMF of the same drawing, both drawn by
// the independent renderer, show the same picture; placed on a page, both hold the same words
// and images in the same places (a lost text costs too few pixels to fail the share).
TEST(WmfImportRendering, MatchesTheToolsOwnEmf) {
    PGR_REQUIRE_TOOLS("emf2svg-conv", "rsvg-convert", "convert", "mutool", "pdftotext");
    TTempDir dir;
    for (const char* name : {"inkscape-drawing", "inkscape-drawing-paths", "libreoffice-drawing"}) {
        TMetafile wmf, emf;
        wmf.LoadFromFile(kMetafiles + name + ".wmf");
        emf.LoadFromFile(kMetafiles + name + ".emf");
        EXPECT_FALSE(wmf.Enhanced());
        EXPECT_NEAR(wmf.Width(), emf.Width(), 2) << name;
        EXPECT_NEAR(wmf.Height(), emf.Height(), 2) << name;
        const int w = 320, h = 200;
        const TBytes ours = independentRendering(wmf, w, h, dir, std::string(name) + "-wmf");
        const TBytes theirs = independentRendering(emf, w, h, dir, std::string(name) + "-emf");
        // emf2svg draws the pens of EMR_CREATEPEN one pixel wide and outlines pen-less fills in
        // their fill colour, where the tools' own EMFs use EMR_EXTCREATEPEN: the outlines of
        // the thick strokes differ (8% of the pixels in Inkscape's drawing), the shapes,
        // colours and text do not. Looked at side by side.
        const double share = differingShare(ours, theirs, 64);
        EXPECT_LT(share, 0.10) << name;
        pgrtest::ExpectSameContents(pgrtest::ContentsOnPage(wmf, dir, "wmf"), pgrtest::ContentsOnPage(emf, dir, "emf"), 1.5);
    }
}

// The bitmaps of the tools' WMFs come through the import: placed on a page, each WMF holds the
// images and words of the same tool's EMF, at their sizes and in their places.
TEST(WmfImportRendering, KeepsTheToolsBitmaps) {
    PGR_REQUIRE_TOOLS(pgrtest::kContentReaders);
    TTempDir dir;
    for (const char* name : {"inkscape-bitmap", "libreoffice-bitmap"}) {
        SCOPED_TRACE(name);
        TMetafile wmf, emf;
        wmf.LoadFromFile(kMetafiles + name + ".wmf");
        emf.LoadFromFile(kMetafiles + name + ".emf");
        const pgrtest::TPictureContents ours = pgrtest::ContentsOnPage(wmf, dir, "wmf"),
                                        theirs = pgrtest::ContentsOnPage(emf, dir, "emf");
        EXPECT_FALSE(theirs.Images.empty());
        pgrtest::ExpectSameContents(ours, theirs, 1.5);
    }
}

namespace {

// The page as a drawing target, for this comparison only (the converter brings its own).
struct TPageTarget : IPgrDrawTarget {
    explicit TPageTarget(TPgrPage& page) : page(page) {}
    void MoveTo(float x, float y) override { page.MoveTo(x, y); }
    void LineTo(float x, float y) override { page.LineTo(x, y); }
    void CurveTo(float x1, float y1, float x2, float y2, float x3, float y3) override { page.CurveToC(x1, y1, x2, y2, x3, y3); }
    void ClosePath() override { page.ClosePath(); }
    void Rectangle(float x, float y, float x1, float y1) override { page.MFRectangle(x, y, x1, y1); }
    void NewPath() override { page.NewPath(); }
    void Stroke() override { page.Stroke(); }
    void Fill(TPgrFillRule rule) override { rule == frEvenOdd ? page.EoFill() : page.Fill(); }
    void FillAndStroke(TPgrFillRule rule) override { rule == frEvenOdd ? page.EoFillAndStroke() : page.FillAndStroke(); }
    void Clip(TPgrFillRule rule) override { rule == frEvenOdd ? page.EoClip() : page.Clip(); }
    void Save() override { page.GStateSave(); }
    void Restore() override { page.GStateRestore(); }
    void SetLineWidth(float width) override { page.SetLineWidth(width); }
    void SetLineCap(TLineCapStyle cap) override { page.SetLineCap(cap); }
    void SetLineJoin(TLineJoinStyle join) override { page.SetLineJoin(join); }
    void SetDash(const std::vector<float>& dashes, float phase) override {
        std::vector<std::uint8_t> d;
        for (float v : dashes) d.push_back(static_cast<std::uint8_t>(v));
        if (d.empty()) page.NoDash(); else page.SetDash(d, static_cast<std::uint8_t>(phase));
    }
    void SetFillColor(TColor color) override { page.SetRGBFillColor(color); }
    void SetStrokeColor(TColor color) override { page.SetRGBStrokeColor(color); }
    void DrawBitmap(const TBitmap&, float, float, float, float, float, const TBitmap*) override {}
    TPgrPage& page;
};

void drawScene(IPgrDrawTarget& t) {
    t.SetFillColor(RGB(255, 200, 0));
    t.SetStrokeColor(clNavy);
    t.SetLineWidth(3);
    t.Rectangle(20, 20, 180, 110);
    t.FillAndStroke(frWinding);
    t.SetFillColor(RGB(0, 160, 80));
    shapes::Ellipse(t, 200, 20, 160, 100);
    t.Fill(frWinding);
    t.SetFillColor(clRed);
    shapes::Pie(t, 380, 20, 540, 180, 540, 100, 460, 20);
    t.ClosePath();
    t.Fill(frWinding);
    // Even-odd: a square with a hole.
    t.SetFillColor(clPurple);
    t.Rectangle(20, 140, 140, 260);
    t.Rectangle(50, 170, 110, 230);
    t.Fill(frEvenOdd);
    // A dashed curve.
    t.SetLineWidth(5);
    t.SetDash({12, 6}, 0);
    t.MoveTo(160, 260);
    t.CurveTo(220, 140, 300, 380, 360, 200);
    t.Stroke();
    t.SetDash({}, 0);
    // A clip inside a saved state: only its part of the stripe is painted.
    t.Save();
    shapes::Ellipse(t, 400, 200, 120, 120);
    t.Clip(frWinding);
    t.NewPath();
    t.SetFillColor(clBlue);
    t.Rectangle(380, 240, 560, 280);
    t.Fill(frWinding);
    t.Restore();
    shapes::RoundRect(t, 40, 300, 300, 380, 40, 40);
    t.SetLineWidth(2);
    t.Stroke();
}

}  // namespace

// The same drawing calls on a PDF page, rendered by pdftoppm, and on the cairo target.
TEST(CairoTarget, AgreesWithThePageRenderedByPoppler) {
    PGR_REQUIRE_TOOLS("pdftoppm", "convert");
    TTempDir dir;
    const std::string pdf = dir.File("scene.pdf");
    {
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(pdf);
        doc.BeginDoc();
        TPageTarget target(*doc.CurrentPage());
        drawScene(target);
        doc.EndDoc();
    }
    pgrtest::ExpectQpdfClean(pdf);
    const auto r = RunTool("pdftoppm -r 72 -png -singlefile '" + pdf + "' '" + dir.File("page") + "'");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const TBytes theirs = magickRgb(dir.File("page.png"), dir);

    TBitmap ours(pf24bit, 595, 842);
    ours.Fill(clWhite);
    {
        TCairoTarget target(ours);
        drawScene(target);
    }
    if (const char* keep = std::getenv("PAGORA_KEEP_RENDERINGS")) {
        const TBytes px = bitmapRgb(ours);
        pgrtest::WriteFile(std::string(keep) + "/scene-cairo.ppm", "P6 595 842 255\n" + std::string(px.begin(), px.end()));
        RunTool("cp '" + dir.File("page.png") + "' '" + std::string(keep) + "/scene-poppler.png'");
    }
    // Two anti-aliasing rasterisers: edge pixels differ, nothing else (under 1% of the page,
    // most of which is white on both).
    EXPECT_LT(differingShare(bitmapRgb(ours), theirs, 64), 0.01);
}

namespace {

// Writes each call it gets as a short word, to show what reaches a target and in which order.
struct TRecordingTarget : IPgrDrawTarget {
    void MoveTo(float, float) override { Log("m"); }
    void LineTo(float, float) override { Log("l"); }
    void CurveTo(float, float, float, float, float, float) override { Log("c"); }
    void ClosePath() override { Log("h"); }
    void Rectangle(float, float, float, float) override { Log("re"); }
    void NewPath() override { Log("n"); }
    void Stroke() override { Log("S"); }
    void Fill(TPgrFillRule) override { Log("f"); }
    void FillAndStroke(TPgrFillRule) override { Log("B"); }
    void Clip(TPgrFillRule) override { Log("W"); }
    void Save() override { Log("q"); }
    void Restore() override { Log("Q"); }
    void SetLineWidth(float) override { Log("w"); }
    void SetLineCap(TLineCapStyle) override { Log("J"); }
    void SetLineJoin(TLineJoinStyle) override { Log("j"); }
    void SetDash(const std::vector<float>&, float) override { Log("d"); }
    void SetFillColor(TColor) override { Log("rg"); }
    void SetStrokeColor(TColor) override { Log("RG"); }
    void ShowText(float, float, long double, const TPgrText&) override { Log("text"); }
    void DrawBitmap(const TBitmap&, float, float, float, float, float, const TBitmap*) override { Log("bitmap"); }
    void Log(const char* word) { Calls += (Calls.empty() ? "" : " ") + std::string(word); }
    std::string Calls;
};

}  // namespace

// The path hold keeps a path's segments until what ends it, and passes everything else at once.
TEST(PathHold, StateBeforeTheWholePathThenWhatEndsIt) {
    struct TCase {
        const char* name;
        void (*draw)(TPgrPathHold&);
        const char* calls;
    };
    const TCase cases[] = {
        {"state and save/restore pass before the held path",
         [](TPgrPathHold& t) {
             t.MoveTo(0, 0);
             t.LineTo(1, 1);
             t.SetStrokeColor(clRed);
             t.SetDash({2, 2}, 0);
             t.SetLineWidth(2);
             t.Restore();
             t.Save();
             t.Stroke();
         },
         "RG d w Q q m l S"},
        {"a clip takes the held path, then the path is ended",
         [](TPgrPathHold& t) {
             t.Rectangle(0, 0, 5, 5);
             t.SetFillColor(clRed);
             t.Clip(frWinding);
             t.NewPath();
         },
         "rg re W n"},
        {"text and bitmaps pass while a path is held",
         [](TPgrPathHold& t) {
             t.MoveTo(0, 0);
             t.CurveTo(1, 1, 2, 2, 3, 3);
             t.ShowText(0, 0, 0, {});
             t.DrawBitmap(TBitmap(pf24bit, 1, 1), 0, 0, 1, 1, 0);
             t.FillAndStroke(frEvenOdd);
         },
         "text bitmap m c B"},
        {"a close without a current point is dropped",
         [](TPgrPathHold& t) {
             t.ClosePath();
             t.MoveTo(0, 0);
             t.LineTo(1, 0);
             t.ClosePath();
             t.Fill(frWinding);
             t.ClosePath();
         },
         "m l h f"},
        {"a segment without a start begins its figure; one that is not finite is skipped",
         [](TPgrPathHold& t) {
             const float inf = std::numeric_limits<float>::infinity();
             t.MoveTo(inf, 0);
             t.LineTo(1, 1);
             t.Rectangle(0, 0, inf, 1);
             t.CurveTo(0, 0, 1, std::nanf(""), 2, 2);
             t.Stroke();
             t.CurveTo(1, 1, 2, 2, 3, 3);
             t.Stroke();
         },
         "m S m c S"},
        {"a figure drawn aside is painted on its own and the held path comes back",
         [](TPgrPathHold& t) {
             t.MoveTo(0, 0);
             t.LineTo(1, 1);
             {
                 TPgrPathHold::TAside aside(t);
                 EXPECT_FALSE(t.HasCurrentPoint());
                 t.Rectangle(0, 0, 5, 5);
                 t.Fill(frWinding);
                 t.MoveTo(2, 2);  // left unfinished: dropped
             }
             EXPECT_TRUE(t.HasCurrentPoint());
             t.Stroke();
         },
         "re f m l S"},
        {"a discarded path never reaches the target",
         [](TPgrPathHold& t) {
             t.MoveTo(0, 0);
             t.LineTo(1, 1);
             t.Discard();
             EXPECT_FALSE(t.HasCurrentPoint());
             t.NewPath();
         },
         "n"},
    };
    for (const TCase& c : cases) {
        TRecordingTarget target;
        TPgrPathHold hold(target);
        c.draw(hold);
        EXPECT_EQ(target.Calls, c.calls) << c.name;
    }
}
