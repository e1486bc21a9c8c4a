// The console sample programs, run as a user runs them: each in a fresh folder that holds only
// the files it reads, with a stand-in xdg-open first on PATH that records what the program asks
// the desktop to open. Their PDF files are checked with qpdf, poppler, mupdf and Ghostscript.
// Built only when the samples are (the sanitizer build leaves them out).
#include "support/PgrSampleFolder.h"
#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"

#ifdef PAGORA_SAMPLES_DIR

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using pgrtest::Lines;
using pgrtest::RunTool;
using pgrtest::TRunResult;
using pgrtest::TSampleFolder;
using pgrtest::TTempDir;
namespace fs = std::filesystem;

namespace {

// Extraction with >> treats a run of blanks as one separator, so the padding of a tool's table
// columns disappears and a blank line gives an empty vector. A column whose value contains a blank
// comes back as two words, which callers must allow for when they index the result.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The whole line has to match, so an expected text that is only part of an extracted line is not
// found.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// "width x height" of each page, in points, as pdfinfo reports them.
std::vector<std::string> PageSizes(const std::string& pdf) {
    // With an explicit page range pdfinfo prints a numbered size line for each page instead of a
    // single "Page size" line. The upper bound of 1000 only has to exceed the page count of the
    // documents tested here.
    const auto r = RunTool("pdfinfo -f 1 -l 1000 '" + pdf + "'");
    std::vector<std::string> sizes;
    // A line such as "Page    1 size: 842 x 1190 pts (A3)" yields "842 x 1190". The trailing .*
    // takes the paper name, which pdfinfo adds only for sizes it recognises; regex_match would
    // refuse the line without it.
    const std::regex pattern(R"(Page\s+\d+ size:\s+(\S+) x (\S+) pts.*)");
    std::smatch m;
    for (const auto& line : Lines(r.Output))
        if (std::regex_match(line, m, pattern)) sizes.push_back(m[1].str() + " x " + m[2].str());
    return sizes;
}

// One entry of the information dictionary, as pdfinfo shows it.
std::string InfoEntry(const std::string& pdf, const std::string& key) {
    // Returns the first line that starts with the key and a colon. Searching with rfind from
    // position 0 ties the match to the start of the line, so a key that occurs inside another
    // entry's value is passed over.
    for (const auto& line : Lines(RunTool("pdfinfo '" + pdf + "'").Output)) {
        if (line.rfind(key + ":", 0) != 0) continue;
        // Skips the padding that aligns the values. For "Title" the search starts at index 6, just
        // behind the colon. An entry with nothing after the padding gives an empty string, which
        // stays distinct from an entry that is missing.
        const auto value = line.find_first_not_of(' ', key.size() + 1);
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return "(absent)";
}

// The outline tree as qpdf reads it, one item a line in tree order:
// "depth|title|target page|target y|open or closed".
std::vector<std::string> OutlineItems(const std::string& pdf) {
    const TTempDir dir;
    // Each item is printed before its children, which gives tree order. Element 3 of an XYZ
    // destination is its top coordinate; a shorter destination, such as a Fit one, or a null top
    // prints "-". The %g format drops a trailing ".0", so 842.0 becomes "842" and expectations can
    // be written as whole numbers.
    pgrtest::WriteFile(dir.File("outline.py"), R"PY(
import json, sys
def walk(items, depth):
    for item in items:
        dest = item.get("dest") or []
        y = "%g" % dest[3] if len(dest) > 3 and dest[3] is not None else "-"
        print("%d|%s|%s|%s|%s" % (depth, item["title"], item["destpageposfrom1"], y,
                                 "open" if item["open"] else "closed"))
        walk(item["kids"], depth + 1)
walk(json.load(sys.stdin)["outlines"], 1)
)PY");
    // A shell pipeline normally returns the status of its last command. A qpdf that writes no JSON
    // is therefore noticed through the Python script, which fails when it parses empty input.
    const auto r = RunTool("qpdf --json=2 --json-key=outlines '" + pdf + "' | /usr/bin/python3 '" + dir.File("outline.py") + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return Lines(r.Output);
}

// The data of every stream, as qpdf writes it uncompressed: for these samples the page
// contents, one operator a line.
std::vector<std::string> ContentLines(const std::string& pdf) {
    // Streams are joined in file order with nothing between them, so the result does not tell
    // which page an operator belongs to. The lines "stream" and "endstream" only switch the
    // collecting on and off and are not part of the result.
    std::vector<std::string> content;
    bool inStream = false;
    for (const auto& line : Lines(RunTool("qpdf --qdf --object-streams=disable '" + pdf + "' -").Output)) {
        if (line == "stream" || line == "endstream") {
            inStream = line == "stream";
            continue;
        }
        if (inStream) content.push_back(line);
    }
    return content;
}

// pdfimages -list rows, split into words: page num type width height color comp bpc enc interp
// object generation x-ppi y-ppi size ratio.
std::vector<std::vector<std::string>> ImageRows(const std::string& pdf) {
    const auto lines = Lines(RunTool("pdfimages -list '" + pdf + "'").Output);
    std::vector<std::vector<std::string>> rows;
    // The first two lines of the listing are the column headings and a rule of dashes. A document
    // without images has no further lines and gives an empty list.
    for (std::size_t i = 2; i < lines.size(); ++i) rows.push_back(Words(lines[i]));
    return rows;
}

// The number of pixels darker than white in a binary PGM file.
int DarkPixels(const std::string& pgmPath) {
    // Counts every pixel that is not exactly white, so the grey edge of a smoothed glyph counts as
    // ink too. The size check expects one byte a pixel, as PGM has for maximum values below 256.
    const std::string bytes = pgrtest::ReadFile(pgmPath);
    std::istringstream in(bytes);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
    // general could swallow the first pixels, since values such as 10 or 32 are whitespace
    // characters too. After this read the stream position is the offset of the first pixel.
    in.get();
    const std::string pixels = bytes.substr(static_cast<std::size_t>(in.tellg()));
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    int dark = 0;
    // The bytes must be read as unsigned. Where char is signed, a white pixel of 255 would turn
    // into -1, differ from maxValue and be counted as dark.
    for (const unsigned char c : pixels) dark += c != maxValue;
    return dark;
}

// ---- every sample: a clean run, a clean file, its pages and texts, one call of the viewer ----

struct TSampleCase {
    // Serves both as the name of the program to run and as the suffix of the test's name, so it
    // may hold only characters that GoogleTest accepts in test names.
    const char* Name;
    std::vector<std::string> Inputs;
    // Given separately because it does not follow from the name: FaxImport writes Output.pdf.
    const char* Output;
    int Pages;
    // Each entry must equal a complete extracted line. An empty list, as for FaxImport, checks no
    // text at all.
    std::vector<std::string> Texts;  // lines of pdftotext -raw
};

// GoogleTest finds this overload through the parameter's namespace and uses it to describe a
// failing case; without it the struct would be shown as raw bytes.
void PrintTo(const TSampleCase& c, std::ostream* os) { *os << c.Name; }

class PgrSamples : public ::testing::TestWithParam<TSampleCase> {};

// Runs one sample and checks it from the outside in: exit status and silence first, then the files
// and the viewer call, then the PDF's structure, text and rendering. Only the exit status is
// asserted, because after a failed run there may be no PDF for the later steps to read.
TEST_P(PgrSamples, WritesItsDocumentAndOpensItOnce) {
    PGR_REQUIRE_TOOLS("pdfinfo", "pdftotext", "pdftoppm", "mutool", "gs", "convert");
    const TSampleCase& c = GetParam();
    const TSampleFolder folder;
    folder.AddInputs(c.Inputs);
    const TRunResult run = folder.Run(c.Name);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, "");
    // Comparing the whole list also catches a second PDF left behind, besides a missing or
    // misnamed one.
    EXPECT_EQ(folder.PdfFiles(), std::vector<std::string>{c.Output});

    const std::string pdf = folder.File(c.Output);
    const std::string size = std::to_string(fs::file_size(pdf));
    // The expected record ends with the size of the finished file, and the list has exactly one
    // element, so a second call of the viewer fails the comparison as well.
    EXPECT_EQ(folder.ShellCalls(1), std::vector<std::string>{"1 " + pdf + " " + size});

    pgrtest::ExpectQpdfClean(pdf);
    EXPECT_EQ(PageSizes(pdf).size(), static_cast<std::size_t>(c.Pages));
    // The -raw option keeps the text in content stream order instead of rebuilding the page
    // layout, so columns that stand side by side are not merged into one line by their position.
    std::string raw = RunTool("pdftotext -raw '" + pdf + "' -").Output;
    // pdftotext puts a form feed between pages without a newline after it. Left in place, it would
    // be the first character of the next page's first line and stop that line from matching.
    std::replace(raw.begin(), raw.end(), '\f', '\n');  // the page breaks
    const auto text = Lines(raw);
    for (const auto& expected : c.Texts) EXPECT_TRUE(Contains(text, expected)) << expected;

    // Both renderers draw every page without a complaint.
    const auto poppler = RunTool("pdftoppm -r 20 -png '" + pdf + "' '" + folder.Root().string() + "/page'");
    EXPECT_EQ(poppler.ExitCode, 0);
    EXPECT_EQ(poppler.Output, "");
    // mutool replaces %d with the page number, so each page gets a file of its own. Its output is
    // passed through RendererMessages before the comparison, whereas poppler's must be empty as it
    // stands.
    const auto mupdf = RunTool("mutool draw -q -r 20 -o '" + folder.Root().string() + "/mu%d.png' '" + pdf + "'");
    EXPECT_EQ(mupdf.ExitCode, 0);
    EXPECT_EQ(pgrtest::RendererMessages(mupdf.Output), "");
}

// The lambda at the end names each case after its sample, for example
// Console/PgrSamples.WritesItsDocumentAndOpensItOnce/ShapeGallery. The texts are written as
// pdftotext returns them, with a run of blanks reduced to one; the exact blanks of the dash labels
// are checked in the ShapeGallery test below.
INSTANTIATE_TEST_SUITE_P(
    Console, PgrSamples,
    ::testing::Values(
        TSampleCase{"ShapeGallery", {}, "ShapeGallery.pdf", 3,
                    {"Line width demo", "Width = 0.25", "Width = 0.5", "Width = 0.75", "Width = 1", "Width = 1.25",
                     "Width = 2", "Line dash patterns", "[ ] 0 No dash; solid, unbroken lines",
                     "[6] 0 6 units on, 6 units off,", "[9 7] 0 9 on, 7 off, 9 on, 7 off,",
                     "[10 3 2 3 2 3] 0 10 on, 3 off, 2 on, 3 off, 2 on, 3 off,", "Examples of curves",
                     "Current point ( 80, 800 )", "X1 ( 50, 500 )", "X3 ( 550, 670 )", "Draw rectangles",
                     "Draw rotated rectangles", "Draw round rectangles", "Circles", "Ellipses"}},
        TSampleCase{"PutText", {}, "PutText.pdf", 2,
                    {"Show Fonts", "Arial", "Arial-Bold", "Times New Roman-Italic", "Courier New-Bold-Italic",
                     "Horizontal text scaling", "default 100", "set to 50", "Word", "Character Spacing", "set space 5",
                     "Character", "Word Spacing", "set space 10", "Word Space", "Rendering Modes",
                     "Fill Stroke Fill Stroke Invisible", "P D F X"}},
        TSampleCase{"PictureSpin", {"Image.jpg"}, "PictureSpin.pdf", 1,
                    {"Pagora Image Demo", "IMAGE ROTATION", "IMAGE ZOOM", "380 X 300", "130 X 100"}},
        TSampleCase{"Outlines", {}, "Outlines.pdf", 10,
                    {"Page 1 top", "Page 1 bottom", "Page 7 bottom", "Page 10 top", "Page 10 bottom"}},
        TSampleCase{"DocProperties", {}, "DocProperties.pdf", 1,
                    {"Open the PDF file with Adobe Reader,",
                     "Click \"File\", then \"Properties\" to see the PDF document information.",
                     "In most third part PDF readers, you can get the information in a similar way."}},
        TSampleCase{"PaperSizes", {}, "PaperSizes.pdf", 3, {"A3 Size", "5000 X 800 Page size", "8x11 Size"}},
        TSampleCase{"FileEmbed", {"FileEmbed.txt"}, "FileEmbed.pdf", 1, {"File attachment demo"}},
        TSampleCase{"FaxImport", {"Demo.tif"}, "Output.pdf", 3, {}},
        TSampleCase{"BufStream", {}, "BufStream.pdf", 1, {"Text created in MemoryStream"}},
        TSampleCase{"BrushShapes", {}, "BrushShapes.pdf", 1,
                    {"Canvas Rectangles", "Canvas Ellipses", "Canvas RoundRects"}},
        TSampleCase{"LedgerPrint", {"Customer.mdb"}, "LedgerPrint.pdf", 2, {"Customer report", "No Company Addr City"}}),
    [](const ::testing::TestParamInfo<TSampleCase>& info) { return std::string(info.param.Name); });

// ---- what each sample is about ----

// A sample run that must succeed; its PDF path.
std::string RunSample(const TSampleFolder& folder, const std::string& name, const std::string& output,
                      const std::vector<std::string>& inputs = {}) {
    // The inputs have to be in the folder before the program starts.
    folder.AddInputs(inputs);
    const TRunResult run = folder.Run(name);
    // GoogleTest's ASSERT macros need a function returning void, so a failed run is only recorded
    // here. The path is returned even then, and the caller's own checks run on whatever is there.
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return folder.File(output);
}

TEST(PgrSampleShapeGallery, OutlineDashPatternsAndRandomFillColours) {
    PGR_REQUIRE_TOOLS("qpdf");
    // Each run gets its own folder, so the second document does not replace the first and starts
    // from the same empty state.
    const TSampleFolder first, second;
    const std::string pdf = RunSample(first, "ShapeGallery", "ShapeGallery.pdf");
    EXPECT_EQ(OutlineItems(pdf), (std::vector<std::string>{
                                     "1|Lines|1|842|open",
                                     "2|Width examples|1|817|open",
                                     "2|Dash patterns|1|517|open",
                                     "2|Curves|1|352|open",
                                     "1|Rectangles|2|842|open",
                                     "2|Rectangles|2|817|open",
                                     "2|Rotated rectangles|2|617|open",
                                     "2|Round rectangles|2|252|open",
                                     "1|Circles and ellipses|3|842|open",
                                     "2|Circles|3|812|open",
                                     "2|Ellipses|3|392|open",
                                 }));

    // The labels keep their runs of blanks; the patterns have one, two and six elements.
    const auto content = ContentLines(pdf);
    // Searches for the literal string operand of a Tj operator, which shows the blanks exactly as
    // they were written. This works for texts without parentheses or backslashes, which a PDF
    // string escapes.
    auto shows = [&content](const std::string& text) {
        return std::any_of(content.begin(), content.end(),
                           [&](const std::string& line) { return line.find("(" + text + ") Tj") != std::string::npos; });
    };
    EXPECT_TRUE(shows("[ ] 0" + std::string(72, ' ') + "No dash; solid, unbroken lines"));
    EXPECT_TRUE(shows("[6] 0" + std::string(71, ' ') + "6 units on, 6 units off,"));
    EXPECT_TRUE(shows("[9 7] 0" + std::string(68, ' ') + "9 on, 7 off, 9 on, 7 off,"));
    EXPECT_TRUE(shows("[10 3 2 3 2 3] 0" + std::string(53, ' ') + "10 on, 3 off, 2 on, 3 off, 2 on, 3 off,"));
    // Here the complete operator line has to match, including the blank before the closing
    // bracket. The array [8] has no label above and is looked for only as an operator.
    for (const char* dash : {"[6 ] 0 d", "[9 7 ] 0 d", "[10 3 2 3 2 3 ] 0 d", "[8 ] 0 d"})
        EXPECT_TRUE(Contains(content, dash)) << dash;

    // A second run draws the same shapes in other colours.
    const std::string again = RunSample(second, "ShapeGallery", "ShapeGallery.pdf");
    // Collects the fill colours in drawing order. Black is left out because it would be the same
    // in both runs and says nothing about the varying colours.
    auto fills = [](const std::vector<std::string>& lines) {
        std::vector<std::string> colours;
        for (const auto& line : lines)
            if (line.size() > 3 && line.ends_with(" rg") && line != "0 0 0 rg") colours.push_back(line);
        return colours;
    };
    const auto secondContent = ContentLines(again);
    // Needed beside the next check: if the first list were empty and the second not, the two would
    // differ and the comparison alone would pass.
    EXPECT_FALSE(fills(content).empty());
    EXPECT_NE(fills(content), fills(secondContent));
    // Takes the lines by value because it deletes from them. With all fill colours gone, black
    // included, the remaining operators of the two runs must agree in content, number and order.
    auto shapes = [](std::vector<std::string> lines) {
        std::erase_if(lines, [](const std::string& line) { return line.ends_with(" rg"); });
        return lines;
    };
    EXPECT_EQ(shapes(content), shapes(secondContent));
}

TEST(PgrSamplePutText, OutlineStandardFontsAndInvisibleLetter) {
    PGR_REQUIRE_TOOLS("qpdf", "pdffonts", "pdftoppm");
    const TSampleFolder folder;
    const std::string pdf = RunSample(folder, "PutText", "PutText.pdf");
    EXPECT_EQ(OutlineItems(pdf), (std::vector<std::string>{
                                     "1|Show Fonts|1|822|open",
                                     "1|Text Scaling|2|812|open",
                                     "1|Character Spacing|2|652|open",
                                     "1|Word Spacing|2|492|open",
                                     "1|Rendering Modes|2|322|open",
                                 }));

    // Under StandardFontEmulation the three families are the twelve standard fonts, unembedded.
    const auto fonts = Lines(RunTool("pdffonts '" + pdf + "'").Output);
    // Two lines are the table's heading and rule. Without a third line the loop below would have
    // nothing to check.
    ASSERT_GT(fonts.size(), 2u);
    std::set<std::string> names;
    for (std::size_t i = 2; i < fonts.size(); ++i) {
        const auto w = Words(fonts[i]);
        // The nine words are the name, two for the type "Type 1", the encoding, three yes/no
        // columns for embedded, subset and Unicode map, and two for the object ID. The count is
        // asserted before indexing; a type or encoding with another number of words would shift
        // the columns that follow.
        ASSERT_EQ(w.size(), 9u) << fonts[i];
        EXPECT_EQ(w[1] + " " + w[2], "Type 1") << fonts[i];
        EXPECT_EQ(w[4], "no") << fonts[i];
        // A set, so a font that is listed more than once counts once and the order of the listing
        // does not matter.
        names.insert(w[0]);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                                            "Helvetica-BoldOblique", "Times-Roman", "Times-Bold", "Times-Italic",
                                            "Times-BoldItalic", "Courier", "Courier-Bold", "Courier-Oblique",
                                            "Courier-BoldOblique"}));

