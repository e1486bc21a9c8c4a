// CCITT fax coding: exact bits for the cases that pin the format down, and round trips of whole
// pictures through libtiff's decoders (Group 4, Group 3 two-dimensional, and our one-dimensional
// row codes as the 1-D rows of Group 3 data).
#include "images/PgrCCITT.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace pagora;

namespace {

// A picture as rows of pixels, true = black.
using Picture = std::vector<std::vector<bool>>;

// A 1-bit bitmap of the picture. With whiteIsZero the palette is white, black, so the bits are
// the picture's pixels; otherwise the usual black, white and the bits are inverted. Bits past the
// width are set to the opposite of what a clean bitmap would hold, to show they are ignored.
TBitmap toBitmap(const Picture& pic, bool whiteIsZero = false) {
    const int h = static_cast<int>(pic.size()), w = h ? static_cast<int>(pic[0].size()) : 0;
    TBitmap bmp(pf1bit, w, h);
    if (whiteIsZero) bmp.SetPalette({clWhite, clBlack});
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bmp.ScanLine(y);
        if (w > 0) std::memset(row, 0xA5, bmp.RowStride());
        for (int x = 0; x < w; ++x) {
            const bool bit = pic[y][x] == whiteIsZero;
            const int shift = 7 - (x & 7);
            row[x >> 3] = static_cast<std::uint8_t>((row[x >> 3] & ~(1 << shift)) | (bit << shift));
        }
    }
    return bmp;
}

std::string encode(const Picture& pic, TCCITT kind, bool whiteIsZero = false) {
    TMemoryStream out;
    TVCCITTCompression coder;
    coder.SetCompressionType(kind);
    coder.SetStream(&out);
    coder.Execute(toBitmap(pic, whiteIsZero));
    return out.DataString();
}

// The bytes of a bit string, padded with 0 bits to the byte boundary.
std::string bitsToBytes(const std::string& bits) {
    std::string out;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        int v = 0;
        for (std::size_t j = 0; j < 8; ++j) v = (v << 1) | (i + j < bits.size() && bits[i + j] == '1');
        out.push_back(static_cast<char>(v));
    }
    return out;
}

std::string bytesToBits(const std::string& bytes) {
    std::string bits;
    for (unsigned char c : bytes)
        for (int i = 7; i >= 0; --i) bits += ((c >> i) & 1) ? '1' : '0';
    return bits;
}

Picture row(const std::string& pixels) {  // "B" black, anything else white
    std::vector<bool> r;
    for (char c : pixels) r.push_back(c == 'B');
    return {r};
}

Picture rows(std::initializer_list<std::string> lines) {
    Picture p;
    for (const auto& l : lines) p.push_back(row(l)[0]);
    return p;
}

std::string tempName() {
    static std::atomic<int> counter{0};
    return std::string(PAGORA_BINARY_DIR) + "/ccitt_" + std::to_string(::getpid()) + "_" +
           std::to_string(counter++) + ".tif";
}

// Wraps coded data in a one-strip TIFF with the given compression and decodes it with libtiff.
Picture decodeWithLibtiff(const std::string& data, int w, int h, int compression) {
    const std::string name = tempName();
    TIFF* out = TIFFOpen(name.c_str(), "w");
    EXPECT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    TIFFWriteRawStrip(out, 0, const_cast<char*>(data.data()), static_cast<tmsize_t>(data.size()));
    TIFFClose(out);

    Picture pic(h, std::vector<bool>(w));
    TIFF* in = TIFFOpen(name.c_str(), "r");
    EXPECT_NE(in, nullptr);
    std::vector<std::uint8_t> line(TIFFScanlineSize(in));
    for (int y = 0; y < h; ++y) {
        if (TIFFReadScanline(in, line.data(), y) < 0) {
            ADD_FAILURE() << "libtiff cannot decode row " << y;
            break;
        }
        for (int x = 0; x < w; ++x) pic[y][x] = (line[x >> 3] >> (7 - (x & 7))) & 1;  // 1 = black
    }
    TIFFClose(in);
    std::remove(name.c_str());
    return pic;
}

Picture makePicture(const std::string& kind, int w, int h) {
    Picture p(h, std::vector<bool>(w));
    std::mt19937 random(static_cast<unsigned>(w * 31 + h));
    if (kind == "ladder") {  // every terminating and make-up code of both colours, row after row
        std::vector<int> lengths;
        for (int n = 1; n < 64; ++n) lengths.insert(lengths.end(), {n, n});
        for (int k = 1; k <= 41; ++k) lengths.insert(lengths.end(), {64 * k, 64 * k, 64 * k + 37, 64 * k + 37});
        std::size_t next = 0;
        bool black = false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; black = !black) {
                const int len = next < lengths.size() ? lengths[next++] : 1;
                for (int i = 0; i < len && x < w; ++i) p[y][x++] = black;
            }
        return p;
    }
    for (int y = 0; y < h; ++y) {
        if (kind == "runs") {  // runs of every length up to beyond 2560
            bool black = y & 1;
            for (int x = 0; x < w;) {
                const int len = 1 + static_cast<int>(random() % (y % 3 == 0 ? 2700 : 70));
                for (int i = 0; i < len && x < w; ++i) p[y][x++] = black;
                black = !black;
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            if (kind == "black") p[y][x] = true;
            if (kind == "checker") p[y][x] = (x + y) & 1;
            if (kind == "random") p[y][x] = random() & 1;
        }
    }
    return p;
}

}  // namespace

