// The page object: operator lines, sizes, coordinates, and the content stream it writes.
#include "document/PgrDocInternals.h"
#include <pagora/PgrBitmap.h>
#include <pagora/PgrCanvas.h>
#include <pagora/PgrMetafile.h>

#include "support/PgrLoadTools.h"
#include "support/PgrPictureContents.h"
#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"
#include "support/PgrZlibTools.h"

#include <functional>
#include <map>
#include <limits>
#include <numeric>

using namespace pagora;
using pgrtest::ErrorMessage;

namespace {

// A started document whose current page is a fresh A4 page; lines() returns what the page
// wrote after the lines of page selection.
class PageFixture : public ::testing::Test {
protected:
    // BeginDoc makes the first page and writes its selection lines. Recording their count in start
    // afterwards keeps them out of what lines() returns, so a test compares just the output of its
    // own calls.
    void SetUp() override {
        doc.SetOutputStream(&out);
        doc.BeginDoc();
        start = doc.CurrentPage()->ContentLines().size();
    }
    // Asks the document on each call, so after a page change it refers to the new page. The start
    // index still belongs to the page it was taken from.
    TPgrPage& page() { return *doc.CurrentPage(); }
    // Returns a copy of the lines from index start on. A test that wants the output of one call
    // alone sets start to the current line count just before it, and start must not exceed the
    // number of lines.
    std::vector<std::string> lines() {
        const auto& all = page().ContentLines();
        return {all.begin() + static_cast<long>(start), all.end()};
    }
    // Joins the lines with a bar so that a sequence of operators can be compared as one string,
    // such as "1 J|2 j". No lines at all give an empty string, and the first line gets no bar
    // before it.
    std::string joined() {
        const auto l = lines();
        return std::accumulate(l.begin(), l.end(), std::string(), [](std::string a, const std::string& b) {
            return a.empty() ? b : a + "|" + b;
        });
    }
    // Declared before doc because doc holds its address: members are destroyed in reverse order,
    // so the stream outlives the document that writes to it.
    TMemoryStream out;
    TPagora doc;
    std::size_t start = 0;
};

// The data of every stream of a file, in file order.
std::vector<std::string> Streams(const std::string& file) {
    // Finds streams by their keyword lines and does not read /Length. Each search for a new stream
    // starts at the end of the last one, so bytes inside the data are not taken for a start
    // keyword.
    std::vector<std::string> result;
    std::size_t pos = 0;
    while ((pos = file.find("\nstream\n", pos)) != std::string::npos) {
        // Steps over the eight characters of the start marker, its two line feeds included, to the
        // first byte of data.
        pos += 8;
        // Without an end marker this is npos: substr then takes the rest of the file, and the next
        // search from npos ends the loop.
        const std::size_t end = file.find("\nendstream\n", pos);
        result.push_back(file.substr(pos, end - pos));
        pos = end;
    }
    return result;
}

}  // namespace

// Callers measure y downwards from the top of the page while PDF measures it upwards from the
// bottom, so on a page 842 points high y = 20 is written as 822. Numbers are rounded to two
// decimals, 0.125 becoming 0.13.
TEST_F(PageFixture, OperatorLines) {
    // Rectangle takes a width and a height, MFRectangle the opposite corner: 110 - 10 = 100 and 70
    // - 20 = 50 give the same line, whose y is the lower edge, 842 - 70 = 772. A dash list that is
    // empty or starts with 0 is written as a solid line but keeps its phase. The third restore in
    // the last case finds no save left and writes nothing.
    const struct {
        std::function<void(TPgrPage&)> draw;
        const char* expected;
    } cases[] = {
        {[](TPgrPage& p) { p.LineTo(10, 20); }, "10 822 l"},
        {[](TPgrPage& p) { p.MoveTo(0.125f, 0); }, "0.13 842 m"},
        {[](TPgrPage& p) { p.Rectangle(10, 20, 100, 50); }, "10 772 100 50 re"},
        {[](TPgrPage& p) { p.MFRectangle(10, 20, 110, 70); }, "10 772 100 50 re"},
        {[](TPgrPage& p) { p.SetLineWidth(2); }, "2 w"},
        {[](TPgrPage& p) { p.SetRGBColor(clRed); }, "1 0 0 RG|1 0 0 rg"},
        {[](TPgrPage& p) { p.SetRGBColor(-5); }, "0 0 0 RG|0 0 0 rg"},
        {[](TPgrPage& p) { p.SetGrayColor(0.25L); }, "0.25 G|0.25 g"},
        {[](TPgrPage& p) { p.SetDash({3, 5}, 0); }, "[3 5 ] 0 d"},
        {[](TPgrPage& p) { p.SetDash({0, 4}, 1); }, "[] 1 d"},
        {[](TPgrPage& p) { p.SetDash({}, 2); }, "[] 2 d"},
        {[](TPgrPage& p) { p.NoDash(); }, "[] 0 d"},
        {[](TPgrPage& p) { p.Concat(1, 0, 0, 1, 10, 20); }, "1 0 0 1 10 20 cm"},
        {[](TPgrPage& p) { p.SetLineCap(lcRoundEnd); p.SetLineJoin(ljBevelJoin); }, "1 J|2 j"},
        {[](TPgrPage& p) { p.SetMiterLimit(10); p.SetFlat(50); }, "10 M|50 i"},
        {[](TPgrPage& p) { p.CurveToV(1, 2, 3, 4); p.CurveToY(5, 6, 7, 8); }, "1 840 3 838 v|5 836 7 834 y"},
        {[](TPgrPage& p) { p.Clip(); p.EoClip(); p.ClosePath(); p.ClosePathStroke(); }, "W|W*|h|s"},
        {[](TPgrPage& p) { p.ClosePathFillAndStroke(); p.ClosePathEoFillAndStroke(); p.Fill(); p.EoFill(); },
         "b|b*|f|f*"},
        {[](TPgrPage& p) { p.FillAndStroke(); p.EoFillAndStroke(); p.NewPath(); p.Stroke(); }, "B|B*|n|S"},
        {[](TPgrPage& p) { p.RectangleRotate(0, 0, 10, 2, 90); }, "0 842 m|0 832 l|-2 832 l|-2 842 l"},
        {[](TPgrPage& p) { p.GStateSave(); p.GStateSave(); p.GStateRestore(); p.GStateRestore(); p.GStateRestore(); },
         "q|q|Q|Q"},
    };
    for (const auto& c : cases) {
        // The cases share one page, so the index moves up before each of them. Graphics state
        // carries over from case to case; the save and restore case counts on depth 0, which holds
        // because no case before it saves.
        start = page().ContentLines().size();
        c.draw(page());
        EXPECT_EQ(joined(), c.expected);
    }
}

