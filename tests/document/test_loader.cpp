// Loading PDF files: files of other programs made here from our own, incremental updates, the
// page tree, and damaged or hostile files.
#include "document/PgrDocInternals.h"
#include "core/PgrFilters.h"
#include "core/PgrParser.h"

#include "support/PgrLoadTools.h"
#include "support/PgrWrittenPdf.h"
#include <pagora/PgrBitmap.h>

#include <functional>

using namespace pagora;
using pgrtest::TTempDir;

namespace {

// The texts of the three pages of pgrtest::WriteTextDocument.
const char* const kPageTexts[] = {"Alpha page one", "Bravo page two", "Charlie page three"};

// Loads a file, draws on its first page, appends a page, deletes the second and writes it again.
void LoadChangeAndSave(const std::string& in, const std::string& out, int expectedPages) {
    pgrtest::TFixedClockScope clock;
    TPagora doc;
    doc.SetAutoLaunch(false);
    // A failed ASSERT leaves only this helper: the caller goes on to its own checks of the output
    // file, and the trace it set names the input at fault.
    ASSERT_EQ(doc.LoadFromFile(in), expectedPages);
    EXPECT_TRUE(doc.IsHaveSimpleText());
    doc.SetFileName(out);
    doc.BeginDoc();
    doc.CurrentPage()->Rectangle(10, 10, 40, 40);
    doc.CurrentPage()->Stroke();
    doc.AddPage();
    // Page indexes count from 0, so this takes out the second page of the file. With the page just
    // appended, a file of three pages goes 3, 4, 3: the caller finds three pages again, but with
    // the second text gone and a page without text at the end.
    doc.DeletePage(1);
    doc.EndDoc();
}

}  // namespace

