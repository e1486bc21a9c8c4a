// The converter's bitmap records (EMR_BITBLT, EMR_STRETCHBLT, EMR_SETDIBITSTODEVICE,
// EMR_STRETCHDIBITS, EMR_ALPHABLEND), built by libUEMF around DIBs made here. Each picture must
// reach the PDF as an image whose pixels are the DIB's as ImageMagick decodes it (from the same
// DIB written as a BMP file), stored as a fax image when it is black and white and with Flate
// otherwise, placed in the box the record gives; the records that place nothing, and the faults
// a careless reading would have (a top-down DIB's negative height taken as a size, a negative
// or enormous extent, a source box past its DIB, a DIB reaching past its record), each have a
// row.
#include <pagora/PgrDoc.h>
#include "metafiles/PgrConverter.h"
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrImageTools.h"
#include "support/PgrTestTools.h"
#include "support/PgrUemfRecords.h"

#include <gtest/gtest.h>

extern "C" {
#include <uemf.h>
}

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace pagora;
using pgrtest::BmpFile;
using pgrtest::Emf;
using pgrtest::Picture;
using pgrtest::P;
using pgrtest::R;
using pgrtest::RunTool;
using pgrtest::TDib;
using pgrtest::TRecords;
using pgrtest::WithDib;

namespace {

const U_XFORM kIdentity = xform_set(1, 0, 0, 1, 0, 0);
// Every picture is drawn at (8, 4); a stretching record into a box of 26 x 14 pixels, which its
// device bounds repeat: at 72 / 96 points a pixel, the box at (6, 3), 19.5 by 10.5 points. A
// record that copies without stretching covers the 13 x 7 pixels of its picture.
const U_RECTL kBounds = R(8, 4, 34, 18);
const char* const kAtBounds = "q|1 0 0 1 6 828.5 cm|19.5 0 0 10.5 0 0 cm|/Im0 Do|Q";
const char* const kAtDib = "q|1 0 0 1 6 833.75 cm|9.75 0 0 5.25 0 0 cm|/Im0 Do|Q";

char* BitBlt(const TDib& d, U_POINTL cDest, std::uint32_t rop = U_SRCCOPY) {
    return WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRBITBLT_set(kBounds, P(8, 4), cDest, P(0, 0), kIdentity, U_RGB(0, 0, 0), U_DIB_RGB_COLORS, rop, bmi, cb, px);
    });
}
char* NoSourceBitBlt(U_POINTL cDest, std::uint32_t rop) {
    return U_EMRBITBLT_set(kBounds, P(8, 4), cDest, P(0, 0), kIdentity, U_RGB(0, 0, 0), U_DIB_RGB_COLORS, rop, nullptr, 0, nullptr);
}
char* StretchBlt(const TDib& d, U_POINTL cDest) {
    return WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRSTRETCHBLT_set(kBounds, P(8, 4), cDest, P(0, 0), P(d.Width, std::abs(d.Height)), kIdentity, U_RGB(0, 0, 0),
                                   U_DIB_RGB_COLORS, U_SRCCOPY, bmi, cb, px);
    });
}
char* SetDIBits(const TDib& d, int cxSrc, int cySrc) {
    return WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRSETDIBITSTODEVICE_set(kBounds, P(8, 4), P(0, 0), P(cxSrc, cySrc), U_DIB_RGB_COLORS, 0,
                                          static_cast<std::uint32_t>(std::abs(d.Height)), bmi, cb, px);
    });
}
char* SetDIBits(const TDib& d) { return SetDIBits(d, d.Width, std::abs(d.Height)); }
// The record of count scans of d from scan start, its source box the whole picture, or cySrc
// rows of it.
char* SetDIBitsScans(const TDib& d, std::uint32_t start, std::uint32_t count, int cySrc = 0) {
    TDib band = d;
    const std::size_t stride = (static_cast<std::size_t>(d.Width) * d.BitCount + 31) / 32 * 4;
    band.Bits.assign(d.Bits.begin() + static_cast<std::ptrdiff_t>(stride * start),
                     d.Bits.begin() + static_cast<std::ptrdiff_t>(stride * (start + count)));
    return WithDib(band, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRSETDIBITSTODEVICE_set(kBounds, P(8, 4), P(0, 0), P(d.Width, cySrc ? cySrc : std::abs(d.Height)),
                                          U_DIB_RGB_COLORS, start, count, bmi, cb, px);
    });
}
char* StretchDIBits(const TDib& d, U_POINTL cSrc, U_RECTL bounds = kBounds) {
    return WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRSTRETCHDIBITS_set(bounds, P(8, 4), P(26, 14), P(0, 0), cSrc, U_DIB_RGB_COLORS, U_SRCCOPY, bmi, cb, px);
    });
}
char* AlphaBlend(const TDib& d, U_POINTL cSrc, std::uint8_t constant, std::uint8_t format) {
    U_BLEND blend;
    blend.Operation = 0;
    blend.Flags = 0;
    blend.Global = constant;
    blend.Op = format;
    return WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_EMRALPHABLEND_set(kBounds, P(8, 4), P(26, 14), P(0, 0), cSrc, kIdentity, U_RGB(0, 0, 0), U_DIB_RGB_COLORS, blend,
                                   bmi, cb, px);
    });
}

