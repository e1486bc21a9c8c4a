/*
 * Reads the tables of a TrueType face, maps characters to glyphs through its format 4 character
 * map and reports a glyph index and a width in thousandths of an em for the codes the map covers.
 * LoadTables fills the table members, then lets ReadCmap and ReadGlyphs parse the parts that
 * depend on them. The lookups, the width calculation and the tagging of used glyphs all work on
 * that shared state, so they need a completed load. CharacterDescription runs the load itself and
 * drops the glyph records when it ends, while the other tables stay.
 */
#include "PgrFonts.h"

#include "platform/PgrCodePage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <unordered_set>
#include <utility>

namespace pagora {
namespace {

// Font files are big-endian; building the value from bytes works on any host and at any alignment.
// The caller must have checked that the bytes exist.
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t U32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Filling with zeros first makes the fields beyond a short table read as 0 instead of as leftovers
// of the previous face.
template <std::size_t N>
void CopyLeading(std::array<unsigned char, N>& record, const std::vector<unsigned char>& table) {
    record.fill(0);
    std::memcpy(record.data(), table.data(), std::min(N, table.size()));
}

// IsPresent tells a table that exists but is empty from one the face does not have.
LinearTable Optional(const std::optional<std::vector<unsigned char>>& bytes) {
    LinearTable table;
    if (bytes) {
        table.IsPresent = true;
        table.Item = *bytes;
        table.TableLength = static_cast<std::int32_t>(bytes->size());
    }
    return table;
}

// Composite glyph component flags.
constexpr std::uint16_t ARG_1_AND_2_ARE_WORDS = 0x0001;
constexpr std::uint16_t WE_HAVE_A_SCALE = 0x0008;
constexpr std::uint16_t MORE_COMPONENTS = 0x0020;
constexpr std::uint16_t WE_HAVE_AN_X_AND_Y_SCALE = 0x0040;
constexpr std::uint16_t WE_HAVE_A_TWO_BY_TWO = 0x0080;

// Composites nest rarely more than a few levels; a deeper chain is damage.
constexpr int kMaxComponentDepth = 32;

}  // namespace

// Only the low byte of charset counts. DEFAULT_CHARSET is replaced by the stock font's charset, so
// its result can differ between machines; a charset not listed here falls back to 1252.
int TTrueTypeTables::CharsetCodePage(int charset) {
    int cs = charset & 0xFF;
    if (cs == DEFAULT_CHARSET) cs = StockFontCharset();
    switch (cs) {
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 130: return 1361;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        default: return 1252;
    }
}

// Only a character that becomes exactly one byte has a code here. One that takes two bytes, as
// many do in code page 932, gives 0.
std::uint16_t TTrueTypeTables::ConvertFromUnicode(std::uint16_t id) const {
    const std::string bytes = WideCharToCodePage(CharsetCodePage(FCharSet), static_cast<char16_t>(id));
    return bytes.size() == 1 ? static_cast<unsigned char>(bytes[0]) : 0;
}

// Adds the data as big-endian 32-bit words modulo 2^32, with a short tail padded by zeros: the
// bytes 00 00 00 01 02 give 1 + 0x02000000 = 0x02000001.
std::uint32_t TTrueTypeTables::TableCheckSum(const unsigned char* data, std::size_t length) {
    if (data == nullptr) return 0;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < length; i += 4) {
        unsigned char word[4] = {0, 0, 0, 0};
        std::memcpy(word, data + i, std::min<std::size_t>(4, length - i));
        sum += U32(word);
    }
    return sum;
}

