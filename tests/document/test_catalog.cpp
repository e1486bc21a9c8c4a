// Catalog features: layout, page mode and viewer preferences, document JavaScript actions, the
// outline tree and embedded files, checked in the written file through qpdf, poppler and mupdf.
#include "document/PgrDocInternals.h"

#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"

#include <functional>
#include <limits>
#include <vector>

using namespace pagora;
using pgrtest::RunTool;
using pgrtest::ErrorMessage;
using pgrtest::TTempDir;
using pgrtest::TWrittenPdf;

// ---- layout, page mode, viewer preferences ----

struct TSettingsCase {
    // The label becomes the last part of the test name through the lambda in the instantiation, so
    // googletest needs it to be unique within the table and made of letters, digits and
    // underscores.
    const char* Label;
    TPgrPageLayout Layout;
    TPgrPageMode Mode;
    // Tells a setter that was never called from one called with an empty set. With `false` the
    // catalog must have no /ViewerPreferences at all, while `true` with `{}` must still write an
    // empty dictionary.
    bool SetPreferences;
    TPgrWindowPreferences Preferences;
    // This and the two fields below hold the text that `Values` returns: a PDF name with its
    // slash, a dictionary as JSON, or "(absent)" where the path leads nowhere.
    const char* LayoutName;
    const char* ModeName;
    const char* PreferencesJson;
};

class PgrCatalogSettings : public ::testing::TestWithParam<TSettingsCase> {};

TEST_P(PgrCatalogSettings, CatalogHoldsTheChosenValues) {
    PGR_REQUIRE_TOOLS("qpdf");
    const TSettingsCase& c = GetParam();
    // The callback gets a document that is already begun and has its first page, as the outline
    // tests below show by adding items without calling `BeginDoc`. `c` outlives the callback, so
    // capturing it by reference is enough.
    const TWrittenPdf pdf([&c](TPagora& doc) {
        doc.SetPageLayout(c.Layout);
        doc.SetPageMode(c.Mode);
        if (c.SetPreferences) doc.SetWindowPreferences(c.Preferences);
    });
    pgrtest::ExpectQpdfClean(pdf.Path);
    // The results come back in the order of the paths, which the indexes below rely on. Beyond the
    // three chosen values, the other entries show that setting them brings in no action, outline
    // or names entry as a side effect.
    const auto v = pdf.Values({"Root/PageLayout", "Root/PageMode", "Root/ViewerPreferences", "Root/AA",
                               "Root/OpenAction", "Root/Outlines", "Root/Names"});
    EXPECT_EQ(v[0], c.LayoutName);
    EXPECT_EQ(v[1], c.ModeName);
    EXPECT_EQ(v[2], c.PreferencesJson);
    EXPECT_EQ(v[3], "{}");  // always present, empty without actions
    EXPECT_EQ(v[4], "(absent)");
    EXPECT_EQ(v[5], "(absent)");
    EXPECT_EQ(v[6], "(absent)");
}

// The JSON lists the preference keys in alphabetical order, not in the order they stand in the
// set: {vpCenterWindow, vpHideToolbar} happens to agree, but the five-member case begins with
// vpHideToolbar and is expected to begin with /CenterWindow. The last case asks for the outline
// pane without adding an item, and the mode is written as chosen.
INSTANTIATE_TEST_SUITE_P(
    Values, PgrCatalogSettings,
    ::testing::Values(
        TSettingsCase{"Defaults", plOneColumn, pmUseNone, false, {}, "/OneColumn", "/UseNone", "(absent)"},
        TSettingsCase{"EmptyPreferencesAreWritten", plSinglePage, pmUseThumbs, true, {}, "/SinglePage", "/UseThumbs",
                      "{}"},
        TSettingsCase{"TwoPreferences", plTwoColumnLeft, pmFullScreen, true, {vpCenterWindow, vpHideToolbar},
                      "/TwoColumnLeft", "/FullScreen", R"({"/CenterWindow":true,"/HideToolbar":true})"},
        TSettingsCase{"AllPreferences", plTwoColumnRight, pmUseAttachments, true,
                      {vpHideToolbar, vpHideMenubar, vpHideWindowUI, vpFitWindow, vpCenterWindow}, "/TwoColumnRight",
                      "/UseAttachments",
                      R"({"/CenterWindow":true,"/FitWindow":true,"/HideMenubar":true,"/HideToolbar":true,)"
                      R"("/HideWindowUI":true})"},
        TSettingsCase{"UseOutlinesWithoutOutlines", plOneColumn, pmUseOutlines, false, {}, "/OneColumn",
                      "/UseOutlines", "(absent)"}),
    [](const auto& info) { return std::string(info.param.Label); });

// ---- JavaScript actions ----

namespace {
// Text that would end a literal string early or change its bytes if it were not escaped.
const std::string kTrickyScript = "app.alert(\"a ) b\"); /* \\) ( */\r\nvar s = '\\\\n';\tx = 1;\n";
}  // namespace

// One row for each event. The open action sits directly in the catalog under /OpenAction, whereas
// the other five live in the /AA dictionary under a two-letter key, so each row needs its own
// path.
struct TActionCase {
    const char* Label;
    TPgrActionScriptType Type;
    const char* Path;       // where the action is found from the trailer
    const char* JsHeading;  // how pdfinfo -js announces it; empty when it does not list it
};

class PgrCatalogAction : public ::testing::TestWithParam<TActionCase> {};

