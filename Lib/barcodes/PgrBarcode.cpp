#include <pagora/PgrBarcode.h>

#include <pagora/PgrCanvas.h>
#include "platform/PgrEnumValues.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>

namespace pagora {

namespace {

using std::int64_t;

[[noreturn]] void RaiseTooLarge() { throw Exception(Format(SBarcodeTooLarge, {TPgrBarcode::ClassName})); }

// A 64-bit or long double value that must become a canvas coordinate or width.
int ToInt(int64_t value) {
    if (value < INT_MIN || value > INT_MAX) RaiseTooLarge();
    return static_cast<int>(value);
}
// Round half to even, then checked.
int RoundToInt(long double value) {
    const long double r = std::nearbyint(value);
    if (!(r >= static_cast<long double>(INT_MIN) && r <= static_cast<long double>(INT_MAX))) RaiseTooLarge();
    return static_cast<int>(r);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int DigitValue(char c) {
    if (!IsDigit(c)) throw EConvertError(Format(SInvalidInteger, {std::string_view(&c, 1)}));
    return c - '0';
}

// n - length "0" characters in front; longer texts stay as they are.
std::string Pad(const std::string& s, std::size_t n) {
    return s.size() >= n ? s : std::string(n - s.size(), '0') + s;
}
// Padded to n and cut to its first n digits, so the bars hold exactly what is printed.
std::string PadCut(const std::string& s, std::size_t n) { return Pad(s, n).substr(0, n); }

// Characters below 33 removed at both ends.
std::string TrimControls(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
    return s.substr(b, e - b);
}

// A run of element widths "1" to "4" that starts with a bar (or with a space) as module
// characters: bars "5" to "8", spaces "0" to "3".
std::string WidthRun(std::string_view widths, bool barFirst = true) {
    std::string out;
    out.reserve(widths.size());
    bool bar = barFirst;
    for (char w : widths) {
        out += static_cast<char>((bar ? '5' : '0') + (w - '1'));
        bar = !bar;
    }
    return out;
}

// A run of narrow/wide elements ("n"/"w") that starts with a bar, as module characters.
std::string NarrowWideRun(std::string_view elements) {
    std::string out;
    bool bar = true;
    for (char e : elements) {
        out += bar ? (e == 'w' ? '6' : '5') : (e == 'w' ? '1' : '0');
        bar = !bar;
    }
    return out;
}

constexpr std::string_view kTypeNames[23] = {
    "2_5_interleaved", "2_5_industrial", "2_5_matrix", "Code39", "Code39 Extended", "Code128A",
    "Code128B", "Code128C", "Code93", "Code93 Extended", "MSI", "PostNet", "Codebar", "EAN8",
    "EAN13", "UPC_A", "UPC_E0", "UPC_E1", "UPC Supp2", "UPC Supp5", "EAN128A", "EAN128B", "EAN128C"};

bool IsNumericType(int typ) {
    switch (typ) {
    case bcCode_2_5_interleaved: case bcCode_2_5_industrial: case bcCode_2_5_matrix: case bcCode128C:
    case bcCodeMSI: case bcCodePostNet: case bcCodeEAN8: case bcCodeEAN13: case bcCodeUPC_A:
    case bcCodeUPC_E0: case bcCodeUPC_E1: case bcCodeUPC_Supp2: case bcCodeUPC_Supp5: case bcCodeEAN128C:
        return true;
    default:
        return false;
    }
}

// ---- 2 of 5 ----

constexpr std::string_view k25[10] = {"nnwwn", "wnnnw", "nwnnw", "wwnnn", "nnwnw",
                                      "wnwnn", "nwwnn", "nnnww", "wnnwn", "nwnwn"};

TPgrBarcodeEncoding Interleaved25(std::string text) {
    // An odd count gets a leading zero, printed too, so bars and text agree.
    if (text.size() % 2) text.insert(text.begin(), '0');
    std::string m = "5050";
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const std::string_view a = k25[text[i] - '0'], b = k25[text[i + 1] - '0'];
        for (int k = 0; k < 5; ++k) {
            m += a[k] == 'w' ? '6' : '5';
            m += b[k] == 'w' ? '1' : '0';
        }
    }
    m += "605";
    return {m, text, {}};
}

TPgrBarcodeEncoding Industrial25(const std::string& text) {
    std::string m = "606050";
    for (char c : text)
        for (char e : k25[c - '0']) m += e == 'w' ? "60" : "50";
    m += "605060";
    return {m, text, {}};
}

TPgrBarcodeEncoding Matrix25(const std::string& text) {
    std::string m = "705050";
    for (char c : text) m += NarrowWideRun(k25[c - '0']) + "0";
    m += "70505";
    return {m, text, {}};
}

// ---- Code 39 ----

struct TCode39Char {
    char Char;
    std::string_view Pattern;
    int Value;  // -1: the start/stop character, which has no check value
};
constexpr TCode39Char kCode39[44] = {
    {'0', "nnnwwnwnn", 0},  {'1', "wnnwnnnnw", 1},  {'2', "nnwwnnnnw", 2},  {'3', "wnwwnnnnn", 3},
    {'4', "nnnwwnnnw", 4},  {'5', "wnnwwnnnn", 5},  {'6', "nnwwwnnnn", 6},  {'7', "nnnwnnwnw", 7},
    {'8', "wnnwnnwnn", 8},  {'9', "nnwwnnwnn", 9},  {'A', "wnnnnwnnw", 10}, {'B', "nnwnnwnnw", 11},
    {'C', "wnwnnwnnn", 12}, {'D', "nnnnwwnnw", 13}, {'E', "wnnnwwnnn", 14}, {'F', "nnwnwwnnn", 15},
    {'G', "nnnnnwwnw", 16}, {'H', "wnnnnwwnn", 17}, {'I', "nnwnnwwnn", 18}, {'J', "nnnnwwwnn", 19},
    {'K', "wnnnnnnww", 20}, {'L', "nnwnnnnww", 21}, {'M', "wnwnnnnwn", 22}, {'N', "nnnnwnnww", 23},
    {'O', "wnnnwnnwn", 24}, {'P', "nnwnwnnwn", 25}, {'Q', "nnnnnnwww", 26}, {'R', "wnnnnnwwn", 27},
    {'S', "nnwnnnwwn", 28}, {'T', "nnnnwnwwn", 29}, {'U', "wwnnnnnnw", 30}, {'V', "nwwnnnnnw", 31},
    {'W', "wwwnnnnnn", 32}, {'X', "nwnnwnnnw", 33}, {'Y', "wwnnwnnnn", 34}, {'Z', "nwwnwnnnn", 35},
    {'-', "nwnnnnwnw", 36}, {'.', "wwnnnnwnn", 37}, {' ', "nwwnnnwnn", 38}, {'*', "nwnnwnwnn", -1},
    {'$', "nwnwnwnnn", 39}, {'/', "nwnwnnnwn", 40}, {'+', "nwnnnwnwn", 41}, {'%', "nnnwnwnwn", 42}};

const TCode39Char* FindCode39(char c) {
    for (const auto& e : kCode39)
        if (e.Char == c) return &e;
    return nullptr;
}

TPgrBarcodeEncoding Code39(const std::string& text, const std::string& printed, bool checksum) {
    const std::string start = NarrowWideRun(FindCode39('*')->Pattern);
    std::string m = start + "0";
    int sum = 0;
    for (char c : text) {
        const TCode39Char* e = FindCode39(c);
        if (!e) continue;  // characters outside the table are left out
        m += NarrowWideRun(e->Pattern) + "0";
        if (e->Value >= 0) sum = (sum + e->Value) % 43;
    }
    if (checksum) {
        for (const auto& e : kCode39)
            if (e.Value == sum) m += NarrowWideRun(e.Pattern) + "0";
    }
    m += start;
    return {m, printed, {}};
}

// The full-ASCII form of a character (0 to 127) written with the four shift characters of the
// symbology; "-" and "." are written shifted too.
std::string FullAscii(unsigned char c, char dollar, char percent, char slash, char plus) {
    auto two = [](char shift, int letter) { return std::string{shift, static_cast<char>(letter)}; };
    if (c == 0) return two(percent, 'U');
    if (c <= 26) return two(dollar, 'A' + c - 1);
    if (c <= 31) return two(percent, 'A' + c - 27);
    if (c == 32) return " ";
    if (c <= 47) return two(slash, 'A' + c - 33);
    if (c <= 57) return std::string(1, static_cast<char>(c));
    if (c == 58) return two(slash, 'Z');
    if (c <= 63) return two(percent, 'F' + c - 59);
    if (c == 64) return two(percent, 'V');
    if (c <= 90) return std::string(1, static_cast<char>(c));
    if (c <= 95) return two(percent, 'K' + c - 91);
    if (c == 96) return two(percent, 'W');
    if (c <= 122) return two(plus, 'A' + c - 97);
    return two(percent, 'P' + c - 123);
}

std::string ToFullAscii(const std::string& text, char dollar, char percent, char slash, char plus) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 128) out += FullAscii(c, dollar, percent, slash, plus);  // from 128 up: dropped
    }
    return out;
}

