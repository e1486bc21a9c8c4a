#include "core/PgrSyntax.h"

#include <pagora/PgrSystem.h>
#include "platform/PgrBytes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

namespace pagora {

namespace {

void AppendDigits(std::string& out, int value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

// The number text in [begin, end) without the zeros after its decimal point, and without the
// point when nothing follows it; "-0" becomes "0".
std::string_view StripZeros(const char* begin, const char* end) {
    if (std::find(begin, end, '.') != end) {
        while (end != begin && end[-1] == '0') --end;
        if (end != begin && end[-1] == '.') --end;
    }
    const std::string_view s(begin, static_cast<std::size_t>(end - begin));
    return s == "-0" ? std::string_view("0") : s;
}

void CheckFinite(long double value) {
    if (!std::isfinite(value)) throw Exception(SNotFiniteNumber);
}

}  // namespace

std::string PgrCurrentDate() {
    const TLocalTime t = Clock().Now();
    std::string s = "D:";
    AppendDigits(s, t.Year, 4);
    AppendDigits(s, t.Month, 2);
    AppendDigits(s, t.Day, 2);
    AppendDigits(s, t.Hour, 2);
    AppendDigits(s, t.Minute, 2);
    AppendDigits(s, t.Second, 2);
    return s;
}

std::string PgrStrToHex(const std::string& s) {
    std::string out;
    PgrAppendHex(out, s);
    return out;
}

std::string PgrHexToStr(std::string_view hex) {
    std::string out;
    int high = -1;
    for (const char c : hex) {
        const int v = PgrHexDigit(static_cast<unsigned char>(c));
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    if (high >= 0) out += static_cast<char>(high * 16);
    return out;
}

void PgrAppendHex(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    out.reserve(out.size() + s.size() * 2);
    for (unsigned char c : s) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
}

namespace {

// The characters a literal string writes after a backslash, each with the letter that stands
// for it there, as look-up tables both ways (0: none).
struct TEscapeTables {
    std::array<char, 256> Letter{};  // by character
    std::array<char, 256> Char{};    // by letter
};

constexpr TEscapeTables MakeEscapeTables() {
    constexpr std::pair<char, char> kEscapes[] = {{'(', '('},  {')', ')'},  {'\\', '\\'}, {'\r', 'r'},
                                                  {'\n', 'n'}, {'\t', 't'}, {'\b', 'b'},   {'\f', 'f'}};
    TEscapeTables tables;
    for (const auto& [ch, letter] : kEscapes) {
        tables.Letter[static_cast<unsigned char>(ch)] = letter;
        tables.Char[static_cast<unsigned char>(letter)] = ch;
    }
    return tables;
}

constexpr TEscapeTables kEscapeTables = MakeEscapeTables();

}  // namespace

std::string PgrEscapeString(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 8);
    PgrAppendEscaped(out, s);
    return out;
}

void PgrAppendEscaped(std::string& out, std::string_view s) {
    // Text is mostly characters written as they are: they go over in runs, not one by one.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char letter = kEscapeTables.Letter[static_cast<unsigned char>(s[i])];
        if (letter == 0) continue;
        out.append(s, plain, i - plain);
        out += '\\';
        out += letter;
        plain = i + 1;
    }
    out.append(s, plain, std::string_view::npos);
}

std::string PgrUnescapeString(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    std::size_t p = 0;
    while (p < s.size()) {
        if (s[p] == '\\' && p + 1 < s.size()) {
            const char r = kEscapeTables.Char[static_cast<unsigned char>(s[p + 1])];
            if (r != 0) {
                out += r;
                p += 2;
                continue;
            }
        }
        out += s[p];
        ++p;
    }
    return out;
}

std::string PgrFloatToStr(long double value) {
    std::string out;
    PgrAppendFloat(out, value);
    return out;
}

void PgrAppendFloat(std::string& out, long double value) {
    CheckFinite(value);
    const long double hundredths = std::floor(value * 100.0L + 0.5L);
    if (!(std::fabs(hundredths) <= kPgrMaxNumber * 100)) throw ENumberTooLarge();
    // The rounded value as a whole number of hundredths, with the decimal point put in: the text
    // that fifteen significant digits give, without a trip through the floating-point formatter.
    char buf[32];
    const auto n = static_cast<std::int64_t>(hundredths);
    const std::uint64_t magnitude = n < 0 ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
    char* p = buf;
    if (n < 0) *p++ = '-';
    p = std::to_chars(p, buf + sizeof buf, magnitude / 100).ptr;
    const auto cents = static_cast<unsigned>(magnitude % 100);
    if (cents != 0) {
        *p++ = '.';
        *p++ = static_cast<char>('0' + cents / 10);
        if (cents % 10 != 0) *p++ = static_cast<char>('0' + cents % 10);
    }
    out.append(buf, p);
}

std::string PgrColorToStr(TColor color) {
    if (color <= 0) color = 0;
    const auto channel = [&](int shift) {
        return PgrFloatToStr(static_cast<long double>((color >> shift) & 0xFF) / 255.0L);
    };
    return channel(0) + " " + channel(8) + " " + channel(16);
}

std::string PgrFormatFloat(long double value) {
    std::string out;
    PgrAppendFormatFloat(out, value);
    return out;
}

void PgrAppendFormatFloat(std::string& out, long double value) {
    CheckFinite(value);
    if (!(std::fabs(value) < kPgrMaxNumber + 0.00005L)) throw ENumberTooLarge();
    char buf[128];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
    if (r.ec != std::errc()) throw Exception(SNotFiniteNumber);
    out += StripZeros(buf, r.ptr);
}

namespace {

// The characters PDFDocEncoding puts where Latin-1 has control codes (0x18-0x1F) and where code
// page 1252 has its own characters (0x80-0x9E), and the euro sign at 0xA0.
constexpr char16_t kPdfDocAccents[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr char16_t kPdfDocSpecials[31] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
constexpr char16_t kPdfDocEuro = 0x20AC;

// The PDFDocEncoding byte of a character, or -1 when the encoding lacks it.
int PdfDocByte(char16_t ch) {
    if (ch == 0x09 || ch == 0x0A || ch == 0x0D || (ch >= 0x20 && ch <= 0x7E)) return ch;
    if (ch >= 0xA1 && ch <= 0xFF && ch != 0xAD) return ch;
    if (ch == kPdfDocEuro) return 0xA0;
    for (int i = 0; i < 8; ++i)
        if (kPdfDocAccents[i] == ch) return 0x18 + i;
    for (int i = 0; i < 31; ++i)
        if (kPdfDocSpecials[i] == ch) return 0x80 + i;
    return -1;
}

}  // namespace

std::string PgrTextString(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t ch : text) {
        const int b = PdfDocByte(ch);
        if (b < 0) {
            out.clear();
            break;
        }
        out += static_cast<char>(b);
    }
    if (out.size() == text.size()) return out;
    out.reserve(2 + 2 * text.size());
    out = "\xFE\xFF";
    for (char16_t ch : text) AppendBe16(out, ch);
    return out;
}

}  // namespace pagora