// The script is read back twice by independent parsers: through qpdf as the value of /JS, and
// through poppler's listing where it announces the event. An escaping mistake that one reader
// tolerates can still show in the other.
TEST_P(PgrCatalogAction, ScriptIsWrittenAsGiven) {
    PGR_REQUIRE_TOOLS("pdfinfo", "qpdf");
    const TActionCase& c = GetParam();
    const TWrittenPdf pdf([&c](TPagora& doc) { doc.SetActionScript(c.Type, kTrickyScript); });
    pgrtest::ExpectQpdfClean(pdf.Path);
    const std::string path = c.Path;
    const auto v = pdf.Values({path, path + "/S", path + "/JS", "Root/AA"});
    EXPECT_NE(v[0], "(absent)");
    // Checks that the value is a bare reference. For "12 0 R" the length is 6 and " 0 R" is found
    // at 2, which is 6 - 4; a dictionary written in place, or a longer value with a reference
    // inside it, would put the match elsewhere.
    EXPECT_EQ(v[0].find(" 0 R"), v[0].size() - 4) << "an action is its own object: " << v[0];
    EXPECT_EQ(v[1], "/JavaScript");
    EXPECT_EQ(v[2], kTrickyScript);
    // An open action must not leak into /AA, which stays present but empty. For the other events
    // /AA holds the action itself, so there is nothing to compare here.
    if (c.Type == astOpen) {
        EXPECT_EQ(v[3], "{}");
    }
    // An empty heading skips the poppler check. Otherwise the heading, a colon, a line break and
    // the script must follow each other directly, so the carriage return, the tab and the doubled
    // backslashes have to survive unchanged too.
    if (*c.JsHeading) {
        const auto js = RunTool("pdfinfo -js '" + pdf.Path + "'");
        EXPECT_NE(js.Output.find(std::string(c.JsHeading) + ":\n" + kTrickyScript), std::string::npos) << js.Output;
    }
}

INSTANTIATE_TEST_SUITE_P(Events, PgrCatalogAction,
                         ::testing::Values(TActionCase{"Open", astOpen, "Root/OpenAction", ""},
                                           TActionCase{"Close", astClose, "Root/AA/WC", "Before Close Document"},
                                           TActionCase{"WillSave", astWillSave, "Root/AA/WS", "Before Save Document"},
                                           TActionCase{"DidSave", astDidSave, "Root/AA/DS", "After Save Document"},
                                           TActionCase{"WillPrint", astWillPrint, "Root/AA/WP", "Before Print Document"},
                                           TActionCase{"DidPrint", astDidPrint, "Root/AA/DP", "After Print Document"}),
                         [](const auto& info) { return std::string(info.param.Label); });

// Covers the slot rule of `SetActionScript`: each event type holds at most one script, the last
// non-empty text wins, and an empty text clears the slot. Events that were never set must stay out
// of /AA even when their neighbours are filled.
TEST(PgrCatalogActions, LaterTextReplacesAndEmptyTextRemoves) {
    PGR_REQUIRE_TOOLS("pdfinfo", "qpdf");
    const TWrittenPdf pdf([](TPagora& doc) {
        doc.SetActionScript(astOpen, "first()");
        doc.SetActionScript(astOpen, "second()");
        doc.SetActionScript(astWillPrint, "gone()");
        doc.SetActionScript(astWillPrint, "");
        doc.SetActionScript(astClose, "closing()");
        doc.SetActionScript(astDidPrint, "printed()");
    });
    pgrtest::ExpectQpdfClean(pdf.Path);
    // For WillPrint the path stops at the entry, not at its /JS, so "(absent)" proves that the
    // whole key is gone and not just that its script is empty.
    const auto v = pdf.Values({"Root/OpenAction/JS", "Root/AA/WP", "Root/AA/WC/JS", "Root/AA/DP/JS", "Root/AA/WS",
                               "Root/AA/DS"});
    EXPECT_EQ(v, (std::vector<std::string>{"second()", "(absent)", "closing()", "printed()", "(absent)", "(absent)"}));
    const auto js = RunTool("pdfinfo -js '" + pdf.Path + "'");
    EXPECT_EQ(js.Output.find("gone()"), std::string::npos) << js.Output;
    EXPECT_EQ(js.Output.find("first()"), std::string::npos) << js.Output;
}

// ---- outlines ----

TEST(PgrCatalogOutlines, TopLevelItemsAreLinkedBothWaysToTheirParent) {
    PGR_REQUIRE_TOOLS("qpdf");
    const TWrittenPdf pdf([](TPagora& doc) {
        // Chosen on purpose to be overridden: once the outline has items, the file is expected to
        // say /UseOutlines. `RootWithoutItemsLeavesTheCatalogAlone` checks the opposite case,
        // where the chosen mode stays.
        doc.SetPageMode(pmFullScreen);
        TPgrDocOutlineObject* root = doc.OutlineRoot();
        TPgrDocOutlineObject* a = root->AddChild("A", 0, 0);
        TPgrDocOutlineObject* b = root->AddChild("B", 0, 0);
        TPgrDocOutlineObject* c = root->AddChild("C", 0, 0);
        // The in-memory links are checked inside the callback, while the document that owns the
        // items is still alive. The pointers must not be used after the callback, so the rest of
        // the test goes by the written file.
        EXPECT_EQ(root->First(), a);
        EXPECT_EQ(root->Last(), c);
        EXPECT_EQ(a->Next(), b);
        EXPECT_EQ(c->Prev(), b);
        EXPECT_EQ(b->Parent(), root);
        EXPECT_EQ(TPgrInternals::OutlineCount(*root), 3);
    });
    pgrtest::ExpectQpdfClean(pdf.Path);
    // Walks the sibling chain from both ends: forwards from A until /Next is absent, backwards
    // from C to A. A broken link in one direction therefore can't hide behind a correct one in the
    // other.
    const auto v = pdf.Values({"Root/PageMode", "Root/Outlines", "Root/Outlines/Type", "Root/Outlines/Count",
                               "Root/Outlines/First/Title", "Root/Outlines/Last/Title",
                               "Root/Outlines/First/Next/Title", "Root/Outlines/First/Next/Next/Title",
                               "Root/Outlines/First/Next/Next/Next", "Root/Outlines/First/Prev",
                               "Root/Outlines/Last/Prev/Title", "Root/Outlines/Last/Prev/Prev/Title",
                               "Root/Outlines/First/Parent", "Root/Outlines/First/Next/Parent",
                               "Root/Outlines/Last/Parent", "Root/Outlines/First/Count", "Root/Outlines/Last/First"});
    // The object number of the outline dictionary isn't known in advance, so the reference that
    // was read is put into the expected list. This makes its own comparison trivial, but each of
    // the three /Parent values must then equal it.
    const std::string outlines = v[1];
    EXPECT_EQ(v, (std::vector<std::string>{"/UseOutlines", outlines, "/Outlines", "3", "A", "C", "B", "C",
                                           "(absent)", "(absent)", "B", "A", outlines, outlines, outlines, "0",
                                           "(absent)"}));
}