// ---- Code 128 ----

constexpr std::string_view kCode128[103] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131"};
constexpr int kCode128Fnc1 = 102;

// The modulo 10 check digit appended when Checksum asks for it by CheckSumMethod.
std::string WithOptionalCheck(const std::string& text, bool checksum, TPgrCheckSumMethod method) {
    if (!checksum || method == csmNone) return text;
    return text + detail::BarcodeModulo10(text);
}

TPgrBarcodeEncoding Code128(int typ, std::string text, bool checksum, TPgrCheckSumMethod method) {
    int set;  // 0 = A, 1 = B, 2 = C
    std::string_view start;
    int startValue;
    switch (typ) {
    case bcCode128A: case bcCodeEAN128A: set = 0; startValue = 103; start = "211412"; break;
    case bcCode128B: case bcCodeEAN128B: set = 1; startValue = 104; start = "211214"; break;
    case bcCode128C: case bcCodeEAN128C: set = 2; startValue = 105; start = "211232"; break;
    default: throw Exception(Format(SBarcodeWrongType128, {TPgrBarcode::ClassName}));
    }
    // The check sum is kept modulo 103 as it grows, so no text is long enough to overflow it.
    int sum = startValue % 103;
    int64_t weight = 1;
    std::string widths(start);
    auto add = [&](int value) {
        widths += kCode128[value];
        sum = static_cast<int>((sum + value * (weight % 103)) % 103);
        ++weight;
    };
    if (typ >= bcCodeEAN128A) {
        add(kCode128Fnc1);
        text = WithOptionalCheck(text, checksum, method);
    }
    if (set == 2) {
        if (text.size() % 2) text.insert(text.begin(), '0');
        for (std::size_t i = 0; i < text.size(); i += 2) {
            const bool pair = IsDigit(text[i]) && IsDigit(text[i + 1]);
            add(pair ? (text[i] - '0') * 10 + (text[i + 1] - '0') : 0);
        }
    } else {
        const int last = set == 0 ? 95 : 126;
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            add(c >= 32 && c <= last ? c - 32 : 0);
        }
    }
    widths += kCode128[sum];
    widths += "2331112";
    return {WidthRun(widths), text, {}};
}

