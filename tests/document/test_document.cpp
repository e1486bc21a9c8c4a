// The document component: life cycle, pages, deletion, guarded setters and output.
#include "document/PgrDocInternals.h"
#include <pagora/PgrBitmap.h>

#include "support/PgrLoadTools.h"
#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"

#include <cstdlib>
#include <functional>
#include <limits>

#include <sys/stat.h>

using namespace pagora;
using pgrtest::ErrorMessage;
using pgrtest::TTempDir;

namespace {

// A document written to memory with the test clock.
std::string WriteToMemory(const std::function<void(TPagora&)>& build = {}) {
    pgrtest::TFixedClockScope clock;
    TPagora doc;
    TMemoryStream out;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    if (build) build(doc);
    doc.EndDoc();
    EXPECT_EQ(out.Position(), 0);
    return out.DataString();
}

}  // namespace

TEST(PgrDocFile, BlankA4DocumentHasTheFixedLayout) {
    const std::string file = WriteToMemory();
    const std::string golden = pgrtest::ReadFile(std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/blank-a4.pdf");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(file, golden);
}

TEST(PgrDocFile, FileAndStreamOutputAreEqualAndReadersAcceptThem) {
    PGR_REQUIRE_TOOLS("pdfinfo");
    const std::string inMemory = WriteToMemory([](TPagora& doc) {
        doc.AddPage();
        doc.CurrentPage()->Rectangle(100, 100, 50, 20);
        doc.CurrentPage()->Stroke();
    });
    TTempDir dir;
    const std::string path = dir.File("two pages.pdf");
    {
        pgrtest::TFixedClockScope clock;
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(path);
        doc.BeginDoc();
        doc.AddPage();
        doc.CurrentPage()->Rectangle(100, 100, 50, 20);
        doc.CurrentPage()->Stroke();
        doc.EndDoc();
    }
    EXPECT_EQ(pgrtest::ReadFile(path), inMemory);
    pgrtest::ExpectQpdfClean(path);
    const auto info = pgrtest::RunTool("pdfinfo '" + path + "'");
    EXPECT_NE(info.Output.find("Pages:           2"), std::string::npos) << info.Output;
    EXPECT_NE(info.Output.find("595 x 842 pts (A4)"), std::string::npos) << info.Output;
}

TEST(PgrDocFile, FailedWriteKeepsTheExistingFile) {
    TTempDir dir;
    const std::string path = dir.File("keep.pdf");
    pgrtest::WriteFile(path, "old content");
    TPagora doc;
    doc.SetAutoLaunch(false);
    doc.SetFileName(path);
    doc.BeginDoc();
    EXPECT_THROW(doc.CurrentPage()->MoveTo(std::numeric_limits<float>::infinity(), 0), Exception);
    // A value that cannot be written makes the writer fail half-way through the file.
    TPgrInternals::Doc(doc).NewIndirectDictionary()->AddNumericValue("Bad", std::numeric_limits<float>::quiet_NaN());
    EXPECT_THROW(doc.EndDoc(), Exception);
    EXPECT_EQ(pgrtest::ReadFile(path), "old content");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

namespace {

// Writes a one-page document to path; lines adds that many drawing lines to its page.
void SaveDocument(const std::string& path, int lines = 0) {
    TPagora doc;
    doc.SetAutoLaunch(false);
    doc.SetFileName(path);
    doc.BeginDoc();
    for (int i = 0; i < lines; ++i) doc.CurrentPage()->LineTo(static_cast<float>(i % 500), static_cast<float>(i % 800));
    doc.EndDoc();
}

unsigned ModeOf(const std::string& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777u;
}

// Mounts a small tmpfs on a folder for the life of the object, when the machine allows it.
class TSmallDisk {
public:
    explicit TSmallDisk(const std::string& folder) : folder_(folder) {
        mounted_ = pgrtest::RunTool("mount -t tmpfs -o size=64k tmpfs '" + folder + "'").ExitCode == 0;
    }
    ~TSmallDisk() {
        if (mounted_) pgrtest::RunTool("umount '" + folder_ + "'");
    }
    bool Mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

}  // namespace

// Saving over what is already there: links are followed and stay links, the old file's
// permission bits carry over, and whatever the save refuses or fails at leaves the old file as
// it was, with a message that names the caller's file and the system's reason. Tests run as
// root, for whom the system would open a read-only file for writing; the library refuses a file
// that has no write permission for anybody all the same.
TEST(PgrDocFile, SavingOverExistingFiles) {
    namespace fs = std::filesystem;
    const std::string old = "old content";
    const mode_t mask = umask(022);
    umask(mask);
    const struct {
        const char* what;
        // Prepares the folder and returns the name to save under.
        std::function<std::string(const TTempDir&)> prepare;
        const char* error;  // the system's reason; nullptr: the save succeeds
        const char* kind;   // "create" or "write"
        std::function<void(const TTempDir&, const std::string&)> check;
    } cases[] = {
        {"symbolic link", [&](const TTempDir& d) {
             fs::create_directory(d.File("sub"));
             pgrtest::WriteFile(d.File("sub/real.pdf"), old);
             fs::create_symlink("sub/real.pdf", d.File("link.pdf"));
             return d.File("link.pdf");
         }, nullptr, "", [&](const TTempDir& d, const std::string& name) {
             EXPECT_TRUE(fs::is_symlink(name));
             EXPECT_EQ(fs::read_symlink(name), "sub/real.pdf");
             EXPECT_EQ(pgrtest::ReadFile(d.File("sub/real.pdf")).substr(0, 5), "%PDF-");
         }},
        {"dangling symbolic link", [&](const TTempDir& d) {
             fs::create_symlink(d.File("made.pdf"), d.File("link.pdf"));
             return d.File("link.pdf");
         }, nullptr, "", [&](const TTempDir& d, const std::string& name) {
             EXPECT_TRUE(fs::is_symlink(name));
             EXPECT_EQ(pgrtest::ReadFile(d.File("made.pdf")).substr(0, 5), "%PDF-");
             EXPECT_EQ(ModeOf(d.File("made.pdf")), 0666u & ~mask);
         }},
        {"0600 file", [&](const TTempDir& d) {
             pgrtest::WriteFile(d.File("private.pdf"), old);
             fs::permissions(d.File("private.pdf"), fs::perms::owner_read | fs::perms::owner_write);
             return d.File("private.pdf");
         }, nullptr, "", [&](const TTempDir&, const std::string& name) {
             EXPECT_EQ(ModeOf(name), 0600u);
             EXPECT_EQ(pgrtest::ReadFile(name).substr(0, 5), "%PDF-");
         }},
        {"read-only file", [&](const TTempDir& d) {
             pgrtest::WriteFile(d.File("locked.pdf"), old);
             fs::permissions(d.File("locked.pdf"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return d.File("locked.pdf");
         }, "Permission denied", "create", [&](const TTempDir&, const std::string& name) {
             EXPECT_EQ(ModeOf(name), 0444u);
         }},
        // A device cannot be replaced by a rename; it is written into, and stays a device.
        {"device", [&](const TTempDir&) { return std::string("/dev/null"); }, nullptr, "",
         [&](const TTempDir&, const std::string& name) { EXPECT_TRUE(fs::is_character_file(name)); }},
        {"folder", [&](const TTempDir& d) {
             fs::create_directory(d.File("folder.pdf"));
             return d.File("folder.pdf");
         }, "Is a directory", "create", [&](const TTempDir&, const std::string& name) {
             EXPECT_TRUE(fs::is_directory(name));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        const std::string name = c.prepare(dir);
        const std::string message = ErrorMessage([&] { SaveDocument(name); });
        if (c.error) {
            EXPECT_EQ(message, std::string("Cannot ") + c.kind + " file \"" + name + "\". " + c.error);
            if (fs::is_regular_file(name)) {
                EXPECT_EQ(pgrtest::ReadFile(name), old);
            }
        } else {
            EXPECT_EQ(message, "(no error)");
        }
        c.check(dir, name);
        // No temporary file is left behind, whatever happened.
        for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

// A disk that fills up half-way through the save: the old file stays whole.
TEST(PgrDocFile, FullDiskKeepsTheOldFile) {
    TTempDir dir;
    TSmallDisk disk(dir.Path().string());
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
    const std::string name = dir.File("full.pdf");
    pgrtest::WriteFile(name, "old content");
    EXPECT_EQ(ErrorMessage([&] { SaveDocument(name, 20000); }),
              "Cannot write file \"" + name + "\". No space left on device");
    EXPECT_EQ(pgrtest::ReadFile(name), "old content");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST(PgrDocLifeCycle, MisorderedCallsRaise) {
    {
        TPagora doc;
        EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.AddPage(); }), SDocumentNotStarted);
        EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.EndDoc(); }), SDocumentNotStarted);
    }
    {
        TPagora doc;
        TMemoryStream out;
        doc.SetOutputStream(&out);
        doc.BeginDoc();
        EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.BeginDoc(); }), SDocumentAlreadyStarted);
        doc.EndDoc();
        EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.EndDoc(); }), SDocumentAlreadyWritten);
        EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.AddPage(); }), SDocumentAlreadyWritten);
    }
    {
        TPagora doc;
        doc.BeginDoc();
        const int pages = doc.PagesCount();
        EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.EndDoc(); }), SInvalidFileName);
        // Nothing was changed: the page is still current and the document can still be written.
        EXPECT_EQ(doc.PagesCount(), pages);
        EXPECT_NE(doc.CurrentPage(), nullptr);
    }
}

