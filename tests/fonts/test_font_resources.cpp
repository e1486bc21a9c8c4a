// Font resources of a page as readers see them: which fonts are embedded and how readers list
// them, the text readers extract, the embedded subsets (loaded by FreeType and fontTools and
// compared glyph by glyph with the installed face), the ToUnicode maps, and the entries of the
// font dictionaries and descriptors.
#include "document/PgrDocInternals.h"
#include "fonts/PgrTrueType.h"
#include <pagora/PgrCodePage.h>
#include "platform/PgrFontServices.h"

#include "support/PgrTestTools.h"
#include "support/PgrWrittenPdf.h"
#include "support/PgrFontTools.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

using namespace pagora;
using pgrtest::RunTool;
using pgrtest::TTempDir;

namespace {

using TDraw = std::function<void(TPgrPage&)>;

struct TDocSetup {
    bool Emulation = true;
    std::vector<std::string> NotEmbedded;
};

// A face whose name has blanks and parentheses, made from Liberation Sans into file; family
// is the name in UTF-8.
constexpr const char* kOddFace = "Odd (Face) Name";
bool MakeOddFont(const std::string& file, const std::string& family = kOddFace) {
    return RunTool("/usr/bin/python3 " + std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/make_odd_name_font.py '" + file +
                       "' '" + family + "' " + fonttest::kLiberation,
                   {"python3:fontTools"})
               .ExitCode == 0;
}

// Writes a one-page document after draw has run on its page, and returns its path.
std::string WritePdf(const TTempDir& dir, const std::string& name, const TDocSetup& setup, const TDraw& draw) {
    pgrtest::TFixedClockScope clock;
    TPagora doc;
    TMemoryStream out;
    doc.SetOutputStream(&out);
    doc.SetStandardFontEmulation(setup.Emulation);
    for (const std::string& font : setup.NotEmbedded) doc.NotEmbeddedFonts().Add(font);
    doc.BeginDoc();
    draw(*doc.CurrentPage());
    doc.EndDoc();
    const std::string path = dir.File(name);
    pgrtest::WriteFile(path, out.DataString());
    return path;
}

// qpdf checks the structure; ghostscript, stopping at the first error, and mutool draw the page
// without a word of complaint (mutool's note that it was built without colour management says
// nothing about the file).
void ExpectReadersAccept(const std::string& path) {
    PGR_REQUIRE_TOOLS("qpdf", "gs", "mutool");
    pgrtest::ExpectQpdfClean(path);
    const auto gs = RunTool("gs -q -dPDFSTOPONERROR -sDEVICE=nullpage -dBATCH -dNOPAUSE '" + path + "'");
    EXPECT_EQ(gs.ExitCode, 0) << gs.Output;
    EXPECT_EQ(gs.Output, "") << path;
    const auto mu = RunTool("mutool draw -o /dev/null '" + path + "'");
    EXPECT_EQ(mu.ExitCode, 0) << mu.Output;
    EXPECT_EQ(pgrtest::RendererMessages(mu.Output), "") << path;
}

// The document as our own reader loads it, with helpers to walk its fonts.
class TReadBack {
public:
    explicit TReadBack(const std::string& path) { doc_.LoadFromFile(path); }

    // The font dictionaries that pages name, in pool order (descendants are reached through
    // them).
    std::vector<TPgrDictionaryObject*> Fonts() const {
        std::vector<TPgrDictionaryObject*> fonts;
        for (const auto& object : TPgrInternals::Doc(doc_).IndirectObjects) {
            auto* dict = dynamic_cast<TPgrDictionaryObject*>(object.get());
            if (dict && NameOf(dict, "Type") == "Font" && NameOf(dict, "Subtype") != "CIDFontType2")
                fonts.push_back(dict);
        }
        return fonts;
    }
    TPgrObject* Value(const TPgrDictionaryObject* dict, const std::string& key) const {
        return dict ? TPgrInternals::Doc(doc_).Resolve(dict->ValueOf(key)) : nullptr;
    }
    TPgrDictionaryObject* Dict(const TPgrDictionaryObject* dict, const std::string& key) const {
        return dynamic_cast<TPgrDictionaryObject*>(Value(dict, key));
    }
    TPgrArrayObject* Array(const TPgrDictionaryObject* dict, const std::string& key) const {
        return dynamic_cast<TPgrArrayObject*>(Value(dict, key));
    }
    // A name entry (our reader decodes its #xx escapes).
    std::string NameOf(const TPgrDictionaryObject* dict, const std::string& key) const {
        auto* name = dynamic_cast<TPgrNameObject*>(Value(dict, key));
        return name ? name->Value : "(none)";
    }
    // An integer entry; -999999 when missing.
    long long Int(const TPgrDictionaryObject* dict, const std::string& key) const {
        auto* number = dynamic_cast<TPgrNumericObject*>(Value(dict, key));
        return number ? number->AsInteger() : -999999;
    }
    float Real(const TPgrDictionaryObject* dict, const std::string& key) const {
        auto* number = dynamic_cast<TPgrNumericObject*>(Value(dict, key));
        return number ? number->Value() : -999999.0f;
    }
    // The decoded data of a stream entry, and its /Length1; empty when there is no stream.
    std::string StreamData(const TPgrDictionaryObject* dict, const std::string& key, long long* length1 = nullptr) const {
        auto* stream = dynamic_cast<TPgrStreamObject*>(Value(dict, key));
        if (!stream) return {};
        EXPECT_EQ(NameOf(stream->Dictionary.get(), "Filter"), "(none)") << "the filter is an array";
        auto* filters = Array(stream->Dictionary.get(), "Filter");
        EXPECT_TRUE(filters && filters->Count() == 1) << key;
        std::string data;
        EXPECT_TRUE(TPgrInternals::DecodeStream(doc_, "FlateDecode", stream->Stream.DataString(), data)) << key;
        if (length1) *length1 = Int(stream->Dictionary.get(), "Length1");
        return data;
    }
    TPgrDictionaryObject* Descendant(const TPgrDictionaryObject* font) const {
        auto* descendants = Array(font, "DescendantFonts");
        if (!descendants || descendants->Count() != 1) return nullptr;
        return dynamic_cast<TPgrDictionaryObject*>(TPgrInternals::Doc(doc_).Resolve(descendants->GetIndexedItem(0)));
    }
    TPgrDictionaryObject* Descriptor(const TPgrDictionaryObject* font) const {
        const TPgrDictionaryObject* d = NameOf(font, "Subtype") == "Type0" ? Descendant(font) : font;
        return Dict(d, "FontDescriptor");
    }
    std::vector<long long> Ints(const TPgrArrayObject* array) const {
        std::vector<long long> values;
        if (!array) return values;
        for (const auto& item : array->Items) {
            auto* number = dynamic_cast<TPgrNumericObject*>(TPgrInternals::Doc(doc_).Resolve(item.get()));
            values.push_back(number ? number->AsInteger() : -999999);
        }
        return values;
    }

private:
    TPagora doc_;
};

// ---- FreeType ----

class TFreeType {
public:
    TFreeType() { EXPECT_EQ(FT_Init_FreeType(&library_), 0); }
    ~TFreeType() {
        for (FT_Face face : faces_) FT_Done_Face(face);
        FT_Done_FreeType(library_);
    }
    TFreeType(const TFreeType&) = delete;
    TFreeType& operator=(const TFreeType&) = delete;
    FT_Face Memory(const std::string& bytes) {
        buffers_.push_back(std::make_unique<std::string>(bytes));
        FT_Face face = nullptr;
        const std::string& held = *buffers_.back();
        if (FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(held.data()), static_cast<FT_Long>(held.size()),
                               0, &face) != 0)
            return nullptr;
        faces_.push_back(face);
        return face;
    }
    FT_Face File(const std::string& path, int index) {
        FT_Face face = nullptr;
        if (FT_New_Face(library_, path.c_str(), index, &face) != 0) return nullptr;
        faces_.push_back(face);
        return face;
    }

private:
    FT_Library library_ = nullptr;
    std::vector<FT_Face> faces_;
    std::vector<std::unique_ptr<std::string>> buffers_;
};

