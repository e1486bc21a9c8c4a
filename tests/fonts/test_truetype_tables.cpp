// The TrueType table reader: character map, widths, glyph records and composite marking, on
// installed faces (checked against FreeType) and on damaged ones.
#include "support/PgrFontTools.h"

#include <pagora/PgrDoc.h>
#include "fonts/PgrTrueType.h"

#include "support/PgrTestTools.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstring>
#include <functional>

using namespace pagora;
using namespace fonttest;

namespace {

// The encoding record (3,1) of the character map, and its subtable.
std::size_t UnicodeRecord(const std::vector<unsigned char>& font) {
    // The cmap table opens with a version and a record count at offset 2. The 8-byte records start
    // at offset 4, each holding a platform, an encoding and a 32-bit offset. The value returned is
    // the record's position in the whole file, so edits can overwrite its encoding at +2 or its
    // offset at +4.
    const std::size_t cmap = Table(font, "cmap");
    for (std::size_t i = 0, n = Get16(font, cmap + 2); i < n; ++i)
        if (Get16(font, cmap + 4 + 8 * i) == 3 && Get16(font, cmap + 6 + 8 * i) == 1) return cmap + 4 + 8 * i;
    // ADD_FAILURE marks the test as failed but does not leave the function, which is why it can
    // stand in a function that returns a value. Callers then carry on with position 0.
    ADD_FAILURE() << "no (3,1) map";
    return 0;
}
std::size_t UnicodeMap(const std::vector<unsigned char>& font) {
    // The offset in the record counts from the start of the cmap table, not of the file, so the
    // table's own position is added.
    return Table(font, "cmap") + Get32(font, UnicodeRecord(font) + 4);
}

std::shared_ptr<const TFontFace> FaceOf(std::vector<unsigned char> bytes) {
    return std::shared_ptr<const TFontFace>(TFontFace::FromMemory(std::move(bytes)));
}

// Runs CharacterDescription on a face and returns the message it raised ("" for none).
std::string Describe(std::shared_ptr<const TFontFace> face, TCDescript& chars) {
    // A fresh reader for each call keeps one face's tables from reaching the next. SetFace comes
    // first so that the given face is the one read, not one looked up by name.
    TTrueTypeTables tables;
    tables.SetFace(std::move(face));
    try {
        tables.CharacterDescription(chars, "", {});
    } catch (const Exception& e) {
        // Only the library's own Exception becomes a message; anything else escapes and fails the
        // test. The caller can still examine chars after a failure, because it is passed by
        // reference.
        return e.what();
    }
    return "";
}

}  // namespace

