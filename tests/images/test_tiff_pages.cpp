// TIFF files as document pages: one page per directory, tall pictures in bands.
#include "document/PgrDocInternals.h"
#include "images/PgrTiff.h"

#include "support/PgrTestTools.h"

using namespace pagora;

namespace {

// Makes a TIFF with ImageMagick; returns its path.
std::string MakeTiff(const pgrtest::TTempDir& dir, const std::string& name, const std::string& arguments) {
    const std::string path = dir.File(name);
    const auto r = pgrtest::RunTool("convert " + arguments + " '" + path + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return path;
}

struct TListedImage {
    int page, width, height;
    std::string encoding;
};

std::vector<TListedImage> ListImages(const std::string& pdf) {
    const auto r = pgrtest::RunTool("pdfimages -list '" + pdf + "' | tail -n +3 | tr -s ' ' | sed 's/^ //' | cut -d' ' -f1,4,5,9");
    std::vector<TListedImage> out;
    std::istringstream in(r.Output);
    TListedImage item;
    while (in >> item.page >> item.width >> item.height >> item.encoding) out.push_back(item);
    return out;
}

std::string Write(const pgrtest::TTempDir& dir, const std::string& tiff, TPgrImageCompressionType compression,
                  TTIFFPaintType paint, int* pages = nullptr) {
    const std::string pdf = dir.File("out.pdf");
    TPagora doc;
    doc.SetAutoLaunch(false);
    doc.SetFileName(pdf);
    doc.BeginDoc();
    doc.AddTiffFromFile(tiff, compression, paint);
    if (pages) *pages = doc.PagesCount();
    doc.EndDoc();
    pgrtest::ExpectQpdfClean(pdf);
    return pdf;
}

}  // namespace

TEST(PgrTiffPages, EachDirectoryOnItsOwnPage) {
    PGR_REQUIRE_TOOLS("pdfinfo", "pdfimages", "convert");
    pgrtest::TTempDir dir;
    const std::string tiff = MakeTiff(dir, "three.tif",
                                      "-size 1728x1100 xc:white -fill black -draw 'rectangle 100,100 600,400' "
                                      "-size 300x200 xc:black -size 50x60 xc:gray -monochrome -compress Group4");
    int pages = 0;
    const std::string pdf = Write(dir, tiff, icCCITT42, tptResizePage, &pages);
    EXPECT_EQ(pages, 3);
    const auto images = ListImages(pdf);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].width, 1728);
    EXPECT_EQ(images[1].page, 2);
    EXPECT_EQ(images[2].height, 60);
    for (const auto& image : images) EXPECT_EQ(image.encoding, "ccitt");
    // The page takes the picture's size.
    const auto box = pgrtest::RunTool("pdfinfo -f 1 -l 1 -box '" + pdf + "' | grep 'Page    1 MediaBox' | tr -s ' '");
    EXPECT_NE(box.Output.find("MediaBox: 0.00 0.00 1728.00 1100.00"), std::string::npos) << box.Output;
}

TEST(PgrTiffPages, TallPicturesGoInBandsThatShareTheirSeamRow) {
    PGR_REQUIRE_TOOLS("pdfimages", "convert");
    const struct {
        int rows;
        std::vector<int> bands;
    } cases[] = {{1199, {1199}}, {1200, {1200}}, {2400, {1200, 1201}}};
    for (const auto& c : cases) {
        pgrtest::TTempDir dir;
        const std::string tiff =
            MakeTiff(dir, "tall.tif", "-size 40x" + std::to_string(c.rows) + " gradient:red-blue -compress LZW");
        for (auto paint : {tptResizePage, tptResizeImage}) {
            const auto images = ListImages(Write(dir, tiff, icFlate, paint));
            ASSERT_EQ(images.size(), c.bands.size()) << c.rows;
            for (std::size_t i = 0; i < images.size(); ++i) {
                EXPECT_EQ(images[i].height, c.bands[i]);
                EXPECT_EQ(images[i].encoding, "image");
            }
        }
    }
}

TEST(PgrTiffPages, JpegCompressedTiffKeepsItsColours) {
    PGR_REQUIRE_TOOLS("pdftoppm", "convert");
    pgrtest::TTempDir dir;
    const std::string tiff = MakeTiff(dir, "colour.tif", "-size 60x40 xc:red -compress JPEG");
    const std::string pdf = Write(dir, tiff, icFlate, tptResizePage);
    ASSERT_EQ(pgrtest::RunTool("pdftoppm -r 72 -singlefile '" + pdf + "' '" + dir.File("p") + "'").ExitCode, 0);
    const std::string ppm = pgrtest::ReadFile(dir.File("p.ppm"));
    const std::size_t at = ppm.find("255\n") + 4 + (20 * 60 + 30) * 3;
    ASSERT_LT(at + 2, ppm.size());
    EXPECT_GT(static_cast<unsigned char>(ppm[at]), 200);
    EXPECT_LT(static_cast<unsigned char>(ppm[at + 1]), 60);
    EXPECT_LT(static_cast<unsigned char>(ppm[at + 2]), 60);
}

