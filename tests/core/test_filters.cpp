// Decode filters for stream data read from files: each filter's syntax and edge cases, damaged
// and hostile zlib data, and LZW data made by an independent encoder (libtiff's).
#include "core/PgrFilters.h"
#include "core/PgrSyntax.h"
#include "core/PgrZLib.h"

#include "support/PgrLoadTools.h"

#include <gtest/gtest.h>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace pagora;

namespace {

std::string Deflate(const std::string& data) {
    TMemoryStream dest;
    TZCompressionStream z(dest, zcMax);
    z.WriteString(data);
    z.Finish();
    return dest.DataString();
}

using pgrtest::ZlibZeros;

std::string Decode(const std::string& filter, const std::string& in) {
    std::string out;
    EXPECT_TRUE(PgrDecodeFilter(filter, in, out)) << filter;
    return out;
}

std::string ErrorOf(const std::string& filter, const std::string& in) {
    try {
        Decode(filter, in);
    } catch (const Exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(PgrFilters, DecodeTable) {
    const std::string hello = "Hello, filters! Hello, filters! Hello, filters!";
    const std::string z = Deflate(hello);
    const struct {
        const char* filter;
        std::string in;
        std::string out;
    } cases[] = {
        {"/ASCIIHexDecode", "4a4B>", "JK"},
        {"ASCIIHexDecode", "4>", "\x40"},
        {"ASCIIHexDecode", std::string("4\0a\t4\nB\f\r >41", 13), "JK"},  // six white-space bytes; data ends at >
        {"ASCIIHexDecode", "414", "A\x40"},                                // a lone last digit without >
        {"ASCIIHexDecode", ">", ""},
        {"/ASCII85Decode", "z~>", std::string(4, '\0')},
        {"ASCII85Decode", "5l~>", "A"},                                    // a final group of two characters
        {"ASCII85Decode", "87cURD]j7BEbo7~>", "Hello world"},
        {"ASCII85Decode", std::string("87cU\0RD]\tj7B\nEb\fo\r 7~>", 22), "Hello world"},
        {"ASCII85Decode", "z@:E^~>", std::string("\0\0\0\0abc", 7)},
        {"ASCII85Decode", "s8W-!", "\xff\xff\xff\xff"},                    // no end marker
        {"ASCII85Decode", "uuuuu~>", "\x08\x78\x0e\xc4"},                  // beyond 32 bits: modulo 2^32
        {"ASCII85Decode", "5~>", ""},
        {"/RunLengthDecode", std::string("\x02" "ABC\xfe" "D\x80" "ZZ", 9), "ABCDDD"},
        {"RunLengthDecode", std::string("\x81" "x", 2), std::string(128, 'x')},
        {"RunLengthDecode", std::string("\x05" "ab", 3), "ab"},          // cut short: what is there
        {"/LZWDecode", "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", "-----A---B"},  // bytes 45 45 45 45 45 65 45 45 45 66
        {"/FlateDecode", z, hello},
        {"FLATEDECODE", z + "trailing bytes", hello},
        {"/FlateDecode", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.filter, c.in), c.out) << c.filter << " " << c.in;
}

TEST(PgrFilters, CutFlateDataGivesAPrefix) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += std::to_string(i * 7919) + " ";
    const std::string z = Deflate(text);
    for (std::size_t cut : {std::size_t{2}, z.size() / 3, z.size() - 4, z.size() - 1}) {
        const std::string out = Decode("FlateDecode", z.substr(0, cut));
        EXPECT_EQ(out, text.substr(0, out.size())) << cut;
        if (cut >= z.size() - 4) {
            EXPECT_EQ(out, text) << cut;  // only the checksum is missing
        }
    }
}

TEST(PgrFilters, ErrorMessages) {
    std::string damaged = Deflate("some text that compresses, some text that compresses");
    damaged[2] = '\xff';  // a reserved block type
    std::string withDictionary;
    {
        z_stream s{};
        ASSERT_EQ(deflateInit(&s, 9), Z_OK);
        const char dict[] = "dictionary";
        deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dict), sizeof dict - 1);
        std::string in = "dictionary words";
        std::vector<Bytef> buf(256);
        s.next_in = reinterpret_cast<Bytef*>(in.data());
        s.avail_in = static_cast<uInt>(in.size());
        s.next_out = buf.data();
        s.avail_out = static_cast<uInt>(buf.size());
        ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
        withDictionary.assign(reinterpret_cast<char*>(buf.data()), buf.size() - s.avail_out);
        deflateEnd(&s);
    }
    const struct {
        const char* filter;
        std::string in;
        const char* message;
    } cases[] = {
        {"ASCIIHexDecode", "4aG0>", "Illegal character <47>"},
        {"ASCIIHexDecode", "4a\xab>", "Illegal character <ab>"},
        {"ASCII85Decode", "87cvR~>", "Illegal character <76>"},
        {"ASCII85Decode", "8z~>", "Illegal character <7a>"},          // z inside a group
        {"ASCII85Decode", "87\x01", "Illegal character <01>"},
        {"FlateDecode", damaged, "Decompression error: Data error (#-3)"},
        {"FlateDecode", "\x78\x9c garbage", "Decompression error: Data error (#-3)"},
        {"FlateDecode", "not zlib", "Decompression error: Data error (#-3)"},
        {"FlateDecode", withDictionary, "Decompression error: Need dictionary (#2)"},
        {"LZWDecode", "\x80\x10\x7f\xe0", "Decompression error: Data error (#-3)"},  // clear, 65, then 511
        {"LZWDecode", std::string("\x81\x00", 2), "Decompression error: Data error (#-3)"},  // 258 first
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.filter, c.in), c.message) << c.filter;
    // Decompression errors carry their class and code.
    try {
        Decode("FlateDecode", damaged);
    } catch (const EZDecompressionError& e) {
        EXPECT_EQ(e.ErrorCode(), -3);
    }
}