TEST_F(PageFixture, GrayStoresTheColourAndRestoreRefusesAtDepthZero) {
    page().SetGrayFillColor(0.5L);
    // The stored colour has eight bits a channel: 0.5 * 255 = 127.5 is kept as 128, which is 0x80
    // in all three. The content line still carries the level as given, 0.5.
    EXPECT_EQ(TPgrInternals::FillColor(page()), 0x808080);
    EXPECT_FALSE(page().GStateRestore());
    // The gray line standing alone also shows that the refused restore wrote no Q, which would
    // have been unbalanced in the content stream.
    EXPECT_EQ(joined(), "0.5 g");
}

TEST_F(PageFixture, Shapes) {
    page().Ellipse(0, 0, 100, 100);
    const auto ellipse = lines();
    // One move and four quarter curves. The path starts at the leftmost point, x = 0 and y = 842 -
    // 50 = 792, and the first curve ends at the top, 50 842.
    ASSERT_EQ(ellipse.size(), 5u);
    EXPECT_EQ(ellipse[0], "0 792 m");
    // The control points lie 0.55 of the radius along the tangents: 50 * 0.55 = 27.5, so the first
    // is at 792 + 27.5 = 819.5 and the second at 50 - 27.5 = 22.5.
    EXPECT_EQ(ellipse[1], "0 819.5 22.5 842 50 842 c");

    start = page().ContentLines().size();
    // Centre 50,50 with radius 50 fills the same box, 0 to 100 both ways, so the lines must be
    // identical to those of the ellipse.
    page().Circle(50, 50, 50);
    EXPECT_EQ(lines(), ellipse);

    start = page().ContentLines().size();
    page().RoundRect(0, 0, 100, 50, 20, 20);
    const auto rr = lines();
    ASSERT_EQ(rr.size(), 10u);
    // The last two arguments are the full width and height of the corner ellipse, so 20 means a
    // radius of 10: the top edge runs from x = 10 to 100 - 10 = 90.
    EXPECT_EQ(rr[0], "10 842 m");
    EXPECT_EQ(rr[1], "90 842 l");
    EXPECT_EQ(rr[9], "h");
}