// Two moments of setting the open state are varied separately, because adding a child in between
// could freeze a count. The item has two children without children of their own, so its /Count is
// 2 or -2, and the root's is 1 + 2 = 3 when open or 1 when closed.
struct TOpenStateCase {
    const char* Label;
    bool OpenBeforeSecondChild;
    bool OpenAtTheEnd;
    const char* ItemCount;
    const char* OutlinesCount;
};

class PgrCatalogOutlineCount : public ::testing::TestWithParam<TOpenStateCase> {};

// The count of an item with two children carries the open state the item has when the
// document is written, whenever it was set.
TEST_P(PgrCatalogOutlineCount, SignFollowsTheOpenStateAtWriteTime) {
    PGR_REQUIRE_TOOLS("qpdf");
    const TOpenStateCase& c = GetParam();
    const TWrittenPdf pdf([&c](TPagora& doc) {
        TPgrDocOutlineObject* item = doc.OutlineRoot()->AddChild("Chapter", 0, 0);
        item->AddChild("One", 0, 0);
        // Set between the two children, so that the second `AddChild` meets an item that is
        // already open in one half of the cases and closed in the other.
        item->SetOpened(c.OpenBeforeSecondChild);
        item->AddChild("Two", 0, 0);
        item->SetOpened(c.OpenAtTheEnd);
    });
    pgrtest::ExpectQpdfClean(pdf.Path);
    const auto v = pdf.Values({"Root/Outlines/First/Count", "Root/Outlines/Count", "Root/Outlines/First/First/Title",
                               "Root/Outlines/First/Last/Title", "Root/Outlines/First/Last/Count"});
    EXPECT_EQ(v, (std::vector<std::string>{c.ItemCount, c.OutlinesCount, "One", "Two", "0"}));
}

INSTANTIATE_TEST_SUITE_P(States, PgrCatalogOutlineCount,
                         ::testing::Values(TOpenStateCase{"NeverOpened", false, false, "-2", "1"},
                                           TOpenStateCase{"OpenedBeforeSecondChild", true, true, "2", "3"},
                                           TOpenStateCase{"OpenedAfterLastChild", false, true, "2", "3"},
                                           TOpenStateCase{"ClosedAfterLastChild", true, false, "-2", "1"}),
                         [](const auto& info) { return std::string(info.param.Label); });

