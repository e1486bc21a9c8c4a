// What the document hands out by pointer or reference, kept by a program across the calls that
// change pages, paragraphs and the document's state: the page object and its canvas act on the
// page current at the time, start each page afresh and refuse when no page is current; the
// paragraph object and the outline items stay usable objects that refuse what they can no
// longer do. Run under the sanitizer, these also show that nothing touches freed memory.
#include "document/PgrDocInternals.h"
#include <pagora/PgrBitmap.h>
#include <pagora/PgrCanvas.h>
#include <pagora/PgrMetafile.h>

#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"

#include <functional>
#include <string>
#include <vector>

using namespace pagora;
using pgrtest::ErrorMessage;

namespace {

// A document whose pages are labelled "P0", "P1", ... in the order they were added.
struct TLabelledDoc {
    explicit TLabelledDoc(int pages) {
        doc.SetOutputStream(&out);
        doc.BeginDoc();
        for (int i = 0; i < pages; ++i) {
            if (i > 0) doc.AddPage();
            doc.CurrentPage()->PutText(20, 20, 0, "P" + std::to_string(i));
        }
    }
    pgrtest::TFixedClockScope clock;
    TMemoryStream out;
    TPagora doc;
};

// The calls that change the current page, on a document of `pages` labelled pages with page
// `current` current; `label` is the label of the page current afterwards.
struct TPageChange {
    const char* Name;
    int Pages, Current;
    std::function<void(TPagora&)> Call;
    const char* Label;
};

const TPageChange kPageChanges[] = {
    {"AddPage", 2, 1, [](TPagora& d) { d.AddPage(); }, nullptr},
    {"SetCurrentPageNumber", 3, 2, [](TPagora& d) { d.SetCurrentPageNumber(0); }, "P0"},
    {"DeletePage of the current page", 3, 1, [](TPagora& d) { d.DeletePage(1); }, "P0"},
    {"DeletePage of a page before it", 3, 2, [](TPagora& d) { d.DeletePage(0); }, "P2"},
    {"DeletePage of a page after it", 3, 0, [](TPagora& d) { d.DeletePage(2); }, "P0"},
};

}  // namespace

// The page object, its canvas and the canvas's metafile, kept from before the call, draw on the
// page current after it.
TEST(PgrDocHandles, KeptPageAndCanvasDrawOnThePageCurrentAfterTheCall) {
    PGR_REQUIRE_TOOLS("pdftotext", "qpdf");
    for (const TPageChange& c : kPageChanges) {
        SCOPED_TRACE(c.Name);
        TLabelledDoc m(c.Pages);
        m.doc.SetCurrentPageNumber(c.Current);
        TPgrPage& page = *m.doc.CurrentPage();
        TCanvas& canvas = *m.doc.Canvas();
        const TMetafile* metafile = page.CanvasMetafile();
        c.Call(m.doc);

        ASSERT_EQ(m.doc.CurrentPage(), &page);
        EXPECT_EQ(m.doc.Canvas(), &canvas);
        EXPECT_EQ(page.Canvas(), &canvas);
        EXPECT_EQ(page.CanvasMetafile(), metafile);
        page.PutText(20, 100, 0, "Direct");
        canvas.TextOut(30, 300, "Recorded");
        m.doc.EndDoc();

        const pgrtest::TWrittenPdf pdf(m.out.DataString());
        pgrtest::ExpectQpdfClean(pdf.Path);
        const std::vector<std::string> texts = pgrtest::PageTexts(pdf.Path);
        ASSERT_EQ(static_cast<int>(texts.size()), m.doc.PagesCount());
        for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
            const std::string& text = texts[static_cast<std::size_t>(i)];
            const bool expected = c.Label ? text.find(c.Label) != std::string::npos : i == c.Pages;
            EXPECT_EQ(text.find("Direct") != std::string::npos, expected) << "page " << i << ": " << text;
            EXPECT_EQ(text.find("Recorded") != std::string::npos, expected) << "page " << i << ": " << text;
        }
    }
}