// FreeType serves as an independent reader of the same file: glyph numbers must match for all
// 65536 codes, and widths for the codes the face maps.
TEST(TrueTypeTables, GlyphsAndWidthsAgreeWithFreeTypeOnEveryCodePoint) {
    const struct {
        const char* face;
        const char* file;
    } cases[] = {{"Arial", "LiberationSans-Regular.ttf"}, {"Times New Roman", "LiberationSerif-Regular.ttf"},
                 {"Courier New", "LiberationMono-Regular.ttf"}, {"DejaVu Sans", "DejaVuSans.ttf"}};
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        auto face = TFontFace::Select(c.face, FW_NORMAL, false);
        ASSERT_NE(face, nullptr);
        ASSERT_EQ(BaseName(face->FileName()), c.file);
        TCDescript chars;
        TTrueTypeTables tables;
        // No SetFace here, so the lookup by name inside CharacterDescription is tested too; it has
        // to arrive at the same face as Select above.
        tables.CharacterDescription(chars, c.face, {});
        // This must be an ASSERT, since the loop below indexes chars up to 65535.
        ASSERT_EQ(chars.size(), 65536u);
        FT_Face ft;
        ASSERT_EQ(FT_New_Face(library, face->FileName().c_str(), 0, &ft), 0);
        const bool mono = std::string(c.face) == "Courier New";
        int mapped = 0;
        for (std::uint32_t code = 0; code < 65536; ++code) {
            const FT_UInt glyph = FT_Get_Char_Index(ft, code);
            ASSERT_EQ(chars[code].Index, glyph) << "U+" << std::hex << code;
            // Unmapped codes have had their glyph 0 compared already. Their width is checked
            // separately, after the loop, for a few codes of Arial.
            if (glyph == 0) continue;
            ++mapped;
            // A fixed-pitch face gives every character its first advance, combining marks too.
            FT_Fixed advance;
            // FT_LOAD_NO_SCALE gives the advance in font units, so no pixel size has to be set on
            // the face beforehand.
            ASSERT_EQ(FT_Get_Advance(ft, mono ? 0 : glyph, FT_LOAD_NO_SCALE, &advance), 0);
            // Widths are whole thousandths of the em, rounded to the nearest. An advance of 1366
            // in a 2048-unit face is 666.99 and becomes 667.
            ASSERT_EQ(chars[code].Width, std::nearbyint(advance * 1000.0 / ft->units_per_EM)) << "U+" << std::hex << code;
            if (mono) {
                ASSERT_EQ(chars[code].Width, 600u) << "U+" << std::hex << code;
            }
        }
        // If FreeType found no usable map it would answer 0 for each code, and a reader that did
        // the same would pass the loop without one width being compared. This count rules that
        // out.
        EXPECT_GT(mapped, 600);
        FT_Done_Face(ft);
    }

    // Arial's advances, which every metric-compatible face shares.
    TCDescript sans;
    TTrueTypeTables().CharacterDescription(sans, "Arial", {});
    EXPECT_EQ(sans[u'A'].Width, 667u);
    EXPECT_EQ(sans[u' '].Width, 278u);
    // A character the face lacks is glyph 0, with glyph 0's own advance, which differs from one
    // version of the face to another (1536 of 2048 units in Liberation Sans 2, 748 in 1.07).
    auto arial = TFontFace::Select("Arial", FW_NORMAL, false);
    ASSERT_NE(arial, nullptr);
    FT_Face ft;
    ASSERT_EQ(FT_New_Face(library, arial->FileName().c_str(), arial->FaceIndex(), &ft), 0);
    FT_Fixed missing;
    ASSERT_EQ(FT_Get_Advance(ft, 0, FT_LOAD_NO_SCALE, &missing), 0);
    // The expected width is taken from the installed file because it varies: 1536 of 2048 units
    // gives 750, while 748 gives 365.
    const auto missingWidth = static_cast<std::uint32_t>(std::nearbyint(missing * 1000.0 / ft->units_per_EM));
    FT_Done_Face(ft);
    FT_Done_FreeType(library);
    EXPECT_EQ(sans[0xFFFF].Index, 0u);
    EXPECT_EQ(sans[0xFFFF].Width, missingWidth);
    // 0xD83D is half of a UTF-16 surrogate pair, not a character, so it gets the same treatment as
    // the unassigned 0xFFFF.
    EXPECT_EQ(sans[0xD83D].Width, missingWidth);
    TCDescript bold;
    TTrueTypeTables().CharacterDescription(bold, "Arial", TFontStyles{fsBold});
    EXPECT_EQ(bold[u'A'].Width, 722u);  // the bold face's own advance
}

