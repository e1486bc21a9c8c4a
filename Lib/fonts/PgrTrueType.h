#pragma once
// The library's reader of TrueType faces. TTrueTypeTables takes the tables of an installed face
// through the font services and answers: which glyph shows a UTF-16 character and how wide it
// is, which 8-bit code a character has in the code page of a Windows character set, and which
// glyphs (composite components included) a subset of the face needs.
//
// One object serves one operation: set Charset where the operation needs it, call it, drop the
// object. Every font operation loads the face again; nothing is cached between objects (the
// shared character descriptions below are kept by face for the process). Font
// files are outside input: every offset, count and index read from them is checked, and a face
// that cannot be read raises Exception with one of the messages below.

#include <pagora/PgrTypes.h>
#include "platform/PgrFontServices.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pagora {

// The messages of a face that cannot be read, each followed by ": " and what is wrong with it.
// A table that cannot be read (the face has none, or its entry lies past the end of the file)
// raises the system's own message for it: CMAP, POST and GLYPH name theirs, and "required
// table" stands for head, hhea and maxp. A value no font has names its table; hmtx and loca,
// which the system takes as optional, name theirs whatever is wrong.
inline constexpr const char* SCannotLoadCmap = "Cannot load font CMAP table";
inline constexpr const char* SCannotLoadPost = "Cannot load POST table";
inline constexpr const char* SCannotLoadRequired = "Cannot load required table";
inline constexpr const char* SCannotLoadGlyph = "Cannot load GLYPH table";
inline constexpr const char* SCannotLoadHead = "Cannot load font HEAD table";
inline constexpr const char* SCannotLoadHhea = "Cannot load font HHEA table";
inline constexpr const char* SCannotLoadMaxp = "Cannot load font MAXP table";
inline constexpr const char* SCannotLoadHmtx = "Cannot load font HMTX table";
inline constexpr const char* SCannotLoadLoca = "Cannot load font LOCA table";

// A face name, UTF-8.
using TFontName = std::string;

// One character of a font used for glyph-id text: its glyph id and its advance in thousandths
// of an em.
struct CDescript {
    std::uint16_t Index = 0;
    std::uint32_t Width = 0;
};
// Character descriptions indexed by UTF-16 value; CharacterDescription makes it 65,536 long.
using TCDescript = std::vector<CDescript>;
using PCDescript = TCDescript*;

inline constexpr std::size_t kCharacterDescriptionSize = 65536;

// A 16.16 fixed-point number as stored in a font.
struct PagoraFIXED {
    std::uint16_t Hi = 0;
    std::uint16_t Lo = 0;
};

struct CmapTableHeader {
    std::uint16_t Version = 0;
    std::uint16_t NumTables = 0;
};

// The encoding record the character map was taken from.
struct CmapTableType {
    std::uint16_t PlatformID = 0;
    std::uint16_t EncodingID = 0;
    std::int32_t TableOffset = 0;
};

// A format 4 character map, all values in host byte order.
struct CmapFormat4 {
    std::uint16_t Format = 0;
    std::uint16_t Length = 0;
    std::uint16_t Version = 0;
    std::uint16_t SegCountX2 = 0;
    std::uint16_t SearchRange = 0;
    std::uint16_t EntrySelector = 0;
    std::uint16_t RangeShift = 0;
    std::vector<std::uint16_t> EndCount;
    std::uint16_t ReservedPad = 0;
    std::vector<std::uint16_t> StartCount;
    std::vector<std::int16_t> IDDelta;
    std::vector<std::uint16_t> IDRangeOffset;
    std::vector<std::uint16_t> GlyphIdArray;
};

// The raw bytes of an optional table.
struct LinearTable {
    bool IsPresent = false;
    std::vector<unsigned char> Item;
    std::int32_t TableLength = 0;
};
using WordLinearTable = LinearTable;

// The leading bytes of "head", "hhea" and "maxp", in file byte order; a shorter table leaves
// the rest zero.
using HeadTableType = std::array<unsigned char, 54>;
using HheaTableType = std::array<unsigned char, 36>;
using MaxpTableType = std::array<unsigned char, 32>;