// A face already held in face_ wins over selection by name and style. Tables read through Optional
// raise nothing here when absent, but loca and hmtx are still checked further on, where their
// contents are needed.
void TTrueTypeTables::LoadTables() {
    FreeGlyphs();
    std::shared_ptr<const TFontFace> face = face_;
    if (!face)
        face = TFontFace::Select(FFontName, FFontStyle.Contains(fsBold) ? FW_BOLD : FW_NORMAL,
                                 FFontStyle.Contains(fsItalic));
    // Having no face at all looks like a missing table, so it ends in the cmap error below.
    auto read = [&face](const char* tag) -> std::optional<std::vector<unsigned char>> {
        if (!face) return std::nullopt;
        return face->FontData(tag);
    };
    const auto cmap = read("cmap");
    if (!cmap) throw Exception(SCannotLoadCmap);
    const auto post = read("post");
    if (!post) throw Exception(SCannotLoadPost);
    HmtxTable = Optional(read("hmtx"));
    CVTTable = Optional(read("cvt "));
    FPGMTable = Optional(read("fpgm"));
    LocaTable = Optional(read("loca"));
    const auto head = read("head");
    const auto hhea = read("hhea");
    const auto maxp = read("maxp");
    if (!head || !hhea || !maxp) throw Exception(SCannotLoadRequired);
    PrepTable = Optional(read("prep"));
    const auto glyf = read("glyf");
    if (!glyf) throw Exception(SCannotLoadGlyph);

    CopyLeading(HeadTable, *head);
    CopyLeading(HheaTable, *hhea);
    CopyLeading(MaxpTable, *maxp);
    NumGlyphs = U16(&MaxpTable[4]);
    const std::uint16_t unitsPerEm = U16(&HeadTable[18]);
    // This is the range TrueType allows, and it also keeps zero out of the width division in
    // CharacterDescription.
    if (unitsPerEm < 16 || unitsPerEm > 16384) throw Exception(SCannotLoadRequired);
    // Every glyph's advance is looked up in hmtx: it must hold the metrics hhea promises.
    const std::size_t numberOfHMetrics = U16(&HheaTable[34]);
    // A metric takes four bytes, the advance and the side bearing, so 3 metrics need 12.
    // AdvanceWidth indexes the table without a check of its own and relies on this one.
    if (static_cast<std::size_t>(HmtxTable.TableLength) < 4 * numberOfHMetrics) throw Exception(SCannotLoadRequired);

    // The fixed-pitch field sits at byte 12 of post; a table too short to hold it counts as
    // proportional.
    IsMonoSpaced = post->size() >= 16 && U32(post->data() + 12) != 0;
    ReadCmap(*cmap);
    ReadGlyphs(*glyf);
}

