// Copying pages between documents: order, independence from the source, what a copy takes
// along and what it leaves out, and refusals.
#include "document/PgrDocInternals.h"

#include "support/PgrLoadTools.h"
#include "support/PgrWrittenPdf.h"
#include <pagora/PgrCanvas.h>

#include <fstream>
#include <vector>

using namespace pagora;
using pgrtest::TTempDir;

namespace {

const char* const kPageTexts[] = {"Alpha page one", "Bravo page two", "Charlie page three"};

TPgrDictionaryObject* Dict(const TPagora& doc, TPgrObject* value) {
    return dynamic_cast<TPgrDictionaryObject*>(TPgrInternals::Doc(doc).Resolve(value));
}

// A source page with two annotations sharing one appearance object, one pointing back at the
// page and one at another page, a hexadecimal string and a /B entry.
std::string AnnotatedSource() {
    pgrtest::TPdfBuilder pdf;
    pdf.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
    pdf.Object(2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2/MediaBox[0 0 200 200]>>");
    pdf.Object(3, "<</Type/Page/Parent 2 0 R/Resources<<>>/Annots[5 0 R 6 0 R]/B[9 0 R]/Contents 8 0 R>>");
    pdf.Object(4, "<</Type/Page/Parent 2 0 R/Resources<<>>>>");
    pdf.Object(5, "<</Type/Annot/Subtype/Text/Rect[0 0 10 10]/P 3 0 R/Contents<FEFF0041>/AP<</N 7 0 R>>>>");
    pdf.Object(6, "<</Type/Annot/Subtype/Link/Rect[0 0 10 10]/Dest[4 0 R/Fit]/AP<</N 7 0 R>>/Border[0 0 0]>>");
    pdf.Stream(7, "/Type/XObject/Subtype/Form/BBox[0 0 10 10]", "0 0 10 10 re f");
    pdf.Stream(8, "", "BT /F1 12 Tf (Annotated) Tj ET");
    pdf.Object(9, "<</Type/Bead>>");
    pdf.Finish("/Root 1 0 R");
    return pdf.Text();
}

}  // namespace

// Pages copied in any order land where asked, keep their text and images, and need nothing of
// the source once copied.
TEST(PgrCopyPages, CopiedPagesKeepTextImagesAndOrder) {
    PGR_REQUIRE_TOOLS("pdftotext", "pdfimages", "mutool", "qpdf");
    TTempDir dir;
    const std::string textFile = dir.File("text.pdf");
    pgrtest::WriteTextDocument(textFile, kPageTexts);
    pgrtest::TPdfBuilder image;
    image.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
    image.Object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    image.Object(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Resources<</XObject<</Im1 5 0 R>>>>"
                    "/Contents 4 0 R>>");
    image.Stream(4, "", "q 100 0 0 100 50 50 cm /Im1 Do Q");
    image.Stream(5, "/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceRGB/BitsPerComponent 8",
                 std::string("\xFF\0\0\0\xFF\0\0\0\xFF\xFF\xFF\xFF", 12));
    image.Finish("/Root 1 0 R");

    const std::string out = dir.File("copied.pdf");
    {
        pgrtest::TFixedClockScope clock;
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(out);
        doc.BeginDoc();  // one blank page
        {
            TPagora text, picture;
            ASSERT_EQ(text.LoadFromFile(textFile), 3);
            pgrtest::TInput in(image.Text());
            ASSERT_EQ(picture.LoadFromStream(in.stream), 1);
            const struct {
                const TPagora* source;
                int sourceIndex, destIndex;
            } steps[] = {{&text, 2, 0}, {&text, 0, 2}, {&text, 1, 1}, {&picture, 0, 4}, {&text, 1, 5}};
            for (const auto& s : steps) {
                doc.CopyPageFromDocument(*s.source, s.sourceIndex, s.destIndex);
                EXPECT_EQ(doc.CurrentPageNumber(), s.destIndex);
                EXPECT_TRUE(TPgrInternals::Doc(doc).CSArray.empty());
            }
            // The same source page copied twice: two pages sharing no object.
            EXPECT_NE(TPgrInternals::Doc(doc).PageArr[1].PageObj, TPgrInternals::Doc(doc).PageArr[5].PageObj);
            EXPECT_NE(TPgrInternals::Doc(doc).Resolve(TPgrInternals::Doc(doc).PageArr[1].PageObj->ValueOf("Contents")),
                      TPgrInternals::Doc(doc).Resolve(TPgrInternals::Doc(doc).PageArr[5].PageObj->ValueOf("Contents")));
        }  // the sources are gone before the copy is written
        doc.CurrentPage()->Rectangle(10, 10, 20, 20);
        doc.CurrentPage()->Stroke();
        doc.EndDoc();
    }
    pgrtest::ExpectQpdfClean(out);
    EXPECT_EQ(pgrtest::PageCount(out), 6);
    const auto info = pgrtest::RunTool("mutool info '" + out + "'");
    EXPECT_EQ(info.ExitCode, 0) << info.Output;
    EXPECT_EQ(info.Output.find("error"), std::string::npos) << info.Output;
    const std::string text = pgrtest::RunTool("pdftotext '" + out + "' -").Output;
    std::size_t at = 0;
    for (const char* expected : {"Charlie page three", "Bravo page two", "Alpha page one", "Bravo page two"}) {
        at = text.find(expected, at);
        ASSERT_NE(at, std::string::npos) << expected << " in order in " << text;
        ++at;
    }
    const std::string images = pgrtest::RunTool("pdfimages -list '" + out + "'").Output;
    EXPECT_NE(images.find("\n   5     0 image       2     2  rgb"), std::string::npos) << images;
}

TEST(PgrCopyPages, MemoSharesObjectsAndLeavesOtherPagesOut) {
    PGR_REQUIRE_TOOLS("qpdf");
    TPagora source;
    pgrtest::TInput in(AnnotatedSource());
    ASSERT_EQ(source.LoadFromStream(in.stream), 2);
    TTempDir dir;
    const std::string out = dir.File("annotated.pdf");
    TPagora doc;
    doc.SetFileName(out);
    doc.SetAutoLaunch(false);
    doc.BeginDoc();
    doc.CopyPageFromDocument(source, 0, 1);
    TPgrDictionaryObject* page = TPgrInternals::Doc(doc).PageArr.at(1).PageObj;
    EXPECT_EQ(page->ValueOf("B"), nullptr);
    EXPECT_EQ(
        static_cast<TPgrLink*>(page->ValueOf("Parent"))->Value,
        TPgrInternals::Doc(doc).IndirectObjects.at(static_cast<std::size_t>(TPgrInternals::Doc(doc).FPagesIndex))->ID);
    auto* annots = dynamic_cast<TPgrArrayObject*>(TPgrInternals::Doc(doc).Resolve(page->ValueOf("Annots")));
    ASSERT_NE(annots, nullptr);
    ASSERT_EQ(annots->Count(), 2);
    TPgrDictionaryObject* text = Dict(doc, annots->Items[0].get());
    TPgrDictionaryObject* link = Dict(doc, annots->Items[1].get());
    ASSERT_TRUE(text && link);
    EXPECT_EQ(TPgrInternals::Doc(doc).Resolve(text->ValueOf("P")), page);
    auto* hex = dynamic_cast<TPgrStringObject*>(text->ValueOf("Contents"));
    ASSERT_NE(hex, nullptr);
    EXPECT_TRUE(hex->IsHexadecimal);
    EXPECT_EQ(hex->Value, "FEFF0041");
    // The appearance both annotations share is one copy.
    TPgrObject* ap1 = TPgrInternals::Doc(doc).Resolve(Dict(doc, text->ValueOf("AP"))->ValueOf("N"));
    TPgrObject* ap2 = TPgrInternals::Doc(doc).Resolve(Dict(doc, link->ValueOf("AP"))->ValueOf("N"));
    ASSERT_NE(ap1, nullptr);
    EXPECT_EQ(ap1, ap2);
    EXPECT_EQ(static_cast<TPgrStreamObject*>(ap1)->Stream.DataString(), "0 0 10 10 re f");
    // Nothing of the copy is a source object.
    for (const auto& obj : TPgrInternals::Doc(doc).IndirectObjects)
        for (const auto& src : TPgrInternals::Doc(source).IndirectObjects) ASSERT_NE(obj.get(), src.get());

    doc.EndDoc();
    pgrtest::ExpectQpdfClean(out);
    EXPECT_EQ(pgrtest::PageCount(out), 2);
}

TEST(PgrCopyPages, RefusalsLeaveTheDocumentUnchanged) {
    TPagora source;
    pgrtest::TInput in(AnnotatedSource());
    ASSERT_EQ(source.LoadFromStream(in.stream), 2);
    TPagora notStarted;
    EXPECT_EQ(pgrtest::ErrorMessage([&] { notStarted.CopyPageFromDocument(source, 0, 0); }), SDocumentNotStarted);
    EXPECT_TRUE(TPgrInternals::Doc(notStarted).IndirectObjects.empty());

    TPagora doc;
    doc.BeginDoc();
    const struct {
        int sourceIndex, destIndex;
        const char* message;
    } cases[] = {
        {-1, 0, SInvalidSourcePage}, {2, 0, SInvalidSourcePage}, {2, 5, SInvalidSourcePage},
        {0, -1, SInvalidDestinationPage}, {0, 2, SInvalidDestinationPage},
    };
    for (const auto& c : cases) {
        const std::size_t pool = TPgrInternals::Doc(doc).IndirectObjects.size();
        EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.CopyPageFromDocument(source, c.sourceIndex, c.destIndex); }), c.message);
        EXPECT_EQ(doc.PagesCount(), 1);
        EXPECT_EQ(TPgrInternals::Doc(doc).IndirectObjects.size(), pool);
        EXPECT_EQ(doc.CurrentPageNumber(), 0);
    }
}

