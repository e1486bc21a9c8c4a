// Hyperlinks: the lines PrintHyperlink writes, the link annotations and their URI actions as
// readers see them, the box of the link over the drawn text, and the page's one /Annots array.
#include "document/PgrDocInternals.h"

#include "support/PgrLoadTools.h"
#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"

#include <cmath>
#include <sstream>

using namespace pagora;
using pgrtest::DrawnLines;
using pgrtest::Occurrences;
using pgrtest::RunTool;
using pgrtest::TWrittenPdf;
using pgrtest::WriteDocument;

namespace {

// Liberation Sans (the face behind "Arial") at the size 10 of a new page: ascent 9.05.
constexpr double kAscent10 = 9.05;

// The four numbers of a /Rect as qpdf prints it ("[30,782,40.5,772.95]").
std::vector<double> Numbers(const std::string& json) {
    std::vector<double> v;
    std::string s = json;
    for (char& c : s)
        if (c == '[' || c == ']' || c == ',') c = ' ';
    std::istringstream in(s);
    for (double d; in >> d;) v.push_back(d);
    return v;
}

}  // namespace

TEST(PgrHyperlinks, LinesInTheLinkColourThenTheColoursBefore) {
    const std::string y = PgrFloatToStr(842 - (60 + kAscent10));
    const struct {
        const char* Title;
        pgrtest::TDraw Draw;
        std::vector<std::string> Lines;
    } cases[] = {
        {"default colour, black before",
         [](TPagora&, TPgrPage& p) { p.PrintHyperlink(30, 60, "T", "http://example.org/"); },
         {"0 0 1 RG", "0 0 1 rg", "/F0 10 Tf", "BT", "30 " + y + " Td", "(T) Tj", "ET", "0 0 0 rg", "0 0 0 RG"}},
        {"red link colour",
         [](TPagora&, TPgrPage& p) {
             p.SetRGBHyperlinkColor(clRed);
             p.PrintHyperlink(30, 60, "T", "L");
         },
         {"1 0 0 RG", "1 0 0 rg", "/F0 10 Tf", "BT", "30 " + y + " Td", "(T) Tj", "ET", "0 0 0 rg", "0 0 0 RG"}},
        {"other fill and stroke colours come back",
         [](TPagora&, TPgrPage& p) {
             p.SetRGBFillColor(clLime);
             p.SetRGBStrokeColor(clYellow);
             p.PrintHyperlink(30, 60, "(x)", "");
         },
         {"0 1 0 rg", "1 1 0 RG", "0 0 1 RG", "0 0 1 rg", "/F0 10 Tf", "BT", "30 " + y + " Td", "(\\(x\\)) Tj", "ET",
          "0 1 0 rg", "1 1 0 RG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        EXPECT_EQ(DrawnLines(WriteDocument(c.Draw)), c.Lines);
    }
}

TEST(PgrHyperlinks, ColourIsBlueAgainOnTheNextVisit) {
    pgrtest::TMemoryDoc m;
    TPagora& doc = m.doc;
    doc.CurrentPage()->SetRGBHyperlinkColor(clRed);
    doc.AddPage();
    doc.SetCurrentPageNumber(0);
    const std::size_t before = doc.CurrentPage()->ContentLines().size();
    doc.CurrentPage()->PrintHyperlink(30, 60, "T", "L");
    const auto& lines = doc.CurrentPage()->ContentLines();
    ASSERT_GT(lines.size(), before + 1);
    EXPECT_EQ(lines[before], "0 0 1 RG");
    EXPECT_EQ(lines[before + 1], "0 0 1 rg");
    doc.EndDoc();
}

TEST(PgrHyperlinks, EachLinkIsAnAnnotationWithItsOwnUriAction) {
    PGR_REQUIRE_TOOLS("pdfinfo", "qpdf");
    const std::vector<std::pair<std::string, std::string>> links = {
        {"Home page", "http://example.org/"},
        {"Search", "https://example.com/find?q=a+b&x=(1)"},
    };
    const TWrittenPdf pdf([&](TPagora& doc) {
        for (std::size_t i = 0; i < links.size(); ++i)
            doc.CurrentPage()->PrintHyperlink(30, 60 + 20 * static_cast<float>(i), links[i].first, links[i].second);
        doc.AddPage();
        doc.CurrentPage()->PrintHyperlink(30, 60, "On page two", "http://example.net/two");
    });
    pgrtest::ExpectQpdfClean(pdf.Path);

    const std::string page = "Root/Pages/Kids/0/";
    const auto v = pdf.Values({page + "Annots/0/Type", page + "Annots/0/Subtype", page + "Annots/0/Border",
                               page + "Annots/0/A/S", page + "Annots/0/A/URI", page + "Annots/1/A/URI",
                               page + "Annots/2", "Root/Pages/Kids/1/Annots/0/A/URI", "Root/Pages/Kids/1/Annots/1"});
    EXPECT_EQ(v, (std::vector<std::string>{"/Annot", "/Link", "[]", "/URI", links[0].second, links[1].second,
                                           "(absent)", "http://example.net/two", "(absent)"}));
    // Two links on one page: two annotations, two actions, no sharing.
    EXPECT_NE(pdf.Value(page + "Annots/0"), pdf.Value(page + "Annots/1"));
    EXPECT_NE(pdf.Value(page + "Annots/0/A"), pdf.Value(page + "Annots/1/A"));

    // The box starts at the text's left end and top, in PDF space, and spans the text's width
    // and ascent.
    const std::vector<double> rect = Numbers(pdf.Value(page + "Annots/0/Rect"));
    ASSERT_EQ(rect.size(), 4u);
    EXPECT_EQ(rect[0], 30);
    EXPECT_EQ(rect[1], 782);
    EXPECT_GT(rect[2], 30 + 40);  // "Home page" at size 10 is about 46 points wide
    EXPECT_NEAR(rect[3], 782 - kAscent10, 0.01);

    const auto urls = RunTool("pdfinfo -url '" + pdf.Path + "'");
    EXPECT_EQ(urls.ExitCode, 0) << urls.Output;
    EXPECT_EQ(urls.Output, "Page  Type          URL\n"
                           "   1  Annotation    http://example.org/\n"
                           "   1  Annotation    https://example.com/find?q=a+b&x=(1)\n"
                           "   2  Annotation    http://example.net/two\n");
}

// The link box covers the drawn word as pdftotext sees it, whether y is the top of the text or
// (TopTextPosition, as after a canvas conversion) its baseline, at every resolution.
TEST(PgrHyperlinks, BoxCoversTheDrawnText) {
    PGR_REQUIRE_TOOLS("pdftotext", "qpdf");
    const struct {
        const char* Title;
        int DocResolution, PageResolution;
        double PointsPerUnit;
    } setups[] = {
        {"resolution 72", 72, 72, 1},
        {"document resolution 144", 144, 72, 0.5},
        {"page resolution 144", 72, 144, 0.5},
    };
    for (const auto& s : setups) {
        for (const bool baseline : {false, true}) {
            SCOPED_TRACE(std::string(s.Title) + (baseline ? ", y is the baseline" : ", y is the top"));
            const TWrittenPdf pdf([&](TPagora& doc) {
                TPgrPage& page = *doc.CurrentPage();
                doc.SetResolution(s.DocResolution);
                page.SetResolution(s.PageResolution);
                page.TopTextPosition = baseline;
                page.SetFont("Arial", {}, 48);
                page.PrintHyperlink(200, 400, "Linked", "http://example.org/");
            });
            pgrtest::ExpectQpdfClean(pdf.Path);
            const std::vector<double> rect = Numbers(pdf.Value("Root/Pages/Kids/0/Annots/0/Rect"));
            ASSERT_EQ(rect.size(), 4u);
            // Y1 is the top in PDF space, Y2 the baseline; the ascent is 43.44 units.
            const double f = s.PointsPerUnit, ascent = 43.44 * f;
            const double top = baseline ? 842 - 400 * f + ascent : 842 - 400 * f;
            EXPECT_NEAR(rect[1], top, 0.01);
            EXPECT_NEAR(rect[3], top - ascent, 0.01);

            const auto box = RunTool("pdftotext -bbox '" + pdf.Path + "' -");
            const std::size_t at = box.Output.find("<word xMin=");
            ASSERT_NE(at, std::string::npos) << box.Output;
            double xMin, yMin, xMax, yMax;
            ASSERT_EQ(std::sscanf(box.Output.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                                  &xMin, &yMin, &xMax, &yMax),
                      4);
            // pdftotext measures from the top of the page.
            const double linkTop = 842 - rect[1], linkBottom = 842 - rect[3];
            EXPECT_NEAR(rect[0], xMin, 0.5);
            EXPECT_NEAR(rect[2], xMax, 0.5);
            const double middle = (yMin + yMax) / 2;
            EXPECT_GT(middle, linkTop);
            EXPECT_LT(middle, linkBottom);
        }
    }
}

namespace {

// A one-page file whose page holds /Annots as annots (with obj4 as object 4) and whose object 5
// is a text note.
std::string LoadedWithAnnots(const std::string& annots, const std::string& obj4) {
    pgrtest::TPdfBuilder pdf;
    pdf.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
    pdf.Object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    pdf.Object(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources<<>>/Annots " + annots + ">>");
    if (!obj4.empty()) pdf.Object(4, obj4);
    pdf.Object(5, "<</Type/Annot/Subtype/Text/Rect[10 10 30 30]/Contents(old)>>");
    pdf.Finish("/Root 1 0 R");
    return pdf.Text();
}

std::string WriteOnLoaded(const std::string& file) {
    pgrtest::TFixedClockScope clock;
    TPagora doc;
    pgrtest::TInput in(file);
    EXPECT_EQ(doc.LoadFromStream(in.stream), 1);
    TMemoryStream out;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    doc.CurrentPage()->PrintHyperlink(30, 60, "T", "http://example.org/new");
    doc.EndDoc();
    return out.DataString();
}

}  // namespace

TEST(PgrHyperlinks, LoadedPageKeepsOneAnnotsArray) {
    PGR_REQUIRE_TOOLS("qpdf");
    const struct {
        const char* Title;
        std::string Annots, Obj4;
        std::vector<std::string> Uris;  // of the page's annotations, in order ("" for the note)
    } cases[] = {
        {"a reference to an array", "4 0 R", "[5 0 R]", {"(absent)", "http://example.org/new"}},
        {"a direct array", "[5 0 R]", "", {"(absent)", "http://example.org/new"}},
        {"a number", "7", "", {"http://example.org/new"}},
        {"a reference to nothing", "9 0 R", "", {"http://example.org/new"}},
        {"a reference to a dictionary", "4 0 R", "<</Not/AnArray>>", {"http://example.org/new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        const TWrittenPdf pdf(WriteOnLoaded(LoadedWithAnnots(c.Annots, c.Obj4)));
        pgrtest::ExpectQpdfClean(pdf.Path);
        EXPECT_EQ(Occurrences(pdf.Bytes, "/Annots"), 1u);
        std::vector<std::string> paths;
        for (std::size_t i = 0; i <= c.Uris.size(); ++i)
            paths.push_back("Root/Pages/Kids/0/Annots/" + std::to_string(i) + "/A/URI");
        std::vector<std::string> expected = c.Uris;
        expected.push_back("(absent)");
        EXPECT_EQ(pdf.Values(paths), expected);
    }
}
