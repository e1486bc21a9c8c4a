// Windows metafiles as they are read: files built record by record with libUEMF's WMF writer (an
// implementation of the format we did not write), loaded, and converted onto a page, where the
// operator lines show what each record became. Bitmaps of every form must land in their box,
// regions must fill and clip, a pattern brush must paint, an EMF carried in comment escapes must
// be the picture when it is whole, and a file without a placeable header must get the size its
// own records give it.
#include <pagora/PgrDoc.h>
#include "metafiles/PgrConverter.h"
#include <pagora/PgrClasses.h>
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrUemfRecords.h"

#include <gtest/gtest.h>

extern "C" {
#include <uemf.h>
#include <uwmf.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace pagora;
using pgrtest::Converted;
using pgrtest::Picture;
using pgrtest::TDib;
using pgrtest::WithDib;

namespace {

U_POINT16 P16(int x, int y) { return point16_set(static_cast<int16_t>(x), static_cast<int16_t>(y)); }
U_RECT16 R16(int l, int t, int r, int b) { return U_RECT16_set(P16(l, t), P16(r, b)); }

// A Windows metafile made of records from libUEMF's builders (each malloc'd, taken over here)
// or of words put together here.
struct TWmf {
    std::vector<std::vector<std::uint8_t>> records;

    TWmf& operator<<(char* rec) {
        std::uint32_t words = 0;
        std::memcpy(&words, rec, 4);
        records.emplace_back(reinterpret_cast<std::uint8_t*>(rec), reinterpret_cast<std::uint8_t*>(rec) + 2 * words);
        std::free(rec);
        return *this;
    }
    void Words(std::uint16_t function, const std::vector<std::uint16_t>& params) {
        std::vector<std::uint8_t> r;
        const std::uint32_t words = static_cast<std::uint32_t>(3 + params.size());
        for (const std::uint16_t w : {static_cast<std::uint16_t>(words), static_cast<std::uint16_t>(words >> 16), function})
            r.insert(r.end(), {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)});
        for (const std::uint16_t w : params) r.insert(r.end(), {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)});
        records.push_back(std::move(r));
    }
    // The file: a placeable header of the box (0, 0, right, bottom) at inch units per inch when
    // inch is not 0, the 18-byte header, the records and META_EOF.
    std::vector<std::uint8_t> Bytes(int right = 0, int bottom = 0, int inch = 0) const {
        std::vector<std::uint8_t> out;
        const auto put16 = [&](std::uint32_t v) {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        if (inch != 0) {
            const std::uint16_t p[] = {0xCDD7, 0x9AC6, 0, 0, 0, static_cast<std::uint16_t>(right), static_cast<std::uint16_t>(bottom),
                                       static_cast<std::uint16_t>(inch), 0, 0};
            std::uint16_t sum = 0;
            for (const std::uint16_t w : p) put16(w), sum ^= w;
            put16(sum);
        }
        std::size_t words = 9 + 3, largest = 3;
        for (const auto& r : records) words += r.size() / 2, largest = std::max(largest, r.size() / 2);
        for (const std::uint32_t w : {1u, 9u, 0x0300u, static_cast<std::uint32_t>(words & 0xFFFF),
                                      static_cast<std::uint32_t>(words >> 16), 8u, static_cast<std::uint32_t>(largest & 0xFFFF),
                                      static_cast<std::uint32_t>(largest >> 16), 0u})
            put16(w);
        for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
        for (const std::uint32_t w : {3u, 0u, 0u}) put16(w);
        return out;
    }
};

TMetafile Load(const std::vector<std::uint8_t>& bytes) {
    TMetafile mf;
    mf.LoadFromBuffer(bytes.data(), bytes.size());
    return mf;
}

char* SolidBrush(U_COLORREF colour) { return U_WMRCREATEBRUSHINDIRECT_set(U_WLOGBRUSH_set(U_BS_SOLID, colour, 0)); }

// The picture's box is 200 x 100 units at 96 units per inch: a unit is a reference pixel, 0.75
// of a point on the page.
std::vector<std::uint8_t> Placed(const TWmf& w) { return w.Bytes(200, 100, 96); }

// A monochrome device-dependent bitmap of 16 x 2 pixels, rows of two bytes from the top.
const char kBits16[] = {'\xF0', '\x0F', '\x0F', '\xF0'};
U_BITMAP16* Mono16() { return U_BITMAP16_set(0, 16, 2, 2, 1, kBits16); }

}  // namespace