// A source that EndDoc has written was renumbered while its references kept the old numbers:
// copying from it, or asking it whether it shows text, is refused before anything changes, and
// the document goes on to a sound file.
TEST(PgrCopyPages, ReadingACompletedSourceIsRefused) {
    PGR_REQUIRE_TOOLS("qpdf", "pdftotext");
    TPagora source;
    TMemoryStream written;
    source.SetOutputStream(&written);
    source.BeginDoc();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) source.AddPage();
        source.CurrentPage()->PutText(72, 72, 0, kPageTexts[i]);
    }
    source.DeletePage(1);
    source.EndDoc();

    TTempDir dir;
    const std::string out = dir.File("refused.pdf");
    TPagora doc;
    doc.SetAutoLaunch(false);
    doc.SetFileName(out);
    doc.BeginDoc();
    doc.CurrentPage()->PutText(72, 72, 0, "Own page");
    const std::size_t pool = TPgrInternals::Doc(doc).IndirectObjects.size();
    const TPgrDictionaryObject& sourcePage = *TPgrInternals::Doc(source).PageArr.at(1).PageObj;
    const std::function<void()> reads[] = {
        [&] { doc.CopyPageFromDocument(source, 1, 1); },
        [&] { TPgrInternals::CopyObject(doc, source, sourcePage); },
        [&] { (void)source.IsHaveSimpleText(); },
    };
    for (const auto& read : reads) {
        EXPECT_EQ(pgrtest::ErrorMessage(read), SDocumentCompleted);
        EXPECT_EQ(doc.PagesCount(), 1);
        EXPECT_EQ(doc.CurrentPageNumber(), 0);
        EXPECT_EQ(TPgrInternals::Doc(doc).IndirectObjects.size(), pool);
    }
    doc.EndDoc();
    pgrtest::ExpectQpdfClean(out);
    EXPECT_EQ(pgrtest::PageCount(out), 1);
    EXPECT_NE(pgrtest::RunTool("pdftotext '" + out + "' -").Output.find("Own page"), std::string::npos);
}