    // "X" is in the text (the table above) but nothing is drawn in its cell; "F" beside it is.
    auto cellInk = [&](int x) {
        // At 72 dpi a pixel is one point, and pdftoppm measures the crop from the top left corner.
        // For x = 430 it covers 430 to 545 across and 630 to 705 down on page 2. With -singlefile
        // no page number is added to the name, so the result is exactly base + ".pgm".
        const std::string base = folder.Root().string() + "/cell" + std::to_string(x);
        const auto r = RunTool("pdftoppm -r 72 -gray -f 2 -l 2 -singlefile -x " + std::to_string(x) +
                               " -y 630 -W 115 -H 75 '" + pdf + "' '" + base + "'");
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return DarkPixels(base + ".pgm");
    };
    // The empty cell alone would prove little, since a misplaced crop is empty too. The
    // neighbouring cell at the same height, with more than 100 of its 115 x 75 = 8625 pixels
    // inked, shows that the crop does hit the row of letters.
    EXPECT_EQ(cellInk(430), 0);
    EXPECT_GT(cellInk(305), 100);
}

TEST(PgrSampleOutlines, EachPageHasAnItemLeadingToItsTopAndBottom) {
    PGR_REQUIRE_TOOLS("qpdf");
    const TSampleFolder folder;
    const std::string pdf = RunSample(folder, "Outlines", "Outlines.pdf");
    std::vector<std::string> expected;
    // Builds three lines a page in tree order. Page 3 gives "1|Page 3|3|842|closed", "2|Top
    // |3|842|open" and "2|Bottom |3|42|open". Page 10 differs in two places: its title ends with a
    // blank and its bottom target is 12. Children are listed even under a closed item, because
    // closed describes only how the tree is first displayed.
    for (int page = 1; page <= 10; ++page) {
        const std::string p = std::to_string(page);
        expected.push_back("1|Page " + p + (page == 10 ? " " : "") + "|" + p + "|842|closed");
        expected.push_back("2|Top |" + p + "|842|open");
        expected.push_back("2|Bottom |" + p + "|" + (page == 10 ? "12" : "42") + "|open");
    }
    EXPECT_EQ(OutlineItems(pdf), expected);
}

