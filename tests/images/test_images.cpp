// Images: adding pictures to a document, storing them, and placing them on pages.
#include "document/PgrDocInternals.h"
#include "images/PgrImageObject.h"
#include <pagora/PgrBitmap.h>
#include <pagora/PgrJpeg.h>

#include "support/PgrTestTools.h"

#include <fstream>
#include <numeric>
#include <random>

using namespace pagora;

namespace {

// Gives each test a new document that writes to memory and has already begun, so a current page is
// there to draw on and its content lines can be read back without producing a file.
class ImageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        doc.SetOutputStream(&out);
        doc.BeginDoc();
    }
    TPgrPage& page() { return *doc.CurrentPage(); }
    // Returns the lines that f added: the line count is noted, f runs, and the tail from that
    // count on is copied. The page is looked up again after f, so f must stay on the same page, or
    // the old count would be applied to another page's lines.
    std::vector<std::string> PlacedLines(const std::function<void()>& f) {
        const std::size_t start = page().ContentLines().size();
        f();
        const auto& all = page().ContentLines();
        return {all.begin() + static_cast<long>(start), all.end()};
    }
    // Red runs from 0 in the left column to 255 in the right one, green does the same from top to
    // bottom, and blue stays at 128. With w = 4 the reds are 0, 85, 170 and 255. The max(1, ...)
    // keeps a picture one pixel wide or high from dividing by zero.
    TBitmap Picture(int w, int h, TPixelFormat format = pf24bit) {
        TBitmap b(format, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b.SetPixels(x, y, RGB(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1), 128));
        return b;
    }
    // Declared before doc, so it is destroyed after it: doc is handed a pointer to this stream and
    // must not outlive it.
    TMemoryStream out;
    TPagora doc;
};

}  // namespace

TEST_F(ImageFixture, PlacementLines) {
    const TBitmap b = Picture(200, 100);
    ASSERT_EQ(doc.AddImage(b, icFlate), 0);
    using V = std::vector<std::string>;
    // PDF draws an image into a unit square, so the last matrix stretches that square to 100 by
    // 50, after the first has moved the origin to the place on the page. q and Q keep both
    // matrices from reaching whatever is drawn next.
    EXPECT_EQ(PlacedLines([&] { page().ShowImage(0, 10, 20, 100, 50, 0); }),
              (V{"q", "1 0 0 1 10 772 cm", "100 0 0 50 0 0 cm", "/Im0 Do", "Q"}));
    // The rotation stands between the move and the scaling, so the picture turns about its placed
    // corner and is not skewed. The matrix is cos, sin, -sin, cos: for 30 degrees 0.87, 0.5, -0.5,
    // 0.87 with two decimals.
    EXPECT_EQ(PlacedLines([&] { page().ShowImage(0, 10, 20, 100, 50, 30); }),
              (V{"q", "1 0 0 1 10 772 cm", "0.87 0.5 -0.5 0.87 0 0 cm", "100 0 0 50 0 0 cm", "/Im0 Do", "Q"}));
    // The sine of 0.001 degrees is about 0.00002, which would be written as 0, so the matrix would
    // change nothing. Five lines means it is left out, just as for an angle of 0.
    EXPECT_EQ(PlacedLines([&] { page().ShowImage(0, 10, 20, 100, 50, 0.001L); }).size(), 5u);
    EXPECT_EQ(PlacedLines([&] { page().ShowImage(0, 10, 20, 100, 50, -90); })[2], "0 -1 1 0 0 0 cm");
    // One resource entry however often the image is shown.
    auto* xobjects = dynamic_cast<TPgrDictionaryObject*>(TPgrInternals::XObjectResources(page()));
    ASSERT_NE(xobjects, nullptr);
    // Four placements came before this, and they share the single entry.
    EXPECT_EQ(xobjects->Count(), 1);
    EXPECT_EQ(xobjects->GetIndexedKey(0), "Im0");
    // One image was added, so 1 is the first index past the end.
    EXPECT_EQ(pgrtest::ErrorMessage([&] { page().ShowImage(1, 0, 0, 1, 1); }), "Invalid image index.");
}

// The picture is twice as wide as it is high. In these cases the requested height is kept and the
// width follows from the picture's ratio, whatever width was asked for: 100 x 40 gives 80 x 40,
// and 100 x 100 gives 200 x 100.
TEST_F(ImageFixture, AspectFitting) {
    const TBitmap b = Picture(200, 100);
    doc.AddImage(b, icFlate);
    doc.KeepImageAspectRatio = true;
    const struct {
        float w, h;
        const char* scale;
    } cases[] = {{100, 40, "80 0 0 40 0 0 cm"}, {100, 100, "200 0 0 100 0 0 cm"}, {400, 400, "800 0 0 400 0 0 cm"}};
    for (const auto& c : cases) EXPECT_EQ(PlacedLines([&] { page().ShowImage(0, 0, 0, c.w, c.h); })[2], c.scale);
}

