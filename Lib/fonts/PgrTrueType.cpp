#include "fonts/PgrTrueType.h"

#include <pagora/PgrCodePage.h>
#include "platform/PgrBytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace pagora {
namespace {

template <std::size_t N>
void CopyLeading(std::array<unsigned char, N>& record, std::span<const unsigned char> table) {
    record.fill(0);
    if (!table.empty()) std::memcpy(record.data(), table.data(), std::min(N, table.size()));
}

LinearTable Optional(const std::optional<std::span<const unsigned char>>& bytes) {
    LinearTable table;
    if (bytes) {
        table.IsPresent = true;
        table.Item.assign(bytes->begin(), bytes->end());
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
constexpr std::uint16_t WE_HAVE_INSTRUCTIONS = 0x0100;

// Composites nest rarely more than a few levels; a deeper chain is damage.
constexpr int kMaxComponentDepth = 32;

// Walks the component records of a composite glyph's data: visit(at) gets the offset of each
// record (its flags, then its glyph id) that lies whole inside the data, in order, and may stop
// the walk by returning false. True when visit went through every record and the records, and
// the instructions that follow them when a record says so, all lie inside the data.
template <class TVisit>
bool WalkComponents(std::span<const unsigned char> data, TVisit&& visit) {
    std::size_t at = 10;
    std::uint16_t flags = MORE_COMPONENTS;
    bool instructions = false;
    while (flags & MORE_COMPONENTS) {
        if (data.size() < at + 4) return false;
        flags = Be16(&data[at]);
        std::size_t size = 4 + ((flags & ARG_1_AND_2_ARE_WORDS) ? 4 : 2);
        if (flags & WE_HAVE_A_SCALE) size += 2;
        else if (flags & WE_HAVE_AN_X_AND_Y_SCALE) size += 4;
        else if (flags & WE_HAVE_A_TWO_BY_TWO) size += 8;
        if (data.size() - at < size || !visit(at)) return false;
        instructions = instructions || (flags & WE_HAVE_INSTRUCTIONS) != 0;
        at += size;
    }
    return !instructions || (data.size() >= at + 2 && data.size() - at - 2 >= Be16(&data[at]));
}

// Whether the data of a simple glyph holds all it claims: the end points of its contours,
// rising; its instructions; a flag for every point, no repeat running past the last point; and
// the coordinates the flags ask for. Readers refuse a glyph that claims more than it holds.
bool SimpleGlyphIsWhole(std::span<const unsigned char> data) {
    if (data.size() < 10) return false;
    const int contours = static_cast<std::int16_t>(Be16(data.data()));
    if (contours < 0 || data.size() - 10 < 2 * static_cast<std::size_t>(contours) + 2) return false;
    std::size_t at = 10;
    int last = -1;
    for (int c = 0; c < contours; ++c, at += 2) {
        const int end = static_cast<std::int16_t>(Be16(&data[at]));
        if (end <= last) return false;
        last = end;
    }
    const std::size_t instructions = Be16(&data[at]);
    at += 2;
    if (data.size() - at < instructions) return false;
    at += instructions;
    const std::size_t points = static_cast<std::size_t>(last + 1);
    std::size_t coordinates = 0;
    for (std::size_t point = 0; point < points;) {
        if (at >= data.size()) return false;
        const unsigned flag = data[at++];
        std::size_t repeat = 1;
        if (flag & 0x08) {  // REPEAT_FLAG: the next byte says how many more points take it
            if (at >= data.size()) return false;
            repeat += data[at++];
        }
        if (repeat > points - point) return false;
        // x: X_SHORT_VECTOR one byte, else X_IS_SAME none, else two; y likewise.
        const std::size_t x = (flag & 0x02) ? 1 : (flag & 0x10) ? 0 : 2;
        const std::size_t y = (flag & 0x04) ? 1 : (flag & 0x20) ? 0 : 2;
        coordinates += repeat * (x + y);
        point += repeat;
    }
    return data.size() - at >= coordinates;
}

// A face that cannot be read: the system's message, then what is wrong with the face.
[[noreturn]] void Refuse(const char* message, const std::string& reason) {
    throw Exception(std::string(message) + ": " + reason);
}

// The message for a face whose table is at fault: the system's own where it has one for the
// table (for head, hhea and maxp only when the table cannot be read), else the table's own.
// A file that is no font at all fails, as on the system, at the first table read: cmap.
const char* CannotLoad(std::string_view table, bool unreadable) {
    if (table == "post") return SCannotLoadPost;
    if (table == "glyf") return SCannotLoadGlyph;
    if (table == "hmtx") return SCannotLoadHmtx;
    if (table == "loca") return SCannotLoadLoca;
    if (table == "head") return unreadable ? SCannotLoadRequired : SCannotLoadHead;
    if (table == "hhea") return unreadable ? SCannotLoadRequired : SCannotLoadHhea;
    if (table == "maxp") return unreadable ? SCannotLoadRequired : SCannotLoadMaxp;
    return SCannotLoadCmap;
}

// Why a table of the face cannot be read: a table listed past the end of its file cannot be
// read any more than a missing one.
std::string UnreadableReason(const TFontFace& face, const char* tag) {
    if (face.TableLiesPastEndOfFile(tag)) return std::string("the ") + tag + " table lies past the end of the file";
    return std::string("the face has no ") + tag + " table";
}

}  // namespace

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

std::uint16_t TTrueTypeTables::ConvertFromUnicode(std::uint16_t id) const {
    const std::string bytes = WideCharToCodePage(CharsetCodePage(FCharSet), static_cast<char16_t>(id));
    return bytes.size() == 1 ? static_cast<unsigned char>(bytes[0]) : 0;
}

std::uint32_t TTrueTypeTables::TableCheckSum(const unsigned char* data, std::size_t length) {
    if (data == nullptr) return 0;
    std::uint32_t sum = 0;
    const std::size_t whole = length & ~std::size_t{3};
    for (std::size_t i = 0; i < whole; i += 4) sum += Be32(data + i);
    if (whole < length) {
        unsigned char word[4] = {0, 0, 0, 0};
        std::memcpy(word, data + whole, length - whole);
        sum += Be32(word);
    }
    return sum;
}

void TTrueTypeTables::LoadTables() {
    FreeGlyphs();
    std::shared_ptr<const TFontFace> face = FFace;
    if (!face)
        face = TFontFace::Select(FFontName, FFontStyle.Contains(fsBold) ? FW_BOLD : FW_NORMAL,
                                 FFontStyle.Contains(fsItalic));
    // Tables are read in place in the face's file; only those a subset rewrites are copied.
    auto read = [&face](const char* tag) -> std::optional<std::span<const unsigned char>> {
        if (!face) return std::nullopt;
        return face->TableBytes(tag);
    };
    if (!face) {
        const TFaceProblem problem = NoUsableFace();
        Refuse(CannotLoad(problem.Table, problem.Unreadable), problem.Reason);
    }
    const auto unreadable = [&face](const char* tag) { return UnreadableReason(*face, tag); };
    const auto cmap = read("cmap");
    if (!cmap) Refuse(SCannotLoadCmap, unreadable("cmap"));
    const auto post = read("post");
    if (!post) Refuse(SCannotLoadPost, unreadable("post"));
    HmtxTable = Optional(read("hmtx"));
    CVTTable = Optional(read("cvt "));
    FPGMTable = Optional(read("fpgm"));
    LocaTable = Optional(read("loca"));
    const auto head = read("head");
    const auto hhea = read("hhea");
    const auto maxp = read("maxp");
    if (!head || !hhea || !maxp) Refuse(SCannotLoadRequired, unreadable(!head ? "head" : !hhea ? "hhea" : "maxp"));
    PrepTable = Optional(read("prep"));
    const auto glyf = read("glyf");
    if (!glyf)
        Refuse(SCannotLoadGlyph, read("CFF ") && !face->TableLiesPastEndOfFile("glyf")
                                     ? "the face has PostScript (CFF) outlines, not TrueType"
                                     : unreadable("glyf"));

    CopyLeading(HeadTable, *head);
    CopyLeading(HheaTable, *hhea);
    CopyLeading(MaxpTable, *maxp);
    NumGlyphs = Be16(&MaxpTable[4]);
    const std::uint16_t unitsPerEm = Be16(&HeadTable[18]);
    if (unitsPerEm < 16 || unitsPerEm > 16384)
        Refuse(SCannotLoadHead, "unitsPerEm " + std::to_string(unitsPerEm) + " in the head table");
    // Every glyph is found through loca, read in the one format head gives: with any other value
    // no glyph can be found, and readers refuse the face.
    const auto locaFormat = static_cast<std::int16_t>(Be16(&HeadTable[50]));
    if (locaFormat != 0 && locaFormat != 1)
        Refuse(SCannotLoadHead, "indexToLocFormat " + std::to_string(locaFormat) +
                                    " in the head table is neither short (0) nor long (1) offsets");
    // Every glyph's advance is looked up in hmtx: it must hold the metrics hhea promises, and
    // at least one, or every glyph would have no advance and the text would pile up.
    const std::size_t numberOfHMetrics = Be16(&HheaTable[34]);
    if (numberOfHMetrics == 0)
        Refuse(SCannotLoadHhea, "numberOfHMetrics 0 in the hhea table: no glyph has an advance width");
    if (!HmtxTable.IsPresent) Refuse(SCannotLoadHmtx, unreadable("hmtx"));
    if (static_cast<std::size_t>(HmtxTable.TableLength) < 4 * numberOfHMetrics)
        Refuse(SCannotLoadHmtx, "the hmtx table holds fewer than the " + std::to_string(numberOfHMetrics) +
                                    " advance widths the hhea table gives");

    IsMonoSpaced = post->size() >= 16 && Be32(post->data() + 12) != 0;
    ReadCmap(*cmap);
    GlyfTable = *glyf;
    FGlyfFace = face;
    ReadGlyphs(GlyfTable);
}

void TTrueTypeTables::ReadCmap(std::span<const unsigned char> cmap) {
    const std::size_t size = cmap.size();
    if (size < 4) Refuse(SCannotLoadCmap, "the cmap table is cut short");
    CmapHeader = CmapTableHeader{Be16(&cmap[0]), Be16(&cmap[2])};
    std::optional<CmapTableType> chosen;
    for (std::size_t i = 0; i < CmapHeader.NumTables && 4 + 8 * i + 8 <= size; ++i) {
        const unsigned char* rec = &cmap[4 + 8 * i];
        const CmapTableType entry{Be16(rec), Be16(rec + 2), static_cast<std::int32_t>(Be32(rec + 4))};
        if (entry.PlatformID != 3) continue;
        if (entry.EncodingID == 1) {
            chosen = entry;
            break;
        }
        if (entry.EncodingID == 0 && !chosen) chosen = entry;
    }
    // A face without a Windows Unicode or symbol map, or with one in another format than 4,
    // cannot be read.
    if (!chosen) Refuse(SCannotLoadCmap, "the cmap table has no Windows Unicode (3,1) or symbol (3,0) map");
    CmapTable = *chosen;
    IsSymbolMap = chosen->EncodingID == 0;
    const std::size_t offset = static_cast<std::uint32_t>(chosen->TableOffset);
    if (offset > size || size - offset < 14) Refuse(SCannotLoadCmap, "the character map lies past the cmap table");
    const unsigned char* p = &cmap[offset];
    CmapFormat4 map;
    map.Format = Be16(p);
    map.Length = Be16(p + 2);
    map.Version = Be16(p + 4);
    map.SegCountX2 = Be16(p + 6);
    map.SearchRange = Be16(p + 8);
    map.EntrySelector = Be16(p + 10);
    map.RangeShift = Be16(p + 12);
    if (map.Format != 4)
        Refuse(SCannotLoadCmap, "the character map is in format " + std::to_string(map.Format) + ", not 4");
    if (map.SegCountX2 == 0 || map.SegCountX2 % 2 != 0)
        Refuse(SCannotLoadCmap, "the character map's segCountX2 " + std::to_string(map.SegCountX2) + " is no segment count");
    // The 16-bit length field overflows in large maps and is often wrong; the end of the table
    // bounds the map instead.
    const std::size_t length = size - offset;
    const std::size_t segCount = map.SegCountX2 / 2u;
    const std::size_t arrays = 16 + 8 * segCount;
    if (length < arrays) Refuse(SCannotLoadCmap, "the character map's segments run past the cmap table");
    auto words = [p](std::size_t at, std::size_t count) {
        std::vector<std::uint16_t> v(count);
        for (std::size_t i = 0; i < count; ++i) v[i] = Be16(p + at + 2 * i);
        return v;
    };
    map.EndCount = words(14, segCount);
    map.ReservedPad = Be16(p + 14 + 2 * segCount);
    map.StartCount = words(16 + 2 * segCount, segCount);
    for (std::uint16_t d : words(16 + 4 * segCount, segCount)) map.IDDelta.push_back(static_cast<std::int16_t>(d));
    map.IDRangeOffset = words(16 + 6 * segCount, segCount);
    map.GlyphIdArray = words(arrays, (length - arrays) / 2);
    CMAPTable4 = std::move(map);
}

void TTrueTypeTables::ReadGlyphs(std::span<const unsigned char> glyf) {
    const bool longOffsets = static_cast<std::int16_t>(Be16(&HeadTable[50])) == 1;
    const std::size_t entrySize = longOffsets ? 4 : 2;
    // glyf cannot be read without its index, and every face has at least its missing glyph.
    if (NumGlyphs == 0) Refuse(SCannotLoadMaxp, "the maxp table gives no glyphs");
    if (!LocaTable.IsPresent) Refuse(SCannotLoadLoca, UnreadableReason(*FGlyfFace, "loca"));
    if (LocaTable.Item.size() / entrySize < std::size_t{NumGlyphs} + 1)
        Refuse(SCannotLoadLoca, "the loca table holds fewer than the " + std::to_string(NumGlyphs + 1) +
                                    " offsets the maxp table's glyph count needs");
    auto location = [&](std::size_t g) -> std::size_t {
        const unsigned char* p = &LocaTable.Item[g * entrySize];
        return longOffsets ? Be32(p) : std::size_t{Be16(p)} * 2;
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
            record.Offset = static_cast<std::uint32_t>(start);
        }
    }
}

void TTrueTypeTables::FreeGlyphs() noexcept {
    Glyphs.clear();
    GlyfTable = {};
    FGlyfFace.reset();
    GlyfStack.fill(-1);
}

std::span<const unsigned char> TTrueTypeTables::GlyphBytes(std::size_t glyph) const {
    if (glyph >= Glyphs.size()) return {};
    const GlyfRecord& record = Glyphs[glyph];
    if (record.Curves) return *record.Curves;
    // ReadGlyphs took only entries inside the table; a record changed since is checked again.
    const std::size_t size = static_cast<std::uint32_t>(record.RecordSize);
    if (size == 0 || record.Offset > GlyfTable.size() || GlyfTable.size() - record.Offset < size) return {};
    return {GlyfTable.data() + record.Offset, size};
}

std::vector<unsigned char>& TTrueTypeTables::OwnCurves(std::size_t glyph) {
    GlyfRecord& record = Glyphs.at(glyph);
    if (!record.Curves) {
        const std::span<const unsigned char> data = GlyphBytes(glyph);
        record.Curves = std::make_unique<std::vector<unsigned char>>(data.begin(), data.end());
    }
    return *record.Curves;
}

std::uint16_t TTrueTypeTables::SegmentGlyph(std::size_t segment, std::uint16_t id) const {
    const CmapFormat4& map = CMAPTable4;
    std::uint32_t glyph;
    if (map.IDRangeOffset[segment] == 0) {
        glyph = (id + static_cast<std::uint32_t>(map.IDDelta[segment])) & 0xFFFF;
    } else {
        // The offset counts from the segment's own IDRangeOffset word.
        const std::size_t segCount = map.EndCount.size();
        const std::size_t index = segment + map.IDRangeOffset[segment] / 2u + (id - map.StartCount[segment]);
        if (index < segCount || index - segCount >= map.GlyphIdArray.size()) return 0;
        glyph = map.GlyphIdArray[index - segCount];
        if (glyph != 0) glyph = (glyph + static_cast<std::uint32_t>(map.IDDelta[segment])) & 0xFFFF;
    }
    return glyph < NumGlyphs ? static_cast<std::uint16_t>(glyph) : 0;
}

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
    return LookUp(id);
}

