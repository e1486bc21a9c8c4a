// Feeds arbitrary bytes to the TrueType table reader as a font file: loading, the character
// map, widths, composite marking and subsetting must never read outside the file or hang.
#include "fonts/PgrTrueType.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<const pagora::TFontFace> face(
        pagora::TFontFace::FromMemory(std::vector<unsigned char>(data, data + size)));
    if (!face) return 0;
    // The 65,536-entry character table is kept from run to run, as a font object keeps its own:
    // a fresh half-megabyte allocation per input cost more than the reading it serves.
    static pagora::TCDescript chars;
    try {
        pagora::TTrueTypeTables tables;
        tables.SetFace(face);
        tables.CharacterDescription(chars, "", {});
    } catch (const pagora::Exception&) {
    }
    try {
        pagora::TTrueTypeTables tables;
        tables.SetFace(face);
        tables.LoadTables();
        for (std::uint16_t code : {0x20, 0x41, 0xE9, 0x416, 0xF041, 0xFFFF}) tables.TagComponents(tables.GlyphIndex(code));
        for (std::size_t g = 0; g < tables.Glyphs.size() && g < 512; ++g) tables.TagComponents(static_cast<std::uint16_t>(g));
    } catch (const pagora::Exception&) {
    }
    // Both subset forms of the same bytes.
    const std::vector<std::uint16_t> codes = {32, 33, 65, 0xC9, 0xE9, 0xFF};
    for (int form = 0; form < 2; ++form) {
        try {
            pagora::TTrueTypeTables tables;
            tables.SetFace(face);
            pagora::TMemoryStream out;
            if (form == 0) tables.GetFontEnsemble("", {}, out, codes, codes.size());
            else tables.GetFontLongEnsemble("", {}, out, codes, codes.size());
        } catch (const pagora::Exception&) {
        }
    }
    pagora::TTextMetric tm;
    pagora::TOutlineTextMetric otm;
    face->GetTextMetrics(-1000, tm);
    face->GetOutlineTextMetrics(-1000, otm);
    return 0;
}
