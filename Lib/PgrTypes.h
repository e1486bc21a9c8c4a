#pragma once
// Shared types of the library and the text helpers that turn numbers, colours, strings and the
// clock into PDF syntax. Every number text here is independent of the C locale.

#include "platform/PgrClasses.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pagora {

// A colour as the platform defines it: red in the lowest byte, then green, then blue. Negative
// values are the platform's system colours.
using TColor = std::int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clNone = 0x1FFFFFFF;

inline constexpr TColor RGB(int r, int g, int b) {
    return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// A rectangle of whole API units: left and top corner, right and bottom corner.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

// A set of enumeration values, as small as the enumeration (at most 32 values).
template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> values) {
        for (E v : values) Include(v);
    }
    constexpr bool Contains(E v) const { return (bits_ >> static_cast<unsigned>(v)) & 1u; }
    constexpr TSet& Include(E v) {
        bits_ |= 1u << static_cast<unsigned>(v);
        return *this;
    }
    constexpr TSet& Exclude(E v) {
        bits_ &= ~(1u << static_cast<unsigned>(v));
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint32_t Bits() const { return bits_; }
    friend constexpr bool operator==(TSet a, TSet b) { return a.bits_ == b.bits_; }

private:
    std::uint32_t bits_ = 0;
};

enum TPgrPageSize {
    psUserDefined, psLetter, psA4, psA3, psLegal, psB5, psC5, ps8x11, psB4, psA5, psFolio,
    psExecutive, psEnvB4, psEnvB5, psEnvC6, psEnvDL, psEnvMonarch, psEnv9, psEnv10, psEnv11
};
enum TPgrPageOrientation { poPortrait, poLandscape };
enum TPgrPageLayout { plSinglePage, plOneColumn, plTwoColumnLeft, plTwoColumnRight };
enum TPgrPageMode { pmUseNone, pmUseOutlines, pmUseThumbs, pmFullScreen, pmUseAttachments };
enum TPgrWindowPreference { vpHideToolbar, vpHideMenubar, vpHideWindowUI, vpFitWindow, vpCenterWindow };
using TPgrWindowPreferences = TSet<TPgrWindowPreference>;
enum TPgrKeyType { k40, k128, aes128 };
enum TPgrProtection {
    prPrint, prModifyStructure, prInformationCopy, prEditAnnotations, prPrint12bit,
    prFillAnnotations, prExtractContent, prAssemble
};
using TPgrProtectOptions = TSet<TPgrProtection>;
enum TPgrCompressionMethod { cmNone, cmFlateDecode };
enum TPDFVersType { pdf10, pdf11, pdf12, pdf13, pdf14, pdf15, pdf16, pdf17 };
enum TPgrActionScriptType { astOpen, astClose, astWillSave, astDidSave, astWillPrint, astDidPrint };
enum TPgrImageCompressionType { icFlate, icJpeg, icCCITT31, icCCITT32, icCCITT42 };
enum TPgrMetafilePosition { mpLeftTop, mpCenter, mpCustom };
// The 23 one-dimensional symbologies a page can draw; the ordinal is the barcode's Typ.
enum TPgrBarcodeType {
    bcCode_2_5_interleaved, bcCode_2_5_industrial, bcCode_2_5_matrix, bcCode39, bcCode39Extended,
    bcCode128A, bcCode128B, bcCode128C, bcCode93, bcCode93Extended, bcCodeMSI, bcCodePostNet,
    bcCodeCodabar, bcCodeEAN8, bcCodeEAN13, bcCodeUPC_A, bcCodeUPC_E0, bcCodeUPC_E1, bcCodeUPC_Supp2,
    bcCodeUPC_Supp5, bcCodeEAN128A, bcCodeEAN128B, bcCodeEAN128C
};
enum TPDFTextRenderingMode {
    trFill, trStroke, trFillThenStroke, trInvisible, trFillClipping, trStrokeClipping,
    trFillStrokeClipping, trClipping
};

// Line ends and joins, numbered as the J and j operators take them.
enum TLineCapStyle { lcButtEnd, lcRoundEnd, lcProjectSquareEnd };
enum TLineJoinStyle { ljMiterJoin, ljRoundJoin, ljBevelJoin };

// "D:" followed by the local date and time of the library's clock as yyyymmddhhnnss.
std::string PgrCurrentDate();
// Each byte as two upper-case hexadecimal digits.
std::string PgrStrToHex(const std::string& s);
// PDF literal-string escapes of ( ) \ CR LF TAB BS FF; every other byte is copied.
std::string PgrEscapeString(const std::string& s);
// The reverse of PgrEscapeString; other backslash sequences are left as they stand.
std::string PgrUnescapeString(const std::string& s);
// The bytes of a PDF text string (document information, outline titles, annotation text, file
// names), which readers decode as PDFDocEncoding unless it begins with the byte-order mark FE FF:
// PDFDocEncoding when that encoding holds every character of text, else UTF-16BE behind the mark.
std::string PgrTextString(std::u16string_view text);
// The value rounded to hundredths (halves upwards), without trailing zeros. Raises Exception
// for a value that is not finite or beyond kPgrMaxNumber, so nothing a reader refuses can
// reach a file.
std::string PgrFloatToStr(long double value);
// The red, green and blue fractions of a colour, joined by blanks; system colours are black.
std::string PgrColorToStr(TColor color);
// The value with at most four decimals, as the pattern "0.####" formats it.
std::string PgrFormatFloat(long double value);
// The texts of PgrStrToHex, PgrEscapeString, PgrFloatToStr and PgrFormatFloat appended to out,
// for writers that build a line in place. Nothing is appended when the value raises.
void PgrAppendHex(std::string& out, std::string_view s);
void PgrAppendEscaped(std::string& out, std::string_view s);
void PgrAppendFloat(std::string& out, long double value);
void PgrAppendFormatFloat(std::string& out, long double value);

// The largest magnitude of a number the library writes. Readers keep whole numbers in 32 bits:
// beyond this some wrap round to negative values and others refuse the file.
inline constexpr long double kPgrMaxNumber = 2147483647.0L;

// Messages of the errors raised for a number that cannot be written.
inline constexpr const char* SNotFiniteNumber = "Invalid number: the value is not finite.";
inline constexpr const char* SNumberTooLarge = "Invalid number: the value is beyond 2147483647, which PDF readers cannot take.";

// The error raised with SNumberTooLarge: a place or size past what readers take, which a picture
// drawn on a page can leave out while it draws the rest.
class ENumberTooLarge : public Exception {
public:
    ENumberTooLarge() : Exception(SNumberTooLarge) {}
};

}  // namespace pagora
