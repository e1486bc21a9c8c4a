#include "PgrTypes.h"

#include "platform/PgrSystem.h"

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
    CheckFinite(hundredths);
    char buf[128];
    if (std::fabs(hundredths) < 1e15L) {
        // Up to fifteen digits: the rounded value as a whole number of hundredths, with the
        // decimal point put in. This is the text that fifteen significant digits give, without
        // a trip through the floating-point formatter.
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
        return;
    }
    const long double q = hundredths / 100.0L;
    std::to_chars_result r;
    if (std::fabs(q) < 1e15L)
        r = std::to_chars(buf, buf + sizeof buf, q, std::chars_format::general, 15);
    else  // Large values are written in full: PDF has no exponent notation.
        r = std::to_chars(buf, buf + sizeof buf, q, std::chars_format::fixed, 2);
    out += StripZeros(buf, r.ptr);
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
    char buf[128];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
    if (r.ec != std::errc()) throw Exception(SNotFiniteNumber);
    out += StripZeros(buf, r.ptr);
}

}  // namespace pagora