std::uint16_t TTrueTypeTables::GlyphIndex(std::uint16_t id) {
    const std::uint16_t glyph = MapCharacter(id);
    if (glyph < Glyphs.size()) {
        Glyphs[glyph].IsTagged = true;
        Glyphs[glyph].Hidden = false;
        GlyfStack[ConvertFromUnicode(id) & 0xFF] = glyph;
    }
    return glyph;
}

void TTrueTypeTables::TagComponents(std::uint16_t glyph) {
    std::unordered_set<std::uint16_t> visited;
    std::vector<std::pair<std::uint16_t, int>> pending{{glyph, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (current >= Glyphs.size() || depth > kMaxComponentDepth || !visited.insert(current).second) continue;
        const std::span<const unsigned char> data = GlyphBytes(current);
        if (data.size() < 10 || Be16(data.data()) != 0xFFFF) continue;
        // A record cut short is not a component, nor is a glyph id past the glyph count.
        WalkComponents(data, [&, depth = depth](std::size_t at) {
            const std::uint16_t component = Be16(&data[at + 2]);
            if (component < Glyphs.size()) {
                Glyphs[component].IsTagged = true;
                pending.emplace_back(component, depth + 1);
            }
            return true;
        });
    }
}

std::uint32_t TTrueTypeTables::AdvanceWidth(std::uint16_t glyph) const {
    const std::size_t numberOfHMetrics = Be16(&HheaTable[34]);
    if (numberOfHMetrics == 0) return 0;
    std::size_t entry = IsMonoSpaced ? 0 : std::min<std::size_t>(glyph, numberOfHMetrics - 1);
    return Be16(&HmtxTable.Item[4 * entry]);
}

void TTrueTypeTables::CharacterDescription(TCDescript& cdArray, const TFontName& fontName, TFontStyles fontStyle) {
    FFontName = fontName;
    FFontStyle = fontStyle;
    try {
        LoadTables();
    } catch (...) {
        // A face that cannot be read still leaves a whole table, every character glyph 0.
        cdArray.assign(kCharacterDescriptionSize, CDescript{});
        throw;
    }
    FreeGlyphs();  // the widths need the character map and hmtx, not the outlines
    const double unitsPerEm = Be16(&HeadTable[18]);
    auto width = [&](std::uint16_t glyph) {
        return static_cast<std::uint32_t>(std::nearbyint(AdvanceWidth(glyph) / (unitsPerEm / 1000.0)));
    };
    auto describe = [&](std::size_t code, std::uint16_t glyph) {
        cdArray[code].Index = glyph;
        cdArray[code].Width = width(glyph);
    };
    // A character the map does not cover is shown as glyph 0 and advances by its width, so the
    // placeholder does not overlap the next character.
    CDescript placeholder{};
    placeholder.Width = width(0);
    cdArray.assign(kCharacterDescriptionSize, placeholder);
    // The final 0xFFFF segment only ends the map; it describes no character.
    const CmapFormat4& map = CMAPTable4;
    std::size_t segments = map.EndCount.size();
    if (segments > 0 && map.StartCount[segments - 1] == 0xFFFF) --segments;
    // Each code takes the first segment that holds it. A well-formed map has its segments in
    // order and apart, so each code is met once. Otherwise "next" skips codes already
    // described, so overlapping segments cost no more than disjoint ones.
    bool ordered = true;
    for (std::size_t i = 0; i < segments && ordered; ++i)
        ordered = map.StartCount[i] <= map.EndCount[i] && (i == 0 || map.StartCount[i] > map.EndCount[i - 1]);
    if (ordered) {
        for (std::size_t i = 0; i < segments; ++i)
            for (std::uint32_t c = map.StartCount[i]; c <= map.EndCount[i]; ++c)
                describe(c, SegmentGlyph(i, static_cast<std::uint16_t>(c)));
        segments = 0;
    }
    std::vector<std::uint32_t> next(segments > 0 ? kCharacterDescriptionSize + 1 : 0);
    std::iota(next.begin(), next.end(), 0u);
    auto find = [&next](std::uint32_t c) {
        std::uint32_t root = c;
        while (next[root] != root) root = next[root];
        while (next[c] != root) c = std::exchange(next[c], root);
        return root;
    };
    for (std::size_t i = 0; i < segments; ++i) {
        for (std::uint32_t c = find(map.StartCount[i]); c <= map.EndCount[i]; c = find(c + 1)) {
            describe(c, SegmentGlyph(i, static_cast<std::uint16_t>(c)));
            next[c] = c + 1;
        }
    }
    if (IsSymbolMap) {
        for (std::uint16_t c = 0; c <= 0xFF; ++c) {
            const std::uint16_t glyph = LookUp(static_cast<std::uint16_t>(0xF000 + c));
            if (glyph != 0) describe(c, glyph);
        }
    }
}

}  // namespace pagora