// Two different counts are at work. `OutlineCount` gives every descendant whatever is open, while
// the written /Count gives just the lines visible below an item, negated when the item itself is
// closed.
TEST(PgrCatalogOutlines, NestedTreeCountsWhatAViewerShows) {
    PGR_REQUIRE_TOOLS("mutool", "qpdf");
    // Book (open) > Chapter (closed) > {Section A, Section B}; Book > Appendix (open) > Note; Index.
    const TWrittenPdf pdf([](TPagora& doc) {
        TPgrDocOutlineObject* root = doc.OutlineRoot();
        TPgrDocOutlineObject* book = root->AddChild("Book", 0, 0);
        TPgrDocOutlineObject* chapter = book->AddChild("Chapter", 0, 0);
        chapter->AddChild("Section A", 0, 0);
        chapter->AddChild("Section B", 0, 0);
        TPgrDocOutlineObject* appendix = book->AddChild("Draft", 0, 0);
        appendix->AddChild("Note", 0, 0);
        // The state and the title are changed after the item already has a child and a parent. The
        // file must show the late values, "Appendix" and an open item, not those given to
        // `AddChild`.
        appendix->SetOpened(true);
        appendix->SetTitle("Appendix");
        // Moves the current page on, so "Index" points to page 2 while the items added earlier
        // keep page 1.
        doc.AddPage();
        root->AddChild("Index", 30, 40);
        // Opened last, when its whole subtree exists: the visible lines can't be summed up
        // correctly just by counting as children are added.
        book->SetOpened(true);
        // All seven items below the root, including the two sections hidden under the closed
        // Chapter. For Book it is Chapter, its two sections, Appendix and Note, which makes five.
        EXPECT_EQ(TPgrInternals::OutlineCount(*root), 7);
        EXPECT_EQ(TPgrInternals::OutlineCount(*book), 5);
    });
    pgrtest::ExpectQpdfClean(pdf.Path);
    const std::string book = "Root/Outlines/First";
    const auto v = pdf.Values({"Root/Outlines/Count", book + "/Count", book + "/First/Count",
                               book + "/Last/Title", book + "/Last/Count", book + "/First/Last/Title",
                               book + "/First/First/Parent", book + "/First", book + "/Last/First/Parent",
                               book + "/Last", book + "/First/Parent", book, "Root/Outlines/Last/Title",
                               book + "/Next/Title"});
    EXPECT_EQ(v[0], "5");   // Book, Chapter, Appendix, Note and Index are shown; the sections are not
    EXPECT_EQ(v[1], "3");   // Chapter, Appendix, Note
    EXPECT_EQ(v[2], "-2");  // Chapter is closed over two children
    EXPECT_EQ(v[3], "Appendix");
    EXPECT_EQ(v[4], "1");
    EXPECT_EQ(v[5], "Section B");
    EXPECT_EQ(v[6], v[7]);  // Section A's parent is Chapter
    EXPECT_EQ(v[8], v[9]);  // Note's parent is Appendix
    // Chapter's parent is Book. References are compared in pairs, as in the two checks above,
    // because the object numbers themselves are of no interest.
    EXPECT_EQ(v[10], v[11]);
    EXPECT_EQ(v[12], "Index");
    EXPECT_EQ(v[13], "Index");
    // mupdf's view of the tree: '-' open, '+' closed, '|' no children; one tab a level.
    const auto mu = RunTool("mutool show '" + pdf.Path + "' outline");
    // mutool measures the point from the top of the page, so the 30,40 passed to `AddChild` comes
    // back as it was, although the /Dest array in the file measures upwards from the bottom.
    EXPECT_EQ(mu.Output, "-\t\"Book\"\t#page=1&zoom=100,0,0\n"
                         "+\t\t\"Chapter\"\t#page=1&zoom=100,0,0\n"
                         "|\t\t\t\"Section A\"\t#page=1&zoom=100,0,0\n"
                         "|\t\t\t\"Section B\"\t#page=1&zoom=100,0,0\n"
                         "-\t\t\"Appendix\"\t#page=1&zoom=100,0,0\n"
                         "|\t\t\t\"Note\"\t#page=1&zoom=100,0,0\n"
                         "|\t\"Index\"\t#page=2&zoom=100,30,40\n");
}

// Expected coordinates follow from a page 842 points high: left is x and top is 842 - y, both
// scaled to points first and then cut towards zero. So y = 50.5 gives 791.5 and then 791, and x =
// -10.5 gives -10, not -11.
struct TDestinationCase {
    const char* Label;
    int Resolution;
    int Page;  // the page current when the item is added (of two)
    float X, Y;
    const char* Coordinates;  // left, top in the /Dest array
};

class PgrCatalogOutlineDest : public ::testing::TestWithParam<TDestinationCase> {};

TEST_P(PgrCatalogOutlineDest, DestinationIsTheCurrentPageAtTheGivenPoint) {
    PGR_REQUIRE_TOOLS("qpdf");
    const TDestinationCase& c = GetParam();
    const TWrittenPdf pdf([&c](TPagora& doc) {
        // Must come before `AddPage`, as the new page is the one that takes up the resolution. At
        // 144 the point 200,100 becomes 100,50 in points, which gives 100,792 on the second page.
        doc.SetResolution(c.Resolution);
        doc.AddPage();
        // Page numbers count from 0 here. With 1 the page just added stays current; with 0 the
        // first page is reopened, and at 144 the same 200,100 is then taken as points and gives
        // 200,742.
        doc.SetCurrentPageNumber(c.Page);
        TPgrDocOutlineObject* item = doc.OutlineRoot()->AddChild("Target", c.X, c.Y);
        // The values are compared as text, which works because they are integers already held by
        // the item: a float would print as "100.000000". The cut to whole points is thus made when
        // the item is added, not when the file is written.
        EXPECT_EQ(
            std::to_string(TPgrInternals::OutlineLeft(*item)) + "," + std::to_string(TPgrInternals::OutlineTop(*item)),
            c.Coordinates);
    });
    pgrtest::ExpectQpdfClean(pdf.Path);
    const auto v = pdf.Values({"Root/Outlines/First/Dest", "Root/Pages/Kids/" + std::to_string(c.Page)});
    // The destination is an array of page reference, /XYZ, left, top and zoom. The page is matched
    // through the entry of /Kids with the same zero-based index, and a zoom of 0 tells a viewer to
    // keep its current one.
    EXPECT_EQ(v[0], "[\"" + v[1] + "\",\"/XYZ\"," + c.Coordinates + ",0]");
}

INSTANTIATE_TEST_SUITE_P(
    Points, PgrCatalogOutlineDest,
    ::testing::Values(TDestinationCase{"FirstPageTopLeft", 72, 0, 0, 0, "0,842"},
                      TDestinationCase{"SecondPageTruncated", 72, 1, 100.9f, 50.5f, "100,791"},
                      TDestinationCase{"BelowThePageGoesNegative", 72, 1, -10.5f, 900, "-10,-58"},
                      TDestinationCase{"DoubleResolutionOnANewPage", 144, 1, 200, 100, "100,792"},
                      // A page made current again measures in points, whatever the resolution.
                      TDestinationCase{"ReopenedPageIgnoresResolution", 144, 0, 200, 100, "200,742"}),
    [](const auto& info) { return std::string(info.param.Label); });