struct TOutline {
    std::vector<std::pair<FT_Pos, FT_Pos>> Points;
    std::vector<char> Tags;
    std::vector<short> Contours;
    FT_Pos Advance = 0;
    bool operator==(const TOutline&) const = default;
};

// The glyph's outline in font units, composite glyphs resolved into their components.
TOutline OutlineOf(FT_Face face, FT_UInt glyph) {
    TOutline o;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) {
        o.Advance = -1;
        return o;
    }
    const FT_Outline& outline = face->glyph->outline;
    for (int i = 0; i < outline.n_points; ++i) o.Points.emplace_back(outline.points[i].x, outline.points[i].y);
    o.Tags.assign(outline.tags, outline.tags + outline.n_points);
    o.Contours.assign(outline.contours, outline.contours + outline.n_contours);
    o.Advance = face->glyph->metrics.horiAdvance;
    return o;
}

bool SelectCharmap(FT_Face face, int platform, int encoding) {
    for (int i = 0; i < face->num_charmaps; ++i)
        if (face->charmaps[i]->platform_id == platform && face->charmaps[i]->encoding_id == encoding)
            return FT_Set_Charmap(face, face->charmaps[i]) == 0;
    return false;
}

// fontTools reads every table of the font.
void ExpectFontToolsReads(const TTempDir& dir, const std::string& bytes, const std::string& what) {
    const std::string path = dir.File("subset.ttf");
    pgrtest::WriteFile(path, bytes);
    fonttest::ExpectFontToolsReads(path, what);
}

// ---- ToUnicode maps ----

// Checks that a ToUnicode map is a character map readers parse: a CMapName that is one
// PostScript name, a code space of the code length covering every code, bfchar blocks of at
// most 100 entries whose counts match; returns the mappings it holds.
std::map<unsigned, char16_t> ParseToUnicode(const std::string& text, int codeBytes) {
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t eol = text.find("\r\n", pos);
        if (eol == std::string::npos) {
            ADD_FAILURE() << "a line without CR LF: " << text.substr(pos);
            break;
        }
        lines.push_back(text.substr(pos, eol - pos));
        pos = eol + 2;
    }
    const std::size_t digits = static_cast<std::size_t>(codeBytes) * 2;
    std::map<unsigned, char16_t> mappings;
    bool named = false, registry = false, space = false, ended = false;
    std::size_t blocks = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.starts_with("/CMapName /") && l.ends_with(" def")) {
            const std::string name = l.substr(11, l.size() - 15);
            named = !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
                return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.' || ch == '+' || ch == '-';
            });
        }
        if (l.starts_with("/Registry (") && l.ends_with(") /Ordering (T42UV) /Supplement 0 >> def")) {
            // Parentheses inside the string are escaped, so the string ends where it should.
            const std::string inner = l.substr(11, l.size() - 11 - 40);
            registry = true;
            for (std::size_t k = 0; k < inner.size(); ++k) {
                if (inner[k] == '\\') ++k;
                else if (inner[k] == '(' || inner[k] == ')') registry = false;
            }
        }
        if (l == "1 begincodespacerange <" + std::string(digits, '0') + "> <" + std::string(digits, 'F') +
                     "> endcodespacerange")
            space = true;
        if (l == "endcmap CMapName currentdict /CMap defineresource pop end end") ended = true;
        if (!l.ends_with(" beginbfchar")) continue;
        ++blocks;
        const std::size_t count = std::stoul(l);
        EXPECT_LE(count, 100u);
        EXPECT_GT(count, 0u);
        std::size_t k = 0;
        for (++i; i < lines.size() && lines[i] != "endbfchar"; ++i, ++k) {
            const std::string& entry = lines[i];
            if (entry.size() != digits + 9 || entry[0] != '<' || entry.substr(digits + 1, 3) != "> <" ||
                entry.back() != '>') {
                ADD_FAILURE() << "not a mapping line: " << entry;
                continue;
            }
            const unsigned code = static_cast<unsigned>(std::stoul(entry.substr(1, digits), nullptr, 16));
            EXPECT_EQ(mappings.count(code), 0u) << "code mapped twice: " << entry;
            mappings[code] = static_cast<char16_t>(std::stoul(entry.substr(digits + 4, 4), nullptr, 16));
        }
        EXPECT_EQ(k, count) << "the count before beginbfchar";
    }
    EXPECT_TRUE(named && registry && space && ended) << text;
    EXPECT_EQ(blocks, (mappings.size() + 99) / 100);
    return mappings;
}

// A subset's name: six capital letters and a plus sign before the font's own name.
bool IsSubsetName(const std::string& name) {
    return name.size() > 7 && name[6] == '+' &&
           std::all_of(name.begin(), name.begin() + 6, [](char ch) { return ch >= 'A' && ch <= 'Z'; });
}

// UTF-16 text without blanks, line and page breaks.
std::u16string WithoutBlanks(const std::u16string& s) {
    std::u16string out;
    for (char16_t c : s)
        if (c != u' ' && c != u'\n' && c != u'\r' && c != u'\f') out += c;
    return out;
}

// What pdftotext reads from the file, as UTF-16 (it writes big-endian units).
std::u16string ExtractedText(const std::string& path) {
    const auto r = RunTool("pdftotext -enc UTF-16 '" + path + "' -");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < r.Output.size(); i += 2)
        text += static_cast<char16_t>((static_cast<unsigned char>(r.Output[i]) << 8) | static_cast<unsigned char>(r.Output[i + 1]));
    return text;
}

std::string Family(const std::string& face, TFontStyles style) {
    return face + (style.Contains(fsBold) ? " bold" : "") + (style.Contains(fsItalic) ? " italic" : "");
}

}  // namespace

// ---- which fonts are embedded, and how readers list them ----