TEST(PgrFilters, UnknownFilterLeavesOutputAlone) {
    for (const char* name : {"/DCTDecode", "/CCITTFaxDecode", "/Fl", "/LZW", "", "/JBIG2Decode"}) {
        std::string out = "kept";
        EXPECT_FALSE(PgrDecodeFilter(name, "data", out)) << name;
        EXPECT_EQ(out, "kept");
    }
}

TEST(PgrFilters, LZWFromAnIndependentEncoder) {
    // libtiff's LZW is the same code: 9 to 12 bits, most significant bit first, clear and
    // end-of-data codes, widths growing one code early. Enough varied data fills the table
    // several times, so every width and each table reset is exercised.
    std::string data;
    std::uint32_t seed = 5;
    while (data.size() < 300000) {
        seed = seed * 1664525u + 1013904223u;
        if (seed >> 30 == 0) {
            data.append(static_cast<std::size_t>(seed >> 20 & 255) + 1, static_cast<char>(seed >> 8));
        } else {
            data += "word" + std::to_string(seed >> 22) + static_cast<char>(seed >> 12);
        }
    }
    const int width = 1000;
    const int height = static_cast<int>(data.size()) / width;
    data.resize(static_cast<std::size_t>(width) * height);
    const pgrtest::TTempDir dir;
    const std::string file = dir.File("lzw.tif");

    TIFF* out = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
    ASSERT_EQ(TIFFWriteEncodedStrip(out, 0, data.data(), static_cast<tmsize_t>(data.size())),
              static_cast<tmsize_t>(data.size()));
    TIFFClose(out);

    TIFF* in = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(in, nullptr);
    std::string raw(static_cast<std::size_t>(TIFFRawStripSize(in, 0)), '\0');
    ASSERT_EQ(TIFFReadRawStrip(in, 0, raw.data(), static_cast<tmsize_t>(raw.size())),
              static_cast<tmsize_t>(raw.size()));
    TIFFClose(in);

    ASSERT_LT(raw.size(), data.size());
    const std::string decoded = Decode("/LZWDecode", raw);
    ASSERT_EQ(decoded.size(), data.size());
    EXPECT_TRUE(decoded == data);
    // Without its end-of-data code the data still decodes (to at most what was there).
    const std::string cut = Decode("/LZWDecode", raw.substr(0, raw.size() / 2));
    EXPECT_EQ(cut, data.substr(0, cut.size()));
}