TEST(PgrSamplePaperSizes, ThreePagesOfThreeSizes) {
    PGR_REQUIRE_TOOLS("pdfinfo");
    const TSampleFolder folder;
    const std::string pdf = RunSample(folder, "PaperSizes", "PaperSizes.pdf");
    // The last page is 11 by 8 inches in landscape: 11 x 72 = 792 and 8 x 72 = 576 points.
    EXPECT_EQ(PageSizes(pdf), (std::vector<std::string>{"842 x 1190", "5000 x 800", "792 x 576"}));
}

TEST(PgrSampleDocProperties, InformationEntries) {
    PGR_REQUIRE_TOOLS("pdfinfo");
    const TSampleFolder folder;
    const std::string pdf = RunSample(folder, "DocProperties", "DocProperties.pdf");
    // Only the end of the author entry is fixed. A missing entry reads "(absent)" and fails here
    // as well.
    EXPECT_TRUE(InfoEntry(pdf, "Author").ends_with("example.com")) << InfoEntry(pdf, "Author");
    EXPECT_EQ(InfoEntry(pdf, "Subject"), "Set PDF info demo");
    EXPECT_EQ(InfoEntry(pdf, "Title"), "PDF Info Demo");
    EXPECT_EQ(InfoEntry(pdf, "Keywords"), "PDF info");
}