TEST(PgrFontRes, ReadersListTheFontsTheEmbeddingRulesGive) {
    PGR_REQUIRE_TOOLS("pdffonts");
    struct TCase {
        bool Emulation;
        const char* Listed;  // in NotEmbeddedFonts, or nullptr
        const char* Face;
        TFontStyles Style;
        TFontCharset Charset;
        int Kind;  // 0 simple text, 1 glyph-id text, 2 vertical glyph-id text, 3 empty glyph-id text
        // What pdffonts shows: the name without a subset tag, type, encoding, emb, sub, uni.
        const char* Name;
        const char* Type;
        const char* Encoding;
        const char* Flags;  // emb sub uni
    };
    const TCase cases[] = {
        // Standard fonts under emulation are the reader's own, in character set 0 only.
        {true, nullptr, "Arial", {}, 0, 0, "Helvetica", "Type 1", "WinAnsi", "no no no"},
        {true, nullptr, "Courier New", {fsBold, fsItalic}, 0, 0, "Courier-BoldOblique", "Type 1", "WinAnsi", "no no no"},
        {true, nullptr, "ZapfDingbats", {}, 0, 0, "ZapfDingbats", "Type 1", "ZapfDingbats", "no no no"},
        {true, nullptr, "Arial", {fsBold}, 204, 0, "Helvetica-Bold", "TrueType", "WinAnsi", "yes yes yes"},
        {true, nullptr, "Times New Roman", {fsItalic}, 161, 0, "Times-Italic", "TrueType", "WinAnsi", "yes yes yes"},
        {true, nullptr, "Arial", {}, 0, 1, "Helvetica", "CID TrueType", "Identity-H", "yes yes yes"},
        {true, nullptr, "Arial", {}, 0, 2, "Helvetica", "CID TrueType", "Identity-V", "yes yes yes"},
        {true, nullptr, "Arial", {}, 0, 3, "Helvetica", "CID TrueType", "Identity-H", "yes yes yes"},
        // Without emulation every font carries its subset.
        {false, nullptr, "Arial", {}, 0, 0, "Helvetica", "TrueType", "WinAnsi", "yes yes no"},
        {false, nullptr, "DejaVu Sans", {}, 0, 0, "DejaVu Sans", "TrueType", "WinAnsi", "yes yes no"},
        {false, nullptr, "ZapfDingbats", {}, 0, 0, "ZapfDingbats", "TrueType", "WinAnsi", "yes yes no"},
        // A listed base name in character set 0 goes without a file; in another set it is
        // embedded all the same, and glyph-id text always needs its font file.
        {false, "Helvetica", "Arial", {}, 0, 0, "Helvetica", "Type 1", "WinAnsi", "no no no"},
        {false, "DejaVu Sans-Bold", "DejaVu Sans", {fsBold}, 0, 0, "DejaVu Sans-Bold", "TrueType", "WinAnsi", "no no no"},
        {true, "Helvetica-Bold", "Arial", {fsBold}, 204, 0, "Helvetica-Bold", "TrueType", "WinAnsi", "yes yes yes"},
        {false, "Helvetica", "Arial", {}, 0, 1, "Helvetica", "CID TrueType", "Identity-H", "yes yes yes"},
        {true, "WenQuanYi Zen Hei", "WenQuanYi Zen Hei", {}, 0, 2, "WenQuanYi Zen Hei", "CID TrueType", "Identity-V",
         "yes yes yes"},
        // The name is compared exactly.
        {false, "helvetica", "Arial", {}, 0, 0, "Helvetica", "TrueType", "WinAnsi", "yes yes no"},
        // The standard PDF names find their metric-compatible faces and keep their names.
        {true, nullptr, "Helvetica", {fsBold}, 0, 0, "Helvetica-Bold", "Type 1", "WinAnsi", "no no no"},
        {false, nullptr, "Times-Roman", {}, 0, 0, "Times-Roman", "TrueType", "WinAnsi", "yes yes no"},
        {false, nullptr, "Courier", {}, 0, 0, "Courier", "TrueType", "WinAnsi", "yes yes no"},
        {true, nullptr, "Times-BoldItalic", {}, 0, 1, "Times-BoldItalic", "CID TrueType", "Identity-H", "yes yes yes"},
    };
    TTempDir dir;
    int row = 0;
    for (const TCase& c : cases) {
        const std::string what = "row " + std::to_string(row++) + ": " + Family(c.Face, c.Style);
        TDocSetup setup{c.Emulation, {}};
        if (c.Listed) setup.NotEmbedded.push_back(c.Listed);
        const std::string path = WritePdf(dir, "row.pdf", setup, [&c](TPgrPage& p) {
            p.SetFont(c.Face, c.Style, 12, c.Charset, c.Kind == 2);
            if (c.Kind == 0)
                p.PutText(20, 20, 0, "Abc \xE9\xF0");
            else
                p.UnicodePutText(20, 20, 0, c.Kind == 3 ? u"" : u"Abc\u00E9\u0416");
        });
        const auto r = RunTool("pdffonts '" + path + "'");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        // The columns stand where the header's titles stand; one row follows the dashes.
        std::istringstream lines(r.Output);
        std::vector<std::string> held;
        for (std::string l; std::getline(lines, l);) held.push_back(l);
        ASSERT_EQ(held.size(), 3u) << what << "\n" << r.Output;
        const std::string& head = held[0];
        const std::string& row = held[2];
        const auto column = [&](const char* title, const char* next) {
            const std::size_t from = head.find(title), to = head.find(next);
            std::string cell = row.substr(from, to - from);
            while (!cell.empty() && cell.back() == ' ') cell.pop_back();
            return cell;
        };
        std::string name = column("name", "type");
        const bool tagged = IsSubsetName(name);
        if (tagged) name = name.substr(7);
        EXPECT_EQ(name, c.Name) << what;
        EXPECT_EQ(column("type", "encoding"), c.Type) << what;
        EXPECT_EQ(column("encoding", "emb"), c.Encoding) << what;
        const std::string sub = column("sub", "uni");
        EXPECT_EQ(column("emb", "sub") + " " + sub + " " + column("uni", "object ID"), c.Flags) << what;
        EXPECT_EQ(tagged, sub == "yes") << what;
        ExpectReadersAccept(path);
    }
}

// Font look-ups are remembered for the whole process, but only for the catalogue they were made
// in: a face that only a test folder holds is the document's font while the folder is the
// catalogue, and is no longer taken for installed once the system's fonts are back.
TEST(PgrFontRes, RememberedLookUpsFollowTheCatalogue) {
    PGR_REQUIRE_TOOLS("python3:fontTools");
    const std::string oddFace = kOddFace;
    const std::string oddFile = fonttest::ScratchDir() + "/odd-name-lookups.ttf";
    ASSERT_TRUE(MakeOddFont(oddFile));
    TTempDir dir;
    auto baseFont = [&](const std::string& name) {
        const std::string path = WritePdf(dir, name, {false, {}}, [&](TPgrPage& p) {
            p.SetFont(oddFace, {}, 12, 0, false);
            p.UnicodePutText(30, 30, 0, u"Odd");
        });
        TReadBack pdf(path);
        const auto fonts = pdf.Fonts();
        return fonts.size() == 1 ? pdf.NameOf(fonts[0], "BaseFont") : std::string("(no single font)");
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            fonttest::TCatalogueScope catalogue(fonttest::MakeCatalogue("lookups", {oddFile}, false));
            EXPECT_NE(baseFont("odd.pdf").find("Odd"), std::string::npos);
        }
        EXPECT_EQ(baseFont("system.pdf").find("Odd"), std::string::npos);
    }
}

