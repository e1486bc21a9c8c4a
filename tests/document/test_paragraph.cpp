// Paragraph layout: where each justification puts its lines as pdftotext finds them, the
// continuation of left-justified text, page breaks (count, bottom margin, font and size on the
// new page), glyph-id text measured by its glyph advances, and the errors.
#include "document/PgrDocInternals.h"

#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"

#include <cmath>
#include <cstdio>

using namespace pagora;
using pgrtest::ErrorMessage;
using pgrtest::RunTool;
using pgrtest::TWrittenPdf;

namespace {

struct TBox {
    double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
};
struct TWord : TBox {
    std::string Text;
};
// One line of text as pdftotext -bbox-layout reports it, with its 1-based page.
struct TLine : TBox {
    int Page = 0;
    std::vector<TWord> Words;
    std::string Text() const {
        std::string s;
        for (const auto& w : Words) s += (s.empty() ? "" : " ") + w.Text;
        return s;
    }
};

// Reads the four coordinates after at ("xMin=..." of an element); at moves past them.
TBox ReadBox(const std::string& xml, std::size_t& at) {
    TBox b;
    std::sscanf(xml.c_str() + at, "xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &b.XMin, &b.YMin, &b.XMax,
                &b.YMax);
    at = xml.find('>', at) + 1;
    return b;
}

std::vector<TLine> LinesOf(const std::string& pdfPath) {
    const auto r = RunTool("pdftotext -bbox-layout '" + pdfPath + "' -");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    const std::string& xml = r.Output;
    std::vector<TLine> lines;
    int page = 0;
    for (std::size_t at = 0; at < xml.size();) {
        const std::size_t nextPage = xml.find("<page ", at);
        const std::size_t nextLine = xml.find("<line xMin=", at);
        if (nextLine == std::string::npos) break;
        if (nextPage < nextLine) {
            ++page;
            at = nextPage + 1;
            continue;
        }
        at = nextLine + 6;
        TLine line;
        static_cast<TBox&>(line) = ReadBox(xml, at);
        line.Page = page;
        const std::size_t end = xml.find("</line>", at);
        for (std::size_t w = xml.find("<word xMin=", at); w < end; w = xml.find("<word xMin=", w)) {
            w += 6;
            TWord word;
            static_cast<TBox&>(word) = ReadBox(xml, w);
            word.Text = xml.substr(w, xml.find("</word>", w) - w);
            line.Words.push_back(word);
        }
        lines.push_back(line);
        at = end;
    }
    return lines;
}

// A4 at 72 dots per inch.
constexpr double kWidth = 595, kHeight = 842;

// Arial (Liberation Sans) at size 12: the line height is its ascent.
constexpr double kLine12 = 905 * 12 / 1000.0;

const std::string kLorem =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
    "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex "
    "ea commodo consequat. ";

// A document whose first format is format, laid out by layout after Arial 12 is selected.
TWrittenPdf Laid(const TPgrParagraph& format, const std::function<void(TPagora&, TPgrPara&)>& layout,
                 int resolution = 72) {
    return TWrittenPdf([&](TPagora& doc) {
        doc.SetResolution(resolution);
        doc.CurrentPage()->SetFont("Arial", {}, 12);
        doc.CreateParagraph(format.Indention, format.Justification, format.LeftMargin, format.RightMargin,
                            format.TopMargin, format.BottomMargin);
        doc.BeginParagraph(1);
        layout(doc, *doc.CurrentParagraph());
    });
}

std::string NoBlanks(const std::string& text) {
    std::string s;
    for (char ch : text)
        if (ch != ' ') s += ch;
    return s;
}

// The text of the lines without blanks (readers drop the blanks at the ends of lines).
std::string Joined(const std::vector<TLine>& lines) {
    std::string s;
    for (const auto& l : lines) s += NoBlanks(l.Text());
    return s;
}

// The size of the first font selection in an uncompressed file.
std::string FirstTfSize(const std::string& file) {
    const std::size_t tf = file.find(" Tf\r\n");
    if (tf == std::string::npos) return "(none)";
    const std::size_t space = file.rfind(' ', tf - 1);
    return file.substr(space + 1, tf - space - 1);
}

}  // namespace