// A call that raises for a number it cannot write leaves the page as it was: no line behind,
// nor the start of one (the operands before the bad one must not reach the next line), no text
// object left open, no save, colour or text state of its own, the font not marked as selected,
// and nothing added to the document.
TEST_F(PageFixture, CallThatRaisesLeavesThePageAsItWas) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    TBitmap picture(pf24bit, 4, 2);
    // The ShowImage cases draw image 0, so it has to exist for them to reach the number checks. It
    // is added before the objects are counted below, which makes it part of the baseline.
    ASSERT_EQ(doc.AddImage(picture, icFlate), 0);
    // A case without a message expects the one for values that are not finite. Finite values too
    // large to write have their own: 2147483904 is the first float above 2 to the power 31, and
    // 3e38 + 3e38 overflows a float though both operands are finite. 1e300 as a coordinate does
    // not fit a float at all and is reported as not finite, while a huge gray level fails the
    // range check.
    const struct {
        const char* what;
        std::function<void(TPgrPage&)> draw;
        const char* message = SNotFiniteNumber;
    } cases[] = {
        {"RectangleRotate angle", [&](TPgrPage& p) { p.RectangleRotate(10, 10, 50, 50, nan); }},
        {"RectangleRotate height", [&](TPgrPage& p) { p.RectangleRotate(10, 10, 50, inf, 30); }},
        {"Ellipse height", [&](TPgrPage& p) { p.Ellipse(10, 10, 50, nan); }},
        {"Ellipse right edge overflows", [&](TPgrPage& p) { p.Ellipse(3e38f, 0, 3e38f, 10); }, SNumberTooLarge},
        {"Rectangle far corner", [&](TPgrPage& p) { p.Rectangle(0, 0, 3e38f, 3e38f); }, SNumberTooLarge},
        {"Rectangle just beyond", [&](TPgrPage& p) { p.Rectangle(0, 0, 2147483904.0f, 10); }, SNumberTooLarge},
        {"Circle radius", [&](TPgrPage& p) { p.Circle(10, 10, inf); }},
        {"FMEllipse corner", [&](TPgrPage& p) { p.FMEllipse(10, 10, 50, nan); }},
        {"DrawArc end ray", [&](TPgrPage& p) { p.DrawArc(0, 0, 100, 100, nan, 0, 100, 50); }},
        {"DrawArc box", [&](TPgrPage& p) { p.DrawArc(0, 0, 100, inf, 0, 0, 100, 50); }},
        {"DrawPie corner", [&](TPgrPage& p) { p.DrawPie(0, 0, 100, 1e300L, 0, 0, 100, 50); }},
        {"SetGrayColor", [&](TPgrPage& p) { p.SetGrayColor(nan); }},
        {"SetGrayColor huge", [&](TPgrPage& p) { p.SetGrayColor(1e30L); }, SInvalidGrayLevel},
        {"SetLineWidth", [&](TPgrPage& p) { p.SetLineWidth(inf); }},
        {"MoveTo y", [&](TPgrPage& p) { p.MoveTo(10, inf); }},
        {"CurveToC last point", [&](TPgrPage& p) { p.CurveToC(1, 2, 3, 4, 5, nan); }},
        {"Rectangle height", [&](TPgrPage& p) { p.Rectangle(1, 2, 3, nan); }},
        {"Concat translation", [&](TPgrPage& p) { p.Concat(1, 0, 0, 1, 0, inf); }},
        {"SetCharacterSpacing", [&](TPgrPage& p) { p.SetCharacterSpacing(nan); }},
        {"SetHorizontalScaling", [&](TPgrPage& p) { p.SetHorizontalScaling(inf); }},
        {"SetTextMatrix translation", [&](TPgrPage& p) { p.SetTextMatrix(1, 0, 0, 1, 0, nan); }},
        {"MoveTextPoint", [&](TPgrPage& p) { p.MoveTextPoint(nan, 0); }},
        {"PutText angle", [&](TPgrPage& p) { p.PutText(10, 10, nan, "text"); }},
        {"PutText x", [&](TPgrPage& p) { p.PutText(inf, 10, 0, "text"); }},
        {"PutText y far below", [&](TPgrPage& p) { p.PutText(10, 3e9f, 0, "text"); }, SNumberTooLarge},
        {"PutText y, turned", [&](TPgrPage& p) { p.PutText(10, nan, 30, "text"); }},
        {"UnicodePutText angle", [&](TPgrPage& p) { p.UnicodePutText(10, 10, nan, u"text"); }},
        {"UnicodePutText x", [&](TPgrPage& p) { p.UnicodePutText(nan, 10, 0, u"text"); }},
        {"PrintHyperlink x", [&](TPgrPage& p) { p.PrintHyperlink(nan, 10, "link", "http://example.org/"); }},
        {"PrintHyperlink y", [&](TPgrPage& p) { p.PrintHyperlink(10, inf, "link", "http://example.org/"); }},
        {"AddLinkAnnotation", [&](TPgrPage& p) { p.AddLinkAnnotation("http://example.org/", 0, nan, 10, 10); }},
        {"ShowImage angle", [&](TPgrPage& p) { p.ShowImage(0, 10, 10, 40, 20, inf); }},
        {"ShowImage x", [&](TPgrPage& p) { p.ShowImage(0, 1e300L, 10, 40, 20, 0); }},
        {"ShowImage height", [&](TPgrPage& p) { p.ShowImage(0, 10, 10, 40, inf, 30); }},
        {"ShowImage width", [&](TPgrPage& p) { p.ShowImage(0, 10, 10, 1e10f, 20, 0); }, SNumberTooLarge},
        {"PlaceXObject angle", [&](TPgrPage& p) { p.PlaceXObject("Im0", 10, 10, 40, 20, nan); }},
    };
    // A state of the page's own that a failed call must not touch: colours, spacing and scaling,
    // one save open.
    page().SetRGBFillColor(clRed);
    page().SetRGBStrokeColor(clLime);
    page().SetCharacterSpacing(2);
    page().SetHorizontalScaling(80);
    // Leaves the save depth at 1. A failed call that saved without restoring would show as 2, and
    // one that restored too often as 0.
    page().GStateSave();
    // SetFont writes no Tf line itself; that line comes with the first text. Underline and
    // strikeout give a text call more to draw and so more that a failure could leave behind.
    page().SetFont("Arial", {fsUnderline, fsStrikeOut}, 10);
    // Taken once, after the whole state is set up, and compared after each case. Whatever a
    // failing call leaves on the page therefore breaks the later cases as well; the first trace
    // reported names the culprit.
    const std::string before = joined();
    const std::size_t objects = TPgrInternals::Doc(doc).IndirectObjects.size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorMessage([&] { c.draw(page()); }), c.message);
        EXPECT_EQ(joined(), before);
        EXPECT_FALSE(TPgrInternals::TextObjectOpen(page()));
        EXPECT_EQ(TPgrInternals::SaveDepth(page()), 1);
        EXPECT_EQ(TPgrInternals::FillColor(page()), clRed);
        EXPECT_EQ(TPgrInternals::StrokeColor(page()), clLime);
        EXPECT_EQ(TPgrInternals::TextState(page()).CharSpace, 2);
        EXPECT_EQ(TPgrInternals::TextState(page()).HorizontalScaling, 80);
        // If a failed text call left this flag set, the next text would take the font as selected
        // already and leave out its Tf line.
        EXPECT_FALSE(TPgrInternals::CurrentFont(page()).IsUsed);
        // Catches objects made before the bad number was noticed, which would otherwise end up in
        // the file with nothing using them.
        EXPECT_EQ(TPgrInternals::Doc(doc).IndirectObjects.size(), objects);
        // The link calls must check their rectangle before they create the page's annotation list,
        // so the key has to be absent and not just empty.
        EXPECT_EQ(TPgrInternals::PageDictionary(page())->ValueOf("Annots"), nullptr);
        const auto* xobjects = dynamic_cast<const TPgrDictionaryObject*>(TPgrInternals::XObjectResources(page()));
        // Stops the test here when the cast fails, because the next line dereferences the pointer.
        ASSERT_NE(xobjects, nullptr);
        // An image drawn on the page is listed in this dictionary, so an entry here would mean
        // that a refused ShowImage had already registered its picture.
        EXPECT_TRUE(xobjects->Items.empty());
    }
    // The page goes on as if nothing had been asked: the text selects its font, opens and
    // closes its own text object, and the next shape stands outside it.
    start = page().ContentLines().size();
    page().PutText(10, 10, 0, "a");
    page().Rectangle(10, 20, 100, 50);
    const auto after = lines();
    // Guards the iterator range and back() below. Five lines belong to the text and at least one
    // to the rectangle.
    ASSERT_GE(after.size(), 6u);
    // The y given to PutText is the top of the text: 842 - 10 = 832, and the baseline lies 9.05
    // lower at size 10, giving 822.95. Only the first five lines and the last are compared, which
    // leaves room for the underline and strikeout between them.
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 5),
              (std::vector<std::string>{"/F0 10 Tf", "BT", "10 822.95 Td", "(a) Tj", "ET"}));
    EXPECT_EQ(after.back(), "10 772 100 50 re");
}

