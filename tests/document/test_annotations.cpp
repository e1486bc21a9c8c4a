// Annotations: the entries of each kind and their order, icon and stamp names, the files of
// attachments and sounds as readers get them back, files that cannot be read, and the one
// /Annots array that annotations share with links across visits of a page.
#include "document/PgrDocInternals.h"

#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"

#include <algorithm>
#include <filesystem>
#include <limits>

using namespace pagora;
using pgrtest::RunTool;
using pgrtest::TTempDir;
using pgrtest::TWrittenPdf;

namespace {

// Adds annotations through the page's methods and checks them mostly in the finished file, which
// outside tools such as qpdf, mutool and pdfdetach read back. What the file does not show
// directly, such as the order of keys or the numbers of new objects, is taken from the open
// document inside the function that builds it, and copied out for the checks that follow. Tests of
// refused input compare the object count or the whole output with what it would be without the
// failed call.
const TRect kBox{10, 20, 110, 70};
// Path from the trailer to the first annotation of the first page. Digits pick array items, and
// the slash at the end lets a test append a key.
const std::string kFirst = "Root/Pages/Kids/0/Annots/0/";

// The annotation dictionary at position index of the current page's /Annots array.
TPgrDictionaryObject& AnnotationAt(TPagora& doc, int index) {
    TPgrArrayObject& annots = TPgrInternals::AnnotsArray(*doc.CurrentPage());
    // The cast gives null both for a missing object and for one of another kind, and the exception
    // then fails the test instead of letting it use a null pointer. The reference returned is good
    // only as long as the document is.
    auto* dict = dynamic_cast<TPgrDictionaryObject*>(TPgrInternals::Doc(doc).Resolve(annots.GetIndexedItem(index)));
    if (!dict) throw std::runtime_error("no annotation there");
    return *dict;
}

std::vector<std::string> KeysOf(const TPgrDictionaryObject& dict) {
    std::vector<std::string> keys;
    // Keys are copied in stored order, so a comparison also catches entries that changed places,
    // and the list can outlive the document.
    for (const auto& item : dict.Items) keys.push_back(item.Key);
    return keys;
}

// Every byte value, and the text that ends a stream, so that nothing is cut or escaped.
std::string AwkwardBytes() {
    std::string s;
    // Adding one char at a time keeps the zero byte, which would end a C string. With the 16 bytes
    // of the tail the result is 272 bytes long.
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s + "\r\nendstream\r\n)(\\";
}

}  // namespace