// A face name holding bytes that names escape ('#', '/', a letter outside ASCII) becomes base
// names that readers take and that read back as the face's own name, in both font forms.
TEST(PgrFontRes, FaceNamesWithEscapedBytesBecomeBaseNames) {
    PGR_REQUIRE_TOOLS("python3:fontTools", "pdftotext", "pdffonts");
    const std::string face = "Odd #20/Face \xE9";  // in the system code page, as SetFont takes it
    const std::string file = fonttest::ScratchDir() + "/escaped-name.ttf";
    ASSERT_TRUE(MakeOddFont(file, "Odd #20/Face \xC3\xA9"));
    fonttest::TCatalogueScope catalogue(fonttest::MakeCatalogue("escaped", {file}, false));
    TTempDir dir;
    const std::string path = WritePdf(dir, "escaped.pdf", {false, {}}, [&](TPgrPage& p) {
        p.SetFont(face, {}, 12, 0, false);
        p.PutText(30, 30, 0, "Plain");
        p.UnicodePutText(30, 80, 0, u"Wide");
    });
    ExpectReadersAccept(path);
    const std::string text = RunTool("pdftotext '" + path + "' -").Output;
    EXPECT_NE(text.find("Plain"), std::string::npos) << text;
    EXPECT_NE(text.find("Wide"), std::string::npos) << text;
    // Each font, simple and composite, names the face after its subset tag (the list shows
    // the name's bytes).
    const std::string listed = RunTool("pdffonts '" + path + "'").Output;
    EXPECT_EQ(pgrtest::Occurrences(listed, "+Odd #20/Face \xE9 "), 2u) << listed;
    TReadBack pdf(path);
    const auto fonts = pdf.Fonts();
    ASSERT_EQ(fonts.size(), 2u);
    for (const TPgrDictionaryObject* font : fonts) {
        const std::string base = pdf.NameOf(font, "BaseFont");
        EXPECT_EQ(base.substr(base.find('+') + 1), face);
        EXPECT_EQ(pdf.NameOf(pdf.Descriptor(font), "FontName"), base);
    }
}

// ---- text and subsets ----

TEST(PgrFontRes, ReadersGetTheTextAndSubsetsShowTheFacesGlyphs) {
    PGR_REQUIRE_TOOLS("pdftotext", "python3:fontTools");
    const std::string oddFace = kOddFace;
    const std::string oddFile = fonttest::ScratchDir() + "/odd-name.ttf";
    ASSERT_TRUE(MakeOddFont(oddFile));
    std::u16string many;  // 149 distinct characters: two blocks of the map
    for (char16_t u = 0x0410; u < 0x0450; ++u) many += u;
    for (char16_t u = 0x0391; u < 0x03AA; ++u)
        if (u != 0x03A2) many += u;
    for (char16_t u = 0x03B1; u < 0x03CA; ++u) many += u;
    for (char16_t u = u'A'; u <= u'Z'; ++u) many += u;
    many += u"0123456789";

    struct TCase {
        const char* Title;
        std::string Face;
        TFontStyles Style;
        TFontCharset Charset;
        bool Unicode, Vertical;
        std::string Text;       // simple text: 8-bit codes of the character set's code page
        std::u16string Wide;    // glyph-id text
        const char* Catalogue;  // a folder of its own for the fixture face, or nullptr
    };
    const TCase cases[] = {
        // "é", "Å", "Ø" and "ß" are composite glyphs in these faces, built from others.
        {"Latin simple", "Arial", {}, 0, false, false, "Gr\xFC\xDF" "e \xE0 No\xEBl \xC5\xD8 \x80 \x96 (x)", u"", nullptr},
        {"Latin simple, bold italic", "Courier New", {fsBold, fsItalic}, 0, false, false, "\xC9t\xE9 \xE7" "a", u"", nullptr},
        {"Cyrillic simple", "Arial", {fsBold}, 204, false, false, "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0!", u"", nullptr},
        {"Greek simple", "Times New Roman", {fsItalic}, 161, false, false, "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1 \xEA\xFC\xF3\xEC\xE5",
         u"", nullptr},
        {"Latin glyph ids", "Times New Roman", {fsBold}, 0, true, false, "", u"Gr\u00FC\u00DFe \u00C5\u00D8 No\u00EBl",
         nullptr},
        {"Cyrillic glyph ids", "Arial", {}, 0, true, false, "", u"\u041F\u0440\u0438\u0432\u0435\u0442", nullptr},
        {"Greek glyph ids", "Courier New", {fsItalic}, 0, true, false, "", u"\u03A9\u03BC\u03AD\u03B3\u03B1", nullptr},
        {"CJK glyph ids", "WenQuanYi Zen Hei", {}, 0, true, false, "", u"\u4E2D\u6587\u5B57\u9AD4 abc", nullptr},
        {"CJK vertical", "WenQuanYi Zen Hei", {}, 134, true, true, "", u"\u7E26\u66F8\u304D", nullptr},
        {"many characters", "DejaVu Sans", {}, 0, true, false, "", many, nullptr},
        {"face name with blanks and parentheses", oddFace, {}, 0, true, false, "", u"Odd \u00E9", "odd"},
        {"face name with blanks and parentheses, simple", oddFace, {}, 204, false, false, "\xC0\xC1 ()", u"", "odd"},
    };
    TFreeType ft;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Title);
        std::unique_ptr<fonttest::TCatalogueScope> catalogue;
        if (c.Catalogue) catalogue = std::make_unique<fonttest::TCatalogueScope>(fonttest::MakeCatalogue(c.Catalogue, {oddFile}, false));
        TTempDir dir;
        const std::string path = WritePdf(dir, "text.pdf", {false, {}}, [&c](TPgrPage& p) {
            p.SetFont(c.Face, c.Style, 5, c.Charset, c.Vertical);
            if (c.Unicode)
                p.UnicodePutText(30, 30, 0, c.Wide);
            else
                p.PutText(30, 30, 0, c.Text);
        });
        ExpectReadersAccept(path);

        // The characters the text stands for.
        const int codePage = TTrueTypeTables::CharsetCodePage(c.Charset);
        const std::u16string wide = c.Unicode ? c.Wide : CodePageToWide(codePage, c.Text);
        EXPECT_EQ(WithoutBlanks(ExtractedText(path)), WithoutBlanks(wide));

        TReadBack pdf(path);
        const auto fonts = pdf.Fonts();
        ASSERT_EQ(fonts.size(), 1u);
        const TPgrDictionaryObject* font = fonts[0];
        long long length1 = 0;
        const std::string subset = pdf.StreamData(pdf.Descriptor(font), "FontFile2", &length1);
        ASSERT_FALSE(subset.empty());
        EXPECT_EQ(length1, static_cast<long long>(subset.size()));
        ExpectFontToolsReads(dir, subset, c.Title);

        FT_Face embedded = ft.Memory(subset);
        ASSERT_NE(embedded, nullptr);
        const auto face = catalogue ? nullptr
                                    : TFontFace::Select(c.Face, c.Style.Contains(fsBold) ? FW_BOLD : FW_NORMAL,
                                                        c.Style.Contains(fsItalic));
        FT_Face original = face ? ft.File(face->FileName(), face->FaceIndex()) : ft.File(oddFile, 0);
        ASSERT_NE(original, nullptr);
        ASSERT_TRUE(SelectCharmap(original, 3, 1) || SelectCharmap(original, 3, 10));
        if (!c.Unicode) {
            ASSERT_TRUE(SelectCharmap(embedded, 3, 0));
        }

        // Each character reaches the original glyph's outline: through the code in the simple
        // form's character map, or by the glyph id itself in the composite form.
        for (std::size_t i = 0; i < wide.size(); ++i) {
            const char16_t u = wide[i];
            if (u == u' ') continue;
            const FT_UInt glyph = FT_Get_Char_Index(original, u);
            ASSERT_NE(glyph, 0u) << "the face lacks U+" << std::hex << static_cast<unsigned>(u);
            const FT_UInt inSubset =
                c.Unicode ? glyph : FT_Get_Char_Index(embedded, 0xF000 + static_cast<unsigned char>(c.Text[i]));
            ASSERT_NE(inSubset, 0u) << "U+" << std::hex << static_cast<unsigned>(u);
            EXPECT_EQ(OutlineOf(embedded, inSubset), OutlineOf(original, glyph)) << "U+" << std::hex << static_cast<unsigned>(u);
        }

        // The ToUnicode map: glyph ids (composite) or the codes of other code pages (simple)
        // back to the characters.
        const std::string map = pdf.StreamData(font, "ToUnicode", &length1);
        if (c.Unicode || codePage != 1252) {
            ASSERT_FALSE(map.empty());
            EXPECT_EQ(length1, static_cast<long long>(map.size()));
            const auto mappings = ParseToUnicode(map, c.Unicode ? 2 : 1);
            for (std::size_t i = 0; i < wide.size(); ++i) {
                const unsigned code = c.Unicode ? FT_Get_Char_Index(original, wide[i]) : static_cast<unsigned char>(c.Text[i]);
                ASSERT_EQ(mappings.count(code), 1u) << code;
                EXPECT_EQ(mappings.at(code), wide[i]) << code;
            }
        } else {
            EXPECT_TRUE(map.empty());
        }
    }
}