namespace {

// What a program sees of the page object and its canvas: the properties, the lines written
// during this visit, the canvas's tools and what it recorded so far.
std::string Observe(TPgrPage& page) {
    std::string seen = std::to_string(page.Size()) + " " + std::to_string(page.Resolution()) + " " +
                       std::to_string(page.Width()) + "x" + std::to_string(page.Height()) + " " +
                       std::to_string(page.Orientation()) + " " + std::to_string(static_cast<double>(page.DocScale)) +
                       " " + std::to_string(page.TopTextPosition) + "\n";
    for (const std::string& line : page.ContentLines()) seen += line + "\n";
    TCanvas& canvas = *page.Canvas();
    seen += std::to_string(canvas.Pen().Color()) + " " + std::to_string(canvas.Pen().Width()) + " " +
            std::to_string(canvas.Pen().Style()) + " " + std::to_string(canvas.Brush().Color()) + " " +
            std::to_string(canvas.Brush().Style()) + " " + canvas.Font().Name() + " " +
            std::to_string(canvas.Font().Height()) + " " + std::to_string(canvas.Font().PixelsPerInch()) + " " +
            std::to_string(canvas.PenPos().x) + "," + std::to_string(canvas.PenPos().y) + " " +
            std::to_string(page.CanvasMetafile()->Width()) + "x" + std::to_string(page.CanvasMetafile()->Height()) +
            "\n";
    const std::vector<std::uint8_t> recorded = dynamic_cast<TMetafileCanvas&>(canvas).Snapshot();
    seen.append(recorded.begin(), recorded.end());
    return seen;
}

// Changes everything a visit of a page can change on the page object and its canvas.
void Disturb(TPgrPage& page) {
    page.SetResolution(144);
    page.SetOrientation(poLandscape);
    page.DocScale = 2;
    page.TopTextPosition = true;
    page.SetRGBHyperlinkColor(clRed);
    page.SetFont("Courier New", TFontStyles{fsBold}, 30);
    page.SetCharacterSpacing(3);
    page.SetWordSpacing(2);
    page.SetHorizontalScaling(50);
    page.SetLeading(14);
    page.SetTextRise(4);
    page.SetRGBFillColor(clGreen);
    page.GStateSave();
    page.BeginText();
    TCanvas& canvas = *page.Canvas();
    canvas.Pen().SetColor(clRed);
    canvas.Pen().SetWidth(5);
    canvas.Brush().SetColor(clBlue);
    canvas.Brush().SetStyle(bsCross);
    canvas.Font().SetName("Courier New");
    canvas.Font().SetSize(30);
    canvas.Rectangle(10, 10, 50, 50);
    canvas.MoveTo(70, 80);
}

// The same calls, whose lines and records depend on the state the page starts from.
void DrawAfterwards(TPgrPage& page) {
    page.SetCharacterSpacing(3);
    page.SetWordSpacing(2);
    page.SetHorizontalScaling(50);
    page.SetLeading(14);
    page.GStateRestore();
    page.BeginText();
    page.EndText();
    page.PutText(20, 40, 0, "Text");
    page.Ellipse(20, 60, 40, 20);
    page.PrintHyperlink(20, 100, "Link", "https://example.org/");
    TCanvas& canvas = *page.Canvas();
    canvas.LineTo(100, 120);
    canvas.Rectangle(10, 10, 50, 50);
    canvas.TextOut(30, 150, "Canvas");
}

}  // namespace