// Indexes are given out in the order of successful additions. A mask is an image of its own that
// must be added first, as the picture using it names it by index.
TEST_F(ImageFixture, NamesIndexesAndMasks) {
    const TBitmap colour = Picture(4, 3);
    TBitmap mono(pf1bit, 4, 3);
    // Nothing has been added yet, so there is no image 1 to serve as a mask. The refused call must
    // not use up an index: the next one still gets 0.
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.AddImage(colour, icFlate, false, 1); }), "Incorrect mask index.");
    EXPECT_EQ(doc.AddImage(colour, icFlate, false, 0), 0);  // index 0 before any image: no mask, no error
    EXPECT_EQ(doc.AddImage(mono, icFlate, true), 1);
    EXPECT_EQ(doc.AddImage(colour, icFlate, false, 1), 2);
    EXPECT_EQ(TPgrInternals::Doc(doc).XImages[1].Name, "Im1");
    // FSizes runs parallel to XImages, so entry 2 holds the size of the second colour picture.
    EXPECT_EQ(TPgrInternals::Doc(doc).FSizes[2].width, 4);
    EXPECT_EQ(TPgrInternals::Doc(doc).FSizes[2].height, 3);
    TPgrDictionaryObject& maskDict = *TPgrInternals::Doc(doc).XImages[1].ImageObject->Dictionary;
    // PDF does not allow a colour space in an image mask, as its bits say where to paint and not
    // in which colour.
    EXPECT_EQ(maskDict.ValueOf("ColorSpace"), nullptr);
    EXPECT_NE(maskDict.ValueOf("ImageMask"), nullptr);
    // The picture refers to its mask by object number and holds no copy of it. The cast gives null
    // both for a missing entry and for one of another type, and the assertion stops the test
    // before it is dereferenced.
    auto* mask = dynamic_cast<TPgrLink*>(TPgrInternals::Doc(doc).XImages[2].ImageObject->Dictionary->ValueOf("Mask"));
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->Value, TPgrInternals::Doc(doc).XImages[1].ImageObject->ID);
    // A colour picture cannot become CCITT data: refused, nothing added.
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.AddImage(colour, icCCITT42); }),
              "A CCITT image must be a black and white (1-bit) bitmap.");
    // Three additions succeeded; the two refused ones left no entry behind.
    EXPECT_EQ(TPgrInternals::Doc(doc).XImages.size(), 3u);
}

// Pictures the image builder could only store as empty or undecodable data are refused with a
// message of their own, and nothing is added.
TEST_F(ImageFixture, PicturesThatWouldBeStoredBrokenAreRefused) {
    const TBitmap colour = Picture(4, 3), grey = Picture(4, 3, pf8bit);
    TJPEGImage jpeg;
    jpeg.Assign(colour);
    const char* const notMask = "An image mask must be a black and white (1-bit) bitmap.";
    // The 0 x 0 mask in the table is a 1-bit bitmap, so it meets the rule for masks and has to
    // fail on its size, with this message.
    const char* const empty = "An image must be at least one pixel wide and one pixel high.";
    const struct {
        const char* What;
        // A callable lets one table hold calls with different picture types and arguments. The
        // lambdas capture the pictures above by reference, and nothing is added until the loop
        // runs them.
        std::function<int()> Add;
        const char* Message;
    } cases[] = {
        {"24-bit mask, Flate", [&] { return doc.AddImage(colour, icFlate, true); }, notMask},
        {"8-bit mask, Group 4", [&] { return doc.AddImage(grey, icCCITT42, true); }, notMask},
        {"JPEG mask", [&] { return doc.AddImage(jpeg, icJpeg, true); }, notMask},
        {"0 wide, Flate", [&] { return doc.AddImage(TBitmap(pf24bit, 0, 5), icFlate); }, empty},
        {"0 high, JPEG", [&] { return doc.AddImage(TBitmap(pf24bit, 5, 0), icJpeg); }, empty},
        {"0 x 0, Group 4", [&] { return doc.AddImage(TBitmap(pf1bit, 0, 0), icCCITT42); }, empty},
        {"0 x 0 mask", [&] { return doc.AddImage(TBitmap(pf1bit, 0, 0), icFlate, true); }, empty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pgrtest::ErrorMessage([&] { c.Add(); }), c.Message) << c.What;
        // All cases share one document, so this is checked after each of them; a leftover entry
        // would also shift the indexes 0 and 1 expected at the end.
        EXPECT_TRUE(TPgrInternals::Doc(doc).XImages.empty()) << c.What;
    }
    // The sound forms of the same pictures still go in.
    EXPECT_EQ(doc.AddImage(TBitmap(pf1bit, 4, 3), icFlate, true), 0);
    EXPECT_EQ(doc.AddImage(jpeg, icJpeg), 1);
}

