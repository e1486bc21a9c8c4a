// Subset font files: their layout, their soundness as TrueType files, and outlines that equal
// the original glyphs' when FreeType reads them back.
#include "support/PgrFontTools.h"

#include "fonts/PgrTrueType.h"
#include <pagora/PgrCodePage.h>
#include <pagora/PgrDoc.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

using namespace pagora;
using namespace fonttest;

namespace {

std::uint32_t Be32(const std::vector<unsigned char>& b, std::size_t at) {
    return (std::uint32_t{b.at(at)} << 24) | (std::uint32_t{b.at(at + 1)} << 16) | (std::uint32_t{b.at(at + 2)} << 8) |
           b.at(at + 3);
}
unsigned Be16(const std::vector<unsigned char>& b, std::size_t at) { return (b.at(at) << 8) | b.at(at + 1); }

struct TEntry {
    std::uint32_t checkSum, offset, length;
};

// The table directory of a subset file, checked: every table lies inside the file, starts on
// a 4-byte boundary and has the checksum of its bytes; the file sums to 0xB1B0AFBA.
std::map<std::string, TEntry> CheckedDirectory(const std::vector<unsigned char>& file) {
    std::map<std::string, TEntry> tables;
    EXPECT_EQ(Be32(file, 0), 0x00010000u);
    const unsigned n = Be16(file, 4);
    for (unsigned i = 0; i < n; ++i) {
        const std::size_t rec = 12 + 16 * i;
        const std::string tag(reinterpret_cast<const char*>(&file[rec]), 4);
        const TEntry e{Be32(file, rec + 4), Be32(file, rec + 8), Be32(file, rec + 12)};
        EXPECT_EQ(e.offset % 4, 0u) << tag;
        EXPECT_GE(e.offset, 12 + 16 * n) << tag;
        EXPECT_LE(std::size_t{e.offset} + e.length, file.size()) << tag;
        if (std::size_t{e.offset} + e.length > file.size()) continue;
        std::vector<unsigned char> bytes(file.begin() + e.offset, file.begin() + e.offset + e.length);
        if (tag == "head") std::memset(&bytes[8], 0, 4);
        EXPECT_EQ(TTrueTypeTables::TableCheckSum(bytes.data(), bytes.size()), e.checkSum) << tag;
        tables[tag] = e;
    }
    EXPECT_EQ(TTrueTypeTables::TableCheckSum(file.data(), file.size()), 0xB1B0AFBAu);
    return tables;
}

// fontTools reads every table of the file.
void CheckWithFontTools(const std::vector<unsigned char>& file, const std::string& name) {
    const std::string path = ScratchDir() + "/" + name;
    TMemoryStream s;
    s.WriteBuffer(file.data(), file.size());
    s.SaveToFile(path);
    ExpectFontToolsReads(path, name);
}

struct TOutline {
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> contours;
    FT_Pos advance = 0;
};

TOutline Load(FT_Face face, FT_UInt glyph) {
    TOutline o;
    EXPECT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
    const FT_Outline& outline = face->glyph->outline;
    o.points.assign(outline.points, outline.points + outline.n_points);
    o.tags.assign(outline.tags, outline.tags + outline.n_points);
    o.contours.assign(outline.contours, outline.contours + outline.n_contours);
    o.advance = face->glyph->metrics.horiAdvance;
    return o;
}

void ExpectSameOutline(FT_Face subset, FT_UInt subsetGlyph, FT_Face original, FT_UInt originalGlyph, int what) {
    const TOutline a = Load(subset, subsetGlyph), b = Load(original, originalGlyph);
    ASSERT_EQ(a.points.size(), b.points.size()) << what;
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        EXPECT_EQ(a.points[i].x, b.points[i].x) << what;
        EXPECT_EQ(a.points[i].y, b.points[i].y) << what;
    }
    EXPECT_EQ(a.tags, b.tags) << what;
    EXPECT_EQ(a.contours, b.contours) << what;
    EXPECT_EQ(a.advance, b.advance) << what;
}