// Every bitmap record of the format lands in its destination box with its whole picture: the
// stretched forms in the box they give, the others at the bitmap's own size.
TEST(WmfBitmaps, EachFormLandsInItsBox) {
    struct TCase {
        const char* name;
        std::function<char*(const TDib&)> record;
        const char* placed;  // the image's placement lines
        int width, height;   // the image's size in pixels
    };
    // Destination (20, 10): at 0.75 points a unit, (15, 7.5) from the page's top-left corner.
    const TCase cases[] = {
        {"stretchdib",
         [](const TDib& d) {
             return WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
                 return U_WMRSTRETCHDIB_set(P16(20, 10), P16(80, 40), P16(0, 0), P16(13, 7), U_DIB_RGB_COLORS, U_SRCCOPY, bmi, cb, px);
             });
         },
         "q|1 0 0 1 15 804.5 cm|60 0 0 30 0 0 cm|/Im0 Do|Q", 13, 7},
        {"dibstretchblt",
         [](const TDib& d) {
             return WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
                 return U_WMRDIBSTRETCHBLT_set(P16(20, 10), P16(80, 40), P16(0, 0), P16(13, 7), U_SRCCOPY, bmi, cb, px);
             });
         },
         "q|1 0 0 1 15 804.5 cm|60 0 0 30 0 0 cm|/Im0 Do|Q", 13, 7},
        {"dibbitblt",
         [](const TDib& d) {
             return WithDib(d, [&](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
                 return U_WMRDIBBITBLT_set(P16(20, 10), P16(13, 7), P16(0, 0), U_SRCCOPY, bmi, cb, px);
             });
         },
         "q|1 0 0 1 15 829.25 cm|9.75 0 0 5.25 0 0 cm|/Im0 Do|Q", 13, 7},
        {"device-dependent bitblt",
         [](const TDib&) {
             U_BITMAP16* b = Mono16();
             char* rec = U_WMRBITBLT_set(P16(20, 10), P16(16, 2), P16(0, 0), U_SRCCOPY, b);
             std::free(b);
             return rec;
         },
         "q|1 0 0 1 15 833 cm|12 0 0 1.5 0 0 cm|/Im0 Do|Q", 16, 2},
        {"device-dependent stretchblt",
         [](const TDib&) {
             U_BITMAP16* b = Mono16();
             char* rec = U_WMRSTRETCHBLT_set(P16(20, 10), P16(80, 40), P16(0, 0), P16(16, 2), U_SRCCOPY, b);
             std::free(b);
             return rec;
         },
         "q|1 0 0 1 15 804.5 cm|60 0 0 30 0 0 cm|/Im0 Do|Q", 16, 2},
    };
    for (const TCase& c : cases) {
        TWmf w;
        w << c.record(Picture(24, false));
        const pgrtest::TConversion conv = pgrtest::Convert(Load(Placed(w)));
        // The box may lose a pixel at its right and bottom edges (the device bounds of a record
        // are inclusive), no more.
        double expected[4], got[4];
        ASSERT_EQ(std::sscanf(c.placed, "q|1 0 0 1 %lf %lf cm|%lf 0 0 %lf", &expected[0], &expected[1], &expected[2], &expected[3]), 4);
        const std::size_t at = conv.Lines.find("q|1 0 0 1 ");
        ASSERT_NE(at, std::string::npos) << c.name << ": " << conv.Lines;
        ASSERT_EQ(std::sscanf(conv.Lines.c_str() + at, "q|1 0 0 1 %lf %lf cm|%lf 0 0 %lf", &got[0], &got[1], &got[2], &got[3]), 4)
            << c.name << ": " << conv.Lines;
        // x, the top edge (y + height on the page) and the size.
        EXPECT_NEAR(got[0], expected[0], 0.01) << c.name << ": " << conv.Lines;
        EXPECT_NEAR(got[1] + got[3], expected[1] + expected[3], 0.01) << c.name << ": " << conv.Lines;
        EXPECT_NEAR(got[2], expected[2], 0.76) << c.name << ": " << conv.Lines;
        EXPECT_NEAR(got[3], expected[3], 0.76) << c.name << ": " << conv.Lines;
        EXPECT_NE(conv.Pdf.find("/Width " + std::to_string(c.width)), std::string::npos) << c.name;
        EXPECT_NE(conv.Pdf.find("/Height " + std::to_string(c.height)), std::string::npos) << c.name;
    }
}

