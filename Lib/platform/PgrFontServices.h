#pragma once
// The installed fonts, as the library asks for them: whether a TrueType face of a family is
// installed, the face that best matches a family, weight and italic flag, that face's text
// metrics, outline metrics and ABC widths at a requested size, and the raw bytes of its tables.
//
// Only faces with TrueType outlines (a "glyf" table) and the tables the library reads are ever
// chosen; a damaged face is passed over as if it were not installed. A family name reaches an
// installed family through the system's font configuration, following only the aliases that
// stand for the same design and the metric aliases (so "Arial" and "Helvetica" find a
// metric-compatible family, while a merely similar one is not taken), and through a small
// built-in table for faces no package provides. The standard PDF names that carry a style
// ("Times-Roman", "Helvetica-BoldOblique", ...) select that style of their family.
// Metrics and table bytes of a TFontFace come from the one file it resolved to, so widths and
// embedded outlines always agree. All metrics are computed from the font's own tables the way
// the Windows rasteriser reports them (ascent from the OS/2 Windows ascent, and so on).
//
// The catalogue is process-wide; a test can limit it to a folder of its own fonts.

#include <pagora/PgrClasses.h>
#include <pagora/PgrGraphics.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pagora {

inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;

// Bits of tmPitchAndFamily. TMPF_FIXED_PITCH is set for a variable-pitch face.
inline constexpr std::uint8_t TMPF_FIXED_PITCH = 0x01;
inline constexpr std::uint8_t TMPF_VECTOR = 0x02;
inline constexpr std::uint8_t TMPF_TRUETYPE = 0x04;

// Text metrics of a face at a size, in units of that size.
struct TTextMetric {
    int tmHeight = 0;
    int tmAscent = 0;
    int tmDescent = 0;
    int tmInternalLeading = 0;
    int tmExternalLeading = 0;
    int tmAveCharWidth = 0;
    int tmMaxCharWidth = 0;
    int tmWeight = 0;
    int tmOverhang = 0;
    int tmDigitizedAspectX = 96;
    int tmDigitizedAspectY = 96;
    char16_t tmFirstChar = 0;
    char16_t tmLastChar = 0;
    char16_t tmDefaultChar = 0;
    char16_t tmBreakChar = 0;
    std::uint8_t tmItalic = 0;
    std::uint8_t tmUnderlined = 0;
    std::uint8_t tmStruckOut = 0;
    std::uint8_t tmPitchAndFamily = 0;
    std::uint8_t tmCharSet = 0;
};