// Glyph-id text in several faces, one of them used twice, with characters some faces lack and
// one that no face has: readers get back every character a face shows, each font's map lists
// only the characters drawn in it, and the placeholder (glyph 0) stands for no text and
// advances by its own width.
TEST(PgrFontRes, TextInSeveralFacesReadsBackAsWritten) {
    PGR_REQUIRE_TOOLS("pdftotext");
    const std::u16string noFace = u"\U0001F600";  // two surrogate units, which no character map holds
    struct TLine {
        const char* Face;
        TFontStyles Style;
        const char* Name;  // the base name without the subset tag
        std::u16string Text;
    };
    const TLine lines[] = {
        {"Arial", {}, "Helvetica", u"Hello, world"},
        {"WenQuanYi Zen Hei", {}, "WenQuanYi Zen Hei", u"\u4F60\u597D\u4E16\u754C Zen"},
        {"Times New Roman", {fsBold}, "Times-Bold", u"Gr\u00FC\u00DFe " + noFace + u" end"},
        {"Arial", {}, "Helvetica", u"\u4F60 was " + noFace + u" here"},  // Arial lacks the CJK character
        {"Courier New", {fsItalic}, "Courier-Oblique", u"\u03A9\u03BC\u03AD\u03B3\u03B1"},
    };
    TTempDir dir;
    const std::string path = WritePdf(dir, "mixed.pdf", {false, {}}, [&lines](TPgrPage& p) {
        float y = 30;
        for (const TLine& line : lines) {
            p.SetFont(line.Face, line.Style, 12);
            p.UnicodePutText(30, y, 0, line.Text);
            y += 30;
        }
    });
    ExpectReadersAccept(path);

    // What each font shows: the units its face has, by glyph id; and the text a reader can
    // give back, which leaves out only what no face showed.
    TFreeType ft;
    std::map<std::string, std::map<unsigned, char16_t>> shown;  // base name: glyph -> unit
    std::map<std::string, long long> placeholderWidth;
    std::u16string expected;
    for (const TLine& line : lines) {
        const auto face = TFontFace::Select(line.Face, line.Style.Contains(fsBold) ? FW_BOLD : FW_NORMAL,
                                            line.Style.Contains(fsItalic));
        ASSERT_NE(face, nullptr);
        FT_Face original = ft.File(face->FileName(), face->FaceIndex());
        ASSERT_NE(original, nullptr);
        FT_Fixed advance = 0;
        ASSERT_EQ(FT_Get_Advance(original, 0, FT_LOAD_NO_SCALE, &advance), 0);
        placeholderWidth[line.Name] = std::lround(advance * 1000.0 / original->units_per_EM);
        auto& glyphs = shown[line.Name];
        for (char16_t u : line.Text) {
            const FT_UInt glyph = FT_Get_Char_Index(original, u);
            if (glyph == 0) continue;
            glyphs.emplace(glyph, u);
            expected += u;
        }
    }
    EXPECT_EQ(WithoutBlanks(ExtractedText(path)), WithoutBlanks(expected));

    TReadBack pdf(path);
    const auto fonts = pdf.Fonts();
    ASSERT_EQ(fonts.size(), 4u);
    for (const TPgrDictionaryObject* font : fonts) {
        const std::string name = pdf.NameOf(font, "BaseFont").substr(7);
        SCOPED_TRACE(name);
        ASSERT_EQ(shown.count(name), 1u);
        // The map lists exactly this font's characters, and never glyph 0.
        const auto mappings = ParseToUnicode(pdf.StreamData(font, "ToUnicode"), 2);
        EXPECT_EQ(mappings, shown[name]);
        // /W lists each glyph once; glyph 0 has its own advance.
        const TPgrArrayObject* widths = pdf.Array(pdf.Descendant(font), "W");
        ASSERT_NE(widths, nullptr);
        const std::vector<long long> w = pdf.Ints(widths);  // glyph ids at the even places
        std::set<long long> listed;
        for (std::size_t i = 0; i + 1 < w.size(); i += 2) {
            const long long glyph = w[i];
            EXPECT_TRUE(listed.insert(glyph).second) << "glyph " << glyph << " listed twice";
            const auto width = pdf.Ints(dynamic_cast<TPgrArrayObject*>(widths->Items[i + 1].get()));
            ASSERT_EQ(width.size(), 1u);
            if (glyph == 0) {
                EXPECT_EQ(width[0], placeholderWidth[name]);
            }
        }
        EXPECT_EQ(listed.count(0), name == "Helvetica" || name == "Times-Bold" ? 1u : 0u);
    }
}