TEST_F(PageFixture, ArcsCoverTheAngleBetweenTheirRays) {
    // Counts lines that end in a blank and the given one-letter operator. The length check comes
    // first so that size() - 2 cannot wrap around on a shorter line.
    const auto count = [&](const char* op) {
        int n = 0;
        for (const auto& l : lines()) n += l.size() > 2 && l.substr(l.size() - 2) == std::string(" ") + op;
        return n;
    };
    // Same ray: a whole ellipse in four quarter curves.
    page().DrawArc(0, 0, 101, 101, 100, 50, 100, 50);
    EXPECT_EQ(count("m"), 1);
    EXPECT_EQ(count("c"), 4);
    // Point 3 a little less than a quarter turn counterclockwise from point 4: one curve.
    start = page().ContentLines().size();
    // The centre is 50.5,50.5, so point 4 lies straight to the right and point 3 about 85 degrees
    // counterclockwise from it. The sweep runs from point 4 to point 3 and fits in one curve.
    const TPgrCurrPoint p = page().DrawArc(0, 0, 101, 101, 55, 0, 100.5f, 50.5f);
    EXPECT_EQ(count("m"), 1);
    EXPECT_EQ(count("c"), 1);
    EXPECT_NEAR(static_cast<double>(p.X), 100.5, 1e-6);
    // The returned point is in the caller's coordinates: Y is 50.5 and not the 791.5 written to
    // the page.
    EXPECT_NEAR(static_cast<double>(p.Y), 50.5, 1e-6);
    // Point 3 just clockwise of point 4: nearly the whole ellipse.
    start = page().ContentLines().size();
    // Seen from the centre at 50.5,50.5 the two rays lie about 0.6 degrees above and below the
    // horizontal. Counterclockwise from point 4 to point 3 that leaves nearly 359 degrees, so four
    // curves are needed.
    page().DrawArc(0, 0, 101, 101, 100, 51, 100, 50);
    EXPECT_EQ(count("c"), 4);
    // A pie adds the two radii: line to the centre, move to the start, line to the centre.
    start = page().ContentLines().size();
    page().DrawPie(0, 0, 100, 100, 55, 0, 100, 50);
    const auto pie = lines();
    // The arc gives at least a move and a curve, and the radii add three lines. The centre 50,50
    // is written as 50 792.
    ASSERT_GE(pie.size(), 5u);
    EXPECT_EQ(pie[pie.size() - 3], "50 792 l");
    EXPECT_EQ(pie[pie.size() - 1], "50 792 l");
}

TEST_F(PageFixture, SizesAndOrientation) {
    page().SetSize(ps8x11);
    page().SetOrientation(poLandscape);
    // Turning the page swaps its sides, 576 by 792 becoming 792 by 576. The result is no longer
    // the named size, so Size() reports a user-defined one.
    EXPECT_EQ(page().Size(), psUserDefined);
    EXPECT_EQ(page().Width(), 792);
    EXPECT_EQ(page().Height(), 576);
    page().SetWidth(5000);
    EXPECT_EQ(page().Width(), 5000);
    // Widening the page leaves the left edge at x = 0.
    EXPECT_EQ(page().ToPdfX(0), 0);
    page().SetSize(psA4);
    page().SetOrientation(poPortrait);
    EXPECT_EQ(page().ToPdfX(100), 100);
    EXPECT_EQ(page().ToPdfY(100), 742);
    // The resolution divides when units are turned into points, so zero has to be refused when it
    // is set.
    EXPECT_THROW(page().SetResolution(0), Exception);
    EXPECT_THROW(page().LineTo(std::numeric_limits<float>::quiet_NaN(), 0), Exception);
}

TEST(PgrPageScale, DocumentResolutionScalesNamedSizes) {
    TPagora doc;
    doc.SetResolution(144);
    doc.BeginDoc();
    TPgrPage& page = *doc.CurrentPage();
    // At 144 units to the inch, 100 units are 100 * 72 / 144 = 50 points, and y becomes 842 - 50 =
    // 792.
    EXPECT_EQ(page.ToPdfX(100), 50);
    EXPECT_EQ(page.ToPdfY(100), 792);
    // The document's resolution scales coordinates, yet the page still reports its width in
    // points. Only the page's own SetResolution below changes the unit of Width and Height: 595 *
    // 144 / 72 = 1190.
    EXPECT_EQ(page.Width(), 595);
    page.SetResolution(144);
    EXPECT_EQ(page.Width(), 1190);
    EXPECT_EQ(page.Height(), 1684);
}