TEST(PgrSamplePictureSpin, OneJpegObjectPlacedFourteenTimes) {
    PGR_REQUIRE_TOOLS("pdfimages", "gs", "convert");
    const TSampleFolder folder;
    const std::string pdf = RunSample(folder, "PictureSpin", "PictureSpin.pdf", {"Image.jpg"});
    // pdfimages lists an image once for each time it is drawn, not once for each object, so
    // fourteen placements give fourteen rows even though the data is stored once.
    const auto rows = ImageRows(pdf);
    ASSERT_EQ(rows.size(), 14u);
    for (const auto& row : rows) {
        // Asserted before the row is indexed; sixteen is the number of columns named above
        // ImageRows.
        ASSERT_EQ(row.size(), 16u);
        // This is the size of the stored picture in pixels, so it stays the same for each
        // placement however far the picture is zoomed or turned.
        EXPECT_EQ(row[3] + " x " + row[4], "640 x 480");
        EXPECT_EQ(row[8], "jpeg");
        // An equal object and generation number in each row shows that the placements share one
        // image object rather than carry copies of it.
        EXPECT_EQ(row[10] + " " + row[11], rows[0][10] + " " + rows[0][11]);
    }
}

TEST(PgrSampleFaxImport, OneCcittPagePerTiffPagePixelForPixel) {
    PGR_REQUIRE_TOOLS("pdfinfo", "pdfimages", "mutool", "gs", "tiffinfo", "convert", "compare");
    const TSampleFolder folder;
    const std::string pdf = RunSample(folder, "FaxImport", "Output.pdf", {"Demo.tif"});
    const std::string tif = folder.File("Demo.tif");

    // tiffinfo describes each page of the TIFF in turn, so the sizes are gathered in page order.
    // Comparing them directly with the page sizes in points requires one point for each pixel, and
    // the comparison at 72 dpi further down relies on that.
    std::vector<std::string> tiffSizes;
    const std::regex pattern(R"(\s*Image Width: (\d+) Image Length: (\d+).*)");
    std::smatch m;
    for (const auto& line : Lines(RunTool("tiffinfo '" + tif + "'").Output))
        if (std::regex_match(line, m, pattern)) tiffSizes.push_back(m[1].str() + " x " + m[2].str());
    // Three is also the fixed bound of the page loop below.
    ASSERT_EQ(tiffSizes.size(), 3u);
    EXPECT_EQ(PageSizes(pdf), tiffSizes);

    const auto rows = ImageRows(pdf);
    // With no rows the loop after it would pass without having checked anything.
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) EXPECT_EQ(row.at(8), "ccitt");

    // At 72 dpi one page unit is one TIFF pixel. mupdf and Ghostscript draw 1-bit images at that
    // scale without smoothing; poppler's pdftoppm (22.12) smooths their edges even at 1:1.
    for (int page = 1; page <= 3; ++page) {
        const std::string p = std::to_string(page);
        // ImageMagick counts the pictures of a file from 0, so PDF page 1 is compared with "[0]".
        // The quotes keep the shell from reading the brackets as a file name pattern.
        const std::string tiffPage = "'" + tif + "[" + std::to_string(page - 1) + "]'";
        const std::string mu = folder.Root().string() + "/mu" + p + ".pbm";
        // Asserted, because the comparison needs the rendered file. The trailing page number
        // limits the drawing to that page, and -c mono gives a 1-bit picture like the TIFF's.
        ASSERT_EQ(RunTool("mutool draw -q -r 72 -c mono -o '" + mu + "' '" + pdf + "' " + p).ExitCode, 0);
        // The AE metric is the number of differing pixels, and null: discards the difference
        // picture. Since the output must be exactly "0", an error message from compare, for
        // instance about unequal sizes, fails the check too.
        const auto muCompare = RunTool("compare -metric AE '" + mu + "' " + tiffPage + " null:");
        EXPECT_EQ(muCompare.Output, "0") << "page " << page;
        const std::string gs = folder.Root().string() + "/gs" + p + ".pbm";
        // First and last page are the same, so Ghostscript writes a single page into a file of its
        // own.
        ASSERT_EQ(RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r72 -dFirstPage=" + p + " -dLastPage=" + p +
                          " -sOutputFile='" + gs + "' '" + pdf + "'")
                      .ExitCode,
                  0);
        const auto gsCompare = RunTool("compare -metric AE '" + gs + "' " + tiffPage + " null:");
        EXPECT_EQ(gsCompare.Output, "0") << "page " << page;
    }
}