// Each case damages one thing in a copy of a good font and states the exact message, or states
// that the face still loads and which glyphs 'A' and space then show.
TEST(TrueTypeTables, DamagedFontsRaiseTheirMessagesOrShowGlyphZero) {
    using TEdit = std::function<void(std::vector<unsigned char>&)>;
    // The last entry is used again after the loop, by position, so new cases belong before it.
    const struct {
        const char* name;
        TEdit edit;
        const char* message;  // "" when the face loads
        std::uint16_t glyphOfA;
        // Used only where the message is empty; after a failure the expected glyph for space is 0
        // whatever stands here.
        std::uint16_t glyphOfSpace = 3;
    } cases[] = {
        {"no cmap", [](auto& f) { Rename(f, "cmap"); }, "Cannot load font CMAP table: the face has no cmap table", 0},
        {"no post", [](auto& f) { Rename(f, "post"); }, "Cannot load POST table: the face has no post table", 0},
        {"no head", [](auto& f) { Rename(f, "head"); }, "Cannot load required table: the face has no head table", 0},
        {"no hhea", [](auto& f) { Rename(f, "hhea"); }, "Cannot load required table: the face has no hhea table", 0},
        {"no maxp", [](auto& f) { Rename(f, "maxp"); }, "Cannot load required table: the face has no maxp table", 0},
        {"no glyf", [](auto& f) { Rename(f, "glyf"); }, "Cannot load GLYPH table: the face has no glyf table", 0},
        {"no loca", [](auto& f) { Rename(f, "loca"); }, "Cannot load font LOCA table: the face has no loca table", 0},
        {"no hmtx", [](auto& f) { Rename(f, "hmtx"); }, "Cannot load font HMTX table: the face has no hmtx table", 0},
        {"unitsPerEm 0", [](auto& f) { Put16(f, Table(f, "head") + 18, 0); },
         "Cannot load font HEAD table: unitsPerEm 0 in the head table", 0},
        {"unitsPerEm 15", [](auto& f) { Put16(f, Table(f, "head") + 18, 15); },
         "Cannot load font HEAD table: unitsPerEm 15 in the head table", 0},
        {"unitsPerEm 16385", [](auto& f) { Put16(f, Table(f, "head") + 18, 16385); },
         "Cannot load font HEAD table: unitsPerEm 16385 in the head table", 0},
        {"unitsPerEm 16", [](auto& f) { Put16(f, Table(f, "head") + 18, 16); }, "", 36},
        // No glyph could be found through loca, and readers refuse the face.
        {"indexToLocFormat 2", [](auto& f) { Put16(f, Table(f, "head") + 50, 2); },
         "Cannot load font HEAD table: indexToLocFormat 2 in the head table is neither short (0) nor long (1) offsets", 0},
        {"indexToLocFormat -1", [](auto& f) { Put16(f, Table(f, "head") + 50, 0xFFFF); },
         "Cannot load font HEAD table: indexToLocFormat -1 in the head table is neither short (0) nor long (1) offsets", 0},
        // A directory entry past the end of the file is a table that cannot be read; the
        // message says so instead of calling the table missing.
        {"cmap past the end of the file", [](auto& f) { MovePastEndOfFile(f, "cmap"); },
         "Cannot load font CMAP table: the cmap table lies past the end of the file", 0},
        {"head past the end of the file", [](auto& f) { MovePastEndOfFile(f, "head"); },
         "Cannot load required table: the head table lies past the end of the file", 0},
        {"glyf past the end of the file", [](auto& f) { MovePastEndOfFile(f, "glyf"); },
         "Cannot load GLYPH table: the glyf table lies past the end of the file", 0},
        {"hmtx past the end of the file", [](auto& f) { MovePastEndOfFile(f, "hmtx"); },
         "Cannot load font HMTX table: the hmtx table lies past the end of the file", 0},
        {"loca past the end of the file", [](auto& f) { MovePastEndOfFile(f, "loca"); },
         "Cannot load font LOCA table: the loca table lies past the end of the file", 0},
        {"hmtx shorter than its metrics", [](auto& f) { Put16(f, Table(f, "hhea") + 34, 0xFFFF); },
         "Cannot load font HMTX table: the hmtx table holds fewer than the 65535 advance widths the hhea table gives", 0},
        // Every advance would be 0 and the glyphs would print on top of each other.
        {"no metrics", [](auto& f) { Put16(f, Table(f, "hhea") + 34, 0); },
         "Cannot load font HHEA table: numberOfHMetrics 0 in the hhea table: no glyph has an advance width", 0},
        {"no glyphs", [](auto& f) { Put16(f, Table(f, "maxp") + 4, 0); }, "Cannot load font MAXP table: the maxp table gives no glyphs", 0},
        {"loca shorter than the glyphs", [](auto& f) { Put16(f, Table(f, "maxp") + 4, 0xFFFF); },
         "Cannot load font LOCA table: the loca table holds fewer than the 65536 offsets the maxp table's glyph count needs", 0},
        {"map offset past the table", [](auto& f) { Put32(f, UnicodeRecord(f) + 4, 0x7FFFFFF0); },
         "Cannot load font CMAP table: the character map lies past the cmap table", 0},
        {"map not in format 4", [](auto& f) { Put16(f, UnicodeMap(f), 6); },
         "Cannot load font CMAP table: the character map is in format 6, not 4", 0},
        {"segment count past the table", [](auto& f) { Put16(f, UnicodeMap(f) + 6, 0xFFFE); },
         "Cannot load font CMAP table: the character map's segments run past the cmap table", 0},
        {"odd segment count", [](auto& f) { Put16(f, UnicodeMap(f) + 6, 7); },
         "Cannot load font CMAP table: the character map's segCountX2 7 is no segment count", 0},
        {"no Windows map", [](auto& f) { Put16(f, UnicodeRecord(f) + 2, 5); },
         "Cannot load font CMAP table: the cmap table has no Windows Unicode (3,1) or symbol (3,0) map", 0},
        {"map read as symbol map", [](auto& f) { Put16(f, UnicodeRecord(f) + 2, 0); }, "", 36},
        {"fewer glyphs than mapped", [](auto& f) { Put16(f, Table(f, "maxp") + 4, 10); }, "", 0},
        {"glyph ids past the count",
         [](auto& f) {
             // The map stores twice the segment count at offset 6. With n segments the layout is a
             // 14-byte header, 2n bytes of end codes, 2 of padding and 2n of start codes, so the
             // deltas begin at 16 + 4n and the range offsets at 16 + 6n.
             const std::size_t map = UnicodeMap(f), segCount = Get16(f, map + 6) / 2;
             for (std::size_t i = 0; i < segCount; ++i) {
                 // With a range offset of 0 the glyph is the code plus the delta, modulo 65536.
                 // 'A' becomes 0x41 + 0x7000 = 0x7041, or 28737, which is beyond the font's glyph
                 // count and must fall back to glyph 0.
                 Put16(f, map + 16 + 4 * segCount + 2 * i, 0x7000);  // delta
                 Put16(f, map + 16 + 6 * segCount + 2 * i, 0);       // range offset
             }
         },
         "", 0, 0},
        {"glyph id array indices past the table",
         [](auto& f) {
             const std::size_t map = UnicodeMap(f), segCount = Get16(f, map + 6) / 2;
             // A nonzero range offset counts in bytes from the position of the entry itself, so
             // 0xFFFE points 65534 bytes further on, outside the table. The lookup has to yield
             // glyph 0 without reading there.
             for (std::size_t i = 0; i < segCount; ++i) Put16(f, map + 16 + 6 * segCount + 2 * i, 0xFFFE);
         },
         "", 0, 0},
        {"loca entry past glyf",
         [](auto& f) {
             // The head table's field at offset 50 tells whether loca holds 4-byte offsets (1) or
             // 2-byte ones (0), and so both the position and the size of the entry to overwrite.
             const bool longOffsets = Get16(f, Table(f, "head") + 50) == 1;
             const std::size_t loca = Table(f, "loca");
             // Glyph g occupies glyf from loca entry g up to entry g + 1, so entry 37 is the end
             // of glyph 36, the 'A'. Entry 36 stays as it was, leaving a valid start with an
             // impossible end.
             if (longOffsets) Put32(f, loca + 4 * 37, 0xFFFFFFF0);
             else Put16(f, loca + 2 * 37, 0xFFF0);
         },
         "", 36},
    };
    const std::vector<unsigned char> original = ReadFileBytes(kLiberation + "LiberationSans-Regular.ttf");
    // Stops the test if the font could not be read, before the edits start writing at offsets
    // inside it.
    ASSERT_GT(original.size(), 10000u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each edit works on its own copy, so damage from one case does not carry over to the
        // next.
        std::vector<unsigned char> font = original;
        c.edit(font);
        TCDescript chars;
        EXPECT_EQ(Describe(FaceOf(font), chars), c.message);
        // This holds for the failing cases as well: chars is full size even when an exception was
        // raised, with glyph 0 for the two characters checked below.
        ASSERT_EQ(chars.size(), 65536u);
        EXPECT_EQ(chars[u'A'].Index, c.glyphOfA);
        EXPECT_EQ(chars[u' '].Index, *c.message ? 0 : c.glyphOfSpace);
    }
    // The glyph whose loca entry runs past glyf is read as an empty glyph.
    std::vector<unsigned char> font = original;
    // Picks the last case, the loca entry past glyf, by dividing the array's size by that of one
    // element.
    cases[sizeof cases / sizeof cases[0] - 1].edit(font);
    TTrueTypeTables tables;
    tables.SetFace(FaceOf(font));
    // The tables are loaded directly here because Describe keeps its reader to itself, and the
    // glyph records have to be looked at.
    tables.LoadTables();
    EXPECT_EQ(tables.Glyphs.at(36).RecordSize, 0);
    EXPECT_TRUE(tables.GlyphBytes(36).empty());
    // Glyph 35 lies between entries 35 and 36, which were not touched, so the damage to its
    // neighbour must not cost it its outline.
    EXPECT_GT(tables.Glyphs.at(35).RecordSize, 0);
}