// Asking for the root is not enough to create an outline in the file. Code may call `OutlineRoot`
// just to look at the tree without adding /Outlines or switching the page mode.
TEST(PgrCatalogOutlines, RootWithoutItemsLeavesTheCatalogAlone) {
    PGR_REQUIRE_TOOLS("qpdf");
    const TWrittenPdf pdf([](TPagora& doc) {
        doc.SetPageMode(pmUseThumbs);
        ASSERT_NE(doc.OutlineRoot(), nullptr);
        EXPECT_EQ(doc.OutlineRoot()->First(), nullptr);
    });
    EXPECT_EQ(pdf.Values({"Root/Outlines", "Root/PageMode"}), (std::vector<std::string>{"(absent)", "/UseThumbs"}));
}

TEST(PgrCatalogOutlines, BeginDocStartsAFreshRoot) {
    pgrtest::TFixedClockScope clock;
    TPagora doc;
    TMemoryStream out;
    doc.SetOutputStream(&out);
    // A root can be had before `BeginDoc`, but it belongs to that early state. The test fetches
    // the root anew after `BeginDoc` and no longer touches this pointer.
    TPgrDocOutlineObject* early = doc.OutlineRoot();
    // No page yet: nothing to point at, and the tree stays empty.
    EXPECT_EQ(ErrorMessage([&] { early->AddChild("x", 0, 0); }), SOutlineWithoutPage);
    EXPECT_EQ(early->First(), nullptr);
    EXPECT_EQ(TPgrInternals::OutlineCount(*early), 0);
    doc.BeginDoc();
    EXPECT_EQ(doc.OutlineRoot()->First(), nullptr);
    EXPECT_EQ(TPgrInternals::OutlineCount(*doc.OutlineRoot()), 0);
}

// Writes the same document with and without refused calls and compares the bytes. That catches
// what the tree alone can't show, such as an object number used up by an item that was then
// dropped.
TEST(PgrCatalogOutlines, RefusedItemsLeaveTheTreeUnchanged) {
    TTempDir dir;
    std::string withRefusals, without;
    for (bool refuse : {true, false}) {
        // Both passes need the same fixed time, otherwise dates in the two files could differ and
        // the byte comparison would fail for a reason unrelated to outlines.
        pgrtest::TFixedClockScope clock;
        TPagora doc;
        TMemoryStream out;
        doc.SetOutputStream(&out);
        doc.BeginDoc();
        TPgrDocOutlineObject* kept = doc.OutlineRoot()->AddChild("Kept", 10, 10);
        if (refuse) {
            // One bad coordinate is enough to refuse an item: NaN is tried as x below an existing
            // item, infinity as y below the root. Neither can be turned into a whole number of
            // points.
            EXPECT_THROW(kept->AddChild("NaN", std::numeric_limits<float>::quiet_NaN(), 0), Exception);
            EXPECT_THROW(doc.OutlineRoot()->AddChild("Inf", 0, std::numeric_limits<float>::infinity()), Exception);
            // "Kept" is still the single item, and it has gained no child. The check runs before
            // `EndDoc`, so a half-linked item is noticed in memory as well as in the bytes.
            EXPECT_EQ(TPgrInternals::OutlineCount(*doc.OutlineRoot()), 1);
            EXPECT_EQ(kept->First(), nullptr);
        }
        doc.EndDoc();
        (refuse ? withRefusals : without) = out.DataString();
    }
    EXPECT_EQ(withRefusals, without);

    // Deleting the only page leaves no current page to point at.
    TPagora doc;
    doc.BeginDoc();
    doc.DeletePage(0);
    ASSERT_EQ(doc.CurrentPage(), nullptr);
    EXPECT_EQ(ErrorMessage([&] { doc.OutlineRoot()->AddChild("x", 0, 0); }), SOutlineWithoutPage);
}

// An 8-bit title is escaped and written in PDFDocEncoding, which keeps Latin-1 letters as they
// are and puts the euro sign (0x80 in code page 1252) at 0xA0.
TEST(PgrCatalogOutlines, TitlesPassAsEightBitText) {
    const std::string title = "\xC4pfel (gr\xFCn) \\ \x80";
    const TWrittenPdf pdf([&title](TPagora& doc) { doc.OutlineRoot()->AddChild(title, 0, 0); });
    pgrtest::ExpectQpdfClean(pdf.Path);
    // Searches the raw bytes instead of asking a reader, which would undo the escapes. Each
    // parenthesis and the backslash must have a backslash in front, and the last byte must have
    // changed from 0x80 to 0xA0.
    EXPECT_NE(pdf.Bytes.find("/Title (\xC4pfel \\(gr\xFCn\\) \\\\ \xA0)"), std::string::npos);
}

// ---- attachments ----

namespace {
// Three rounds of 256 values and a tail of 14 characters make 782 bytes. The tail holds the word
// that ends a PDF stream, so a reader gets the data back whole just when the written length is
// right.
std::string AllByteValues() {
    std::string s;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s + "endstream\r\n)(\\";
}

struct TAttachedFile {
    const char* Name;
    // A `std::string`, unlike its neighbours, because the contents include zero bytes, at which a
    // plain C string would end.
    std::string Bytes;
    const char* Description;
};

// Built on the first call and kept, so the returned reference stays valid for the loops that write
// the files and later compare them. The order is deliberately not alphabetical, which lets the
// listing show that the name tree gets sorted.
const std::vector<TAttachedFile>& AttachedFiles() {
    static const std::vector<TAttachedFile> files = {
        {"notes.txt", "first line\nsecond line (with parentheses)\n", "Plain text"},
        {"empty.dat", "", ""},
        {"blob.bin", AllByteValues(), "Every byte value \\ ( )"},
        {"with space.txt", "x", "Name with a blank"},
    };
    return files;
}
}  // namespace