namespace {

// The line pdftotext -bbox gives for a word of a page ("<word xMin=... >Word</word>"), with the
// word's box; empty when the page lacks it.
std::string WordBox(const std::string& path, int page, const std::string& word) {
    const std::string n = std::to_string(page);
    const std::string html = pgrtest::RunTool("pdftotext -bbox -f " + n + " -l " + n + " '" + path + "' -").Output;
    const std::size_t end = html.find(">" + word + "</word>");
    if (end == std::string::npos) return "";
    const std::size_t start = html.rfind("<word", end);
    return html.substr(start, end - start);
}

}  // namespace

// A page its source is drawing on is copied with everything drawn so far: the lines of the visit
// under way, its fonts and its canvas, placed as the source places them; the source goes on
// drawing on it and writes it whole.
TEST(PgrCopyPages, CurrentSourcePageCarriesWhatItsVisitDrew) {
    PGR_REQUIRE_TOOLS("qpdf", "mutool", "pdftotext");
    TTempDir dir;
    const std::string loaded = dir.File("loaded.pdf");
    pgrtest::WriteTextDocument(loaded, kPageTexts);
    const struct {
        const char* what;
        bool load;         // the source page comes from a file (content of another writer)
        bool revisit;      // the source page was drawn on in an earlier visit
        int resolution;    // the source document's
        const char* earlier;  // text the page holds before the visit
    } cases[] = {
        {"new page", false, false, 72, nullptr},
        {"new page at 144 units per inch", false, false, 144, nullptr},
        {"page visited again", false, true, 72, "EarlierText"},
        {"loaded page", true, false, 72, kPageTexts[0]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sourceFile = dir.File("source.pdf"), copyFile = dir.File("copy.pdf");
        {
            pgrtest::TFixedClockScope clock;
            TPagora source, doc;
            for (TPagora* d : {&source, &doc}) d->SetAutoLaunch(false);
            source.SetFileName(sourceFile);
            doc.SetFileName(copyFile);
            source.SetResolution(c.resolution);
            if (c.load) {
                ASSERT_EQ(source.LoadFromFile(loaded), 3);
            }
            source.BeginDoc();
            if (c.revisit) {
                source.CurrentPage()->PutText(72, 300, 0, "EarlierText");
                source.AddPage();
                source.SetCurrentPageNumber(0);
            }
            TPgrPage& page = *source.CurrentPage();
            page.SetFont("Courier New", {}, 14, 0, false);
            page.PutText(72, 72, 0, "SourceText");
            page.Canvas()->Rectangle(60, 160, 200, 200);
            page.Canvas()->TextOut(80, 170, std::string("CanvasText"));

            const std::string font = TPgrInternals::CurrentFont(page).Name;
            doc.BeginDoc();
            doc.CopyPageFromDocument(source, 0, 1);
            ASSERT_EQ(doc.CurrentPageNumber(), 1);
            doc.CurrentPage()->PutText(72, 400, 0, "CopyText");
            // The source's page object goes on as it was: same font, same page.
            EXPECT_EQ(source.CurrentPage(), &page);
            EXPECT_EQ(TPgrInternals::CurrentFont(page).Name, font);
            page.PutText(72, 120, 0, "LaterText");
            source.EndDoc();
            doc.EndDoc();
        }
        for (const std::string& file : {sourceFile, copyFile}) {
            pgrtest::ExpectQpdfClean(file);
            const auto drawn = pgrtest::RunTool("mutool draw -o /dev/null '" + file + "'");
            EXPECT_EQ(pgrtest::RendererMessages(drawn.Output), "") << file;
        }
        const std::vector<std::string> sourceTexts = pgrtest::PageTexts(sourceFile), copyTexts = pgrtest::PageTexts(copyFile);
        ASSERT_GE(sourceTexts.size(), 1u);
        ASSERT_EQ(copyTexts.size(), 2u);
        for (const char* text : {"SourceText", "CanvasText", "LaterText"})
            EXPECT_NE(sourceTexts[0].find(text), std::string::npos) << text << " in " << sourceTexts[0];
        for (const char* text : {"SourceText", "CanvasText", "CopyText"})
            EXPECT_NE(copyTexts[1].find(text), std::string::npos) << text << " in " << copyTexts[1];
        EXPECT_EQ(copyTexts[1].find("LaterText"), std::string::npos) << copyTexts[1];
        if (c.earlier) {
            EXPECT_NE(sourceTexts[0].find(c.earlier), std::string::npos) << sourceTexts[0];
            EXPECT_NE(copyTexts[1].find(c.earlier), std::string::npos) << copyTexts[1];
        }
        // Where the source's page shows them, the copy shows them too.
        for (const char* word : {"SourceText", "CanvasText"}) {
            const std::string box = WordBox(sourceFile, 1, word);
            EXPECT_NE(box, "") << word;
            EXPECT_EQ(WordBox(copyFile, 2, word), box) << word;
        }
    }
}

// A chain of 100,000 references is copied without recursion.
TEST(PgrCopyPages, LongReferenceChainIsCopiedIteratively) {
    constexpr int chain = 100000;
    pgrtest::TPdfBuilder pdf;
    pdf.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
    pdf.Object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    pdf.Object(3, "<</Type/Page/Parent 2 0 R/Resources<<>>/MediaBox[0 0 10 10]/Thread 4 0 R>>");
    for (int i = 0; i < chain; ++i)
        pdf.Object(4 + i, "<</Next " + std::to_string(i + 1 < chain ? 5 + i : 4) + " 0 R>>");
    pdf.Finish("/Root 1 0 R");
    TPagora source;
    pgrtest::TInput in(pdf.Text());
    ASSERT_EQ(source.LoadFromStream(in.stream), 1);
    TPagora doc;
    doc.BeginDoc();
    const std::size_t before = TPgrInternals::Doc(doc).IndirectObjects.size();
    doc.CopyPageFromDocument(source, 0, 0);
    EXPECT_EQ(TPgrInternals::Doc(doc).IndirectObjects.size(), before + 1 + chain);  // the page and the chain, once
    EXPECT_TRUE(TPgrInternals::Doc(doc).CSArray.empty());
}

// One object copied on its own takes what it refers to along, once per call, and leaves pages
// out; what it gives back goes into a container of the document as any value does.
TEST(PgrCopyPages, CopyObjectCopiesOneObjectWithWhatItRefersTo) {
    TPagora source;
    pgrtest::TInput in(AnnotatedSource());
    ASSERT_EQ(source.LoadFromStream(in.stream), 2);
    TPgrObject* sourceAnnots = TPgrInternals::Doc(source).PageArr.at(0).PageObj->ValueOf("Annots");
    ASSERT_NE(sourceAnnots, nullptr);

    TPagora doc;
    EXPECT_THROW(TPgrInternals::CopyObject(doc, source, *sourceAnnots), Exception);  // before BeginDoc
    TTempDir dir;
    const std::string out = dir.File("objects.pdf");
    doc.SetFileName(out);
    doc.SetAutoLaunch(false);
    doc.BeginDoc();
    const std::size_t pooled = TPgrInternals::Doc(doc).IndirectObjects.size();

    // A direct array of references to the two annotations: a direct copy holding links to
    // pooled copies, which share one copy of their appearance.
    TPgrObjectPtr annots = TPgrInternals::CopyObject(doc, source, *sourceAnnots);
    ASSERT_NE(annots, nullptr);
    ASSERT_EQ(annots->ObjectType, otArray);
    auto& list = static_cast<TPgrArrayObject&>(*annots);
    ASSERT_EQ(list.Count(), 2);
    TPgrDictionaryObject* text = Dict(doc, list.Items[0].get());
    TPgrDictionaryObject* link = Dict(doc, list.Items[1].get());
    ASSERT_TRUE(text && link);
    EXPECT_EQ(TPgrInternals::Doc(doc).Resolve(Dict(doc, text->ValueOf("AP"))->ValueOf("N")),
              TPgrInternals::Doc(doc).Resolve(Dict(doc, link->ValueOf("AP"))->ValueOf("N")));
    EXPECT_EQ(text->ValueOf("P"), nullptr);  // a page: left out
    EXPECT_EQ(TPgrInternals::Doc(doc).IndirectObjects.size(), pooled + 3);

    // A reference gives a link to the copy of what it names; a second call copies anew.
    TPgrObjectPtr again = TPgrInternals::CopyObject(
        doc, source, *static_cast<const TPgrArrayObject&>(*TPgrInternals::Doc(source).Resolve(sourceAnnots)).Items[0]);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->ObjectType, otLink);
    EXPECT_NE(TPgrInternals::Doc(doc).Resolve(again.get()), text);
    EXPECT_EQ(TPgrInternals::Doc(doc).IndirectObjects.size(), pooled + 5);

    // Nothing for a page or a reference to no object.
    EXPECT_EQ(TPgrInternals::CopyObject(doc, source, *TPgrInternals::Doc(source).PageArr.at(1).PageObj), nullptr);
    EXPECT_EQ(TPgrInternals::CopyObject(doc, source, TPgrLink(TPgrObjectNumber{99, 0})), nullptr);

    TPgrInternals::PageDictionary(*doc.CurrentPage())->AddValue("Annots", std::move(annots));
    doc.EndDoc();
    pgrtest::ExpectQpdfClean(out);
}