// Files written by other programs from one of ours load, and the re-saved file keeps every
// page and its text.
TEST(PgrLoaderCorpus, FilesOfOtherProgramsLoadAndSaveAgain) {
    PGR_REQUIRE_TOOLS("pdftotext");
    TTempDir dir;
    const std::string own = dir.File("own.pdf");
    pgrtest::WriteTextDocument(own, kPageTexts);
    // The qdf, linearized and plain cases turn object streams off because the loader refuses files
    // that have them, as the next test shows. The tool named beside each command is looked up just
    // before its case runs.
    const struct {
        const char* name;
        const char* tool;     // must be installed
        const char* command;  // %in and %out are replaced
    } cases[] = {
        {"own", "qpdf", ""},
        {"qdf", "qpdf", "qpdf --qdf --object-streams=disable %in %out"},
        {"linearized", "qpdf", "qpdf --linearize --object-streams=disable %in %out"},
        {"plain", "qpdf", "qpdf --object-streams=disable --compress-streams=n %in %out"},
        {"ghostscript", "gs", "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=%out %in"},
        {"cairo", "pdftocairo", "pdftocairo -pdf %in %out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The return ends the whole test and not just this case: without gs, the cairo case after
        // it does not run either.
        if (!pgrtest::RequireTools({c.tool})) return;
        std::string input = own;
        // An empty command means that our own file is loaded as it is, with no other program in
        // between.
        if (*c.command) {
            input = dir.File(std::string(c.name) + "-in.pdf");
            ASSERT_EQ(pgrtest::RunTool(pgrtest::Fill(c.command, own, input)).ExitCode, 0);
        }
        const std::string output = dir.File(std::string(c.name) + "-out.pdf");
        LoadChangeAndSave(input, output, 3);
        pgrtest::ExpectQpdfClean(output);
        EXPECT_EQ(pgrtest::PageCount(output), 3);
        const std::string text = pgrtest::RunTool("pdftotext '" + output + "' -").Output;
        // The third text is searched from where the first was found, so the two must also come in
        // page order. If the first is missing, the search starts at npos and finds nothing, so
        // that check fails as well. The second text may not occur anywhere, since its page was
        // deleted.
        const std::size_t first = text.find(kPageTexts[0]);
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_NE(text.find(kPageTexts[2], first), std::string::npos) << text;
        EXPECT_EQ(text.find(kPageTexts[1]), std::string::npos) << text;
    }
}

// The two kinds of file are turned away differently. One with object streams raises an error
// during the load. An encrypted one loads without an error and reports 0 pages, the document
// remembers that it was encrypted, and the error comes only when BeginDoc is called.
TEST(PgrLoaderCorpus, ObjectStreamsAreRefusedAndEncryptedFilesLoadNothing) {
    PGR_REQUIRE_TOOLS("qpdf");
    TTempDir dir;
    const std::string own = dir.File("own.pdf");
    pgrtest::WriteTextDocument(own, kPageTexts);
    const std::string packed = dir.File("packed.pdf");
    ASSERT_EQ(pgrtest::RunTool("qpdf --object-streams=generate '" + own + "' '" + packed + "'").ExitCode, 0);
    TPagora refused;
    EXPECT_EQ(pgrtest::ErrorMessage([&] { refused.LoadFromFile(packed); }), SFileDamaged);
    EXPECT_EQ(refused.PagesCount(), 0);

    const std::string locked = dir.File("locked.pdf");
    // Object streams are off here so that encryption is the only thing that can keep the file from
    // loading; otherwise the refusal tested above would come into play.
    ASSERT_EQ(pgrtest::RunTool("qpdf --object-streams=disable --encrypt user owner 128 --use-aes=y -- '" + own +
                               "' '" + locked + "'").ExitCode, 0);
    TPagora encrypted;
    EXPECT_EQ(encrypted.LoadFromFile(locked), 0);
    EXPECT_TRUE(encrypted.IsEncrypted());
    EXPECT_EQ(encrypted.PagesCount(), 0);
    // Not even the objects that were readable may stay behind, or a later step could mix them into
    // a document that has no pages.
    EXPECT_TRUE(TPgrInternals::Doc(encrypted).IndirectObjects.empty());
    EXPECT_EQ(pgrtest::ErrorMessage([&] { encrypted.BeginDoc(); }), SDocumentEncrypted);
}

// A load must come before BeginDoc and can happen once per document. Both refusals have to leave
// the page count as it was: the one page that BeginDoc made itself, and the three pages of the
// first load, neither replaced nor doubled to six.
TEST(PgrLoaderCorpus, LoadingIsRefusedAfterBeginDocAndTwice) {
    TTempDir dir;
    const std::string own = dir.File("own.pdf");
    pgrtest::WriteTextDocument(own, kPageTexts);
    TPagora started;
    started.BeginDoc();
    EXPECT_EQ(pgrtest::ErrorMessage([&] { started.LoadFromFile(own); }), SLoadBeforeBeginDoc);
    EXPECT_EQ(started.PagesCount(), 1);
    TPagora twice;
    EXPECT_EQ(twice.LoadFromFile(own), 3);
    EXPECT_EQ(pgrtest::ErrorMessage([&] { twice.LoadFromFile(own); }), SDocumentAlreadyLoaded);
    EXPECT_EQ(twice.PagesCount(), 3);
}

// A file's objects keep their own numbers, so a document that already holds an image refuses
// the load at once and stays as it was: the image can still be shown and the file written. Loaded
// first and the image added after, both go into the written file. A load that fails leaves the
// document as it was too, its version included.
TEST(PgrLoaderCorpus, LoadIntoADocumentHoldingAnImageIsRefused) {
    PGR_REQUIRE_TOOLS("qpdf", "mutool", "pdfimages", "pdftotext");
    TTempDir dir;
    const std::string good = dir.File("good.pdf");
    pgrtest::WriteTextDocument(good, kPageTexts);
    const struct {
        const char* what;
        bool loadFirst;
    } cases[] = {{"image, then load", false}, {"load, then image", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.File(std::string(c.loadFirst ? "after" : "before") + ".pdf");
        {
            TPagora doc;
            doc.SetAutoLaunch(false);
            doc.SetFileName(out);
            if (c.loadFirst) {
                ASSERT_EQ(doc.LoadFromFile(good), 3);
            }
            // The returned index is what ShowImage takes below. It is 0 in both orders, so the
            // objects of a loaded file do not shift the numbering of images.
            ASSERT_EQ(doc.AddImage(TBitmap(pf1bit, 8, 8), icFlate, true), 0);
            if (!c.loadFirst) {
                // The pool size is taken after the image went in, so the comparison below shows
                // both that the refused load added no objects and that the image's own are still
                // there.
                const std::size_t pool = TPgrInternals::Doc(doc).IndirectObjects.size();
                EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.LoadFromFile(good); }), SLoadIntoEmptyDocument);
                EXPECT_EQ(doc.PagesCount(), 0);
                EXPECT_EQ(TPgrInternals::Doc(doc).IndirectObjects.size(), pool);
                EXPECT_FALSE(TPgrInternals::Doc(doc).FIsLoaded);
            }
            doc.BeginDoc();
            // Without a loaded file this draws on the page that BeginDoc makes, so the output has
            // one page; with one it draws on the first of the three loaded pages, whose old text
            // must still be there.
            doc.CurrentPage()->ShowImage(0, 10, 10, 50, 50);
            doc.EndDoc();
        }
        pgrtest::ExpectQpdfClean(out);
        const auto drawn = pgrtest::RunTool("mutool draw -o /dev/null '" + out + "'");
        EXPECT_EQ(pgrtest::RendererMessages(drawn.Output), "");
        const auto images = pgrtest::RunTool("pdfimages -list '" + out + "'");
        // The row pdfimages prints gives type, width and height in padded columns, so the spaces
        // are part of the match. The 1 bit image is listed as a stencil, that is, an image mask,
        // of 8 by 8 pixels.
        EXPECT_NE(images.Output.find(" stencil     8     8"), std::string::npos) << images.Output;
        const std::vector<std::string> texts = pgrtest::PageTexts(out);
        ASSERT_EQ(texts.size(), c.loadFirst ? 3u : 1u);
        if (c.loadFirst) {
            EXPECT_NE(texts[0].find(kPageTexts[0]), std::string::npos) << texts[0];
        }
    }

    // A damaged file of a later version: nothing of it stays, the version neither.
    std::string damaged = pgrtest::Simple("<</Type/Catalog/Pages 2 0 R>>", "<</Type/Page/Parent 2 0 R/Resources 4>>");
    // Eight bytes replace eight, so every offset in the cross-reference table still holds. What
    // makes the load fail is the /Resources that is a number, at a point where the version in the
    // header can already have been read.
    damaged.replace(0, 8, "%PDF-1.7");
    pgrtest::TInput in(damaged);
    TPagora doc;
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.LoadFromStream(in.stream); }), SFileDamaged);
    EXPECT_EQ(doc.Version(), pdf14);
}

