// Fonts on a page and text output: font selection and base names, resource names, the exact
// operator lines of text calls, the text-state setters, text measurement, and what independent
// readers make of the text.
#include "document/PgrDocInternals.h"

#include "support/PgrFontTools.h"
#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

using namespace pagora;
using pgrtest::TTempDir;
using pgrtest::TDraw;
using pgrtest::WriteDocument;
using pgrtest::DrawnLines;
using pgrtest::TWrittenPdf;

namespace {

std::vector<std::string> Lines(const TDraw& draw) { return DrawnLines(WriteDocument(draw)); }

// A call sequence and the lines it must write.
struct TLinesCase {
    const char* Title;
    TDraw Draw;
    std::vector<std::string> Lines;
};

std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "|";
    return s;
}

// Writes a document to a file, checks it with qpdf and returns its path.
std::string WriteChecked(const TTempDir& dir, const std::string& name, const TDraw& draw) {
    const std::string path = dir.File(name);
    pgrtest::WriteFile(path, WriteDocument(draw));
    pgrtest::ExpectQpdfClean(path);
    return path;
}

// Liberation Sans (the face behind "Arial"): ascent 905 at a cell height of 1000.
constexpr int kArialAscent = 905;

}  // namespace

// ---- font selection ----

TEST(PgrFontObj, BaseNamesFollowFaceAndStyle) {
    struct TCase {
        const char* Face;
        TFontStyles Style;
        const char* Name;
        bool IsStandard;
    };
    const TCase cases[] = {
        {"Arial", {}, "Helvetica", true},
        {"ARIAL", {fsBold}, "Helvetica-Bold", true},
        {"helvetica", {fsItalic, fsUnderline}, "Helvetica-Oblique", true},
        {"Arial", {fsBold, fsItalic}, "Helvetica-BoldOblique", true},
        {"Times New Roman", {}, "Times-Roman", true},
        {"times new roman", {fsBold, fsItalic}, "Times-BoldItalic", true},
        {"Courier New", {fsItalic}, "Courier-Oblique", true},
        {"Courier New", {fsBold, fsStrikeOut}, "Courier-Bold", true},
        {"Symbol", {fsBold, fsItalic}, "Symbol", true},
        {"ZapfDingbats", {fsItalic}, "ZapfDingbats", true},
        {"DejaVu Sans", {}, "DejaVu Sans", false},
        {"DejaVu Sans", {fsBold}, "DejaVu Sans-Bold", false},
        {"DejaVu Sans", {fsItalic}, "DejaVu Sans-Italic", false},
        {"DejaVu Sans", {fsBold, fsItalic}, "DejaVu Sans-ItalicBold", false},
    };
    for (const TCase& c : cases) {
        TPgrFontObj font;
        font.Name = c.Face;
        font.FontStyle = c.Style;
        font.MapStandardName();
        EXPECT_EQ(font.Name, c.Name) << c.Face;
        EXPECT_EQ(font.OldName, c.Face);
        EXPECT_EQ(font.IsStandard, c.IsStandard) << c.Face;
    }
}

TEST(PgrFontObj, SetFontFallsBackAndScalesTheSize) {
    WriteDocument([](TPagora& doc, TPgrPage& page) {
        page.SetFont("arial", {fsBold}, 12, 0, false);
        // The font as the page has it once the selection applies.
        const TPgrFontObj& f = TPgrInternals::CurrentFont(page);
        EXPECT_EQ(f.Name, "Helvetica-Bold");
        EXPECT_EQ(f.OldName, "arial");
        EXPECT_TRUE(f.IsStandard);
        EXPECT_EQ(f.Size, 12);
        EXPECT_EQ(f.Ascent, kArialAscent);

        // A face that is not installed: the Unicode fallback face with character set 1, the
        // style kept.
        page.SetFont("No Such Face Anywhere", {fsItalic}, 12, 0, false);
        TPgrInternals::CurrentFont(page);
        EXPECT_EQ(f.OldName, "Arial Unicode MS");
        EXPECT_EQ(f.Name, "Arial Unicode MS-Italic");
        EXPECT_EQ(f.FontCharset, 1);
        EXPECT_FALSE(f.IsStandard);

        // The standard PDF names are installed through their metric-compatible faces and
        // measure with them: "m" is 778 in Liberation Serif, 833 in Liberation Sans and in
        // Liberation Serif Bold, 600 in Liberation Mono (974 in the fallback face).
        const struct {
            const char* Face;
            const char* Name;
            int WidthOfM;
        } standard[] = {{"Times-Roman", "Times-Roman", 778}, {"Helvetica", "Helvetica", 833},
                        {"Courier", "Courier", 600},         {"Times-Bold", "Times-Bold", 833}};
        for (const auto& c : standard) {
            page.SetFont(c.Face, {}, 12, 0, false);
            TPgrInternals::CurrentFont(page);
            EXPECT_EQ(f.OldName, c.Face);
            EXPECT_EQ(f.Name, c.Name);
            EXPECT_EQ(f.FontCharset, 0) << c.Face;
            EXPECT_EQ(f.CharWidth("m", 1), c.WidthOfM) << c.Face;
        }

        // Tahoma italic is looked for as a family of its own.
        page.SetFont("TAHOMA", {fsItalic}, 12, 0, false);
        TPgrInternals::CurrentFont(page);
        EXPECT_EQ(f.OldName, "Arial Unicode MS");

        // "ZapfDingbats" counts as installed.
        page.SetFont("ZapfDingbats", {}, 12, 0, false);
        TPgrInternals::CurrentFont(page);
        EXPECT_EQ(f.Name, "ZapfDingbats");
        EXPECT_EQ(f.FontCharset, 0);

        (void)doc;
    });

    // The size is converted like coordinates: on a named page size by the document's and the
    // page's resolution, on a user-defined page not at all.
    struct TSizeCase {
        int DocResolution, PageResolution;
        bool UserDefined;
        float Size;
    };
    for (const TSizeCase c : {TSizeCase{72, 72, false, 10}, TSizeCase{144, 72, false, 5},
                              TSizeCase{72, 144, false, 5}, TSizeCase{144, 72, true, 10}}) {
        WriteDocument([&c](TPagora& doc, TPgrPage& page) {
            doc.SetResolution(c.DocResolution);
            page.SetResolution(c.PageResolution);
            if (c.UserDefined) page.SetWidth(600);
            page.SetFont("Courier New", {}, 10);
            EXPECT_EQ(TPgrInternals::CurrentFont(page).Size, c.Size) << c.DocResolution << " " << c.PageResolution;
            // The same face in another size keeps the font; only the size changes.
            page.PutText(0, 0, 0, "a");
            page.SetFont("Courier New", {}, 20);
            EXPECT_EQ(TPgrInternals::CurrentFont(page).OrdinalName, "F0");
            EXPECT_EQ(TPgrInternals::CurrentFont(page).Size, 2 * c.Size);
        });
    }
}