// JPEG files whose data the decoder cannot take are refused whether they would be stored as they
// are or decoded into samples: a file cut short in its scan (which a decoder fills with grey),
// without quantisation tables, with a Huffman table that forms no code, with sampling factors too
// large. tests/fixtures/make_jpeg.sh makes them, from whole.jpg, which is taken first: a file
// that decoded once is known by its bytes, and what is cut from it is still refused.
TEST(PgrImagesFile, DamagedJpegFilesAreRefused) {
    const std::string folder = std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/jpeg/";
    const struct {
        const char* File;
        const char* Message;
    } cases[] = {
        {"damaged/cut-short.jpg", "JPEG error: Premature end of JPEG file"},
        {"damaged/no-quantisation-table.jpg", "JPEG error: Quantization table 0x00 was not defined"},
        {"damaged/bad-huffman-table.jpg", "JPEG error: Bogus Huffman table definition"},
        {"damaged/sampling-4x4.jpg", "JPEG error: Sampling factors too large for interleaved scan"},
    };
    TPagora doc;
    TMemoryStream out;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    EXPECT_EQ(doc.AddImage(folder + "damaged/whole.jpg", icJpeg), 0);
    for (const auto& c : cases)
        for (const TPgrImageCompressionType compression : {icJpeg, icFlate}) {
            // icJpeg takes the path where the file is stored as it is, icFlate the one where it is
            // decoded. Both must give the same message.
            EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.AddImage(folder + c.File, compression); }), c.Message)
                << c.File << " " << compression;
            EXPECT_EQ(TPgrInternals::Doc(doc).XImages.size(), 1u) << c.File;
        }
    // After eight refusals the good file is accepted again. It gets a new index, 1, and does not
    // share the 0 of its first addition.
    EXPECT_EQ(doc.AddImage(folder + "damaged/whole.jpg", icJpeg), 1);
    EXPECT_EQ(doc.AddImage(folder + "rgb.jpg", icJpeg), 2);
}

// AddImage reads BMP and JPEG files. Files of other kinds are refused by name whichever loader
// the extension and compression pick, and nothing is added; a file too short to tell is left to
// the loader.
TEST(PgrImagesFile, FilesNeitherBmpNorJpegAreRefusedAsSuch) {
    pgrtest::TTempDir dir;
    const struct {
        const char* Name;
        // A std::string can hold a zero byte. The TIFF signature ends in one, so it is built with
        // its length of 4; from the bare literal it would stop after three bytes.
        std::string Bytes;
    } cases[] = {
        {"picture.png", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"picture.gif", "GIF89a"},
        {"picture.tif", std::string("II*\0", 4)},
        {"picture.bmp", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"picture.jpg", "GIF89a"},
    };
    TPagora doc;
    TMemoryStream out;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    for (const auto& c : cases) {
        const std::string path = dir.File(c.Name);
        // The 64 zero bytes make the file long enough for its kind to be told from its first
        // bytes. The stream is a temporary that closes at the end of this statement, so the data
        // is on file before AddImage opens it.
        std::ofstream(path, std::ios::binary) << c.Bytes << std::string(64, '\0');
        for (const TPgrImageCompressionType compression : {icJpeg, icFlate, icCCITT42})
            EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.AddImage(path, compression); }),
                      std::string(SImageFileNotBmpOrJpeg) + path)
                << c.Name << " " << compression;
    }
    EXPECT_TRUE(TPgrInternals::Doc(doc).XImages.empty());
    const std::string tiny = dir.File("tiny.bmp");
    // One byte is half of the "BM" signature of a bitmap file, too little to tell the kind, so the
    // message expected below is the loader's own.
    std::ofstream(tiny, std::ios::binary) << "B";
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.AddImage(tiny, icFlate); }), "Bitmap image is not valid: file too short");
}