TEST(PgrPageFile, EveryNamedSizeInBothOrientations) {
    PGR_REQUIRE_TOOLS("pdfinfo");
    const struct {
        TPgrPageSize size;
        int w, h;
    } sizes[] = {
        {psLetter, 612, 792}, {psA4, 595, 842}, {psA3, 842, 1190}, {psLegal, 612, 1008}, {psB5, 516, 728},
        {psC5, 459, 649}, {ps8x11, 576, 792}, {psB4, 728, 1031}, {psA5, 419, 595}, {psFolio, 612, 936},
        {psExecutive, 522, 756}, {psEnvB4, 728, 1031}, {psEnvB5, 499, 708}, {psEnvC6, 323, 459},
        {psEnvDL, 312, 623}, {psEnvMonarch, 279, 540}, {psEnv9, 279, 639}, {psEnv10, 297, 684},
        {psEnv11, 324, 747},
    };
    pgrtest::TTempDir dir;
    const std::string path = dir.File("sizes.pdf");
    {
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(path);
        doc.BeginDoc();
        bool first = true;
        for (const auto& s : sizes) {
            for (auto orientation : {poPortrait, poLandscape}) {
                // BeginDoc has already made page 1. Adding a page for the first case too would
                // leave a blank one in front and shift all the page numbers checked below.
                if (!first) doc.AddPage();
                first = false;
                TPgrPage& p = *doc.CurrentPage();
                p.SetSize(s.size);
                // Set after the size, because it swaps the sides the page has at that moment.
                p.SetOrientation(orientation);
                p.Rectangle(10, 10, 50, 30);
                p.Stroke();
                p.Ellipse(100, 100, 80, 40);
                p.FillAndStroke();
                p.DrawPie(200, 200, 300, 260, 300, 200, 200, 230);
                p.Stroke();
            }
        }
        doc.EndDoc();
    }
    pgrtest::ExpectQpdfClean(path);
    // The 19 sizes in two orientations make 38 pages, well within the range asked for. Squeezing
    // repeated blanks undoes the column padding of pdfinfo, so the expected text can use single
    // ones.
    const auto info = pgrtest::RunTool("pdfinfo -f 1 -l 100 -box '" + path + "' | tr -s ' '");
    int page = 1;
    for (const auto& s : sizes) {
        // Must run in the same order as the loop that wrote the pages, portrait first, since the
        // page number is the only link between them. Page 4, for example, is A4 landscape and
        // reads 842.00 by 595.00.
        for (bool landscape : {false, true}) {
            const int w = landscape ? s.h : s.w, h = landscape ? s.w : s.h;
            char expected[128];
            std::snprintf(expected, sizeof expected, "Page %d MediaBox: 0.00 0.00 %.2f %.2f\n", page, 1.0 * w,
                          1.0 * h);
            EXPECT_NE(info.Output.find(expected), std::string::npos) << expected;
            ++page;
        }
    }
}

// Sides no reader takes are refused before the page changes; the smallest and largest sides
// that are taken are written as given, and the readers open them.
TEST(PgrPageFile, PageSidesReadersTakeAndOnesRefused) {
    PGR_REQUIRE_TOOLS("pdfinfo", "gs");
    pgrtest::TTempDir dir;
    const std::string path = dir.File("sides.pdf");
    {
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(path);
        doc.BeginDoc();
        TPgrPage& p = *doc.CurrentPage();
        // 0.009 and 524288.5 lie just outside the two limits. NaN needs a case of its own because
        // it compares false with both of them.
        for (float bad : {-200.0f, 0.0f, 0.009f, 524288.5f, 1e20f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()}) {
            SCOPED_TRACE(bad);
            EXPECT_EQ(pgrtest::ErrorMessage([&] { p.SetWidth(bad); }), SInvalidPageSize);
            EXPECT_EQ(pgrtest::ErrorMessage([&] { p.SetHeight(bad); }), SInvalidPageSize);
            EXPECT_EQ(p.Width(), 595);
            EXPECT_EQ(p.Height(), 842);
            // A refused side must also leave the named size alone, not only the two numbers.
            EXPECT_EQ(p.Size(), psA4);
        }
        // The smallest side that is taken, 0.01, is also the smallest step that numbers with two
        // decimals can show.
        p.SetWidth(0.01f);
        p.SetHeight(0.01f);
        doc.AddPage();
        // The constant equals 524288, as the MediaBox read back below shows. The rectangle makes
        // sure that coordinates near that height can be written as well.
        doc.CurrentPage()->SetWidth(kPgrMaxPageSide);
        doc.CurrentPage()->SetHeight(kPgrMaxPageSide);
        doc.CurrentPage()->Rectangle(10, 10, 50, 30);
        doc.CurrentPage()->Fill();
        doc.EndDoc();
    }
    pgrtest::ExpectQpdfClean(path);
    const auto info = pgrtest::RunTool("pdfinfo -f 1 -l 2 -box '" + path + "' | tr -s ' '");
    EXPECT_NE(info.Output.find("Page 1 MediaBox: 0.00 0.00 0.01 0.01\n"), std::string::npos) << info.Output;
    EXPECT_NE(info.Output.find("Page 2 MediaBox: 0.00 0.00 524288.00 524288.00\n"), std::string::npos) << info.Output;
    // The nullpage device interprets the pages without producing an image, and with -q any output
    // left is a complaint.
    const auto gs = pgrtest::RunTool("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage '" + path + "'");
    EXPECT_EQ(gs.ExitCode, 0) << gs.Output;
    EXPECT_EQ(gs.Output, "");
}