namespace {

// A page with an outline item and a document script, things the completion of EndDoc turns
// into objects, so a second completion would show; a deleted page makes the writer's numbers
// differ from the objects' own.
void BuildOutlinedPage(TPagora& doc) {
    doc.OutlineRoot()->AddChild("Start", 10, 10);
    doc.SetActionScript(astOpen, "app.alert(1);");
    doc.AddPage();
    doc.DeletePage(1);
    doc.CurrentPage()->Rectangle(50, 50, 100, 80);
    doc.CurrentPage()->Stroke();
}

// A memory stream that refuses every write while Broken is set.
class TBreakingStream : public TMemoryStream {
public:
    bool Broken = true;
    std::size_t Write(const void* buffer, std::size_t count) override {
        if (Broken && Position() + static_cast<std::int64_t>(count) > 300) throw EWriteError("Stream write error");
        return TMemoryStream::Write(buffer, count);
    }
};

}  // namespace

// A save that fails can be tried again: a file that cannot be created fails before anything
// changes, a write that breaks off after the document was completed leaves only EndDoc callable,
// and either way the next EndDoc writes the same file as a document saved at the first attempt.
TEST(PgrDocLifeCycle, FailedSaveCanBeTriedAgain) {
    const std::string expected = WriteToMemory(BuildOutlinedPage);
    TTempDir dir;
    {
        pgrtest::TFixedClockScope clock;
        TPagora doc;
        doc.SetAutoLaunch(false);
        doc.SetFileName(dir.File("no-such-folder/out.pdf"));
        doc.BeginDoc();
        BuildOutlinedPage(doc);
        EXPECT_THROW(doc.EndDoc(), EFCreateError);
        EXPECT_NE(doc.CurrentPage(), nullptr);  // nothing was completed
        doc.SetFileName(dir.File("out.pdf"));
        doc.EndDoc();
        EXPECT_EQ(ErrorMessage([&] { doc.EndDoc(); }), SDocumentAlreadyWritten);
        EXPECT_EQ(pgrtest::ReadFile(dir.File("out.pdf")), expected);
    }
    {
        pgrtest::TFixedClockScope clock;
        TPagora doc;
        TBreakingStream out;
        doc.SetOutputStream(&out);
        doc.BeginDoc();
        BuildOutlinedPage(doc);
        EXPECT_THROW(doc.EndDoc(), EWriteError);
        EXPECT_EQ(ErrorMessage([&] { doc.AddPage(); }), SDocumentCompleted);
        out.Broken = false;
        doc.EndDoc();
        EXPECT_EQ(out.Position(), 0);
        EXPECT_EQ(out.DataString(), expected);
    }
    const std::string path = dir.File("check.pdf");
    pgrtest::WriteFile(path, expected);
    pgrtest::ExpectQpdfClean(path);
}