// ---- Code 93 ----

constexpr std::string_view kCode93Chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%[]{}";
constexpr std::string_view kCode93[47] = {
    "131112", "111213", "111312", "111411", "121113", "121212", "121311", "111114", "131211", "141111",
    "211113", "211212", "211311", "221112", "221211", "231111", "112113", "112212", "112311", "122112",
    "132111", "111123", "111222", "111321", "121122", "131121", "212112", "212211", "211122", "211221",
    "221121", "222111", "112122", "112221", "122121", "123111", "121131", "311112", "311211", "321111",
    "112131", "113121", "211131", "121221", "312111", "311121", "122211"};

std::pair<int, int> Code93CheckValues(const std::vector<int>& values) {
    int c = 0, k = 0;
    const std::size_t n = values.size();
    for (std::size_t i = 0; i < n; ++i) {  // i = 0 is the rightmost character
        const int v = values[n - 1 - i];
        c = static_cast<int>((c + v * static_cast<int>(i % 20 + 1)) % 47);
        k = static_cast<int>((k + v * static_cast<int>((i + 1) % 15 + 1)) % 47);
    }
    return {c, (k + c) % 47};
}

std::vector<int> Code93Values(const std::string& text) {
    std::vector<int> values;
    values.reserve(text.size());
    for (char c : text) {
        const std::size_t v = kCode93Chars.find(c);
        if (v == std::string_view::npos)
            throw Exception(Format(SBarcodeCode93BadData, {TPgrBarcode::ClassName, text}));
        values.push_back(static_cast<int>(v));
    }
    return values;
}

TPgrBarcodeEncoding Code93(const std::string& text, const std::string& printed) {
    const std::vector<int> values = Code93Values(text);
    std::string widths = "111141";
    for (int v : values) widths += kCode93[v];
    const auto [c, k] = Code93CheckValues(values);
    widths += kCode93[c];
    widths += kCode93[k];
    widths += "1111411";
    return {WidthRun(widths), printed, {}};
}

// ---- MSI, PostNet, Codabar ----

TPgrBarcodeEncoding Msi(const std::string& text) {
    auto digit = [](char c) {
        std::string m;
        for (int bit = 3; bit >= 0; --bit) m += ((c - '0') >> bit) & 1 ? "60" : "51";
        return m;
    };
    std::string m = "60";
    for (char c : text) m += digit(c);
    m += digit(detail::BarcodeMsiCheck(text));
    m += "515";
    return {m, text, {}};
}

constexpr std::string_view kPostNet[10] = {"11000", "00011", "00101", "00110", "01001",
                                           "01010", "01100", "10001", "10010", "10100"};

TPgrBarcodeEncoding PostNet(const std::string& text) {
    std::string m = "51";
    for (char c : text)
        for (char b : kPostNet[c - '0']) m += b == '1' ? "51" : "A1";
    m += "5";
    return {m, text, {}};
}

constexpr std::string_view kCodabarChars = "1234567890-$:/.+ABCD";
constexpr std::string_view kCodabar[20] = {
    "nnnnwwn", "nnnwnnw", "wwnnnnn", "nnwnnwn", "wnnnnwn", "nwnnnnw", "nwnnwnn", "nwwnnnn", "wnnwnnn",
    "nnnnnww", "nnnwwnn", "nnwwnnn", "wnnnwnw", "wnwnnnw", "wnwnwnn", "nnwnwnw", "nnwwnwn", "nwnwnnw",
    "nnnwnww", "nnnwwwn"};

TPgrBarcodeEncoding Codabar(const std::string& text) {
    auto pattern = [](char c) { return NarrowWideRun(kCodabar[kCodabarChars.find(c)]); };
    std::string m = pattern('A') + "0";
    for (char c : text) {
        if (kCodabarChars.find(c) == std::string_view::npos) continue;  // left out
        m += pattern(c) + "0";
    }
    m += pattern('B');
    return {m, text, {}};
}

// ---- EAN and UPC ----

// Element widths of the L code (starting with a space); R is the same widths starting with a
// bar, G the widths reversed starting with a space.
constexpr std::string_view kEanL[10] = {"3211", "2221", "2122", "1411", "1132",
                                        "1231", "1114", "1312", "1213", "3112"};
std::string EanL(char d) { return WidthRun(kEanL[d - '0'], false); }
std::string EanR(char d) { return WidthRun(kEanL[d - '0'], true); }
std::string EanG(char d) {
    const std::string_view l = kEanL[d - '0'];
    return WidthRun(std::string(l.rbegin(), l.rend()), false);
}