// ---- the entries of the dictionaries ----

TEST(PgrFontRes, WidthsAreTheCodePagesAdvancesAsTextWidthMeasuresThem) {
    struct TCase {
        const char* Face;
        TFontStyles Style;
        TFontCharset Charset;
        std::string Text;
    };
    const TCase cases[] = {
        {"Arial", {}, 0, "AW \x80\x96\xE9"},
        {"Times New Roman", {fsBold}, 204, "\xC0\xDF\xE0\xFF \xA8"},
        {"Arial", {fsItalic}, 161, "\xC1\xE1\xF9 ,"},
        {"Courier New", {}, 238, "\x8A\xE8 W"},
    };
    TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(Family(c.Face, c.Style) + " charset " + std::to_string(c.Charset));
        std::map<int, long long> measured;  // code -> TextWidth at 1000 points
        const std::string path = WritePdf(dir, "widths.pdf", {false, {}}, [&](TPgrPage& p) {
            p.SetFont(c.Face, c.Style, 1000, c.Charset);
            p.PutText(0, 0, 0, c.Text);
            for (unsigned char code : c.Text + "!") measured[code] = std::lround(p.TextWidth(std::string(1, static_cast<char>(code))));
        });
        TReadBack pdf(path);
        const auto fonts = pdf.Fonts();
        ASSERT_EQ(fonts.size(), 1u);
        EXPECT_EQ(pdf.Int(fonts[0], "FirstChar"), 32);
        EXPECT_EQ(pdf.Int(fonts[0], "LastChar"), measured.rbegin()->first);
        const std::vector<long long> widths = pdf.Ints(pdf.Array(fonts[0], "Widths"));
        ASSERT_EQ(widths.size(), static_cast<std::size_t>(measured.rbegin()->first - 32 + 1));
        for (int code = 32; code <= measured.rbegin()->first; ++code) {
            const long long want = measured.count(code) ? measured[code] : 0;
            EXPECT_EQ(widths[static_cast<std::size_t>(code - 32)], want) << "code " << code;
            if (measured.count(code) && code != 32) {
                EXPECT_GT(want, 0) << "code " << code;
            }
        }
    }
}

TEST(PgrFontRes, DictionariesAndDescriptorsDescribeTheFont) {
    TTempDir dir;
    // One page with every kind of font: emulated, embedded simple, listed, symbolic standard
    // fonts, and the same face for simple and for glyph-id text.
    const std::string path = WritePdf(dir, "kinds.pdf", {true, {"Times-Roman"}}, [](TPgrPage& p) {
        p.SetFont("Arial", {}, 12);
        p.PutText(20, 20, 0, "emulated");                 // F0
        p.SetFont("Arial", {fsItalic}, 12, 204);
        p.PutText(20, 40, 0, "\xCA\xEE\xE4");             // F1
        p.SetFont("Times New Roman", {}, 12);
        p.PutText(20, 60, 0, "listed");                   // F2
        p.SetFont("ZapfDingbats", {}, 12);
        p.PutText(20, 80, 0, "ab");                       // F3
        p.SetFont("Arial", {fsBold}, 12);
        p.UnicodePutText(20, 100, 0, u" ");               // F4: a lone blank
        p.PutText(20, 120, 0, "simple");                  // F5: same face, simple text
        p.SetFont("Arial", {fsBold, fsItalic}, 12, 0, true);
        p.UnicodePutText(20, 140, 0, u"\u0416\u00E9");    // F6
    });
    ExpectReadersAccept(path);
    TReadBack pdf(path);
    const auto fonts = pdf.Fonts();
    ASSERT_EQ(fonts.size(), 7u);

    struct TWant {
        const char* Resource;
        const char* Face;
        TFontStyles Style;
        const char* BaseFont;  // without a subset tag
        const char* Subtype;
        const char* Encoding;
        long long Flags;
        float ItalicAngle;
        bool FontFile, Widths;
    };
    const TWant wants[] = {
        {"F0", "Arial", {}, "Helvetica", "Type1", "WinAnsiEncoding", 32, 0, false, true},
        {"F1", "Arial", {fsItalic}, "Helvetica-Oblique", "TrueType", "(none)", 4, -12, true, true},
        {"F2", "Times New Roman", {}, "Times-Roman", "Type1", "WinAnsiEncoding", 32, 0, false, true},
        // The reader's own dingbats: its built-in encoding and metrics, symbolic.
        {"F3", "ZapfDingbats", {}, "ZapfDingbats", "Type1", "(none)", 4, 0, false, false},
        {"F4", "Arial", {fsBold}, "Helvetica-Bold", "Type0", "Identity-H", 4, 0, true, false},
        {"F5", "Arial", {fsBold}, "Helvetica-Bold", "Type1", "WinAnsiEncoding", 32, 0, false, true},
        {"F6", "Arial", {fsBold, fsItalic}, "Helvetica-BoldOblique", "Type0", "Identity-V", 4, -12, true, false},
    };
    std::set<std::string> tags;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        const TWant& w = wants[i];
        const TPgrDictionaryObject* f = fonts[i];
        SCOPED_TRACE(w.Resource);
        EXPECT_EQ(pdf.NameOf(f, "Name"), w.Resource);
        std::string base = pdf.NameOf(f, "BaseFont");
        if (w.FontFile) {
            ASSERT_TRUE(IsSubsetName(base)) << base;
            EXPECT_TRUE(tags.insert(base.substr(0, 6)).second) << "two subsets share a tag";
            base = base.substr(7);
        }
        EXPECT_EQ(base, w.BaseFont);
        EXPECT_EQ(pdf.NameOf(f, "Subtype"), w.Subtype);
        EXPECT_EQ(pdf.NameOf(f, "Encoding"), w.Encoding);
        const TPgrDictionaryObject* d = pdf.Descriptor(f);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(pdf.NameOf(d, "FontName"), pdf.NameOf(f, "BaseFont"));
        EXPECT_EQ(pdf.Int(d, "Flags"), w.Flags);
        EXPECT_EQ(pdf.Real(d, "ItalicAngle"), w.ItalicAngle);
        EXPECT_EQ(pdf.Value(d, "FontFile2") != nullptr, w.FontFile);
        EXPECT_EQ(pdf.Value(f, "Widths") != nullptr, w.Widths);
        // The face's own metrics at an em of 1000.
        const auto face = TFontFace::Select(w.Face, w.Style.Contains(fsBold) ? FW_BOLD : FW_NORMAL, w.Style.Contains(fsItalic));
        ASSERT_NE(face, nullptr);
        TTextMetric tm;
        TOutlineTextMetric otm;
        ASSERT_TRUE(face->GetTextMetrics(-1000, tm) && face->GetOutlineTextMetrics(-1000, otm));
        EXPECT_EQ(pdf.Int(d, "Ascent"), tm.tmAscent);
        EXPECT_EQ(pdf.Int(d, "Descent"), otm.otmDescent);
        EXPECT_LT(otm.otmDescent, 0);
        EXPECT_EQ(pdf.Ints(pdf.Array(d, "FontBBox")),
                  (std::vector<long long>{otm.otmrcFontBox.Left, otm.otmrcFontBox.Bottom, otm.otmrcFontBox.Right,
                                          otm.otmrcFontBox.Top}));
        EXPECT_EQ(pdf.Real(d, "ItalicAngle"), otm.otmItalicAngle);
    }

    TFreeType ft;
    // The composite fonts: the descendant names the style, its /W gives each used glyph its
    // advance, and the lone blank's subset also holds "!".
    for (std::size_t i : {4u, 6u}) {
        const TPgrDictionaryObject* cid = pdf.Descendant(fonts[i]);
        ASSERT_NE(cid, nullptr);
        EXPECT_EQ(pdf.NameOf(cid, "Subtype"), "CIDFontType2");
        EXPECT_EQ(pdf.NameOf(cid, "BaseFont"), pdf.NameOf(fonts[i], "BaseFont") + (i == 4 ? " Bold" : " Bold Italic"));
        EXPECT_EQ(pdf.NameOf(cid, "CIDToGIDMap"), "Identity");
        const auto* info = pdf.Dict(cid, "CIDSystemInfo");
        ASSERT_NE(info, nullptr);
        auto* registry = dynamic_cast<TPgrStringObject*>(pdf.Value(info, "Registry"));
        auto* ordering = dynamic_cast<TPgrStringObject*>(pdf.Value(info, "Ordering"));
        ASSERT_TRUE(registry && ordering);
        EXPECT_EQ(registry->Value, "Adobe");
        EXPECT_EQ(ordering->Value, "Identity");
        EXPECT_EQ(pdf.Int(info, "Supplement"), 0);
        const auto* w = pdf.Array(cid, "W");
        ASSERT_NE(w, nullptr);
        std::map<long long, long long> widths;  // glyph id -> advance
        for (int k = 0; k + 1 < w->Count(); k += 2) {
            auto* glyph = dynamic_cast<TPgrNumericObject*>(w->GetIndexedItem(k));
            auto* one = dynamic_cast<TPgrArrayObject*>(w->GetIndexedItem(k + 1));
            ASSERT_TRUE(glyph && one && one->Count() == 1);
            widths[glyph->AsInteger()] = pdf.Ints(one)[0];
        }
        // Arial Bold (Italic), with the glyph ids of the face chosen: the blank is 278 wide;
        // "é" 556, "Ж" 1000.
        const auto face = TFontFace::Select("Arial", FW_BOLD, i == 6);
        FT_Face original = ft.File(face->FileName(), face->FaceIndex());
        ASSERT_NE(original, nullptr);
        if (i == 4) {
            const long long blank = FT_Get_Char_Index(original, ' ');
            EXPECT_NE(blank, 0);
            EXPECT_EQ(widths, (std::map<long long, long long>{{blank, 278}}));
        } else {
            for (FT_ULong ch : {0x00E9, 0x0416}) {
                const FT_UInt glyph = FT_Get_Char_Index(original, ch);
                const long long advance = std::lround(OutlineOf(original, glyph).Advance * 1000.0 / original->units_per_EM);
                EXPECT_EQ(widths[glyph], advance) << ch;
                EXPECT_GT(advance, 500) << ch;
            }
        }
    }
    FT_Face blank = ft.Memory(pdf.StreamData(pdf.Descriptor(fonts[4]), "FontFile2"));
    ASSERT_NE(blank, nullptr);
    const auto face = TFontFace::Select("Arial", FW_BOLD, false);
    FT_Face original = ft.File(face->FileName(), face->FaceIndex());
    const FT_UInt exclam = FT_Get_Char_Index(original, '!');
    EXPECT_FALSE(OutlineOf(blank, exclam).Points.empty());
    EXPECT_EQ(OutlineOf(blank, exclam), OutlineOf(original, exclam));
}