// The document lists each resource name once, however many text calls use it, and finds a name
// without regard to case.
TEST(PgrFontObj, ResourceNamesAreListedOnceAndFoundInAnyCase) {
    WriteDocument([](TPagora& doc, TPgrPage& page) {
        page.SetFont("Arial", {}, 10);
        for (int i = 0; i < 50; ++i) page.PutText(0, static_cast<float>(10 * i), 0, "a");
        page.SetFont("Courier New", {}, 10);
        page.PutText(0, 0, 0, "b");
        page.SetFont("Arial", {}, 12);
        page.PutText(0, 0, 0, "c");
        EXPECT_EQ(TPgrInternals::Doc(doc).FontNames, (std::vector<std::string>{"F0", "F1"}));
        EXPECT_EQ(page.FindResourceName(true, "F0"), 0);
        EXPECT_EQ(page.FindResourceName(true, "f1"), 1);
        EXPECT_EQ(page.FindResourceName(true, "F2"), -1);
    });
}

TEST(PgrFontObj, TextMarksTheCodesItWrites) {
    const fonttest::TPackagedFonts fonts;  // the glyph id below is Liberation Sans 2's
    WriteDocument([](TPagora&, TPgrPage& page) {
        page.SetFont("Arial", {}, 10);
        page.PutText(0, 0, 0, std::string("\x01\xAD\xA0\x98\x7F\xE9", 6));
        page.SetFont("Arial", {fsBold}, 10);  // the first font stays saved as it was
        ASSERT_EQ(TPgrInternals::SavedFonts(page).size(), 1u);
        const TPgrFontObj& saved = *TPgrInternals::SavedFonts(page)[0];
        std::string used;
        for (int code = 0; code < 256; ++code)
            if (saved.SymbolTable[static_cast<std::size_t>(code)]) used += std::to_string(code) + " ";
        // 32 and 33 always; the hyphen and blank that replaced the soft hyphen, no-break
        // space, small tilde and delete; e acute. Codes below 32 are never marked.
        EXPECT_EQ(used, "32 33 45 233 ");
        EXPECT_EQ(saved.OrdinalName, "F0");
        EXPECT_EQ(saved.Name, "Helvetica");

        // Glyph-id text marks the code units it writes, U+FFFF included.
        page.UnicodePutText(0, 0, 0, u"\u0416\uFFFF");
        const TPgrFontObj& current = TPgrInternals::CurrentFont(page);
        ASSERT_EQ(current.UnicodeTable.size(), 65536u);
        EXPECT_TRUE(current.UnicodeTable[0x416].CharCode);
        EXPECT_EQ(current.UnicodeTable[0x416].Index, 0x3C7);
        EXPECT_TRUE(current.UnicodeTable[0xFFFF].CharCode);
        EXPECT_FALSE(current.UnicodeTable[0x415].CharCode);
    });
}