constexpr std::string_view kEan13Parity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                               "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
constexpr std::string_view kUpcEParity[10] = {"EEEOOO", "EEOEOO", "EEOOEO", "EEOOOE", "EOEEOO",
                                              "EOOEEO", "EOOOEE", "EOEOEO", "EOEOOE", "EOOEOE"};
constexpr std::string_view kAddOn5Parity[10] = {"GGLLL", "GLGLL", "GLLGL", "GLLLG", "LGGLL",
                                                "LLGGL", "LLLGG", "LGLGL", "LGLLG", "LLGLG"};

// The digits a fixed-length symbol holds: with Checksum the first n - 1 digits and their modulo
// 10 check digit, which the symbol needs whatever CheckSumMethod says; without, the first n
// digits as given.
std::string EanDigits(const std::string& text, std::size_t n, bool checksum) {
    if (!checksum) return PadCut(text, n);
    const std::string data = PadCut(text, n - 1);
    return data + detail::BarcodeModulo10(data);
}

std::string EanHalves(const std::string& left, const std::string& right) {
    std::string m = "505" + left + "05050";
    for (char c : right) m += EanR(c);
    return m + "505";
}

TPgrBarcodeEncoding Ean8(const std::string& text, bool checksum) {
    const std::string d = EanDigits(text, 8, checksum);
    std::string left;
    for (int i = 0; i < 4; ++i) left += EanL(d[i]);
    return {EanHalves(left, d.substr(4)), d, {}};
}

TPgrBarcodeEncoding Ean13(const std::string& text, bool checksum) {
    const std::string d = EanDigits(text, 13, checksum);
    const std::string_view parity = kEan13Parity[d[0] - '0'];
    std::string left;
    for (int i = 0; i < 6; ++i) left += parity[i] == 'L' ? EanL(d[i + 1]) : EanG(d[i + 1]);
    return {EanHalves(left, d.substr(7)), d, {}};
}

TPgrBarcodeEncoding UpcA(const std::string& text, bool checksum) {
    const std::string d = EanDigits(text, 12, checksum);
    std::string left;
    for (int i = 0; i < 6; ++i) left += EanL(d[i]);
    return {EanHalves(left, d.substr(6)), d, {}};
}

// Six data digits and the check digit of the UPC-A number they stand for (number system 0 for
// type 16, 1 for type 17); without Checksum the seventh digit is taken as given. The check digit
// picks the parity.
TPgrBarcodeEncoding UpcE(int typ, const std::string& text, bool checksum) {
    std::string d;
    if (checksum) {
        const std::string data = PadCut(text, 6);
        d = data + detail::BarcodeModulo10(detail::BarcodeUpcEExpand(data, typ == bcCodeUPC_E0 ? '0' : '1'));
    } else {
        d = PadCut(text, 7);
    }
    const std::string_view parity = kUpcEParity[d[6] - '0'];
    const char even = typ == bcCodeUPC_E0 ? 'E' : 'O';
    std::string m = "505";
    for (int i = 0; i < 6; ++i) m += parity[i] == even ? EanG(d[i]) : EanL(d[i]);
    m += "050505";
    return {m, d, {}};
}

// The add-ons print only the digits their bars hold; the five-digit check digit is carried by
// the parity alone.
TPgrBarcodeEncoding AddOn2(const std::string& text) {
    const std::string d = PadCut(text, 2);
    const int parity = ((d[0] - '0') * 10 + (d[1] - '0')) % 4;
    std::string m = "506";
    m += parity & 2 ? EanG(d[0]) : EanL(d[0]);
    m += "05";
    m += parity & 1 ? EanG(d[1]) : EanL(d[1]);
    return {m, d, {}};
}

TPgrBarcodeEncoding AddOn5(const std::string& text) {
    const std::string d = PadCut(text, 5);
    const std::string_view parity = kAddOn5Parity[detail::BarcodeAddOnCheck(d) - '0'];
    std::string m = "506";
    for (int i = 0; i < 5; ++i) {
        if (i) m += "05";
        m += parity[i] == 'L' ? EanL(d[i]) : EanG(d[i]);
    }
    return {m, d, {}};
}

// Width index of a module character, or -1 outside the alphabet.
int ModuleIndex(char c) {
    if (c >= '0' && c <= '3') return c - '0';
    if (c >= '5' && c <= '8') return c - '5';
    if (c >= 'A' && c <= 'D') return c - 'A';
    return -1;
}

int64_t ModuleSum(const TPgrBarcodeEncoding& enc) {
    int64_t sum = 0;
    for (char c : enc.ModuleString) {
        const int i = ModuleIndex(c);
        if (i < 0) throw Exception(Format(SBarcodeInternalError, {TPgrBarcode::ClassName}));
        sum += enc.Modules[i];
    }
    ToInt(sum);
    return sum;
}

void CheckFinite(double value, const char* name) {
    if (!std::isfinite(value)) throw Exception(Format(SBarcodeNotFinite, {TPgrBarcode::ClassName, name}));
}

}  // namespace

// ---- check digits ----

namespace detail {

char BarcodeModulo10(const std::string& digits) {
    int sum = 0;
    bool three = true;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, three = !three)
        sum = (sum + DigitValue(*it) * (three ? 3 : 1)) % 10;
    return static_cast<char>('0' + (10 - sum) % 10);
}