// META_PATBLT, which our own writer makes of a fill without a source, paints its box in the
// brush: a picture saved as a Windows metafile and read back keeps its brush fills, and so do the
// blit records in their form without a bitmap.
TEST(WmfBitmaps, RasterOperationsWithoutASourcePaintTheBrush) {
    pgrtest::TRecords r;
    r << U_EMRCREATEBRUSHINDIRECT_set(1, logbrush_set(U_BS_SOLID, U_RGB(255, 0, 0), 0)) << U_EMRSELECTOBJECT_set(1)
      << U_EMRBITBLT_set(pgrtest::R(20, 10, 100, 50), pgrtest::P(20, 10), pgrtest::P(80, 40), pgrtest::P(0, 0),
                         xform_set(1, 0, 0, 1, 0, 0), U_RGB(0, 0, 0), U_DIB_RGB_COLORS, U_PATCOPY, nullptr, 0, nullptr);
    TMetafile picture = pgrtest::Emf(r, 4, 200, 100);
    picture.SetEnhanced(false);
    TMemoryStream saved;
    picture.SaveToStream(saved);
    const auto* data = static_cast<const std::uint8_t*>(saved.Memory());
    TMetafile back;
    back.LoadFromBuffer(data, static_cast<std::size_t>(saved.Size()));
    const std::string lines = Converted(back);
    EXPECT_NE(lines.find("1 0 0 rg"), std::string::npos) << lines;
    EXPECT_NE(lines.find("15 804.5 60 30 re|f"), std::string::npos) << lines;

    // The blit records' form without a bitmap (one more word, reserved, before the box).
    for (const std::uint16_t function : {0x0922, 0x0940, 0x0B23, 0x0B41}) {
        const bool stretch = function == 0x0B23 || function == 0x0B41;
        TWmf w;
        w << SolidBrush(U_RGB(0, 0, 255));
        w << U_WMRSELECTOBJECT_set(0);
        // rop, [source height, source width,] ySrc, xSrc, reserved, height, width, yDst, xDst
        std::vector<std::uint16_t> params = {0x0021, 0x00F0};
        if (stretch) params.insert(params.end(), {7, 13});
        params.insert(params.end(), {0, 0, 0, 40, 80, 10, 20});
        w.Words(function, params);
        const std::string blit = Converted(Load(Placed(w)));
        EXPECT_NE(blit.find("0 0 1 rg"), std::string::npos) << std::hex << function << ": " << blit;
        EXPECT_NE(blit.find("15 804.5 60 30 re|f"), std::string::npos) << std::hex << function << ": " << blit;
    }
}