TEST(PgrAnnotations, EachKindWritesItsEntriesInOrder) {
    PGR_REQUIRE_TOOLS("pdftoppm", "mutool", "qpdf");
    // Boxes are given from the top of the page and written from the bottom. The page is 842 high,
    // so kBox with top 20 and bottom 70 becomes 822 and 772. The text kinds write the lower edge
    // first, the line, shapes and stamp the upper one; a PDF rectangle may name either pair of
    // opposite corners. The movie's appearance box is the size of kBox, 100 by 50.
    const struct {
        const char* Title;
        std::function<void(TPgrPage&)> Add;
        // The full list in order: an extra, missing or moved key fails the case.
        std::vector<std::string> Keys;
        // Names keep their slash and strings come without their parentheses, so "(draft)" is a
        // text that has parentheses of its own. "(absent)" stands for a key that is not there, as
        // with the movie, whose text is not written.
        std::vector<std::pair<std::string, std::string>> Values;  // key path below the annotation
    } cases[] = {
        {"text note",
         [](TPgrPage& p) { p.AddTextAnnotation("Hi", kBox, true, taNote, clRed); },
         {"Type", "Subtype", "Name", "Rect", "Contents", "Open", "P", "C"},
         {{"Type", "/Annot"}, {"Subtype", "/Text"}, {"Name", "/Note"}, {"Rect", "[10,772,110,822]"},
          {"Contents", "Hi"}, {"Open", "true"}, {"P", "4 0 R"}, {"C", "[1,0,0]"}}},
        {"free text",
         [](TPgrPage& p) { p.AddFreeTextAnnotation("Right", kBox, ftRightJust, RGB(0, 255, 0)); },
         {"Type", "Subtype", "Rect", "Contents", "Q", "P", "DA", "C"},
         {{"Subtype", "/FreeText"}, {"Rect", "[10,772,110,822]"}, {"Q", "2"}, {"DA", "/Helv 12 Tf 0 g"},
          {"C", "[0,1,0]"}}},
        {"line",
         [](TPgrPage& p) { p.AddLineAnnotation("", {10, 20}, {110, 70}, clBlack); },
         {"Type", "Subtype", "Contents", "L", "Rect", "P", "C"},
         {{"Subtype", "/Line"}, {"Contents", ""}, {"L", "[10,822,110,772]"}, {"Rect", "[10,822,110,772]"},
          {"C", "[0,0,0]"}}},
        {"square",
         [](TPgrPage& p) { p.AddCircleSquareAnnotation("Sq", kBox, csSquare, clBlue); },
         {"Type", "Subtype", "Contents", "Rect", "P", "C"},
         {{"Subtype", "/Square"}, {"Rect", "[10,822,110,772]"}, {"C", "[0,0,1]"}}},
        {"circle with a negative system colour",
         [](TPgrPage& p) { p.AddCircleSquareAnnotation("Ci", kBox, csCircle, static_cast<TColor>(0x8000000F)); },
         {"Type", "Subtype", "Contents", "Rect", "P", "C"},
         {{"Subtype", "/Circle"}, {"C", "[0,0,0]"}}},
        {"stamp",
         [](TPgrPage& p) { p.AddStampAnnotation("(draft)", kBox, satDraft, RGB(255, 128, 0)); },
         {"Type", "Subtype", "Contents", "Name", "Rect", "P", "C"},
         {{"Subtype", "/Stamp"}, {"Contents", "(draft)"}, {"Name", "/Draft"}, {"Rect", "[10,822,110,772]"},
          {"C", "[1,0.5019608,0]"}}},
        {"movie with a Windows path",
         [](TPgrPage& p) { p.AddMovieAnnotation("unused", "C:\\Videos\\clip one.mpg", kBox, clRed); },
         {"Type", "Subtype", "Rect", "A", "FS", "Movie", "AP", "C"},
         {{"Subtype", "/Movie"}, {"Contents", "(absent)"}, {"P", "(absent)"}, {"A", "true"},
          {"FS/Type", "/Filespec"}, {"FS/F", "C:/Videos/clip one.mpg"}, {"Movie/F/F", "C:/Videos/clip one.mpg"},
          {"Movie/Poster", "true"}, {"Movie/Aspect", "[352,18]"}, {"AP/N/BBox", "[0,0,100,50]"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        std::vector<std::string> keys;
        const TWrittenPdf pdf([&](TPagora& doc) {
            // The key list is taken here because the order is checked on the dictionary in memory,
            // and the document is at hand only inside this function.
            c.Add(*doc.CurrentPage());
            keys = KeysOf(AnnotationAt(doc, 0));
        });
        pgrtest::ExpectQpdfClean(pdf.Path);
        // Readers draw it without a complaint (a movie through its empty appearance).
        const auto render = RunTool("pdftoppm -r 10 -png '" + pdf.Path + "' '" + pdf.Dir().File("page") + "'");
        EXPECT_EQ(render.Output, "");
        // Ten dots per inch keep the drawing quick; what counts is the messages, not the picture.
        const auto strict = RunTool("mutool draw -r 10 -o '" + pdf.Dir().File("m.png") + "' '" + pdf.Path + "'");
        EXPECT_EQ(pgrtest::RendererMessages(strict.Output), "");
        EXPECT_EQ(keys, c.Keys);
        std::vector<std::string> paths, expected;
        for (const auto& [path, value] : c.Values) {
            paths.push_back(kFirst + path);
            expected.push_back(value);
        }
        // Colour channels are fractions of 255, so 128 gives 0.5019608, and the negative system
        // colour gives black rather than its low byte 0F as red.
        EXPECT_EQ(pdf.Values(paths), expected);
        // /P leads to the page itself.
        if (std::find(c.Keys.begin(), c.Keys.end(), "P") != c.Keys.end()) {
            EXPECT_EQ(pdf.Value(kFirst + "P"), pdf.Value("Root/Pages/Kids/0"));
        }
    }
}

TEST(PgrAnnotations, IconAndStampNames) {
    PGR_REQUIRE_TOOLS("qpdf");
    // The position of a name is the value of its enumerator, since the loops below cast the index
    // to the type.
    const char* const icons[] = {"Comment", "Key", "Note", "Help", "NewParagraph", "Paragraph", "Insert"};
    const char* const stamps[] = {"Approved",     "Experimental", "NotApproved",  "AsIs",     "Expired",
                                  "NotForPublicRelease", "Confidential", "Final", "Sold", "Departmental",
                                  "ForComment",   "TopSecret",    "Draft",        "ForPublicRelease"};
    const TWrittenPdf pdf([](TPagora& doc) {
        TPgrPage& page = *doc.CurrentPage();
        for (int i = 0; i < 7; ++i)
            page.AddTextAnnotation("icon", TRect{10 + 60 * i, 20, 40 + 60 * i, 50}, false,
                                   static_cast<TPgrTextAnnotationType>(i), clYellow);
        // Four stamps to a row: stamp 5 is in column 1 of row 1, with its left edge at 150 and its
        // top at 160. At 130 wide and 50 high, with steps of 140 and 60, they do not overlap.
        for (int i = 0; i < 14; ++i)
            page.AddStampAnnotation("stamp", TRect{10 + 140 * (i % 4), 100 + 60 * (i / 4), 140 + 140 * (i % 4),
                                                   150 + 60 * (i / 4)},
                                    static_cast<TPgrStampAnnotationType>(i), clRed);
        // A value outside the enumeration is refused and adds nothing.
        const std::size_t before = TPgrInternals::Doc(doc).IndirectObjects.size();
        // The stamps run from 0 to 13, so 14 is the first value past the end; -1 below is the last
        // one before the start.
        EXPECT_EQ(pgrtest::ErrorMessage([&] { page.AddStampAnnotation("", kBox, static_cast<TPgrStampAnnotationType>(14), 0); }),
                  SInvalidAnnotationType);
        EXPECT_EQ(pgrtest::ErrorMessage([&] { page.AddTextAnnotation("", kBox, false, static_cast<TPgrTextAnnotationType>(-1), 0); }),
                  SInvalidAnnotationType);
        // An equal count shows that the type was checked before an object was added to the
        // document.
        EXPECT_EQ(TPgrInternals::Doc(doc).IndirectObjects.size(), before);
    });
    pgrtest::ExpectQpdfClean(pdf.Path);
    std::vector<std::string> paths, expected;
    for (int i = 0; i < 21; ++i) {
        paths.push_back("Root/Pages/Kids/0/Annots/" + std::to_string(i) + "/Name");
        // Annotations keep the order in which they were added, icons first: item 7 is stamps[0],
        // "Approved".
        expected.push_back(std::string("/") + (i < 7 ? icons[i] : stamps[i - 7]));
    }
    // The item after the last one must be missing, or a refused call would have left an entry in
    // the array.
    paths.push_back("Root/Pages/Kids/0/Annots/21");
    expected.push_back("(absent)");
    EXPECT_EQ(pdf.Values(paths), expected);
}

TEST(PgrAnnotations, AttachmentGivesBackTheFileUnderItsBareName) {
    PGR_REQUIRE_TOOLS("pdfdetach", "qpdf");
    TTempDir source;
    std::filesystem::create_directory(source.Path() / "folder");
    const std::string bytes = AwkwardBytes();
    pgrtest::WriteFile(source.File("folder/data.bin"), bytes);
    // A backslash is an ordinary character in a POSIX file name, yet the stored name is cut there
    // as well and becomes slash.txt.
    pgrtest::WriteFile(source.File("back\\slash.txt"), "after a backslash");
    std::vector<int> numbers;
    const TWrittenPdf pdf([&](TPagora& doc) {
        TPgrPage& page = *doc.CurrentPage();
        page.AddFileEmbedmentAnnotation("The data", source.File("folder/data.bin"), kBox, clBlue);
        page.AddFileEmbedmentAnnotation("Other", source.File("back\\slash.txt"), TRect{10, 100, 40, 130}, clBlue);
        // The annotation first, then the file's stream, then its /Filespec dictionary.
        TPgrDictionaryObject& annot = AnnotationAt(doc, 0);
        auto* fileSpec = dynamic_cast<TPgrDictionaryObject*>(TPgrInternals::Doc(doc).Resolve(annot.ValueOf("FS")));
        // A failed ASSERT leaves only this lambda and the test goes on, which is why the size of
        // numbers is checked before it is indexed.
        ASSERT_NE(fileSpec, nullptr);
        // EF is a dictionary held directly in the file specification, so a cast is enough to reach
        // it; its F entry is a reference and has to be resolved.
        TPgrObject* stream =
            TPgrInternals::Doc(doc).Resolve(static_cast<TPgrDictionaryObject*>(fileSpec->ValueOf("EF"))->ValueOf("F"));
        ASSERT_NE(stream, nullptr);
        numbers = {annot.ID.ObjectNumber, stream->ID.ObjectNumber, fileSpec->ID.ObjectNumber};
    });
    pgrtest::ExpectQpdfClean(pdf.Path);
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[0] + 2);
    EXPECT_EQ(pdf.Values({kFirst + "Subtype", kFirst + "Contents", kFirst + "FS/Type", kFirst + "FS/F",
                          "Root/Pages/Kids/0/Annots/1/FS/F"}),
              (std::vector<std::string>{"/FileAttachment", "The data", "/Filespec", "data.bin", "slash.txt"}));

    const auto list = RunTool("pdfdetach -list '" + pdf.Path + "'");
    EXPECT_EQ(list.Output, "2 embedded files\n1: data.bin\n2: slash.txt\n");
    TTempDir saved;
    // pdfdetach saves into the current directory, hence the change to the empty one first.
    const auto save = RunTool("cd '" + saved.Path().string() + "' && pdfdetach -saveall '" + pdf.Path + "'");
    EXPECT_EQ(save.ExitCode, 0) << save.Output;
    // cmp ends with 0 only when both files have the same bytes, including the zero byte and the
    // false endstream.
    EXPECT_EQ(RunTool("cmp '" + saved.File("data.bin") + "' '" + source.File("folder/data.bin") + "'").ExitCode, 0);
    EXPECT_EQ(pgrtest::ReadFile(saved.File("slash.txt")), "after a backslash");
}

TEST(PgrAnnotations, SoundStreamHoldsTheFileAsItIs) {
    PGR_REQUIRE_TOOLS("qpdf");
    TTempDir source;
    const std::string bytes = AwkwardBytes();
    pgrtest::WriteFile(source.File("beep.raw"), bytes);
    const TWrittenPdf pdf([&](TPagora& doc) {
        doc.CurrentPage()->AddSoundAnnotation("Listen", source.File("beep.raw"), kBox, clGreen);
    });
    pgrtest::ExpectQpdfClean(pdf.Path);
    // The rate, sample size and channels are given although the file has no sound header, so they
    // do not come from its content.
    EXPECT_EQ(pdf.Values({kFirst + "Subtype", kFirst + "Contents", kFirst + "Sound/Type", kFirst + "Sound/R",
                          kFirst + "Sound/B", kFirst + "Sound/C", kFirst + "Sound/E"}),
              (std::vector<std::string>{"/Sound", "Listen", "/Sound", "22050", "16", "2", "/Signed"}));
    const std::string ref = pdf.Value(kFirst + "Sound");  // "n 0 R"
    // The tool wants the bare object number, so "7 0 R" is cut to "7".
    const std::string number = ref.substr(0, ref.find(' '));
    // Raw data comes out with no filter undone, so equal bytes show that the stream is stored
    // without compression.
    const auto raw = RunTool("qpdf --show-object=" + number + " --raw-stream-data '" + pdf.Path + "'");
    EXPECT_EQ(raw.ExitCode, 0);
    EXPECT_EQ(raw.Output, bytes);
}

TEST(PgrAnnotations, AFileThatCannotBeReadLeavesNoTrace) {
    TTempDir source;
    std::filesystem::create_directory(source.Path() / "folder");
    // Writes the same small document with or without a failing call in the middle and returns its
    // bytes. An empty function skips the call, which gives the text to compare with.
    const auto write = [&](bool noteFirst, const std::function<void(TPgrPage&)>& failing) {
        pgrtest::TMemoryDoc m;
        TPagora& doc = m.doc;
        if (noteFirst) doc.CurrentPage()->AddTextAnnotation("kept", kBox, false, taKey, clRed);
        if (failing) {
            EXPECT_THROW(failing(*doc.CurrentPage()), EFOpenError);
        }
        doc.CurrentPage()->PutText(10, 10, 0, "after");  // the page goes on as if nothing happened
        return m.End();
    };
    // With a note the page already has its array and must keep it unchanged; without one the
    // failed call must not leave an empty array behind.
    for (const bool noteFirst : {false, true}) {
        SCOPED_TRACE(noteFirst ? "page with a note" : "page without annotations");
        const std::string clean = write(noteFirst, nullptr);
        // A directory exists and may even open on POSIX systems, but it cannot be read as a file,
        // so it must fail in the same way as a missing one.
        for (const std::string& bad : {source.File("missing.wav"), source.File("folder")}) {
            SCOPED_TRACE(bad);
            // Comparing whole files also catches an orphaned object or a skipped object number,
            // which a look at the annotations alone would miss.
            EXPECT_EQ(write(noteFirst, [&](TPgrPage& p) { p.AddSoundAnnotation("s", bad, kBox, 0); }), clean);
            EXPECT_EQ(write(noteFirst, [&](TPgrPage& p) { p.AddFileEmbedmentAnnotation("f", bad, kBox, 0); }), clean);
        }
    }
}

TEST(PgrAnnotations, LinksAndNotesShareOneArrayAcrossVisits) {
    PGR_REQUIRE_TOOLS("qpdf");
    const TWrittenPdf pdf([](TPagora& doc) {
        doc.CurrentPage()->PrintHyperlink(30, 60, "Link", "http://example.org/");
        doc.CurrentPage()->AddTextAnnotation("first", kBox, false, taComment, clRed);
        doc.AddPage();
        // Page numbers start at 0, so this goes back to the first page. The next note must join
        // the array made on the first visit instead of replacing it.
        doc.SetCurrentPageNumber(0);
        doc.CurrentPage()->AddTextAnnotation("second", TRect{10, 100, 110, 150}, true, taHelp, clRed);
    });
    pgrtest::ExpectQpdfClean(pdf.Path);
    const std::string annots = "Root/Pages/Kids/0/Annots/";
    // The hyperlink is item 0 because it was added first. The second page has no annotation and so
    // no Annots key.
    EXPECT_EQ(pdf.Values({annots + "0/Subtype", annots + "1/Contents", annots + "2/Contents", annots + "3",
                          "Root/Pages/Kids/1/Annots"}),
              (std::vector<std::string>{"/Link", "first", "second", "(absent)", "(absent)"}));
    EXPECT_EQ(pgrtest::Occurrences(pdf.Bytes, "/Annots"), 1u);
}

TEST(PgrAnnotations, PointsThatCannotBeWrittenAreRefusedFirst) {
    pgrtest::TMemoryDoc m;
    TPagora& doc = m.doc;
    TPgrPage& page = *doc.CurrentPage();
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    // Finite as a long double but far beyond what a float holds, and it is refused with the same
    // message as a true infinity.
    const long double huge = std::numeric_limits<long double>::max();
    const std::size_t before = TPgrInternals::Doc(doc).IndirectObjects.size();
    EXPECT_EQ(pgrtest::ErrorMessage([&] { page.AddLineAnnotation("", {nan, 0}, {10, 10}, 0); }), SNotFiniteNumber);
    EXPECT_EQ(pgrtest::ErrorMessage([&] { page.AddLineAnnotation("", {0, 0}, {10, huge}, 0); }), SNotFiniteNumber);
    EXPECT_EQ(pgrtest::ErrorMessage([&] { page.AddLinkAnnotation("http://example.org/", 0, 0, nan, 10); }),
              SNotFiniteNumber);
    EXPECT_EQ(TPgrInternals::Doc(doc).IndirectObjects.size(), before);
    // The page must not get an empty array either, so the key itself is looked up.
    EXPECT_EQ(TPgrInternals::PageDictionary(page)->ValueOf("Annots"), nullptr);
    // The document can still be finished after the refusals; an exception here would fail the
    // test.
    doc.EndDoc();
}