char BarcodeAddOnCheck(const std::string& digits) {
    int sum = 0;
    bool three = true;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, three = !three)
        sum = (sum + DigitValue(*it) * (three ? 3 : 9)) % 10;
    return static_cast<char>('0' + sum);
}

char BarcodeMsiCheck(const std::string& digits) {
    int total = 0;
    bool odd = true;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, odd = !odd) {
        const int d = DigitValue(*it);
        total = (total + (odd ? d * 2 / 10 + d * 2 % 10 : d)) % 10;
    }
    return static_cast<char>('0' + (10 - total) % 10);
}

std::string BarcodeUpcEExpand(const std::string& s, char numberSystem) {
    std::string out(1, numberSystem);
    switch (s[5]) {
    case '0': case '1': case '2': out += s.substr(0, 2) + s[5] + "0000" + s.substr(2, 3); break;
    case '3': out += s.substr(0, 3) + "00000" + s.substr(3, 2); break;
    case '4': out += s.substr(0, 4) + "00000" + s[4]; break;
    default: out += s.substr(0, 5) + "0000" + s[5]; break;
    }
    return out;
}

std::pair<char, char> BarcodeCode93Checks(const std::string& text) {
    const auto [c, k] = Code93CheckValues(Code93Values(text));
    return {kCode93Chars[c], kCode93Chars[k]};
}

}  // namespace detail

// ---- the component ----

TPgrBarcode::TPgrBarcode() : FShowTextFont(std::make_unique<TFont>()) {}

TPgrBarcode::~TPgrBarcode() = default;

void TPgrBarcode::SetShowTextFont(const TFont& value) {
    *FShowTextFont = value;
    DoChange();
}

void TPgrBarcode::Assign(const TPgrBarcode& source) {
    if (&source == this) return;
    FHeight = source.FHeight;
    FText = source.FText;
    FTop = source.FTop;
    FLeft = source.FLeft;
    FModul = source.FModul;
    FRatio = source.FRatio;
    FTyp = source.FTyp;
    FCheckSum = source.FCheckSum;
    FShowText = source.FShowText;
    FShowTextPosition = source.FShowTextPosition;
    FAngle = source.FAngle;
    FColor = source.FColor;
    FColorBar = source.FColorBar;
    FCheckSumMethod = source.FCheckSumMethod;
    FOnChange = source.FOnChange;
}

void TPgrBarcode::DoChange() {
    if (FOnChange) FOnChange(*this);
}

namespace {
template <typename T>
void SetAndNotify(T& field, const T& value, const std::function<void()>& notify) {
    if (field == value) return;
    field = value;
    notify();
}
}  // namespace

void TPgrBarcode::SetHeight(int value) { SetAndNotify(FHeight, value, [this] { DoChange(); }); }
void TPgrBarcode::SetText(const std::string& value) { SetAndNotify(FText, value, [this] { DoChange(); }); }
void TPgrBarcode::SetTop(int value) { SetAndNotify(FTop, value, [this] { DoChange(); }); }
void TPgrBarcode::SetLeft(int value) { SetAndNotify(FLeft, value, [this] { DoChange(); }); }
void TPgrBarcode::SetTyp(int value) { SetAndNotify(FTyp, value, [this] { DoChange(); }); }
void TPgrBarcode::SetChecksum(bool value) { SetAndNotify(FCheckSum, value, [this] { DoChange(); }); }
void TPgrBarcode::SetShowText(TPgrBarcodeOption value) {
    detail::CheckEnumValue(value, bcoBoth, SBarcodeInvalidShowTextValue);
    SetAndNotify(FShowText, value, [this] { DoChange(); });
}
void TPgrBarcode::SetShowTextPosition(TPgrShowTextPosition value) {
    detail::CheckEnumValue(value, stpBottomCenter, SBarcodeInvalidTextPositionValue);
    SetAndNotify(FShowTextPosition, value, [this] { DoChange(); });
}
void TPgrBarcode::SetCheckSumMethod(TPgrCheckSumMethod value) {
    detail::CheckEnumValue(value, csmModulo10, SBarcodeInvalidCheckSumMethodValue);
    FCheckSumMethod = value;
}

void TPgrBarcode::SetRatio(double value) {
    CheckFinite(value, "Ratio");
    SetAndNotify(FRatio, value, [this] { DoChange(); });
}

void TPgrBarcode::SetAngle(double value) {
    CheckFinite(value, "Angle");
    SetAndNotify(FAngle, value, [this] { DoChange(); });
}

void TPgrBarcode::SetModul(int value) {
    if (value < 1 || value > 49) return;
    FModul = value;
    DoChange();
}

std::string TPgrBarcode::TypeName(int typ) {
    if (typ < 0 || typ > 22) throw Exception(Format(SBarcodeWrongType, {ClassName}));
    return std::string(kTypeNames[typ]);
}