// Both character map cases are refused with a message and not approximated: a format 12 map is not
// read in place of format 4, nor a Macintosh map in place of a Windows one.
TEST(TrueTypeTables, FormatsOtherThanFour) {
    PGR_REQUIRE_TOOLS("python3:fontTools");
    ASSERT_FALSE(FixtureFonts().empty());
    const std::pair<const char*, const char*> cases[] = {
        {"format12.ttf", "Cannot load font CMAP table: the character map is in format 12, not 4"},
        {"maconly.ttf", "Cannot load font CMAP table: the cmap table has no Windows Unicode (3,1) or symbol (3,0) map"},
    };
    for (const auto& [file, message] : cases) {
        TCDescript chars;
        EXPECT_EQ(Describe(FaceOf(ReadFileBytes(FixtureFonts() + "/" + file)), chars), message) << file;
    }
    // A CFF-flavoured face has no glyf.
    TCDescript chars;
    // The message differs from the one for a TrueType face whose glyf table is merely absent,
    // which says that the face has no glyf table.
    EXPECT_EQ(Describe(FaceOf(ReadFileBytes(FixtureFonts() + "/cff/PagoraCffOnly.otf")), chars),
              "Cannot load GLYPH table: the face has PostScript (CFF) outlines, not TrueType");
}

