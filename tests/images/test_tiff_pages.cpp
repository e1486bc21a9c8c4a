// TIFF files as document pages: one page per directory, tall pictures in bands.
#include "document/PgrDocInternals.h"
#include "images/PgrTiff.h"

#include "support/PgrTestTools.h"

#include <tiffio.h>

using namespace pagora;

namespace {

// Makes a TIFF with ImageMagick; returns its path.
std::string MakeTiff(const pgrtest::TTempDir& dir, const std::string& name, const std::string& arguments) {
    const std::string path = dir.File(name);
    // The arguments reach the shell as they are, so a caller must quote its own draw commands;
    // only the path is quoted here. EXPECT does not stop the caller: after a failed conversion the
    // failure is recorded and the path is returned all the same.
    const auto r = pgrtest::RunTool("convert " + arguments + " '" + path + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return path;
}

struct TListedImage {
    int page, width, height;
    std::string encoding;
};

std::vector<TListedImage> ListImages(const std::string& pdf) {
    // tail drops the two heading lines, tr squeezes the column padding and sed removes the leading
    // space, so that fields 1, 4, 5 and 9 are page, width, height and encoding, in the order of
    // TListedImage. A PDF without images leaves nothing to parse and gives an empty vector.
    const auto r = pgrtest::RunTool("pdfimages -list '" + pdf + "' | tail -n +3 | tr -s ' ' | sed 's/^ //' | cut -d' ' -f1,4,5,9");
    std::vector<TListedImage> out;
    std::istringstream in(r.Output);
    TListedImage item;
    while (in >> item.page >> item.width >> item.height >> item.encoding) out.push_back(item);
    return out;
}

// Takes one document from BeginDoc to EndDoc with the TIFF as its only content. The output is
// always out.pdf in the given directory, so a second call with the same directory replaces the
// first result.
std::string Write(const pgrtest::TTempDir& dir, const std::string& tiff, TPgrImageCompressionType compression,
                  TTIFFPaintType paint, int* pages = nullptr) {
    const std::string pdf = dir.File("out.pdf");
    TPagora doc;
    doc.SetAutoLaunch(false);
    doc.SetFileName(pdf);
    doc.BeginDoc();
    doc.AddTiffFromFile(tiff, compression, paint);
    // The count is taken while the document is still open, before EndDoc finishes it.
    if (pages) *pages = doc.PagesCount();
    doc.EndDoc();
    pgrtest::ExpectQpdfClean(pdf);
    return pdf;
}

}  // namespace

TEST(PgrTiffPages, EachDirectoryOnItsOwnPage) {
    PGR_REQUIRE_TOOLS("pdfinfo", "pdfimages", "convert");
    pgrtest::TTempDir dir;
    // The three pictures differ in size so that each can be told apart in the image list. Group 4
    // stores only one bit per pixel, hence -monochrome before it.
    const std::string tiff = MakeTiff(dir, "three.tif",
                                      "-size 1728x1100 xc:white -fill black -draw 'rectangle 100,100 600,400' "
                                      "-size 300x200 xc:black -size 50x60 xc:gray -monochrome -compress Group4");
    int pages = 0;
    const std::string pdf = Write(dir, tiff, icCCITT42, tptResizePage, &pages);
    EXPECT_EQ(pages, 3);
    const auto images = ListImages(pdf);
    // ASSERT, not EXPECT: the lines below index the first three entries.
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].width, 1728);
    EXPECT_EQ(images[1].page, 2);
    EXPECT_EQ(images[2].height, 60);
    for (const auto& image : images) EXPECT_EQ(image.encoding, "ccitt");
    // The page takes the picture's size.
    const auto box = pgrtest::RunTool("pdfinfo -f 1 -l 1 -box '" + pdf + "' | grep 'Page    1 MediaBox' | tr -s ' '");
    // One pixel becomes one point: 1728 x 1100 pixels give a box of 1728.00 x 1100.00.
    EXPECT_NE(box.Output.find("MediaBox: 0.00 0.00 1728.00 1100.00"), std::string::npos) << box.Output;
}

