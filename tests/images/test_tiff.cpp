// The libtiff adapter: opening files and streams, the warning and error hooks, decoding pages top
// row first, and damaged files (truncated data, absurd sizes). Multi-page files are written with
// libtiff's own API here; the damaged ones are laid out by hand so that their data can be cut.
#include "images/PgrTiff.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace pagora;

namespace {

// One call of a hook, kept as copies of its two strings so that a test can look at them after the
// call has returned.
struct Report {
    std::string module, message;
};
// The recorders below are free functions with no fixture to write to, so the lists live here. They
// outlast a single test, which is why SetUp empties them.
std::vector<Report> errors, warnings;

void recordError(const std::string& module, const std::string& message) { errors.push_back({module, message}); }
void recordWarning(const std::string& module, const std::string& message) { warnings.push_back({module, message}); }

// Sets both hooks for one test and clears them afterwards, as they are process-wide.
class TiffHooks : public ::testing::Test {
protected:
    void SetUp() override {
        errors.clear();
        warnings.clear();
        TiffErrorHook = recordError;
        TiffWarningHook = recordWarning;
    }
    // GoogleTest runs this after a failed ASSERT too, so a broken test does not leave its
    // recorders installed for the next one.
    void TearDown() override {
        TiffErrorHook = nullptr;
        TiffWarningHook = nullptr;
    }
    static std::string TempName(const std::string& stem) {
        // The process id keeps test processes running side by side apart. Within one process the
        // same stem gives the same name, and no file is created here.
        return std::string(PAGORA_BINARY_DIR) + "/tiff_" + std::to_string(::getpid()) + "_" + stem + ".tif";
    }
};

// Colour of pixel (x, y) of page `page` of the multi-page fixture: bands of two colours, so that
// a page upside down or with red and blue exchanged shows.
TColor pageColor(int page, int y, int h) {
    // The border is at a third and not in the middle, with integer division: for 1199 rows, rows 0
    // to 398 are the top band.
    const bool top = y < h / 3;
    switch (page) {
    case 0: return top ? clBlack : clWhite;
    case 1: return top ? RGB(200, 30, 10) : RGB(10, 40, 220);
    default: return top ? RGB(20, 200, 40) : RGB(240, 240, 20);
    }
}

// compression is one of libtiff's COMPRESSION_ values. It also settles the pixel form, as
// writeMultiPage makes Group 4 pages 1-bit and the others 8-bit RGB.
struct PageLayout {
    int width, height, compression;
};

// Writes a multi-page TIFF with libtiff: a bilevel Group 4 page, an LZW RGB page and a JPEG RGB page.
void writeMultiPage(const std::string& name, const std::vector<PageLayout>& pages) {
    TIFF* tif = TIFFOpen(name.c_str(), "w");
    // A failed ASSERT ends this helper but not the test that called it, which is why the caller
    // checks again that the file opens.
    ASSERT_NE(tif, nullptr);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const PageLayout& layout = pages[p];
        const bool bilevel = layout.compression == COMPRESSION_CCITTFAX4;
        // Tags belong to one directory and start afresh after TIFFWriteDirectory, so they are set
        // for every page, before the first scanline is written.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, bilevel ? 1 : 3);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // MINISWHITE means a 0 bit is white, so a cleared line is a white row and the loop below
        // sets bits for black pixels alone.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
        // With 16 rows to a strip, 1199 rows make 74 full strips and a last one of 15 rows, while
        // 1200 and 2400 divide evenly. The bilevel page is one single strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, bilevel ? layout.height : 16);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        if (layout.compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
        // The size is worked out from the tags, so they must be set by now: 216 bytes for 1728
        // bilevel pixels, 111 for 37 RGB ones.
        std::vector<std::uint8_t> line(TIFFScanlineSize(tif));
        for (int y = 0; y < layout.height; ++y) {
            // Black bits are ORed in, so those of the row before must be cleared first.
            std::fill(line.begin(), line.end(), 0);
            for (int x = 0; x < layout.width; ++x) {
                const TColor c = pageColor(static_cast<int>(p), y, layout.height);
                if (bilevel) {
                    // The leftmost pixel is the highest bit: x = 10 falls into byte 1 with the
                    // mask 0x80 >> 2 = 0x20.
                    if (c == clBlack) line[x >> 3] |= 0x80 >> (x & 7);
                } else {
                    // TColor holds red in its lowest byte, and TIFF wants red first.
                    line[3 * x] = c & 0xFF;
                    line[3 * x + 1] = (c >> 8) & 0xFF;
                    line[3 * x + 2] = (c >> 16) & 0xFF;
                }
            }
            ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, 0), 1);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

// An uncompressed RGB TIFF laid out by hand: header, directory, then the strips, so that cutting
// the file cuts pixel data. Pixel (x, y) is (x * 10, y * 10, 99).
std::vector<std::uint8_t> handMadeTiff(std::uint32_t w, std::uint32_t h, std::uint32_t rowsPerStrip) {
    std::vector<std::uint8_t> d{'I', 'I', 42, 0};  // little-endian header
    // Both helpers write the low byte first, as the "II" in the header promises.
    auto u16 = [&](unsigned v) { d.push_back(v & 0xFF); d.push_back((v >> 8) & 0xFF); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    // Rounded up, so a rest of rows gets a strip of its own: 16 rows in fours make 4 strips, 65535
    // rows make 16384.
    const std::uint32_t strips = (h + rowsPerStrip - 1) / rowsPerStrip;
    // Must equal the number of entry calls below, since the directory states this count and the
    // array positions are computed from it.
    const unsigned entries = 10;
    const std::uint32_t extra = 8 + 2 + entries * 12 + 4;  // where the arrays start
    // For 16 x 16 in strips of 4 rows, the bit depths start at 134, the offsets at 140, the byte
    // counts at 156 and the pixels at 172.
    const std::uint32_t bitsAt = extra, offsetsAt = bitsAt + 6, countsAt = offsetsAt + 4 * strips;
    const std::uint32_t dataAt = countsAt + 4 * strips;
    u32(8);
    u16(entries);
    // An entry takes 12 bytes. Type 3 is a 16-bit value, and a single one fills the first half of
    // the value field, the rest being zero; in the other cases the field holds a 32-bit value or
    // the file position of an array.
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    // TIFF wants the entries in ascending order of their tags, so a new one has to go in its
    // numeric place.
    entry(256, 4, 1, w);
    entry(257, 4, 1, h);
    entry(258, 3, 3, bitsAt);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    // One 32-bit value fits the entry itself, so a single strip puts its data position here and no
    // pointer to an array.
    entry(273, 4, strips, strips == 1 ? dataAt : offsetsAt);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, rowsPerStrip);
    entry(279, 4, strips, strips == 1 ? rowsPerStrip * w * 3 : countsAt);
    entry(284, 3, 1, 1);
    // The position of the next directory; 0 ends the chain, so the file has one page.
    u32(0);
    // From here on the order must be that of the positions computed above: bit depths, offsets,
    // byte counts, pixels.
    u16(8), u16(8), u16(8);
    for (std::uint32_t s = 0; s < strips; ++s) u32(dataAt + s * rowsPerStrip * w * 3);
    // The last strip holds just the rows that remain: of 65535 rows, strip 16383 gets 65535 -
    // 65532 = 3.
    for (std::uint32_t s = 0; s < strips; ++s) u32(std::min(rowsPerStrip, h - s * rowsPerStrip) * w * 3);
    // For a huge size the file ends after the arrays. It claims pixels that it does not hold,
    // which keeps the data for the size tests small.
    if (static_cast<std::uint64_t>(w) * h < 100000)
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) d.insert(d.end(), {std::uint8_t(x * 10), std::uint8_t(y * 10), 99});
    return d;
}

}  // namespace

