// Drawing on the pages of loaded files: the new drawing lands where the caller's coordinates
// say and on that page only, whatever the old content does (flips the y axis, is shared by
// several pages, inflates to far more than it holds, is damaged, has a /Length that ends
// short), and the old content stays readable. Every input is made here: by our own writer, by
// pdftocairo, or laid out by hand.
#include "document/PgrDocInternals.h"

#include "support/PgrLoadTools.h"
#include "support/PgrWrittenPdf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace pagora;
using pgrtest::TTempDir;

namespace {

constexpr int kWidth = 595, kHeight = 842;
constexpr const char* kFont = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";

std::string ShowText(const std::string& text) { return "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET\n"; }

std::string PageDict(int contents) {
    return "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight) +
           "]/Resources<</Font<</F1 3 0 R>>>>/Contents " + std::to_string(contents) + " 0 R>>";
}

// A file of pages laid out by hand: pageContents[i] is the object number of page i's content
// stream; streams maps object numbers to (dictionary entries, data). Objects: 1 catalog,
// 2 page tree, 3 font, 10 and up the pages, streams as given.
std::string HandMade(const std::vector<int>& pageContents,
                     const std::vector<std::tuple<int, std::string, std::string>>& streams) {
    pgrtest::TPdfBuilder pdf;
    std::string kids;
    for (std::size_t i = 0; i < pageContents.size(); ++i) kids += std::to_string(10 + i) + " 0 R ";
    pdf.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
    pdf.Object(2, "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pageContents.size()) + ">>");
    pdf.Object(3, kFont);
    for (std::size_t i = 0; i < pageContents.size(); ++i) pdf.Object(static_cast<int>(10 + i), PageDict(pageContents[i]));
    for (const auto& [number, dict, data] : streams) pdf.Stream(number, dict, data);
    pdf.Finish("/Root 1 0 R");
    return pdf.Text();
}

// Comment lines of varied bytes: content that deflate cannot shrink to nothing.
std::string Filler(std::size_t lines) {
    std::string out;
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < lines; ++i) {
        out += "%";
        for (int k = 0; k < 40; ++k) {
            x = x * 1103515245u + 12345u;
            out.push_back(static_cast<char>('a' + (x >> 16) % 26));
        }
        out += "\n";
    }
    return out;
}

// The gray pixels of one page (1-based) rendered at half size (36 dpi).
struct TRendered {
    int Width = 0, Height = 0;
    std::string Pixels;
    int At(int x, int y) const { return static_cast<unsigned char>(Pixels[static_cast<std::size_t>(y) * Width + x]); }
};

TRendered Render(const TTempDir& dir, const std::string& pdf, int page) {
    const std::string prefix = dir.File("render");
    const auto r = pgrtest::RunTool("pdftoppm -gray -r 36 -singlefile -f " + std::to_string(page) + " -l " +
                                    std::to_string(page) + " '" + pdf + "' '" + prefix + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    const std::string pgm = pgrtest::ReadFile(prefix + ".pgm");
    TRendered out;
    std::size_t at = 0;
    if (std::sscanf(pgm.c_str(), "P5 %d %d 255%*c", &out.Width, &out.Height) == 2) {
        at = pgm.find("255\n") + 4;
        out.Pixels = pgm.substr(at);
    }
    EXPECT_EQ(out.Pixels.size(), static_cast<std::size_t>(out.Width) * out.Height);
    return out;
}

bool QpdfClean(const std::string& path) {
    const auto r = pgrtest::RunTool("qpdf --check '" + path + "'");
    return r.ExitCode == 0 && r.Output.find("WARNING") == std::string::npos;
}

std::string PageText(const std::string& path, int page) {
    const std::string n = std::to_string(page);
    return pgrtest::RunTool("pdftotext -f " + n + " -l " + n + " '" + path + "' -").Output;
}

// Draws the 60 x 40 black rectangle at API (30, 30) on each listed page (0-based) of a loaded
// file and writes the result.
void Stamp(const std::string& in, const std::string& out, const std::vector<int>& pages) {
    TPagora doc;
    doc.SetAutoLaunch(false);
    doc.LoadFromFile(in);
    doc.SetFileName(out);
    doc.BeginDoc();
    for (int p : pages) {
        doc.SetCurrentPageNumber(p);
        doc.CurrentPage()->Rectangle(30, 30, 60, 40);
        doc.CurrentPage()->Fill();
    }
    doc.EndDoc();
}

// Whether the stamp shows at the top-left of a rendered page, and whether a mirror image of it
// shows at the bottom-left.
bool StampAtTop(const TRendered& r) { return r.At(30, 25) < 60; }
bool StampAtBottom(const TRendered& r) { return r.At(30, r.Height - 25) < 60; }

struct TLoadedCase {
    const char* Name;
    // Writes the input file at the path given.
    std::function<void(const TTempDir&, const std::string&)> Make;
    int Pages;
    std::vector<int> Stamped;             // 0-based pages drawn on
    std::vector<std::string> Texts;       // per page, the old text that must still be extracted
};

void PrintTo(const TLoadedCase& c, std::ostream* os) { *os << c.Name; }

std::vector<TLoadedCase> LoadedCases() {
    const std::string sharedText = ShowText("Shared words");
    // Small enough for the readers that check the result to get through 20 pages of it quickly.
    std::string bomb = ShowText("Bomb page words") + std::string(std::size_t{256} << 10, ' ');
    std::string damaged = pgrtest::Deflate(ShowText("Damaged page words") + Filler(200));
    for (std::size_t i = damaged.size() * 2 / 3; i < damaged.size() - 8; i += 7) damaged[i] = static_cast<char>(~damaged[i]);
    const std::string halved = "BT /F1 24 Tf 72 700 Td (First half words) Tj 0 -40 Td (Second half words) Tj ET\n";
    std::vector<std::string> bombTexts(20, "Bomb page words");
    std::vector<int> everyPage;
    for (int i = 0; i < 20; ++i) everyPage.push_back(i);

    return {
        // cairo's files begin their content with a y flip outside any q/Q.
        {"cairo",
         [](const TTempDir& dir, const std::string& path) {
             const char* const texts[3] = {"Alpha page one", "Bravo page two", "Charlie page three"};
             const std::string own = dir.File("own.pdf");
             pgrtest::WriteTextDocument(own, texts);
             ASSERT_EQ(pgrtest::RunTool(pgrtest::Fill("pdftocairo -pdf %in %out", own, path)).ExitCode, 0);
         },
         3, {1}, {"Alpha page one", "Bravo page two", "Charlie page three"}},
        {"shared content stream",
         [=](const TTempDir&, const std::string& path) {
             pgrtest::WriteFile(path, HandMade({20, 20, 21}, {{20, "", sharedText}, {21, "", ShowText("Own words")}}));
         },
         3, {1}, {"Shared words", "Shared words", "Own words"}},
        {"flate bomb shared by 20 pages",
         [=](const TTempDir&, const std::string& path) {
             pgrtest::WriteFile(path, HandMade(std::vector<int>(20, 40), {{40, "/Filter[/FlateDecode/FlateDecode]",
                                                                           pgrtest::Deflate(pgrtest::Deflate(bomb))}}));
         },
         20, everyPage, bombTexts},
        {"corrupt flate content",
         [=](const TTempDir&, const std::string& path) {
             pgrtest::WriteFile(path, HandMade({20, 21}, {{20, "/Filter/FlateDecode", damaged}, {21, "", ShowText("Sound words")}}));
         },
         2, {0}, {"Damaged page words", "Sound words"}},
        // Only the first half of the content lies within its /Length.
        {"halved length",
         [=](const TTempDir&, const std::string& path) {
             std::string file = HandMade({20, 21}, {{20, "", halved}, {21, "", ShowText("Sound words")}});
             const std::string length = "/Length " + std::to_string(halved.size());
             file.replace(file.find(length), length.size(), "/Length " + std::to_string(halved.size() / 2));
             pgrtest::WriteFile(path, file);
         },
         2, {0}, {"Second half words", "Sound words"}},
    };
}

}  // namespace

class PgrLoadedPages : public ::testing::TestWithParam<TLoadedCase> {};

TEST_P(PgrLoadedPages, StampLandsTopLeftOnTheDrawnPageOnlyAndOldTextStays) {
    PGR_REQUIRE_TOOLS("qpdf", "pdftoppm", "pdftotext", "pdftocairo");
    const TLoadedCase& c = GetParam();
    TTempDir dir;
    const std::string in = dir.File("in.pdf"), out = dir.File("out.pdf");
    c.Make(dir, in);
    const std::string original = pgrtest::ReadFile(in);
    Stamp(in, out, c.Stamped);
    EXPECT_EQ(pgrtest::ReadFile(in), original);

    EXPECT_EQ(pgrtest::PageCount(out), c.Pages);
    if (QpdfClean(in)) pgrtest::ExpectQpdfClean(out);
    const std::vector<std::string> texts = pgrtest::PageTexts(out);
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(c.Pages));
    for (int p = 0; p < c.Pages; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        EXPECT_NE(texts[static_cast<std::size_t>(p)].find(c.Texts[static_cast<std::size_t>(p)]), std::string::npos);
        // Rendering every page of the long file adds nothing: its first and last tell.
        if (c.Pages > 3 && p > 0 && p < c.Pages - 1) continue;
        const TRendered page = Render(dir, out, p + 1);
        const bool stamped = std::find(c.Stamped.begin(), c.Stamped.end(), p) != c.Stamped.end();
        EXPECT_EQ(StampAtTop(page), stamped);
        EXPECT_FALSE(StampAtBottom(page));
        EXPECT_GT(page.At(60, 25), 200) << "the rectangle is 60 wide, not more";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, PgrLoadedPages, ::testing::ValuesIn(LoadedCases()),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.Name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// A loaded page visited twice keeps one frame with balanced q and Q; its framed content copies
// into another document and is drawn on there; deleting a framed page keeps the streams other
// pages show and drops its own.
TEST(PgrLoadedPagesFrame, RevisitCopyAndDelete) {
    PGR_REQUIRE_TOOLS("pdftotext", "pdftoppm");
    TTempDir dir;
    const std::string in = dir.File("shared.pdf"), twice = dir.File("twice.pdf");
    pgrtest::WriteFile(in, HandMade({20, 20, 21}, {{20, "", ShowText("Shared words")}, {21, "", ShowText("Own words")}}));
    {
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.LoadFromFile(in);
        doc.SetFileName(twice);
        doc.BeginDoc();
        for (float y : {30.0f, 100.0f}) {
            doc.SetCurrentPageNumber(1);
            doc.CurrentPage()->Rectangle(30, y, 60, 40);
            doc.CurrentPage()->Fill();
            doc.SetCurrentPageNumber(2);
        }
        doc.EndDoc();
    }
    pgrtest::ExpectQpdfClean(twice);

    TPagora back;
    ASSERT_EQ(back.LoadFromFile(twice), 3);
    auto* list = dynamic_cast<TPgrArrayObject*>(TPgrInternals::Doc(back).PageArr[1].PageObj->ValueOf("Contents"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Count(), 3);
    int depth = 0, lowest = 0;
    for (const auto& item : list->Items) {
        auto* stream =
            dynamic_cast<TPgrStreamObject*>(TPgrInternals::Doc(back).ResolveLink(static_cast<const TPgrLink&>(*item)));
        ASSERT_NE(stream, nullptr);
        std::string line;
        for (char ch : stream->Stream.DataString() + "\n") {
            if (ch != '\r' && ch != '\n') {
                line.push_back(ch);
                continue;
            }
            depth += line == "q" ? 1 : line == "Q" ? -1 : 0;
            lowest = std::min(lowest, depth);
            line.clear();
        }
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(lowest, 0);
    const TRendered visited = Render(dir, twice, 2);
    EXPECT_TRUE(StampAtTop(visited));
    EXPECT_LT(visited.At(30, 60), 60);  // the second visit's rectangle, at API y 100 to 140
    EXPECT_FALSE(StampAtTop(Render(dir, twice, 1)));

    // Copied into a new document and drawn on there.
    const std::string copied = dir.File("copied.pdf");
    {
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(copied);
        doc.BeginDoc();
        doc.CopyPageFromDocument(back, 1, 1);
        doc.CurrentPage()->Rectangle(30, 200, 60, 40);
        doc.CurrentPage()->Fill();
        doc.EndDoc();
    }
    pgrtest::ExpectQpdfClean(copied);
    EXPECT_NE(PageText(copied, 2).find("Shared words"), std::string::npos);
    const TRendered copy = Render(dir, copied, 2);
    for (int y : {25, 60, 110}) EXPECT_LT(copy.At(30, y), 60) << y;
    EXPECT_FALSE(StampAtBottom(copy));

    // Deleted after drawing: the shared stream stays for the first page.
    const std::string deleted = dir.File("deleted.pdf");
    {
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.LoadFromFile(in);
        doc.SetFileName(deleted);
        doc.BeginDoc();
        doc.SetCurrentPageNumber(1);
        doc.CurrentPage()->Rectangle(30, 30, 60, 40);
        doc.CurrentPage()->Fill();
        doc.SetCurrentPageNumber(2);
        doc.DeletePage(1);
        doc.EndDoc();
    }
    pgrtest::ExpectQpdfClean(deleted);
    EXPECT_NE(PageText(deleted, 1).find("Shared words"), std::string::npos);
    EXPECT_NE(PageText(deleted, 2).find("Own words"), std::string::npos);
    // The shared stream, the last page's own one, and the q and new streams framing the two
    // pages that were visited and kept; none of the deleted page's frame.
    const std::string file = pgrtest::ReadFile(deleted);
    std::size_t streams = 0;
    for (std::size_t at = 0; (at = file.find("endstream", at)) != std::string::npos; ++at) ++streams;
    EXPECT_EQ(streams, 6u);
}

// Resource names as other writers escape them: the loaded page keeps each name's bytes, writes
// it back with the same meaning, and text and pictures drawn by that name find their resource.
TEST(PgrLoadedPagesNames, EscapedResourceNamesSurviveAndAreDrawnByName) {
    PGR_REQUIRE_TOOLS("qpdf", "mutool", "pdftotext", "pdftoppm");
    const struct {
        const char* Written;  // as the input file spells the name
        const char* Name;     // the bytes it stands for
    } cases[] = {
        {"My#20Font", "My Font"},
        {"F#231", "F#1"},
        {"A#2fB", "A/B"},
        {"#28p#29#5B#5D#3C#3E#7B#7D#25", "(p)[]<>{}%"},
        {"caf#E9", "caf\xE9"},
        {"Hash#2320", "Hash#20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Written);
        TTempDir dir;
        const std::string in = dir.File("in.pdf"), out = dir.File("out.pdf");
        const std::string box = "0 0 1 1 re f\n";
        pgrtest::TPdfBuilder pdf;
        pdf.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
        pdf.Object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
        pdf.Object(3, std::string("<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources<</Font<</") + c.Written +
                          " 4 0 R>>/XObject<</" + c.Written + " 6 0 R>>>>/Contents 5 0 R>>");
        pdf.Object(4, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
        pdf.Stream(5, "", std::string("BT /") + c.Written + " 24 Tf 72 700 Td (Old words) Tj ET\n");
        pdf.Stream(6, "/Type/XObject/Subtype/Form/BBox[0 0 1 1]", box);
        pdf.Finish("/Root 1 0 R");
        pgrtest::WriteFile(in, pdf.Text());
        {
            TPagora doc;
            doc.SetAutoLaunch(false);
            doc.LoadFromFile(in);
            doc.SetFileName(out);
            doc.BeginDoc();
            TPgrPage& page = *doc.CurrentPage();
            page.BeginText();
            page.SetFontAndSize(c.Name, 24);
            page.MoveTextPoint(72, 300);
            page.ShowText("New words", false);
            page.EndText();
            page.PlaceXObject(c.Name, 30, 30, 60, 40, 0);
            doc.EndDoc();
        }
        EXPECT_TRUE(QpdfClean(out));
        const auto drawn = pgrtest::RunTool("mutool draw -o /dev/null '" + out + "'");
        EXPECT_EQ(drawn.ExitCode, 0) << drawn.Output;
        EXPECT_EQ(pgrtest::RendererMessages(drawn.Output), "");
        const std::string text = PageText(out, 1);
        EXPECT_NE(text.find("Old words"), std::string::npos) << text;
        EXPECT_NE(text.find("New words"), std::string::npos) << text;
        EXPECT_TRUE(StampAtTop(Render(dir, out, 1)));

        // Loaded again, the page's resources are named by the same bytes.
        TPagora again;
        again.LoadFromFile(out);
        const auto& members = TPgrInternals::Doc(again);
        int found = 0;
        for (const auto& object : members.IndirectObjects)
            if (auto* page = dynamic_cast<TPgrDictionaryObject*>(object.get()))
                if (auto* resources = dynamic_cast<TPgrDictionaryObject*>(members.Resolve(page->ValueOf("Resources"))))
                    for (const char* kind : {"Font", "XObject"})
                        if (auto* names = dynamic_cast<TPgrDictionaryObject*>(members.Resolve(resources->ValueOf(kind))))
                            found += names->FindValue(c.Name) >= 0;
        EXPECT_EQ(found, 2);
    }
}