TEST(PgrParagraph, EachJustificationPlacesItsLines) {
    PGR_REQUIRE_TOOLS("pdftotext");
    const struct {
        const char* Title;
        TPgrParagraph Format;
        std::function<void(TPagora&, TPgrPara&)> Layout;
        std::function<void(const std::vector<TLine>&)> Check;
    } cases[] = {
        {"left: the first line indented, later lines at the left margin",
         {jtLeft, 30, 50, 60, 100, 50},
         [](TPagora&, TPgrPara& p) { p.ShowText(kLorem); },
         [](const std::vector<TLine>& lines) {
             ASSERT_GE(lines.size(), 3u);
             EXPECT_NEAR(lines[0].XMin, 80, 0.01);
             for (std::size_t i = 1; i < lines.size(); ++i) {
                 EXPECT_NEAR(lines[i].XMin, 50, 0.01) << i;
                 EXPECT_NEAR(lines[i].YMin - lines[i - 1].YMin, kLine12, 0.01) << i;
             }
             // Lines end at most one character past the right margin, and all but the last
             // reach it.
             for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
                 EXPECT_GT(lines[i].XMax, kWidth - 60 - 12) << i;
                 EXPECT_LT(lines[i].XMax, kWidth - 60 + 12) << i;
             }
         }},
        {"left: a second call goes on on the same line",
         {jtLeft, 0, 50, 50, 100, 50},
         [](TPagora&, TPgrPara& p) {
             p.ShowText("Hello ");
             p.ShowText("world");
         },
         [](const std::vector<TLine>& lines) {
             ASSERT_EQ(lines.size(), 1u);
             EXPECT_EQ(lines[0].Text(), "Hello world");
             ASSERT_EQ(lines[0].Words.size(), 2u);
             // "Hello " is 33.35 points wide at size 12 (advances 722, 556, 222, 222, 556, 278).
             EXPECT_NEAR(lines[0].Words[1].XMin, 50 + 2556 * 12 / 1000.0, 0.02);
         }},
        {"centre: each call moves down a line first and ignores the right margin",
         {jtCenter, 0, 100, 200, 100, 50},
         [](TPagora& doc, TPgrPara&) {
             doc.CreateParagraph(0, jtLeft, 0, 0, 100, 50);
             doc.BeginParagraph(2);
             doc.CurrentParagraph()->ShowText("Top");
             doc.BeginParagraph(1);
             doc.CurrentParagraph()->ShowText("One");
             doc.CurrentParagraph()->ShowText("Two");
         },
         [](const std::vector<TLine>& lines) {
             ASSERT_EQ(lines.size(), 3u);
             EXPECT_EQ(lines[1].Text(), "One");
             EXPECT_EQ(lines[2].Text(), "Two");
             // "One" is 1890 thousandths wide (778, 556, 556).
             EXPECT_NEAR(lines[1].XMin, kWidth / 2 + 100 / 2.0 - 1890 * 12 / 1000.0 / 2, 0.02);
             EXPECT_NEAR(lines[1].XMax + lines[1].XMin, kWidth + 100, 0.05);
             EXPECT_NEAR(lines[2].XMax + lines[2].XMin, kWidth + 100, 0.05);
             // "Top" stands at the top margin; "One" one empty line below it, "Two" after
             // another empty line.
             EXPECT_NEAR(lines[1].YMin - lines[0].YMin, kLine12, 0.01);
             EXPECT_NEAR(lines[2].YMin - lines[1].YMin, 2 * kLine12, 0.01);
         }},
        {"right: lines end at the right margin and break inside words",
         {jtRight, 20, 300, 40, 100, 50},
         [](TPagora&, TPgrPara& p) { p.ShowText("Unbreakablewordsbreakanywhereinsideoftheirletters"); },
         [](const std::vector<TLine>& lines) {
             ASSERT_GE(lines.size(), 2u);
             for (const auto& l : lines) EXPECT_NEAR(l.XMax, kWidth - 40, 0.05) << l.Text();
             EXPECT_EQ(Joined(lines), "Unbreakablewordsbreakanywhereinsideoftheirletters");
         }},
        {"right after a left continuation starts a new line",
         {jtLeft, 0, 50, 50, 100, 50},
         [](TPagora&, TPgrPara& p) {
             p.ShowText("Left ");
             p.SetJustification(jtRight);
             p.ShowText("Right");
         },
         [](const std::vector<TLine>& lines) {
             ASSERT_EQ(lines.size(), 2u);
             EXPECT_EQ(lines[1].Text(), "Right");
             EXPECT_NEAR(lines[1].XMax, kWidth - 50, 0.05);
             EXPECT_NEAR(lines[1].YMin - lines[0].YMin, kLine12, 0.01);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        const TWrittenPdf pdf = Laid(c.Format, c.Layout);
        pgrtest::ExpectQpdfClean(pdf.Path);
        c.Check(LinesOf(pdf.Path));
    }
}

TEST(PgrParagraph, FormatsAndErrors) {
    pgrtest::TMemoryDoc m;
    TPagora& doc = m.doc;
    TPgrPage& page = *doc.CurrentPage();
    EXPECT_EQ(doc.CreateParagraph(10, jtLeft, 20, 20, 50, 50), 1);
    EXPECT_EQ(doc.CreateParagraph(0, jtCenter, 20, 20, 50, 50), 2);
    const std::size_t lines = page.ContentLines().size();

    for (int index : {0, 3, -1}) EXPECT_EQ(ErrorMessage([&] { doc.BeginParagraph(index); }), SIncorrectParagraphIndex);
    EXPECT_EQ(doc.CurrentParagraph(), nullptr);
    EXPECT_EQ(TPgrInternals::Doc(doc).FActivePara, 0);

    // A paragraph object of its own still needs an active format.
    TPgrPara loose(doc);
    EXPECT_EQ(ErrorMessage([&] { loose.ShowText("x"); }), SCurrentParagraphNil);
    EXPECT_EQ(ErrorMessage([&] { loose.ShowUnicodeText(u"x"); }), SCurrentParagraphNil);
    doc.BeginParagraph(2);
    ASSERT_NE(doc.CurrentParagraph(), nullptr);
    EXPECT_EQ(doc.CurrentParagraph()->Justification(), jtCenter);
    EXPECT_EQ(doc.CurrentParagraph()->CurrentLine(), 50);
    doc.EndParagraph();
    EXPECT_EQ(doc.CurrentParagraph(), nullptr);
    EXPECT_EQ(ErrorMessage([&] { loose.ShowText("x"); }), SCurrentParagraphNil);
    EXPECT_EQ(page.ContentLines().size(), lines);

    // Margins wider than the page: refused before anything is drawn or added.
    doc.CreateParagraph(0, jtLeft, 300, 296, 50, 50);
    doc.BeginParagraph(3);
    for (const bool glyphIds : {false, true}) {
        EXPECT_EQ(ErrorMessage([&] {
                      if (glyphIds)
                          doc.CurrentParagraph()->ShowUnicodeText(u"text");
                      else
                          doc.CurrentParagraph()->ShowText("text");
                  }),
                  SParagraphNoRoom);
    }
    EXPECT_EQ(doc.PagesCount(), 1);
    EXPECT_EQ(doc.CurrentParagraph()->CurrentLine(), 50);
    EXPECT_TRUE(TPgrInternals::Doc(doc).FNewParaLine);
    EXPECT_EQ(page.ContentLines().size(), lines);

    // Exactly no room is room enough: a character a line.
    doc.CreateParagraph(0, jtLeft, 300, 295, 50, 50);
    doc.BeginParagraph(4);
    doc.CurrentParagraph()->ShowText("abc");
    EXPECT_EQ(doc.PagesCount(), 1);
    doc.EndDoc();
}

// A margin that is not a number compares false with every position, so the layout used to add
// empty pages until memory ran out. Such a format is refused where it is made, and a paragraph
// object whose public margins were made so afterwards refuses to lay out; nothing is drawn,
// added or moved.
TEST(PgrParagraph, MarginsThatAreNotNumbersAreRefused) {
    const float bad[] = {NAN, INFINITY, -INFINITY};
    const char* const fields[] = {"indention", "left", "right", "top", "bottom"};
    for (int field = 0; field < 5; ++field) {
        for (const float value : bad) {
            SCOPED_TRACE(std::string(fields[field]) + " = " + std::to_string(value));
            pgrtest::TMemoryDoc m;
            TPagora& doc = m.doc;
            TPgrPage& page = *doc.CurrentPage();
            page.SetFont("Arial", {}, 12);
            float v[5] = {0, 72, 72, 72, 72};
            v[field] = value;
            ASSERT_EQ(ErrorMessage([&] { doc.CreateParagraph(v[0], jtLeft, v[1], v[2], v[3], v[4]); }),
                      SParagraphMarginsNotFinite);
            EXPECT_EQ(TPgrInternals::Doc(doc).FParaLen, 0);
            EXPECT_EQ(ErrorMessage([&] { doc.BeginParagraph(1); }), SIncorrectParagraphIndex);

            // The same value put into the active object's own field.
            doc.CreateParagraph(0, jtLeft, 72, 72, 72, 72);
            doc.BeginParagraph(1);
            TPgrPara& para = *doc.CurrentParagraph();
            float* const own[] = {&para.Indention, &para.LeftMargin, &para.RightMargin, &para.TopMargin,
                                  &para.BottomMargin};
            *own[field] = value;
            const std::size_t lines = page.ContentLines().size();
            EXPECT_EQ(ErrorMessage([&] { para.ShowText("some text"); }), SParagraphMarginsNotFinite);
            EXPECT_EQ(ErrorMessage([&] { para.ShowUnicodeText(u"some text"); }), SParagraphMarginsNotFinite);
            EXPECT_EQ(doc.PagesCount(), 1);
            EXPECT_EQ(page.ContentLines().size(), lines);
            EXPECT_EQ(para.CurrentLine(), 72);
        }
    }

    // The current line the caller sets goes the same way.
    pgrtest::TMemoryDoc m;
    m.doc.CurrentPage()->SetFont("Arial", {}, 12);
    m.doc.CreateParagraph(0, jtLeft, 72, 72, 72, 72);
    m.doc.BeginParagraph(1);
    TPgrPara& para = *m.doc.CurrentParagraph();
    for (const float value : bad)
        EXPECT_EQ(ErrorMessage([&] { para.SetCurrentLine(value); }), SParagraphLineNotFinite);
    EXPECT_EQ(para.CurrentLine(), 72);
    para.ShowText("some text");
    EXPECT_EQ(m.doc.PagesCount(), 1);
}

TEST(PgrParagraph, LongTextContinuesOnNewPagesInTheSameFontAndSize) {
    PGR_REQUIRE_TOOLS("pdftotext", "pdfinfo");
    std::string longText;
    for (int i = 0; i < 120; ++i) longText += kLorem;
    const TPgrParagraph format{jtLeft, 20, 40, 40, 60, 80};
    const struct {
        const char* Title;
        int Resolution;
        std::function<void(TPagora&, TPgrPara&)> Layout;
    } cases[] = {
        {"one long text", 72, [&](TPagora&, TPgrPara& p) { p.ShowText(longText); }},
        {"one long text at resolution 144", 144, [&](TPagora&, TPgrPara& p) { p.ShowText(longText); }},
        {"one-line left calls", 72,
         [](TPagora&, TPgrPara& p) {
             for (int i = 0; i < 150; ++i) {
                 p.ShowText("Line " + std::to_string(i));
                 p.NewLine();
             }
         }},
        {"one-line centred calls", 72,
         [](TPagora&, TPgrPara& p) {
             p.SetJustification(jtCenter);
             for (int i = 0; i < 100; ++i) p.ShowText("Centred " + std::to_string(i));
         }},
        {"glyph-id text", 72,
         [&](TPagora&, TPgrPara& p) {
             std::u16string wide(longText.begin(), longText.end());
             p.ShowUnicodeText(wide);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        int pages = 0;
        float lineHeight = 0, pageHeight = 0;
        const TWrittenPdf pdf = Laid(
            format,
            [&](TPagora& doc, TPgrPara& p) {
                lineHeight = static_cast<float>(doc.CurrentPage()->TextHeight("W"));
                pageHeight = doc.CurrentPage()->Height();
                c.Layout(doc, p);
                pages = doc.PagesCount();
            },
            c.Resolution);
        pgrtest::ExpectQpdfClean(pdf.Path);
        const std::vector<TLine> lines = LinesOf(pdf.Path);
        ASSERT_FALSE(lines.empty());
        const auto info = RunTool("pdfinfo '" + pdf.Path + "'");
        EXPECT_NE(info.Output.find("\nPages:" + std::string(12 - std::to_string(pages).size(), ' ') +
                                   std::to_string(pages) + "\n"),
                  std::string::npos)
            << info.Output;
        ASSERT_GE(pages, 2);

        // Every text line selects the font at the same size, on every page.
        const std::string size = FirstTfSize(pdf.Bytes);
        EXPECT_EQ(pgrtest::Occurrences(pdf.Bytes, " " + size + " Tf\r\n"), pgrtest::Occurrences(pdf.Bytes, " Tf\r\n"));
        const double word0 = lines[0].Words.at(0).YMax - lines[0].Words.at(0).YMin;
        for (const auto& l : lines)
            for (const auto& w : l.Words) EXPECT_NEAR(w.YMax - w.YMin, word0, 0.01) << l.Page << " " << w.Text;
        // A line is as high as the font's ascent in the units of positions, whatever the
        // resolution; a reader's points are turned back into those units.
        EXPECT_NEAR(lineHeight, kLine12, 1e-3);
        const double pointsPerUnit = 72.0 / c.Resolution;

        // Line k of a page stands at the page's first line + k line heights (two for centred
        // calls, which leave an empty line before each) and must end above the bottom margin.
        const bool centred = std::string(c.Title).find("centred") != std::string::npos;
        const double firstTop = format.TopMargin + (centred ? lineHeight : 0);
        const double step = centred ? 2 * lineHeight : lineHeight;
        const int perPage =
            static_cast<int>((pageHeight - format.BottomMargin - format.TopMargin) / lineHeight) / (centred ? 2 : 1);
        std::vector<int> onPage(static_cast<std::size_t>(pages) + 1);
        for (const auto& l : lines) {
            const int k = onPage[static_cast<std::size_t>(l.Page)]++;
            const double top = firstTop + (l.YMin - lines[0].YMin) / pointsPerUnit;
            EXPECT_NEAR(top, firstTop + k * step, 0.01 / pointsPerUnit) << l.Page << " " << l.Text();
            EXPECT_LE(top + lineHeight, pageHeight - format.BottomMargin + 0.01) << l.Page << " " << l.Text();
        }
        // Every page but the last is full.
        for (int p = 1; p < pages; ++p) EXPECT_EQ(onPage[static_cast<std::size_t>(p)], perPage) << "page " << p;
        if (std::string(c.Title).find("long text") != std::string::npos) {
            EXPECT_EQ(Joined(lines), NoBlanks(longText));
        }
    }
}

// Glyph-id text in scripts outside the 8-bit code page breaks where its glyphs reach the right
// margin.
TEST(PgrParagraph, GlyphIdLinesEndAtTheRightMargin) {
    PGR_REQUIRE_TOOLS("pdftotext");
    const struct {
        const char* Face;
        std::u16string Text;
        double WidestEm;  // the widest character of the text, in ems
    } cases[] = {
        {"DejaVu Sans",
         u"Съешь же ещё этих мягких французских булок, да выпей чаю. Широкая электрификация южных губерний даст "
         u"мощный толчок подъёму сельского хозяйства. В чащах юга жил бы цитрус? Да, но фальшивый экземпляр!",
         1.0},
        {"WenQuanYi Zen Hei",
         u"天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜金生丽水玉出昆冈剑号巨阙"
         u"珠称夜光果珍李柰菜重芥姜海咸河淡鳞潜羽翔龙师火帝鸟官人皇始制文字乃服衣裳推位让国有虞陶唐",
         1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Face);
        for (const TPgrJustificationType justification : {jtLeft, jtRight}) {
            const TWrittenPdf pdf([&](TPagora& doc) {
                doc.CurrentPage()->SetFont(c.Face, {}, 14);
                doc.CreateParagraph(0, justification, 60, 80, 100, 50);
                doc.BeginParagraph(1);
                doc.CurrentParagraph()->ShowUnicodeText(c.Text);
            });
            pgrtest::ExpectQpdfClean(pdf.Path);
            const std::vector<TLine> lines = LinesOf(pdf.Path);
            ASSERT_GE(lines.size(), 3u);
            const double edge = kWidth - 80, oneChar = 14 * c.WidestEm;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_LT(lines[i].XMax, edge + oneChar) << i;
                if (i + 1 < lines.size() || justification == jtRight) {
                    EXPECT_GT(lines[i].XMax, edge - oneChar) << i;
                }
                if (justification == jtLeft) {
                    EXPECT_NEAR(lines[i].XMin, 60, 0.01) << i;
                }
            }
        }
    }
}