// A region object (nextInChain, type 6, object count, size, scan count, longest scan, bounding
// box, then the scans) of one scan holding the rectangle (20, 10) - (100, 50).
void Region(TWmf& w) { w.Words(0x06FF, {0, 6, 0, 0, 34, 1, 2, 20, 10, 100, 50, 2, 10, 50, 20, 100, 2}); }

// A region fills in its own brush (the brush in force comes back after it), paints in the brush
// in force, and clips, whether it is selected as the clip or as an object.
TEST(WmfRegions, FillPaintAndClip) {
    TWmf w;
    w << SolidBrush(U_RGB(255, 0, 0)) << SolidBrush(U_RGB(0, 0, 255)) << U_WMRSELECTOBJECT_set(1);
    Region(w);                                    // slot 2
    w << U_WMRFILLREGION_set(2, 0) << U_WMRPAINTREGION_set(2);
    const std::string filled = Converted(Load(Placed(w)));
    EXPECT_NE(filled.find("1 0 0 rg|n|15 804.5 60 30 re|f|n|0 0 1 rg|n|15 804.5 60 30 re|f|n"), std::string::npos) << filled;

    for (const bool asObject : {false, true}) {
        TWmf c;
        Region(c);
        c << (asObject ? U_WMRSELECTOBJECT_set(0) : U_WMRSELECTCLIPREGION_set(0)) << U_WMRRECTANGLE_set(R16(0, 0, 200, 100));
        const std::string clipped = Converted(Load(Placed(c)));
        EXPECT_NE(clipped.find("q|n|16 804.5 59 29 re|W|n"), std::string::npos) << asObject << ": " << clipped;
    }
}

// Each use of a region writes all its rectangles again: a file that paints a region of a
// thousand rectangles a thousand times, 20 KB, may not grow into a picture of megabytes. What it
// writes stays within sixteen times the file; the first uses are painted.
TEST(WmfRegions, UsesOfALargeRegionStayWithinTheFilesMeasure) {
    constexpr std::uint16_t kScans = 1000, kUses = 1000;
    std::vector<std::uint16_t> region = {0, 6, 0, 0, static_cast<std::uint16_t>(22 + 12 * kScans), kScans, 2, 0, 0, 100, kScans};
    for (std::uint16_t top = 0; top < kScans; ++top) region.insert(region.end(), {2, top, static_cast<std::uint16_t>(top + 1), 0, 100, 2});
    TWmf w;
    w << SolidBrush(U_RGB(0, 0, 255)) << U_WMRSELECTOBJECT_set(0);
    w.Words(0x06FF, region);  // slot 1
    for (int i = 0; i < kUses; ++i) w << U_WMRPAINTREGION_set(1);
    const std::vector<std::uint8_t> file = Placed(w);
    const TMetafile picture = Load(file);
    EXPECT_LE(picture.Bytes().size(), 16 * file.size() + 4096);
    EXPECT_GT(picture.Bytes().size(), 10 * 16 * std::size_t{kScans}) << "the first uses are painted";
}

// A pattern brush paints in its pattern's mean colour: half black, half white is mid grey.
TEST(WmfRegions, PatternBrushPaintsItsMeanColour) {
    TDib d;
    d.Width = 2;
    d.Height = 2;
    d.Bits = {0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0};  // rows of 8 bytes: black, white; white, black
    TWmf w;
    w << WithDib(d, [](PU_BITMAPINFO bmi, std::uint32_t cb, char* px) {
        return U_WMRDIBCREATEPATTERNBRUSH_set(U_BS_DIBPATTERNPT, U_DIB_RGB_COLORS, bmi, cb, px, nullptr);
    });
    w << U_WMRSELECTOBJECT_set(0) << U_WMRRECTANGLE_set(R16(20, 10, 100, 50));
    const std::string lines = Converted(Load(Placed(w)));
    EXPECT_NE(lines.find("0.5 0.5 0.5 rg"), std::string::npos) << lines;
}