namespace {

// Three pages made by Ghostscript from PostScript with link marks: page 1 has a link to page 3
// (/Dest) and a go-to action to page 3 (/A /D); page 2 a link to page 1; page 3 none.
std::string MakeLinkedSource(const TTempDir& dir) {
    const std::string ps = dir.File("links.ps");
    std::ofstream(ps) << "%!PS\n/Helvetica findfont 20 scalefont setfont\n"
                         "72 720 moveto (One) show\n"
                         "[ /Rect [70 710 400 740] /Page 3 /View [/Fit] /Subtype /Link /ANN pdfmark\n"
                         "[ /Rect [70 650 400 680] /Action << /S /GoTo /D [{Page3} /FitH 500] >> /Subtype /Link "
                         "/ANN pdfmark\nshowpage\n"
                         "72 720 moveto (Two) show\n"
                         "[ /Rect [70 710 400 740] /Page 1 /View [/XYZ 0 792 0] /Subtype /Link /ANN pdfmark\n"
                         "showpage\n72 720 moveto (Three) show\nshowpage\n";
    const std::string pdf = dir.File("links.pdf");
    EXPECT_EQ(pgrtest::RunTool("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dCompatibilityLevel=1.4 "
                               "-sOutputFile='" + pdf + "' '" + ps + "'").ExitCode, 0);
    return pdf;
}

// For each page of a written file, where each of its links leads: the index of a page of the
// file, -1 for a link without destination, -2 for a destination that names no page of the file.
std::vector<std::vector<int>> LinkTargets(const std::string& path) {
    TPagora doc;
    EXPECT_GT(doc.LoadFromFile(path), 0);
    std::vector<std::vector<int>> result;
    for (const auto& entry : TPgrInternals::Doc(doc).PageArr) {
        std::vector<int>& links = result.emplace_back();
        auto* annots =
            dynamic_cast<TPgrArrayObject*>(TPgrInternals::Doc(doc).Resolve(entry.PageObj->ValueOf("Annots")));
        if (!annots) continue;
        for (const auto& item : annots->Items) {
            TPgrDictionaryObject* annot = Dict(doc, item.get());
            TPgrObject* dest = annot ? TPgrInternals::Doc(doc).Resolve(annot->ValueOf("Dest")) : nullptr;
            if (TPgrDictionaryObject* action = annot ? Dict(doc, annot->ValueOf("A")) : nullptr) {
                EXPECT_EQ(dest, nullptr);
                dest = TPgrInternals::Doc(doc).Resolve(action->ValueOf("D"));
                EXPECT_NE(dest, nullptr) << "a go-to action without a destination";
            }
            int target = dest ? -2 : -1;
            auto* array = dynamic_cast<TPgrArrayObject*>(dest);
            if (array && array->Count() >= 2)
                for (std::size_t p = 0; p < TPgrInternals::Doc(doc).PageArr.size(); ++p)
                    if (TPgrInternals::Doc(doc).Resolve(array->Items[0].get()) ==
                        TPgrInternals::Doc(doc).PageArr[p].PageObj)
                        target = static_cast<int>(p);
            links.push_back(target);
        }
    }
    return result;
}

}  // namespace