TEST(PgrDocLifeCycle, GuardedSettersRefuseAfterBeginDoc) {
    TPagora doc;
    TMemoryStream out, other;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.SetOutputStream(&other); }), "Cannot set OutputStream value - document in progress.");
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.SetAutoLaunch(false); }), "Cannot set AutoLaunch value - document in progress.");
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.SetCompression(cmFlateDecode); }),
              "Cannot set Compression value - document in progress.");
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.SetStandardFontEmulation(false); }),
              "Cannot set StandardFontEmulation value - document in progress.");
    EXPECT_EQ(doc.OutputStream(), &out);
    EXPECT_TRUE(doc.AutoLaunch());
    EXPECT_EQ(doc.Compression(), cmNone);
    EXPECT_TRUE(doc.StandardFontEmulation());
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.SetResolution(0); }), SInvalidResolution);
}

TEST(PgrDocPages, AddAndSelect) {
    TPagora doc;
    doc.BeginDoc();
    EXPECT_EQ(doc.AddPage(), 1);
    EXPECT_EQ(doc.AddPage(), 2);
    EXPECT_EQ(doc.AddPage(), 3);
    EXPECT_EQ(doc.PagesCount(), 4);
    EXPECT_EQ(doc.CurrentPageNumber(), 3);
    TPgrPage* page = doc.CurrentPage();
    doc.SetCurrentPageNumber(3);
    EXPECT_EQ(doc.CurrentPage(), page);  // selecting the current page keeps its object
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.SetCurrentPageNumber(4); }), SInvalidPageNumber);
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.SetCurrentPageNumber(-1); }), SInvalidPageNumber);
    EXPECT_EQ(doc.CurrentPageNumber(), 3);
}