// ---- one resource a font for the whole document ----

namespace {

// Counts, from qpdf's reading of a file: the font dictionaries (descendants left out), the
// distinct embedded font files, and the distinct font dictionaries that the pages name.
const std::string kFontCountScript = pgrtest::kQpdfObjectsScript + R"PY(
dicts = [deref(k[4:]) for k in objs if k.startswith("obj:")]
dicts = [d for d in dicts if isinstance(d, dict)]
fonts = [d for d in dicts if d.get("/Type") == "/Font" and d.get("/Subtype") != "/CIDFontType2"]
files = {d["/FontFile2"] for d in dicts if d.get("/Type") == "/FontDescriptor" and "/FontFile2" in d}
named = set()
for d in dicts:
    if d.get("/Type") == "/Page":
        named.update(deref(deref(d.get("/Resources", {})).get("/Font", {})).values())
print(len(fonts), len(files), len(named))
)PY";

// The words drawn on page i: each page adds letters of its own, so a subset of the first page's
// characters would lack some.
std::string PageWords(int i) {
    static const char* const kWords[] = {"alpha", "Bravo", "charlie", "DELTA", "echo", "Foxtrot", "golf",
                                         "Hotel", "india", "Juliett", "kilo", "Lima", "mike", "November",
                                         "oscar", "Papa", "quebec", "Romeo", "sierra", "Tango", "\xC9t\xE9"};
    return std::string(kWords[i % 21]) + " " + std::to_string(i);
}

std::u16string Wide(const std::string& text) { return CodePageToWide(1252, text); }

}  // namespace