TEST_F(TiffHooks, MissingFileGivesNullAndOneHookCall) {
    const std::string name = TempName("missing");
    EXPECT_EQ(TTiffFile::Open(name), nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].module, "TIFFOpen");
    EXPECT_EQ(errors[0].message, name + ": Cannot open");

    // Without hooks nothing is shown.
    TiffErrorHook = nullptr;
    // libtiff's default handlers print to stderr, so an empty capture shows that they stay out of
    // use even when no hook is set.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TTiffFile::Open(name), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(TiffHooks, WrongModeAndNotATiffGiveNull) {
    // The file does not exist either, yet the message is about the mode, so the mode is judged
    // before the file is looked for.
    EXPECT_EQ(TTiffFile::Open(TempName("mode"), "x"), nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "\"x\": Bad mode");
    TMemoryStream junk;
    junk.WriteString("GIF89a and more bytes that are no TIFF");
    junk.SetPosition(0);
    EXPECT_EQ(TTiffFile::OpenStream(junk, "junk"), nullptr);
    // The list was not cleared in between, so this stands for exactly one further error.
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(TiffHooks, HooksGetModuleAndFormattedText) {
    // Calls libtiff directly and opens no file, so the adapter's handlers must already be in
    // place. The null module has to reach the hook as an empty string.
    TIFFWarning(nullptr, "%d pages of %s", 3, "text");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].module, "");
    EXPECT_EQ(warnings[0].message, "3 pages of text");
    TIFFError("Mod", "%s", std::string(5000, 'x').c_str());  // no length limit
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].module, "Mod");
    EXPECT_EQ(errors[0].message.size(), 5000u);
}

