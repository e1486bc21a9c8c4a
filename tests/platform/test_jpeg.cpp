// JPEG pictures: header facts, byte-for-byte saving, compression of bitmaps and decoding, against
// ImageMagick's decoding of the fixtures that tests/fixtures/make_jpeg.sh makes.
#include <pagora/PgrJpeg.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace pagora;

namespace {

// EXPECT_TRUE does not end the function, so a file that cannot be opened records a failure and
// comes back as an empty vector. The raw ".rgb" samples are read through here as well as the
// ".jpg" files.
std::vector<std::uint8_t> readJpegFixture(const std::string& name) {
    std::ifstream in(std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/jpeg/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Largest difference of any channel between the bitmap and 8-bit RGB samples.
int largestDifference(const TBitmap& bmp, const std::vector<std::uint8_t>& rgb) {
    int most = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            // TColor keeps red in its low byte, then green, then blue, so shifts of 0, 8 and 16
            // pair with samples 0, 1 and 2.
            const TColor c = bmp.Pixels(x, y);
            // The samples are packed three to a pixel, rows from the top without padding: in a
            // bitmap 24 wide, pixel (2, 1) starts at (1 * 24 + 2) * 3 = 78. The vector must
            // therefore hold at least Width * Height * 3 bytes.
            const std::uint8_t* e = &rgb[(static_cast<std::size_t>(y) * bmp.Width() + x) * 3];
            most = std::max({most, std::abs((c & 0xFF) - e[0]), std::abs(((c >> 8) & 0xFF) - e[1]),
                             std::abs(((c >> 16) & 0xFF) - e[2])});
        }
    return most;
}

// Red grows from 0 to 255 across and green from 0 to 255 down, over a constant blue. Both sides
// must be at least 2, because the steps divide by w - 1 and h - 1.
TBitmap testPicture(int w, int h) {
    TBitmap bmp(pf24bit, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixels(x, y, RGB(x * 255 / (w - 1), y * 255 / (h - 1), 128));
    return bmp;
}

// A copy of a JPEG file whose frame header claims another size; only the header is changed.
std::vector<std::uint8_t> withClaimedSize(std::vector<std::uint8_t> file, int width, int height) {
    // Starts after the two-byte start-of-image marker and takes the first baseline (C0) or
    // progressive (C2) frame marker. The bound keeps the writes up to i + 8 inside the file.
    for (std::size_t i = 2; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            // Marker, segment length and sample precision fill the first five bytes; then come
            // height and width, high byte first. 16385 is written as 0x40 0x01.
            file[i + 5] = static_cast<std::uint8_t>(height >> 8);
            file[i + 6] = static_cast<std::uint8_t>(height);
            file[i + 7] = static_cast<std::uint8_t>(width >> 8);
            file[i + 8] = static_cast<std::uint8_t>(width);
            return file;
        }
    ADD_FAILURE() << "no frame header";
    return file;
}

}  // namespace

TEST(Jpeg, ReadsHeaderKeepsBytesAndDecodesLikeImageMagick) {
    const struct {
        const char* name;
        int components;
        bool inverted;
    } cases[] = {{"gray", 1, false}, {"rgb", 3, false}, {"cmyk", 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = readJpegFixture(std::string(c.name) + ".jpg");
        TJPEGImage jpeg;
        jpeg.LoadFromBuffer(file.data(), file.size());
        EXPECT_EQ(jpeg.Width(), 24);
        EXPECT_EQ(jpeg.Height(), 16);
        EXPECT_EQ(jpeg.Components(), c.components);
        EXPECT_EQ(jpeg.AdobeInverted(), c.inverted);
        jpeg.SetCompressionQuality(5);  // has no effect on a loaded file
        TMemoryStream saved;
        jpeg.SaveToStream(saved);
        EXPECT_EQ(saved.DataString(), std::string(file.begin(), file.end()));
        TBitmap bmp;
        bmp.Assign(jpeg);
        EXPECT_EQ(bmp.PixelFormat(), pf24bit);
        // Fatal, unlike the checks before it, because the next line indexes the samples by the
        // bitmap's width.
        ASSERT_EQ(bmp.Width(), 24);
        EXPECT_LE(largestDifference(bmp, readJpegFixture(std::string(c.name) + ".rgb")), 2);
    }
}

TEST(Jpeg, CompressesBitmapsAtTheQuality) {
    const TBitmap picture = testPicture(40, 30);
    std::size_t sizes[2] = {};
    const int qualities[2] = {10, 95};
    for (int i = 0; i < 2; ++i) {
        TJPEGImage jpeg;
        // The quality is set before the picture is assigned and its bytes are requested.
        jpeg.SetCompressionQuality(qualities[i]);
        jpeg.Assign(picture);
        EXPECT_EQ(jpeg.Width(), 40);
        const auto data = jpeg.Data();
        sizes[i] = data.size();
        TJPEGImage reread;
        reread.LoadFromBuffer(data.data(), data.size());
        EXPECT_EQ(reread.Components(), 3);
        TBitmap back;
        back.Assign(reread);
        EXPECT_EQ(back.Height(), 30);
        // Only the picture saved at 95 is compared by pixel; the one at 10 matters for its size,
        // compared after the loop.
        if (qualities[i] == 95) {
            int most = 0;
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x)
                    for (int s = 0; s < 24; s += 8)
                        most = std::max(most, std::abs(((back.Pixels(x, y) >> s) & 0xFF) - ((picture.Pixels(x, y) >> s) & 0xFF)));
            EXPECT_LE(most, 6);
        }
    }
    EXPECT_LT(sizes[0], sizes[1]);
}

TEST(Jpeg, DamagedDataRaisesWithTheDecodersMessage) {
    const auto good = readJpegFixture("rgb.jpg");
    // 16385 * 16384 is one column of 16384 pixels over 2^28, the nearest miss at that height,
    // while 65500 * 65500 = 4,290,250,000 would not even fit a signed 32-bit int.
    const struct {
        const char* what;
        std::vector<std::uint8_t> data;
        const char* message;
    } cases[] = {
        {"empty", {}, "JPEG error: Empty input file"},
        {"not a JPEG", {'B', 'M', 0, 0}, "JPEG error: Not a JPEG file: starts with 0x42 0x4d"},
        {"header cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), "JPEG error: JPEG datastream contains no image"},
        // The same limit, and message, as for every other picture.
        {"claims 65500 x 65500", withClaimedSize(good, 65500, 65500), BitmapTooLargeMessage},
        {"claims 2^28 + 16384 pixels", withClaimedSize(good, 16385, 16384), BitmapTooLargeMessage},
    };
    for (const auto& c : cases) {
        TJPEGImage jpeg;
        try {
            jpeg.LoadFromBuffer(c.data.data(), c.data.size());
            // Reached only when the load does not throw; an exception of another type escapes the
            // handler and fails the test.
            ADD_FAILURE() << c.what << " loaded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
        EXPECT_EQ(jpeg.Width(), 0) << c.what;  // unchanged
    }
    TJPEGImage atLimit;  // exactly 2^28 pixels is still accepted
    const auto limit = withClaimedSize(good, 16384, 16384);
    // Only the claimed size has changed, the coded data is still that of the small fixture, so
    // this checks loading and never decodes the pixels.
    atLimit.LoadFromBuffer(limit.data(), limit.size());
    EXPECT_EQ(atLimit.Width(), 16384);
    TJPEGImage empty;
    // Assigning a bitmap without pixels must succeed; the error is due only when the compressed
    // bytes are requested.
    empty.Assign(TBitmap(pf24bit, 0, 0));
    EXPECT_THROW(empty.Data(), EInvalidGraphic);
}
