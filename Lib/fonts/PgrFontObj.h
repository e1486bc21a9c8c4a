#pragma once
// The font a page draws text in, as the page, the document's font resources and the metafile
// converter see it.

#include <pagora/PgrDoc.h>
#include "fonts/PgrTrueType.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pagora {

// One UTF-16 code unit of glyph-id text: whether it is used, and the glyph id it was first
// written with.
struct IndexedChar {
    bool CharCode = false;
    std::int32_t Index = 0;
};

// The font a page draws text in: the face asked for, its PDF base name, size, style, character
// set and writing direction, the face's metrics, and the characters used so far. The page owns
// its current font and the saved copies that it names, when it closes, as its font resources.
class TPgrFontObj {
public:
    std::string Name;        // PDF base name; also the name tested against NotEmbeddedFonts
    float Size = 0;          // in PDF units, as written with Tf
    float GivenSize = 0;     // the size as the caller passed it to SetFont, in API units
    int ArrIndex = -1;       // this font's copy among the page's saved fonts, -1 when none
    bool Saved = false;
    std::string OldName;     // the system face as selected; metrics and glyphs come from it
    int Ascent = 0;          // at a cell height of 1000
    bool FActive = false;    // Symbols holds this face's character descriptions
    bool IsUsed = false;     // selected with Tf during the current text call
    bool IsUnicode = false;  // used for glyph-id text
    bool IsVertical = false;
    std::string OrdinalName; // resource name "F" + number
    bool IsStandard = false;
    TFontStyles FontStyle;
    TFontCharset FontCharset = 0;
    bool IsMonospaced = false;
    TOutlineTextMetric OutTextM;            // at a cell height of 1000
    // A, B and C widths at a cell height of 1000; entry c is the character that the code c
    // stands for in the code page of FontCharset.
    std::array<TABC, 256> ABCArray{};
    // Glyph id and advance by UTF-16 code unit, shared with every font object of the same face.
    std::shared_ptr<const TCDescript> Symbols;
    std::vector<IndexedChar> UnicodeTable;  // code units used, grown on demand
    std::array<bool, 256> SymbolTable{};    // single-byte codes used; only 32..255 count

    // Marks the codes 32 and 33 used and no other single-byte code; forgets ArrIndex. The
    // Unicode tables stay as they are.
    void ResetUsedChars();
    // Sets OldName to Name and replaces Name with the PDF base name of the face and style:
    // one of the standard names for Arial/Helvetica, Times New Roman, Courier New, Symbol and
    // ZapfDingbats (IsStandard), otherwise the face name with a style suffix.
    void MapStandardName();
    // Copies the metrics and the used-character tables of source; the Unicode tables only when
    // this object is used for glyph-id text (otherwise they are emptied).
    void CopyFrom(const TPgrFontObj& source);
    // Reads the face's ascent, pitch, outline metrics and the widths of the 256 single-byte
    // codes at a cell height of 1000. A face that cannot be read leaves zero metrics.
    void LoadMetrics();
    // The advance of the byte at the 1-based position pos of text, in thousandths of the size
    // (the widths of a monospaced face all come from entry 0); 0 outside the text.
    int CharWidth(const std::string& text, int pos) const;
    // Takes the face's character descriptions, made once per face for the process, unless
    // FActive says they are taken.
    void LoadSymbols();
    // The glyph id and the advance (thousandths of an em) of a code unit; 0 when the face lacks it.
    std::uint16_t GlyphOf(char16_t unit) const;
    std::uint32_t UnitWidth(char16_t unit) const;

    // Whether a TrueType face of that name is installed, remembered for the process.
    static bool FaceInstalled(const std::string& faceName);
    // LoadMetrics through the process's record of the faces, styles and character sets already
    // measured.
    void LoadCachedMetrics();
};

namespace detail {
// The text with A to Z made lower case: font and resource names compare without case.
std::string LowerAscii(std::string s);
// A face name of 8-bit text in the system code page, as UTF-8 for the font catalogue.
std::string FaceNameUtf8(const std::string& name);
}  // namespace detail

}  // namespace pagora