std::vector<unsigned char> Simple(std::shared_ptr<const TFontFace> face, int charset, const std::vector<std::uint16_t>& codes) {
    TTrueTypeTables tables;
    tables.SetFace(std::move(face));
    tables.SetCharset(charset);
    TMemoryStream out;
    tables.GetFontEnsemble("", {}, out, codes, codes.size());
    EXPECT_EQ(out.Position(), out.Size());
    return out.TakeData();
}

std::vector<unsigned char> Long(std::shared_ptr<const TFontFace> face, const std::vector<std::uint16_t>& chars) {
    TTrueTypeTables tables;
    tables.SetFace(std::move(face));
    TMemoryStream out;
    tables.GetFontLongEnsemble("", {}, out, chars, chars.size());
    EXPECT_EQ(out.Position(), 0);
    return out.TakeData();
}

std::shared_ptr<const TFontFace> Face(const std::string& file) {
    return std::shared_ptr<const TFontFace>(TFontFace::FromMemory(ReadFileBytes(file)));
}

}  // namespace

TEST(TrueTypeTables, SimpleSubsetLayout) {
    PGR_REQUIRE_TOOLS("python3:fontTools");
    ASSERT_FALSE(FixtureFonts().empty());
    // Codes 32, 33, 65, 66, 67 of a font with cvt, fpgm and prep.
    const std::vector<unsigned char> file =
        Simple(Face(kLiberation + "LiberationSans-Regular.ttf"), 0, {32, 33, 65, 66, 67});
    ASSERT_GT(file.size(), 200u);
    EXPECT_EQ(Be16(file, 4), 11u);
    EXPECT_EQ(Be16(file, 6), 128u);
    EXPECT_EQ(Be16(file, 8), 3u);
    EXPECT_EQ(Be16(file, 10), 48u);
    const char* order[] = {"cmap", "cvt ", "fpgm", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "post", "prep"};
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[12 + 16 * i]), 4), order[i]);
    auto tables = CheckedDirectory(file);
    EXPECT_EQ(tables["cvt "].offset, 188u);  // the data starts with cvt, then cmap
    EXPECT_EQ(tables["cmap"].offset, 188 + ((tables["cvt "].length + 3) & ~3u));
    const std::size_t cmap = tables["cmap"].offset;
    EXPECT_EQ(Be32(file, cmap + 4), 0x00010000u);
    EXPECT_EQ(Be32(file, cmap + 8), 20u);
    EXPECT_EQ(Be32(file, cmap + 12), 0x00030000u);
    EXPECT_EQ(Be32(file, cmap + 16), 282u);
    const std::map<int, int> byCode = {{32, 1}, {33, 2}, {65, 3}, {66, 4}, {67, 5}};
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(file[cmap + 26 + code], byCode.count(code) ? byCode.at(code) : 0) << code;
    const std::size_t map4 = cmap + 282;
    EXPECT_EQ(Be16(file, map4 + 2), 16u + 8 * 4);
    EXPECT_EQ(tables["cmap"].length, 282 + 16 + 8 * 4 + 2u);
    const unsigned segments[4][3] = {{0xF000, 0xF000, 0x1000}, {0xF020, 0xF021, 0x0FE1}, {0xF041, 0xF043, 0x0FC2},
                                     {0xFFFF, 0xFFFF, 1}};
    EXPECT_EQ(Be16(file, map4 + 6), 8u);   // segCountX2
    EXPECT_EQ(Be16(file, map4 + 8), 8u);   // searchRange
    EXPECT_EQ(Be16(file, map4 + 10), 2u);  // entrySelector
    EXPECT_EQ(Be16(file, map4 + 12), 0u);  // rangeShift
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Be16(file, map4 + 14 + 2 * i), segments[i][1]);
        EXPECT_EQ(Be16(file, map4 + 16 + 8 + 2 * i), segments[i][0]);
        EXPECT_EQ(Be16(file, map4 + 16 + 16 + 2 * i), segments[i][2]);
        EXPECT_EQ(Be16(file, map4 + 16 + 24 + 2 * i), 0u);
    }
    EXPECT_EQ(Be16(file, tables["maxp"].offset + 4), 6u);
    EXPECT_EQ(Be16(file, tables["hhea"].offset + 34), 6u);
    EXPECT_EQ(Be16(file, tables["head"].offset + 50), 1u);
    EXPECT_EQ(tables["loca"].length, 7u * 4);
    EXPECT_EQ(Be32(file, tables["loca"].offset + 4), 42u);
    EXPECT_EQ(Be32(file, tables["loca"].offset + 8), 42u);
    EXPECT_EQ(Be32(file, tables["loca"].offset + 24), tables["glyf"].length);
    const std::size_t hmtx = tables["hmtx"].offset;
    EXPECT_EQ(Be32(file, hmtx), (1536u << 16) | 256u);
    EXPECT_EQ(Be32(file, hmtx + 4), 569u << 16);
    EXPECT_EQ(Be16(file, hmtx + 12), 1366u);  // "A"
    EXPECT_EQ(tables["post"].length, 32u);
    EXPECT_EQ(Be32(file, tables["post"].offset), 0x00030000u);
    CheckWithFontTools(file, "subset-simple.ttf");

    // Without cvt, fpgm and prep: nine tables, data from offset 156, an empty prep.
    const std::vector<unsigned char> small = Simple(Face(FixtureFonts() + "/composite.ttf"), 0, {32, 33});
    EXPECT_EQ(Be16(small, 4), 9u);
    EXPECT_EQ(Be16(small, 10), 16u);
    auto smallTables = CheckedDirectory(small);
    EXPECT_EQ(smallTables["cmap"].offset, 156u);
    EXPECT_EQ(smallTables["prep"].length, 0u);
    EXPECT_EQ(Be16(small, smallTables["maxp"].offset + 4), 2u);  // "!" is not in that font: no slot
    CheckWithFontTools(small, "subset-small.ttf");

    // No codes: nothing is loaded or written.
    EXPECT_TRUE(Simple(nullptr, 0, {}).empty());
}