// The PDF passes qpdf and mutool draws it without a word.
void ExpectSound(const std::string& pdf) {
    pgrtest::ExpectQpdfClean(pdf);
    const auto drawn = RunTool("mutool draw -o /dev/null '" + pdf + "'");
    EXPECT_EQ(pgrtest::RendererMessages(drawn.Output), "") << pdf;
}

// The encoding pdfimages reports for the file's only image, with its size.
std::string ImageEncoding(const std::string& pdf) {
    const auto r = RunTool("pdfimages -list '" + pdf + "'");
    std::istringstream in(r.Output);
    std::string line, header, rule;
    std::getline(in, header);
    std::getline(in, rule);
    std::vector<std::string> images;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string page, num, type, width, height, color, comp, bpc, enc;
        f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
        images.push_back(enc + " " + width + "x" + height);
    }
    return images.size() == 1 ? images[0] : r.Output;
}

// The pixels of the file's only image as pdfimages extracts it losslessly.
pgrtest::TBytes ExtractedPixels(const std::string& pdf, const pgrtest::TTempDir& dir) {
    const auto r = RunTool("pdfimages -png '" + pdf + "' '" + dir.File("x") + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return pgrtest::magickRgb(dir.File("x-000.png"), dir);
}

const std::vector<std::string> kTools = {"pdfimages", "convert", "mutool"};

struct TPictureCase {
    const char* name;
    TDib (*dib)();
    char* (*record)(const TDib&);
    const char* encoding;
    const char* lines;
    const char* drawn = "";  // what ImageMagick does to the DIB to make the image ("" the DIB itself)
};

const TPictureCase kPictures[] = {
    {"bitblt copies its source", [] { return Picture(24, false); },
     [](const TDib& d) { return BitBlt(d, P(13, 7)); }, "image 13x7", kAtDib},
    {"bitblt applies its raster operation", [] { return Picture(24, false); },
     [](const TDib& d) { return BitBlt(d, P(13, 7), U_NOTSRCCOPY); }, "image 13x7", kAtDib, "-negate"},
    {"stretchblt: a top-down DIB keeps its rows, a negative destination runs from its point and turns the "
     "picture round",
     [] { return Picture(24, true); }, [](const TDib& d) { return StretchBlt(d, P(-13, -7)); }, "image 13x7",
     "q|1 0 0 1 -3.75 839 cm|9.75 0 0 5.25 0 0 cm|/Im0 Do|Q", "-rotate 180"},
    {"stretchblt of a negative width runs from its point and mirrors the picture", [] { return Picture(24, false); },
     [](const TDib& d) { return StretchBlt(d, P(-13, 7)); }, "image 13x7",
     "q|1 0 0 1 -3.75 833.75 cm|9.75 0 0 5.25 0 0 cm|/Im0 Do|Q", "-flop"},
    {"stretchblt stretching up keeps its DIB's size", [] { return Picture(24, false); },
     [](const TDib& d) { return StretchBlt(d, P(1048616, 20)); }, "image 13x7",
     "q|1 0 0 1 6 824 cm|786462 0 0 15 0 0 cm|/Im0 Do|Q"},
    {"setdibitstodevice is sized by its source extent", [] { return Picture(24, false); }, SetDIBits, "image 13x7",
     kAtDib},
    {"stretchdibits of a palette picture", [] { return Picture(8, false); },
     [](const TDib& d) { return StretchDIBits(d, P(13, 7)); }, "image 13x7", kAtBounds},
    {"stretchdibits of a black-and-white picture is a fax image", [] { return Picture(1, false); },
     [](const TDib& d) { return StretchDIBits(d, P(13, 7)); }, "ccitt 13x7", kAtBounds},
    {"the same from a top-down DIB keeps its rows", [] { return Picture(1, true); },
     [](const TDib& d) { return StretchDIBits(d, P(13, 7)); }, "ccitt 13x7", kAtBounds},
    {"an opaque alphablend is its source", [] { return Picture(24, true); },
     [](const TDib& d) { return AlphaBlend(d, P(13, 7), 255, 0); }, "image 13x7", kAtBounds},
    // A source box past its DIB (a few bytes asking for a picture of a billion pixels) takes
    // only the pixels the DIB has.
    {"bitblt past its DIB", [] { return Picture(24, false); },
     [](const TDib& d) { return BitBlt(d, P(1000000, 7000)); }, "image 13x7", kAtDib},
    {"setdibitstodevice wider and taller than its DIB", [] { return Picture(24, false); },
     [](const TDib& d) { return SetDIBits(d, 15000000, 20000000); }, "image 13x7", kAtDib},
    {"stretchdibits past its DIB, the smallest integer as a width", [] { return Picture(24, false); },
     [](const TDib& d) { return StretchDIBits(d, P(INT_MIN, 5000000)); }, "image 13x7", kAtBounds},
    {"alphablend past its DIB", [] { return Picture(24, true); },
     [](const TDib& d) { return AlphaBlend(d, P(524288, 512), 255, 0); }, "image 13x7", kAtBounds},
};

}  // namespace