// Graphics-state values outside what PDF allows are refused with their own message and leave
// the page as it was; the values at the edges of each range are written as given, and the file
// passes the readers.
TEST(PgrPageFile, GraphicsStateValuesOutsideTheirRangeAreRefused) {
    PGR_REQUIRE_TOOLS("qpdf", "mutool", "gs");
    // Each range is tried just outside and at its edge. -0.001 would round to 0 at two decimals,
    // so refusing it shows that the value itself is checked and not the number as written. The
    // casts make enum values that have no name.
    const struct {
        const char* what;
        std::function<void(TPgrPage&)> call;
        const char* message;  // nullptr: taken, and written as expected
        const char* expected = "";
    } cases[] = {
        {"negative line width", [](TPgrPage& p) { p.SetLineWidth(-3); }, SInvalidLineWidth},
        {"line width just below 0", [](TPgrPage& p) { p.SetLineWidth(-0.001f); }, SInvalidLineWidth},
        {"line width 0", [](TPgrPage& p) { p.SetLineWidth(0); }, nullptr, "0 w"},
        {"line cap 3", [](TPgrPage& p) { p.SetLineCap(static_cast<TLineCapStyle>(3)); }, SInvalidLineCap},
        {"line cap 2", [](TPgrPage& p) { p.SetLineCap(lcProjectSquareEnd); }, nullptr, "2 J"},
        {"line join 3", [](TPgrPage& p) { p.SetLineJoin(static_cast<TLineJoinStyle>(3)); }, SInvalidLineJoin},
        {"line join 2", [](TPgrPage& p) { p.SetLineJoin(ljBevelJoin); }, nullptr, "2 j"},
        {"miter limit 0", [](TPgrPage& p) { p.SetMiterLimit(0); }, SInvalidMiterLimit},
        {"miter limit 1", [](TPgrPage& p) { p.SetMiterLimit(1); }, nullptr, "1 M"},
        {"flatness 101", [](TPgrPage& p) { p.SetFlat(101); }, SInvalidFlatness},
        {"flatness 255", [](TPgrPage& p) { p.SetFlat(255); }, SInvalidFlatness},
        {"flatness 0 and 100", [](TPgrPage& p) { p.SetFlat(0); p.SetFlat(100); }, nullptr, "0 i|100 i"},
        {"gray just below 0", [](TPgrPage& p) { p.SetGrayColor(-0.01L); }, SInvalidGrayLevel},
        {"fill gray above 1", [](TPgrPage& p) { p.SetGrayFillColor(1.5L); }, SInvalidGrayLevel},
        {"stroke gray far above 1", [](TPgrPage& p) { p.SetGrayStrokeColor(1e30L); }, SInvalidGrayLevel},
        {"gray 0 and 1", [](TPgrPage& p) { p.SetGrayColor(0); p.SetGrayColor(1); }, nullptr, "0 G|0 g|1 G|1 g"},
    };
    pgrtest::TTempDir dir;
    const std::string path = dir.File("state.pdf");
    {
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(path);
        doc.BeginDoc();
        TPgrPage& p = *doc.CurrentPage();
        p.SetRGBFillColor(clRed);
        p.SetRGBStrokeColor(clLime);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // A copy and not a reference, since the page's own list grows during the call. Its
            // size also marks where the lines of an accepted call begin.
            const std::vector<std::string> before = p.ContentLines();
            if (c.message) {
                EXPECT_EQ(ErrorMessage([&] { c.call(p); }), c.message);
                EXPECT_EQ(p.ContentLines(), before);
                EXPECT_EQ(TPgrInternals::FillColor(p), clRed);
                EXPECT_EQ(TPgrInternals::StrokeColor(p), clLime);
            } else {
                c.call(p);
                std::string written;
                for (std::size_t i = before.size(); i < p.ContentLines().size(); ++i)
                    written += (written.empty() ? "" : "|") + p.ContentLines()[i];
                EXPECT_EQ(written, c.expected);
                // An accepted gray level replaces the stored colours, so red and lime are set
                // again for the checks of later refused cases. The lines this adds do no harm
                // because the next round takes a new copy.
                p.SetRGBFillColor(clRed);
                p.SetRGBStrokeColor(clLime);
            }
        }
        // Paints with the state the accepted cases left behind, so that the readers have to apply
        // those values and not just parse them.
        p.Rectangle(10, 10, 100, 50);
        p.FillAndStroke();
        doc.EndDoc();
    }
    pgrtest::ExpectQpdfClean(path);
    const auto drawn = pgrtest::RunTool("mutool draw -o /dev/null '" + path + "'");
    EXPECT_EQ(pgrtest::RendererMessages(drawn.Output), "");
    // With PDFSTOPONERROR Ghostscript ends at the first error in the file, where it would
    // otherwise repair what it can and carry on.
    const auto gs = pgrtest::RunTool("gs -q -dNOPAUSE -dBATCH -dSAFER -dPDFSTOPONERROR -sDEVICE=nullpage '" + path + "'");
    EXPECT_EQ(gs.ExitCode, 0) << gs.Output;
    EXPECT_EQ(gs.Output, "");
}