// Installed faces that cannot be read are passed over as if they were not installed: another
// face stands in for them, and when none is left the message names each one and what is wrong
// with it.
TEST(TrueTypeTables, DamagedInstalledFacesArePassedOverAndNamed) {
    PGR_REQUIRE_TOOLS("python3:fontTools");
    ASSERT_FALSE(FixtureFonts().empty());
    using TEdit = std::function<void(std::vector<unsigned char>&)>;
    // The message names the table at fault in the face.
    const struct {
        // Names the damaged file that is written and, where Edit is null, also the ready-made
        // fixture it is copied from.
        const char* File;
        TEdit Edit;
        // Only the opening of the expected message. The rest is put together at the end of the
        // loop from the catalogue folder, File and Reason.
        const char* Message;
        const char* Reason;
    } cases[] = {
        {"empty.ttf", [](auto& f) { f.clear(); }, "Cannot load font CMAP table", "not a TrueType font file"},
        {"no-head.ttf", [](auto& f) { Rename(f, "head"); }, "Cannot load required table", "no head table"},
        {"no-hhea.ttf", [](auto& f) { Rename(f, "hhea"); }, "Cannot load required table", "no hhea table"},
        {"no-hmtx.ttf", [](auto& f) { Rename(f, "hmtx"); }, "Cannot load font HMTX table", "no hmtx table"},
        {"no-loca.ttf", [](auto& f) { Rename(f, "loca"); }, "Cannot load font LOCA table", "no loca table"},
        {"no-glyf.ttf", [](auto& f) { Rename(f, "glyf"); }, "Cannot load GLYPH table", "no glyf table"},
        {"glyf-past-the-end.ttf", [](auto& f) { MovePastEndOfFile(f, "glyf"); }, "Cannot load GLYPH table",
         "its glyf table lies past the end of the file"},
        {"hmtx-past-the-end.ttf", [](auto& f) { MovePastEndOfFile(f, "hmtx"); }, "Cannot load font HMTX table",
         "its hmtx table lies past the end of the file"},
        {"units-per-em-0.ttf", [](auto& f) { Put16(f, Table(f, "head") + 18, 0); }, "Cannot load font HEAD table",
         "unitsPerEm 0 in its head table"},
        {"loca-format-2.ttf", [](auto& f) { Put16(f, Table(f, "head") + 50, 2); }, "Cannot load font HEAD table",
         "indexToLocFormat 2 in its head table"},
        {"no-metrics.ttf", [](auto& f) { Put16(f, Table(f, "hhea") + 34, 0); }, "Cannot load font HHEA table",
         "numberOfHMetrics 0 in its hhea table: no glyph has an advance width"},
        {"PagoraCffOnly.otf", nullptr, "Cannot load GLYPH table", "PostScript (CFF) outlines, not TrueType"},
    };
    const std::vector<unsigned char> original = ReadFileBytes(kLiberation + "LiberationSans-Regular.ttf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string damaged = ScratchDir() + "/" + c.File;
        // An empty std::function tests as false, which marks the case that needs no edit.
        if (c.Edit) {
            std::vector<unsigned char> font = original;
            c.Edit(font);
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the catalogue below is built from the file.
            std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(font.data()),
                                                           static_cast<std::streamsize>(font.size()));
        } else {
            // Without overwrite_existing, copy_file would throw if a copy from an earlier run were
            // still in the folder.
            std::filesystem::copy_file(FixtureFonts() + "/cff/" + c.File, damaged,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        {
            // The inner block ends this scope before the one for the second catalogue begins. The
            // damaged file is listed ahead of the intact one, so picking DejaVu means that it was
            // really passed over.
            TCatalogueScope scope(MakeCatalogue("with-dejavu", {damaged, kDejaVu + "DejaVuSans.ttf"}, false));
            const auto chosen = TFontFace::Select("Liberation Sans", FW_NORMAL, false);
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(BaseName(chosen->FileName()), "DejaVuSans.ttf");
        }
        const std::string folder = MakeCatalogue("alone", {damaged}, false);
        TCatalogueScope scope(folder);
        TPagora doc;
        TMemoryStream out;
        doc.SetOutputStream(&out);
        doc.BeginDoc();
        doc.CurrentPage()->SetFont("Liberation Sans", {}, 12);
        doc.CurrentPage()->PutText(10, 10, 0, "Hello");
        // Only EndDoc is wrapped, so the error has to come from there; one thrown earlier by
        // SetFont or PutText would fail the test. For no-head.ttf the text ends in "passed over:
        // <folder>/no-head.ttf (no head table)", with the catalogue's folder and not the one the
        // file was first written to.
        EXPECT_EQ(pgrtest::ErrorMessage([&] { doc.EndDoc(); }),
                  std::string(c.Message) + ": no usable TrueType face is installed; passed over: " + folder + "/" +
                      c.File + " (" + c.Reason + ")");
    }
}

// A symbol map keeps its characters at 0xF000 and up. A plain code is found by adding 0xF000, so
// 'a' (0x61) and 0xF061 both give glyph 2, while 'A' fails both ways because 0xF041 is not in the
// map.
TEST(TrueTypeTables, SymbolMapsShowCodesThroughF000) {
    PGR_REQUIRE_TOOLS("python3:fontTools");
    ASSERT_FALSE(FixtureFonts().empty());
    auto face = FaceOf(ReadFileBytes(FixtureFonts() + "/symbol.ttf"));
    TCDescript chars;
    ASSERT_EQ(Describe(face, chars), "");
    const struct {
        char16_t code;
        std::uint16_t glyph;
        std::uint32_t width;
    } cases[] = {{u' ', 1, 250}, {u'a', 2, 635}, {0xF020, 1, 250}, {0xF061, 2, 635},
                 // Characters the map lacks show glyph 0, which advances by its own width.
                 {u'A', 0, 488}, {0xF041, 0, 488}};
    for (const auto& c : cases) {
        EXPECT_EQ(chars[c.code].Index, c.glyph) << std::hex << int(c.code);
        EXPECT_EQ(chars[c.code].Width, c.width) << std::hex << int(c.code);
    }
    TTrueTypeTables tables;
    tables.SetFace(face);
    tables.LoadTables();
    EXPECT_TRUE(tables.IsSymbolMap);
    // GlyphIndex does more than look up: it also tags the glyph as used, clears Hidden and records
    // the glyph under its code in GlyfStack, as the next three checks show.
    EXPECT_EQ(tables.GlyphIndex(u'a'), 2);
    EXPECT_TRUE(tables.Glyphs[2].IsTagged);
    EXPECT_FALSE(tables.Glyphs[2].Hidden);
    EXPECT_EQ(tables.GlyfStack[u'a'], 2);
}

TEST(TrueTypeTables, CompositeComponentsAreMarked) {
    PGR_REQUIRE_TOOLS("python3:fontTools");
    ASSERT_FALSE(FixtureFonts().empty());
    // Glyphs: 0 .notdef, 1 base, 2 other, 3 scaled (base through a 2 x 2 matrix),
    // 4 nested (scaled and other), 5 lone (other, scaled in x and y).
    auto face = FaceOf(ReadFileBytes(FixtureFonts() + "/composite.ttf"));
    TCDescript chars;
    ASSERT_EQ(Describe(face, chars), "");
    // 1229 units of 2048 are 600.1 thousandths; glyphs 4 and 5 lie past the hmtx metrics and
    // take the last advance, 900.
    EXPECT_EQ(chars[u'A'].Width, 600u);
    // 900 of 2048 units are 439.45 thousandths, rounded to 439.
    EXPECT_EQ(chars[u'B'].Width, 439u);
    EXPECT_EQ(chars[u'C'].Width, 439u);
    EXPECT_EQ(chars[u'D'].Width, 439u);

    TTrueTypeTables tables;
    tables.SetFace(face);
    tables.LoadTables();
    // An ASSERT, because the checks below index the records up to glyph 5.
    ASSERT_EQ(tables.Glyphs.size(), 6u);
    // The starting state after loading: nothing is tagged and everything is hidden until text asks
    // for it.
    for (const GlyfRecord& g : tables.Glyphs) EXPECT_TRUE(g.Hidden && !g.IsTagged);
    EXPECT_EQ(tables.GlyphIndex(u'C'), 4);
    // Marking follows components of components: glyph 4 names 3 and 2, and 3 in turn names 1.
    // Glyph 4 itself was tagged by the GlyphIndex call above, not by this one.
    tables.TagComponents(4);
    const bool tagged[] = {false, true, true, true, true, false};
    // Components stay hidden although they are tagged: they are needed to draw glyph 4, but no
    // character asked for them. Only glyph 4 came through GlyphIndex.
    const bool hidden[] = {true, true, true, true, false, true};
    for (std::size_t g = 0; g < 6; ++g) {
        EXPECT_EQ(tables.Glyphs[g].IsTagged, tagged[g]) << g;
        EXPECT_EQ(tables.Glyphs[g].Hidden, hidden[g]) << g;
        // For this face the field reads as the glyph number plus one, for the composites too (4, 5
        // and 6). It is therefore not the negative count by which a glyf record marks a composite,
        // and must not be used to recognise one.
        EXPECT_EQ(tables.Glyphs[g].NumberOfContours, static_cast<int>(g + 1));
    }
    tables.TagComponents(5);
    EXPECT_FALSE(tables.Glyphs[5].IsTagged);  // a composite does not mark itself

    // Damaged composites: a cycle (3 and 4 name each other), a component past the glyph
    // count, and a record cut short. Marking ends and reads nothing outside the data.
    for (GlyfRecord& g : tables.Glyphs) g.IsTagged = false;
    auto& scaled = tables.OwnCurves(3);
    // TagComponents reads the bytes edited through these references. This one is written to again
    // after further calls, so it has to stay valid across them.
    auto& nested = tables.OwnCurves(4);
    // A glyph record starts with a 10-byte header, followed by the first component's 2 bytes of
    // flags, so that component's glyph number is at offset 12. Glyph 3 now names 4 in place of 1.
    Put16(scaled, 12, 4);
    // Replaces nested's reference to glyph 3 with 65535, far past the six glyphs; the cycle is
    // closed only further down.
    Put16(nested, 12, 0xFFFF);
    // 13 bytes end in the middle of the first component's glyph number, which takes bytes 12 and
    // 13.
    tables.OwnCurves(5).resize(13);
    tables.TagComponents(3);
    tables.TagComponents(5);
    EXPECT_TRUE(tables.Glyphs[4].IsTagged);
    EXPECT_TRUE(tables.Glyphs[2].IsTagged);  // nested's second component is still read
    // Glyph 1 was reached only through glyph 3, which no longer names it.
    EXPECT_FALSE(tables.Glyphs[1].IsTagged);
    // Restores the reference to 3, so that 3 and 4 now name each other and marking has to stop by
    // itself.
    Put16(nested, 12, 3);
    tables.TagComponents(4);
    // Glyph 3 was still untagged here, since starting from it earlier did not mark it. The tag
    // therefore comes from following glyph 4.
    EXPECT_TRUE(tables.Glyphs[3].IsTagged);
    tables.FreeGlyphs();
    EXPECT_TRUE(tables.Glyphs.empty());
}

// The checksum adds up the table as big-endian 32-bit words and drops the carry, so two words of
// 0xFFFFFFFF give 0xFFFFFFFE. A short last word is filled with zeros on the right: a lone 0x9A
// counts as 0x9A000000.
TEST(TrueTypeTables, TableCheckSum) {
    const struct {
        std::vector<unsigned char> bytes;
        std::uint32_t sum;
    } cases[] = {
        {{}, 0},
        {{0x01}, 0x01000000},
        {{0, 0, 0, 1, 0, 0, 0, 2}, 3},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFE},
        {{0x12, 0x34, 0x56, 0x78, 0x9A}, 0x12345678 + 0x9A000000},
    };
    for (const auto& c : cases) EXPECT_EQ(TTrueTypeTables::TableCheckSum(c.bytes.data(), c.bytes.size()), c.sum);
    // A null pointer gives 0 even with a length of 8, so the length alone does not lead to a read.
    EXPECT_EQ(TTrueTypeTables::TableCheckSum(nullptr, 8), 0u);
    // Against the checksums a real font stores in its directory.
    const std::vector<unsigned char> font = ReadFileBytes(kLiberation + "LiberationSerif-Bold.ttf");
    // The head table is left out of the list because its stored checksum is computed with its
    // adjustment field taken as 0, so a plain sum over its bytes would not match.
    for (const char* tag : {"glyf", "cmap", "hmtx", "loca", "post", "OS/2"}) {
        // A directory record holds the tag, then the checksum at 4, the table's offset in the file
        // at 8 and its length at 12. That length is the unpadded one, so tables whose size is no
        // multiple of 4 exercise the zero filling.
        const std::size_t record = Record(font, tag);
        EXPECT_EQ(TTrueTypeTables::TableCheckSum(&font[Get32(font, record + 8)], Get32(font, record + 12)),
                  Get32(font, record + 4)) << tag;
    }
}
