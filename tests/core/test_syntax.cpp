// Text helpers that turn values into PDF syntax.
#include <pagora/PgrTypes.h>
#include <pagora/PgrSystem.h>
#include "core/PgrSyntax.h"

#include "support/PgrTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <string>

using namespace pagora;

// Checks the exact text that numbers, colours, strings and dates get, mostly through tables that
// pair a value with its text. Two tests change state of the whole process, one by installing a
// clock and one by setting the locale variables, and both undo it before they end. The last test
// compares the number formatter with a second calculation over a long run of generated values.
TEST(FloatToStr, RoundsToHundredthsHalvesUp) {
    // Halves go up, not away from zero, as floor(v * 100 + 0.5) / 100 does: 0.125 gives 0.13, but
    // -0.005 gives floor(0) and so 0, while -0.006 gives floor(-0.1) and so -0.01.
    const struct {
        long double value;
        const char* text;
    } cases[] = {
        {12.5L, "12.5"}, {2.346L, "2.35"}, {0.004L, "0"}, {100, "100"}, {-1, "-1"},
        {-0.4L, "-0.4"}, {static_cast<long double>(1.15f), "1.15"}, {-0.004L, "0"},
        {-0.005L, "0"}, {-0.006L, "-0.01"}, {0.125L, "0.13"}, {595.28L, "595.28"},
        {2147483647L, "2147483647"}, {-2147483647.004L, "-2147483647"}, {2147483646.996L, "2147483647"},
    };
    for (const auto& c : cases) EXPECT_EQ(PgrFloatToStr(c.value), c.text) << static_cast<double>(c.value);
}

TEST(FloatToStr, NumbersNoReaderTakesRaise) {
    // The limit is 2147483647 in both directions, so -2147483648 is refused although an int could
    // hold it.
    const struct {
        long double value;
        const char* message;
    } cases[] = {
        {std::numeric_limits<long double>::infinity(), SNotFiniteNumber},
        {-std::numeric_limits<long double>::infinity(), SNotFiniteNumber},
        {std::numeric_limits<long double>::quiet_NaN(), SNotFiniteNumber},
        {2147483647.01L, SNumberTooLarge},
        {-2147483648.0L, SNumberTooLarge},
        {1e20L, SNumberTooLarge},
        {std::numeric_limits<long double>::max(), SNumberTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.value));
        EXPECT_EQ(pgrtest::ErrorMessage([&] { PgrFloatToStr(c.value); }), c.message);
        EXPECT_EQ(pgrtest::ErrorMessage([&] { PgrFormatFloat(c.value); }), c.message);
    }
}

TEST(FormatFloat, AtMostFourDecimals) {
    const struct {
        long double value;
        const char* text;
    } cases[] = {{0, "0"}, {1.5L, "1.5"}, {0.12345678L, "0.1235"}, {-3.00001L, "-3"},
                 {123456.7L, "123456.7"}, {-0.00001L, "0"}, {2147483647L, "2147483647"}};
    for (const auto& c : cases) EXPECT_EQ(PgrFormatFloat(c.value), c.text);
}

TEST(ColorToStr, ChannelsAsFractions) {
    EXPECT_EQ(PgrColorToStr(clRed), "1 0 0");
    EXPECT_EQ(PgrColorToStr(0x808080), "0.5 0.5 0.5");
    // Red is the lowest byte: FF gives 1, F3 is 243/255 or 0.95, and DD is 221/255 or 0.87.
    EXPECT_EQ(PgrColorToStr(0xDDF3FF), "1 0.95 0.87");
    // Read byte by byte, -16 would give a near-white colour; a negative value gives black instead.
    EXPECT_EQ(PgrColorToStr(-16), "0 0 0");                  // a system colour
    EXPECT_EQ(PgrColorToStr(0x7F0000FF), "1 0 0");           // the top byte is ignored
}

