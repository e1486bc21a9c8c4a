#pragma once
// Colours, rectangles and font styles as the platform's graphics define them.

#include <pagora/PgrClasses.h>

#include <cstdint>

namespace pagora {

// A colour as the platform defines it, 0x00BBGGRR: red in the lowest byte, then green, then blue,
// so 0x0000FF is red and 0xFF0000 blue. Negative values are the platform's system colours.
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
// A point in pixels.
struct TPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

// The styles a font is drawn in.
enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
// Raised for a set of font styles that holds a value beyond fsStrikeOut; %s is that value.
inline constexpr const char* SInvalidFontStyleValue = "Invalid font style value: %s.";

// Character sets a font is asked for in.
inline constexpr std::uint8_t ANSI_CHARSET = 0;
inline constexpr std::uint8_t DEFAULT_CHARSET = 1;
inline constexpr std::uint8_t SYMBOL_CHARSET = 2;

}  // namespace pagora