namespace {

// An EMF of a green rectangle, 100 x 60 pixels.
std::vector<std::uint8_t> GreenEmf() {
    pgrtest::TRecords r;
    r << U_EMRCREATEBRUSHINDIRECT_set(1, logbrush_set(U_BS_SOLID, U_RGB(0, 255, 0), 0)) << U_EMRSELECTOBJECT_set(1)
      << U_EMRRECTANGLE_set(pgrtest::R(10, 10, 50, 30));
    return pgrtest::EmfBytes(r, 4, 100, 60);
}

// The chunks of an EMF as comment escapes of at most size bytes each; spoil may change a
// chunk's fields (count, current size, remaining, total) before it is written.
void Chunks(TWmf& w, const std::vector<std::uint8_t>& emf, std::size_t size,
            const std::function<void(std::size_t, std::uint32_t (&)[4])>& spoil = nullptr) {
    const std::size_t count = (emf.size() + size - 1) / size;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = i * size, n = std::min(size, emf.size() - from);
        std::uint32_t fields[4] = {static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(n),
                                   static_cast<std::uint32_t>(emf.size() - from - n), static_cast<std::uint32_t>(emf.size())};
        if (spoil) spoil(i, fields);
        std::vector<std::uint8_t> c(34);
        const std::uint32_t head[] = {0x43464D57, 1, 0x00010000};
        std::memcpy(c.data(), head, 12);  // the checksum (2 bytes) and the flags (4) stay 0
        std::memcpy(c.data() + 18, fields, 16);
        c.insert(c.end(), emf.begin() + static_cast<std::ptrdiff_t>(from), emf.begin() + static_cast<std::ptrdiff_t>(from + n));
        w << U_WMRESCAPE_set(0x000F /* MFCOMMENT */, static_cast<std::uint16_t>(c.size()), c.data());
    }
}

}  // namespace

// A file that carries its EMF in comment escapes is that EMF when the chunks make it whole and
// its header is sound; otherwise its own records are the picture.
TEST(WmfImport, TheEmfItCarriesIsThePicture) {
    struct TCase {
        const char* name;
        std::function<void(TWmf&, std::vector<std::uint8_t>)> chunks;
        bool carried;
    };
    const TCase cases[] = {
        {"whole", [](TWmf& w, std::vector<std::uint8_t> emf) { Chunks(w, emf, 100); }, true},
        {"one chunk", [](TWmf& w, std::vector<std::uint8_t> emf) { Chunks(w, emf, 8000); }, true},
        {"a chunk missing",
         [](TWmf& w, std::vector<std::uint8_t> emf) {
             Chunks(w, emf, 100);
             w.records.erase(w.records.begin() + 1);
         },
         false},
        {"a size that is more than the chunk holds",
         [](TWmf& w, std::vector<std::uint8_t> emf) { Chunks(w, emf, 100, [](std::size_t i, auto& f) { f[1] += i == 0 ? 4 : 0; }); },
         false},
        {"the whole larger than the file",
         [](TWmf& w, std::vector<std::uint8_t> emf) { Chunks(w, emf, 100, [](std::size_t, auto& f) { f[2] += 1 << 30, f[3] += 1 << 30; }); },
         false},
        {"chunks that disagree on their count",
         [](TWmf& w, std::vector<std::uint8_t> emf) { Chunks(w, emf, 100, [](std::size_t i, auto& f) { f[0] += i == 1; }); },
         false},
        {"no EMF header",
         [](TWmf& w, std::vector<std::uint8_t> emf) {
             emf[40] = 'X';
             Chunks(w, emf, 100);
         },
         false},
    };
    for (const TCase& c : cases) {
        TWmf w;
        c.chunks(w, GreenEmf());
        w << SolidBrush(U_RGB(255, 0, 0)) << U_WMRSELECTOBJECT_set(0) << U_WMRRECTANGLE_set(R16(20, 10, 100, 50));
        for (const bool placeable : {true, false}) {
            const TMetafile mf = Load(placeable ? Placed(w) : w.Bytes());
            const std::string lines = Converted(mf);
            EXPECT_EQ(lines.find("0 1 0 rg") != std::string::npos, c.carried) << c.name << ": " << lines;
            EXPECT_EQ(lines.find("1 0 0 rg") != std::string::npos, !c.carried) << c.name << ": " << lines;
            EXPECT_FALSE(mf.Enhanced()) << c.name;
            // The placeable box gives the size; without it the carried EMF's frame does.
            if (placeable || c.carried) {
                EXPECT_EQ(mf.Width(), placeable ? 200 : 100) << c.name;
                EXPECT_EQ(mf.Height(), placeable ? 100 : 60) << c.name;
            }
        }
    }
}