TEST(EscapeString, EscapesAndUnescapes) {
    const std::string raw = "a(b)\\\r";
    const std::string escaped = "a\\(b\\)\\\\\\r";
    EXPECT_EQ(PgrEscapeString(raw), escaped);
    EXPECT_EQ(PgrUnescapeString(escaped), raw);
    EXPECT_EQ(PgrEscapeString("\t\b\f\n\x01\xE9"), "\\t\\b\\f\\n\x01\xE9");
    EXPECT_EQ(PgrUnescapeString("\\n"), "\n");
    // An unknown escape keeps its backslash, and so does a lone backslash at the end.
    EXPECT_EQ(PgrUnescapeString("\\0"), "\\0");
    EXPECT_EQ(PgrUnescapeString("x\\"), "x\\");
    EXPECT_EQ(PgrUnescapeString("\\\\n"), "\\n");  // the produced backslash is not read again
}

TEST(StrToHex, UpperCaseDigits) {
    // The length is given because a plain literal would end at its leading zero byte.
    EXPECT_EQ(PgrStrToHex(std::string("\x00\xAB", 2)), "00AB");
    EXPECT_EQ(PgrStrToHex(""), "");
}

TEST(CurrentDate, FourteenDigitsFromTheClock) {
    TLocalTime t;
    t.Year = 2026; t.Month = 3; t.Day = 5; t.Hour = 9; t.Minute = 7; t.Second = 2;
    TFixedClock clock(t);
    SetClock(&clock);
    EXPECT_EQ(PgrCurrentDate(), "D:20260305090702");
    // The clock is a local object, so it must be taken out before it goes away.
    SetClock(nullptr);
    EXPECT_EQ(PgrCurrentDate().size(), 16u);
}

// The date and time of a report header in the user's locale: LC_ALL before LC_TIME before LANG,
// and the C locale when the named one is not installed.
TEST(LocaleDateTime, FollowsTheLocaleTheEnvironmentNames) {
    TLocalTime t;
    t.Year = 2026; t.Month = 3; t.Day = 5; t.Hour = 9; t.Minute = 7; t.Second = 2; t.DayOfWeek = 4;
    const char* names[] = {"LC_ALL", "LC_TIME", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        // The text is copied because later changes to the environment may invalidate the pointer;
        // had[] tells an unset variable from an empty one.
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
        unsetenv(names[i]);
    }
    const struct {
        const char* lcAll;
        const char* lcTime;
        const char* lang;
    } cases[] = {
        {nullptr, nullptr, nullptr}, {"C", nullptr, nullptr}, {nullptr, "C.UTF-8", "xx_XX.UTF-8"},
        {"xx_XX.UTF-8", nullptr, nullptr}, {nullptr, nullptr, "C.UTF-8"},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 3; ++i) {
            const char* v = i == 0 ? c.lcAll : i == 1 ? c.lcTime : c.lang;
            if (v) setenv(names[i], v, 1);
            else unsetenv(names[i]);
        }
        EXPECT_EQ(LocaleDateTimeText(t), "Thu Mar  5 09:07:02 2026");
    }
    for (int i = 0; i < 3; ++i) {
        if (had[i]) setenv(names[i], saved[i].c_str(), 1);
        else unsetenv(names[i]);
    }
}

TEST(FloatToStr, AgreesWithFifteenSignificantDigitsAcrossMagnitudes) {
    // The fast path must give the text that formatting the rounded value at fifteen significant
    // digits gives.
    std::uint64_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        // A fixed start and unsigned wraparound repeat the same values on each run.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const int exponent = static_cast<int>((state >> 60) % 13) - 3;  // 1e-3 .. 1e9
        // Twenty bits over 2^20 stay below 1, so v stays below 1e9 and within the formatter's
        // range.
        const long double mantissa = static_cast<long double>((state >> 11) & 0xFFFFF) / 1048576.0L;
        long double v = mantissa * std::pow(10.0L, exponent);
        // Multiplier and increment are odd, so the lowest bit flips at each step and the signs
        // alternate.
        if (state & 1) v = -v;
        const long double q = std::floor(v * 100.0L + 0.5L) / 100.0L;
        char buf[64];
        // At most nine digits before the point and two after it fit into fifteen, so no exponent
        // appears.
        std::snprintf(buf, sizeof buf, "%.15Lg", q);
        std::string expected = buf;
        if (expected == "-0") expected = "0";
        ASSERT_EQ(PgrFloatToStr(v), expected) << static_cast<double>(v);
    }
}