TEST(TrueTypeTables, SubsetsShowTheOriginalOutlines) {
    PGR_REQUIRE_TOOLS("python3:fontTools");
    ASSERT_FALSE(FixtureFonts().empty());
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    const struct {
        std::string file;
        int charset;
    } cases[] = {
        {kLiberation + "LiberationSans-Regular.ttf", 0},   {kLiberation + "LiberationSerif-Italic.ttf", 204},
        {kLiberation + "LiberationMono-Bold.ttf", 161},    {kDejaVu + "DejaVuSans.ttf", 238},
        {FixtureFonts() + "/composite.ttf", 0},
    };
    std::vector<std::uint16_t> codes;
    for (std::uint16_t c = 32; c < 256; ++c) codes.push_back(c);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " charset " + std::to_string(c.charset));
        const std::vector<unsigned char> original = ReadFileBytes(c.file);
        FT_Face orig;
        ASSERT_EQ(FT_New_Memory_Face(library, original.data(), static_cast<FT_Long>(original.size()), 0, &orig), 0);

        // Simple form: every code through the symbol map and the Macintosh map.
        const std::vector<unsigned char> simple = Simple(Face(c.file), c.charset, codes);
        CheckedDirectory(simple);
        FT_Face sub;
        ASSERT_EQ(FT_New_Memory_Face(library, simple.data(), static_cast<FT_Long>(simple.size()), 0, &sub), 0);
        ASSERT_EQ(FT_Select_Charmap(sub, FT_ENCODING_MS_SYMBOL), 0);
        const int codePage = TTrueTypeTables::CharsetCodePage(c.charset);
        int shown = 0;
        for (std::uint16_t code = 33; code < 256; ++code) {
            const FT_UInt want = FT_Get_Char_Index(orig, CodePageCharToWide(codePage, static_cast<unsigned char>(code)));
            const FT_UInt got = FT_Get_Char_Index(sub, 0xF000 + code);
            if (want == 0 || code == 152 || code == 160) continue;
            ASSERT_NE(got, 0u) << code;
            ExpectSameOutline(sub, got, orig, want, code);
            ++shown;
        }
        EXPECT_GT(shown, 2);
        std::vector<FT_UInt> bySymbol;
        for (unsigned code = 0; code < 256; ++code) bySymbol.push_back(FT_Get_Char_Index(sub, 0xF000 + code));
        ASSERT_EQ(FT_Select_Charmap(sub, FT_ENCODING_APPLE_ROMAN), 0);
        for (unsigned code = 0; code < 256; ++code) EXPECT_EQ(FT_Get_Char_Index(sub, code), bySymbol[code]) << code;
        FT_Done_Face(sub);

        // Composite form: glyph ids are kept; glyphs no character needs are empty.
        std::vector<std::uint16_t> chars;
        for (char16_t ch : std::u16string(u" AB\u00E9\u00C5\u0416\u03A9\u0451C")) chars.push_back(ch);
        const std::vector<unsigned char> composite = Long(Face(c.file), chars);
        CheckedDirectory(composite);
        ASSERT_EQ(FT_New_Memory_Face(library, composite.data(), static_cast<FT_Long>(composite.size()), 0, &sub), 0);
        EXPECT_EQ(sub->num_glyphs, orig->num_glyphs);
        for (std::uint16_t ch : chars) {
            const FT_UInt glyph = FT_Get_Char_Index(orig, ch);
            if (glyph != 0) ExpectSameOutline(sub, glyph, orig, glyph, ch);
        }
        const FT_UInt unused = FT_Get_Char_Index(orig, 'Z');
        if (unused != 0) {
            EXPECT_EQ(Load(sub, unused).points.size(), 0u);
        }
        FT_Done_Face(sub);
        FT_Done_Face(orig);
        CheckWithFontTools(composite, "subset-composite.ttf");
    }
    FT_Done_FreeType(library);
}