TEST(Tiff, SwapRedBlue) {
    // Four bytes make a pixel: the first and third change places, the second and the alpha byte
    // stay where they are.
    std::uint8_t pixels[] = {0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4};
    SwapRedBlue(2, 1, pixels);
    const std::uint8_t want[] = {0x33, 0x22, 0x11, 0x44, 3, 2, 1, 4};
    EXPECT_EQ(std::memcmp(pixels, want, sizeof want), 0);
    // A width of zero with five rows must leave the buffer untouched.
    SwapRedBlue(0, 5, pixels);
    EXPECT_EQ(std::memcmp(pixels, want, sizeof want), 0);
}

// Opening a file stands on its first page, and ReadDirectory moves on by one. The pages are read
// in order from one open file, so a decoder that leaves state behind would spoil the page after
// it.
TEST_F(TiffHooks, MultiPageFilesDecodeEveryPageUpright) {
    const struct {
        const char* what;
        std::vector<PageLayout> pages;
    } files[] = {
        {"1199 rows", {{1728, 1199, COMPRESSION_CCITTFAX4}, {37, 1199, COMPRESSION_LZW}, {40, 1199, COMPRESSION_JPEG}}},
        {"1200 rows", {{1728, 1200, COMPRESSION_CCITTFAX4}, {37, 1200, COMPRESSION_LZW}, {40, 1200, COMPRESSION_JPEG}}},
        {"2400 rows", {{2600, 2400, COMPRESSION_CCITTFAX4}, {37, 2400, COMPRESSION_LZW}, {40, 2400, COMPRESSION_JPEG}}},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        const std::string name = TempName("pages");
        writeMultiPage(name, f.pages);
        auto tif = TTiffFile::Open(name);
        ASSERT_NE(tif, nullptr);
        for (std::size_t p = 0; p < f.pages.size(); ++p) {
            if (p > 0) {
                ASSERT_TRUE(tif->ReadDirectory());
            }
            const PageLayout& layout = f.pages[p];
            EXPECT_EQ(tif->Width(), static_cast<std::uint32_t>(layout.width));
            EXPECT_EQ(tif->Height(), static_cast<std::uint32_t>(layout.height));
            TBitmap bmp;
            EXPECT_TRUE(tif->ReadImage(bmp));
            // Holds for the bilevel page as well: pages are decoded to 32 bits whatever form the
            // file has.
            ASSERT_EQ(bmp.PixelFormat(), pf32bit);
            ASSERT_EQ(bmp.Height(), layout.height);
            // JPEG does not give samples back exactly, so a channel may be off by 12 there; the
            // other two compressions are lossless and must match.
            const int tolerance = layout.compression == COMPRESSION_JPEG ? 12 : 0;
            // The first and last rows show a page upside down. The other two lie two rows from the
            // border, 398 and 402 for 1200 rows, to keep clear of the edge that JPEG blurs.
            for (int y : {0, layout.height / 3 - 2, layout.height / 3 + 2, layout.height - 1}) {
                // The last column is read, as an error in the row length shows there.
                const TColor want = pageColor(static_cast<int>(p), y, layout.height), got = bmp.Pixels(layout.width - 1, y);
                for (int s = 0; s < 24; s += 8)
                    EXPECT_NEAR((got >> s) & 0xFF, (want >> s) & 0xFF, tolerance) << "page " << p << " row " << y;
            }
        }
        EXPECT_FALSE(tif->ReadDirectory());
        // The message is evaluated only if the check fails, so errors[0] is not touched while the
        // list is empty.
        EXPECT_TRUE(errors.empty()) << errors[0].message;
        tif.reset();
        std::remove(name.c_str());
    }
}

TEST_F(TiffHooks, TruncatedDataLeavesWhiteAndCallsTheHook) {
    auto data = handMadeTiff(16, 16, 4);
    TMemoryStream whole;
    whole.WriteBuffer(data.data(), data.size());
    whole.SetPosition(0);
    auto tif = TTiffFile::OpenStream(whole, "whole");
    ASSERT_NE(tif, nullptr);
    TBitmap bmp;
    EXPECT_TRUE(tif->ReadImage(bmp));
    EXPECT_EQ(bmp.Pixels(3, 5), RGB(30, 50, 99));
    EXPECT_TRUE(errors.empty());

    // Of 768 bytes of pixels 432 remain, which is 9 rows. Strips 0 and 1, rows 0 to 7, are
    // complete, strip 2 has just its first row, and strip 3 has nothing.
    data.resize(data.size() - 16 * 3 * 7);  // the last 7 rows are gone
    TMemoryStream cut;
    cut.WriteBuffer(data.data(), data.size());
    cut.SetPosition(0);
    tif = TTiffFile::OpenStream(cut, "cut");
    ASSERT_NE(tif, nullptr);
    // The bitmap still holds the whole picture from the first read, so the white found below also
    // proves that the old pixels do not shine through.
    EXPECT_FALSE(tif->ReadImage(bmp));
    ASSERT_FALSE(errors.empty());
    // The last report is the one examined, as libtiff may have sent its own about the strips
    // before it.
    EXPECT_EQ(errors.back().module, "TIFFReadRGBAImage");
    EXPECT_EQ(errors.back().message, "cut: Cannot read the image data");
    EXPECT_EQ(bmp.Pixels(15, 7), RGB(150, 70, 99));  // rows of complete strips are there
    EXPECT_EQ(bmp.Pixels(0, 15), clWhite);
    // Row 12 is the first of the strip that is missing altogether.
    EXPECT_EQ(bmp.Pixels(15, 12), clWhite);
}