// Writes one document with eight images, then lets outside tools list and extract them, so what is
// checked is how another reader understands the file and not how this library does.
TEST(PgrImagesFile, StoredFormsAsReadersSeeThem) {
    PGR_REQUIRE_TOOLS("pdfimages", "convert");
    pgrtest::TTempDir dir;
    const std::string rgbJpeg = dir.File("rgb.jpg"), grayJpeg = dir.File("gray.jpg"), cmykJpeg = dir.File("cmyk.jpg");
    ASSERT_EQ(pgrtest::RunTool("convert -size 40x30 gradient:red-blue '" + rgbJpeg + "'").ExitCode, 0);
    ASSERT_EQ(pgrtest::RunTool("convert -size 40x30 gradient:white-black -colorspace Gray '" + grayJpeg + "'").ExitCode, 0);
    ASSERT_EQ(pgrtest::RunTool("convert -size 40x30 gradient:cyan-yellow -colorspace CMYK '" + cmykJpeg + "'").ExitCode, 0);

    // Pixels a Flate image must give back exactly.
    std::mt19937 rng(7);
    // A row of 33 pixels is 99 bytes, not a multiple of four, so padding bytes carried into the
    // stored data would shift the pixels and show.
    TBitmap rgb(pf24bit, 33, 17);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 33; ++x) rgb.SetPixels(x, y, static_cast<TColor>(rng() & 0xFFFFFF));
    TBitmap indexed(pf8bit, 9, 5);
    std::vector<TColor> palette(256);
    for (int i = 0; i < 256; ++i) palette[static_cast<std::size_t>(i)] = RGB(i, 255 - i, (i * 7) & 255);
    indexed.SetPalette(palette);
    // The values written are palette indexes, not colours. x * 20 + y differs for all 45 pixels
    // and reaches at most 8 * 20 + 4 = 164, so it fits a byte.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) indexed.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 20 + y);
    TBitmap mono(pf1bit, 16, 8);
    // 0x55 and 0xAA are each other's inverse, so the rows form a checkerboard in which a shifted
    // bit, a lost row or exchanged black and white shows.
    for (int y = 0; y < 8; ++y) mono.ScanLine(y)[0] = mono.ScanLine(y)[1] = static_cast<std::uint8_t>(y % 2 ? 0xAA : 0x55);

    const std::string pdf = dir.File("images.pdf");
    {
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(pdf);
        doc.BeginDoc();
        // Braced initialisers are evaluated from left to right, so the indexes are 0 to 7 in the
        // order written. The expected lists and the numbers of the extracted files below depend on
        // this order.
        const int images[] = {doc.AddImage(rgbJpeg, icJpeg), doc.AddImage(grayJpeg, icJpeg), doc.AddImage(cmykJpeg, icJpeg),
                              doc.AddImage(rgb, icFlate), doc.AddImage(indexed, icFlate), doc.AddImage(mono, icCCITT42),
                              doc.AddImage(mono, icCCITT31), doc.AddImage(mono, icCCITT32)};
        float y = 10;
        for (int index : images) {
            doc.CurrentPage()->ShowImage(index, 10, y, 80, 40);
            y += 50;
        }
        doc.EndDoc();
    }
    pgrtest::ExpectQpdfClean(pdf);
    // tail drops the two heading lines and tr squeezes the padding to single spaces. The lines
    // begin with a space, so field 1 is empty and fields 4 to 9 are type, width, height, colour,
    // components and bits.
    const auto list = pgrtest::RunTool("pdfimages -list '" + pdf + "' | tail -n +3 | tr -s ' ' | cut -d' ' -f4-9");
    EXPECT_EQ(list.Output,
              "image 40 30 rgb 3 8\n"
              "image 40 30 gray 1 8\n"
              "image 40 30 cmyk 4 8\n"
              "image 33 17 rgb 3 8\n"
              "image 9 5 index 1 8\n"
              "image 16 8 gray 1 1\n"
              "image 16 8 gray 1 1\n"
              "image 16 8 gray 1 1\n");
    // Field 10 is the encoding; pdfimages writes "image" for data that is neither JPEG nor another
    // picture format, as with Flate.
    const auto encodings = pgrtest::RunTool("pdfimages -list '" + pdf + "' | tail -n +3 | tr -s ' ' | cut -d' ' -f10");
    EXPECT_EQ(encodings.Output, "jpeg\njpeg\njpeg\nimage\nimage\nccitt\nccitt\nccitt\n");
    // The JPEG files are stored byte for byte.
    ASSERT_EQ(pgrtest::RunTool("cd '" + dir.Path().string() + "' && pdfimages -all images.pdf out").ExitCode, 0);
    EXPECT_EQ(pgrtest::ReadFile(dir.File("out-000.jpg")), pgrtest::ReadFile(rgbJpeg));
    // Flate and CCITT images give back their pixels exactly.
    ASSERT_EQ(pgrtest::RunTool("cd '" + dir.Path().string() + "' && pdfimages -png images.pdf px").ExitCode, 0);
    // Turns the extracted picture into raw RGB, three bytes a pixel, and compares it with the
    // bitmap. The size is asserted first because the loop indexes the output without checks: for
    // 33 x 17 it is 1683 bytes. A failed ASSERT leaves this lambda, not the whole test.
    const auto samePixels = [&](const std::string& png, const TBitmap& expected) {
        const auto r = pgrtest::RunTool("convert '" + dir.File(png) + "' -depth 8 rgb:-");
        ASSERT_EQ(r.Output.size(), static_cast<std::size_t>(expected.Width() * expected.Height() * 3)) << png;
        for (int y = 0; y < expected.Height(); ++y)
            for (int x = 0; x < expected.Width(); ++x) {
                const std::size_t at = static_cast<std::size_t>((y * expected.Width() + x) * 3);
                // char may be signed, so a sample of 200 would be read as -56 without the cast.
                const TColor got = RGB(static_cast<unsigned char>(r.Output[at]), static_cast<unsigned char>(r.Output[at + 1]),
                                       static_cast<unsigned char>(r.Output[at + 2]));
                ASSERT_EQ(got, expected.Pixels(x, y) & 0xFFFFFF) << png << " " << x << "," << y;
            }
    };
    // Numbers 000 to 002 are the JPEG images, so the exact ones begin at 003.
    samePixels("px-003.png", rgb);
    samePixels("px-004.png", indexed);
    samePixels("px-005.png", mono);
    samePixels("px-006.png", mono);
    samePixels("px-007.png", mono);
}