TEST(PgrSampleFileEmbed, AttachmentComesBackWithItsDescription) {
    PGR_REQUIRE_TOOLS("qpdf", "pdfdetach", "gs", "convert");
    const TSampleFolder folder;
    const std::string pdf = RunSample(folder, "FileEmbed", "FileEmbed.pdf", {"FileEmbed.txt"});
    EXPECT_EQ(RunTool("pdfdetach -list '" + pdf + "'").Output, "1 embedded files\n1: FileEmbed.txt\n");
    // The attachment bears the same name as the input file, so it is extracted into a separate
    // folder and the two can be compared byte for byte.
    const std::string saved = (folder.Root() / "saved").string();
    fs::create_directory(saved);
    ASSERT_EQ(RunTool("pdfdetach -saveall -o '" + saved + "' '" + pdf + "'").ExitCode, 0);
    EXPECT_EQ(pgrtest::ReadFile(saved + "/FileEmbed.txt"), pgrtest::ReadFile(folder.File("FileEmbed.txt")));
    // pdfdetach shows neither the page mode nor the description, so these are read from the
    // document's objects. A name tree's Names array alternates keys and values: entry 0 is the
    // attachment's name and entry 1 its file specification, which holds Desc.
    const pgrtest::TWrittenPdf written(pgrtest::ReadFile(pdf));
    EXPECT_EQ(written.Values({"Root/PageMode", "Root/Names/EmbeddedFiles/Names/0",
                              "Root/Names/EmbeddedFiles/Names/1/Desc"}),
              (std::vector<std::string>{"/UseAttachments", "FileEmbed.txt", "demo attachment"}));
}