// libtiff itself refuses a directory of zero width or height; sizes it accepts but the library
// does not are refused before any memory is taken for them.
TEST_F(TiffHooks, AbsurdSizesAreRefusedBeforeUse) {
    // The first two sizes fail on opening, the others when the image is read. 16385 x 16384 is one
    // column more than 2^28 pixels, so it lies close above a round size, where the first two of
    // its group are far out.
    const struct {
        std::uint32_t w, h;
        bool libtiffRefuses;
    } cases[] = {{0, 16, true}, {16, 0, true}, {65535, 65535, false}, {1u << 28, 2, false}, {16385, 16384, false}};
    for (const auto& c : cases) {
        const auto data = handMadeTiff(c.w, c.h, 4);
        TMemoryStream stream;
        stream.WriteBuffer(data.data(), data.size());
        stream.SetPosition(0);
        // The check for a refused file asks whether any error came, so one from an earlier case
        // must not count.
        errors.clear();
        auto tif = TTiffFile::OpenStream(stream, "absurd");
        EXPECT_EQ(tif == nullptr, c.libtiffRefuses) << c.w << " x " << c.h;
        if (!tif) {
            EXPECT_FALSE(errors.empty());
            continue;
        }
        TBitmap bmp;
        try {
            tif->ReadImage(bmp);
            // Reached when ReadImage returns normally. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << c.w << " x " << c.h << " was read";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Invalid TIFF image size");
        }
    }
}

// Transparent parts of a picture with alpha come out as if laid on white paper, whether the
// file stores its colours premultiplied by alpha (associated) or not.
TEST_F(TiffHooks, AlphaIsCompositedOverWhite) {
    struct Pixel {
        std::uint8_t r, g, b, a;
        TColor want;
    };
    // Both files lead to the same colours. Associated samples just get 255 - alpha added: blue 128
    // at alpha 128 becomes 128 + 127 = 255, and red 0 becomes 127. Unassociated ones are first
    // multiplied by alpha / 255, so red 255 at alpha 64 becomes 64, then 64 + 191 = 255.
    const struct {
        const char* what;
        std::uint16_t extra;
        std::vector<Pixel> pixels;
    } files[] = {
        {"associated", EXTRASAMPLE_ASSOCALPHA,
         {{10, 20, 30, 255, RGB(10, 20, 30)}, {0, 0, 0, 0, clWhite}, {0, 0, 128, 128, RGB(127, 127, 255)},
          {64, 0, 0, 64, RGB(255, 191, 191)}}},
        {"unassociated", EXTRASAMPLE_UNASSALPHA,
         {{10, 20, 30, 255, RGB(10, 20, 30)}, {200, 100, 50, 0, clWhite}, {0, 0, 255, 128, RGB(127, 127, 255)},
          {255, 0, 0, 64, RGB(255, 191, 191)}}},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        const std::string name = TempName("alpha");
        TIFF* out = TIFFOpen(name.c_str(), "w");
        ASSERT_NE(out, nullptr);
        const auto w = static_cast<std::uint32_t>(f.pixels.size());
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 4);
        // Tells libtiff what the fourth sample means. It is the one tag that differs between the
        // two files, and it takes a count and a pointer.
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, &f.extra);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 1);
        std::vector<std::uint8_t> line;
        for (const Pixel& p : f.pixels) line.insert(line.end(), {p.r, p.g, p.b, p.a});
        ASSERT_EQ(TIFFWriteScanline(out, line.data(), 0, 0), 1);
        // Closing writes the directory of the single page, so it must come before the file is
        // opened for reading.
        TIFFClose(out);

        auto tif = TTiffFile::Open(name);
        ASSERT_NE(tif, nullptr);
        TBitmap bmp;
        EXPECT_TRUE(tif->ReadImage(bmp));
        for (std::uint32_t x = 0; x < w; ++x) EXPECT_EQ(bmp.Pixels(static_cast<int>(x), 0), f.pixels[x].want) << "pixel " << x;
        // Closes the file before it is removed.
        tif.reset();
        std::remove(name.c_str());
    }
}