TEST(PgrCatalogAttachments, ReadersGetBackTheExactBytes) {
    PGR_REQUIRE_TOOLS("pdfdetach", "qpdf");
    TTempDir source;
    const TWrittenPdf pdf([&source](TPagora& doc) {
        for (const auto& f : AttachedFiles()) {
            pgrtest::WriteFile(source.File(f.Name), f.Bytes);
            doc.AddDocumentAttachment(source.File(f.Name), f.Description);
        }
    });
    pgrtest::ExpectQpdfClean(pdf.Path);

    const auto list = RunTool("pdfdetach -list '" + pdf.Path + "'");
    EXPECT_EQ(list.ExitCode, 0) << list.Output;
    // Listed in key order.
    EXPECT_EQ(list.Output, "4 embedded files\n1: blob.bin\n2: empty.dat\n3: notes.txt\n4: with space.txt\n");

    TTempDir saved;
    // `-saveall` is run from inside an empty directory so that the extracted files land there and
    // can't be mistaken for the sources. Because of the `cd`, the path of the PDF has to be
    // absolute.
    const auto save = RunTool("cd '" + saved.Path().string() + "' && pdfdetach -saveall '" + pdf.Path + "'");
    EXPECT_EQ(save.ExitCode, 0) << save.Output;
    for (std::size_t i = 0; i < AttachedFiles().size(); ++i) {
        const TAttachedFile& f = AttachedFiles()[i];
        SCOPED_TRACE(f.Name);
        // Stops here when a file was not extracted, since reading it afterwards would add nothing.
        // The trace above names the attachment in question.
        ASSERT_TRUE(std::filesystem::exists(saved.File(f.Name)));
        EXPECT_EQ(pgrtest::ReadFile(saved.File(f.Name)), f.Bytes);
    }

    // Each /Filespec dictionary carries its own description and sizes; the tree's keys are the
    // names in byte order.
    const std::string tree = "Root/Names/EmbeddedFiles/Names/";
    // The /Names array alternates key and file specification, so entry i has its key at 2i and its
    // dictionary at 2i + 1. Four attachments fill 0 to 7, which is why index 8 must be absent. The
    // missing /Filter shows that the bytes are stored uncompressed.
    const auto v = pdf.Values({tree + "0", tree + "1/F", tree + "1/Desc", tree + "1/Type", tree + "1/EF/F/DL",
                               tree + "1/EF/F/Params/Size", tree + "1/EF/F/Filter", tree + "2", tree + "3/F",
                               tree + "3/EF/F/DL", tree + "3/EF/F/Params/CreationDate", tree + "8"});
    EXPECT_EQ(v, (std::vector<std::string>{"blob.bin", "blob.bin", "Every byte value \\ ( )", "/Filespec",
                                           std::to_string(AllByteValues().size()),
                                           std::to_string(AllByteValues().size()), "(absent)", "empty.dat",
                                           "empty.dat", "0", "D:20260305090702", "(absent)"}));
}

// The key and the file name are two different things: the tree needs unique keys in byte order,
// while /F keeps the name the user knows. Upper case sorts first, as "C" is 0x43 and "a" is 0x61.
TEST(PgrCatalogAttachments, KeysAreSortedAndUniqueWhileNamesStay) {
    PGR_REQUIRE_TOOLS("pdfdetach", "qpdf");
    TTempDir source;
    // Two directories are needed to have two files called b.txt. The second one added gets the key
    // "b.txt (2)", but its /F stays "b.txt".
    std::filesystem::create_directory(source.Path() / "one");
    std::filesystem::create_directory(source.Path() / "two");
    const struct {
        std::string Path;
        const char* Description;
    } adds[] = {
        {source.File("one/b.txt"), "first b"},
        {source.File("a.txt"), "a"},
        {source.File("two/b.txt"), "second b"},
        {source.File("C.txt"), "capital C"},
        {source.File("folder\\d.txt"), "after a backslash"},
    };
    const TWrittenPdf pdf([&](TPagora& doc) {
        for (const auto& a : adds) {
            // The description doubles as the contents. In the backslash case the name on a Linux
            // disk is the single string "folder\d.txt", of which the attachment keeps just
            // "d.txt".
            pgrtest::WriteFile(a.Path, a.Description);
            doc.AddDocumentAttachment(a.Path, a.Description);
        }
    });
    pgrtest::ExpectQpdfClean(pdf.Path);
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        // Key at the even index, dictionary at the odd one after it: i = 3 reads 6 for "b.txt (2)"
        // and 7 for its /F and /Desc.
        const std::string entry = "Root/Names/EmbeddedFiles/Names/" + std::to_string(2 * i);
        paths.push_back(entry);
        paths.push_back("Root/Names/EmbeddedFiles/Names/" + std::to_string(2 * i + 1) + "/F");
        paths.push_back("Root/Names/EmbeddedFiles/Names/" + std::to_string(2 * i + 1) + "/Desc");
    }
    EXPECT_EQ(pdf.Values(paths), (std::vector<std::string>{"C.txt", "C.txt", "capital C",              //
                                                           "a.txt", "a.txt", "a",                       //
                                                           "b.txt", "b.txt", "first b",                 //
                                                           "b.txt (2)", "b.txt", "second b",            //
                                                           "d.txt", "d.txt", "after a backslash"}));
    const auto list = RunTool("pdfdetach -list '" + pdf.Path + "'");
    // poppler prints the /F names and not the keys, so b.txt appears twice here although the tree
    // tells the two apart.
    EXPECT_EQ(list.Output, "5 embedded files\n1: C.txt\n2: a.txt\n3: b.txt\n4: b.txt\n5: d.txt\n");
}

