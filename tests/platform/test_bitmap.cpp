// Bitmaps: pixel formats and their conversions, and the BMP reader against ImageMagick's own
// decoding of the same files (tests/fixtures/make_bmp.sh makes them).
#include <pagora/PgrBitmap.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace pagora;

namespace {

// A file that can't be opened records a failure and gives an empty vector. EXPECT is used because
// ASSERT needs a function returning void, so callers go on and must check sizes before they index.
std::vector<std::uint8_t> readFile(const std::string& name) {
    std::ifstream in(std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/bmp/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes low byte first, as BMP fields are stored: 16385 (0x4001) becomes 01 40 00 00. It
// overwrites in place, so d must already hold at + 4 bytes.
void put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Catches just EInvalidGraphic; another exception type escapes and fails the test. "no error"
// can't match an expected message, since those all begin with the common prefix.
std::string loadError(const std::vector<std::uint8_t>& data) {
    TBitmap bmp;
    try {
        bmp.LoadFromBuffer(data.data(), data.size());
    } catch (const EInvalidGraphic& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(BitmapBmp, DecodesEveryFormLikeImageMagick) {
    // The name is the stem of two fixtures, the .bmp to load and the .rgb with the expected
    // pixels. The format is what the bitmap must report after loading, so 15 and 16 bits are told
    // apart by their masks.
    const struct {
        const char* name;
        TPixelFormat format;
    } cases[] = {
        {"pal1", pf1bit},       {"core1", pf1bit},          {"pal4", pf4bit},        {"rle4", pf4bit},
        {"pal8", pf8bit},       {"rle8", pf8bit},           {"rle8codes", pf8bit},   {"core8", pf8bit},
        {"topdown8", pf8bit},   {"os2full8", pf8bit},       {"bf555", pf15bit},      {"bf565", pf16bit},
        {"info40masks565", pf16bit}, {"info52_565", pf16bit}, {"info56_565", pf16bit}, {"rgb24", pf24bit},
        {"core24", pf24bit},    {"topdown24", pf24bit},     {"os2short24", pf24bit}, {"rgb32", pf32bit},
        {"bf32alpha", pf32bit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = readFile(std::string(c.name) + ".bmp");
        const auto expected = readFile(std::string(c.name) + ".rgb");
        TBitmap bmp;
        bmp.LoadFromBuffer(file.data(), file.size());
        // The size has to be right before the pixel loop, which uses 13 and 7 as fixed bounds.
        ASSERT_EQ(bmp.Width(), 13);
        ASSERT_EQ(bmp.Height(), 7);
        EXPECT_EQ(bmp.PixelFormat(), c.format);
        ASSERT_EQ(expected.size(), 13u * 7u * 3u);
        int wrong = 0;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                // The .rgb file is three bytes per pixel, top row first, without row padding.
                // Pixel (12, 6) starts at (6 * 13 + 12) * 3 = 270, the last triple of 273 bytes.
                const std::uint8_t* e = &expected[(y * 13 + x) * 3];
                // wrong++ runs on each mismatch, so the count is complete, but only the first
                // three are printed.
                if (bmp.Pixels(x, y) != RGB(e[0], e[1], e[2]) && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " got " << bmp.Pixels(x, y)
                                  << " want " << RGB(e[0], e[1], e[2]);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(BitmapBmp, ReadsFromStreamPosition) {
    const auto file = readFile("rgb24.bmp");
    TMemoryStream stream;
    stream.WriteString("junk");
    stream.WriteBuffer(file.data(), file.size());
    // Skips the four bytes of "junk". The data offset in the BMP header counts from the start of
    // the picture, so a reader that took it from the start of the stream would get shifted pixels.
    stream.SetPosition(4);
    TBitmap bmp;
    bmp.LoadFromStream(stream);
    TBitmap direct;
    direct.LoadFromBuffer(file.data(), file.size());
    EXPECT_EQ(bmp.Pixels(12, 6), direct.Pixels(12, 6));
}

TEST(BitmapBmp, DamagedFilesRaiseClearErrors) {
    const auto rgb24 = readFile("rgb24.bmp");
    const auto pal8 = readFile("pal8.bmp");
    const auto rle8 = readFile("rle8codes.bmp");
    const auto rle4 = readFile("rle4.bmp");
    const auto bf565 = readFile("info40masks565.bmp");
    const auto info52 = readFile("info52_565.bmp");
    // Joins the low two bytes of the data offset, low byte first. The RLE8 edits capture the
    // result by value and change codes relative to it.
    const std::size_t rleData = rle8[10] | (rle8[11] << 8);  // where the RLE8 codes start
    using Edit = std::function<void(std::vector<std::uint8_t>&)>;
    // Each case damages a good file in one respect, so the reader should get past its earlier
    // checks and stop at the one named. A change in the order of those checks can change which
    // message appears.
    const struct {
        const char* what;
        const std::vector<std::uint8_t>* base;
        // Some numbers: 0xFFFFFFF3 is -13 as a signed width. A row of 13 pixels is padded to 16 at
        // both 8 and 4 bits, so a run of 17 overshoots even the padding. Masks after a 40-byte
        // header start at 54; three end at 66, so a cut at 60 splits them, and compression 6 wants
        // a fourth, up to 70.
        Edit edit;
        // Holds only the part after the common prefix, which the loop adds.
        const char* message;
    } cases[] = {
        {"empty", &rgb24, [](auto& d) { d.clear(); }, "file too short"},
        {"signature", &rgb24, [](auto& d) { d[0] = 'X'; }, "not a BMP file"},
        {"header size 20", &rgb24, [](auto& d) { put32(d, 14, 20); }, "unsupported header size"},
        {"header past end", &rgb24, [](auto& d) { put32(d, 14, 124); d.resize(100); }, "header past the end of the file"},
        {"zero width", &rgb24, [](auto& d) { put32(d, 18, 0); }, "width or height out of range"},
        {"negative width", &rgb24, [](auto& d) { put32(d, 18, 0xFFFFFFF3u); }, "width or height out of range"},
        {"zero height", &rgb24, [](auto& d) { put32(d, 22, 0); }, "width or height out of range"},
        {"most negative height", &rgb24, [](auto& d) { put32(d, 22, 0x80000000u); }, "width or height out of range"},
        {"2^28 + 1 pixels", &rgb24, [](auto& d) { put32(d, 18, 16385); put32(d, 22, 16384); }, "picture too large"},
        {"huge both ways", &rgb24, [](auto& d) { put32(d, 18, 0x7FFFFFFF); put32(d, 22, 0x7FFFFFFF); }, "picture too large"},
        {"bit count 7", &rgb24, [](auto& d) { d[28] = 7; }, "unsupported bit count"},
        {"compression 4", &rgb24, [](auto& d) { put32(d, 30, 4); }, "unsupported compression"},
        {"rows cut short", &rgb24, [](auto& d) { d.pop_back(); }, "pixel data past the end of the file"},
        {"tall picture", &rgb24, [](auto& d) { put32(d, 22, 1000); }, "pixel data past the end of the file"},
        {"data offset past end", &rgb24, [](auto& d) { put32(d, 10, 100000); }, "pixel data offset out of range"},
        {"data offset in header", &rgb24, [](auto& d) { put32(d, 10, 20); }, "pixel data offset out of range"},
        {"palette of 257", &pal8, [](auto& d) { put32(d, 46, 257); }, "palette larger than the bit depth allows"},
        {"palette past end", &pal8, [](auto& d) { put32(d, 46, 256); d.erase(d.begin() + 14 + 40 + 4 * 100, d.end()); }, "palette past the end of the file"},
        {"RLE8 run past row padding", &rle8, [=](auto& d) { d[rleData] = 17; }, "compressed run past the end of the row"},
        {"RLE8 literal past row", &rle8, [=](auto& d) { d[rleData] = 0; d[rleData + 1] = 17; }, "compressed run past the end of the row"},
        {"RLE8 move past image", &rle8, [=](auto& d) { d[rleData] = 0; d[rleData + 1] = 2; d[rleData + 2] = 17; d[rleData + 3] = 0; }, "compressed data moves past the image"},
        {"RLE8 cut short", &rle8, [=](auto& d) { d.resize(rleData + 7); }, "compressed data past the end of the file"},
        {"RLE8 top-down", &rle8, [](auto& d) { put32(d, 22, static_cast<std::uint32_t>(-7)); }, "compressed picture stored top-down"},
        {"RLE8 with 4 bits", &rle8, [](auto& d) { d[28] = 4; put32(d, 46, 16); }, "RLE8 needs 8 bits per pixel"},
        {"RLE4 run past row", &rle4, [&](auto& d) { d[rle4[10]] = 17; }, "compressed run past the end of the row"},
        {"RLE4 below last row", &rle4, [](auto& d) { d.pop_back(); d.pop_back(); d.push_back(0); d.push_back(0); d.push_back(2); d.push_back(0x22); }, "compressed run below the last row"},
        {"mask with a gap", &bf565, [](auto& d) { put32(d, 54, 0xF0F0); }, "bit masks not contiguous"},
        {"mask outside pixel", &bf565, [](auto& d) { put32(d, 54, 0x1F0000); }, "bit masks outside the pixel"},
        {"masks past end", &bf565, [](auto& d) { d.resize(60); }, "bit masks past the end of the file"},
        {"52-byte header, alpha fields, no data", &info52, [](auto& d) { put32(d, 30, 6); d.resize(14 + 52); }, "pixel data past the end of the file"},
        {"alpha mask past end", &bf565, [](auto& d) { put32(d, 30, 6); d.resize(14 + 40 + 12); }, "bit masks past the end of the file"},
    };
    for (const auto& c : cases) {
        // Edits work on a copy because many cases share one base file.
        auto data = *c.base;
        c.edit(data);
        EXPECT_EQ(loadError(data), std::string("Bitmap image is not valid: ") + c.message) << c.what;
    }
}

TEST(BitmapBmp, RleSkippedPixelsAreIndexZero) {
    // 4 x 2 RLE8 picture: bottom row "run of 2 x index 3, end of line", then a move of 3 to the
    // right on the top row and one literal pixel; the pixels passed over stay index 0.
    const std::uint8_t rle[] = {2, 3, 0, 0, 0, 2, 3, 0, 1, 5, 0, 1};
    // File header, info header and eight palette entries of four bytes make 86 bytes; the codes
    // are appended behind them.
    std::vector<std::uint8_t> d(14 + 40 + 4 * 8, 0);
    d[0] = 'B';
    d[1] = 'M';
    // Must be taken before the codes are appended, while the size is still the offset where they
    // will start.
    put32(d, 10, static_cast<std::uint32_t>(d.size()));
    put32(d, 14, 40);
    put32(d, 18, 4);
    // A positive height means rows are stored bottom-up, so the first codes fill y = 1.
    put32(d, 22, 2);
    d[26] = 1;
    d[28] = 8;
    put32(d, 30, 1);
    put32(d, 46, 8);
    for (int i = 0; i < 8; ++i) d[54 + 4 * i] = static_cast<std::uint8_t>(i * 30);  // blue = index * 30
    d.insert(d.end(), std::begin(rle), std::end(rle));
    TBitmap bmp;
    bmp.LoadFromBuffer(d.data(), d.size());
    // Listed top row first. Codes 2, 3 set x 0 and 1 of the bottom row; 0, 0 ends it; 0, 2, 3, 0
    // moves to x = 3 on the row above, where 1, 5 writes index 5. The scan line is read directly,
    // so indices are compared, not colours.
    const int want[2][4] = {{0, 0, 0, 5}, {3, 3, 0, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(bmp.ScanLine(y)[x], want[y][x]) << x << "," << y;
}

// The cases pin the threshold from both sides: grey turns white at 128 and pure green at 218. They
// also show that channels are weighted: magenta averages 170 yet goes black, while lime averages
// 85 and goes white.
TEST(Bitmap, MonochromeByLuminanceThreshold) {
    const struct {
        TColor color;
        bool white;
    } cases[] = {
        {clBlack, false}, {clWhite, true}, {RGB(128, 128, 128), true}, {RGB(127, 127, 127), false},
        {clRed, false},   {clLime, true},  {RGB(0, 0, 255), false},    {clYellow, true},
        {RGB(255, 0, 255), false}, {RGB(0, 218, 0), true}, {RGB(0, 217, 0), false},
    };
    // One pixel per case, with the width taken from the table, so a new case is covered without
    // other edits.
    TBitmap bmp(pf24bit, static_cast<int>(std::size(cases)), 1);
    for (int i = 0; i < bmp.Width(); ++i) bmp.SetPixels(i, 0, cases[i].color);
    bmp.SetMonochrome(true);
    EXPECT_EQ(bmp.PixelFormat(), pf1bit);
    EXPECT_TRUE(bmp.Monochrome());
    EXPECT_EQ(bmp.Palette(), (std::vector<TColor>{clBlack, clWhite}));
    for (int i = 0; i < bmp.Width(); ++i)
        EXPECT_EQ(bmp.Pixels(i, 0), cases[i].white ? clWhite : clBlack) << std::hex << cases[i].color;
}

TEST(Bitmap, PixelFormatConversions) {
    const TColor colors[] = {clBlack, clWhite, RGB(200, 16, 90), RGB(7, 130, 255), clTeal};
    const int n = static_cast<int>(std::size(colors));
    // Direct formats carry the colour, to the precision of the format.
    const struct {
        TPixelFormat format;
        int mask;  // bits of each 8-bit channel that survive
    } direct[] = {{pf24bit, 0xFF}, {pf32bit, 0xFF}, {pf15bit, 0xF8}, {pf16bit, 0xF8}};
    for (const auto& f : direct) {
        // The colours go in the second row, so a conversion that steps wrongly from row to row
        // shows up.
        TBitmap bmp(pf24bit, n, 2);
        for (int i = 0; i < n; ++i) bmp.SetPixels(i, 1, colors[i]);
        bmp.SetPixelFormat(f.format);
        // Going back to 24 bits lets the channels be compared directly. With mask 0xF8 the low
        // three bits are ignored: 90 (0x5A) needs to match only as 0x58. The sixth green bit of
        // pf16bit is not checked.
        bmp.SetPixelFormat(pf24bit);
        for (int i = 0; i < n; ++i) {
            const TColor m = RGB(f.mask, f.mask, f.mask);
            EXPECT_EQ(bmp.Pixels(i, 1) & m, colors[i] & m) << f.format << " " << i;
        }
    }
    // 4 bits: the sixteen standard colours, nearest match.
    TBitmap four(pf24bit, 3, 1);
    four.SetPixels(0, 0, RGB(250, 5, 5));
    four.SetPixels(1, 0, RGB(120, 130, 125));
    four.SetPixels(2, 0, clTeal);
    four.SetPixelFormat(pf4bit);
    EXPECT_EQ(four.Palette().size(), 16u);
    EXPECT_EQ(four.Pixels(0, 0), clRed);
    EXPECT_EQ(four.Pixels(1, 0), clGray);
    EXPECT_EQ(four.Pixels(2, 0), clTeal);
    // 1 and 4 bits go to 8 keeping indices and palette, and back.
    TBitmap one(pf1bit, 9, 1);
    // White comes first, the reverse of the palette SetMonochrome gives, so a conversion that
    // rebuilt the palette instead of keeping it would be caught.
    one.SetPalette({clWhite, clRed});
    // The leftmost pixel is the top bit: 0xA5 is 1 0 1 0 0 1 0 1, and the 0x80 in the next byte
    // sets the ninth pixel.
    one.ScanLine(0)[0] = 0xA5;
    one.ScanLine(0)[1] = 0x80;
    one.SetPixelFormat(pf8bit);
    EXPECT_EQ(one.Palette(), (std::vector<TColor>{clWhite, clRed}));
    const std::uint8_t want[] = {1, 0, 1, 0, 0, 1, 0, 1, 1};
    EXPECT_EQ(std::memcmp(one.ScanLine(0), want, 9), 0);
    one.SetPixelFormat(pf1bit);
    EXPECT_EQ(one.ScanLine(0)[0], 0xA5);
    // Nine pixels use one bit of the second byte; the other seven are padding, so they are masked
    // out.
    EXPECT_EQ(one.ScanLine(0)[1] & 0x80, 0x80);
    EXPECT_EQ(one.Pixels(8, 0), clRed);
}

// Each copy owns its pixels; a moved bitmap hands them over whole.
TEST(Bitmap, CopiesOwnTheirPixels) {
    TBitmap a(pf24bit, 3, 2);
    a.SetPixels(2, 1, clRed);
    TBitmap b = a;
    b.SetPixels(0, 0, clBlue);
    // This pixel of a was never set, so it also shows that a new 24-bit bitmap starts black.
    EXPECT_EQ(a.Pixels(0, 0), clBlack);
    EXPECT_EQ(b.Pixels(2, 1), clRed);
    TBitmap c;
    // Assignment is tested apart from copy construction, and b is changed afterwards to show that
    // c kept its own blue.
    c = b;
    b.SetPixels(0, 0, clWhite);
    EXPECT_EQ(c.Pixels(0, 0), clBlue);
    const TBitmap d = std::move(c);
    EXPECT_EQ(d.Pixels(0, 0), clBlue);
    EXPECT_EQ(d.Pixels(2, 1), clRed);
    // With zero width there are no pixels to copy, but the height of 5 must still carry over.
    const TBitmap empty(pf8bit, 0, 5);
    const TBitmap e = empty;
    EXPECT_EQ(e.Width(), 0);
    EXPECT_EQ(e.Height(), 5);
}

TEST(Bitmap, SizesAreChecked) {
    TBitmap bmp(pf1bit, 5, 2);
    // Five pixels leave three spare bits in the first byte, which a fill may set. Widening to 12
    // turns those bits into pixels 5 to 7, so they have to be cleared.
    bmp.Fill(clWhite);
    bmp.SetWidth(12);
    EXPECT_EQ(bmp.Pixels(4, 1), clWhite);
    EXPECT_EQ(bmp.Pixels(5, 1), clBlack);  // widened part starts at 0, not at the old padding
    EXPECT_EQ(bmp.Pixels(11, 0), clBlack);
    // Zero is a valid size that makes the bitmap empty, whereas a negative one raises an error.
    bmp.SetHeight(0);
    EXPECT_TRUE(bmp.Empty());
    EXPECT_THROW(bmp.SetSize(-1, 5), EInvalidGraphic);
    // 32768 * 8193 is 2^28 + 32768 pixels. The limit is on the product, so a size can be refused
    // with both sides well within int.
    EXPECT_THROW(bmp.SetSize(1 << 15, (1 << 13) + 1), EInvalidGraphic);
    // One bit per pixel can index two colours, so a palette of three is refused.
    EXPECT_THROW(bmp.SetPalette(std::vector<TColor>(3)), EInvalidGraphic);
    // The height is still 0 from above, so even row 0 is out of range. This relies on the refused
    // SetSize calls leaving the size alone.
    EXPECT_THROW(bmp.ScanLine(0), EListError);
    EXPECT_THROW(bmp.SetPixelFormat(pfCustom), EInvalidGraphic);
}