TEST(PgrDocPages, DeleteSelectsThePageBefore) {
    PGR_REQUIRE_TOOLS("qpdf");
    const struct {
        int pages, current, deleted;
        int expectCurrent;  // -1: no current page
    } cases[] = {
        {2, 1, 1, 0}, {2, 0, 1, 0}, {2, 1, 0, 0}, {3, 2, 0, 1}, {3, 0, 2, 0}, {1, 0, 0, -1}, {3, 1, 1, 0},
    };
    for (const auto& c : cases) {
        TPagora doc;
        TMemoryStream out;
        doc.SetOutputStream(&out);
        doc.BeginDoc();
        for (int i = 1; i < c.pages; ++i) doc.AddPage();
        doc.SetCurrentPageNumber(c.current);
        doc.DeletePage(c.deleted);
        EXPECT_EQ(doc.PagesCount(), c.pages - 1);
        EXPECT_EQ(doc.CurrentPageNumber(), c.expectCurrent) << c.pages << " " << c.current << " " << c.deleted;
        EXPECT_EQ(doc.CurrentPage() != nullptr, c.expectCurrent >= 0);
        if (c.pages == 1) {
            // Nothing is written for a document left without pages, and it can still be mended.
            EXPECT_EQ(ErrorMessage([&] { doc.EndDoc(); }), SNoPagesToWrite);
            EXPECT_EQ(out.Size(), 0);
            doc.AddPage();
        }
        doc.EndDoc();
        EXPECT_EQ(pgrtest::TWrittenPdf(out.DataString()).Value("Root/Pages/Count"), std::to_string(std::max(c.pages - 1, 1)));
    }
    TPagora doc;
    doc.BeginDoc();
    EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.DeletePage(1); }), "Invalid page number");
}