// After the call the kept object starts as a newly opened page does: whatever the last page
// did to it, a program sees and writes exactly what it would have on an undisturbed document.
TEST(PgrDocHandles, KeptPageStartsEachPageAsANewlyOpenedOne) {
    for (const TPageChange& c : kPageChanges) {
        // The disturbed page, current again, carries the content of the disturbance: only pages
        // it never touched compare.
        if (c.Label && c.Label == "P" + std::to_string(c.Current)) continue;
        SCOPED_TRACE(c.Name);
        std::string seen[2], drawn[2];
        for (const bool disturb : {true, false}) {
            TLabelledDoc m(c.Pages);
            m.doc.SetCurrentPageNumber(c.Current);
            TPgrPage& page = *m.doc.CurrentPage();
            if (disturb) Disturb(page);
            c.Call(m.doc);
            TPgrPage& target = disturb ? page : *m.doc.CurrentPage();
            seen[disturb] = Observe(target);
            DrawAfterwards(target);
            drawn[disturb] = Observe(target);
        }
        EXPECT_EQ(seen[true], seen[false]);
        EXPECT_EQ(drawn[true], drawn[false]);
    }
}

namespace {

// One call of every public kind on the page object, and on its canvas.
using TPageCall = std::function<void(TPgrPage&)>;

std::vector<std::pair<const char*, TPageCall>> EveryPageCall(const std::string& missingFile) {
    const TRect box{10, 10, 60, 40};
    return {
        {"AddContentLine", [](TPgrPage& p) { p.AddContentLine("n"); }},
        {"ContentLines", [](TPgrPage& p) { p.ContentLines(); }},
        {"ToPdfX", [](TPgrPage& p) { p.ToPdfX(1); }},
        {"ToPdfY", [](TPgrPage& p) { p.ToPdfY(1); }},
        {"ToPdfLength", [](TPgrPage& p) { p.ToPdfLength(1); }},
        {"FromPdfLength", [](TPgrPage& p) { p.FromPdfLength(1); }},
        {"Writable", [](TPgrPage& p) { p.Writable({1.0}); }},
        {"FindResourceName", [](TPgrPage& p) { p.FindResourceName(true, "F0"); }},
        {"Size", [](TPgrPage& p) { p.Size(); }},
        {"SetSize", [](TPgrPage& p) { p.SetSize(psA5); }},
        {"Resolution", [](TPgrPage& p) { p.Resolution(); }},
        {"SetResolution", [](TPgrPage& p) { p.SetResolution(96); }},
        {"Width", [](TPgrPage& p) { p.Width(); }},
        {"Height", [](TPgrPage& p) { p.Height(); }},
        {"SetWidth", [](TPgrPage& p) { p.SetWidth(300); }},
        {"SetHeight", [](TPgrPage& p) { p.SetHeight(300); }},
        {"Orientation", [](TPgrPage& p) { p.Orientation(); }},
        {"SetOrientation", [](TPgrPage& p) { p.SetOrientation(poPortrait); }},
        {"Canvas", [](TPgrPage& p) { p.Canvas(); }},
        {"CanvasMetafile", [](TPgrPage& p) { p.CanvasMetafile(); }},
        {"Clip", [](TPgrPage& p) { p.Clip(); }},
        {"EoClip", [](TPgrPage& p) { p.EoClip(); }},
        {"ClosePath", [](TPgrPage& p) { p.ClosePath(); }},
        {"ClosePathStroke", [](TPgrPage& p) { p.ClosePathStroke(); }},
        {"ClosePathFillAndStroke", [](TPgrPage& p) { p.ClosePathFillAndStroke(); }},
        {"ClosePathEoFillAndStroke", [](TPgrPage& p) { p.ClosePathEoFillAndStroke(); }},
        {"Fill", [](TPgrPage& p) { p.Fill(); }},
        {"EoFill", [](TPgrPage& p) { p.EoFill(); }},
        {"FillAndStroke", [](TPgrPage& p) { p.FillAndStroke(); }},
        {"EoFillAndStroke", [](TPgrPage& p) { p.EoFillAndStroke(); }},
        {"NewPath", [](TPgrPage& p) { p.NewPath(); }},
        {"Stroke", [](TPgrPage& p) { p.Stroke(); }},
        {"GStateSave", [](TPgrPage& p) { p.GStateSave(); }},
        {"GStateRestore without a save", [](TPgrPage& p) { p.GStateRestore(); }},
        {"MoveTo", [](TPgrPage& p) { p.MoveTo(1, 2); }},
        {"LineTo", [](TPgrPage& p) { p.LineTo(1, 2); }},
        {"CurveToC", [](TPgrPage& p) { p.CurveToC(1, 2, 3, 4, 5, 6); }},
        {"CurveToV", [](TPgrPage& p) { p.CurveToV(1, 2, 3, 4); }},
        {"CurveToY", [](TPgrPage& p) { p.CurveToY(1, 2, 3, 4); }},
        {"Rectangle", [](TPgrPage& p) { p.Rectangle(1, 2, 3, 4); }},
        {"MFRectangle", [](TPgrPage& p) { p.MFRectangle(1, 2, 3, 4); }},
        {"SetLineWidth", [](TPgrPage& p) { p.SetLineWidth(1); }},
        {"SetLineCap", [](TPgrPage& p) { p.SetLineCap(lcRoundEnd); }},
        {"SetLineJoin", [](TPgrPage& p) { p.SetLineJoin(ljRoundJoin); }},
        {"SetMiterLimit", [](TPgrPage& p) { p.SetMiterLimit(4); }},
        {"SetFlat", [](TPgrPage& p) { p.SetFlat(1); }},
        {"SetDash", [](TPgrPage& p) { p.SetDash({3, 2}, 0); }},
        {"NoDash", [](TPgrPage& p) { p.NoDash(); }},
        {"Concat", [](TPgrPage& p) { p.Concat(1, 0, 0, 1, 0, 0); }},
        {"SetRGBFillColor", [](TPgrPage& p) { p.SetRGBFillColor(clRed); }},
        {"SetRGBStrokeColor", [](TPgrPage& p) { p.SetRGBStrokeColor(clRed); }},
        {"SetRGBColor", [](TPgrPage& p) { p.SetRGBColor(clRed); }},
        {"SetGrayFillColor", [](TPgrPage& p) { p.SetGrayFillColor(0.5L); }},
        {"SetGrayStrokeColor", [](TPgrPage& p) { p.SetGrayStrokeColor(0.5L); }},
        {"SetGrayColor", [](TPgrPage& p) { p.SetGrayColor(0.5L); }},
        {"Ellipse", [](TPgrPage& p) { p.Ellipse(1, 2, 3, 4); }},
        {"FMEllipse", [](TPgrPage& p) { p.FMEllipse(1, 2, 3, 4); }},
        {"Circle", [](TPgrPage& p) { p.Circle(10, 10, 5); }},
        {"RoundRect", [](TPgrPage& p) { p.RoundRect(1, 2, 30, 40, 5, 6); }},
        {"RectangleRotate", [](TPgrPage& p) { p.RectangleRotate(1, 2, 3, 4, 30); }},
        {"DrawArc", [](TPgrPage& p) { p.DrawArc(0, 0, 40, 40, 40, 20, 20, 0); }},
        {"DrawPie", [](TPgrPage& p) { p.DrawPie(0, 0, 40, 40, 40, 20, 20, 0); }},
        {"SetFont", [](TPgrPage& p) { p.SetFont("Arial", {}, 12); }},
        {"SetFontAndSize", [](TPgrPage& p) { p.SetFontAndSize("F0", 12); }},
        {"PutText", [](TPgrPage& p) { p.PutText(1, 2, 0, "x"); }},
        {"UnicodePutText of no text", [](TPgrPage& p) { p.UnicodePutText(1, 2, 0, nullptr, 0); }},
        {"UnicodePutText", [](TPgrPage& p) { p.UnicodePutText(1, 2, 0, u"x"); }},
        {"ShowText", [](TPgrPage& p) { p.ShowText("x", false); }},
        {"ShowUnicodeText", [](TPgrPage& p) { p.ShowUnicodeText("0001"); }},
        {"SetTextMatrix", [](TPgrPage& p) { p.SetTextMatrix(1, 0, 0, 1, 0, 0); }},
        {"MoveTextPoint", [](TPgrPage& p) { p.MoveTextPoint(1, 2); }},
        {"SetCharacterSpacing to its value", [](TPgrPage& p) { p.SetCharacterSpacing(0); }},
        {"SetWordSpacing to its value", [](TPgrPage& p) { p.SetWordSpacing(0); }},
        {"SetHorizontalScaling to its value", [](TPgrPage& p) { p.SetHorizontalScaling(100); }},
        {"SetLeading to its value", [](TPgrPage& p) { p.SetLeading(0); }},
        {"SetTextRenderingMode", [](TPgrPage& p) { p.SetTextRenderingMode(trFill); }},
        {"SetTextRise", [](TPgrPage& p) { p.SetTextRise(1); }},
        {"MoveToNextLine", [](TPgrPage& p) { p.MoveToNextLine(); }},
        {"BeginText", [](TPgrPage& p) { p.BeginText(); }},
        {"EndText without a text object", [](TPgrPage& p) { p.EndText(); }},
        {"TextWidth", [](TPgrPage& p) { p.TextWidth("x"); }},
        {"UnicodeTextWidth", [](TPgrPage& p) { p.UnicodeTextWidth(u"x", 1); }},
        {"TextLength", [](TPgrPage& p) { p.TextLength(1); }},
        {"FitText", [](TPgrPage& p) {
             float width = 0;
             p.FitText("x", 0, 100, width);
         }},
        {"FitUnicodeText", [](TPgrPage& p) {
             float width = 0;
             p.FitUnicodeText(u"x", 0, 100, width);
         }},
        {"TextHeight", [](TPgrPage& p) { p.TextHeight("x"); }},
        {"ShowImage", [](TPgrPage& p) { p.ShowImage(0, 1, 2, 3, 4); }},
        {"PlaceXObject", [](TPgrPage& p) { p.PlaceXObject("Im1", 1, 2, 3, 4, 0); }},
        {"InvokeXObject", [](TPgrPage& p) { p.InvokeXObject("Im1"); }},
        {"ShowMetafile", [](TPgrPage& p) { p.ShowMetafile(TMetafile()); }},
        {"ShowMetafile of nothing, placed", [](TPgrPage& p) { p.ShowMetafile(TMetafile(), 0, 0, 1, 1); }},
        {"SetRGBHyperlinkColor", [](TPgrPage& p) { p.SetRGBHyperlinkColor(clRed); }},
        {"PrintHyperlink", [](TPgrPage& p) { p.PrintHyperlink(1, 2, "x", "https://example.org/"); }},
        {"DrawBarcode", [](TPgrPage& p) { p.DrawBarcode(bcCode39, 10, 10, 40, 1, 0, "123", false, clBlack, clWhite); }},
        {"AddLinkAnnotation", [](TPgrPage& p) { p.AddLinkAnnotation("https://example.org/", 1, 2, 3, 4); }},
        {"AddTextAnnotation", [box](TPgrPage& p) { p.AddTextAnnotation("x", box, true, taNote, clRed); }},
        {"AddFreeTextAnnotation", [box](TPgrPage& p) { p.AddFreeTextAnnotation("x", box, ftCenter, clRed); }},
        {"AddLineAnnotation", [](TPgrPage& p) { p.AddLineAnnotation("x", {1, 2}, {30, 40}, clRed); }},
        {"AddCircleSquareAnnotation",
         [box](TPgrPage& p) { p.AddCircleSquareAnnotation("x", box, csCircle, clRed); }},
        {"AddStampAnnotation", [box](TPgrPage& p) { p.AddStampAnnotation("x", box, satDraft, clRed); }},
        {"AddFileEmbedmentAnnotation of a missing file",
         [box, missingFile](TPgrPage& p) { p.AddFileEmbedmentAnnotation("x", missingFile, box, clRed); }},
        {"AddSoundAnnotation of a missing file",
         [box, missingFile](TPgrPage& p) { p.AddSoundAnnotation("x", missingFile, box, clRed); }},
        {"AddMovieAnnotation", [box](TPgrPage& p) { p.AddMovieAnnotation("x", "clip.mpg", box, clRed); }},
    };
}

using TCanvasCall = std::function<void(TCanvas&)>;

std::vector<std::pair<const char*, TCanvasCall>> EveryCanvasDrawing() {
    return {
        {"MoveTo", [](TCanvas& c) { c.MoveTo(1, 2); }},
        {"LineTo", [](TCanvas& c) { c.LineTo(1, 2); }},
        {"Polygon of no points", [](TCanvas& c) { c.Polygon({}); }},
        {"Polyline", [](TCanvas& c) { c.Polyline({{1, 2}, {3, 4}}); }},
        {"PolyBezier", [](TCanvas& c) { c.PolyBezier({{1, 2}, {3, 4}, {5, 6}, {7, 8}}); }},
        {"Rectangle", [](TCanvas& c) { c.Rectangle(1, 2, 3, 4); }},
        {"Ellipse", [](TCanvas& c) { c.Ellipse(1, 2, 3, 4); }},
        {"RoundRect", [](TCanvas& c) { c.RoundRect(1, 2, 30, 40, 5, 6); }},
        {"TextOut", [](TCanvas& c) { c.TextOut(1, 2, "x"); }},
        {"StretchDraw of a bitmap", [](TCanvas& c) {
             TBitmap bitmap;
             bitmap.SetSize(2, 2);
             c.StretchDraw({0, 0, 4, 4}, bitmap);
         }},
        {"Draw of a metafile", [](TCanvas& c) { c.Draw(0, 0, TMetafile()); }},
    };
}

// Every call through the kept page object and its canvas raises the message and changes
// nothing.
void ExpectEveryCallRefused(TPgrPage& page, TCanvas& canvas, const std::string& missingFile) {
    for (const auto& [name, call] : EveryPageCall(missingFile))
        EXPECT_EQ(ErrorMessage([&] { call(page); }), SNoCurrentPage) << name;
    for (const auto& [name, call] : EveryCanvasDrawing())
        EXPECT_EQ(ErrorMessage([&] { call(canvas); }), SNoCurrentPage) << "canvas " << name;
}

}  // namespace