// One painted path of `mutool trace`: the element (fill_path or stroke_path), its colour and
// line width, its segments as traced, and their bounding box in page points, y downwards.
struct TTracedPath {
    std::string Kind, Color, LineWidth;
    std::vector<std::string> Segments;
    // The counts tell straight outlines from curved ones without comparing coordinates.
    int LineSegments = 0, CurveSegments = 0;
    // The box starts inside out, so the first coordinate sets both sides of each axis. A path
    // without coordinates keeps Left greater than Right.
    double Left = 1e9, Top = 1e9, Right = -1e9, Bottom = -1e9;
};

std::vector<TTracedPath> TracedPaths(const std::string& pdf, double pageHeight) {
    // Walks the trace line by line with a small state: current points to the path whose element is
    // open and is null outside one. Each path is appended at its opening tag, so the result is in
    // painting order, which the BrushShapes test depends on.
    const auto r = RunTool("mutool trace '" + pdf + "'");
    EXPECT_EQ(r.ExitCode, 0);
    // The coordinate pattern accepts x and y with or without a digit, so the control points x1 to
    // y3 of a curve widen the box as well. For a quarter of an upright ellipse they lie within its
    // bounds, and the box stays exact.
    const std::regex open(R"(<(fill_path|stroke_path) (.*)>)"), attribute(R"(\b(\w+)="([^"]*)\")"),
        coordinate(R"(\b(x|y)\d?="([-\d.]+)\")");
    std::vector<TTracedPath> paths;
    TTracedPath* current = nullptr;
    std::smatch m;
    for (const auto& line : Lines(r.Output)) {
        if (std::regex_match(line, m, open)) {
            // Appending may move the vector's elements, which would leave an older pointer
            // dangling. That does no harm here, because the pointer is replaced at the same moment
            // and nothing is appended while it is in use.
            current = &paths.emplace_back();
            current->Kind = m[1].str();
            // The regex iterators refer to the characters of this string, so it must be a named
            // variable that outlives the loop rather than a temporary.
            const std::string attributes = m[2].str();
            for (std::sregex_iterator a(attributes.begin(), attributes.end(), attribute), end; a != end; ++a) {
                if ((*a)[1] == "color") current->Color = (*a)[2].str();
                if ((*a)[1] == "linewidth") current->LineWidth = (*a)[2].str();
            }
        } else if (line.starts_with("</")) {
            // From here to the next opening tag lines are ignored, so other elements of the trace
            // do not end up in a path.
            current = nullptr;
        } else if (current) {
            // The line is kept unchanged, so two paths have equal segments only if their
            // coordinates are written alike.
            current->Segments.push_back(line);
            current->LineSegments += line.find("<lineto") != std::string::npos;
            current->CurveSegments += line.find("<curveto") != std::string::npos;
            for (std::sregex_iterator c(line.begin(), line.end(), coordinate), end; c != end; ++c) {
                const double v = std::stod((*c)[2].str());
                if ((*c)[1] == "x") {
                    current->Left = std::min(current->Left, v);
                    current->Right = std::max(current->Right, v);
                } else {
                    // PDF coordinates grow upwards, while the canvas positions in the test grow
                    // downwards. On a page 842 points high a traced y of 797 becomes 842 - 797 =
                    // 45 points from the top, which is 60 canvas pixels.
                    current->Top = std::min(current->Top, pageHeight - v);
                    current->Bottom = std::max(current->Bottom, pageHeight - v);
                }
            }
        }
    }
    return paths;
}

// Three rows of 23 shapes drawn on the page's canvas: each filled with a brush colour of its
// own and outlined with the canvas's default pen (black, one canvas pixel wide), at the
// canvas's 96 pixels per inch. A second run draws the same shapes in other colours.
TEST(PgrSampleBrushShapes, SixtyNineFilledShapesOutlinedWithTheDefaultPen) {
    PGR_REQUIRE_TOOLS("mutool");
    const TSampleFolder first, second;
    const auto paths = TracedPaths(RunSample(first, "BrushShapes", "BrushShapes.pdf"), 842);
    // 3 rows of 23 shapes with a fill and an outline each make 138 paths. The count is asserted
    // because the loops below index the list without further checks.
    ASSERT_EQ(paths.size(), 138u);

    constexpr double point = 0.75;  // one canvas pixel
    struct TSection {
        int FirstY1;
        bool HasLines, HasCurves;  // rectangles have only lines, ellipses only curves
    };
    // The round rectangles of the third row have both straight sides and curved corners, so both
    // flags are set.
    const TSection sections[] = {{60, true, false}, {350, false, true}, {680, true, true}};
    std::vector<std::string> fills;
    for (int s = 0; s < 3; ++s) {
        for (int k = 0; k < 23; ++k) {
            // Fill and outline alternate, so each shape takes two places. The third shape of the
            // second row (s = 1, k = 2) has its fill at 2 x 25 = 50 and its outline at 51.
            const std::size_t i = 2 * (23 * s + k);
            const TTracedPath& fill = paths[i];
            const TTracedPath& outline = paths[i + 1];
            const std::string where = "section " + std::to_string(s + 1) + " shape " + std::to_string(k + 1);
            ASSERT_EQ(fill.Kind, "fill_path") << where;
            ASSERT_EQ(outline.Kind, "stroke_path") << where;
            // The outline has to follow the very path that was filled, segment by segment, not
            // just have the same bounds.
            EXPECT_EQ(outline.Segments, fill.Segments) << where;
            EXPECT_EQ(outline.Color, "0 0 0") << where;
            // Compared as text, so it must be written as the trace prints it, without a leading
            // zero.
            EXPECT_EQ(outline.LineWidth, ".75") << where;
            // Comparing the two truth values checks absence as well as presence: a rectangle with
            // a curve fails just like an ellipse without one.
            EXPECT_EQ(fill.LineSegments > 0, sections[s].HasLines) << where;
            EXPECT_EQ(fill.CurveSegments > 0, sections[s].HasCurves) << where;
            // (X1, Y1) - (X1 + 90, Y1 + 160); whole points where the page rounds the corners.
            const int x1 = 20 + 30 * k, y1 = sections[s].FirstY1 + 3 * k;
            // The last shape of the first row (k = 22) has x1 = 680 and y1 = 126. Its box in
            // points is therefore 510 to 577.5 across and 94.5 to 214.5 down.
            EXPECT_NEAR(fill.Left, x1 * point, 0.5) << where;
            EXPECT_NEAR(fill.Top, y1 * point, 0.5) << where;
            EXPECT_NEAR(fill.Right, (x1 + 90) * point, 0.5) << where;
            EXPECT_NEAR(fill.Bottom, (y1 + 160) * point, 0.5) << where;
            fills.push_back(fill.Color);
        }
    }

    const auto again = TracedPaths(RunSample(second, "BrushShapes", "BrushShapes.pdf"), 842);
    // The second run must have as many paths as the first before they can be compared by index.
    ASSERT_EQ(again.size(), paths.size());
    std::vector<std::string> otherFills;
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].Segments, paths[i].Segments) << "path " << i;
        if (again[i].Kind == "fill_path") otherFills.push_back(again[i].Color);
    }
    // The lists are compared in drawing order, so a single shape with another colour is enough to
    // make them differ.
    EXPECT_NE(otherFills, fills);
}

