/*
 * Converts text between Windows code pages, UTF-16 and UTF-8. Code page work goes through one
 * shared table per page, built on first use and kept until the program ends: decoding is a lookup
 * among 256 ready characters, while encoding mostly calls iconv under the table's lock. The UTF-8
 * and UTF-16 conversions are plain arithmetic and need no table. Bad input does not stop a
 * conversion; it yields "?" in code page text and U+FFFD in Unicode text.
 */
#include <pagora/PgrCodePage.h>
#include "platform/PgrBytes.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace pagora {
namespace {

// Numbers not listed, 1252 among them, use CP1252. Tables and IsSingleByteCodePage both test for
// that name, so a new page added here must also be placed in IsSingleByteCodePage if it has one
// byte per character.
const char* IconvName(int codePage) {
    switch (codePage) {
        case 874: return "CP874";
        case 932: return "CP932";
        case 936: return "CP936";
        case 949: return "CP949";
        case 950: return "CP950";
        case 1250: return "CP1250";
        case 1251: return "CP1251";
        case 1253: return "CP1253";
        case 1254: return "CP1254";
        case 1255: return "CP1255";
        case 1256: return "CP1256";
        case 1257: return "CP1257";
        case 1258: return "CP1258";
        case 1361: return "JOHAB";
        case 10000: return "MACINTOSH";
        default: return "CP1252";
    }
}

// The character given to a byte that a single-byte code page leaves undefined. Bytes 0x80 to
// 0x9F take the C1 control of the same value, as Windows does for the holes of 1252 (0x81 is
// U+0081); higher bytes take a private-use character. Neither is a character of any of these
// code pages, so the pairing is one to one.
char16_t UndefinedByteChar(unsigned char code) {
    // An undefined 0xAA, for example, becomes U+F7AA.
    return code < 0xA0 ? static_cast<char16_t>(code) : static_cast<char16_t>(0xF700 + code);
}

// One converter pair and the decoded bytes of one code page. iconv descriptors keep state, so
// each use holds the mutex and resets the state first.
struct TCodePageTables {
    std::mutex lock;
    iconv_t toBytes = reinterpret_cast<iconv_t>(-1);
    iconv_t toWide = reinterpret_cast<iconv_t>(-1);
    bool singleByte = false;
    // Filled by the constructor and not changed later, so it is read without the lock.
    std::array<char16_t, 256> decoded{};

    explicit TCodePageTables(int codePage) {
        const char* name = IconvName(codePage);
        // The byte order is named so that iconv neither expects nor writes a byte order mark, and
        // so that the units match Le16 and PutLe16.
        toBytes = iconv_open(name, "UTF-16LE");
        toWide = iconv_open("UTF-16LE", name);
        singleByte = IsSingleByteCodePage(codePage);
        // Comes last because DecodeByte uses toWide and singleByte. No lock is needed, as no other
        // thread can see the object yet.
        for (int b = 0; b < 256; ++b) decoded[b] = DecodeByte(static_cast<unsigned char>(b));
    }
    ~TCodePageTables() {
        if (toBytes != reinterpret_cast<iconv_t>(-1)) iconv_close(toBytes);
        if (toWide != reinterpret_cast<iconv_t>(-1)) iconv_close(toWide);
    }
    TCodePageTables(const TCodePageTables&) = delete;
    TCodePageTables& operator=(const TCodePageTables&) = delete;

    // Runs one conversion to its end, flushing what a stateful converter holds back (1258
    // keeps a base letter waiting for a combining mark). False when iconv refuses the input.
    static bool Convert(iconv_t cd, const char* in, std::size_t inLen, char* out, std::size_t& outLen) {
        // A descriptor that failed to open ends here, so its characters take the same fallbacks as
        // refused ones.
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in);
        char* dst = out;
        std::size_t left = outLen;
        if (iconv(cd, &src, &inLen, &dst, &left) == static_cast<std::size_t>(-1)) return false;
        if (iconv(cd, nullptr, nullptr, &dst, &left) == static_cast<std::size_t>(-1)) return false;
        // outLen enters as the room in out and leaves as the bytes written; on failure it keeps
        // its old value.
        outLen = static_cast<std::size_t>(dst - out);
        return true;
    }