// However many pages draw in a face, the document holds one font dictionary and one subset for
// each face and style, named by every page, holding every character of every page; loaded
// pages drawn on, appended pages and pages copied from a document still being written share it.
TEST(PgrFontRes, PagesShareOneResourceAndOneSubsetPerFont) {
    PGR_REQUIRE_TOOLS("qpdf", "pdftotext");
    TTempDir dir;
    struct TCase {
        const char* Title;
        // Draws the document on a started one and returns the text of each page.
        std::function<std::vector<std::u16string>(TPagora&)> Draw;
        bool Protected;
        bool Load;                 // the document is the loaded file, drawn on and appended to
        std::size_t Fonts, Files;  // the document's font dictionaries and font files
    };
    constexpr int kPages = 24;
    const auto manyPages = [](TPagora& doc, const std::function<void(TPgrPage&, int)>& font, bool unicode) {
        std::vector<std::u16string> texts;
        for (int i = 0; i < kPages; ++i) {
            if (i > 0) doc.AddPage();
            TPgrPage& page = *doc.CurrentPage();
            font(page, i);
            const std::string words = PageWords(i);
            if (unicode) {
                // Cyrillic letters of their own on every page besides the Latin ones.
                const std::u16string text = Wide(words) + u" " + static_cast<char16_t>(0x0410 + i);
                page.UnicodePutText(40, 40, 0, text);
                texts.push_back(text);
            } else {
                page.PutText(40, 40, 0, words);
                texts.push_back(Wide(words));
            }
        }
        return texts;
    };
    // Size, underline and strike-out are the page's: they share the resource.
    const auto oneFace = [](TPgrPage& p, int i) {
        p.SetFont("Times New Roman", i % 3 == 1 ? TFontStyles{fsUnderline} : TFontStyles{}, static_cast<float>(8 + i));
    };
    const auto twoStyles = [](TPgrPage& p, int i) { p.SetFont("Times New Roman", i % 2 ? TFontStyles{fsBold} : TFontStyles{}, 12); };

    // A finished file of three pages in the face, for the cases that load or copy.
    const std::string loadedFile = dir.File("loaded.pdf");
    std::vector<std::u16string> loadedTexts;
    {
        TPagora first;
        first.SetAutoLaunch(false);
        first.SetStandardFontEmulation(false);
        first.SetFileName(loadedFile);
        first.BeginDoc();
        loadedTexts = manyPages(first, oneFace, false);
        first.EndDoc();
    }

    const TCase cases[] = {
        {"one face on many pages", [&](TPagora& doc) { return manyPages(doc, oneFace, false); }, false, false, 1, 1},
        {"two styles on alternate pages", [&](TPagora& doc) { return manyPages(doc, twoStyles, false); }, false, false, 2, 2},
        {"glyph-id text on many pages",
         [&](TPagora& doc) { return manyPages(doc, [](TPgrPage& p, int) { p.SetFont("Arial", {}, 10); }, true); }, false,
         false, 1, 1},
        {"protected", [&](TPagora& doc) { return manyPages(doc, oneFace, false); }, true, false, 1, 1},
        // The file's own font stays as it is; the new text on its first page and on the pages
        // appended to it shares one new resource.
        {"loaded, drawn on and appended to",
         [&](TPagora& doc) {
             std::vector<std::u16string> texts = loadedTexts;
             doc.CurrentPage()->SetFont("Times New Roman", {}, 12);
             doc.CurrentPage()->PutText(40, 400, 0, "added later");
             texts[0] += u"added later";
             for (int i = 0; i < 3; ++i) {
                 doc.AddPage();
                 doc.CurrentPage()->SetFont("Times New Roman", {}, 12);
                 doc.CurrentPage()->PutText(40, 40, 0, PageWords(i + 5));
                 texts.push_back(Wide(PageWords(i + 5)));
             }
             return texts;
         },
         false, true, 2, 2},
        // Pages copied from a document that has not been written take their characters into
        // this document's resource for the face.
        // A copy saved half way: the resource written then is written again with the
        // characters of the later pages.
        {"saved half way, then drawn on",
         [&](TPagora& doc) {
             std::vector<std::u16string> texts = manyPages(doc, oneFace, false);
             TMemoryStream early;
             TPgrInternals::SaveToStream(doc, early);
             for (int i = 0; i < 2; ++i) {
                 doc.AddPage();
                 doc.CurrentPage()->SetFont("Times New Roman", {}, 12);
                 const std::string more = i == 0 ? "XYZ qwz" : "\xC5\xF8 jkv";
                 doc.CurrentPage()->PutText(40, 40, 0, more);
                 texts.push_back(Wide(more));
             }
             return texts;
         },
         false, false, 1, 1},
        {"pages copied from a document still being written",
         [&](TPagora& doc) {
             TPagora source;
             source.SetStandardFontEmulation(false);
             source.BeginDoc();
             std::vector<std::u16string> texts = manyPages(source, oneFace, false);
             source.SetCurrentPageNumber(0);  // the last page is closed, as copies need
             doc.CurrentPage()->SetFont("Times New Roman", {}, 12);
             doc.CurrentPage()->PutText(40, 40, 0, "own page");
             texts.insert(texts.begin(), u"own page");
             for (int i = 0; i < kPages; ++i) doc.CopyPageFromDocument(source, i, i + 1);
             return texts;
         },
         false, false, 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Title);
        std::vector<std::u16string> texts;
        const std::string path = dir.File("shared.pdf");
        {
            pgrtest::TFixedClockScope clock;
            TPagora doc;
            doc.SetAutoLaunch(false);
            doc.SetStandardFontEmulation(false);
            if (c.Load) {
                ASSERT_EQ(doc.LoadFromFile(loadedFile), kPages);
            }
            doc.SetCompression(cmFlateDecode);
            doc.SetActivateProtection(c.Protected);
            doc.SetOwnerPassword("owner");
            doc.SetFileName(path);
            doc.BeginDoc();
            texts = c.Draw(doc);
            doc.EndDoc();
        }
        pgrtest::ExpectQpdfClean(path);
        pgrtest::WriteFile(dir.File("count.py"), kFontCountScript);
        const auto counted = RunTool("qpdf --json=2 --json-key=qpdf '" + path + "' | /usr/bin/python3 '" + dir.File("count.py") + "'");
        ASSERT_EQ(counted.ExitCode, 0) << counted.Output;
        EXPECT_EQ(counted.Output, std::to_string(c.Fonts) + " " + std::to_string(c.Files) + " " + std::to_string(c.Fonts) + "\n");

        // Every page's text, page by page (pdftotext ends each page with a form feed).
        const std::u16string all = ExtractedText(path);
        std::vector<std::u16string> pages;
        for (std::size_t at = 0, end; (end = all.find(u'\f', at)) != std::u16string::npos; at = end + 1)
            pages.push_back(WithoutBlanks(all.substr(at, end - at)));
        ASSERT_EQ(pages.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(pages[i], WithoutBlanks(texts[i])) << "page " << i;

        // The one subset of a simple font shows every character of every page (our reader
        // leaves protected files alone).
        if (c.Files != 1 || c.Protected) continue;
        TReadBack pdf(path);
        const auto fonts = pdf.Fonts();
        ASSERT_EQ(fonts.size(), 1u);
        if (pdf.NameOf(fonts[0], "Subtype") != "TrueType") continue;
        TFreeType ft;
        FT_Face subset = ft.Memory(pdf.StreamData(pdf.Descriptor(fonts[0]), "FontFile2"));
        ASSERT_NE(subset, nullptr);
        ASSERT_TRUE(SelectCharmap(subset, 3, 0));
        for (const std::u16string& text : texts) {
            for (char16_t u : text) {
                if (u == u' ') continue;
                const std::string code = WideCharToCodePage(1252, u);
                ASSERT_EQ(code.size(), 1u);
                const FT_UInt glyph = FT_Get_Char_Index(subset, 0xF000 + static_cast<unsigned char>(code[0]));
                ASSERT_NE(glyph, 0u) << "U+" << std::hex << static_cast<unsigned>(u);
                EXPECT_FALSE(OutlineOf(subset, glyph).Points.empty()) << "U+" << std::hex << static_cast<unsigned>(u);
            }
        }
    }
}