void TPgrBarcode::ClampRatio() {
    double lo, hi;
    switch (FTyp) {
    case bcCode_2_5_interleaved: case bcCode_2_5_industrial: case bcCode39: case bcCode39Extended:
    case bcCodeCodabar: case bcCodeEAN8: case bcCodeEAN13: case bcCodeUPC_A: case bcCodeUPC_E0:
    case bcCodeUPC_E1: case bcCodeUPC_Supp2: case bcCodeUPC_Supp5:
        lo = 2.0; hi = 3.0; break;
    case bcCode_2_5_matrix:
        lo = 2.25; hi = 3.0; break;
    default:
        return;
    }
    if (FRatio < lo) SetRatio(lo);
    else if (FRatio > hi) SetRatio(hi);
}

TPgrBarcodeEncoding TPgrBarcode::Encode() {
    ClampRatio();
    return EncodeText();
}

TPgrBarcodeEncoding TPgrBarcode::EncodeText() const {
    std::array<int, 4> modules{};
    modules[0] = FModul;
    // Half of int's range at most, so doubling it stays an int.
    const long double wide = std::nearbyint(static_cast<long double>(FModul) * FRatio);
    if (!(std::fabs(wide) <= INT_MAX / 2)) RaiseTooLarge();
    modules[1] = static_cast<int>(wide);
    modules[2] = ToInt(int64_t{modules[1]} * 3 / 2);
    modules[3] = ToInt(int64_t{modules[1]} * 2);

    std::string text = FText;
    if (IsNumericType(FTyp)) {
        text = TrimControls(text);
        for (char c : text)
            if (!IsDigit(c)) throw Exception(SBarcodeNotNumeric);
    }
    if (FTyp < 0 || FTyp > 22) throw Exception(Format(SBarcodeWrongType, {ClassName}));

    TPgrBarcodeEncoding enc;
    switch (FTyp) {
    case bcCode_2_5_interleaved: enc = Interleaved25(text); break;
    case bcCode_2_5_industrial: enc = Industrial25(text); break;
    case bcCode_2_5_matrix: enc = Matrix25(text); break;
    case bcCode39: enc = Code39(text, text, FCheckSum); break;
    case bcCode39Extended: enc = Code39(ToFullAscii(text, '$', '%', '/', '+'), text, FCheckSum); break;
    case bcCode128A: case bcCode128B: case bcCode128C:
    case bcCodeEAN128A: case bcCodeEAN128B: case bcCodeEAN128C:
        enc = Code128(FTyp, text, FCheckSum, FCheckSumMethod);
        break;
    case bcCode93: enc = Code93(text, text); break;
    case bcCode93Extended: enc = Code93(ToFullAscii(text, '[', ']', '{', '}'), text); break;
    case bcCodeMSI: enc = Msi(text); break;
    case bcCodePostNet: enc = PostNet(text); break;
    case bcCodeCodabar: enc = Codabar(text); break;
    case bcCodeEAN8: enc = Ean8(text, FCheckSum); break;
    case bcCodeEAN13: enc = Ean13(text, FCheckSum); break;
    case bcCodeUPC_A: enc = UpcA(text, FCheckSum); break;
    case bcCodeUPC_E0: case bcCodeUPC_E1: enc = UpcE(FTyp, text, FCheckSum); break;
    case bcCodeUPC_Supp2: enc = AddOn2(text); break;
    case bcCodeUPC_Supp5: enc = AddOn5(text); break;
    }
    enc.Modules = modules;
    ModuleSum(enc);  // every character in the alphabet and the sum an int
    return enc;
}

int TPgrBarcode::Width() { return static_cast<int>(ModuleSum(Encode())); }

void TPgrBarcode::SetWidth(int value) {
    const int64_t sum = ModuleSum(Encode());
    if (sum <= 0) return;
    const int64_t modul = static_cast<int64_t>(FModul) * value / sum;
    // Values outside 1 to 49 are ignored by SetModul; keep them outside when narrowing.
    SetModul(modul < 0 ? 0 : modul > 49 ? 50 : static_cast<int>(modul));
}

namespace {
long double AngleRadians(double angle) { return angle / 180.0L * std::numbers::pi_v<long double>; }

// The turn of a barcode by its Angle, counter-clockwise on the canvas. It takes points of the
// upright symbol, counted from its top-left corner, and gives canvas points, such that the
// turned symbol's bounding box starts at (Left, Top). The upright symbol covers x 0 to W and
// y 0 to H + 1: a module drawn from x to x + w - 1 at pen width 1 covers w units, and the pen
// covers the unit below the height. Pixels are turned whole, so at every quarter turn each
// module keeps its width and the symbol is exactly the upright one turned.
class TBarcodeTurn {
public:
    TBarcodeTurn(double angle, int64_t width, int64_t height, int64_t left, int64_t top) {
        // Quarter turns exactly: a sine or cosine a rounding error away from 0 must not move a
        // corner.
        if (std::fmod(angle, 90.0) == 0) {
            static constexpr int kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
            // The angle is brought within one turn first: a finite angle of any size has a quarter.
            const auto quarter = static_cast<std::size_t>(((static_cast<int64_t>(std::fmod(angle, 360.0) / 90.0) % 4) + 4) % 4);
            FC = kCos[quarter];
            FS = kSin[quarter];
        } else {
            FC = std::cos(AngleRadians(angle));
            FS = std::sin(AngleRadians(angle));
        }
        const long double w = static_cast<long double>(width), h = static_cast<long double>(height) + 1;
        const long double xs[4] = {0, w * FC, h * FS, w * FC + h * FS};
        const long double ys[4] = {0, -w * FS, h * FC, -w * FS + h * FC};
        FOx = left - *std::min_element(xs, xs + 4);
        FOy = top - *std::min_element(ys, ys + 4);
    }
    bool Turned() const { return !(FC == 1 && FS == 0); }
    // A point of the upright symbol (an edge between pixels, as where a text starts).
    TPgrBarcodePoint Edge(long double x, long double y) const {
        return {RoundToInt(x * FC + y * FS + FOx), RoundToInt(-x * FS + y * FC + FOy)};
    }
    // A corner of a shape drawn at pen width 1, which covers the pixel at (x, y) of the upright
    // symbol: the corner of the turned shape that covers that pixel turned.
    TPgrBarcodePoint Pixel(int64_t x, int64_t y) const {
        const long double cx = static_cast<long double>(x) + 0.5L, cy = static_cast<long double>(y) + 0.5L;
        return {RoundToInt(cx * FC + cy * FS + FOx - 0.5L), RoundToInt(-cx * FS + cy * FC + FOy - 0.5L)};
    }

private:
    long double FC = 1, FS = 0, FOx = 0, FOy = 0;
};
}  // namespace