// Resource names and font lines across text calls: a table of call sequences and the lines
// they write.
TEST(PgrFontObj, TextCallsSelectTheFontByResourceName) {
    struct TCase {
        const char* Title;
        TDraw Draw;
        std::vector<std::string> Tf;  // the Tf lines, in order
    };
    const std::u16string hello = u"hi";
    const TCase cases[] = {
        {"one font twice, second size under the same name",
         [](TPagora&, TPgrPage& p) {
             p.SetFont("Arial", {}, 10);
             p.PutText(10, 10, 0, "a");
             p.SetFont("Arial", {}, 14);
             p.PutText(10, 30, 0, "b");
         },
         {"/F0 10 Tf", "/F0 14 Tf"}},
        {"distinct fonts get the next names, a return reuses the first",
         [](TPagora&, TPgrPage& p) {
             p.SetFont("Arial", {}, 10);
             p.PutText(10, 10, 0, "a");
             p.SetFont("Arial", {fsBold}, 10);
             p.PutText(10, 30, 0, "b");
             p.SetFont("Times New Roman", {}, 9);
             p.PutText(10, 50, 0, "c");
             p.SetFont("Arial", {fsUnderline}, 11);  // same base name, another style
             p.PutText(10, 70, 0, "d");
             p.SetFont("Arial", {}, 12);
             p.PutText(10, 90, 0, "e");
         },
         {"/F0 10 Tf", "/F1 10 Tf", "/F2 9 Tf", "/F3 11 Tf", "/F0 12 Tf"}},
        {"glyph-id and simple text in one face are two resources",
         [hello](TPagora&, TPgrPage& p) {
             p.SetFont("Arial", {}, 10);
             p.UnicodePutText(10, 10, 0, hello);
             p.PutText(10, 30, 0, "a");
             p.UnicodePutText(10, 50, 0, hello);
             p.PutText(10, 70, 0, "b");
         },
         {"/F0 10 Tf", "/F1 10 Tf", "/F0 10 Tf", "/F1 10 Tf"}},
        {"a new page avoids the names already given",
         [](TPagora& doc, TPgrPage& p) {
             p.SetFont("Arial", {}, 10);
             p.PutText(10, 10, 0, "a");
             doc.AddPage();
             TPgrPage& second = *doc.CurrentPage();
             second.SetFont("Courier New", {}, 10);
             second.PutText(10, 10, 0, "b");
             second.SetFont("Arial", {}, 10);
             second.PutText(10, 10, 0, "c");
         },
         {"/F0 10 Tf"}},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> tf;
        for (const auto& line : Lines(c.Draw))
            if (line.size() > 3 && line.compare(line.size() - 3, 3, " Tf") == 0) tf.push_back(line);
        EXPECT_EQ(tf, c.Tf) << c.Title;
    }

    // The second page of the last case: its fonts are F1 and F2, each a resource of that page.
    const std::string file = WriteDocument(cases[3].Draw);
    EXPECT_NE(file.find("/F1 10 Tf\r\nBT"), std::string::npos);
    EXPECT_NE(file.find("/F2 10 Tf\r\nBT"), std::string::npos);
}