// One glyph of the face. NumberOfContours holds the glyph's number, glyph id + 1. Its data stays
// in the face's "glyf" table (at Offset, RecordSize bytes) until the subset writer needs a copy
// of its own to rewrite (OwnCurves): a subset takes a few dozen glyphs of thousands, so the
// record of every other glyph stays small.
struct GlyfRecord {
    std::int32_t NumberOfContours = 0;
    std::int32_t RecordSize = 0;
    // The glyph's own copy of its data, which then stands for its data in glyf; null until made.
    std::unique_ptr<std::vector<unsigned char>> Curves;
    std::uint32_t Offset = 0;  // where the data starts in glyf
    bool Hidden = true;        // goes into a subset only as a component of another glyph
    bool IsTagged = false;     // goes into the subset
};

// A character a subset needs, and its glyph id.
struct TGlyfCharsKit {
    std::uint16_t Code = 0;
    std::uint16_t NCount = 0;
};

// A glyph of a subset with its codes.
struct GlyphCodes {
    std::uint16_t Code = 0;
    std::uint16_t UNI_CODE = 0;
    std::uint16_t GlyphID = 0;
    std::uint16_t SerialNumber = 0;
    bool Hidden = false;
};

// One table of a subset file while it is written; its first four fields, big-endian, are the
// table's directory entry.
struct TPgrFontTable {
    std::uint32_t Name = 0;  // the tag
    std::uint32_t CheckSum = 0;
    std::uint32_t Offset = 0;
    std::uint32_t Size = 0;
    std::vector<unsigned char> Content;
};

class TTrueTypeTables {
public:
    // The Windows character set whose code page gives the 8-bit codes; only its low byte
    // counts. 0 (ANSI) after creation.
    int Charset() const { return FCharSet; }
    void SetCharset(int value) { FCharSet = value; }

    // The 8-bit code of character id in the code page of Charset, in the low byte; the code
    // page's default character "?" when it lacks the character, 0 when the character needs
    // two bytes.
    std::uint16_t ConvertFromUnicode(std::uint16_t id) const;

    // Loads the face fontName with fontStyle and makes cdArray 65,536 entries long, indexed by
    // UTF-16 value: every character the character map covers gets its glyph id and its
    // advance in thousandths of an em, rounded; every other entry gets glyph 0 and its advance.
    void CharacterDescription(TCDescript& cdArray, const TFontName& fontName, TFontStyles fontStyle);

    // Writes a subset of the face for a simple font addressed by 8-bit codes at the stream's
    // position, leaving the position at its end. The first charBufferLen values of
    // charsetBuffer are the used codes, ascending; each converts through the code page of
    // Charset to the character it shows. The subset numbers its glyphs afresh: 0 a fixed
    // missing glyph, 1 an empty space, then one glyph per used code above 32, then the
    // components those glyphs need. Codes map through a Macintosh (1,0) table and a symbol
    // (3,0) table at 0xF000 + code. With no codes nothing is loaded or written. In both forms a
    // glyph whose data readers could not draw is written empty.
    void GetFontEnsemble(const TFontName& fontName, TFontStyles fontStyle, TStream& outStream,
                         const std::vector<std::uint16_t>& charsetBuffer, std::size_t charBufferLen);
    // Writes a subset of the face for a composite font addressed by glyph ids: every glyph keeps
    // its id, glyphs that no used character (given as UTF-16 values) needs are emptied, and the
    // file has no character map. Writes from the stream's position and leaves the position at 0.
    void GetFontLongEnsemble(const TFontName& fontName, TFontStyles fontStyle, TStream& outStream,
                             const std::vector<std::uint16_t>& charsetBuffer, std::size_t charBufferLen);

    // Loads the face FFontName with FFontStyle: the tables, the character map and one glyph
    // record per glyph. Raises Exception with one of the messages above, naming the table at
    // fault, when the face cannot be read. A glyph whose data is damaged does not stop the load;
    // the subsets leave it out.
    void LoadTables();
    // The glyph of character id (glyph 0 when the map has none); marks its record for the
    // subset and remembers it under the character's 8-bit code.
    std::uint16_t GlyphIndex(std::uint16_t id);
    // The glyph of character id, without marking anything.
    std::uint16_t MapCharacter(std::uint16_t id) const;
    // Marks every component of a composite glyph, and theirs, for the subset.
    void TagComponents(std::uint16_t glyph);
    // Releases the glyph records.
    void FreeGlyphs() noexcept;
    // The data of a glyph that LoadTables read: its own copy when it has one, else its bytes in
    // the face's glyf table; empty for an empty glyph or an id past the records.
    std::span<const unsigned char> GlyphBytes(std::size_t glyph) const;
    // The glyph's own copy of its data, made on first use, which the caller may rewrite; the
    // glyph's data from then on.
    std::vector<unsigned char>& OwnCurves(std::size_t glyph);

