#pragma once
// Conversion between UTF-16 and the 8-bit code pages of the Windows character sets, one
// character at a time, as the library's text and font code needs it. A character a code page
// lacks becomes "?"; a byte a code page leaves undefined becomes a character of its own that
// converts back to the same byte, so every byte of a single-byte code page survives a round
// trip. The system's 8-bit code page is Windows-1252. All functions are thread-safe.

#include <string>
#include <string_view>

namespace pagora {

inline constexpr int CP_SYSTEM = 1252;

// The code page the system uses for 8-bit text.
int SystemCodePage();

// True when every code of the code page is one byte (1250-1258, 874, 10000).
bool IsSingleByteCodePage(int codePage);

// The bytes of one UTF-16 unit in the code page: one byte, two for a double-byte character of
// an East Asian code page, "?" when the code page has no such character. A surrogate half on
// its own has no character. A code page the system does not know converts as 1252.
std::string WideCharToCodePage(int codePage, char16_t ch);

// One UTF-16 unit per 8-bit code of text, each code converted on its own: a code that is only
// the first byte of a double-byte character (it has no character alone) becomes "?". The
// result has exactly text.size() units, so code and character stay paired.
std::u16string CodePageToWide(int codePage, const std::string& text);

// The UTF-16 unit of one 8-bit code.
char16_t CodePageCharToWide(int codePage, unsigned char code);

// UTF-8 to UTF-16 and back, for names (font faces) that travel between the two. A malformed
// UTF-8 sequence gives U+FFFD per byte; a lone surrogate gives U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// Text handed over as UTF-8 (by a window toolkit, say) in the code page, each character
// converted as WideCharToCodePage does. A character beyond U+FFFF and each byte that does not
// belong to a well-formed UTF-8 sequence become one "?".
std::string Utf8ToCodePage(int codePage, std::string_view utf8);

}  // namespace pagora
