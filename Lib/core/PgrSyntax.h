#pragma once
// The text helpers that turn numbers, colours, strings and the clock into PDF syntax. Every
// number text here is independent of the C locale.

#include <pagora/PgrTypes.h>

#include <string>
#include <string_view>

namespace pagora {

// "D:" followed by the local date and time of the library's clock as yyyymmddhhnnss.
std::string PgrCurrentDate();
// Each byte as two upper-case hexadecimal digits.
std::string PgrStrToHex(const std::string& s);
// The value of a hexadecimal digit of either case, or -1 for any other byte (or -1 itself, the
// end of an input).
constexpr int PgrHexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// The bytes a run of hexadecimal digits stands for, as a hexadecimal string's: every other byte
// (white space) is passed over, and an odd last digit is followed by 0.
std::string PgrHexToStr(std::string_view hex);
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

}  // namespace pagora