// A folder the program cannot write into: it reports the failure and shows no file, not even
// the one an earlier run left there.
TEST(PgrSampleBufStream, ReadOnlyFolderFailsWithoutOpeningTheOldFile) {
    const TSampleFolder folder;
    const std::string old = folder.File("BufStream.pdf");
    // Written before the permissions are taken away, since no file can be created in the folder
    // afterwards. The known content reveals later whether the program touched the file.
    pgrtest::WriteFile(old, "%PDF-1.4 an earlier run\n");
    using fs::perms;
    // Read and search permission for everyone, 0555 in octal. The root folder keeps write
    // permission for its owner in addition, which makes 0755, so another user can still pass
    // through it to the work folder.
    const perms readOnlyFolder = perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                                 perms::others_read | perms::others_exec;
    fs::permissions(folder.Root(), readOnlyFolder | perms::owner_write);
    fs::permissions(folder.Stub(), perms::all);  // the log stays writable for whoever runs
    // The old file is made read-only too. Folder permissions govern creating and deleting entries,
    // while overwriting an existing file depends on the file's own permissions.
    fs::permissions(old, perms::owner_read | perms::group_read | perms::others_read);
    fs::permissions(folder.Work(), readOnlyFolder);
    // Permissions do not bind root: there the program runs as the unprivileged user nobody.
    const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const TRunResult run = folder.Run("BufStream", asUser);
    // Restored straight after the run and before the checks, because the entries of a folder
    // cannot be deleted by an ordinary user without write permission on it.
    fs::permissions(folder.Work(), perms::owner_all);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("Exception pagora::EFCreateError: "), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("BufStream.pdf"), std::string::npos) << run.Err;
    EXPECT_EQ(pgrtest::ReadFile(old), "%PDF-1.4 an earlier run\n");
    EXPECT_EQ(folder.ShellCalls(0), std::vector<std::string>{});
}

// ---- VectorSheets: its progress lines, and errors reported on standard output ----

const std::vector<std::string> kVectorSheetsEmfLines = {
    "EMF to PDF Conversion Tool",         "Loading EMF file: Sample.emf",
    "Processing EMF with dimensions: 321 x 200", "Page 1: EMF with centered position",
    "Page 2: EMF with top-left position", "Page 3: EMF with custom position",
};
// Kept apart from the EMF lines because the run without a WMF file prints none of these. The order
// counts, as the output is compared line by line.
const std::vector<std::string> kVectorSheetsWmfLines = {
    "Adding a new page for WMF test",    "Page 4: WMF with centered position",
    "Processing WMF with dimensions: 320 x 200", "Page 5: WMF with top-left position",
    "Page 6: WMF with custom position",
};
const std::vector<std::string> kVectorSheetsSaved = {"Saving PDF file...", "PDF file created: VectorSheets.pdf"};

// The first list is taken by value, so the shared constants stay unchanged and calls can be
// nested.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TVectorSheetsRun {
    const char* Name;
    // A run without Sample.wmf in this list and without DamagedWmf has no WMF file in its folder.
    std::vector<std::string> Inputs;
    bool DamagedWmf;
    std::vector<std::string> Lines;  // standard output; the last line of a failed run is a prefix
    int Pages;                       // 0: the run writes no PDF
};

void PrintTo(const TVectorSheetsRun& c, std::ostream* os) { *os << c.Name; }

class PgrSampleVectorSheets : public ::testing::TestWithParam<TVectorSheetsRun> {};