namespace pagora {
namespace {

constexpr std::uint32_t Tag(const char (&t)[5]) { return Be32(t); }

// The missing glyph of a simple subset: two nested rectangles, 256..1280 by 0..1280.
constexpr unsigned char kMissingGlyph[42] = {
    0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x03, 0x00, 0x07,
    0x00, 0x00, 0x21, 0x11, 0x21, 0x11, 0x25, 0x21, 0x11, 0x21, 0x01, 0x00, 0x04, 0x00,
    0xFC, 0x20, 0x03, 0xC0, 0xFC, 0x40, 0x05, 0x00, 0xFB, 0x00, 0x20, 0x04, 0xC0, 0x00};

// The binary-search fields of a table count: searchRange = unit x the largest power of two
// <= count, entrySelector its log2, rangeShift = unit x count - searchRange.
void AddSearchFields(std::vector<unsigned char>& b, unsigned count, unsigned unit) {
    unsigned power = 1, log2 = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    AppendBe16(b, unit * power);
    AppendBe16(b, log2);
    AppendBe16(b, unit * count - unit * power);
}

// Builds a TrueType file: the directory lists the tables in the given order, their data follows
// in dataOrder, each on a 4-byte boundary. Lengths are the tables' own, checksums their bytes'
// (head's with its checkSumAdjustment at 0); checkSumAdjustment is then set so that the whole
// file sums to 0xB1B0AFBA.
std::vector<unsigned char> Sfnt(std::vector<TPgrFontTable> tables, const std::vector<std::uint32_t>& dataOrder) {
    std::vector<unsigned char> file;
    AppendBe32(file, 0x00010000);
    AppendBe16(file, static_cast<unsigned>(tables.size()));
    AddSearchFields(file, static_cast<unsigned>(tables.size()), 16);
    std::uint32_t position = static_cast<std::uint32_t>(12 + 16 * tables.size());
    for (std::uint32_t name : dataOrder) {
        for (TPgrFontTable& t : tables) {
            if (t.Name != name) continue;
            if (name == Tag("head") && t.Content.size() >= 12) PutBe32(&t.Content[8], 0);
            t.Offset = position;
            t.Size = static_cast<std::uint32_t>(t.Content.size());
            t.CheckSum = TTrueTypeTables::TableCheckSum(t.Content.data(), t.Content.size());
            position += (t.Size + 3) & ~3u;
        }
    }
    for (const TPgrFontTable& t : tables) {
        AppendBe32(file, t.Name);
        AppendBe32(file, t.CheckSum);
        AppendBe32(file, t.Offset);
        AppendBe32(file, t.Size);
    }
    std::size_t headAt = 0;
    for (std::uint32_t name : dataOrder) {
        for (const TPgrFontTable& t : tables) {
            if (t.Name != name) continue;
            if (name == Tag("head")) headAt = file.size();
            file.insert(file.end(), t.Content.begin(), t.Content.end());
            file.resize((file.size() + 3) & ~std::size_t{3}, 0);
        }
    }
    if (headAt != 0 && headAt + 12 <= file.size())
        PutBe32(&file[headAt + 8], 0xB1B0AFBAu - TTrueTypeTables::TableCheckSum(file.data(), file.size()));
    return file;
}

// Releases the glyph records of a table reader when an operation ends, however it ends.
class TGlyphRelease {
public:
    explicit TGlyphRelease(TTrueTypeTables& tables) : FTables(tables) {}
    ~TGlyphRelease() { FTables.FreeGlyphs(); }
    TGlyphRelease(const TGlyphRelease&) = delete;
    TGlyphRelease& operator=(const TGlyphRelease&) = delete;

private:
    TTrueTypeTables& FTables;
};

TPgrFontTable MakeTable(const char (&tag)[5], std::vector<unsigned char> content) {
    TPgrFontTable t;
    t.Name = Tag(tag);
    t.Content = std::move(content);
    return t;
}

template <std::size_t N>
std::vector<unsigned char> Bytes(const std::array<unsigned char, N>& a) {
    return std::vector<unsigned char>(a.begin(), a.end());
}

}  // namespace

bool TTrueTypeTables::Covers(std::uint16_t id) const {
    auto inSegment = [this](std::uint16_t c) {
        for (std::size_t i = 0; i < CMAPTable4.EndCount.size(); ++i)
            if (CMAPTable4.StartCount[i] <= c && c <= CMAPTable4.EndCount[i]) return true;
        return false;
    };
    return inSegment(id) || (IsSymbolMap && id <= 0xFF && inSegment(static_cast<std::uint16_t>(0xF000 + id)));
}

bool TTrueTypeTables::IsComposite(std::size_t glyph) const {
    const std::span<const unsigned char> data = GlyphBytes(glyph);
    return data.size() >= 10 && Be16(data.data()) == 0xFFFF;
}

void TTrueTypeTables::TagAllComposites() {
    for (std::size_t g = 0; g < Glyphs.size(); ++g)
        if (Glyphs[g].IsTagged && IsComposite(g)) TagComponents(static_cast<std::uint16_t>(g));
}

int TTrueTypeTables::DrawableHeight(std::uint16_t glyph, int depth) {
    std::int8_t& state = FHeights[glyph];
    if (state >= 0 || state == kDamaged) return state;
    if (state == kChecking) return kDamaged;  // the glyph is its own component, through others
    // Too deep for this walk says nothing of the glyph itself, which another walk may reach
    // nearer its top: it is not kept.
    if (depth > kMaxComponentDepth) return kTooDeep;
    const std::span<const unsigned char> data = GlyphBytes(glyph);
    if (data.empty()) return state = 0;
    if (Be16(data.data()) != 0xFFFF) return state = SimpleGlyphIsWhole(data) ? 0 : kDamaged;
    state = kChecking;
    int height = 0, failure = 0;
    const bool whole = WalkComponents(data, [&](std::size_t at) {
        const std::uint16_t component = Be16(&data[at + 2]);
        const int h = component < Glyphs.size() ? DrawableHeight(component, depth + 1) : kDamaged;
        if (h < 0) failure = h;
        else height = std::max(height, h + 1);
        return h >= 0;
    });
    if (failure == kTooDeep) {
        state = kUnchecked;
        return kTooDeep;
    }
    return state = static_cast<std::int8_t>(whole && height <= kMaxComponentDepth ? height : kDamaged);
}

void TTrueTypeTables::LeaveOutDamagedGlyphs() {
    FHeights.assign(Glyphs.size(), kUnchecked);
    std::vector<std::size_t> damaged;
    for (std::size_t g = 0; g < Glyphs.size(); ++g)
        if (Glyphs[g].IsTagged && DrawableHeight(static_cast<std::uint16_t>(g), 0) < 0) damaged.push_back(g);
    for (std::size_t g : damaged) {
        Glyphs[g].RecordSize = 0;
        Glyphs[g].Curves.reset();
    }
    FHeights.clear();
}

void TTrueTypeTables::RenumberComponents(std::vector<unsigned char>& data) const {
    WalkComponents(data, [&](std::size_t at) {
        const std::uint16_t component = Be16(&data[at + 2]);
        const bool known = component < Links.size() && Links[component] >= 0;
        PutBe16(&data[at + 2], known ? static_cast<unsigned>(Links[component] + 1) : 0u);
        return true;
    });
}

std::vector<unsigned char> TTrueTypeTables::SimpleCmap(
    const std::vector<std::pair<std::uint8_t, std::uint16_t>>& codeSlots) const {
    // Runs of consecutive codes, each mapped by one segment's delta.
    struct TRun {
        unsigned first, last, slot;
    };
    std::vector<TRun> runs;
    for (const auto& [code, slot] : codeSlots) {
        if (!runs.empty() && code == runs.back().last + 1) runs.back().last = code;
        else runs.push_back(TRun{code, code, slot});
    }
    const unsigned segCount = static_cast<unsigned>(runs.size()) + 2;
    std::vector<unsigned char> cmap;
    AppendBe16(cmap, 0);
    AppendBe16(cmap, 2);
    AppendBe16(cmap, 1), AppendBe16(cmap, 0), AppendBe32(cmap, 20);
    AppendBe16(cmap, 3), AppendBe16(cmap, 0), AppendBe32(cmap, 282);
    AppendBe16(cmap, 0), AppendBe16(cmap, 262), AppendBe16(cmap, 0);
    std::array<unsigned char, 256> byCode{};
    for (const auto& [code, slot] : codeSlots) byCode[code] = static_cast<unsigned char>(slot);
    cmap.insert(cmap.end(), byCode.begin(), byCode.end());
    AppendBe16(cmap, 4);
    AppendBe16(cmap, 16 + 8 * segCount);
    AppendBe16(cmap, 0);
    AppendBe16(cmap, 2 * segCount);
    AddSearchFields(cmap, segCount, 2);
    AppendBe16(cmap, 0xF000);
    for (const TRun& r : runs) AppendBe16(cmap, 0xF000 + r.last);
    AppendBe16(cmap, 0xFFFF);
    AppendBe16(cmap, 0);  // reservedPad
    AppendBe16(cmap, 0xF000);
    for (const TRun& r : runs) AppendBe16(cmap, 0xF000 + r.first);
    AppendBe16(cmap, 0xFFFF);
    AppendBe16(cmap, 0x1000);
    for (const TRun& r : runs) AppendBe16(cmap, (r.slot - (0xF000 + r.first)) & 0xFFFF);
    AppendBe16(cmap, 1);
    for (unsigned i = 0; i < segCount; ++i) AppendBe16(cmap, 0);  // idRangeOffset
    AppendBe16(cmap, 0);
    return cmap;
}

std::vector<unsigned char> TTrueTypeTables::SimpleHmtx(const std::vector<std::uint16_t>& slotGlyphs) const {
    const std::size_t numberOfHMetrics = Be16(&HheaTable[34]);
    const std::vector<unsigned char>& hmtx = HmtxTable.Item;
    auto word = [&hmtx](std::size_t at) -> unsigned { return at + 2 <= hmtx.size() ? Be16(&hmtx[at]) : 0; };
    std::vector<unsigned char> out;
    AppendBe16(out, 1536), AppendBe16(out, 256);
    AppendBe16(out, 569), AppendBe16(out, 0);
    for (std::size_t slot = 2; slot < slotGlyphs.size(); ++slot) {
        const std::size_t g = slotGlyphs[slot];
        if (numberOfHMetrics == 0) {
            AppendBe16(out, 0), AppendBe16(out, 0);
        } else if (g < numberOfHMetrics) {
            AppendBe16(out, word(4 * g)), AppendBe16(out, word(4 * g + 2));
        } else {
            AppendBe16(out, word(4 * (numberOfHMetrics - 1)));
            AppendBe16(out, word(4 * numberOfHMetrics + 2 * (g - numberOfHMetrics)));
        }
    }
    return out;
}

void TTrueTypeTables::GetFontEnsemble(const TFontName& fontName, TFontStyles fontStyle, TStream& outStream,
                                      const std::vector<std::uint16_t>& charsetBuffer, std::size_t charBufferLen) {
    charBufferLen = std::min(charBufferLen, charsetBuffer.size());
    if (charBufferLen == 0) return;
    FFontName = fontName;
    FFontStyle = fontStyle;
    std::vector<unsigned char> file;
    {
        TGlyphRelease release(*this);
        LoadTables();
        // Each code is converted on its own and stays paired with its character.
        const int codePage = CharsetCodePage(FCharSet);
        HandleCharsKit.clear();
        std::vector<std::uint8_t> kitCodes;
        for (std::size_t i = 0; i < charBufferLen; ++i) {
            const std::uint16_t code = charsetBuffer[i];
            if (code > 0xFF || code == 152 || code == 160) continue;
            const char16_t ch = CodePageCharToWide(codePage, static_cast<unsigned char>(code));
            if (ch == 0x98 || ch == 0xA0 || !Covers(ch)) continue;
            TGlyfCharsKit kit{ch, 0};
            if (ch > 0x20) kit.NCount = GlyphIndex(ch);
            HandleCharsKit.push_back(kit);
            kitCodes.push_back(static_cast<std::uint8_t>(code));
        }
        LeaveOutDamagedGlyphs();
        TagAllComposites();

        // Slots: 0 missing glyph, 1 space, then the used codes, then the hidden components.
        Links.assign(Glyphs.size(), -1);
        std::vector<std::uint16_t> slotGlyphs{0, 0};
        std::vector<std::pair<std::uint8_t, std::uint16_t>> codeSlots{{32, 1}};
        SymbolSelection.clear();
        for (std::size_t k = 0; k < HandleCharsKit.size(); ++k) {
            if (HandleCharsKit[k].Code <= 0x20) continue;
            const auto slot = static_cast<std::uint16_t>(slotGlyphs.size());
            const std::uint16_t glyph = HandleCharsKit[k].NCount;
            Links[glyph] = slot - 1;
            slotGlyphs.push_back(glyph);
            if (kitCodes[k] != 32) codeSlots.emplace_back(kitCodes[k], slot);
            SymbolSelection.push_back(GlyphCodes{kitCodes[k], HandleCharsKit[k].Code,
                                                 static_cast<std::uint16_t>(glyph + 1), slot, false});
        }
        for (std::size_t g = 0; g < Glyphs.size(); ++g) {
            if (!Glyphs[g].IsTagged || !Glyphs[g].Hidden) continue;
            Links[g] = static_cast<std::int32_t>(slotGlyphs.size()) - 1;
            slotGlyphs.push_back(static_cast<std::uint16_t>(g));
        }
        CapsuleCount = static_cast<std::int32_t>(slotGlyphs.size());
        for (std::size_t g = 0; g < Glyphs.size(); ++g)
            if (Glyphs[g].IsTagged && IsComposite(g)) RenumberComponents(OwnCurves(g));
        std::sort(codeSlots.begin(), codeSlots.end());
        std::sort(SymbolSelection.begin(), SymbolSelection.end(),
                  [](const GlyphCodes& a, const GlyphCodes& b) { return a.Code < b.Code; });

        const auto n = static_cast<unsigned>(slotGlyphs.size());
        std::vector<unsigned char> glyf(std::begin(kMissingGlyph), std::end(kMissingGlyph));
        std::vector<unsigned char> loca;
        AppendBe32(loca, 0), AppendBe32(loca, 42), AppendBe32(loca, 42);
        for (std::size_t slot = 2; slot < n; ++slot) {
            const std::span<const unsigned char> data = GlyphBytes(slotGlyphs[slot]);
            glyf.insert(glyf.end(), data.begin(), data.end());
            AppendBe32(loca, static_cast<std::uint32_t>(glyf.size()));
        }
        std::vector<unsigned char> head = Bytes(HeadTable);
        PutBe16(&head[50], 1);
        std::vector<unsigned char> hhea = Bytes(HheaTable);
        PutBe16(&hhea[34], n);
        std::vector<unsigned char> maxp = Bytes(MaxpTable);
        PutBe16(&maxp[4], n);
        std::vector<unsigned char> post(32, 0);
        post[1] = 3;

        std::vector<TPgrFontTable> tables;
        tables.push_back(MakeTable("cmap", SimpleCmap(codeSlots)));
        if (CVTTable.IsPresent) tables.push_back(MakeTable("cvt ", CVTTable.Item));
        if (FPGMTable.IsPresent) tables.push_back(MakeTable("fpgm", FPGMTable.Item));
        tables.push_back(MakeTable("glyf", std::move(glyf)));
        tables.push_back(MakeTable("head", std::move(head)));
        tables.push_back(MakeTable("hhea", std::move(hhea)));
        tables.push_back(MakeTable("hmtx", SimpleHmtx(slotGlyphs)));
        tables.push_back(MakeTable("loca", std::move(loca)));
        tables.push_back(MakeTable("maxp", std::move(maxp)));
        tables.push_back(MakeTable("post", std::move(post)));
        tables.push_back(MakeTable("prep", PrepTable.Item));
        file = Sfnt(std::move(tables), {Tag("cvt "), Tag("cmap"), Tag("head"), Tag("glyf"), Tag("fpgm"), Tag("hhea"),
                                        Tag("hmtx"), Tag("post"), Tag("maxp"), Tag("loca"), Tag("prep")});
    }
    outStream.WriteBuffer(file.data(), file.size());
}

void TTrueTypeTables::GetFontLongEnsemble(const TFontName& fontName, TFontStyles fontStyle, TStream& outStream,
                                          const std::vector<std::uint16_t>& charsetBuffer, std::size_t charBufferLen) {
    charBufferLen = std::min(charBufferLen, charsetBuffer.size());
    FFontName = fontName;
    FFontStyle = fontStyle;
    std::vector<unsigned char> file;
    {
        TGlyphRelease release(*this);
        LoadTables();
        for (std::size_t i = 0; i < charBufferLen; ++i)
            if (charsetBuffer[i] != 160) GlyphIndex(charsetBuffer[i]);
        LeaveOutDamagedGlyphs();
        TagAllComposites();

        // Every glyph keeps its id; one that is not used is empty. In the short loca format
        // offsets count 2-byte units, so each glyph is padded to an even length.
        const bool longOffsets = static_cast<std::int16_t>(Be16(&HeadTable[50])) == 1;
        std::vector<unsigned char> glyf, loca;
        loca.reserve((Glyphs.size() + 1) * (longOffsets ? 4 : 2));
        auto addOffset = [&] {
            if (longOffsets) AppendBe32(loca, static_cast<std::uint32_t>(glyf.size()));
            else AppendBe16(loca, static_cast<unsigned>(glyf.size() / 2));
        };
        for (std::size_t g = 0; g < Glyphs.size(); ++g) {
            addOffset();
            if (!Glyphs[g].IsTagged) continue;
            const std::span<const unsigned char> data = GlyphBytes(g);
            glyf.insert(glyf.end(), data.begin(), data.end());
            if (!longOffsets && glyf.size() % 2 != 0) glyf.push_back(0);
        }
        addOffset();
        // A short loca holds offsets up to 2 x 65535; a larger subset of a huge font cannot be
        // written in that format.
        if (!longOffsets && glyf.size() / 2 > 0xFFFF)
            Refuse(SCannotLoadGlyph, "the padded glyphs outgrow the short offsets of the face's loca format");

        std::vector<TPgrFontTable> tables;
        if (CVTTable.IsPresent) tables.push_back(MakeTable("cvt ", CVTTable.Item));
        if (FPGMTable.IsPresent) tables.push_back(MakeTable("fpgm", FPGMTable.Item));
        tables.push_back(MakeTable("glyf", std::move(glyf)));
        tables.push_back(MakeTable("head", Bytes(HeadTable)));
        tables.push_back(MakeTable("hhea", Bytes(HheaTable)));
        tables.push_back(MakeTable("hmtx", HmtxTable.Item));
        tables.push_back(MakeTable("loca", std::move(loca)));
        tables.push_back(MakeTable("maxp", Bytes(MaxpTable)));
        tables.push_back(MakeTable("prep", PrepTable.Item));
        std::vector<std::uint32_t> order;
        for (const TPgrFontTable& t : tables) order.push_back(t.Name);
        file = Sfnt(std::move(tables), order);
    }
    outStream.WriteBuffer(file.data(), file.size());
    outStream.SetPosition(0);
}

namespace {

// The character descriptions of each face read so far, by font file and face index, and the
// glyphs' characters once asked for. Faces come from a catalogue that a program changes rarely
// (tests point it at a folder), so a new catalogue starts the record afresh; the record is
// bounded all the same, as each entry holds half a megabyte.
class TSharedDescriptions {
public:
    struct TEntry {
        std::shared_ptr<const TCDescript> Descriptions;
        std::shared_ptr<const std::vector<char16_t>> GlyphCharacters;
    };