int TPgrBarcode::CanvasWidth() {
    const long double w = Width(), a = AngleRadians(FAngle);
    return RoundToInt(std::fabs(std::cos(a)) * w + std::fabs(std::sin(a)) * FHeight + 0.5L);
}

int TPgrBarcode::CanvasHeight() {
    const long double w = Width(), a = AngleRadians(FAngle);
    return RoundToInt(std::fabs(std::sin(a)) * w + std::fabs(std::cos(a)) * FHeight + 0.5L);
}

TPgrBarcodePlan TPgrBarcode::Plan(const TPgrBarcodeMeasure& measure) {
    const TPgrBarcodeEncoding enc = Encode();
    const int64_t width = ModuleSum(enc);
    TPgrBarcodePlan plan;
    AddModulePolygons(enc, width, plan);
    if (FShowText != bcoNone) AddTexts(enc, width, measure, plan);
    return plan;
}

void TPgrBarcode::AddModulePolygons(const TPgrBarcodeEncoding& enc, int64_t width, TPgrBarcodePlan& plan) const {
    const TBarcodeTurn turn(FAngle, width, FHeight, 0, 0);
    const auto corner = [&](int64_t x, int64_t y) {
        const TPgrBarcodePoint p = turn.Pixel(x, y);
        return TPgrBarcodePoint{ToInt(int64_t{p.X} + FLeft), ToInt(int64_t{p.Y} + FTop)};
    };
    // Short bars stand on the baseline: the bottom two fifths of the height.
    const int64_t fullHeight = FHeight;
    const int64_t shortTop = fullHeight - fullHeight * 2 / 5;
    plan.Polygons.reserve(enc.ModuleString.size());
    int64_t x = 0;
    for (char ch : enc.ModuleString) {
        const int64_t mw = enc.Modules[ModuleIndex(ch)];
        const bool space = ch <= '3';
        const int64_t top = ch >= 'A' ? shortTop : 0;
        TPgrBarcodePolygon p;
        p.Color = space ? FColor : FColorBar;
        p.Points = {corner(x, top), corner(x, fullHeight), corner(x + mw - 1, fullHeight), corner(x + mw - 1, top)};
        plan.Polygons.push_back(p);
        x += mw;
    }
}

void TPgrBarcode::AddTexts(const TPgrBarcodeEncoding& enc, int64_t width, const TPgrBarcodeMeasure& measure,
                           TPgrBarcodePlan& plan) const {
    const TPgrBarcodeTextMetrics m = measure(enc.Text);
    const int64_t left = FLeft, top = FTop, height = FHeight;
    int64_t x = left;
    if (FShowTextPosition == stpTopRight || FShowTextPosition == stpBottomRight) x = left + width - m.TextWidth;
    if (FShowTextPosition == stpTopCenter || FShowTextPosition == stpBottomCenter)
        x = left + (width - m.TextWidth) / 2;  // truncated toward zero
    int64_t y = top;
    if (FShowTextPosition >= stpBottomLeft) y = top + height - m.TextHeight;

    TColor fontColor = m.FontColor, brushColor = clWhite;
    if (FShowText == bcoCode || FShowText == bcoBoth) {
        plan.Rectangles.push_back({ToInt(x), ToInt(y), ToInt(x + m.TextWidth + 2), ToInt(y + m.TextHeight), FColor, FColor});
        plan.Rectangles.push_back({ToInt(left - 1), ToInt(top), ToInt(left + width), ToInt(top - 2), FColor, clWhite});
        plan.Rectangles.push_back(
            {ToInt(left - 1), ToInt(top + height), ToInt(left + width), ToInt(top + height + 2), FColor, clWhite});
        fontColor = brushColor = FColorBar;
        plan.Texts.push_back({ToInt(x), ToInt(y), 0, enc.Text, fontColor, brushColor});
    }
    if (FShowText == bcoTyp || FShowText == bcoBoth) {
        const long double nameY = top + std::nearbyint(m.FontHeight * 2.5L);
        plan.Texts.push_back({FLeft, RoundToInt(nameY), 0, TypeName(FTyp), fontColor, brushColor});
    }

    // The texts turn with the symbol, about the same corner, so that the printed line stays at
    // the foot of the bars whatever the angle.
    const TBarcodeTurn turn(FAngle, width, FHeight, 0, 0);
    const auto placed = [&](TPgrBarcodePoint p) {
        return TPgrBarcodePoint{ToInt(int64_t{p.X} + left), ToInt(int64_t{p.Y} + top)};
    };
    for (auto& r : plan.Rectangles) {
        // The pixels the canvas's Rectangle covers: right and bottom edges excluded.
        const int64_t x0 = int64_t{std::min(r.Left, r.Right)} - left, x1 = int64_t{std::max(r.Left, r.Right)} - 1 - left;
        const int64_t y0 = int64_t{std::min(r.Top, r.Bottom)} - top, y1 = int64_t{std::max(r.Top, r.Bottom)} - 1 - top;
        r.Points = {placed(turn.Pixel(x0, y0)), placed(turn.Pixel(x1, y0)), placed(turn.Pixel(x1, y1)),
                    placed(turn.Pixel(x0, y1))};
    }
    if (!turn.Turned()) return;
    for (auto& t : plan.Texts) {
        const TPgrBarcodePoint p = placed(turn.Edge(int64_t{t.X} - left, int64_t{t.Y} - top));
        t.X = p.X;
        t.Y = p.Y;
        t.Angle = FAngle;
    }
}