// A font bounding box: Top is the highest point, Bottom the lowest (y grows upwards).
struct TFontBox {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

// Outline metrics of a face at a size. otmItalicAngle is in degrees (negative for a face that
// leans right); the other lengths are in units of the size.
struct TOutlineTextMetric {
    unsigned otmSize = 216;
    TTextMetric otmTextMetrics;
    unsigned otmfsSelection = 0;
    unsigned otmfsType = 0;
    int otmsCharSlopeRise = 0;
    int otmsCharSlopeRun = 0;
    float otmItalicAngle = 0;
    unsigned otmEMSquare = 0;
    int otmAscent = 0;
    int otmDescent = 0;
    unsigned otmLineGap = 0;
    unsigned otmsCapEmHeight = 0;
    unsigned otmsXHeight = 0;
    TFontBox otmrcFontBox;
    int otmMacAscent = 0;
    int otmMacDescent = 0;
    unsigned otmMacLineGap = 0;
    unsigned otmusMinimumPPEM = 0;
    unsigned otmsStrikeoutSize = 0;
    int otmsStrikeoutPosition = 0;
    int otmsUnderscoreSize = 0;
    int otmsUnderscorePosition = 0;
};

// The A, B and C widths of one character: the space before the glyph, its ink width and the
// space after it. A + B + C is the advance.
struct TABC {
    int abcA = 0;
    unsigned abcB = 0;
    int abcC = 0;
};

// True when the family (UTF-8, compared without regard to case) reaches an installed face with
// TrueType outlines through the same-design or metric aliases or the built-in alias table.
bool IsTrueTypeFaceInstalled(const std::string& faceName);

// Limits the catalogue to the fonts of one folder (and its subfolders); an empty name restores
// the system's fonts. The system's alias rules still apply. Meant for tests.
void SetFontCatalogueFolder(const std::string& folder);
// Counts the calls of SetFontCatalogueFolder, so that what a caller remembers from one
// catalogue is not taken for another's.
std::uint64_t FontCatalogueGeneration();

// What keeps the library from reading a face: the table at fault ("" when the file cannot be
// read as a font at all), whether that table cannot be read (the face has none, or its entry lies
// past the end of the file) rather than holding a value no font has, and what is wrong, in words.
struct TFaceProblem {
    std::string Table;
    bool Unreadable = false;
    std::string Reason;
};

// Why TFontFace::Select finds no face. Reason: no usable TrueType face is installed, with the
// first faces the catalogue passed over, each with its file and what is wrong with it. Table and
// Unreadable are those of the first face passed over, so that the message can name the table.
TFaceProblem NoUsableFace();

// The character set of the screen's stock font.
std::uint8_t StockFontCharset();

namespace detail {
struct TFontFaceData;
}

// One installed face, opened for metrics and table reads. Not copyable; cheap to move.
class TFontFace {
public:
    // The face of family faceName (UTF-8) that best matches the weight (FW_NORMAL, FW_BOLD,
    // ...) and italic flag. When the family is not installed the catalogue chooses another
    // TrueType face, as the system does for a missing face. Returns nullptr only when the
    // catalogue holds no usable TrueType face at all. charSet is reported in tmCharSet
    // (DEFAULT_CHARSET reports the face's own, ANSI_CHARSET).
    static std::unique_ptr<TFontFace> Select(const std::string& faceName, int weight, bool italic,
                                             std::uint8_t charSet = DEFAULT_CHARSET);
    // The face at faceIndex of a font file held in memory, outside the catalogue: for reading
    // a font that is not installed (tests, fuzzing). nullptr when the file's table directory
    // cannot be read.
    static std::unique_ptr<TFontFace> FromMemory(std::vector<unsigned char> bytes, int faceIndex = 0);
    ~TFontFace();
    TFontFace(const TFontFace&) = delete;
    TFontFace& operator=(const TFontFace&) = delete;

    const std::string& FileName() const;
    int FaceIndex() const;          // the face's index inside a collection, 0 for a single font
    const std::string& FamilyName() const;
    bool IsBold() const;
    bool IsItalic() const;

    // The bytes of the table with the four-letter tag, exactly as stored in the font file;
    // nothing when the face has no such table or its directory entry lies outside the file.
    std::optional<std::vector<unsigned char>> FontData(const char* tag) const;
    // The same bytes in place, valid while the face lives: no copy of a large table.
    std::optional<std::span<const unsigned char>> TableBytes(const char* tag) const;
    // True when the face's directory lists the table but its entry lies past the end of the
    // file, which TableBytes answers with nothing.
    bool TableLiesPastEndOfFile(const char* tag) const;

    // Metrics at a cell height as the system takes it: a negative height is the em size (the
    // character height), a positive one the cell height (ascent + descent). False when the
    // face's tables are unusable.
    bool GetTextMetrics(int height, TTextMetric& metrics) const;
    bool GetOutlineTextMetrics(int height, TOutlineTextMetric& metrics) const;
    // A, B and C widths of the characters first..last (inclusive) into widths, which holds
    // last - first + 1 entries. A character the face lacks takes the face's missing-glyph.
    bool GetCharABCWidths(char16_t first, char16_t last, int height, TABC* widths) const;

private:
    explicit TFontFace(std::unique_ptr<detail::TFontFaceData> data);
    std::unique_ptr<detail::TFontFaceData> FData;
};

}  // namespace pagora