TEST(PgrWmfBitmaps, PicturesBecomeImagesOfTheirDib) {
    PGR_REQUIRE_TOOLS(kTools);
    for (const TPictureCase& c : kPictures) {
        SCOPED_TRACE(c.name);
        pgrtest::TTempDir dir;
        const TDib dib = c.dib();
        TRecords recs;
        recs << c.record(dib);
        const pgrtest::TConversion conv = pgrtest::Convert(Emf(recs));
        EXPECT_EQ(conv.Lines, c.lines);
        const std::string pdf = dir.File("out.pdf"), bmp = dir.File("dib.bmp");
        pgrtest::WriteFile(pdf, conv.Pdf);
        pgrtest::WriteFile(bmp, BmpFile(dib));
        ExpectSound(pdf);
        EXPECT_EQ(ImageEncoding(pdf), c.encoding);
        const std::string want = dir.File("drawn.bmp");
        RunTool("convert '" + bmp + "' " + c.drawn + " '" + want + "'");
        EXPECT_EQ(ExtractedPixels(pdf, dir), pgrtest::magickRgb(want, dir));
    }
}

// The blend is always there and blends over white: a premultiplied 32-bit source by its own
// alpha, any other by the constant alpha.
TEST(PgrWmfBitmaps, AlphaBlendsOverWhite) {
    PGR_REQUIRE_TOOLS(kTools);
    TDib premultiplied;
    premultiplied.Width = 4;
    premultiplied.Height = 1;
    premultiplied.BitCount = 32;
    // Blue, green, red, alpha: transparent, opaque red, red at half, blue at a quarter.
    premultiplied.Bits = {0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 128, 128, 64, 0, 0, 64};
    TDib plain = Picture(24, false, 2, 1);
    struct TBlend {
        const char* name;
        const TDib& dib;
        std::uint8_t constant, format;
        pgrtest::TBytes pixels;
    };
    const TBlend blends[] = {
        {"per-pixel alpha", premultiplied, 255, U_AC_SRC_ALPHA, {255, 255, 255, 255, 0, 0, 255, 127, 127, 191, 191, 255}},
        // (source x 128 + white x 127) / 255 of the picture's first two pixels, (7, 11, 50) and (26, 11, 50).
        {"constant alpha", plain, 128, 0, {131, 133, 152, 140, 133, 152}},
    };
    for (const TBlend& b : blends) {
        SCOPED_TRACE(b.name);
        pgrtest::TTempDir dir;
        TRecords recs;
        recs << AlphaBlend(b.dib, P(b.dib.Width, 1), b.constant, b.format);
        const std::string pdf = dir.File("out.pdf");
        pgrtest::WriteFile(pdf, pgrtest::Convert(Emf(recs)).Pdf);
        ExpectSound(pdf);
        EXPECT_EQ(ExtractedPixels(pdf, dir), b.pixels);
    }
}