TEST(TrueTypeTables, SubsetOfComposites) {
    PGR_REQUIRE_TOOLS("python3:fontTools");
    ASSERT_FALSE(FixtureFonts().empty());
    // "C" shows glyph 4, built from 3 (itself built from 1) and 2: the simple form gives it
    // slot 2 and puts its hidden components after it in glyph-id order.
    TTrueTypeTables tables;
    tables.SetFace(Face(FixtureFonts() + "/composite.ttf"));
    TMemoryStream out;
    tables.GetFontEnsemble("", {}, out, {32, 67}, 2);
    const std::vector<unsigned char> file = out.TakeData();
    auto dir = CheckedDirectory(file);
    EXPECT_EQ(Be16(file, dir["maxp"].offset + 4), 6u);
    const std::vector<std::int32_t> links = {-1, 2, 3, 4, 1, -1};
    EXPECT_EQ(tables.Links, links);
    ASSERT_EQ(tables.SymbolSelection.size(), 1u);
    EXPECT_EQ(tables.SymbolSelection[0].Code, 67);
    EXPECT_EQ(tables.SymbolSelection[0].GlyphID, 5);
    // The composite's references now name the slots of its components.
    const std::size_t loca = dir["loca"].offset, glyf = dir["glyf"].offset;
    const std::size_t nested = glyf + Be32(file, loca + 8);
    EXPECT_EQ(Be16(file, nested), 0xFFFFu);
    EXPECT_EQ(Be16(file, nested + 12), 5u);  // glyph 3 is slot 5

    // The composite form of a font with a short loca and an even glyph count: seven 2-byte
    // entries, 14 bytes in the directory, padded to 16 in the file.
    const std::vector<unsigned char> composite = Long(Face(FixtureFonts() + "/composite.ttf"), {67});
    auto longDir = CheckedDirectory(composite);
    EXPECT_EQ(Be16(composite, 4), 7u);
    EXPECT_EQ(longDir["loca"].length, 14u);
    EXPECT_EQ(longDir["maxp"].offset - longDir["loca"].offset, 16u);
    EXPECT_EQ(longDir.count("cmap") + longDir.count("post") + longDir.count("name"), 0u);
}