// A copied link leads to the copy of its page when that page is copied too, before or after it,
// and otherwise has no destination: never to a destination without its page.
TEST(PgrCopyPages, LinksLeadToCopiedPagesOrNowhere) {
    PGR_REQUIRE_TOOLS("gs");
    TTempDir dir;
    const std::string source = MakeLinkedSource(dir);
    const struct {
        const char* name;
        std::vector<int> copies;  // source pages, each appended
        std::vector<std::vector<int>> expected;  // LinkTargets of the result, its first page the new one
    } cases[] = {
        {"all pages in order", {0, 1, 2}, {{}, {3, 3}, {1}, {}}},
        {"target copied first", {2, 1, 0}, {{}, {}, {3}, {1, 1}}},
        {"target not copied", {0}, {{}, {-1, -1}}},
        {"one of two targets copied", {1, 0}, {{}, {2}, {-1, -1}}},
        {"a page copied twice", {0, 2, 2}, {{}, {2, 2}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPagora src;
        ASSERT_EQ(src.LoadFromFile(source), 3);
        const std::string out = dir.File("copied.pdf");
        {
            TPagora doc;
            doc.SetAutoLaunch(false);
            doc.SetFileName(out);
            doc.BeginDoc();
            for (const int page : c.copies) doc.CopyPageFromDocument(src, page, doc.PagesCount());
            doc.EndDoc();
        }
        pgrtest::ExpectQpdfClean(out);
        EXPECT_EQ(LinkTargets(out), c.expected);
    }
}