    static TSharedDescriptions& Instance() {
        static TSharedDescriptions shared;
        return shared;
    }

    // The entry of the face fontName and fontStyle select, its descriptions made when missing.
    TEntry Find(const TFontName& fontName, TFontStyles fontStyle) {
        std::shared_ptr<const TFontFace> face = TFontFace::Select(
            fontName, fontStyle.Contains(fsBold) ? FW_BOLD : FW_NORMAL, fontStyle.Contains(fsItalic));
        // Made from the face, or without one (no face to key by) to raise what a missing face
        // calls for.
        auto describe = [&] {
            TTrueTypeTables tables;
            tables.SetCharset(0);
            if (face) tables.SetFace(face);
            TCDescript descriptions;
            tables.CharacterDescription(descriptions, fontName, fontStyle);
            return std::make_shared<const TCDescript>(std::move(descriptions));
        };
        if (!face) return {describe(), nullptr};
        const std::pair<std::string, int> key(face->FileName(), face->FaceIndex());
        {
            std::lock_guard<std::mutex> guard(FLock);
            Refresh();
            if (auto it = FEntries.find(key); it != FEntries.end()) return it->second;
        }
        TEntry entry{describe(), nullptr};
        std::lock_guard<std::mutex> guard(FLock);
        Refresh();
        if (FEntries.size() >= kMaxFaces) FEntries.clear();
        return FEntries.emplace(key, std::move(entry)).first->second;
    }