// Without a current page (the last page deleted, or the document written) every call through a
// kept page object or canvas raises, and the document stays as it was: a document that only
// lost its pages can still get a new page and be written, the same file as without the refused
// calls.
TEST(PgrDocHandles, KeptPageAndCanvasRefuseEveryCallWithoutACurrentPage) {
    PGR_REQUIRE_TOOLS("qpdf");
    const pgrtest::TTempDir dir;
    const std::string missing = dir.File("missing.wav");
    std::string written[2];
    for (const bool refused : {true, false}) {
        TLabelledDoc m(1);
        TPgrPage& page = *m.doc.CurrentPage();
        TCanvas& canvas = *page.Canvas();
        m.doc.DeletePage(0);
        ASSERT_EQ(m.doc.CurrentPage(), nullptr);
        EXPECT_EQ(m.doc.Canvas(), nullptr);
        if (refused) ExpectEveryCallRefused(page, canvas, missing);
        m.doc.AddPage();
        ASSERT_EQ(m.doc.CurrentPage(), &page);
        page.PutText(20, 20, 0, "Again");
        canvas.Rectangle(10, 10, 40, 40);
        m.doc.EndDoc();
        written[refused] = m.out.DataString();

        // A written document has no current page either.
        ASSERT_EQ(m.doc.CurrentPage(), nullptr);
        ExpectEveryCallRefused(page, canvas, missing);
        EXPECT_EQ(m.out.DataString(), written[refused]);
    }
    EXPECT_EQ(written[true], written[false]);
    const pgrtest::TWrittenPdf pdf(written[true]);
    pgrtest::ExpectQpdfClean(pdf.Path);
    EXPECT_EQ(pdf.Value("Root/Pages/Count"), "1");
}