// A glyph that readers could not draw is written empty in both subset forms: readers take every
// glyph of the subset, the damaged one shows nothing but keeps its advance, the rest of the text
// keeps its outlines, and a document that shows the text opens in every reader with its text
// whole. The face itself is not refused: one bad glyph should not cost the whole document.
TEST(TrueTypeTables, DamagedGlyphsAreLeftOutOfSubsets) {
    PGR_REQUIRE_TOOLS("python3:fontTools", "qpdf", "gs", "mutool", "pdftotext");
    const std::vector<unsigned char> original = ReadFileBytes(kLiberation + "LiberationSans-Regular.ttf");
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face orig;
    ASSERT_EQ(FT_New_Memory_Face(library, original.data(), static_cast<FT_Long>(original.size()), 0, &orig), 0);
    const std::u16string text = u"ABCDEFGH\u00E9e";  // "é" is built from "e" and an accent
    auto glyph = [orig](char16_t ch) -> std::size_t { return FT_Get_Char_Index(orig, ch); };
    const std::size_t eacute = glyph(u'\u00E9'), egrave = glyph(u'\u00E8');
    ASSERT_EQ(Get16(original, GlyphData(original, eacute)), 0xFFFFu);
    ASSERT_EQ(Get16(original, GlyphData(original, egrave)), 0xFFFFu);
    // Where in the file glyph ch's data starts, and the glyph id of its first component.
    auto at = [glyph](const std::vector<unsigned char>& f, char16_t ch) { return GlyphData(f, glyph(ch)); };
    auto firstComponent = [](const std::vector<unsigned char>& f, std::size_t g) { return GlyphData(f, g) + 12; };

    using TEdit = std::function<void(std::vector<unsigned char>&)>;
    const struct {
        const char* Name;
        char16_t LeftOut;
        TEdit Edit;
    } cases[] = {
        {"32767 contours: the end points run past the glyph", u'A', [&](auto& f) { Put16(f, at(f, u'A'), 32767); }},
        {"contour count -2", u'B', [&](auto& f) { Put16(f, at(f, u'B'), 0xFFFE); }},
        {"end points that do not rise", u'B', [&](auto& f) { Put16(f, at(f, u'B') + 12, Get16(f, at(f, u'B') + 10)); }},
        {"an end point past the flags and coordinates", u'C', [&](auto& f) { Put16(f, at(f, u'C') + 10, 30000); }},
        {"instructions past the glyph", u'D', [&](auto& f) { Put16(f, at(f, u'D') + 10 + 2 * 2, 0xFFFF); }},
        {"a flag repeated past the last point", u'E',
         [&](auto& f) {
             const std::size_t flags = at(f, u'E') + 10 + 2 + 2 + Get16(f, at(f, u'E') + 12);
             f[flags] |= 0x08;  // REPEAT_FLAG
             f[flags + 1] = 255;
         }},
        // The next glyph's entry, moved back, cuts the coordinates off (glyphs are padded by
        // at most three bytes); "I", which now starts inside "H", is not drawn.
        {"coordinates cut short by loca", u'H',
         [&](auto& f) { SetLocaEntry(f, glyph(u'H') + 1, LocaEntry(f, glyph(u'H') + 1) - 4); }},
        {"an entry past the glyf table", u'H',
         [&](auto& f) { SetLocaEntry(f, glyph(u'H') + 1, Get32(f, Record(f, "glyf") + 12) + 64); }},
        {"a component past the glyph count", u'\u00E9',
         [&](auto& f) { Put16(f, firstComponent(f, eacute), Get16(f, Table(f, "maxp") + 4)); }},
        {"a component that is the glyph itself", u'\u00E9',
         [&](auto& f) { Put16(f, firstComponent(f, eacute), static_cast<unsigned>(eacute)); }},
        {"composites that are each other's component", u'\u00E9',
         [&](auto& f) {
             Put16(f, firstComponent(f, eacute), static_cast<unsigned>(egrave));
             Put16(f, firstComponent(f, egrave), static_cast<unsigned>(eacute));
         }},
        // Two records of 6 bytes from byte 10: the glyph ends inside the second.
        {"a component record cut short by loca", u'\u00E9',
         [&](auto& f) { SetLocaEntry(f, eacute + 1, LocaEntry(f, eacute) + 20); }},
    };
    std::vector<std::uint16_t> codes;
    for (char16_t ch : text) codes.push_back(ch);  // these characters are their own codes in 1252
    std::sort(codes.begin(), codes.end());
    std::vector<std::string> subsets;  // read by fontTools at the end, all at once
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<unsigned char> font = original;
        c.Edit(font);
        // Readers see every glyph of a subset, and each character of the text as it should be.
        auto expectDrawn = [&](const std::vector<unsigned char>& subset, bool simple) {
            FT_Face sub;
            ASSERT_EQ(FT_New_Memory_Face(library, subset.data(), static_cast<FT_Long>(subset.size()), 0, &sub), 0);
            for (FT_Long g = 0; g < sub->num_glyphs; ++g)
                EXPECT_EQ(FT_Load_Glyph(sub, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0) << g;
            if (simple) {
                ASSERT_EQ(FT_Select_Charmap(sub, FT_ENCODING_MS_SYMBOL), 0);
            }
            for (char16_t ch : text) {
                const FT_UInt inSubset = simple ? FT_Get_Char_Index(sub, 0xF000 + ch) : static_cast<FT_UInt>(glyph(ch));
                ASSERT_NE(inSubset, 0u) << static_cast<int>(ch);
                if (ch != c.LeftOut) {
                    ExpectSameOutline(sub, inSubset, orig, static_cast<FT_UInt>(glyph(ch)), ch);
                    continue;
                }
                const TOutline left = Load(sub, inSubset);
                EXPECT_TRUE(left.points.empty());
                EXPECT_EQ(left.advance, Load(orig, static_cast<FT_UInt>(glyph(ch))).advance);
            }
            FT_Done_Face(sub);
            subsets.push_back(ScratchDir() + "/damaged-glyph-" + (simple ? "simple-" : "composite-") + std::to_string(n) + ".ttf");
            pgrtest::WriteFile(subsets.back(), std::string(subset.begin(), subset.end()));
        };
        auto face = std::shared_ptr<const TFontFace>(TFontFace::FromMemory(font));
        expectDrawn(Simple(face, 0, codes), true);
        expectDrawn(Long(face, codes), false);

        // The face installed: a document with its 8-bit and its glyph-id text.
        const std::string file = ScratchDir() + "/damaged-glyph-" + std::to_string(n) + ".ttf";
        pgrtest::WriteFile(file, std::string(font.begin(), font.end()));
        TCatalogueScope catalogue(MakeCatalogue("damaged-glyph", {file}, false));
        pgrtest::TFixedClockScope clock;
        TPagora doc;
        TMemoryStream out;
        doc.SetOutputStream(&out);
        doc.SetStandardFontEmulation(false);
        doc.BeginDoc();
        TPgrPage& page = *doc.CurrentPage();
        page.SetFont("Liberation Sans", {}, 20);
        page.PutText(30, 30, 0, "ABCDEFGH\xE9" "e");
        page.UnicodePutText(30, 80, 0, text);
        doc.EndDoc();
        const std::string pdf = ScratchDir() + "/damaged-glyph-" + std::to_string(n) + ".pdf";
        pgrtest::WriteFile(pdf, out.DataString());
        pgrtest::ExpectQpdfClean(pdf);
        const auto gs = pgrtest::RunTool("gs -q -dPDFSTOPONERROR -sDEVICE=nullpage -dBATCH -dNOPAUSE '" + pdf + "'");
        EXPECT_EQ(gs.ExitCode, 0) << gs.Output;
        EXPECT_EQ(gs.Output, "");
        const auto mu = pgrtest::RunTool("mutool draw -o /dev/null '" + pdf + "'");
        EXPECT_EQ(mu.ExitCode, 0) << mu.Output;
        EXPECT_EQ(pgrtest::RendererMessages(mu.Output), "");
        const auto extracted = pgrtest::RunTool("pdftotext -enc UTF-8 '" + pdf + "' -");
        std::string words;
        for (char ch : extracted.Output)
            if (ch != ' ' && ch != '\n' && ch != '\f') words += ch;
        EXPECT_EQ(words, "ABCDEFGH\u00E9eABCDEFGH\u00E9e");
        ++n;
    }
    ExpectFontToolsReads(subsets, "the subsets of the damaged faces");
    FT_Done_Face(orig);
    FT_Done_FreeType(library);
}