    // The glyphs' characters of the face, made from its descriptions the first time they are asked for.
    std::shared_ptr<const std::vector<char16_t>> GlyphCharacters(const TFontName& fontName, TFontStyles fontStyle) {
        TEntry entry = Find(fontName, fontStyle);
        if (entry.GlyphCharacters) return entry.GlyphCharacters;
        auto chars = std::make_shared<std::vector<char16_t>>(kCharacterDescriptionSize, u'\0');
        // Control codes that share a glyph with a character are not taken.
        const TCDescript& symbols = *entry.Descriptions;
        for (std::size_t u = 0x20; u < symbols.size(); ++u) {
            const std::uint16_t g = symbols[u].Index;
            if (g != 0 && (*chars)[g] == 0) (*chars)[g] = static_cast<char16_t>(u);
        }
        std::lock_guard<std::mutex> guard(FLock);
        for (auto& [key, kept] : FEntries)
            if (kept.Descriptions == entry.Descriptions) kept.GlyphCharacters = chars;
        return chars;
    }

private:
    static constexpr std::size_t kMaxFaces = 16;

    void Refresh() {
        if (FGeneration == FontCatalogueGeneration()) return;
        FGeneration = FontCatalogueGeneration();
        FEntries.clear();
    }

    std::mutex FLock;
    std::uint64_t FGeneration = FontCatalogueGeneration();
    std::map<std::pair<std::string, int>, TEntry> FEntries;
};

}  // namespace

std::shared_ptr<const TCDescript> SharedCharacterDescription(const TFontName& fontName, TFontStyles fontStyle) {
    return TSharedDescriptions::Instance().Find(fontName, fontStyle).Descriptions;
}

std::shared_ptr<const std::vector<char16_t>> SharedGlyphCharacters(const TFontName& fontName, TFontStyles fontStyle) {
    return TSharedDescriptions::Instance().GlyphCharacters(fontName, fontStyle);
}

}  // namespace pagora