// The paragraph object is the document's for its life: EndParagraph deactivates it, after which
// every call through it raises; BeginParagraph sets it up again from its format.
TEST(PgrDocHandles, KeptParagraphRefusesAfterEndAndStartsAfreshOnBegin) {
    pgrtest::TMemoryDoc m;
    TPagora& doc = m.doc;
    doc.CreateParagraph(10, jtLeft, 20, 20, 50, 50);
    doc.CreateParagraph(5, jtRight, 30, 40, 300, 60);
    doc.BeginParagraph(1);
    TPgrPara& para = *doc.CurrentParagraph();
    para.ShowText("First");
    para.LeftMargin = 200;

    // Begin again without an end: the same object, from the new format only.
    doc.BeginParagraph(2);
    ASSERT_EQ(doc.CurrentParagraph(), &para);
    EXPECT_EQ(para.Justification(), jtRight);
    EXPECT_EQ(para.Indention, 5);
    EXPECT_EQ(para.LeftMargin, 30);
    EXPECT_EQ(para.RightMargin, 40);
    EXPECT_EQ(para.TopMargin, 300);
    EXPECT_EQ(para.BottomMargin, 60);
    EXPECT_EQ(para.CurrentLine(), 300);

    doc.EndParagraph();
    EXPECT_EQ(doc.CurrentParagraph(), nullptr);
    TPgrPage& page = *doc.CurrentPage();
    const std::vector<std::string> before = page.ContentLines();
    std::string line;
    std::u16string unicodeLine;
    float offset = 0;
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"ShowText", [&] { para.ShowText("x"); }},
        {"ShowUnicodeText", [&] { para.ShowUnicodeText(u"x"); }},
        {"LayoutText", [&] { para.LayoutText("x", line, offset); }},
        {"LayoutUnicodeText", [&] { para.LayoutUnicodeText(u"x", unicodeLine, offset); }},
        {"NewLine", [&] { para.NewLine(); }},
        {"Justification", [&] { para.Justification(); }},
        {"SetJustification", [&] { para.SetJustification(jtCenter); }},
        {"CurrentLine", [&] { para.CurrentLine(); }},
        {"SetCurrentLine", [&] { para.SetCurrentLine(10); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(ErrorMessage(call), SCurrentParagraphNil) << name;
    EXPECT_EQ(page.ContentLines(), before);

    // Begun again, the kept object lays out as the one CurrentParagraph gives in a document
    // that never had another paragraph.
    doc.BeginParagraph(1);
    ASSERT_EQ(doc.CurrentParagraph(), &para);
    para.ShowText("Again");
    const std::vector<std::string> kept(page.ContentLines().begin() + static_cast<long>(before.size()),
                                        page.ContentLines().end());
    pgrtest::TMemoryDoc fresh;
    fresh.doc.CreateParagraph(10, jtLeft, 20, 20, 50, 50);
    const std::size_t start = fresh.doc.CurrentPage()->ContentLines().size();
    fresh.doc.BeginParagraph(1);
    fresh.doc.CurrentParagraph()->ShowText("Again");
    const std::vector<std::string>& all = fresh.doc.CurrentPage()->ContentLines();
    EXPECT_EQ(kept, std::vector<std::string>(all.begin() + static_cast<long>(start), all.end()));
}

// A paragraph still active when the document loses its current page (EndDoc, or its last page
// deleted) says what a kept page object says, and the file is what it was.
TEST(PgrDocHandles, KeptParagraphWithoutACurrentPageSaysSo) {
    for (const bool ended : {true, false}) {
        SCOPED_TRACE(ended ? "after EndDoc" : "after the last page was deleted");
        pgrtest::TMemoryDoc m;
        TPagora& doc = m.doc;
        doc.CreateParagraph(10, jtLeft, 20, 20, 50, 50);
        doc.BeginParagraph(1);
        TPgrPara& para = *doc.CurrentParagraph();
        para.ShowText("First");
        std::string written;
        if (ended) {
            written = m.End();
        } else {
            doc.DeletePage(0);
        }
        ASSERT_EQ(doc.CurrentPage(), nullptr);
        const std::pair<const char*, std::function<void()>> calls[] = {
            {"ShowText", [&] { para.ShowText("x"); }},
            {"ShowUnicodeText", [&] { para.ShowUnicodeText(u"x"); }},
            {"NewLine", [&] { para.NewLine(); }},
        };
        for (const auto& [name, call] : calls) EXPECT_EQ(ErrorMessage(call), SNoCurrentPage) << name;
        if (ended) {
            EXPECT_EQ(m.out.DataString(), written);
        }
    }
}

// The outline root and items live as long as the document: a root taken before BeginDoc is
// the one the tree grows from, and after EndDoc the items still read back but refuse changes
// that could no longer reach the written file.
TEST(PgrDocHandles, OutlineItemsOutliveEndDocAndRefuseChangesAfterIt) {
    PGR_REQUIRE_TOOLS("qpdf");
    pgrtest::TFixedClockScope clock;
    TPagora doc;
    TMemoryStream out;
    doc.SetOutputStream(&out);
    TPgrDocOutlineObject* root = doc.OutlineRoot();
    doc.BeginDoc();
    ASSERT_EQ(doc.OutlineRoot(), root);
    TPgrDocOutlineObject* chapter = root->AddChild("Chapter", 10, 10);
    TPgrDocOutlineObject* section = chapter->AddChild("Section", 10, 20);
    doc.EndDoc();
    const std::string written = out.DataString();

    EXPECT_EQ(doc.OutlineRoot(), root);
    EXPECT_EQ(root->First(), chapter);
    EXPECT_EQ(section->Parent(), chapter);
    for (TPgrDocOutlineObject* item : {root, chapter, section}) {
        EXPECT_EQ(ErrorMessage([&] { item->AddChild("Late", 0, 0); }), SDocumentCompleted);
        EXPECT_EQ(ErrorMessage([&] { item->SetTitle("Late"); }), SDocumentCompleted);
        EXPECT_EQ(ErrorMessage([&] { item->SetOpened(true); }), SDocumentCompleted);
    }
    EXPECT_EQ(chapter->Title(), "Chapter");
    EXPECT_FALSE(chapter->Opened());
    EXPECT_EQ(chapter->First(), section);
    EXPECT_EQ(out.DataString(), written);
    EXPECT_EQ(pgrtest::TWrittenPdf(written).Values({"Root/Outlines/First/Title", "Root/Outlines/First/First/Title"}),
              (std::vector<std::string>{"Chapter", "Section"}));
}

// A NotEmbeddedFonts list the document no longer uses stays a valid object for the document's
// life; only the list in use counts.
TEST(PgrDocHandles, ReplacedNotEmbeddedFontsListStaysValid) {
    TPagora doc;
    TStringList& own = doc.NotEmbeddedFonts();
    auto given = std::make_unique<TStringList>();
    TStringList* list = given.get();
    list->Add("Given");
    doc.SetNotEmbeddedFonts(std::move(given));
    doc.SetNotEmbeddedFonts(nullptr);
    ASSERT_EQ(&doc.NotEmbeddedFonts(), list);
    own.Add("Former");
    EXPECT_EQ(own.Count(), 1);
    EXPECT_TRUE(doc.IsFontEmbedded("Former"));
    EXPECT_FALSE(doc.IsFontEmbedded("Given"));
}