TEST(PgrCatalogAttachments, AFileThatCannotBeReadLeavesNoTrace) {
    TTempDir source;
    pgrtest::WriteFile(source.File("good.txt"), "good");
    std::filesystem::create_directory(source.Path() / "folder");
    // Builds one complete document per call, with a good attachment before the bad one and an
    // outline item after it. An empty `bad` leaves out the failing call and gives the reference
    // bytes.
    const auto write = [&source](const std::string& bad) {
        pgrtest::TFixedClockScope clock;
        TPagora doc;
        TMemoryStream out;
        doc.SetOutputStream(&out);
        doc.BeginDoc();
        doc.AddDocumentAttachment(source.File("good.txt"), "kept");
        if (!bad.empty()) {
            EXPECT_THROW(doc.AddDocumentAttachment(bad, "refused"), EFOpenError) << bad;
        }
        doc.OutlineRoot()->AddChild("After", 0, 0);  // numbering goes on as if nothing happened
        doc.EndDoc();
        return out.DataString();
    };
    const std::string clean = write("");
    // Three ways to fail: no such file, a directory, and a path without a file name. The directory
    // is worth its own case because on Linux opening one for reading can succeed, with the failure
    // coming at the first read.
    for (const std::string& bad : {source.File("missing.txt"), source.File("folder"), std::string("/")})
        EXPECT_EQ(write(bad), clean) << bad;

    // The file exists and is readable, so the error can come just from the document not having
    // been started.
    TPagora notStarted;
    EXPECT_EQ(ErrorMessage([&] { notStarted.AddDocumentAttachment(source.File("good.txt"), ""); }), SDocumentNotStarted);
}

TEST(PgrCatalogAttachments, SizesAreExactIntegers) {
    PGR_REQUIRE_TOOLS("qpdf");
    // 2^24 + 1 bytes: the first size a 32-bit float cannot hold.
    TTempDir source;
    const std::string path = source.File("big.bin");
    // The size is 16777217. Had it passed through a 32-bit float anywhere, it would come out as
    // 16777216, and a data length one short would also damage the stream.
    pgrtest::WriteFile(path, std::string((1u << 24) + 1, 'z'));
    const TWrittenPdf pdf([&path](TPagora& doc) { doc.AddDocumentAttachment(path, "big"); });
    const std::string file = "Root/Names/EmbeddedFiles/Names/1/EF/F/";
    EXPECT_EQ(pdf.Values({file + "DL", file + "Params/Size", file + "Length"}),
              (std::vector<std::string>{"16777217", "16777217", "16777217"}));
}

TEST(PgrCatalogAttachments, AnExistingTreeKeepsItsEntriesAndOrder) {
    PGR_REQUIRE_TOOLS("qpdf");
    // A tree already in the document, as a loaded file brings it: a direct names dictionary that
    // refers to a tree whose one key is written in hexadecimal ("m").
    TTempDir source;
    pgrtest::WriteFile(source.File("z.txt"), "z");
    pgrtest::WriteFile(source.File("a.txt"), "a");
    const TWrittenPdf pdf([&source](TPagora& doc) {
        // The catalog is reached through the internal table of indirect objects. The cast to a
        // reference throws if the root is not a dictionary, so the setup can't go on with a wrong
        // object.
        auto& catalog = dynamic_cast<TPgrDictionaryObject&>(
            *TPgrInternals::Doc(doc).IndirectObjects.at(TPgrInternals::Doc(doc).FRootIndex));
        TPgrDictionaryObject* oldSpec = TPgrInternals::Doc(doc).NewIndirectDictionary();
        oldSpec->AddNameValue("Type", "Filespec");
        oldSpec->AddStringValue("F", "m");
        TPgrDictionaryObject* tree = TPgrInternals::Doc(doc).NewIndirectDictionary();
        auto entries = std::make_unique<TPgrArrayObject>(tree);
        // The key has to be decoded before it is compared. 6D is the byte for "m", between "a"
        // (0x61) and "z" (0x7A), whereas the digits taken as text would start with 0x36 and sort
        // ahead of a.txt.
        entries->AddObject(std::make_unique<TPgrStringObject>(entries.get(), "6D", true));
        entries->AddLink(*oldSpec);
        // The array is filled first and then handed over, after which `entries` is empty. The
        // names dictionary below is passed to the catalog in the same way.
        tree->AddValue("Names", std::move(entries));
        // Created on its own and not through `NewIndirectDictionary`, so it is written inside the
        // catalog without an object number, while the tree it links to is a numbered object.
        auto names = std::make_unique<TPgrDictionaryObject>(&catalog);
        names->AddLink("EmbeddedFiles", *tree);
        catalog.AddValue("Names", std::move(names));

        doc.AddDocumentAttachment(source.File("z.txt"), "");
        doc.AddDocumentAttachment(source.File("a.txt"), "");
    });
    pgrtest::ExpectQpdfClean(pdf.Path);
    const std::string tree = "Root/Names/EmbeddedFiles/Names/";
    const auto v = pdf.Values({tree + "0", tree + "1/F", tree + "2", tree + "3/F", tree + "4", tree + "5/F",
                               tree + "6", "Root/Names"});
    // The last value is left out of this comparison because it contains an object number that
    // isn't known here. It is checked separately by its beginning.
    EXPECT_EQ(std::vector<std::string>(v.begin(), v.end() - 1),
              (std::vector<std::string>{"a.txt", "a.txt", "m", "m", "z.txt", "z.txt", "(absent)"}));
    // The 18 characters are exactly the opening brace, the quoted key and the colon. If the
    // dictionary had been turned into an indirect object, the value would begin with its number
    // instead.
    EXPECT_EQ(v.back().substr(0, 18), R"({"/EmbeddedFiles":)") << "the direct dictionary stays in place";
}