// ---- drawing on a canvas ----

namespace {

// Gives the canvas back its font, pen and brush when drawing ends, also by an exception.
class TCanvasStateGuard {
public:
    explicit TCanvasStateGuard(TCanvas& canvas)
        : FCanvas(canvas), FFont(canvas.Font()), FPen(canvas.Pen()), FBrush(canvas.Brush()) {}
    ~TCanvasStateGuard() {
        FCanvas.Font() = FFont;
        FCanvas.Pen() = FPen;
        FCanvas.Brush() = FBrush;
    }
    TCanvasStateGuard(const TCanvasStateGuard&) = delete;
    TCanvasStateGuard& operator=(const TCanvasStateGuard&) = delete;

private:
    TCanvas& FCanvas;
    const TFont FFont;
    const TPen FPen;
    const TBrush FBrush;
};

void SetPenAndBrush(TCanvas& canvas, TColor penColor, TColor brushColor) {
    canvas.Pen().SetWidth(1);
    canvas.Pen().SetStyle(psSolid);
    canvas.Pen().SetColor(penColor);
    canvas.Brush().SetStyle(bsSolid);
    canvas.Brush().SetColor(brushColor);
}

// The rectangles and texts of a plan. The texts go out with a clear brush: the printed line's
// background is the rectangle painted before it, and an opaque cell in the brush colour (the bar
// colour by then) would hide the line.
void ReplayTexts(TCanvas& canvas, const TPgrBarcodePlan& plan, const TFont& textFont, bool turned) {
    for (const auto& r : plan.Rectangles) {
        SetPenAndBrush(canvas, r.PenColor, r.BrushColor);
        if (turned)
            canvas.Polygon({{r.Points[0].X, r.Points[0].Y}, {r.Points[1].X, r.Points[1].Y},
                            {r.Points[2].X, r.Points[2].Y}, {r.Points[3].X, r.Points[3].Y}});
        else
            canvas.Rectangle(r.Left, r.Top, r.Right, r.Bottom);
    }
    for (const auto& t : plan.Texts) {
        canvas.Font() = textFont;
        canvas.Font().SetColor(t.FontColor);
        canvas.Font().SetOrientation(RoundToInt(static_cast<long double>(t.Angle) * 10));
        SetPenAndBrush(canvas, t.FontColor, t.BrushColor);
        canvas.Brush().SetStyle(bsClear);
        canvas.TextOut(t.X, t.Y, t.Text);
    }
}

}  // namespace

TPgrBarcodePlan TPgrBarcode::CanvasPlan(TCanvas& canvas) {
    // The printed line is measured in a copy of the text font, which the canvas keeps for the
    // texts; the caller's guard gives the canvas its own font back.
    return Plan([this, &canvas](const std::string& text) {
        canvas.Font() = *FShowTextFont;
        return TPgrBarcodeTextMetrics{canvas.TextWidth(text), canvas.TextHeight(text), FShowTextFont->Height(),
                                      FShowTextFont->Color()};
    });
}

void TPgrBarcode::DrawBarcode(TCanvas& canvas) {
    const TCanvasStateGuard guard(canvas);
    const TPgrBarcodePlan plan = CanvasPlan(canvas);
    for (const auto& p : plan.Polygons) {
        SetPenAndBrush(canvas, p.Color, p.Color);
        canvas.Polygon({{p.Points[0].X, p.Points[0].Y}, {p.Points[1].X, p.Points[1].Y},
                        {p.Points[2].X, p.Points[2].Y}, {p.Points[3].X, p.Points[3].Y}});
    }
    ReplayTexts(canvas, plan, *FShowTextFont, TBarcodeTurn(FAngle, 0, 0, 0, 0).Turned());
}

void TPgrBarcode::DrawText(TCanvas& canvas) {
    const TCanvasStateGuard guard(canvas);
    ReplayTexts(canvas, CanvasPlan(canvas), *FShowTextFont, TBarcodeTurn(FAngle, 0, 0, 0, 0).Turned());
}

}  // namespace pagora