TEST(CCITT, BitLevelCases) {
    const std::string eol = "000000000001";
    const struct {
        const char* what;
        TCCITT kind;
        Picture pic;
        std::string bits;
    } cases[] = {
        {"row starting black, 1-D: white run 0 first", CCITT31D, row("BBWWWWWW"), "00110101" "11" "1110"},
        {"all black, 1-D", CCITT31D, row("BBBBBBBB"), "00110101" "000101"},
        {"two rows, 1-D: no EOL, no alignment", CCITT31D, rows({"WWWWW", "BBBBB"}), "1100" "00110101" "0011"},
        {"2560 white: make-up 2560, white 0", CCITT31D, row(std::string(2560, 'W')), "000000011111" "00110101"},
        {"5200 white: 2560, 2560, 64, 16", CCITT31D, row(std::string(5200, 'W')),
         "000000011111" "000000011111" "11011" "101010"},
        {"1791 black: make-up 1728, black 63", CCITT31D, row(std::string(1791, 'B')),
         "00110101" "0000001100101" "000001100111"},
        {"1792 white: extended make-up", CCITT31D, row(std::string(1792, 'W')), "00000001000" "00110101"},
        {"all white, Group 4: V0 then EOFB", CCITT42D, row("WWWWWWWWWWWW"), "1" + eol + eol},
        {"all white, Group 3 2-D: EOL, tag 0, V0", CCITT32D, rows({"WWWW", "WWWW"}), eol + "0" "1" + eol + "0" "1"},
        {"horizontal mode", CCITT42D, row("WWBBBWWW"), "001" "0111" "10" "1" + eol + eol},
        {"horizontal mode, row starting black", CCITT42D, row("BBBBBBBW"),
         "001" "00110101" "00011" "1" + eol + eol},
        {"pass mode", CCITT42D, rows({"WBBWWWWW", "WWWWWWWW"}),
         "001" "000111" "11" "1" "0001" "1" + eol + eol},
        {"vertical right 1", CCITT42D, rows({"WWWBBWWW", "WWWWBBWW"}),
         "001" "1000" "11" "1" "011" "011" "1" + eol + eol},
        {"vertical left 2, right 3", CCITT42D, rows({"WWWWWBBBBWWW", "WWWBBBBBBBBB"}),
         "001" "1100" "011" "1" "000010" "0000011" + eol + eol},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(c.pic, c.kind), bitsToBytes(c.bits)) << c.what;
}

TEST(CCITT, EmptyAndWrongInput) {
    for (TCCITT kind : {CCITT31D, CCITT32D, CCITT42D}) {
        EXPECT_EQ(encode(Picture{}, kind), "");
        EXPECT_EQ(encode(Picture(3, std::vector<bool>{}), kind), "");
    }
    TVCCITTCompression coder;
    const TBitmap mono(pf1bit, 4, 4);
    try {
        coder.Execute(mono);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Output stream is empty.");
    }
    TMemoryStream out;
    coder.SetStream(&out);
    try {
        coder.Execute(TBitmap(pf8bit, 4, 4));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Incorrect image format.");
    }
    try {
        coder.CompressImage(TBitmap(pf24bit, 4, 4), 42, out);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Image format must be B/W.");
    }
    EXPECT_EQ(out.Size(), 0);
    EXPECT_EQ(coder.CompressionType(), CCITT31D);  // raised before the kind was taken
    coder.CompressImage(mono, 32, out);
    EXPECT_EQ(coder.CompressionType(), CCITT32D);
    coder.CompressImage(mono, 7, out);
    EXPECT_EQ(coder.CompressionType(), CCITT32D);
}

// A 1-bit bitmap whose palette puts white at index 0 codes the same picture as the usual one.
TEST(CCITT, PaletteDecidesWhichBitIsBlack) {
    const Picture pic = makePicture("random", 37, 5);
    for (TCCITT kind : {CCITT31D, CCITT32D, CCITT42D})
        EXPECT_EQ(encode(pic, kind, true), encode(pic, kind, false)) << kind;
}

TEST(CCITT, RoundTripsThroughLibtiff) {
    TIFFErrorHandler oldWarnings = TIFFSetWarningHandler(nullptr);
    for (int w : {1, 7, 1728, 2600, 5200}) {
        for (const char* kind : {"white", "black", "checker", "random", "runs", "ladder"}) {
            const int h = std::string(kind) == "ladder" ? (w == 5200 ? 46 : 0) : 6;
            if (h == 0) continue;
            const Picture pic = makePicture(kind, w, h);
            const std::string trace = std::string(kind) + " width " + std::to_string(w);
            EXPECT_EQ(decodeWithLibtiff(encode(pic, CCITT42D), w, h, COMPRESSION_CCITTFAX4), pic) << "G4 " << trace;
            EXPECT_EQ(decodeWithLibtiff(encode(pic, CCITT32D), w, h, COMPRESSION_CCITTFAX3), pic) << "G3 2-D " << trace;
            // Our 1-D rows for libtiff: each row's codes after an EOL and the tag bit 1 that marks a
            // 1-D row of Group 3 2-D data (whose decoder keeps room for the most runs a row can
            // have, which libtiff's pure 1-D decoder lacks at width 1728). Coding each row as a
            // picture of its own gives exactly its codes; the padding zeros are fill bits before
            // the next EOL, which the format allows.
            std::string g3;
            for (const auto& r : pic) g3 += "000000000001" "1" + bytesToBits(encode(Picture{r}, CCITT31D));
            EXPECT_EQ(decodeWithLibtiff(bitsToBytes(g3), w, h, COMPRESSION_CCITTFAX3), pic) << "1-D " << trace;
        }
    }
    TIFFSetWarningHandler(oldWarnings);
}