// ---- text strings ----

// Text strings are written so that readers decode the characters meant: PDFDocEncoding when it
// holds them all (ASCII and Latin-1 text keep their bytes), UTF-16BE behind FE FF otherwise.
TEST(PgrTextStrings, PdfDocEncodingWhereItHoldsTheTextElseUtf16) {
    // The UTF-16 rows give the byte count explicitly, since a string built from the bare literal
    // would end at the first zero byte. The last row needs a surrogate pair: U+1F600 becomes D83D
    // DE00, two bytes of mark and four of text.
    const struct {
        std::u16string Text;
        std::string Bytes;
    } cases[] = {
        {u"", ""},
        {u"Plain (text)\t\r\n", "Plain (text)\t\r\n"},
        {u"Caf\u00E9 \u00FF", "Caf\xE9 \xFF"},
        // The characters PDFDocEncoding keeps where code page 1252 has others.
        {u"\u20AC \u2022 \u201Cq\u201D \u2013 \u0160 \uFB01 \u02DC", "\xA0 \x80 \x8Dq\x8E \x85 \x97 \x93 \x1F"},
        // One character it lacks (no-break space, soft hyphen, a control, CJK) makes it all UTF-16.
        {u"a\u00A0", std::string("\xFE\xFF\x00\x61\x00\xA0", 6)},
        {u"\u00AD", std::string("\xFE\xFF\x00\xAD", 4)},
        {u"\u0001", std::string("\xFE\xFF\x00\x01", 4)},
        {u"\u4E2D\u00E9", std::string("\xFE\xFF\x4E\x2D\x00\xE9", 6)},
        {u"\U0001F600", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(PgrTextString(c.Text), c.Bytes) << c.Bytes;
}

// Code page 1252 text in the information entries, outline titles and annotation text, and a UTF-8
// file name of an attachment, read back by poppler and mupdf as the characters meant, also when
// the strings are encrypted (after they are encoded).
TEST(PgrTextStrings, ReadersGetTheCharactersMeant) {
    PGR_REQUIRE_TOOLS("qpdf", "pdfinfo", "pdfdetach", "mutool");
    // Together with `author` this covers both encodings: PDFDocEncoding has each character of the
    // price, while the single no-break space in the author forces that whole string into UTF-16.
    const std::string price = "Price \x80 5 \x93quoted\x94";  // code page 1252
    const std::string priceUtf8 = "Price \u20AC 5 \u201Cquoted\u201D";
    const std::string author = "Andr\xE9 \x8A\xA0x";  // the no-break space needs UTF-16
    const std::string authorUtf8 = "Andr\u00E9 \u0160\u00A0x";
    const struct {
        const char* Label;
        bool Protect;
        TPgrKeyType KeyType;
    } cases[] = {{"plain", false, k40}, {"rc4", true, k128}, {"aes", true, aes128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        TTempDir dir;
        const std::string attached = dir.File("\u00E9t\u00E9.txt");
        pgrtest::WriteFile(attached, "contents");
        const std::string path = dir.File("text.pdf");
        {
            pgrtest::TFixedClockScope clock;
            TPagora doc;
            doc.SetAutoLaunch(false);
            doc.SetFileName(path);
            // Protection, key type and password are set before `BeginDoc`. The plain case sets a
            // password too, which has no effect as long as protection is switched off.
            doc.SetActivateProtection(c.Protect);
            doc.SetCryptKeyLength(c.KeyType);
            doc.SetUserPassword("pw");
            doc.Title = price;
            doc.Author = author;
            doc.BeginDoc();
            doc.OutlineRoot()->AddChild("Chapter \x96 one", 0, 0);
            doc.AddDocumentAttachment(attached, price);
            doc.CurrentPage()->AddTextAnnotation(price, TRect{10, 20, 110, 70}, false, taNote, clRed);
            doc.EndDoc();
        }
        // The password switch differs between the tools: -upw for poppler, -p for mutool below.
        // The plain case still needs the single blank to keep the command and its next argument
        // apart.
        const std::string pw = c.Protect ? " -upw pw " : " ";
        // qpdf gets the password even for the plain file, where it is simply not needed, so one
        // command line serves the three cases.
        const auto qpdf = RunTool("qpdf --check --password=pw '" + path + "'");
        EXPECT_EQ(qpdf.ExitCode, 0) << qpdf.Output;
        const auto info = RunTool("pdfinfo" + pw + "'" + path + "'").Output;
        // poppler pads its labels to 17 columns, so the blanks are part of the match. The line
        // break at the end makes sure that nothing follows the expected text.
        EXPECT_NE(info.find("Title:           " + priceUtf8 + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Author:          " + authorUtf8 + "\n"), std::string::npos) << info;
        EXPECT_EQ(RunTool("pdfdetach" + pw + "-list '" + path + "'").Output,
                  "1 embedded files\n1: \u00E9t\u00E9.txt\n");
        const std::string mpw = c.Protect ? " -p pw " : " ";
        const auto outline = RunTool("mutool show" + mpw + "'" + path + "' outline").Output;
        EXPECT_NE(outline.find("Chapter \u2013 one"), std::string::npos) << outline;
        // In this JSON form qpdf marks strings it could decode as text with "u:" and gives them in
        // UTF-8, so a match means that decryption and decoding both worked.
        const auto json = RunTool("qpdf --password=pw --json=2 --json-key=qpdf '" + path + "'").Output;
        EXPECT_NE(json.find("u:" + priceUtf8), std::string::npos) << "the description and the note";
    }
}