// Little-endian TIFF surgery: the value of a tag of the first directory.
void SetTag(std::string& tiff, unsigned tag, std::uint32_t value) {
    const auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(tiff[at]) | static_cast<unsigned char>(tiff[at + 1]) << 8);
    };
    const std::size_t ifd = u16(4) | static_cast<std::size_t>(u16(6)) << 16;
    for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        if (u16(entry) != tag) continue;
        const std::size_t bytes = u16(entry + 2) == 3 ? 2 : 4;  // SHORT or LONG
        for (std::size_t k = 0; k < bytes; ++k) tiff[entry + 8 + k] = static_cast<char>(value >> (8 * k));
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

// A file libtiff cannot open raises the system's message followed by libtiff's reason, the first
// error it reported, which also goes to the error hook.
TEST(PgrTiffPages, FilesThatCannotBeOpenedSayWhy) {
    PGR_REQUIRE_TOOLS("convert");
    pgrtest::TTempDir dir;
    const std::string good = pgrtest::ReadFile(MakeTiff(dir, "good.tif", "-size 24x16 gradient:red-blue -endian LSB -compress None"));
    ASSERT_EQ(good.substr(0, 4), std::string("II*\0", 4));
    const auto edited = [&](unsigned tag, std::uint32_t value) {
        std::string t = good;
        SetTag(t, tag, value);
        return t;
    };
    std::string farDirectory = good;
    farDirectory[4] = farDirectory[5] = farDirectory[6] = '\xF0';
    farDirectory[7] = '\x7F';
    const struct {
        const char* What;
        std::string Bytes;
    } cases[] = {
        {"empty", ""},
        {"not a TIFF", "This is no TIFF file, only text."},
        {"header only", good.substr(0, 8)},
        {"directory past the end", farDirectory},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"zero width", edited(256, 0)},
        {"0 samples a pixel", edited(277, 0)},
        {"100 samples a pixel", edited(277, 100)},
    };
    TPagora doc;
    TMemoryStream out;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    static std::string first;
    TiffErrorHook = [](const std::string&, const std::string& message) {
        if (first.empty()) first = message;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        pgrtest::WriteFile(dir.File("bad.tif"), c.Bytes);
        first.clear();
        const std::string message =
            pgrtest::ErrorMessage([&] { doc.AddTiffFromFile(dir.File("bad.tif"), icFlate, tptResizePage); });
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(message, "Invalid tiff file name: " + first);
        EXPECT_TRUE(TPgrInternals::Doc(doc).XImages.empty());
    }
    TiffErrorHook = nullptr;
    EXPECT_EQ(doc.PagesCount(), 1);
}

TEST(PgrTiffPages, MissingOrDamagedFiles) {
    PGR_REQUIRE_TOOLS("convert");
    pgrtest::TTempDir dir;
    TPagora doc;
    TMemoryStream out;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.AddTiffFromFile(dir.File("none.tif"), icFlate, tptResizePage); }),
              "Invalid tiff file name: " + dir.File("none.tif") + ": Cannot open");
    // A file with damaged image data still gives a page: what could not be decoded stays white,
    // and libtiff's reason reaches the error hook.
    const std::string tiff = MakeTiff(dir, "whole.tif",
                                      "-size 200x200 gradient:black-white -define tiff:rows-per-strip=8 -compress LZW");
    std::string bytes = pgrtest::ReadFile(tiff);
    ASSERT_EQ(bytes.substr(0, 2), "II");
    const std::size_t ifd = static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8 |
                            static_cast<std::size_t>(static_cast<unsigned char>(bytes[6])) << 16;
    ASSERT_LT(ifd, bytes.size());
    for (std::size_t i = ifd / 2; i < ifd * 3 / 4; ++i) bytes[i] = static_cast<char>(0xFF);
    pgrtest::WriteFile(dir.File("cut.tif"), bytes);
    static int errors = 0;
    errors = 0;
    TiffErrorHook = [](const std::string&, const std::string&) { ++errors; };
    doc.AddTiffFromFile(dir.File("cut.tif"), icFlate, tptResizeImage);
    TiffErrorHook = nullptr;
    EXPECT_EQ(TPgrInternals::Doc(doc).XImages.size(), 1u);
    EXPECT_GT(errors, 0);
    doc.EndDoc();
    pgrtest::WriteFile(dir.File("cut.pdf"), out.DataString());
    pgrtest::ExpectQpdfClean(dir.File("cut.pdf"));
}