// A font size is written with every text: one that cannot be written is refused at once, and
// the font in use stays.
TEST_F(PageFixture, FontSizeThatCannotBeWrittenIsRefused) {
    page().SetFont("Arial", {}, 10);
    page().PutText(10, 10, 0, "before");
    // The first line of the text is the one that selects the font, which the end of the test
    // compares with.
    const std::string selected = lines().front();
    // The negative size shows that the limit applies to the magnitude.
    for (const auto& [size, message] : {std::pair{std::numeric_limits<float>::quiet_NaN(), SNotFiniteNumber},
                                        std::pair{1e30f, SNumberTooLarge}, std::pair{-3e9f, SNumberTooLarge}}) {
        SCOPED_TRACE(size);
        // Asks for another family as well as a bad size, so a call that took over the name before
        // checking the size would show in the font selected for the next text.
        EXPECT_EQ(ErrorMessage([&] { page().SetFont("Courier New", {}, size); }), message);
        EXPECT_EQ(TPgrInternals::CurrentFont(page()).Size, 10);
    }
    start = page().ContentLines().size();
    page().PutText(10, 30, 0, "after");
    EXPECT_EQ(lines().front(), selected);
}

TEST(PgrPageFile, RectangleAtTheTopLeftWhereTheUserExpectsIt) {
    PGR_REQUIRE_TOOLS("pdftoppm");
    pgrtest::TTempDir dir;
    const std::string path = dir.File("corner.pdf");
    {
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(path);
        doc.BeginDoc();
        doc.CurrentPage()->Rectangle(100, 100, 50, 50);
        doc.CurrentPage()->Fill();
        doc.EndDoc();
    }
    // Rendered at 72 dpi, the black square covers pixels 100..149 from the top-left corner.
    const auto r = pgrtest::RunTool("pdftoppm -gray -r 72 -singlefile '" + path + "' '" + dir.File("corner") + "'");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string pgm = pgrtest::ReadFile(dir.File("corner.pgm"));
    // The maximum gray value is the last line of the PGM header; the four characters skipped are
    // its digits and the line feed, which leads to the first pixel.
    const std::size_t header = pgm.find("255\n") + 4;
    // Rows are 595 bytes long, one byte a pixel for an A4 page at 72 dpi. The cast matters where
    // char is signed: white, 255, would otherwise read as -1.
    const auto pixel = [&](int x, int y) { return static_cast<unsigned char>(pgm[header + static_cast<std::size_t>(y) * 595 + static_cast<std::size_t>(x)]); };
    EXPECT_LT(pixel(125, 125), 50);
    // This and the next two probes lie about 10 pixels outside the left, lower and upper edges. If
    // y were not turned over, the square would cover rows 692 to 741 and the first probe would hit
    // white.
    EXPECT_GT(pixel(90, 125), 200);
    EXPECT_GT(pixel(125, 160), 200);
    EXPECT_GT(pixel(125, 90), 200);
}

// The page canvas takes pixels of the reference screen from the page's top-left corner on every
// kind of page: a pixel is three quarters of a point whatever the page's size, its own and the
// document's Resolution, and whether the page is new, made current again, turned or loaded.
// Canvas text, and a picture's text placed with ShowMetafile, are put on each and read back by
// poppler; each box stands where the same text stands on a new A4 page at Resolution 72, moved
// by the pixels' difference.
TEST(PgrPageFile, CanvasPixelsLandAtThreeQuartersOfAPointOnEveryPage) {
    PGR_REQUIRE_TOOLS("pdftotext", "qpdf");
    // A one-page file whose MediaBox does not start at the origin.
    pgrtest::TTempDir dir;
    const std::string loaded = dir.File("offset.pdf");
    {
        pgrtest::TPdfBuilder pdf;
        pdf.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
        pdf.Object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
        // The page is 612 by 792 points, but its lower left corner is at 100,100. Positions that
        // ignored this offset would be 100 points off in both directions.
        pdf.Object(3, "<</Type/Page/Parent 2 0 R/MediaBox[100 100 712 892]/Resources<<>>/Contents 4 0 R>>");
        pdf.Stream(4, "", "");
        pdf.Finish("/Root 1 0 R");
        pgrtest::WriteFile(loaded, pdf.Text());
    }
    // Pixel differs between cases so that positions far from the corner are covered too. The
    // expected place is worked out from it, with no expected value stored in the table.
    struct TCase {
        const char* Name;
        int Resolution;  // the document's
        std::function<void(TPagora&)> Prepare;  // makes the page to draw on current, page 1 of the file
        TPoint Pixel;
        bool Load = false;
    };
    const TCase cases[] = {
        {"A4 at 72", 72, [](TPagora&) {}, {96, 96}},
        {"A4 at 300", 300, [](TPagora&) {}, {96, 96}},
        {"A3, taller than the screen", 300, [](TPagora& d) { d.CurrentPage()->SetSize(psA3); }, {96, 96}},
        {"page Resolution 300", 300, [](TPagora& d) { d.CurrentPage()->SetResolution(300); }, {96, 96}},
        {"page Resolution 300 in a document at 72", 72, [](TPagora& d) { d.CurrentPage()->SetResolution(300); },
         {192, 192}},
        {"made current again", 300,
         [](TPagora& d) {
             d.AddPage();
             // Page numbers count from 0 here, so this goes back to the first page, the one whose
             // words are read.
             d.SetCurrentPageNumber(0);
         },
         {192, 192}},
        {"footer of a page made current again", 72,
         [](TPagora& d) {
             d.AddPage();
             d.SetCurrentPageNumber(0);
         },
         {96, 1100}},
        {"landscape", 300, [](TPagora& d) { d.CurrentPage()->SetOrientation(poLandscape); }, {1000, 700}},
        {"user-defined size", 72,
         [](TPagora& d) {
             d.CurrentPage()->SetWidth(1100);
             d.CurrentPage()->SetHeight(1600);
         },
         {1300, 2000}},
        {"loaded, MediaBox off the origin", 300, [](TPagora&) {}, {96, 96}, true},
    };
    // A picture placed with ShowMetafile takes its pixels the same way, from the page's corner.
    TMetafile picture;
    {
        TMetafileCanvas canvas(picture);
        // 120 pixels from the left are 90 points, which is the left edge expected for this word in
        // all cases.
        canvas.TextOut(120, 48, "Picture");
        canvas.Finish();
    }
    // The boxes of the canvas word and the picture's word on page 1 of a file.
    const auto placed = [&](const TCase& c) {
        const std::string path = dir.File("canvas.pdf");
        {
            TPagora doc;
            doc.SetAutoLaunch(false);
            if (c.Load) doc.LoadFromFile(loaded);
            doc.SetResolution(c.Resolution);
            doc.SetFileName(path);
            doc.BeginDoc();
            // Runs before the canvas is asked for, because the preparation may change which page
            // is current and how large it is.
            c.Prepare(doc);
            doc.Canvas()->TextOut(c.Pixel.x, c.Pixel.y, "Mark");
            doc.CurrentPage()->ShowMetafile(picture);
            doc.EndDoc();
        }
        pgrtest::ExpectQpdfClean(path);
        const auto words = pgrtest::PlacedWords(path);
        EXPECT_EQ(words.size(), 2u) << c.Name;
        std::map<std::string, pgrtest::TPageBox> boxes;
        // Keyed by the word, since the order in which the words are read back does not matter. A
        // missing word gives a default box later and fails the comparisons.
        for (const auto& w : words) boxes[w.Text] = w.Box;
        return boxes;
    };
    // The plain A4 page at 72 serves as the measure for the others, which avoids writing font
    // metrics into the test.
    auto unit = placed(cases[0]);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto boxes = placed(c);
        const auto expectMoved = [](const pgrtest::TPageBox& box, const pgrtest::TPageBox& at, double dx, double dy) {
            EXPECT_NEAR(box.Left, at.Left + dx, 0.05);
            EXPECT_NEAR(box.Top, at.Top + dy, 0.05);
            // The same size of text, too.
            EXPECT_NEAR(box.Right - box.Left, at.Right - at.Left, 0.05);
            EXPECT_NEAR(box.Bottom - box.Top, at.Bottom - at.Top, 0.05);
        };
        // For the landscape case, pixel 1000,700 against 96,96 gives dx = 0.75 * 904 = 678 and dy
        // = 0.75 * 604 = 453, so the word starts at 72 + 678 = 750 points.
        const double dx = 0.75 * (c.Pixel.x - cases[0].Pixel.x), dy = 0.75 * (c.Pixel.y - cases[0].Pixel.y);
        // An absolute check beside the relative one: an offset shared by all pages, the measuring
        // one included, would cancel out in the comparison below.
        EXPECT_NEAR(boxes["Mark"].Left, 72 + dx, 0.05);
        expectMoved(boxes["Mark"], unit["Mark"], dx, dy);
        EXPECT_NEAR(boxes["Picture"].Left, 90, 0.05);
        // The picture is placed from the page's corner whatever the canvas pixel was, so its word
        // must not move at all.
        expectMoved(boxes["Picture"], unit["Picture"], 0, 0);
    }
}