void TTrueTypeTables::ReadCmap(const std::vector<unsigned char>& cmap) {
    const std::size_t size = cmap.size();
    if (size < 4) throw Exception(SCannotLoadCmap);
    CmapHeader = CmapTableHeader{U16(&cmap[0]), U16(&cmap[2])};
    std::optional<CmapTableType> chosen;
    // Records of 8 bytes follow a 4-byte header, and the size test stops at one cut short.
    // Encoding 1 (Unicode) ends the search at once, while encoding 0 (symbol) is kept only until a
    // Unicode map turns up.
    for (std::size_t i = 0; i < CmapHeader.NumTables && 4 + 8 * i + 8 <= size; ++i) {
        const unsigned char* rec = &cmap[4 + 8 * i];
        const CmapTableType entry{U16(rec), U16(rec + 2), static_cast<std::int32_t>(U32(rec + 4))};
        if (entry.PlatformID != 3) continue;
        if (entry.EncodingID == 1) {
            chosen = entry;
            break;
        }
        if (entry.EncodingID == 0 && !chosen) chosen = entry;
    }
    // A face without a Windows Unicode or symbol map, or with one in another format than 4,
    // cannot be read.
    if (!chosen) throw Exception(SCannotLoadCmap);
    CmapTable = *chosen;
    IsSymbolMap = chosen->EncodingID == 0;
    const std::size_t offset = static_cast<std::uint32_t>(chosen->TableOffset);
    // Comparing offset with size first keeps the subtraction from wrapping. The 14 bytes are the
    // seven header words read below.
    if (offset > size || size - offset < 14) throw Exception(SCannotLoadCmap);
    const unsigned char* p = &cmap[offset];
    CmapFormat4 map;
    map.Format = U16(p);
    map.Length = U16(p + 2);
    map.Version = U16(p + 4);
    map.SegCountX2 = U16(p + 6);
    map.SearchRange = U16(p + 8);
    map.EntrySelector = U16(p + 10);
    map.RangeShift = U16(p + 12);
    if (map.Format != 4 || map.SegCountX2 == 0 || map.SegCountX2 % 2 != 0) throw Exception(SCannotLoadCmap);
    // The 16-bit length field overflows in large maps and is often wrong; the end of the table
    // bounds the map instead.
    const std::size_t length = size - offset;
    const std::size_t segCount = map.SegCountX2 / 2u;
    // The arrays start after 14 header bytes and 2 bytes of padding, and four of them hold one
    // word per segment. With 3 segments EndCount is at 14, StartCount at 22, IDDelta at 28,
    // IDRangeOffset at 34 and GlyphIdArray at 40.
    const std::size_t arrays = 16 + 8 * segCount;
    if (length < arrays) throw Exception(SCannotLoadCmap);
    auto words = [p](std::size_t at, std::size_t count) {
        std::vector<std::uint16_t> v(count);
        for (std::size_t i = 0; i < count; ++i) v[i] = U16(p + at + 2 * i);
        return v;
    };
    map.EndCount = words(14, segCount);
    map.ReservedPad = U16(p + 14 + 2 * segCount);
    map.StartCount = words(16 + 2 * segCount, segCount);
    for (std::uint16_t d : words(16 + 4 * segCount, segCount)) map.IDDelta.push_back(static_cast<std::int16_t>(d));
    map.IDRangeOffset = words(16 + 6 * segCount, segCount);
    // Takes every whole word up to the end of the table, so it may also hold words of subtables
    // that follow this map.
    map.GlyphIdArray = words(arrays, (length - arrays) / 2);
    CMAPTable4 = std::move(map);
}

