// Code-page conversion, one character at a time, and the code pages of the character sets.
#include "fonts/PgrTrueType.h"
#include <pagora/PgrCodePage.h>

#include <gtest/gtest.h>

#include <set>

using namespace pagora;

// Checks character conversion in both directions, the conversion of whole strings and the mapping
// from character sets to code pages. Tables of fixed inputs and exact expected bytes catch wrong
// values, while a walk over every byte of the single-byte code pages catches entries that collide
// or do not convert back. The tests share no state and can run in any order. In these tables a
// character the code page lacks is expected as "?".
TEST(CodePage, ConvertsOneCharacterFromTheTable) {
    const struct {
        int codePage;
        char16_t ch;
        const char* bytes;
    } cases[] = {
        {1252, u'\u20AC', "\x80"},     {1251, u'\u0416', "\xC6"}, {1252, u'\u0416', "?"},
        {1252, u'A', "A"},             {1252, u'\u00E9', "\xE9"}, {1252, u'\u0081', "\x81"},
        {1252, u'\u009D', "\x9D"},     {1252, u'\u0100', "?"},    {1253, u'\u03A9', "\xD9"},
        {1250, u'\u0160', "\x8A"},     {1257, u'\u0160', "\xD0"}, {10000, u'\u00C4', "\x80"},
        {874, u'\u0E01', "\xA1"},      {932, u'\u3042', "\x82\xA0"}, {936, u'\u4E2D', "\xD6\xD0"},
        {1252, static_cast<char16_t>(0xD800), "?"}, {932, u'\u0416', "\x84\x47"}, {1255, u'\u05D0', "\xE0"},
        {99999, u'\u20AC', "\x80"},  // an unknown code page converts as 1252
    };
    // The code page is streamed before std::hex, so it prints in decimal and only the character in
    // hexadecimal.
    for (const auto& c : cases)
        EXPECT_EQ(WideCharToCodePage(c.codePage, c.ch), c.bytes) << c.codePage << " U+" << std::hex << int(c.ch);
    EXPECT_EQ(SystemCodePage(), 1252);
}

TEST(CodePage, EverySingleByteCodePageRoundTripsItsBytes) {
    for (int codePage : {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 10000}) {
        ASSERT_TRUE(IsSingleByteCodePage(codePage));
        // A fresh set for each code page: two bytes with the same character would leave the way
        // back ambiguous, as one character converts to only one of them.
        std::set<char16_t> seen;
        // An int counter, because an unsigned char would wrap from 255 to 0 and the loop would not
        // end.
        for (int b = 0; b < 256; ++b) {
            const char16_t ch = CodePageCharToWide(codePage, static_cast<unsigned char>(b));
            EXPECT_TRUE(seen.insert(ch).second) << codePage << " byte " << b << " shares its character";
            // The string is built with a length of 1 so that byte 0 stays a one-byte string; as a
            // C string it would be empty.
            EXPECT_EQ(WideCharToCodePage(codePage, ch), std::string(1, static_cast<char>(b)))
                << codePage << " byte " << b;
        }
    }
    // The bytes Windows-1252 leaves undefined are the C1 controls of the same value.
    for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(CodePageCharToWide(1252, b), char16_t{b});
    // Fixed pairs are needed besides the round trip, which would also pass if two entries of a
    // table were swapped.
    EXPECT_EQ(CodePageCharToWide(1252, 0x80), u'\u20AC');
    EXPECT_EQ(CodePageCharToWide(1251, 0xC6), u'\u0416');
}

TEST(CodePage, CodesStayPairedWithTheirCharacters) {
    // A lead byte of a double-byte code page is no character on its own.
    const std::string text = "A\x82\xA0" "B\x81\xC6";
    // Six bytes give six characters: 82 A0 is the pair for U+3042, yet each half becomes "?",
    // while C6 after the lead byte 81 is still read alone, as U+FF86.
    EXPECT_EQ(CodePageToWide(932, text), (std::u16string{u'A', u'?', u'?', u'B', u'?', u'\uFF86'}));
    EXPECT_EQ(CodePageToWide(1252, text), (std::u16string{u'A', u'\u201A', u'\u00A0', u'B', u'\u0081', u'\u00C6'}));
    EXPECT_EQ(CodePageToWide(1251, "\xC6\x98"), (std::u16string{u'\u0416', u'\u0098'}));
}

TEST(CodePage, Utf8TextTakesTheCodePageByteOfEachCharacter) {
    const struct {
        int codePage;
        const char* utf8;
        const char* bytes;
    } cases[] = {
        {1252, "", ""},
        {1252, "https://www.example.com/", "https://www.example.com/"},
        {1252, "caf\xC3\xA9 \xE2\x82\xAC" "5 \xE2\x80\x9Cq\xE2\x80\x9D", "caf\xE9 \x80" "5 \x93q\x94"},
        {1252, "\xD0\x96", "?"},              // a character 1252 lacks
        {1251, "\xD0\x96", "\xC6"},
        {932, "\xE3\x81\x82", "\x82\xA0"},     // a double-byte character keeps both bytes
        {1252, "a\xF0\x9F\x98\x80z", "a?z"},   // beyond U+FFFF
        // Bytes outside a well-formed sequence: a stray continuation, a cut sequence, an
        // overlong form and an encoded surrogate, each byte one "?".
        {1252, "\x80x", "?x"},
        {1252, "x\xC3", "x?"},
        {1252, "\xE2\x82x", "??x"},
        {1252, "\xC0\xAF", "??"},
        {1252, "\xED\xA0\x80", "???"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCodePage(c.codePage, c.utf8), c.bytes) << c.utf8;
}

TEST(TrueTypeTables, CharsetsTakeTheirCodePages) {
    const struct {
        // Wider than a byte on purpose: 0x100 + 204 = 460 must act as 204 and give 1251.
        int charset;
        int codePage;
        char16_t ch;
        // 0 where the character needs two bytes, as U+3042 in 932, but '?' where the code page
        // lacks it, as U+0416 in 1252.
        std::uint16_t code;
    } cases[] = {
        {0, 1252, u'\u20AC', 0x80},   {1, 1252, u'\u20AC', 0x80},   {2, 1252, u'\u00E9', 0xE9},
        {77, 10000, u'\u00C4', 0x80}, {128, 932, u'\uFF71', 0xB1},  {128, 932, u'\u3042', 0},
        {129, 949, u'A', 'A'},        {130, 1361, u'A', 'A'},       {134, 936, u'A', 'A'},
        {136, 950, u'A', 'A'},        {161, 1253, u'\u03A9', 0xD9}, {162, 1254, u'\u011E', 0xD0},
        {163, 1258, u'\u20AB', 0xFE}, {177, 1255, u'\u05D0', 0xE0}, {178, 1256, u'\u0627', 0xC7},
        {186, 1257, u'\u0160', 0xD0}, {204, 1251, u'\u0416', 0xC6}, {222, 874, u'\u0E01', 0xA1},
        {238, 1250, u'\u0160', 0x8A}, {255, 1252, u'\u0416', '?'},  {0x100 + 204, 1251, u'\u0416', 0xC6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TTrueTypeTables::CharsetCodePage(c.charset), c.codePage) << c.charset;
        // New tables for each row, so no earlier character set can influence the result.
        TTrueTypeTables tables;
        tables.SetCharset(c.charset);
        EXPECT_EQ(tables.ConvertFromUnicode(c.ch), c.code) << c.charset;
    }
}