    // Bytes below 0x80 are taken as ASCII in all pages. For 0x80 in 1252 iconv gives the bytes AC
    // 20, which Le16 reads as U+20AC. A lead byte of a double-byte page is incomplete alone, so
    // iconv refuses it and it becomes "?".
    char16_t DecodeByte(unsigned char code) {
        if (code < 0x80) return code;
        const char in = static_cast<char>(code);
        char out[8];
        std::size_t outLen = sizeof out;
        if (Convert(toWide, &in, 1, out, outLen) && outLen == 2)
            return static_cast<char16_t>(Le16(out));
        return singleByte ? UndefinedByteChar(code) : u'?';
    }

    // Returns one byte, or two on a double-byte page, and "?" for a character the page lacks.
    // ASCII skips both the search and the lock.
    std::string Encode(char16_t ch) {
        if (ch < 0x80) return std::string(1, static_cast<char>(ch));
        if (singleByte) {
            // The stand-ins of undefined bytes convert back to their bytes.
            for (int b = 0x80; b < 256; ++b)
                if (decoded[b] == ch && UndefinedByteChar(static_cast<unsigned char>(b)) == ch)
                    return std::string(1, static_cast<char>(b));
        }
        char in[2];
        PutLe16(in, ch);
        char out[8];
        std::size_t outLen = sizeof out;
        std::lock_guard<std::mutex> guard(lock);
        // A single-byte page must give exactly one byte, so a letter written as a base and a
        // separate mark becomes "?".
        if (!Convert(toBytes, in, 2, out, outLen) || outLen == 0 || outLen > 2 || (singleByte && outLen != 1))
            return "?";
        return std::string(out, outLen);
    }
};

TCodePageTables& Tables(int codePage) {
    static std::mutex mapLock;
    static std::map<int, std::unique_ptr<TCodePageTables>> tables;
    std::string_view name = IconvName(codePage);
    // Unknown numbers share the entry of 1252, so odd values do not each open converters of their
    // own.
    if (name == "CP1252") codePage = 1252;
    // Held while a table is built, so two threads asking for a new page get the same one. Entries
    // are not removed, which keeps the returned reference valid after the lock is released.
    std::lock_guard<std::mutex> guard(mapLock);
    auto& slot = tables[codePage];
    if (!slot) slot = std::make_unique<TCodePageTables>(codePage);
    return *slot;
}

// The length of the well-formed UTF-8 sequence that starts text[pos] and its code point, or
// a length of 0 when the bytes there do not form one (overlong forms and surrogates included).
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t len = 0;
    // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        len = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - pos < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

int SystemCodePage() { return CP_SYSTEM; }

bool IsSingleByteCodePage(int codePage) {
    // The last test covers the unknown numbers, which are handled as 1252.
    return codePage == 874 || codePage == 10000 || (codePage >= 1250 && codePage <= 1258) ||
           std::string_view(IconvName(codePage)) == "CP1252";
}

std::string WideCharToCodePage(int codePage, char16_t ch) { return Tables(codePage).Encode(ch); }

char16_t CodePageCharToWide(int codePage, unsigned char code) { return Tables(codePage).decoded[code]; }

// Works byte by byte, so the result has one unit for each byte and double-byte pairs are not
// joined.
std::u16string CodePageToWide(int codePage, const std::string& text) {
    TCodePageTables& tables = Tables(codePage);
    std::u16string result;
    result.reserve(text.size());
    // The cast keeps the index within 0 to 255 where char is signed.
    for (char c : text) result.push_back(tables.decoded[static_cast<unsigned char>(c)]);
    return result;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(text, pos, cp);
        if (len == 0) {
            out.push_back(u'\uFFFD');
            // Moving on by one byte lets decoding resume at the next valid lead. A cut-off E2 82
            // at the end gives two U+FFFD.
            ++pos;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction: its high part 0x3D gives D83D and its
            // low ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        pos += len;
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // The length is tested before the next unit is read, so a high surrogate at the end falls
        // through to the replacement below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low surrogate has been used, so it is skipped. D83D DE00 gives U+1F600, written
            // as F0 9F 98 80.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // An unpaired surrogate has no valid UTF-8 form and is written as U+FFFD, the bytes EF
            // BF BD.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string Utf8ToCodePage(int codePage, std::string_view utf8) {
    TCodePageTables& tables = Tables(codePage);
    std::string result;
    result.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(utf8, pos, cp);
        // Encode takes a single UTF-16 unit, so a code point above 0xFFFF gives one "?" for its
        // whole four-byte sequence. A malformed sequence gives a "?" for each byte skipped.
        result += len == 0 || cp > 0xFFFF ? std::string("?") : tables.Encode(static_cast<char16_t>(cp));
        pos += len == 0 ? 1 : len;
    }
    return result;
}

}  // namespace pagora