// A file without a placeable header is sized by its records: the window in the scaling map
// modes (through its viewport when it sets one), the drawing's box in the others, in the
// mode's own unit in the metric modes; a picture of no physical size larger than a page's
// printable area (7.5 x 10 inches) is scaled down into it, whole.
TEST(WmfImport, AFileWithoutAPlaceableHeaderIsSizedByItsRecords) {
    struct TCase {
        const char* name;
        std::function<void(TWmf&)> records;
        int width, height;
        const char* rectangle;  // where the rectangle lands
    };
    const TCase cases[] = {
        {"window with its origin away from 0",
         [](TWmf& w) {
             w << U_WMRSETMAPMODE_set(U_MM_ANISOTROPIC) << U_WMRSETWINDOWORG_set(P16(200, 100))
               << U_WMRSETWINDOWEXT_set(P16(400, 300)) << U_WMRRECTANGLE_set(R16(220, 150, 340, 240));
         },
         400, 300, "15 737 90 67.5 re"},
        {"large window fitted into a page",
         [](TWmf& w) {
             w << U_WMRSETMAPMODE_set(U_MM_ANISOTROPIC) << U_WMRSETWINDOWORG_set(P16(0, 0))
               << U_WMRSETWINDOWEXT_set(P16(10000, 6000)) << U_WMRRECTANGLE_set(R16(1000, 1000, 9000, 5000));
         },
         720, 432, "54 572 432 216 re"},
        {"window through its viewport",
         [](TWmf& w) {
             w << U_WMRSETMAPMODE_set(U_MM_ANISOTROPIC) << U_WMRSETWINDOWEXT_set(P16(1000, 500));
             w.Words(0x020E, {100, 200});  // SETVIEWPORTEXT y, x (libUEMF's builder writes SETWINDOWEXT's number)
             w << U_WMRRECTANGLE_set(R16(0, 0, 500, 250));
         },
         200, 100, "0 804.5 75 37.5 re"},
        {"device units without a window",
         [](TWmf& w) { w << U_WMRRECTANGLE_set(R16(32, 20, 288, 180)); }, 256, 160, "0 722 192 120 re"},
        {"device units from a moved window origin",
         [](TWmf& w) { w << U_WMRSETWINDOWORG_set(P16(-50, -20)) << U_WMRRECTANGLE_set(R16(-50, -20, 50, 30)); }, 100, 50,
         "0 804.5 75 37.5 re"},
        {"twips, y upwards",
         [](TWmf& w) { w << U_WMRSETMAPMODE_set(U_MM_TWIPS) << U_WMRRECTANGLE_set(R16(0, 0, 1440, -720)); }, 96, 48,
         "0 806 72 36 re"},
    };
    for (const TCase& c : cases) {
        TWmf w;
        c.records(w);
        const TMetafile mf = Load(w.Bytes());
        EXPECT_EQ(mf.Width(), c.width) << c.name;
        EXPECT_EQ(mf.Height(), c.height) << c.name;
        const std::string lines = Converted(mf);
        EXPECT_NE(lines.find(c.rectangle), std::string::npos) << c.name << ": " << lines;
    }
}