TEST(PgrPageFile, CompressedContentInflatesToTheSameLinesAndRevisitsKeepEarlierContent) {
    PGR_REQUIRE_TOOLS("qpdf");
    std::string plain, packed;
    // Builds the same document twice, differing only in compression, so that the plain file can
    // serve as the expected content of the packed one.
    for (auto method : {cmNone, cmFlateDecode}) {
        TPagora doc;
        TMemoryStream out;
        doc.SetOutputStream(&out);
        doc.SetCompression(method);
        doc.BeginDoc();
        doc.CurrentPage()->MoveTo(1, 2);
        doc.AddPage();
        // Goes back to page 1 after page 2 exists, so that page 1 receives content in two separate
        // visits.
        doc.SetCurrentPageNumber(0);
        doc.CurrentPage()->LineTo(3, 4);
        doc.EndDoc();
        (method == cmNone ? plain : packed) = out.DataString();
        pgrtest::TTempDir dir;
        pgrtest::WriteFile(dir.File("c.pdf"), out.DataString());
        pgrtest::ExpectQpdfClean(dir.File("c.pdf"));
    }
    const auto plainStreams = Streams(plain);
    const auto packedStreams = Streams(packed);
    // Two pages, two streams: the second visit to page 1 must extend its content and not add a
    // stream of its own.
    ASSERT_EQ(plainStreams.size(), 2u);
    ASSERT_EQ(packedStreams.size(), 2u);
    EXPECT_EQ(plainStreams[0].substr(0, 4), "\r\n\r\n");
    EXPECT_EQ(plain.find("/Filter"), std::string::npos);
    // Read through the page tree, which ties the filter to the content of each page; a search of
    // the file would only show that the word occurs somewhere.
    EXPECT_EQ(pgrtest::TWrittenPdf(packed).Values({"Root/Pages/Kids/0/Contents/Filter", "Root/Pages/Kids/1/Contents/Filter"}),
              (std::vector<std::string>{R"(["/FlateDecode"])", R"(["/FlateDecode"])"}));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(pgrtest::Inflate(packedStreams[static_cast<std::size_t>(i)]), plainStreams[static_cast<std::size_t>(i)]);
    // Page 1's first visit drew the move, the second the line: both are there, in that order.
    const std::string& first = plainStreams[0];
    // Both lines have to be found before their positions are compared, because a missing one gives
    // npos, the largest value, and could satisfy the order check. The y values are 842 - 2 = 840
    // and 842 - 4 = 838.
    ASSERT_NE(first.find("1 840 m"), std::string::npos);
    ASSERT_NE(first.find("3 838 l"), std::string::npos);
    EXPECT_LT(first.find("1 840 m"), first.find("3 838 l"));
}