    // The TrueType checksum of a table: its bytes padded with zeros to a multiple of four,
    // summed as big-endian 32-bit words modulo 2^32.
    static std::uint32_t TableCheckSum(const unsigned char* data, std::size_t length);
    // The code page of a Windows character set; DEFAULT_CHARSET stands for the screen's stock
    // font's character set.
    static int CharsetCodePage(int charset);

    // Makes the font operations read this face instead of selecting one by name; for reading
    // fonts that are not installed (tests, fuzzing).
    void SetFace(std::shared_ptr<const TFontFace> face) { FFace = std::move(face); }

    // What LoadTables found. The subset writer reads and rewrites these.
    std::vector<std::int32_t> Links;
    std::int32_t FCharSet = 0;
    std::int32_t CapsuleCount = 0;
    std::vector<GlyfRecord> Glyphs;  // indexed by glyph id
    // The face's glyf table, which the records point into: read in place in the face's file,
    // which FGlyfFace keeps.
    std::span<const unsigned char> GlyfTable;
    bool IsMonoSpaced = false;
    bool IsSymbolMap = false;        // the character map is the symbol encoding (3,0)
    TFontName FFontName;
    TFontStyles FFontStyle;
    CmapTableHeader CmapHeader;
    CmapTableType CmapTable;
    CmapFormat4 CMAPTable4;
    LinearTable CVTTable, FPGMTable, LocaTable, PrepTable;
    WordLinearTable HmtxTable;
    HeadTableType HeadTable{};
    HheaTableType HheaTable{};
    MaxpTableType MaxpTable{};
    std::uint16_t NumGlyphs = 0;  // maxp's glyph count, host order
    std::vector<TGlyfCharsKit> HandleCharsKit;
    std::array<std::int32_t, 256> GlyfStack{};  // per 8-bit code the glyph id it shows, -1 none
    std::vector<GlyphCodes> SymbolSelection;

private:
    // States of a glyph in FHeights besides its height.
    static constexpr std::int8_t kUnchecked = -1, kChecking = -2, kDamaged = -3, kTooDeep = -4;

    bool Covers(std::uint16_t id) const;
    bool IsComposite(std::size_t glyph) const;
    void TagAllComposites();
    // How deep a glyph's composites nest as readers draw it: 0 for a simple or empty glyph, one
    // more than its highest component for a composite. kDamaged when readers could not draw it:
    // its data claims more than it holds, or a component lies past the glyph count, is damaged
    // or leads back to the glyph; kTooDeep when the walk, at depth already, nests deeper than
    // readers follow. Heights and damage are kept in FHeights.
    int DrawableHeight(std::uint16_t glyph, int depth);
    // Empties every tagged glyph that readers could not draw, so that a subset holds only glyphs
    // they can: the rest of the text still draws, and the damaged glyph shows nothing.
    void LeaveOutDamagedGlyphs();
    void RenumberComponents(std::vector<unsigned char>& data) const;
    std::vector<unsigned char> SimpleCmap(const std::vector<std::pair<std::uint8_t, std::uint16_t>>& codeSlots) const;
    std::vector<unsigned char> SimpleHmtx(const std::vector<std::uint16_t>& slotGlyphs) const;
    std::uint16_t SegmentGlyph(std::size_t segment, std::uint16_t id) const;
    std::uint16_t LookUp(std::uint16_t id) const;
    std::uint32_t AdvanceWidth(std::uint16_t glyph) const;
    void ReadCmap(std::span<const unsigned char> cmap);
    void ReadGlyphs(std::span<const unsigned char> glyf);

    std::shared_ptr<const TFontFace> FFace;
    std::shared_ptr<const TFontFace> FGlyfFace;  // the face GlyfTable lies in
    std::vector<std::int8_t> FHeights;           // per glyph, what DrawableHeight found
};

// The character descriptions of the face that fontName and fontStyle select, as
// CharacterDescription makes them with character set 0: made once for each face (font file and
// index) and kept for the process, since every document that draws glyph-id text in a face needs
// the same 65,536 entries. Raises what CharacterDescription raises for a face that cannot be read.
std::shared_ptr<const TCDescript> SharedCharacterDescription(const TFontName& fontName, TFontStyles fontStyle);
// For each glyph id of that face, the lowest character from U+0020 up that shows it; 0 for a
// glyph no such character shows. Kept beside the face's character descriptions.
std::shared_ptr<const std::vector<char16_t>> SharedGlyphCharacters(const TFontName& fontName, TFontStyles fontStyle);

}  // namespace pagora