TEST(PgrFilters, InflateStreamLeavesTheRestOfTheSource) {
    const std::string text(100000, 'q');
    TMemoryStream source;
    source.WriteString("HEAD" + Deflate(text) + "TAIL");
    source.SetPosition(4);
    TMemoryStream dest;
    dest.WriteString("before:");
    PgrInflateStream(source, dest);
    EXPECT_EQ(dest.DataString(), "before:" + text);
    char tail[4];
    source.ReadBuffer(tail, 4);
    EXPECT_EQ(std::string(tail, 4), "TAIL");
    // The helper with an estimate gives the same bytes as without.
    const std::string z = Deflate(text);
    EXPECT_EQ(PgrInflateBuffer(z.data(), z.size(), 100000), text);
    EXPECT_EQ(PgrInflateBuffer(z.data(), z.size(), 1), text);
}

TEST(PgrFilters, DecodedSizeIsCapped) {
    // About a megabyte of zlib data that inflates to one byte more than the cap.
    const std::string bomb = ZlibZeros(kPgrMaxDecodedSize + 1);
    EXPECT_EQ(ErrorOf("/FlateDecode", bomb), "Decompression error: Insufficient memory (#-4)");
    TMemoryStream source, dest;
    source.WriteString(bomb);
    source.SetPosition(0);
    EXPECT_THROW(PgrInflateStream(source, dest), EZDecompressionError);
    EXPECT_LE(static_cast<std::size_t>(dest.Size()), kPgrMaxDecodedSize);
}

// A budget shared by several decodes holds them to one total, at every stage of a chain, and a
// chain whose last stage is Flate hands its output over in pieces and stops when told to.
TEST(PgrFilters, ChainsShareOneBudget) {
    const std::string block(3000, 'x');
    const std::string flate = Deflate(block);
    const auto run = [](const std::vector<std::string>& filters, const std::string& data, TPgrDecodeBudget& budget,
                        std::size_t stopAfter = SIZE_MAX) {
        std::string out;
        std::size_t pieces = 0;
        const bool known = PgrDecodeChain(filters, data, budget, [&](std::string_view piece) {
            out += piece;
            return ++pieces < stopAfter;
        });
        EXPECT_TRUE(known);
        return out;
    };

    TPgrDecodeBudget budget(7000);
    EXPECT_EQ(run({"FlateDecode"}, flate, budget), block);
    EXPECT_EQ(run({"/ASCIIHexDecode", "/FlateDecode"}, PgrStrToHex(flate), budget), block);
    EXPECT_EQ(budget.Left(), 7000 - 2 * 3000 - flate.size());
    EXPECT_THROW(run({"FlateDecode"}, flate, budget), EZDecompressionError);  // 3000 more than is left
    TPgrDecodeBudget tight(2999);
    EXPECT_THROW(run({"FlateDecode", "ASCIIHexDecode"}, Deflate(PgrStrToHex(block)), tight), EZDecompressionError);

    // No filter: the data as it is, for nothing. An unknown filter anywhere: nothing at all.
    TPgrDecodeBudget none(0);
    EXPECT_EQ(run({}, "raw", none), "raw");
    bool called = false;
    EXPECT_FALSE(PgrDecodeChain({"FlateDecode", "Crypt"}, flate, budget, [&](std::string_view) { return called = true; }));
    EXPECT_FALSE(called);

    // The first 64 KB piece of a stream that stands for more than the cap, and no more.
    TPgrDecodeBudget large;
    const std::string first = run({"FlateDecode"}, ZlibZeros(kPgrMaxDecodedSize + 1), large, 1);
    EXPECT_EQ(first.size(), 65536u);
    EXPECT_EQ(large.Left(), kPgrMaxDecodedSize - 65536);
}