TEST(PgrFontObj, SavedFontsBecomePageResources) {
    PGR_REQUIRE_TOOLS("qpdf");
    TTempDir dir;
    const std::string path = WriteChecked(dir, "fonts.pdf", [](TPagora&, TPgrPage& p) {
        p.SetFont("Arial", {fsBold}, 10);
        p.PutText(10, 10, 0, "a");
        p.SetFont("Courier New", {fsItalic}, 10);
        p.PutText(10, 30, 0, "b");
        p.SetFont("DejaVu Sans", {fsUnderline}, 10);
        p.PutText(10, 50, 0, "c");
        p.UnicodePutText(10, 70, 15, u"\u0416\u4E2D");
    });
    const std::string file = pgrtest::ReadFile(path);
    // The page names the document's font dictionaries, numbered as the page first used them;
    // descriptors and font files follow when the document is written.
    EXPECT_EQ(TWrittenPdf(file).Value("Root/Pages/Kids/0/Resources/Font"),
              R"({"/F0":"6 0 R","/F1":"7 0 R","/F2":"8 0 R","/F3":"9 0 R"})");
    // One line of text with single blanks, and subset tags (six capitals and '+', derived from
    // the installed font's bytes) shown as TAG+.
    std::string squeezed;
    for (char ch : file) {
        if (ch == '\r' || ch == '\n') ch = ' ';
        if (!(ch == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += ch;
    }
    for (std::size_t at = squeezed.find('+'); at != std::string::npos; at = squeezed.find('+', at + 1)) {
        if (at < 7 || squeezed[at - 7] != '/') continue;
        const bool tag = std::all_of(squeezed.begin() + static_cast<long>(at) - 6, squeezed.begin() + static_cast<long>(at),
                                     [](char ch) { return ch >= 'A' && ch <= 'Z'; });
        if (tag) squeezed.replace(at - 6, 6, "TAG");
    }
    // The font dictionaries as written.
    for (const char* dict : {"/Type /Font /BaseFont /Helvetica-Bold /Subtype /Type1 /Encoding /WinAnsiEncoding",
                             "/Type /Font /BaseFont /Courier-Oblique /Subtype /Type1 /Encoding /WinAnsiEncoding",
                             "/Type /Font /BaseFont /TAG+DejaVu#20Sans /Subtype /TrueType /Encoding /WinAnsiEncoding",
                             "/Type /Font /BaseFont /TAG+DejaVu#20Sans /Subtype /Type0 /Encoding /Identity-H"})
        EXPECT_NE(squeezed.find(dict), std::string::npos) << dict << "\n" << squeezed;
}

TEST(PgrFontObj, AFontLeftInUseIsSavedWhenThePageCloses) {
    PGR_REQUIRE_TOOLS("qpdf");
    // Paragraph layout selects the font itself and leaves it in use; closing the page saves it.
    const std::string file = WriteDocument([](TPagora&, TPgrPage& p) {
        p.SetFont("Times New Roman", {fsItalic}, 10);
        TPgrInternals::ProcessFont(p, false);
        TPgrInternals::ProcessFont(p, false);  // already selected: no second line
    });
    EXPECT_EQ(Join(DrawnLines(file)), "/F0 10 Tf|");
    EXPECT_EQ(TWrittenPdf(file).Values({"Root/Pages/Kids/0/Resources/Font", "Root/Pages/Kids/0/Resources/Font/F0/BaseFont"}),
              (std::vector<std::string>{R"({"/F0":"6 0 R"})", "/Times-Italic"}));
}

TEST(PgrFontObj, EmbeddingFollowsTheExactBaseName) {
    TPagora doc;
    doc.NotEmbeddedFonts().Add("Helvetica");
    doc.NotEmbeddedFonts().Add("Tahoma-Bold");
    const std::pair<const char*, bool> cases[] = {
        {"Helvetica", false}, {"helvetica", true}, {"Tahoma-Bold", false}, {"Tahoma", true}, {"", true}};
    for (const auto& [name, embedded] : cases) EXPECT_EQ(doc.IsFontEmbedded(name), embedded) << name;
}

// ---- text lines ----

TEST(PgrText, TextCallsWriteTheseLines) {
    // Arial 10 on A4 at resolution 72: the text height is the ascent at that size. The glyph ids
    // are Liberation Sans 2's.
    const fonttest::TPackagedFonts fonts;
    const TLinesCase cases[] = {
        {"angle 0, y is the top of the text",
         [](TPagora&, TPgrPage& p) { p.PutText(72, 72, 0, "A"); },
         {"/F0 10 Tf", "BT", "72 760.95 Td", "(A) Tj", "ET"}},
        {"angle 0, y is the baseline",
         [](TPagora&, TPgrPage& p) {
             p.TopTextPosition = true;
             p.PutText(72, 72, 0, "A");
         },
         {"/F0 10 Tf", "BT", "72 770 Td", "(A) Tj", "ET"}},
        {"angle 90, (x, y) is the top-left corner",
         [](TPagora&, TPgrPage& p) {
             p.TopTextPosition = true;
             p.PutText(72, 72, 90, "A");
         },
         {"/F0 10 Tf", "BT", "0 1 -1 0 81.05 770 Tm", "(A) Tj", "ET"}},
        {"angle 30",
         [](TPagora&, TPgrPage& p) { p.PutText(100, 100, 30, "A"); },
         {"/F0 10 Tf", "BT", "0.866 0.5 -0.5 0.866 104.525 734.1625 Tm", "(A) Tj", "ET"}},
        {"escapes, and bytes without a shape of their own",
         [](TPagora&, TPgrPage& p) {
             p.PutText(0, 0, 0, "a(b)\\");
             p.PutText(0, 0, 0, "");
             p.PutText(0, 0, 0, "x\xAD\xA0\x98\x7Fy");
         },
         {"/F0 10 Tf", "BT", "0 832.95 Td", "(a\\(b\\)\\\\) Tj", "ET", "/F0 10 Tf", "BT", "0 832.95 Td", "() Tj",
          "ET", "/F0 10 Tf", "BT", "0 832.95 Td", "(x-   y) Tj", "ET"}},
        {"underline and strike-out at angle 0",
         [](TPagora&, TPgrPage& p) {
             p.SetFont("Arial", {fsUnderline, fsStrikeOut}, 10);
             p.PutText(100, 100, 0, "a");  // a is 5.56 wide at 10
         },
         {"/F0 10 Tf", "BT", "100 732.95 Td", "(a) Tj", "ET",
          // underline: 2 below the baseline, 0.7 high
          "100 730.95 m", "105.56 730.95 l", "105.56 730.25 l", "100 730.25 l", "f",
          // strike-out: a third of the text height above the baseline
          "100 735.97 m", "105.56 735.97 l", "105.56 735.27 l", "100 735.27 l", "f"}},
        {"underline at angle 90 runs upwards on the right of the glyphs",
         [](TPagora&, TPgrPage& p) {
             p.SetFont("Arial", {fsUnderline}, 10);
             p.PutText(100, 100, 90, "a");
         },
         {"/F0 10 Tf", "BT", "0 1 -1 0 109.05 742 Tm", "(a) Tj", "ET", "111.05 742 m", "111.05 747.56 l",
          "111.75 747.56 l", "111.75 742 l", "f"}},
        {"glyph-id text always uses Tm and the face's glyph ids",
         [](TPagora&, TPgrPage& p) { p.UnicodePutText(72, 72, 0, u"A\u0416\uFFFF"); },
         {"/F0 10 Tf", "BT", "1 0 0 1 72 760.95 Tm", "<002403C70000> Tj", "ET"}},
        {"glyph-id decorations: strike-out is thinner, widths are the glyphs' own",
         [](TPagora&, TPgrPage& p) {
             p.SetFont("Arial", {fsUnderline, fsStrikeOut}, 10);
             p.UnicodePutText(100, 100, 0, u"\u0416");  // Zhe is 9.23 wide at 10
         },
         {"/F0 10 Tf", "BT", "1 0 0 1 100 732.95 Tm", "<03C7> Tj", "ET", "100 730.95 m", "109.23 730.95 l",
          "109.23 730.25 l", "100 730.25 l", "f", "100 735.97 m", "109.23 735.97 l", "109.23 735.77 l", "100 735.77 l",
          "f"}},
        {"vertical glyph-id text: one object a character, stepping down by the height of Zj",
         [](TPagora&, TPgrPage& p) {
             p.SetFont("Arial", {}, 10, 0, true);
             p.UnicodePutText(100, 100, 45, u"A\u30FCB");
         },
         // x = 100 + half the width of W (9.44); the first glyph's top is one Zj height (9.05)
         // above y, each next one a height lower; U+30FC is drawn as the bar (glyph 0x5F)
         {"/F0 10 Tf", "BT", "1 0 0 1 104.72 742 Tm", "<0024> Tj", "ET", "BT", "1 0 0 1 104.72 732.95 Tm", "<005F> Tj",
          "ET", "BT", "1 0 0 1 104.72 723.9 Tm", "<0025> Tj", "ET"}},
        {"resource names the caller gives are written with the escapes of names",
         [](TPagora&, TPgrPage& p) {
             p.BeginText();
             p.SetFontAndSize("DejaVu Sans", 12);
             p.SetFontAndSize("F#1(/)%", 12);
             p.SetFontAndSize("caf\xE9", 12);
             p.EndText();
             p.InvokeXObject("Im 1<>[]{}");
         },
         {"BT", "/DejaVu#20Sans 12 Tf", "/F#231#28#2F#29#25 12 Tf", "/caf#E9 12 Tf", "ET", "/Im#201#3C#3E#5B#5D#7B#7D Do"}},
    };
    for (const TLinesCase& c : cases) {
        const auto lines = Lines([&c](TPagora& doc, TPgrPage& p) {
            p.SetFont("Arial", {}, 10);
            c.Draw(doc, p);
        });
        EXPECT_EQ(Join(lines), Join(c.Lines)) << c.Title;
    }
}

TEST(PgrText, StateOperatorsWrittenOnChangeOrOnEveryCall) {
    const TLinesCase cases[] = {
        {"values equal to the new page's state write nothing",
         [](TPagora&, TPgrPage& p) {
             p.SetCharacterSpacing(0);
             p.SetWordSpacing(0);
             p.SetLeading(0);
             p.SetHorizontalScaling(100);
         },
         {}},
        {"a changed value is written once",
         [](TPagora&, TPgrPage& p) {
             for (int i = 0; i < 2; ++i) {
                 p.SetCharacterSpacing(1.5f);
                 p.SetWordSpacing(-2);
                 p.SetLeading(12.345f);
                 p.SetHorizontalScaling(80);
             }
         },
         {"1.5 Tc", "-2 Tw", "12.35 TL", "80 Tz"}},
        {"rendering mode and rise on every call",
         [](TPagora&, TPgrPage& p) {
             p.SetTextRenderingMode(trStroke);
             p.SetTextRenderingMode(trStroke);
             p.SetTextRise(3);
             p.SetTextRise(3);
             p.SetTextRise(-4);
         },
         {"1 Tr", "1 Tr", "3 Ts", "3 Ts", "-4 Ts"}},
        {"Q brings back the state of its q",
         [](TPagora&, TPgrPage& p) {
             p.SetCharacterSpacing(1);
             p.GStateSave();
             p.SetCharacterSpacing(2);
             p.SetWordSpacing(3);
             p.SetHorizontalScaling(50);
             p.SetLeading(14);
             p.GStateRestore();
             p.SetCharacterSpacing(2);  // the PDF state is 1 again
             p.SetWordSpacing(3);
             p.SetHorizontalScaling(50);
             p.SetLeading(14);
             p.SetCharacterSpacing(1);
         },
         {"1 Tc", "q", "2 Tc", "3 Tw", "50 Tz", "14 TL", "Q", "2 Tc", "3 Tw", "50 Tz", "14 TL", "1 Tc"}},
        {"text objects, next line and matrix",
         [](TPagora&, TPgrPage& p) {
             p.EndText();
             p.BeginText();
             p.BeginText();
             p.MoveToNextLine();
             p.SetTextMatrix(1, 0, 0, 1, 12.34567f, -0.00001f);
             p.MoveTextPoint(10, 20);
             p.EndText();
             p.EndText();
         },
         {"BT", "T*", "1 0 0 1 12.3457 0 Tm", "10 822 Td", "ET"}},
    };
    for (const TLinesCase& c : cases) EXPECT_EQ(Join(Lines(c.Draw)), Join(c.Lines)) << c.Title;
}

// A later visit of a page appends to the content of the earlier ones, so it starts from the
// text state they leave: what differs from a new page object's state is written back first,
// and nothing when nothing differs.
TEST(PgrText, LaterVisitStartsFromTheTextStateOfANewPage) {
    const TLinesCase cases[] = {
        {"nothing changed", [](TPagora&, TPgrPage& p) { p.PutText(10, 10, 0, "a"); }, {}},
        {"spacing and scaling left changed",
         [](TPagora&, TPgrPage& p) {
             p.SetCharacterSpacing(6);
             p.SetHorizontalScaling(50);
             p.PutText(10, 10, 0, "a");
         },
         {"0 Tc", "100 Tz"}},
        {"every text state parameter left changed",
         [](TPagora&, TPgrPage& p) {
             p.SetCharacterSpacing(1);
             p.SetWordSpacing(2);
             p.SetHorizontalScaling(3);
             p.SetLeading(4);
             p.SetTextRise(5);
         },
         {"0 Tc", "0 Tw", "100 Tz", "0 TL", "0 Ts"}},
        {"changed inside a save that was restored",
         [](TPagora&, TPgrPage& p) {
             p.GStateSave();
             p.SetCharacterSpacing(6);
             p.SetTextRise(2);
             p.GStateRestore();
         },
         {}},
        {"changed and set back",
         [](TPagora&, TPgrPage& p) {
             p.SetHorizontalScaling(50);
             p.SetHorizontalScaling(100);
             p.SetTextRise(2);
             p.SetTextRise(0);
         },
         {}},
    };
    for (const TLinesCase& c : cases) {
        SCOPED_TRACE(c.Title);
        pgrtest::TMemoryDoc m;
        TPagora& doc = m.doc;
        c.Draw(doc, *doc.CurrentPage());
        doc.AddPage();
        doc.SetCurrentPageNumber(0);
        // The lines after page selection, which ends with "0 Tr".
        const auto& lines = doc.CurrentPage()->ContentLines();
        const auto selected = std::find(lines.begin(), lines.end(), "0 Tr");
        ASSERT_NE(selected, lines.end());
        EXPECT_EQ(Join(std::vector<std::string>(selected + 1, lines.end())), Join(c.Lines));
        // A third visit finds the state the second one left.
        doc.SetCurrentPageNumber(1);
        doc.SetCurrentPageNumber(0);
        EXPECT_EQ(doc.CurrentPage()->ContentLines().back(), "0 Tr");
        m.End();
    }

    // What a reader sees: the text of the second visit is as wide as the page measures it, and
    // its underline as long as the text.
    PGR_REQUIRE_TOOLS("pdftotext");
    float width = 0;
    const TWrittenPdf pdf([&](TPagora& doc) {
        TPgrPage& first = *doc.CurrentPage();
        first.SetFont("Arial", {}, 20);
        first.SetCharacterSpacing(6);
        first.SetHorizontalScaling(50);
        first.PutText(100, 100, 0, "Squeezed");
        doc.AddPage();
        doc.SetCurrentPageNumber(0);
        TPgrPage& again = *doc.CurrentPage();
        again.SetFont("Arial", {}, 20);
        again.SetCharacterSpacing(0);
        again.SetHorizontalScaling(100);
        again.PutText(100, 300, 0, "Plain");
        width = again.TextWidth("Plain");
    });
    const auto r = pgrtest::RunTool("pdftotext -f 1 -l 1 -bbox '" + pdf.Path + "' -");
    const std::size_t at = r.Output.find("\">Plain<");
    ASSERT_NE(at, std::string::npos) << r.Output;
    const std::size_t word = r.Output.rfind("<word ", at);
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ASSERT_EQ(std::sscanf(r.Output.c_str() + word, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &xMin,
                          &yMin, &xMax, &yMax),
              4)
        << r.Output;
    EXPECT_NEAR(xMax - xMin, width, 0.05);
}

// ---- measuring ----

TEST(PgrText, TextWidthIsTheSumOfAdvances) {
    // Advances of Liberation Sans and Liberation Mono in thousandths of an em: a 556, b 556,
    // blank 278, W 944, en dash 556, euro 556; every Courier New character 600.
    struct TCase {
        const char* Face;
        std::string Text;
        float Size, CharSpace, WordSpace, Scaling;
        double Width;
    };
    const TCase cases[] = {
        {"Arial", "", 10, 0, 0, 100, 0},
        {"Arial", "ab", 10, 0, 0, 100, 11.12},
        {"Arial", "W", 20, 0, 0, 100, 18.88},
        {"Arial", "\x96\x80", 10, 0, 0, 100, 11.12},  // en dash and euro of code page 1252
        {"Arial", "a b ", 10, 0, 0, 100, 16.68},
        {"Arial", "a b ", 10, 1, 2, 100, 16.68 + 4 + 2},  // the final blank gets no word spacing
        {"Arial", "a b ", 10, 0, -3, 100, 16.68},         // no negative word spacing
        {"Arial", "ab", 10, 0.5f, 0, 50, 5.56 + 1},
        {"Courier New", "W\x96i", 12, 0, 0, 100, 21.6},
        {"Courier New", "a b", 10, 0, 1, 200, 36 + 1},
    };
    for (const TCase& c : cases) {
        WriteDocument([&c](TPagora&, TPgrPage& p) {
            p.SetFont(c.Face, {}, c.Size);
            p.SetCharacterSpacing(c.CharSpace);
            p.SetWordSpacing(c.WordSpace);
            p.SetHorizontalScaling(c.Scaling);
            EXPECT_NEAR(p.TextWidth(c.Text), c.Width, 1e-4) << c.Face << " '" << c.Text << "'";
            p.DocScale = 2;
            EXPECT_NEAR(p.TextWidth(c.Text), c.Width / 2, 1e-4);
        });
    }
}

// Measurements come back in the units of positions (a font's size is given in them too), so a
// caller may add them to a position at any resolution, and the page places text and its
// decorations with them the same way.
TEST(PgrText, MetricsAndPositionsShareTheirUnits) {
    struct TSetup {
        const char* Title;
        int DocResolution, PageResolution;
        bool UserDefined;
        double PointsPerUnit;
    };
    const TSetup setups[] = {
        {"resolution 72", 72, 72, false, 1},
        {"document resolution 144", 144, 72, false, 0.5},
        {"page resolution 144", 72, 144, false, 0.5},
        {"both resolutions 144", 144, 144, false, 0.25},
        {"document resolution 300 on a user-defined page", 300, 72, true, 1},
    };
    // Arial 24 in API units: ascent 21.72; "Hi" is H 722 + i 222 = 22.656 wide, plus the
    // character spacing of 1 point after each of its two characters.
    const double ascent = kArialAscent * 24 / 1000.0, width = 22.656;
    const auto numbers = [](const std::string& line) {
        std::vector<double> v;
        std::istringstream in(line);
        for (double d; in >> d;) v.push_back(d);
        return v;
    };
    for (const TSetup& s : setups) {
        SCOPED_TRACE(s.Title);
        const double f = s.PointsPerUnit;
        const auto lines = Lines([&](TPagora& doc, TPgrPage& p) {
            doc.SetResolution(s.DocResolution);
            p.SetResolution(s.PageResolution);
            if (s.UserDefined) p.SetWidth(595);
            p.SetFont("Arial", {fsUnderline}, 24);
            EXPECT_NEAR(p.TextHeight("Hi"), ascent, 1e-4);
            p.SetCharacterSpacing(1);
            EXPECT_NEAR(p.TextWidth("Hi"), width + 2 / f, 1e-3);
            p.SetCharacterSpacing(0);
            p.PutText(100, 200, 0, "Hi");
            p.PutText(100, 200, 90, "Hi");
        });
        // Tc, Tc, then Tf BT Td Tj ET, the underline's m l l l f, and Tf BT Tm Tj ET.
        ASSERT_GE(lines.size(), 17u) << Join(lines);
        const double baseline = 842 - (200 + ascent) * f;
        const std::vector<double> td = numbers(lines[4]);
        ASSERT_EQ(td.size(), 2u) << lines[4];
        EXPECT_NEAR(td[0], 100 * f, 0.006);
        EXPECT_NEAR(td[1], baseline, 0.006);
        // The underline: 2 points below the baseline, 0.07 of the size thick, as wide as the text.
        const std::vector<double> corner = numbers(lines[7]), across = numbers(lines[8]), down = numbers(lines[9]);
        ASSERT_EQ(corner.size(), 2u);
        EXPECT_NEAR(corner[0], 100 * f, 0.006);
        EXPECT_NEAR(corner[1], baseline - 2, 0.006);
        EXPECT_NEAR(across[0] - corner[0], width * f, 0.011);
        EXPECT_NEAR(across[1] - down[1], 0.07 * 24 * f, 0.011);
        // At 90 degrees the text's top-left corner is (x, y): its baseline one ascent to the right.
        const std::vector<double> matrix = numbers(lines[14]);
        ASSERT_EQ(matrix.size(), 6u) << lines[14];
        EXPECT_NEAR(matrix[4], (100 + ascent) * f, 0.0001);
        EXPECT_NEAR(matrix[5], 842 - 200 * f, 0.0001);
    }
}
TEST(PgrText, GlyphTextIsMeasuredWithGlyphAdvances) {
    WriteDocument([](TPagora&, TPgrPage& p) {
        p.SetFont("Arial", {}, 10);
        // Cyrillic and Greek have their real widths (Zhe 923, Omega 748), not that of "?".
        EXPECT_NEAR(p.UnicodeTextWidth(u"\u0416\u03A9", 2), 16.71, 1e-4);
        EXPECT_NEAR(p.UnicodeTextWidth(u"a b", 3), 5.56 * 2 + 2.78, 1e-4);
        p.SetCharacterSpacing(1);
        p.SetWordSpacing(2);
        p.SetHorizontalScaling(50);
        EXPECT_NEAR(p.UnicodeTextWidth(u"a b", 3), 5.56 + 1.39 + 3 + 2, 1e-4);
        EXPECT_EQ(p.TextHeight("ignored"), 9.05);
    });
}

// ---- what readers see ----

TEST(PgrText, ReadersFindLatin1TextInEveryFaceAndStyle) {
    PGR_REQUIRE_TOOLS("pdftotext", "pdffonts");
    TTempDir dir;
    const char* faces[] = {"Arial", "Times New Roman", "Courier New"};
    const TFontStyles styles[] = {{}, {fsBold}, {fsItalic}, {fsBold, fsItalic}};
    // Latin-1 text in code page 1252, with the en dash and euro of that code page.
    const std::string text = "Gr\xFC\xDF" "e \xE0 No\xEBl \xC6\xD8\xC5 \xF1\xE7 \x96 \x80";
    const std::string path = WriteChecked(dir, "latin1.pdf", [&](TPagora&, TPgrPage& p) {
        float y = 50;
        for (const char* face : faces)
            for (TFontStyles style : styles) {
                p.SetFont(face, style, 12);
                p.PutText(50, y, 0, text);
                y += 30;
            }
    });
    const auto r = pgrtest::RunTool("pdftotext -layout -enc UTF-8 '" + path + "' -");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::istringstream in(r.Output);
    std::string line;
    int found = 0;
    while (std::getline(in, line))
        if (line.find("Grüße à Noël ÆØÅ ñç – €") != std::string::npos ||
            line.find("Grüße à Noël ÆØÅ ñ ç – €") != std::string::npos)
            ++found;
    EXPECT_EQ(found, 12) << r.Output;

    const auto fonts = pgrtest::RunTool("pdffonts '" + path + "'");
    for (const char* name : {"Helvetica-BoldOblique", "Times-Italic", "Courier-Bold"})
        EXPECT_NE(fonts.Output.find(name), std::string::npos) << fonts.Output;
}

TEST(PgrText, WordLandsWhereItWasPlaced) {
    PGR_REQUIRE_TOOLS("pdftotext");
    struct TCase {
        bool TopTextPosition;
        double Baseline;  // from the top of the page
    };
    for (const TCase c : {TCase{false, 100 + 18.1}, TCase{true, 100}}) {
        TTempDir dir;
        const std::string path = WriteChecked(dir, "word.pdf", [&c](TPagora&, TPgrPage& p) {
            p.TopTextPosition = c.TopTextPosition;
            p.SetFont("Arial", {}, 20);
            p.PutText(100, 100, 0, "Hello");
        });
        const auto r = pgrtest::RunTool("pdftotext -bbox '" + path + "' -");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        const std::size_t at = r.Output.find("<word ");
        ASSERT_NE(at, std::string::npos) << r.Output;
        ASSERT_EQ(std::sscanf(r.Output.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &xMin,
                              &yMin, &xMax, &yMax),
                  4)
            << r.Output;
        EXPECT_NEAR(xMin, 100, 0.01);
        // Hello: H 722, e 556, l 222, l 222, o 556 = 2278 at 20 points
        EXPECT_NEAR(xMax, 100 + 45.56, 0.01);
        // The reader's box spans the font's ascent (0.718 em for Helvetica) above the baseline
        // and its descent (0.207 em) below.
        EXPECT_NEAR(yMax - 0.207 * 20, c.Baseline, 0.05) << yMin << " " << yMax;
    }
}

// ---- refused calls ----

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Draws a line of text in the face the test chose, as simple or as glyph-id text.
void DrawLine(TPgrPage& p, bool glyphIds, float y, const std::string& text) {
    if (glyphIds)
        p.UnicodePutText(72, y, 0, std::u16string(text.begin(), text.end()));
    else
        p.PutText(72, y, 0, text);
}

// A call that must be refused, the message it raises, and what it would change if it were not.
struct TRefusal {
    const char* Title;
    std::function<void(TPagora&, TPgrPage&)> Call;
    const char* Message;
};

std::vector<TRefusal> RefusalsBetweenTexts() {
    const auto huge = 1e30f;
    return {
        {"PutText at x NaN", [](TPagora&, TPgrPage& p) { p.PutText(kNan, 100, 0, "x"); }, SNotFiniteNumber},
        {"PutText at y infinity", [](TPagora&, TPgrPage& p) { p.PutText(100, kInf, 0, "x"); }, SNotFiniteNumber},
        {"PutText turned NaN degrees", [](TPagora&, TPgrPage& p) { p.PutText(100, 100, kNan, "x"); }, SNotFiniteNumber},
        {"PutText too far out", [huge](TPagora&, TPgrPage& p) { p.PutText(huge, 100, 0, "x"); }, SNumberTooLarge},
        {"UnicodePutText at x NaN", [](TPagora&, TPgrPage& p) { p.UnicodePutText(kNan, 100, 0, u"x"); }, SNotFiniteNumber},
        {"UnicodePutText turned infinity degrees",
         [](TPagora&, TPgrPage& p) { p.UnicodePutText(100, 100, kInf, u"x\u00E9"); }, SNotFiniteNumber},
        {"UnicodePutText too far out", [huge](TPagora&, TPgrPage& p) { p.UnicodePutText(100, huge, 0, u"x"); },
         SNumberTooLarge},
        {"SetFont of size NaN", [](TPagora&, TPgrPage& p) { p.SetFont("DejaVu Serif", {fsBold}, kNan); }, SNotFiniteNumber},
        {"SetFont of size infinity", [](TPagora&, TPgrPage& p) { p.SetFont("DejaVu Sans", {}, kInf); }, SNotFiniteNumber},
        {"SetFont too large", [huge](TPagora&, TPgrPage& p) { p.SetFont("DejaVu Sans", {}, huge); }, SNumberTooLarge},
        {"SetFontAndSize of size NaN", [](TPagora&, TPgrPage& p) { p.SetFontAndSize("F0", kNan); }, SNotFiniteNumber},
        {"SetFontAndSize of a name with a zero byte",
         [](TPagora&, TPgrPage& p) { p.SetFontAndSize(std::string("F0\0x", 4), 12); }, SNameWithZeroByte},
        {"InvokeXObject of a name with a zero byte",
         [](TPagora&, TPgrPage& p) { p.InvokeXObject(std::string("\0Im0", 4)); }, SNameWithZeroByte},
        {"MoveTextPoint to infinity", [](TPagora&, TPgrPage& p) { p.MoveTextPoint(kInf, 0); }, SNotFiniteNumber},
        {"SetTextMatrix of NaN", [](TPagora&, TPgrPage& p) { p.SetTextMatrix(1, 0, 0, 1, kNan, 0); }, SNotFiniteNumber},
        {"PrintHyperlink at y NaN", [](TPagora&, TPgrPage& p) { p.PrintHyperlink(10, kNan, "x", "https://example.org"); },
         SNotFiniteNumber},
        {"paragraph text at a line far above the page",
         [huge](TPagora& doc, TPgrPage&) {
             doc.BeginParagraph(doc.CreateParagraph(0, jtLeft, 10, 10, 10, 10));
             doc.CurrentParagraph()->SetCurrentLine(-huge);
             doc.CurrentParagraph()->ShowText("x");
         },
         SNumberTooLarge},
        {"paragraph glyph text at a line far above the page",
         [huge](TPagora& doc, TPgrPage&) {
             doc.BeginParagraph(doc.CreateParagraph(0, jtLeft, 10, 10, 10, 10));
             doc.CurrentParagraph()->SetCurrentLine(-huge);
             doc.CurrentParagraph()->ShowUnicodeText(u"x");
         },
         SNumberTooLarge},
        {"paragraph glyph text indented too far",
         [huge](TPagora& doc, TPgrPage&) {
             doc.BeginParagraph(doc.CreateParagraph(-huge, jtLeft, 10, 10, 10, 10));
             doc.CurrentParagraph()->ShowUnicodeText(u"x");
         },
         SNumberTooLarge},
    };
}

}  // namespace

// A refused call between two texts in one face changes nothing: the file is the one written
// without it, and readers find both texts whole, in simple and in composite fonts.
TEST(PgrText, RefusedCallsBetweenTwoTextsChangeNothing) {
    PGR_REQUIRE_TOOLS("pdftotext");
    for (const bool glyphIds : {false, true}) {
        const auto write = [glyphIds](const TRefusal* refusal) {
            return WriteDocument([&](TPagora& doc, TPgrPage& p) {
                p.SetFont("DejaVu Sans", {}, 12);
                DrawLine(p, glyphIds, 72, "first 1");
                if (refusal) {
                    EXPECT_EQ(pgrtest::ErrorMessage([&] { refusal->Call(doc, p); }), refusal->Message);
                }
                DrawLine(p, glyphIds, 130, "second 2");
            });
        };
        const std::string plain = write(nullptr);
        for (const TRefusal& refusal : RefusalsBetweenTexts()) {
            SCOPED_TRACE(std::string(refusal.Title) + (glyphIds ? ", glyph ids" : ", simple text"));
            const std::string file = write(&refusal);
            EXPECT_EQ(file, plain);
            const pgrtest::TWrittenPdf pdf(file);
            const auto pages = pgrtest::PageTexts(pdf.Path);
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_NE(pages[0].find("first 1"), std::string::npos) << pages[0];
            EXPECT_NE(pages[0].find("second 2"), std::string::npos) << pages[0];
        }
    }
}