// A large picture's data waits in the document's spill file until the document is written; the
// file then holds it exactly, also when it is encrypted on the way out. Pictures of other pixel
// formats go through a converted copy, read in place otherwise.
TEST(PgrImagesFile, LargePicturesComeBackExactlyFromTheSpillFile) {
    PGR_REQUIRE_TOOLS("pdfimages", "convert");
    // Noise does not compress, so each picture's data stays above the spill size.
    std::mt19937 rng(11);
    // As 24-bit samples these are 1,092,000 and 1,078,800 bytes. The 32-bit bitmap is the one that
    // takes the converted copy.
    TBitmap wide(pf24bit, 700, 520), deep(pf32bit, 620, 580);
    for (TBitmap* b : {&wide, &deep})
        for (int y = 0; y < b->Height(); ++y)
            for (int x = 0; x < b->Width(); ++x) b->SetPixels(x, y, static_cast<TColor>(rng() & 0xFFFFFF));

    for (const bool protect : {false, true}) {
        SCOPED_TRACE(protect ? "protected" : "plain");
        // A new directory for each round, so pictures extracted in the plain round cannot pass for
        // those of the protected one.
        pgrtest::TTempDir dir;
        const std::string pdf = dir.File("large.pdf");
        {
            TPagora doc;
            doc.SetAutoLaunch(false);
            doc.SetFileName(pdf);
            doc.SetActivateProtection(protect);
            doc.SetCryptKeyLength(k128);
            doc.BeginDoc();
            for (const TBitmap* b : {&wide, &deep}) {
                const int index = doc.AddImage(*b, icFlate);
                // Without this check the test would also pass if the data had stayed in memory,
                // and would say nothing about the spill file.
                EXPECT_TRUE(TPgrInternals::Doc(doc).XImages[static_cast<std::size_t>(index)].ImageObject->IsSpilled());
                doc.CurrentPage()->ShowImage(index, 10, 10 + 200 * index, 180, 120);
            }
            doc.EndDoc();
        }
        pgrtest::ExpectQpdfClean(pdf);
        // The command is the same in both rounds and gives no password, so the protected file has
        // to open without one.
        ASSERT_EQ(pgrtest::RunTool("cd '" + dir.Path().string() + "' && pdfimages -png large.pdf px").ExitCode, 0);
        int k = 0;
        for (const TBitmap* b : {&wide, &deep}) {
            const std::string png = dir.File("px-00" + std::to_string(k++) + ".png");
            const auto r = pgrtest::RunTool("convert '" + png + "' -depth 8 rgb:-");
            ASSERT_EQ(r.Output.size(), static_cast<std::size_t>(b->Width() * b->Height() * 3)) << png;
            for (int y = 0; y < b->Height(); ++y)
                for (int x = 0; x < b->Width(); ++x) {
                    const auto* px = reinterpret_cast<const unsigned char*>(r.Output.data()) + (y * b->Width() + x) * 3;
                    ASSERT_EQ(RGB(px[0], px[1], px[2]), b->Pixels(x, y) & 0xFFFFFF) << png << " " << x << "," << y;
                }
        }
    }
}