// Covers two kinds of run. This program exits with 0 and keeps standard error empty even when it
// fails, so a failure is recognised only by the last line on standard output and by the absence of
// a PDF and of a viewer call.
TEST_P(PgrSampleVectorSheets, ReportsEachStepAndEndsNormally) {
    PGR_REQUIRE_TOOLS("pdfinfo", "pdftotext", "pdfimages", "mutool", "gs", "convert", "qpdf");
    const TVectorSheetsRun& c = GetParam();
    const TSampleFolder folder;
    folder.AddInputs(c.Inputs);
    // Done after AddInputs, so the damaged text is what the program finds under this name.
    if (c.DamagedWmf) pgrtest::WriteFile(folder.File("Sample.wmf"), "not a metafile\n");
    const TRunResult run = folder.Run("VectorSheets");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Err, "");
    auto out = Lines(run.Out);
    if (c.Pages == 0) {
        // Asserted first, because back() needs a line to exist.
        ASSERT_EQ(out.size(), c.Lines.size()) << run.Out;
        EXPECT_TRUE(out.back().starts_with(c.Lines.back())) << out.back();
        // The last line has already been checked by its beginning, so whatever follows it, such as
        // a reason given by the system, may vary. Putting the expected prefix in its place lets
        // the whole list be compared at once.
        out.back() = c.Lines.back();
        EXPECT_EQ(out, c.Lines);
        EXPECT_EQ(folder.PdfFiles(), std::vector<std::string>{});
        EXPECT_EQ(folder.ShellCalls(0), std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(out, c.Lines);
    const std::string pdf = folder.File("VectorSheets.pdf");
    EXPECT_EQ(folder.ShellCalls(1), std::vector<std::string>{"1 " + pdf + " " + std::to_string(fs::file_size(pdf))});
    pgrtest::ExpectQpdfClean(pdf);
    // Expects one equal entry for each page, so the number of pages is checked together with their
    // size.
    EXPECT_EQ(PageSizes(pdf), std::vector<std::string>(static_cast<std::size_t>(c.Pages), "595 x 842"));
    // One picture a page, rendered as JPEG; each page's caption.
    const auto rows = ImageRows(pdf);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.Pages));
    for (const auto& row : rows) EXPECT_EQ(row.at(8), "jpeg");
    const auto text = Lines(RunTool("pdftotext -raw '" + pdf + "' -").Output);
    // Listed in page order, so the first c.Pages entries belong to the run: three for EMF alone,
    // all six with the WMF file.
    const char* captions[] = {"EMF - Centered display (mpCenter)", "EMF - Top-left display (mpLeftTop)",
                              "EMF - Custom position (X=50, Y=100)", "WMF - Centered display (mpCenter)",
                              "WMF - Top-left display (mpLeftTop)", "WMF - Custom position (X=50, Y=100)"};
    for (int i = 0; i < c.Pages; ++i)
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [&](const std::string& line) {
            return line.find(captions[i]) != std::string::npos;
        })) << captions[i];
    // The first caption stands at x = 595 / 2 - 100.
    const auto content = ContentLines(pdf);
    // 297.5 - 100 = 197.5. Only the horizontal operand of the Td operator is fixed; the vertical
    // one may have any value.
    EXPECT_TRUE(std::any_of(content.begin(), content.end(), [](const std::string& line) {
        return line.starts_with("197.5 ") && line.ends_with(" Td");
    }));
    const auto mupdf = RunTool("mutool draw -q -r 20 -o '" + folder.Root().string() + "/mu%d.png' '" + pdf + "'");
    EXPECT_EQ(mupdf.ExitCode, 0);
    EXPECT_EQ(pgrtest::RendererMessages(mupdf.Output), "");
}

// In the DamagedWmf case the three EMF pages are reported before the error, yet Pages is 0,
// because the error comes before the document is saved.
INSTANTIATE_TEST_SUITE_P(
    Runs, PgrSampleVectorSheets,
    ::testing::Values(
        TVectorSheetsRun{"BothFiles", {"Sample.emf", "Sample.wmf"}, false,
                         Concat(Concat(kVectorSheetsEmfLines, kVectorSheetsWmfLines), kVectorSheetsSaved), 6},
        TVectorSheetsRun{"EmfOnly", {"Sample.emf"}, false, Concat(kVectorSheetsEmfLines, kVectorSheetsSaved), 3},
        TVectorSheetsRun{"NoEmf",
                         {},
                         false,
                         {"EMF to PDF Conversion Tool", "Loading EMF file: Sample.emf",
                          "Error: Cannot open file \"Sample.emf\". "},
                         0},
        TVectorSheetsRun{"DamagedWmf", {"Sample.emf"}, true,
                         Concat(std::vector<std::string>(kVectorSheetsEmfLines),
                                {"Adding a new page for WMF test", "Page 4: WMF with centered position",
                                 "Error: Invalid metafile"}),
                         0}),
    [](const ::testing::TestParamInfo<TVectorSheetsRun>& info) { return std::string(info.param.Name); });

// ---- a missing input: exit status 1, the error on standard error, no PDF, nothing opened ----

struct TMissingInputCase {
    // The sample to run, and again the suffix of the test's name.
    const char* Name;
    const char* Report;  // the first line on standard error starts with this
};

void PrintTo(const TMissingInputCase& c, std::ostream* os) { *os << c.Name; }

class PgrSampleMissingInput : public ::testing::TestWithParam<TMissingInputCase> {};

// The folder is left without inputs on purpose. Unlike VectorSheets, these samples report the
// error on standard error and return 1. No PDF is examined, so none of the external tools is
// required.
TEST_P(PgrSampleMissingInput, FailsWithTheLibraryMessage) {
    const TMissingInputCase& c = GetParam();
    const TSampleFolder folder;
    const TRunResult run = folder.Run(c.Name);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "");
    // Only the beginning is compared, since a system reason may follow the message. The next check
    // makes sure that it all stays on one line.
    EXPECT_TRUE(run.Err.starts_with(c.Report)) << run.Err;
    EXPECT_EQ(Lines(run.Err).size(), 1u) << run.Err;
    EXPECT_EQ(folder.PdfFiles(), std::vector<std::string>{});
    EXPECT_EQ(folder.ShellCalls(0), std::vector<std::string>{});
}

// Only samples that cannot do without their input are listed. FaxImport's message differs in kind:
// it has the plain Exception type and does not name the file.
INSTANTIATE_TEST_SUITE_P(
    Console, PgrSampleMissingInput,
    ::testing::Values(
        TMissingInputCase{"PictureSpin", "Exception pagora::EFOpenError: Cannot open file \"Image.jpg\". "},
        TMissingInputCase{"FileEmbed", "Exception pagora::EFOpenError: Cannot open file \"FileEmbed.txt\". "},
        TMissingInputCase{"FaxImport", "Exception pagora::Exception: Invalid tiff file name"}),
    [](const ::testing::TestParamInfo<TMissingInputCase>& info) { return std::string(info.param.Name); });

}  // namespace

#endif  // PAGORA_SAMPLES_DIR