namespace {

struct TLinesCase {
    const char* name;
    TRecords (*records)();
    const char* lines;
};

// A red brush, selected: its colour reaches the page first.
TRecords RedBrush() {
    TRecords r;
    r << U_EMRCREATEBRUSHINDIRECT_set(1, logbrush_set(U_BS_SOLID, U_RGB(255, 0, 0), 0)) << U_EMRSELECTOBJECT_set(1);
    return r;
}

const TLinesCase kLines[] = {
    // At the start the page's state is not yet the converter's (MadeClip): the brush colour goes
    // out again for the box.
    {"bitblt without a source fills its box in the brush colour, whatever the operation",
     [] {
         TRecords r = RedBrush();
         r << NoSourceBitBlt(P(20, 10), U_BLACKNESS);
         return r;
     },
     "1 0 0 rg|1 0 0 rg|6 831.5 15 7.5 re|f"},
    {"bitblt leaves text mode for its box and enters it again",
     [] {
         TRecords r = RedBrush();
         // Text of no characters, which only starts text mode.
         detail::TEmfRecordBuilder text(EMR_EXTTEXTOUTW);
         text.Rect({0, 0, -1, -1}).U32(U_GM_COMPATIBLE).F32(0).F32(0).Point({0, 0}).U32(0).U32(76).U32(0).Rect({}).U32(0);
         r << U_EMRSETTEXTCOLOR_set(U_RGB(0, 255, 0));
         r.list.push_back(text.Finish());
         r << U_EMRSETTEXTCOLOR_set(U_RGB(0, 0, 255)) << NoSourceBitBlt(P(20, 10), U_PATCOPY)
           << U_EMRSETTEXTCOLOR_set(U_RGB(0, 255, 0));
         return r;
     },
     "1 0 0 rg|0 0 1 rg|1 0 0 rg|1 0 0 rg|6 831.5 15 7.5 re|f|0 1 0 rg|1 0 0 rg"},
    {"bitblt without a source or a size drops the path",
     [] { TRecords r; r << NoSourceBitBlt(P(0, 10), U_PATCOPY); return r; }, "n"},
    {"bitblt with an operation outside its list does nothing",
     [] { TRecords r; r << BitBlt(Picture(24, false), P(13, 7), 0x00AA0029); return r; }, ""},
    {"stretchblt and alphablend without a picture fill their box in the fill colour in force",
     [] {
         TRecords r = RedBrush();
         r << U_EMRSTRETCHBLT_set(kBounds, P(8, 4), P(20, 10), P(0, 0), P(0, 0), kIdentity, U_RGB(0, 0, 0), U_DIB_RGB_COLORS,
                                  U_SRCCOPY, nullptr, 0, nullptr);
         U_BLEND blend{};
         r << U_EMRALPHABLEND_set(kBounds, P(8, 4), P(20, 10), P(0, 0), P(0, 0), kIdentity, U_RGB(0, 0, 0), U_DIB_RGB_COLORS, blend,
                                  nullptr, 0, nullptr);
         return r;
     },
     "1 0 0 rg|6 831.5 15 7.5 re|f|6 831.5 15 7.5 re|f"},
    {"stretchdibits: the destination through the transform, whatever the bounds say",
     [] {
         TRecords r;
         r << U_EMRSETWORLDTRANSFORM_set(xform_set(2, 0, 0, 2, 0, 0)) << StretchDIBits(Picture(24, false), P(13, 7), R(5, 5, 5, 5))
           << StretchDIBits(Picture(1, false), P(13, 7), R(5, 5, 5, 5));
         return r;
     },
     "q|1 0 0 1 12 815 cm|39 0 0 21 0 0 cm|/Im0 Do|Q|q|1 0 0 1 12 815 cm|39 0 0 21 0 0 cm|/Im1 Do|Q"},
    // Writers that map hundredths of a millimetre onto pixels give the bounds in the same logical
    // units as the destination; taken as pixels they would put the picture far off the page.
    {"every bitmap record's destination goes through the window and viewport",
     [] {
         TRecords r;
         r << U_EMRSETMAPMODE_set(U_MM_ANISOTROPIC) << U_EMRSETWINDOWEXTEX_set(sizel_set(2540, 2540))
           << U_EMRSETVIEWPORTEXTEX_set(sizel_set(96, 96));
         const TDib d = Picture(24, false);
         const U_RECTL logical = R(2540, 1270, 5080, 2540);
         r << WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
             return U_EMRSTRETCHDIBITS_set(logical, P(2540, 1270), P(2540, 1270), P(0, 0), P(13, 7), U_DIB_RGB_COLORS,
                                           U_SRCCOPY, bmi, cb, px);
         });
         r << WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
             return U_EMRBITBLT_set(logical, P(2540, 1270), P(13, 7), P(0, 0), kIdentity, U_RGB(0, 0, 0),
                                    U_DIB_RGB_COLORS, U_SRCCOPY, bmi, cb, px);
         });
         r << WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
             return U_EMRSETDIBITSTODEVICE_set(logical, P(2540, 1270), P(0, 0), P(13, 7), U_DIB_RGB_COLORS, 0, 7, bmi,
                                               cb, px);
         });
         U_BLEND blend{};
         blend.Global = 255;
         r << WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
             return U_EMRALPHABLEND_set(logical, P(2540, 1270), P(2540, 1270), P(0, 0), P(13, 7), kIdentity,
                                        U_RGB(0, 0, 0), U_DIB_RGB_COLORS, blend, bmi, cb, px);
         });
         return r;
     },
     // One inch from the left and half an inch down, an inch by half an inch; the unstretched
     // pictures 13 x 7 logical units there.
     "q|1 0 0 1 72 770 cm|72 0 0 36 0 0 cm|/Im0 Do|Q|q|1 0 0 1 72 805.8 cm|0.37 0 0 0.2 0 0 cm|/Im1 Do|Q|"
     "q|1 0 0 1 72 805.8 cm|0.37 0 0 0.2 0 0 cm|/Im2 Do|Q|q|1 0 0 1 72 770 cm|72 0 0 36 0 0 cm|/Im3 Do|Q"},
    {"a mirrored transform keeps setdibitstodevice upright at its mapped destination",
     [] {
         TRecords r;
         r << U_EMRSETWORLDTRANSFORM_set(xform_set(-1, 0, 0, 1, 100, 0)) << SetDIBits(Picture(24, false));
         return r;
     },
     "q|1 0 0 1 59.25 833.75 cm|9.75 0 0 5.25 0 0 cm|/Im0 Do|Q"},
    {"a turning transform turns the picture about its mapped corner",
     [] {
         TRecords r;
         r << U_EMRSETWORLDTRANSFORM_set(xform_set(0, 1, -1, 0, 100, 0)) << StretchDIBits(Picture(24, false), P(13, 7));
         return r;
     },
     // A quarter turn clockwise on the page: the box's top edge runs down from (72, 6) and its
     // lower-left corner, about which it turns, lands at (61.5, 6).
     "q|1 0 0 1 61.5 836 cm|0 -1 1 0 0 0 cm|19.5 0 0 10.5 0 0 cm|/Im0 Do|Q"},
    // A picture sent in two bands, the bottom four rows first: each band is placed in its own
    // rows of the box, and neither covers the other.
    {"setdibitstodevice places only the rows of its scans",
     [] {
         TRecords r;
         r << SetDIBitsScans(Picture(24, false), 0, 4) << SetDIBitsScans(Picture(24, false), 4, 3);
         return r;
     },
     "q|1 0 0 1 6 833.75 cm|9.75 0 0 3 0 0 cm|/Im0 Do|Q|q|1 0 0 1 6 836.75 cm|9.75 0 0 2.25 0 0 cm|/Im1 Do|Q"},
    // ---- faults ----
    // A header claiming 4,194,320 rows (a picture of 54 million pixels) around two scans, with
    // a source box of 134 million rows: a bitmap of two rows.
    {"setdibitstodevice of two scans of a picture claimed millions of rows tall",
     [] {
         TDib d = Picture(24, true, 13, 2);
         d.Height = -4194320;
         TRecords r;
         r << SetDIBitsScans(d, 0, 2, 134217967);
         return r;
     },
     "q|1 0 0 1 6 837.5 cm|9.75 0 0 1.5 0 0 cm|/Im0 Do|Q"},
    {"a DIB whose header claims more pixels than its bits hold places nothing",
     [] {
         // The header claims 20000 x 20000 pixels, over the largest bitmap; the bits hold 13 x 7.
         TRecords r;
         r << BitBlt(Picture(24, false), P(20000, 20000));
         std::uint32_t offBmi;
         std::memcpy(&offBmi, r.list[0].data() + 84, 4);
         const std::int32_t side = 20000;
         std::memcpy(r.list[0].data() + offBmi + 4, &side, 4);
         std::memcpy(r.list[0].data() + offBmi + 8, &side, 4);
         return r;
     },
     ""},
    {"no source box, no picture",
     [] { TRecords r; r << SetDIBits(Picture(24, false), 0, 7) << BitBlt(Picture(24, false), P(13, 0)); return r; }, ""},
    {"a DIB reaching past its record is skipped",
     [] {
         TRecords r;
         r << StretchDIBits(Picture(24, false), P(13, 7));
         std::uint32_t cbBits;
         std::memcpy(&cbBits, r.list[0].data() + 60, 4);
         cbBits += 64;
         std::memcpy(r.list[0].data() + 60, &cbBits, 4);
         return r;
     },
     ""},
};

}  // namespace

TEST(PgrWmfBitmaps, RecordsGiveTheirLines) {
    for (const TLinesCase& c : kLines) EXPECT_EQ(pgrtest::Converted(Emf(c.records())), c.lines) << c.name;
}