TEST(PgrDocPages, LoadedFileLeftWithoutPagesIsNotWritten) {
    TTempDir dir;
    const std::string path = dir.File("empty.pdf");
    TPagora doc;
    doc.SetAutoLaunch(false);
    doc.LoadFromFile(std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/blank-a4.pdf");
    doc.SetFileName(path);
    doc.BeginDoc();
    doc.DeletePage(0);
    EXPECT_EQ(ErrorMessage([&] { doc.EndDoc(); }), SNoPagesToWrite);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(PgrDocPages, DeletedPageObjectsAreNotWrittenButSharedOnesStay) {
    PGR_REQUIRE_TOOLS("qpdf");
    const std::string file = WriteToMemory([](TPagora& doc) {
        doc.AddPage();
        // Both pages share one XObject entry.
        TPgrDictionaryObject* shared = TPgrInternals::Doc(doc).NewIndirectDictionary();
        shared->AddNameValue("Marker", "Shared");
        for (const auto& entry : TPgrInternals::Doc(doc).PageArr) {
            auto* res = static_cast<TPgrDictionaryObject*>(entry.PageObj->ValueOf("Resources"));
            static_cast<TPgrDictionaryObject*>(res->ValueOf("XObject"))->AddLink("Im1", *shared);
        }
        doc.DeletePage(0);
    });
    const pgrtest::TWrittenPdf pdf(file);
    EXPECT_EQ(pdf.Values({"Root/Pages/Count", "Root/Pages/Kids/0/Resources/XObject/Im1/Marker"}),
              (std::vector<std::string>{"1", "/Shared"}));
    TTempDir dir;
    pgrtest::WriteFile(dir.File("d.pdf"), file);
    pgrtest::ExpectQpdfClean(dir.File("d.pdf"));
}

// A deleted page takes with it only what is its own. The document's image, shown on the deleted
// page and then on another, stays written; an outline item that pointed at the deleted page
// keeps its title and loses its destination; the file of an attachment note on the deleted page
// is not written. Readers find nothing missing.
TEST(PgrDocPages, DeletedPageLeavesNoDanglingReference) {
    PGR_REQUIRE_TOOLS("qpdf", "pdfimages", "mutool");
    TTempDir dir;
    const std::string attached = dir.File("attached.txt");
    pgrtest::WriteFile(attached, "ONLY-ON-THE-DELETED-PAGE");
    TBitmap picture(pf24bit, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) picture.SetPixels(x, y, RGB(200, 30 * (x % 2), 40));
    const std::string file = WriteToMemory([&](TPagora& doc) {
        ASSERT_EQ(doc.AddImage(picture, icFlate), 0);
        doc.AddPage();
        TPgrPage& doomed = *doc.CurrentPage();
        doomed.ShowImage(0, 10, 10, 80, 80);
        doomed.AddFileEmbedmentAnnotation("note", attached, TRect{10, 100, 40, 130}, clBlue);
        doomed.AddMovieAnnotation("film", "clip.mpg", TRect{10, 200, 40, 230}, clBlue);
        doc.OutlineRoot()->AddChild("Gone", 0, 0);
        doc.DeletePage(1);
        doc.CurrentPage()->ShowImage(0, 100, 100, 80, 80);
        doc.OutlineRoot()->AddChild("Kept", 0, 0);
    });
    EXPECT_EQ(file.find("null"), std::string::npos);
    EXPECT_EQ(file.find("ONLY-ON-THE-DELETED-PAGE"), std::string::npos);
    EXPECT_EQ(file.find("clip.mpg"), std::string::npos);
    EXPECT_EQ(pgrtest::TWrittenPdf(file).Values({"Root/Outlines/First/Title", "Root/Outlines/First/Dest"}),
              (std::vector<std::string>{"Gone", "(absent)"}));
    const std::string path = dir.File("deleted.pdf");
    pgrtest::WriteFile(path, file);
    pgrtest::ExpectQpdfClean(path);
    const auto images = pgrtest::RunTool("pdfimages -list '" + path + "'");
    EXPECT_NE(images.Output.find("   1     0 image       8     8"), std::string::npos) << images.Output;
    const auto drawn = pgrtest::RunTool("mutool draw -o /dev/null '" + path + "'");
    EXPECT_EQ(pgrtest::RendererMessages(drawn.Output), "");
    const auto outline = pgrtest::RunTool("mutool show '" + path + "' outline");
    EXPECT_NE(outline.Output.find("Gone"), std::string::npos) << outline.Output;
    EXPECT_NE(outline.Output.find("Kept"), std::string::npos) << outline.Output;
}

// A loaded file whose links, outline items and named destinations lead to the page that is
// deleted: each destination to that page is left out, with the go-to action that held it, and a
// named destination to it goes from the catalog's dictionary and from the name tree. Nothing is
// written as a destination without its page; what leads to the pages that stay is unchanged.
TEST(PgrDocPages, DestinationsToADeletedLoadedPageAreLeftOut) {
    PGR_REQUIRE_TOOLS("qpdf", "mutool", "pdftotext");
    // Pages 10, 11 and 12; page 12 is deleted. Page 10's links 40 to 43 and 47 to 49, the outline
    // items 21 to 24 and the named destinations Three, ThreeD, ThreeR, a-three and c-three each
    // lead to page 12, in one of the ways a file can say it; links 44 and 45, outline item 25 and
    // the other named destinations lead to page 11.
    pgrtest::TPdfBuilder pdf;
    pdf.Object(1, "<</Type/Catalog/Pages 2 0 R/Outlines 20 0 R/Dests 30 0 R/Names<</Dests 31 0 R>>"
                  "/OpenAction[12 0 R/Fit]>>");
    pdf.Object(2, "<</Type/Pages/Kids[10 0 R 11 0 R 12 0 R]/Count 3/MediaBox[0 0 300 300]>>");
    pdf.Object(3, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    for (int page = 10; page <= 12; ++page) {
        const std::string annots = page == 10 ? "/Annots[40 0 R 41 0 R 42 0 R 43 0 R 44 0 R 45 0 R 46 0 R 47 0 R 48 0 R 49 0 R]" : "";
        pdf.Object(page, "<</Type/Page/Parent 2 0 R/Resources<</Font<</F1 3 0 R>>>>/Contents " +
                             std::to_string(page + 3) + "0 0 R" + annots + ">>");
        pdf.Stream((page + 3) * 10, "", "BT /F1 20 Tf 20 250 Td (Page " + std::to_string(page) + ") Tj ET");
    }
    const std::string link = "<</Type/Annot/Subtype/Link/Border[0 0 0]/Rect[";
    pdf.Object(40, link + "0 0 50 20]/Dest[12 0 R/Fit]>>");
    pdf.Object(41, link + "0 20 50 40]/A<</S/GoTo/D[12 0 R/XYZ 0 300 0]>>>>");
    pdf.Object(42, link + "0 40 50 60]/A 50 0 R>>");
    pdf.Object(43, link + "0 60 50 80]/Dest 51 0 R>>");
    pdf.Object(44, link + "0 80 50 100]/Dest[11 0 R/FitH 200]>>");
    pdf.Object(45, link + "0 100 50 120]/A<</S/GoTo/D[11 0 R/XYZ 0 300 0]>>>>");
    pdf.Object(46, link + "0 120 50 140]/A<</S/URI/URI(http://example.com/)>>>>");
    pdf.Object(47, link + "0 140 50 160]/Dest/Three>>");
    pdf.Object(48, link + "0 160 50 180]/Dest(a-three)>>");
    pdf.Object(49, link + "0 180 50 200]/A<</S/GoTo/D(c-three)>>>>");
    pdf.Object(50, "<</S/GoTo/D 51 0 R>>");
    pdf.Object(51, "[12 0 R/FitH 100]");
    pdf.Object(20, "<</Type/Outlines/First 21 0 R/Last 25 0 R/Count 5>>");
    pdf.Object(21, "<</Title(Three)/Parent 20 0 R/Next 22 0 R/Dest[12 0 R/Fit]>>");
    pdf.Object(22, "<</Title(Three by action)/Parent 20 0 R/Prev 21 0 R/Next 23 0 R/A 50 0 R>>");
    pdf.Object(23, "<</Title(Three by reference)/Parent 20 0 R/Prev 22 0 R/Next 24 0 R/Dest 51 0 R>>");
    pdf.Object(24, "<</Title(Three by direct action)/Parent 20 0 R/Prev 23 0 R/Next 25 0 R"
                   "/A<</S/GoTo/D[12 0 R/Fit]>>>>");
    pdf.Object(25, "<</Title(Two)/Parent 20 0 R/Prev 24 0 R/Dest[11 0 R/XYZ 0 300 0]>>");
    pdf.Object(30, "<</Three[12 0 R/Fit]/ThreeD<</D[12 0 R/Fit]>>/ThreeR 51 0 R/Two[11 0 R/Fit]>>");
    pdf.Object(31, "<</Names[(a-three)[12 0 R/Fit](b-two)52 0 R(c-three)<</D 51 0 R>>(d-two)<</D[11 0 R/Fit]>>]>>");
    pdf.Object(52, "[11 0 R/FitV 10]");
    pdf.Finish("/Root 1 0 R");

    TTempDir dir;
    const std::string out = dir.File("deleted.pdf");
    {
        pgrtest::TFixedClockScope clock;
        TPagora doc;
        doc.SetAutoLaunch(false);
        pgrtest::TInput in(pdf.Text());
        ASSERT_EQ(doc.LoadFromStream(in.stream), 3);
        doc.SetFileName(out);
        doc.BeginDoc();
        doc.DeletePage(2);
        doc.EndDoc();
    }
    pgrtest::ExpectQpdfClean(out);
    const std::string file = pgrtest::ReadFile(out);
    EXPECT_EQ(file.find("null"), std::string::npos);
    const auto drawn = pgrtest::RunTool("mutool draw -o /dev/null '" + out + "'");
    EXPECT_EQ(pgrtest::RendererMessages(drawn.Output), "");
    const auto outline = pgrtest::RunTool("mutool show '" + out + "' outline");
    EXPECT_EQ(outline.ExitCode, 0) << outline.Output;
    EXPECT_EQ(outline.Output.find("invalid"), std::string::npos) << outline.Output;
    const auto text = pgrtest::RunTool("pdftotext '" + out + "' /dev/null");
    EXPECT_EQ(text.Output, "");

    const pgrtest::TWrittenPdf written(file);
    const std::string two = written.Value("Root/Pages/Kids/1");
    const std::string annots = "Root/Pages/Kids/0/Annots/";
    const std::string items = "Root/Outlines/First/";
    const std::string tree = "Root/Names/Dests/Names/";
    const std::vector<std::string> gone = written.Values({
        annots + "0/Dest", annots + "1/A", annots + "2/A", annots + "3/Dest", annots + "7/Dest", annots + "8/Dest",
        annots + "9/A", items + "Dest", items + "Next/A", items + "Next/Next/Dest", items + "Next/Next/Next/A",
        "Root/OpenAction", "Root/Dests/Three", "Root/Dests/ThreeD", "Root/Dests/ThreeR", tree + "4"});
    EXPECT_EQ(gone, std::vector<std::string>(gone.size(), "(absent)"));
    EXPECT_EQ(written.Values({annots + "4/Dest", annots + "5/A/D", annots + "6/A/URI", items + "Title",
                              items + "Next/Next/Next/Title", items + "Next/Next/Next/Next/Dest", "Root/Dests/Two",
                              tree + "0", tree + "1/0", tree + "2", tree + "3/D"}),
              (std::vector<std::string>{"[\"" + two + "\",\"/FitH\",200]", "[\"" + two + "\",\"/XYZ\",0,300,0]",
                                        "http://example.com/", "Three", "Three by direct action",
                                        "[\"" + two + "\",\"/XYZ\",0,300,0]", "[\"" + two + "\",\"/Fit\"]", "b-two",
                                        two, "d-two", "[\"" + two + "\",\"/Fit\"]"}));
}

TEST(PgrDocShell, OpensTheFinishedFileOnceAndOnlyForFileOutput) {
    TTempDir dir;
    const std::string log = dir.File("calls.log");
    pgrtest::WriteFile(dir.File("xdg-open"),
                       "#!/bin/sh\n"
                       "size=$(wc -c < \"$1\")\n"
                       "echo \"$# $1 $size\" >> '" + log + "'\n");
    std::filesystem::permissions(dir.File("xdg-open"), std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", (dir.Path().string() + ":" + oldPath).c_str(), 1);

    const std::string pdf = dir.File("shown file.pdf");
    {
        TPagora doc;
        doc.SetFileName(pdf);
        doc.BeginDoc();
        doc.EndDoc();
    }
    {
        TPagora doc;
        TMemoryStream out;
        doc.SetOutputStream(&out);
        doc.BeginDoc();
        doc.EndDoc();
    }
    std::string calls;
    for (int i = 0; i < 100 && calls.empty(); ++i) {
        usleep(20000);
        calls = pgrtest::ReadFile(log);
    }
    usleep(100000);
    calls = pgrtest::ReadFile(log);
    setenv("PATH", oldPath.c_str(), 1);
    const std::string size = std::to_string(pgrtest::ReadFile(pdf).size());
    EXPECT_EQ(calls, "1 " + pdf + " " + size + "\n");
}