TEST(PgrTiffPages, TallPicturesGoInBandsThatShareTheirSeamRow) {
    PGR_REQUIRE_TOOLS("pdfimages", "convert");
    // A band holds up to 1200 rows, so 1199 and 1200 stay whole. With 2400 rows the second band
    // starts again at the last row of the first, row 1199 counted from 0, and has 2400 - 1199 =
    // 1201 rows.
    const struct {
        int rows;
        std::vector<int> bands;
    } cases[] = {{1199, {1199}}, {1200, {1200}}, {2400, {1200, 1201}}};
    for (const auto& c : cases) {
        pgrtest::TTempDir dir;
        const std::string tiff =
            MakeTiff(dir, "tall.tif", "-size 40x" + std::to_string(c.rows) + " gradient:red-blue -compress LZW");
        // Both ways of painting must split the picture alike. The second pass overwrites the PDF
        // of the first, which has been listed by then.
        for (auto paint : {tptResizePage, tptResizeImage}) {
            const auto images = ListImages(Write(dir, tiff, icFlate, paint));
            ASSERT_EQ(images.size(), c.bands.size()) << c.rows;
            for (std::size_t i = 0; i < images.size(); ++i) {
                EXPECT_EQ(images[i].height, c.bands[i]);
                // pdfimages prints "image" for pixels held without an image codec, which includes
                // Flate data.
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
    // The page is 60 x 40 points, so 72 dots per inch renders one pixel for each pixel of the
    // picture.
    ASSERT_EQ(pgrtest::RunTool("pdftoppm -r 72 -singlefile '" + pdf + "' '" + dir.File("p") + "'").ExitCode, 0);
    const std::string ppm = pgrtest::ReadFile(dir.File("p.ppm"));
    // The pixels start after the 4 bytes of "255\n", three bytes each. Row 20, column 30 of a 60
    // pixel wide page is (20 * 60 + 30) * 3 = 3690 bytes further on, in the middle of the picture.
    const std::size_t at = ppm.find("255\n") + 4 + (20 * 60 + 30) * 3;
    ASSERT_LT(at + 2, ppm.size());
    // The limits are loose because JPEG is lossy: pure red need not come back as exactly 255, 0,
    // 0.
    EXPECT_GT(static_cast<unsigned char>(ppm[at]), 200);
    EXPECT_LT(static_cast<unsigned char>(ppm[at + 1]), 60);
    EXPECT_LT(static_cast<unsigned char>(ppm[at + 2]), 60);
}

// Little-endian TIFF surgery: the value of a tag of the first directory.
void SetTag(std::string& tiff, unsigned tag, std::uint32_t value) {
    const auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(tiff[at]) | static_cast<unsigned char>(tiff[at + 1]) << 8);
    };
    // Bytes 4 to 7 of the header hold the offset of the first directory; it is put together from
    // two 16-bit halves, the low one first.
    const std::size_t ifd = u16(4) | static_cast<std::size_t>(u16(6)) << 16;
    for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries: tag at 0, type at 2, number
        // of values at 4, value at 8.
        const std::size_t entry = ifd + 2 + 12 * i;
        if (u16(entry) != tag) continue;
        const std::size_t bytes = u16(entry + 2) == 3 ? 2 : 4;  // SHORT or LONG
        // A SHORT occupies the first two bytes of the value field, low byte first: 34712 is 0x8798
        // and is stored as 98 87.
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
    // LSB order is what SetTag can read.
    const std::string good = pgrtest::ReadFile(MakeTiff(dir, "good.tif", "-size 24x16 gradient:red-blue -endian LSB -compress None"));
    // The length is given because the text contains a zero byte; without it the string would end
    // after "II*".
    ASSERT_EQ(good.substr(0, 4), std::string("II*\0", 4));
    // Works on a copy, so each case has one fault in an otherwise good file. Tag 256 is the image
    // width and tag 277 the number of samples per pixel.
    const auto edited = [&](unsigned tag, std::uint32_t value) {
        std::string t = good;
        SetTag(t, tag, value);
        return t;
    };
    std::string farDirectory = good;
    // Read low byte first, F0 F0 F0 7F is the offset 0x7FF0F0F0, far past the end of a 24 x 16
    // picture.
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
    // One document serves all the cases, so each failure must also leave it fit for the next call.
    TPagora doc;
    TMemoryStream out;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    // Static, so that the hook, a lambda without captures, can reach it.
    static std::string first;
    TiffErrorHook = [](const std::string&, const std::string& message) {
        if (first.empty()) first = message;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        pgrtest::WriteFile(dir.File("bad.tif"), c.Bytes);
        // The hook stores a message only while this is empty, so it has to be emptied before each
        // call or the reason of the previous case would be compared.
        first.clear();
        const std::string message =
            pgrtest::ErrorMessage([&] { doc.AddTiffFromFile(dir.File("bad.tif"), icFlate, tptResizePage); });
        EXPECT_FALSE(first.empty());
        // The expected text comes from the hook, not from a literal, so the test does not depend
        // on libtiff's wording for each fault.
        EXPECT_EQ(message, "Invalid tiff file name: " + first);
        EXPECT_TRUE(TPgrInternals::Doc(doc).XImages.empty());
    }
    // The hook outlives this test unless it is reset, and would go on storing messages from later
    // ones.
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
    // The offset below is assembled low byte first, which is right only for an "II" file.
    ASSERT_EQ(bytes.substr(0, 2), "II");
    const std::size_t ifd = static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8 |
                            static_cast<std::size_t>(static_cast<unsigned char>(bytes[6])) << 16;
    ASSERT_LT(ifd, bytes.size());
    // Overwrites only bytes between the header and the directory, from half to three quarters of
    // the way. Both ends stay intact, so the file still opens and the fault shows up during
    // decoding.
    for (std::size_t i = ifd / 2; i < ifd * 3 / 4; ++i) bytes[i] = static_cast<char>(0xFF);
    pgrtest::WriteFile(dir.File("cut.tif"), bytes);
    static int errors = 0;
    // Set again on each run, since a static keeps its count when the test is repeated in one
    // process.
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

// One 64 x 48 directory written by libtiff: black pixels in strips, or in 16 x 16 tiles, and one
// block stored as bytes its codec cannot decode when damaged is set.
struct TTiffLayout {
    // The defaults describe an uncompressed 8-bit grey picture. The cases below use designated
    // initializers, which must follow the order of these fields.
    std::uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISBLACK, bits = 8, samples = 1;
    // 48 rows are the whole picture in one strip; 16 make three strips.
    std::uint32_t rowsPerStrip = 48;
    bool tiled = false;
    // Index of the strip or tile to damage. Blocks count from 0, so -1 matches none of them.
    int damaged = -1;
};

std::string WriteTiff(const pgrtest::TTempDir& dir, const std::vector<TTiffLayout>& directories) {
    const std::string path = dir.File("picture.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    if (!tif) return path;
    for (const TTiffLayout& layout : directories) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 48);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
        if (layout.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
        }
        const bool tiled = layout.tiled;
        // Both sizes depend on the tags set above, so they can be asked for only now. Every strip
        // is full because 48 is a multiple of the strip heights used, 16 and 48: with 1 bit per
        // pixel and 16 rows, 8 * 16 = 128 bytes.
        const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFScanlineSize(tif) * layout.rowsPerStrip;
        // Zero bits are black except under MINISWHITE, where set bits are.
        const std::vector<std::uint8_t> black(static_cast<std::size_t>(size),
                                              layout.photometric == PHOTOMETRIC_MINISWHITE ? 0xFF : 0x00);
        // Written through the raw calls, which bypass the codec, so these bytes land in the file
        // just as they are.
        std::vector<std::uint8_t> junk(40, 0x00);
        const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        for (std::uint32_t b = 0; b < blocks; ++b) {
            // libtiff's write functions take a pointer to non-const data, hence the cast.
            void* data = const_cast<std::uint8_t*>(black.data());
            tmsize_t written = 0;
            if (static_cast<int>(b) == layout.damaged)
                written = tiled ? TIFFWriteRawTile(tif, b, junk.data(), 40) : TIFFWriteRawStrip(tif, b, junk.data(), 40);
            else
                written = tiled ? TIFFWriteEncodedTile(tif, b, data, size) : TIFFWriteEncodedStrip(tif, b, data, size);
            EXPECT_GT(written, 0);
        }
        // Ends this directory and starts an empty one, which is why the loop sets every tag again
        // for the next layout.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return path;
}

// A picture of which libtiff decodes nothing (it cannot handle its compression, colour model or
// sample size, or its first strip or tile is damaged) raises, naming the file and libtiff's reason
// (its first error, else its first warning), before the page is resized or anything is added.
// One whose first strip or tile decodes is drawn as far as it decodes.
TEST(PgrTiffPages, PicturesThatDoNotDecodeRaiseAndAddNothing) {
    PGR_REQUIRE_TOOLS("pdfimages", "pdftoppm");
    const struct {
        const char* What;
        TTiffLayout Layout;
        unsigned Relabel;  // the compression the file's tag then claims, when not 0
        const char* Reason;  // null: drawn
    } cases[] = {
        {"a compression libtiff lacks (JPEG 2000)", {}, 34712, "Compression scheme 34712 strip decoding is not implemented"},
        {"12 bits per sample", {.bits = 12}, 0, "Sorry, can not handle images with 12-bit samples"},
        {"CIELab with 4 bits per sample", {.photometric = PHOTOMETRIC_CIELAB, .bits = 4, .samples = 3}, 0,
         "Sorry, can not handle image with Samples/pixel=3, colorchannels=3 and Bits/sample=4"},
        {"separated with three inks", {.photometric = PHOTOMETRIC_SEPARATED, .samples = 3}, 0,
         "Sorry, can not handle separated image with Samples/pixel=3"},
        {"Group 4 data labelled Group 3",
         {.compression = COMPRESSION_CCITTFAX4, .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1}, COMPRESSION_CCITTFAX3,
         "Premature EOL at line 0 of strip 0 (got 0, expected 64)"},
        {"first strip damaged", {.compression = COMPRESSION_LZW, .rowsPerStrip = 16, .damaged = 0}, 0,
         "Using code not yet in table"},
        {"first tile damaged", {.compression = COMPRESSION_LZW, .tiled = true, .damaged = 0}, 0,
         "Using code not yet in table"},
        {"a later strip damaged",
         {.compression = COMPRESSION_CCITTFAX4, .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1, .rowsPerStrip = 16,
          .damaged = 2},
         0, nullptr},
        {"a later tile damaged", {.compression = COMPRESSION_LZW, .tiled = true, .damaged = 1}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        pgrtest::TTempDir dir;
        const std::string tiff = WriteTiff(dir, {c.Layout});
        if (c.Relabel) {
            std::string bytes = pgrtest::ReadFile(tiff);
            // Tag 259 is the compression. Changing it after writing leaves data encoded by one
            // scheme under the name of another, which writing through libtiff alone would not
            // give.
            SetTag(bytes, 259, c.Relabel);
            pgrtest::WriteFile(tiff, bytes);
        }
        const std::string pdf = dir.File("out.pdf");
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(pdf);
        doc.BeginDoc();
        // Taken before the call, to show below that a failed picture left no object behind and did
        // not resize the page.
        const std::size_t objects = TPgrInternals::Doc(doc).IndirectObjects.size();
        const float width = doc.CurrentPage()->Width(), height = doc.CurrentPage()->Height();
        const std::string message = pgrtest::ErrorMessage([&] { doc.AddTiffFromFile(tiff, icFlate, tptResizePage); });
        if (c.Reason) {
            EXPECT_EQ(message, "Cannot decode tiff file " + tiff + ": " + c.Reason);
            EXPECT_TRUE(TPgrInternals::Doc(doc).XImages.empty());
            EXPECT_EQ(TPgrInternals::Doc(doc).IndirectObjects.size(), objects);
            EXPECT_EQ(doc.PagesCount(), 1);
            EXPECT_EQ(doc.CurrentPage()->Width(), width);
            EXPECT_EQ(doc.CurrentPage()->Height(), height);
        } else {
            EXPECT_EQ(message, "(no error)");
        }
        // The document is finished after a failure too: an exception from AddTiffFromFile must
        // leave it able to produce a sound PDF.
        doc.EndDoc();
        pgrtest::ExpectQpdfClean(pdf);
        EXPECT_EQ(ListImages(pdf).size(), c.Reason ? 0u : 1u);
        if (c.Reason) continue;
        // The rows before the damage are drawn black, the damaged part and all after it white.
        ASSERT_EQ(pgrtest::RunTool("pdftoppm -r 72 -gray -singlefile '" + pdf + "' '" + dir.File("p") + "'").ExitCode, 0);
        const std::string pgm = pgrtest::ReadFile(dir.File("p.pgm"));
        // The page took the picture's size, so the rendering is 64 x 48. The at lambda below
        // relies on this width for its row step.
        ASSERT_EQ(pgm.substr(0, 9), "P5\n64 48\n");
        const auto at = [&](int x, int y) { return static_cast<unsigned char>(pgm[pgm.find("255\n") + 4 + y * 64 + x]); };
        EXPECT_LT(at(8, 4), 60);
        // Row 44 is in the last 16 rows. For strips that is the damaged strip 2. For tiles, four
        // to a row, it is tile 8, which is good itself but comes after the damaged tile 1, so it
        // stays white as well.
        EXPECT_GT(at(8, 44), 200);
    }
}

// The pictures of a file go in one by one: a later one that does not decode leaves the pages and
// images of those before it, and no page of its own.
TEST(PgrTiffPages, ALaterPictureThatDoesNotDecodeAddsNoPage) {
    pgrtest::TTempDir dir;
    // The first directory is the default layout and decodes; the second has 12-bit samples, which
    // libtiff's reason below refuses.
    const std::string tiff = WriteTiff(dir, {{}, {.bits = 12}});
    TPagora doc;
    TMemoryStream out;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.AddTiffFromFile(tiff, icFlate, tptResizeImage); }),
              "Cannot decode tiff file " + tiff + ": Sorry, can not handle images with 12-bit samples");
    // The first picture uses the page that BeginDoc made, so one page and one image mean that the
    // second added neither.
    EXPECT_EQ(doc.PagesCount(), 1);
    EXPECT_EQ(TPgrInternals::Doc(doc).XImages.size(), 1u);
    doc.EndDoc();
    pgrtest::WriteFile(dir.File("out.pdf"), out.DataString());
    pgrtest::ExpectQpdfClean(dir.File("out.pdf"));
}