// Needs HeadTable, LocaTable and NumGlyphs from LoadTables. The index must have one entry more
// than there are glyphs, because a glyph ends where the next one starts.
void TTrueTypeTables::ReadGlyphs(const std::vector<unsigned char>& glyf) {
    const bool longOffsets = static_cast<std::int16_t>(U16(&HeadTable[50])) == 1;
    const std::size_t entrySize = longOffsets ? 4 : 2;
    // glyf cannot be read without its index.
    if (!LocaTable.IsPresent || LocaTable.Item.size() / entrySize < std::size_t{NumGlyphs} + 1)
        throw Exception(SCannotLoadGlyph);
    auto location = [&](std::size_t g) -> std::size_t {
        const unsigned char* p = &LocaTable.Item[g * entrySize];
        // The short format stores half the offset: an entry of 50 means byte 100.
        return longOffsets ? U32(p) : std::size_t{U16(p)} * 2;
    };
    Glyphs.resize(NumGlyphs);
    for (std::size_t g = 0; g < NumGlyphs; ++g) {
        GlyfRecord& record = Glyphs[g];
        record.NumberOfContours = static_cast<std::int32_t>(g + 1);
        const std::size_t start = location(g);
        const std::size_t end = location(g + 1);
        // An entry that runs backwards or past the table is an empty glyph.
        if (start < end && end <= glyf.size()) {
            record.RecordSize = static_cast<std::int32_t>(end - start);
            record.Curves.assign(glyf.begin() + static_cast<std::ptrdiff_t>(start),
                                 glyf.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
}

// In GlyfStack, -1 marks a code that has no glyph recorded. The tags set by GlyphIndex and
// TagComponents vanish with the records.
void TTrueTypeTables::FreeGlyphs() {
    Glyphs.clear();
    GlyfStack.fill(-1);
}

// The id must lie within the segment. Without a range offset the delta is added modulo 65536: id
// 65 with delta -29 gives glyph 36.
std::uint16_t TTrueTypeTables::SegmentGlyph(std::size_t segment, std::uint16_t id) const {
    const CmapFormat4& map = CMAPTable4;
    std::uint32_t glyph;
    if (map.IDRangeOffset[segment] == 0) {
        glyph = (id + static_cast<std::uint32_t>(map.IDDelta[segment])) & 0xFFFF;
    } else {
        // The offset counts from the segment's own IDRangeOffset word.
        const std::size_t segCount = map.EndCount.size();
        // Counts words from the start of the IDRangeOffset array, which GlyphIdArray directly
        // follows. With 3 segments, segment 1, an offset of 4 bytes and the sixth character of the
        // segment, this is 1 + 2 + 5 = 8, hence GlyphIdArray[5].
        const std::size_t index = segment + map.IDRangeOffset[segment] / 2u + (id - map.StartCount[segment]);
        if (index < segCount || index - segCount >= map.GlyphIdArray.size()) return 0;
        glyph = map.GlyphIdArray[index - segCount];
        // A stored 0 means the missing glyph and must stay 0, so the delta is not applied to it.
        if (glyph != 0) glyph = (glyph + static_cast<std::uint32_t>(map.IDDelta[segment])) & 0xFFFF;
    }
    return glyph < NumGlyphs ? static_cast<std::uint16_t>(glyph) : 0;
}

// The first segment that holds the id decides, even when it yields glyph 0; CharacterDescription
// follows the same rule.
std::uint16_t TTrueTypeTables::LookUp(std::uint16_t id) const {
    const CmapFormat4& map = CMAPTable4;
    for (std::size_t i = 0; i < map.EndCount.size(); ++i)
        if (map.StartCount[i] <= id && id <= map.EndCount[i]) return SegmentGlyph(i, id);
    return 0;
}

std::uint16_t TTrueTypeTables::MapCharacter(std::uint16_t id) const {
    // A symbol font keeps its characters at 0xF000 and above; an 8-bit code c shows 0xF000 + c.
    if (IsSymbolMap && id <= 0xFF) {
        const std::uint16_t glyph = LookUp(static_cast<std::uint16_t>(0xF000 + id));
        if (glyph != 0) return glyph;
    }
    // Reached also by a symbol code without a glyph in the upper range, which then gets a second
    // chance under its plain value.
    return LookUp(id);
}

// Marks the glyph as used and files it under its code page byte; characters without a single-byte
// code share slot 0. With the glyph records freed, the index is still returned but nothing is
// marked.
std::uint16_t TTrueTypeTables::GlyphIndex(std::uint16_t id) {
    const std::uint16_t glyph = MapCharacter(id);
    if (glyph < Glyphs.size()) {
        Glyphs[glyph].IsTagged = true;
        Glyphs[glyph].Hidden = false;
        GlyfStack[ConvertFromUnicode(id) & 0xFF] = glyph;
    }
    return glyph;
}

// Tags the parts of a composite glyph, and their parts in turn, but not the starting glyph itself.
// The visited set opens each glyph once, so composites that refer to each other still come to an
// end.
void TTrueTypeTables::TagComponents(std::uint16_t glyph) {
    std::unordered_set<std::uint16_t> visited;
    std::vector<std::pair<std::uint16_t, int>> pending{{glyph, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (current >= Glyphs.size() || depth > kMaxComponentDepth || !visited.insert(current).second) continue;
        const std::vector<unsigned char>& data = Glyphs[current].Curves;
        // A contour count of -1 marks a composite. It and the four bounding box words make up the
        // 10-byte header before the first component.
        if (data.size() < 10 || U16(data.data()) != 0xFFFF) continue;
        std::size_t at = 10;
        // Preset so that the loop reads the first record; from then on each record's own flags
        // tell whether another follows.
        std::uint16_t flags = MORE_COMPONENTS;
        while ((flags & MORE_COMPONENTS) && at + 4 <= data.size()) {
            flags = U16(&data[at]);
            const std::uint16_t component = U16(&data[at + 2]);
            // Steps over the arguments and the optional scale to the next record. Flags 0x0029,
            // with word arguments and one scale, make a record of 4 + 4 + 2 = 10 bytes.
            at += 4 + ((flags & ARG_1_AND_2_ARE_WORDS) ? 4 : 2);
            if (flags & WE_HAVE_A_SCALE) at += 2;
            else if (flags & WE_HAVE_AN_X_AND_Y_SCALE) at += 4;
            else if (flags & WE_HAVE_A_TWO_BY_TWO) at += 8;
            if (at > data.size()) break;  // a record cut short is not a component
            if (component >= Glyphs.size()) continue;
            Glyphs[component].IsTagged = true;
            pending.emplace_back(component, depth + 1);
        }
    }
}

std::uint32_t TTrueTypeTables::AdvanceWidth(std::uint16_t glyph) const {
    const std::size_t numberOfHMetrics = U16(&HheaTable[34]);
    if (numberOfHMetrics == 0) return 0;
    // Glyphs past the last metric share its advance: with 3 metrics, glyph 7 uses entry 2. A
    // monospaced face uses entry 0 throughout.
    std::size_t entry = IsMonoSpaced ? 0 : std::min<std::size_t>(glyph, numberOfHMetrics - 1);
    return U16(&HmtxTable.Item[4 * entry]);
}

void TTrueTypeTables::CharacterDescription(TCDescript& cdArray, const TFontName& fontName, TFontStyles fontStyle) {
    FFontName = fontName;
    FFontStyle = fontStyle;
    cdArray.assign(kCharacterDescriptionSize, CDescript{});
    try {
        LoadTables();
    } catch (...) {
        FreeGlyphs();
        throw;
    }
    const double unitsPerEm = U16(&HeadTable[18]);
    auto describe = [&](std::size_t code, std::uint16_t glyph) {
        cdArray[code].Index = glyph;
        // Scales font units to 1000 per em: an advance of 1229 at 2048 units per em is 600.1 and
        // becomes 600.
        cdArray[code].Width = static_cast<std::uint32_t>(std::nearbyint(AdvanceWidth(glyph) / (unitsPerEm / 1000.0)));
    };
    // Each code takes the first segment that holds it. "next" skips codes already described,
    // so overlapping segments cost no more than disjoint ones.
    std::vector<std::uint32_t> next(kCharacterDescriptionSize + 1);
    std::iota(next.begin(), next.end(), 0u);
    auto find = [&next](std::uint32_t c) {
        // Finds the first undescribed code from c on, then points the codes passed on the way
        // straight at it. With 65 to 70 described, find(67) returns 71.
        std::uint32_t root = c;
        while (next[root] != root) root = next[root];
        while (next[c] != root) c = std::exchange(next[c], root);
        return root;
    };
    // The final 0xFFFF segment only ends the map; it describes no character.
    const CmapFormat4& map = CMAPTable4;
    std::size_t segments = map.EndCount.size();
    if (segments > 0 && map.StartCount[segments - 1] == 0xFFFF) --segments;
    for (std::size_t i = 0; i < segments; ++i) {
        // If 65 to 70 are taken, a segment from 60 to 80 describes 60 to 64 and then goes on at
        // 71.
        for (std::uint32_t c = find(map.StartCount[i]); c <= map.EndCount[i]; c = find(c + 1)) {
            describe(c, SegmentGlyph(i, static_cast<std::uint16_t>(c)));
            next[c] = c + 1;
        }
    }
    // Replaces what the segments gave the 8-bit codes, so the result agrees with MapCharacter; a
    // code without a glyph in the upper range keeps its earlier description.
    if (IsSymbolMap) {
        for (std::uint16_t c = 0; c <= 0xFF; ++c) {
            const std::uint16_t glyph = LookUp(static_cast<std::uint16_t>(0xF000 + c));
            if (glyph != 0) describe(c, glyph);
        }
    }
    // Only the glyph records and GlyfStack are cleared; the character map and metrics stay loaded
    // for later lookups.
    FreeGlyphs();
}

}  // namespace pagora