// An update appended to a file: the newest version of an object and the newest /Info win, the
// older version is kept out of the output, and new numbers continue above all used ones.
TEST(PgrLoaderStructure, IncrementalUpdateNewestVersionWins) {
    PGR_REQUIRE_TOOLS("pdftotext");
    pgrtest::TPdfBuilder pdf;
    pdf.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
    pdf.Object(2, "<</Type/Pages/Kids[3 0 R]/Count 1/MediaBox[0 0 300 400]>>");
    pdf.Object(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R/Resources<</Font<</F1 7 0 R>>>>>>");
    pdf.Stream(4, "", "BT /F1 12 Tf 20 300 Td (old text) Tj ET");
    pdf.Object(5, "<</Title(Old title)>>");
    pdf.Object(7, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    pdf.Finish("/Root 1 0 R/Info 5 0 R");
    // The same number 4 is written a second time after the first end of file, as an incremental
    // update does. Object 5, the old information dictionary, is not rewritten but merely no longer
    // named by the trailer.
    pdf.Stream(4, "", "BT /F1 12 Tf 20 300 Td (new text) Tj ET");
    // The title tests string escapes: the two parentheses lose their backslashes, and octal 351 is
    // 3*64 + 5*8 + 1 = 233, the byte E9. The reference to 700 points at no object, yet it uses up
    // that number: a new object numbered 700 would suddenly give it a target.
    pdf.Object(6, "<</Title(New \\(title\\) \\351)/Other [700 0 R]>>");
    // /Size 8 covers the objects that exist but not the reference to 700, so a loader that took
    // its next number from /Size alone would fail the check for 701 below.
    pdf.Finish("/Root 1 0 R/Info 6 0 R/Size 8");

    TPagora doc;
    pgrtest::TInput in(pdf.Text());
    ASSERT_EQ(doc.LoadFromStream(in.stream), 1);
    // FInfoIndex is a position in IndirectObjects, not an object number. The two differ here,
    // since the pool also holds the superseded version of object 4.
    auto* info = dynamic_cast<TPgrDictionaryObject*>(
        TPgrInternals::Doc(doc).IndirectObjects.at(static_cast<std::size_t>(TPgrInternals::Doc(doc).FInfoIndex)).get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(static_cast<TPgrStringObject*>(info->ValueOf("Title"))->Value, "New (title) \xE9");
    // Two objects in the pool carry the number 4 and generation 0. Resolving the link has to pass
    // over the one marked deleted and give the stream of the update.
    auto* content = dynamic_cast<TPgrStreamObject*>(TPgrInternals::Doc(doc).ResolveLink(TPgrObjectNumber{4, 0}));
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->Stream.DataString(), "BT /F1 12 Tf 20 300 Td (new text) Tj ET");
    int deleted = 0;
    // Superseded objects stay in the pool and are only marked, so positions kept elsewhere, such
    // as FInfoIndex and FPagesIndex, are not shifted by a removal. The old information dictionary,
    // object 5, is not among the marked ones.
    for (const auto& obj : TPgrInternals::Doc(doc).IndirectObjects) deleted += obj->IsDeleted;
    EXPECT_EQ(deleted, 2);  // the old content stream and the old page tree root
    // A page without a MediaBox of its own got the root's.
    EXPECT_NE(TPgrInternals::Doc(doc).PageArr.at(0).PageObj->ValueOf("MediaBox"), nullptr);
    // The new page tree root is numbered above the reference to 700.
    EXPECT_EQ(TPgrInternals::Doc(doc)
                  .IndirectObjects.at(static_cast<std::size_t>(TPgrInternals::Doc(doc).FPagesIndex))
                  ->ID.ObjectNumber,
              701);

    TTempDir dir;
    const std::string out = dir.File("updated.pdf");
    doc.SetAutoLaunch(false);
    doc.SetFileName(out);
    doc.BeginDoc();
    // 701 is already taken by the page tree root, so the next number must be higher. The check
    // asks for no exact value, which leaves BeginDoc free to create objects of its own first.
    EXPECT_GT(TPgrInternals::Doc(doc).NewIndirectDictionary()->ID.ObjectNumber, 701);
    doc.EndDoc();
    pgrtest::ExpectQpdfClean(out);
    const std::string text = pgrtest::RunTool("pdftotext '" + out + "' -").Output;
    EXPECT_NE(text.find("new text"), std::string::npos) << text;
    EXPECT_EQ(text.find("old text"), std::string::npos) << text;
}

// A loaded file keeps its own information entries when it is written again, its creation date
// among them; a property the caller sets replaces its entry or adds it, an entry the file lacks
// stays absent, and the modification date is the time of writing.
TEST(PgrLoaderStructure, LoadedInformationIsKeptUnlessSet) {
    PGR_REQUIRE_TOOLS("qpdf");
    const std::string fileInfo = "<</Title(Annual report)/Author(Ann Other)/Subject(Figures)/Keywords(money)"
                                 "/Creator(A word processor)/Producer(A PDF maker)/CreationDate(D:20200102030405Z)"
                                 "/ModDate(D:20210102030405Z)>>";
    const std::string now = "D:20260305090702";  // the test clock's
    const std::vector<std::string> fields = {"Title", "Author", "Subject", "Keywords", "Creator", "Producer",
                                             "CreationDate", "ModDate"};
    const struct {
        const char* name;
        std::string info;  // the file's /Info dictionary, none when empty
        std::function<void(TPagora&)> set;
        bool setFirst;  // set before the file is loaded
        std::vector<std::string> expected;  // the written values of fields
    } cases[] = {
        {"nothing set", fileInfo, [](TPagora&) {}, false,
         {"Annual report", "Ann Other", "Figures", "money", "A word processor", "A PDF maker", "D:20200102030405Z", now}},
        {"title and author set", fileInfo,
         [](TPagora& doc) {
             doc.Title = "Revised report";
             doc.Author = "Bo";
         },
         false,
         {"Revised report", "Bo", "Figures", "money", "A word processor", "A PDF maker", "D:20200102030405Z", now}},
        {"set before loading", fileInfo, [](TPagora& doc) { doc.Keywords = "set first"; }, true,
         {"Annual report", "Ann Other", "Figures", "set first", "A word processor", "A PDF maker", "D:20200102030405Z",
          now}},
        {"a file without entries", "<<>>", [](TPagora&) {}, false,
         {"(absent)", "(absent)", "(absent)", "(absent)", "(absent)", "(absent)", "(absent)", now}},
        {"a file with some entries", "<</Title(Plot)/Producer(A drawing library)/CreationDate(D:20190807)>>",
         [](TPagora& doc) { doc.Subject = "Added"; }, false,
         {"Plot", "(absent)", "Added", "(absent)", "(absent)", "A drawing library", "D:20190807", now}},
        {"a file without information", "", [](TPagora& doc) { doc.Author = "Cy"; }, false,
         {"(absent)", "Cy", "(absent)", "(absent)", "(absent)", "(absent)", "(absent)", now}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pgrtest::TPdfBuilder pdf;
        pdf.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
        pdf.Object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
        pdf.Object(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Resources<<>>>>");
        // An empty string leaves out both the object and the trailer's /Info, while "<<>>" writes
        // a dictionary that is there but has no entries. The loader meets different input in the
        // two cases, and neither may lead to invented entries.
        if (!c.info.empty()) pdf.Object(4, c.info);
        pdf.Finish(c.info.empty() ? "/Root 1 0 R" : "/Root 1 0 R/Info 4 0 R");
        pgrtest::TFixedClockScope clock;
        // The stream is declared outside the block because the document writes to it through a
        // pointer and it is read after the document is gone.
        TMemoryStream out;
        {
            TPagora doc;
            doc.SetOutputStream(&out);
            // A value set before the load must survive it: the case with Keywords expects "set
            // first" although the file says "money", while the fields nobody set still come from
            // the file.
            if (c.setFirst) c.set(doc);
            pgrtest::TInput in(pdf.Text());
            ASSERT_EQ(doc.LoadFromStream(in.stream), 1);
            if (!c.setFirst) c.set(doc);
            doc.BeginDoc();
            doc.EndDoc();
        }
        std::vector<std::string> paths;
        for (const auto& field : fields) paths.push_back("Info/" + field);
        // The values come back in the order of the paths, with "(absent)" for a missing key, so
        // one comparison covers all eight fields and shows at once an entry that was added without
        // need.
        EXPECT_EQ(pgrtest::TWrittenPdf(out.DataString()).Values(paths), c.expected);
    }
}

// Inner nodes of a page tree pass their inheritable attributes down, pages come in document
// order, and the inner nodes are not written again.
TEST(PgrLoaderStructure, NestedPageTreeIsFlattenedWithInheritance) {
    PGR_REQUIRE_TOOLS("qpdf");
    pgrtest::TPdfBuilder pdf;
    pdf.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
    pdf.Object(2, "<</Type/Pages/Kids[3 0 R 6 0 R]/Count 3/Resources<</Font<</F1 9 0 R>>>>/Rotate 90"
                  "/MediaBox[0 0 200 200]>>");
    // This inner node has a /MediaBox of its own, which hides the root's from pages 4 and 5.
    // /Rotate and /Resources are not given here, so the root's have to pass through it to both
    // pages.
    pdf.Object(3, "<</Type/Pages/Parent 2 0 R/Kids[4 0 R 5 0 R]/Count 2/MediaBox[0 0 100 100]>>");
    pdf.Object(4, "<</Type/Page/Parent 3 0 R/Contents 7 0 R>>");
    // /Rotate 0 is a value like any other and beats the root's 90; a loader that took zero for
    // "not set" would turn this page.
    pdf.Object(5, "<</Type/Page/Parent 3 0 R/Rotate 0/Contents 7 0 R>>");
    // The page's empty /Resources replaces the inherited one as a whole. The two are not merged,
    // so this page ends up without the root's /Font.
    pdf.Object(6, "<</Type/Page/Parent 2 0 R/Contents 8 0 R/Resources<<>>>>");
    pdf.Stream(7, "", "BT /F1 12 Tf 10 50 Td (Inner) Tj ET");
    // The empty string does not count as text, so the answer that the document has simple text
    // rests on stream 7, which pages 4 and 5 share.
    pdf.Stream(8, "", "BT /F1 12 Tf 10 50 Td () Tj ET");
    pdf.Object(9, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    pdf.Finish("/Root 1 0 R");

    TPagora doc;
    pgrtest::TInput in(pdf.Text());
    ASSERT_EQ(doc.LoadFromStream(in.stream), 3);
    const struct {
        int id;
        const char* mediaBox;
        int rotate;
        bool font;
    } expected[] = {{4, "[0 0 100 100]", 90, true}, {5, "[0 0 100 100]", 0, true}, {6, "[0 0 200 200]", 90, false}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TPgrDictionaryObject& page = *TPgrInternals::Doc(doc).PageArr.at(static_cast<std::size_t>(i)).PageObj;
        EXPECT_EQ(page.ID.ObjectNumber, expected[i].id);
        EXPECT_EQ(pgrtest::Describe(*page.ValueOf("MediaBox")), expected[i].mediaBox);
        EXPECT_EQ(static_cast<TPgrNumericObject*>(page.ValueOf("Rotate"))->AsInteger(), expected[i].rotate);
        auto* resources = static_cast<TPgrDictionaryObject*>(page.ValueOf("Resources"));
        EXPECT_EQ(resources->ValueOf("Font") != nullptr, expected[i].font);
        // With the inner node gone from the tree, page 4 and page 5 may no longer name object 3 as
        // their parent. All three pages must link to the single new root.
        EXPECT_EQ(static_cast<TPgrLink*>(page.ValueOf("Parent"))->Value,
                  TPgrInternals::Doc(doc)
                      .IndirectObjects.at(static_cast<std::size_t>(TPgrInternals::Doc(doc).FPagesIndex))
                      ->ID);
    }
    EXPECT_TRUE(doc.IsHaveSimpleText());

    TTempDir dir;
    const std::string out = dir.File("flat.pdf");
    doc.SetAutoLaunch(false);
    doc.SetFileName(out);
    doc.BeginDoc();
    doc.EndDoc();
    pgrtest::ExpectQpdfClean(out);
    EXPECT_EQ(pgrtest::PageCount(out), 3);
    const auto json = pgrtest::RunTool("qpdf --show-npages '" + out + "'").Output;
    EXPECT_EQ(json, "3\n");
}

TEST(PgrLoaderStructure, SimpleTextNeedsANonEmptyShownString) {
    // The two long cases are cut to a piece size of 65536 bytes. "(Hi)" and 65531 blanks make
    // 65535, so T is the last byte of the first piece and j the first of the second. In the other,
    // the bracket, 65534 blanks and the closing bracket fill the first piece exactly and Tj opens
    // the second; the answer is false only if the blank before the bracket is remembered across
    // the cut.
    const struct {
        const char* filter;
        std::string data;
        bool text;
    } cases[] = {
        {"", "BT (Hi) Tj ET", true},
        {"", "BT\r\n<0041> Tj\r\nET", true},
        {"", "BT\n( ) Tj\nET", false},  // a blank then ")" counts as empty
        {"", "BT\n() Tj\nET", false},
        {"", "BT\n[(A)] TJ\nET", false},
        {"/Filter/FlateDecode", pgrtest::Deflate("BT (Hi) Tj ET"), true},
        {"/Filter[/FlateDecode]", pgrtest::Deflate("q (x) Tj Q"), true},
        {"/Filter/FlateDecode", "not flate data", false},
        {"/Filter/Unknown", "BT (Hi) Tj ET", false},
        {"/Filter 5", "BT (Hi) Tj ET", false},
        // "Tj" across the first two 64 KB pieces of the inflated data.
        {"/Filter/FlateDecode", pgrtest::Deflate("(Hi)" + std::string(65531, ' ') + "Tj"), true},
        {"/Filter/FlateDecode", pgrtest::Deflate("(" + std::string(65534, ' ') + ")Tj"), false},
        // Text at the start of a stream that would inflate past the size cap: the answer is
        // known long before the cap.
        {"/Filter/FlateDecode", pgrtest::ZlibZeros(kPgrMaxDecodedSize + 1, "BT (Hi) Tj ET\n"), true},
        {"/Filter[/FlateDecode/FlateDecode]",
         pgrtest::Deflate(pgrtest::ZlibZeros(kPgrMaxDecodedSize + 1, "q <0041> Tj Q\r")), true},
    };
    for (const auto& c : cases) {
        // Some of the data is very long or binary, so the trace shows no more than its first 40
        // bytes.
        SCOPED_TRACE(c.data.substr(0, 40));
        pgrtest::TPdfBuilder pdf;
        pdf.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
        pdf.Object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
        // The second entry, 9 0 R, names an object the file does not have. The search for text has
        // to step over it and still give the answer that stream 4 calls for.
        pdf.Object(3, "<</Type/Page/Parent 2 0 R/Resources<<>>/Contents[4 0 R 9 0 R]>>");
        pdf.Stream(4, c.filter, c.data);
        pdf.Finish("/Root 1 0 R");
        TPagora doc;
        pgrtest::TInput in(pdf.Text());
        // Content that cannot be decoded is no reason to refuse a file: the cases with broken data
        // or an unknown filter load their page too, and simply count as having no text.
        ASSERT_EQ(doc.LoadFromStream(in.stream), 1);
        EXPECT_EQ(doc.IsHaveSimpleText(), c.text);
    }
}

// Damaged and hostile files: each ends in "The file is damaged.", and the document can still
// start a new document afterwards.
TEST(PgrLoaderDamage, DamagedFilesAreRefusedCleanly) {
    // The lambdas below hold these two strings by reference and run only in the loop further down,
    // so both must live until that loop ends.
    const std::string catalog = "<</Type/Catalog/Pages 2 0 R>>";
    const std::string page = "<</Type/Page/Parent 2 0 R/Resources<<>>/MediaBox[0 0 10 10]>>";
    const struct {
        const char* what;
        std::function<std::string()> file;
    } cases[] = {
        {"no %%EOF", [&] { return pgrtest::Simple(catalog, page).substr(0, pgrtest::Simple(catalog, page).rfind("%%EOF")); }},
        {"startxref past the end", [&] { return pgrtest::Simple(catalog, page, "", "999999"); }},
        {"startxref without digits", [&] { return pgrtest::Simple(catalog, page, "", "none"); }},
        {"empty file", [] { return std::string(); }},
        {"header only", [] { return std::string("%PDF-1.4\n%%EOF\n"); }},
        {"no version", [] { return std::string("%PDF-x\nstartxref\n0\n%%EOF\n"); }},
        {"xref stream", [&] {
             std::string f = pgrtest::Simple(catalog, page);
             // The first match is the table itself, since "startxref" also contains this text but
             // comes later. Four bytes replace four, so startxref still points to the right place,
             // where something like the start of an object now stands, as it would with a
             // cross-reference stream.
             const std::size_t at = f.find("xref\n");
             return f.replace(at, 4, "1 0 ");
         }},
        {"no trailer", [&] {
             std::string f = pgrtest::Simple(catalog, page);
             // The new word is as long as the old one, so no offset moves and the missing keyword
             // is the only damage. The cases that change /Root and "3 0 obj" keep the length for
             // the same reason.
             return f.replace(f.find("trailer"), 7, "tabloid");
         }},
        {"prev cycle", [&] { return pgrtest::Simple(catalog, page, "/Prev SELF"); }},
        {"prev past the end", [&] { return pgrtest::Simple(catalog, page, "/Prev 99999999"); }},
        {"no root", [&] {
             std::string f = pgrtest::Simple(catalog, page);
             return f.replace(f.find("/Root"), 5, "/Rote");
         }},
        {"root not loaded", [&] {
             std::string f = pgrtest::Simple(catalog, page);
             return f.replace(f.find("/Root 1"), 7, "/Root 9");
         }},
        {"info is a number", [&] { return pgrtest::Simple(catalog, page, "/Info 5"); }},
        {"kids not an array", [&] {
             return pgrtest::Simple(catalog, page, "", "", "<</Type/Pages/Kids 3 0 R/Count 1>>");
         }},
        {"kids element not a reference", [&] {
             return pgrtest::Simple(catalog, page, "", "", "<</Type/Pages/Kids[3]/Count 1>>");
         }},
        {"kids cycle", [&] { return pgrtest::Simple(catalog, page, "", "", "<</Type/Pages/Kids[2 0 R]/Count 1>>"); }},
        {"page listed twice", [&] {
             // /Count is 2 and so agrees with the two entries; what is wrong is only that both
             // name the same page.
             return pgrtest::Simple(catalog, page, "", "", "<</Type/Pages/Kids[3 0 R 3 0 R]/Count 2>>");
         }},
        {"more kids than count", [&] {
             return pgrtest::Simple(catalog, page, "", "", "<</Type/Pages/Kids[3 0 R 3 0 R]/Count 1>>");
         }},
        {"fewer pages than count", [&] { return pgrtest::Simple(catalog, page, "", "", "<</Type/Pages/Kids[3 0 R]/Count 2>>"); }},
        {"node without type", [&] { return pgrtest::Simple(catalog, page, "", "", "<</Kids[3 0 R]/Count 1>>"); }},
        {"count missing", [&] { return pgrtest::Simple(catalog, page, "", "", "<</Type/Pages/Kids[3 0 R]>>"); }},
        {"mediabox of three", [&] {
             return pgrtest::Simple(catalog, "<</Type/Page/Parent 2 0 R/Resources<<>>/MediaBox[0 0 10]>>");
         }},
        {"resources a number", [&] { return pgrtest::Simple(catalog, "<</Type/Page/Parent 2 0 R/Resources 4>>"); }},
        {"pages not a reference", [&] { return pgrtest::Simple("<</Type/Catalog/Pages 2>>", page); }},
        {"object number zero", [&] {
             std::string f = pgrtest::Simple(catalog, page);
             // The table still lists object 3 at this offset, but the object found there now calls
             // itself 0.
             return f.replace(f.find("3 0 obj"), 7, "0 0 obj");
         }},
        {"object number too large", [&] {
             pgrtest::TPdfBuilder pdf;
             pdf.Object(1, catalog);
             pdf.Object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
             pdf.Object(3, page);
             pdf.Object(8388608, "1");
             // /Size stays at 4, which fits the first three objects, so the large number appears
             // only with the object itself and not as a claim in the trailer.
             pdf.Finish("/Root 1 0 R/Size 4");
             return pdf.Text();
         }},
        {"size too large", [&] { return pgrtest::Simple(catalog, page, "/Size 99999999"); }},
        {"stream longer than the file", [&] {
             return pgrtest::Simple(catalog, "<</Type/Page/Parent 2 0 R/Resources<<>>/Contents 4 0 R>>", "", "", "",
                                    "<</Length 123456789>>stream\nabc\nendstream");
         }},
        {"linearized only", [&] { return pgrtest::Simple("<</Linearized 1>>", page); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.file();
        pgrtest::TInput in(file);
        TPagora doc;
        // The text of the error is compared, so a load that fails with some other message does not
        // pass for a refusal.
        EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.LoadFromStream(in.stream); }), SFileDamaged);
        EXPECT_EQ(doc.PagesCount(), 0);
        EXPECT_TRUE(TPgrInternals::Doc(doc).IndirectObjects.empty());
        // The document is usable: it starts as a new one.
        TMemoryStream out;
        doc.SetOutputStream(&out);
        doc.BeginDoc();
        // The one page is the one BeginDoc makes for a new document. It shows that the failed load
        // left no trace that would make the document count as loaded.
        EXPECT_EQ(doc.PagesCount(), 1);
        doc.EndDoc();
    }
    // The sound file all the cases above start from loads.
    pgrtest::TInput in(pgrtest::Simple(catalog, page));
    TPagora doc;
    // Without this check the table could pass for the wrong reason: if the unchanged file were
    // refused too, every case built on it would seem to work.
    EXPECT_EQ(doc.LoadFromStream(in.stream), 1);
}

// Very deep page trees and long xref chains are walked without recursion.
TEST(PgrLoaderDamage, DeepPageTreeLoads) {
    constexpr int depth = 20000;
    pgrtest::TPdfBuilder pdf;
    pdf.Object(1, "<</Type/Catalog/Pages 2 0 R>>");
    // Each node has the next number as its only kid: object 2 points to 3, and the last node,
    // 20001, points to 20002, which is the page. Neither the nodes nor the page have a /Parent, so
    // the way down the tree must be found through /Kids alone.
    for (int i = 0; i < depth; ++i)
        pdf.Object(2 + i, "<</Type/Pages/Kids[" + std::to_string(3 + i) + " 0 R]/Count 1>>");
    pdf.Object(2 + depth, "<</Type/Page/Resources<<>>/MediaBox[0 0 10 10]>>");
    pdf.Finish("/Root 1 0 R");
    TPagora doc;
    pgrtest::TInput in(pdf.Text());
    EXPECT_EQ(doc.LoadFromStream(in.stream), 1);
    EXPECT_EQ(TPgrInternals::Doc(doc).PageArr.at(0).PageObj->ID.ObjectNumber, 2 + depth);
}
