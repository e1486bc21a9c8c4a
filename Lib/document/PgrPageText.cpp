// Text output and text state of the page.
//
// PutText draws 8-bit text in a simple font, UnicodePutText UTF-16 text as glyph ids of a
// composite font. Each call opens and closes its own text object, places the text with an
// absolute Td or Tm, selects the font (which writes Tf), records the characters the font
// resource will need, and draws underline and strike-out as filled rectangles. The text-state
// setters write their operator only when the value changes; rendering mode and rise are
// written on every call.
#include "document/PgrDocInternals.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace pagora {

namespace {

constexpr long double kDegree = 0.017453292519943295L;

// The angle in radians as the text matrix takes it: rounded to a 32-bit float.
float Radians(long double angle) {
    const long double r = angle * std::numbers::pi_v<long double> / 180.0L;
    if (!std::isfinite(r)) throw Exception(SNotFiniteNumber);
    return static_cast<float>(r);
}

}  // namespace

// ---- single operators ----

void TPgrPage::ShowText(const std::string& text, bool isHexadecimal) {
    if (isHexadecimal)
        TContentLine(*this).Text("<").Hex(text).End("> Tj");
    else
        TContentLine(*this).Text("(").Escaped(text).End(") Tj");
}

void TPgrPage::ShowUnicodeText(const std::string& hexText) { TContentLine(*this).Text("<").Text(hexText).End("> Tj"); }

void TPgrPage::SetTextMatrix(float a, float b, float c, float d, float x, float y) {
    TContentLine(*this).Fixed(a).Fixed(b).Fixed(c).Fixed(d).Fixed(x).Fixed(y).End("Tm");
}

void TPgrPage::MoveTextPoint(float x, float y) { TContentLine(*this).Num(ToPdfX(x)).Num(ToPdfY(y)).End("Td"); }

namespace {

// Writes a text-state operator when the value differs from the one the page holds.
void SetStateValue(TPgrPage& page, float& held, float value, const char* op) {
    TPgrInternals::CheckCurrent(page);
    if (value == held) return;
    std::string line;
    PgrAppendFloat(line, value);
    line += ' ';
    line += op;
    page.AddContentLine(line);
    held = value;
}

}  // namespace

void TPgrPage::SetCharacterSpacing(float spacing) { SetStateValue(*this, FCharSpace, spacing, "Tc"); }

void TPgrPage::SetWordSpacing(float spacing) { SetStateValue(*this, FWordSpace, spacing, "Tw"); }

void TPgrPage::SetHorizontalScaling(float scaling) { SetStateValue(*this, FHorizontalScaling, scaling, "Tz"); }

void TPgrPage::SetLeading(float leading) { SetStateValue(*this, FLeading, leading, "TL"); }

void TPgrPage::ResetTextState(const TTextState& held) {
    SetHeldTextState(held);
    SetCharacterSpacing(0);
    SetWordSpacing(0);
    SetHorizontalScaling(100);
    SetLeading(0);
    if (FTextRise != 0) SetTextRise(0);
}

void TPgrPage::SetTextRenderingMode(TPDFTextRenderingMode mode) {
    CheckCurrent();
    detail::CheckEnumValue(mode, trClipping, SInvalidTextRenderingModeValue);
    AddContentLine(std::to_string(static_cast<int>(mode)) + " Tr");
    FTextRender = mode;
}

void TPgrPage::SetTextRise(std::int16_t rise) {
    AddContentLine(std::to_string(rise) + " Ts");
    FTextRise = rise;
}

void TPgrPage::MoveToNextLine() { AddContentLine("T*"); }

void TPgrPage::BeginText() {
    CheckCurrent();
    if (STextBegin) return;
    AddContentLine("BT");
    STextBegin = true;
}

void TPgrPage::EndText() {
    CheckCurrent();
    if (!STextBegin) return;
    AddContentLine("ET");
    STextBegin = false;
}

// ---- measuring ----

double TPgrPage::TextHeight(const std::string&) {
    const TPgrFontObj& f = CurrentFont();
    // The font's size is in points; the caller adds the height to positions in API units.
    return static_cast<double>(f.Ascent) * static_cast<double>(f.Size) / 1000.0 / Scale();
}

namespace {

// One character's share of a text width: its advance (thousandths of an em) at the font size,
// scaled, plus the character spacing when it has a width, plus the word spacing for a blank
// that is not the last character.
long double CharacterAdvance(long double advance, float size, float scaling, float charSpace, float wordSpace,
                             bool isBlank, bool isLast) {
    long double w = advance * size / 1000.0L;
    if (scaling != 100) w = scaling * w / 100.0L;
    w = w > 0 ? w + charSpace : 0;
    if (isBlank && wordSpace > 0 && !isLast) w += wordSpace;
    return w;
}

}  // namespace

float TPgrPage::TextWidth(const std::string& text) {
    const TPgrFontObj& f = CurrentFont();
    long double sum = 0;
    const int n = static_cast<int>(text.size());
    for (int i = 1; i <= n; ++i)
        sum += CharacterAdvance(f.CharWidth(text, i), f.Size, FHorizontalScaling, FCharSpace, FWordSpace,
                                text[static_cast<std::size_t>(i - 1)] == ' ', i == n);
    return TextLength(sum);
}

float TPgrPage::UnicodeTextWidth(const char16_t* text, int textLength) {
    TPgrFontObj& f = CurrentFont();
    f.LoadSymbols();
    long double sum = 0;
    for (int i = 0; i < textLength; ++i) {
        const char16_t u = text[i];
        sum += CharacterAdvance(f.UnitWidth(u), f.Size, FHorizontalScaling, FCharSpace, FWordSpace, u == u' ',
                                i == textLength - 1);
    }
    return TextLength(sum);
}

float TPgrPage::TextLength(long double points) {
    return detail::CheckedFloat(FromPdfLength(points / (DocScale == 0 ? 1 : DocScale)));
}

namespace {

// The paragraph line rule over any text: advance(i) gives the advance (thousandths of an em) of
// character i of the line and whether it is a blank. The sums run in the order TextWidth uses,
// so every width equals TextWidth of the same prefix.
template <typename Advance>
int FitLine(TPgrPage& page, std::size_t length, float room, float& width, Advance advance) {
    const TPgrFontObj& f = TPgrInternals::CurrentFont(page);
    const auto text = TPgrInternals::TextState(page);
    long double sum = 0;  // the line so far, each blank with its word spacing
    width = 0;
    std::size_t n = 0;
    while (n < length && width <= room) {
        const auto [units, isBlank] = advance(n);
        // As the line's last character a blank gets no word spacing.
        const long double last =
            CharacterAdvance(units, f.Size, text.HorizontalScaling, text.CharSpace, text.WordSpace, isBlank, true);
        width = page.TextLength(sum + last);
        sum += CharacterAdvance(units, f.Size, text.HorizontalScaling, text.CharSpace, text.WordSpace, isBlank, false);
        ++n;
    }
    return static_cast<int>(n);
}

}  // namespace

int TPgrPage::FitText(const std::string& text, std::size_t start, float room, float& width) {
    const TPgrFontObj& f = CurrentFont();
    start = std::min(start, text.size());
    return FitLine(*this, text.size() - start, room, width, [&](std::size_t i) {
        const std::size_t at = start + i;
        return std::pair<long double, bool>(f.CharWidth(text, static_cast<int>(at + 1)), text[at] == ' ');
    });
}

int TPgrPage::FitUnicodeText(const std::u16string& text, std::size_t start, float room, float& width) {
    TPgrFontObj& f = CurrentFont();
    f.LoadSymbols();
    start = std::min(start, text.size());
    return FitLine(*this, text.size() - start, room, width, [&](std::size_t i) {
        const char16_t u = text[start + i];
        return std::pair<long double, bool>(f.UnitWidth(u), u == u' ');
    });
}

// ---- simple text ----

void TPgrPage::DrawDecorations(float baseX, float baseY, long double angle, float width, long double strikeFactor) {
    const TPgrFontObj& f = CurrentFont();
    const long double a = angle * kDegree;
    const long double s = std::sin(a), c = std::cos(a);
    const long double h = TextHeight({});
    // The underline's offset and the bars' heights are lengths in points (the font's size is);
    // the bars are drawn in API units.
    const long double scale = Scale();
    if (f.FontStyle.Contains(fsUnderline)) {
        const long double below = 2 / scale;
        RectangleRotate(static_cast<float>(baseX + below * s), static_cast<float>(baseY + below * c), width,
                        static_cast<float>(0.07L * f.Size / scale), -angle);
        Fill();
    }
    if (f.FontStyle.Contains(fsStrikeOut)) {
        RectangleRotate(static_cast<float>(baseX - h / 3 * s), static_cast<float>(baseY - h / 3 * c), width,
                        static_cast<float>(strikeFactor * f.Size / scale), -angle);
        Fill();
    }
}

void TPgrPage::PutText(float x, float y, long double angle, const std::string& text) {
    const TContentRollback rollback(*this);
    ProcessFont(false);
    TPgrFontObj& f = CurrentFont();

    // Characters without a shape of their own in the simple font are written as the ones a
    // reader expects to see: the soft hyphen as a hyphen, no-break and odd blanks as blanks.
    // The text is copied only when it holds one.
    std::string replaced;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto code = static_cast<unsigned char>(text[i]);
        if (code == 173) code = 45;
        if (code == 160 || code == 152 || code == 127) code = 32;
        if (code != static_cast<unsigned char>(text[i])) {
            if (replaced.empty()) replaced = text;
            replaced[i] = static_cast<char>(code);
        }
    }
    const std::string& shown = replaced.empty() ? text : replaced;

    BeginText();
    // The ascent in API units moves positions; in points it moves the text matrix.
    const double h = TextHeight(shown);
    const double a = TopTextPosition ? 0 : h;
    float baseX, baseY;
    if (angle == 0) {
        MoveTextPoint(x, static_cast<float>(y + a));
        baseX = x;
        baseY = static_cast<float>(y + a);
    } else {
        const double hPoints = h * Scale();
        const float r = Radians(angle);
        const float sr = std::sin(r), cr = std::cos(r);
        const float px = static_cast<float>(ToPdfX(x) + sr * hPoints);
        const float py = static_cast<float>(ToPdfY(y) - cr * hPoints);
        SetTextMatrix(cr, sr, -sr, cr, px, py);
        baseX = static_cast<float>(x + h * sr);
        baseY = static_cast<float>(y + h * cr);
    }
    ShowText(shown, false);
    EndText();

    if (f.FontStyle.Contains(fsUnderline) || f.FontStyle.Contains(fsStrikeOut)) {
        const float width = TextWidth(shown);
        DrawDecorations(baseX, baseY, angle, width, 0.07L);
    }

    // The font resource holds the characters drawn, once the text is.
    for (const char ch : shown)
        if (const auto code = static_cast<unsigned char>(ch); code >= 32) f.SymbolTable[code] = true;
    SaveCurrentFont();
    f.IsUsed = false;
}

// ---- glyph-id text ----

std::string TPgrPage::GlyphHex(char16_t unit) {
    TPgrFontObj& f = CurrentFont();
    const std::uint16_t g = f.GlyphOf(unit);
    const std::size_t index = unit;  // U+FFFF needs 65,536 entries: count in size_t
    if (f.UnicodeTable.size() < index + 1) f.UnicodeTable.resize(index + 1);
    IndexedChar& entry = f.UnicodeTable[index];
    if (!entry.CharCode) {
        entry.CharCode = true;
        entry.Index = g;
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex(4, '0');
    for (int i = 3, v = g; i >= 0; --i, v >>= 4) hex[static_cast<std::size_t>(i)] = kHex[v & 0xF];
    return hex;
}

void TPgrPage::WriteUnicodeText(const char16_t* text, int count, float x, float y, long double angle) {
    ProcessFont(true);
    TPgrFontObj& f = CurrentFont();
    f.LoadSymbols();

    std::string hex;
    hex.reserve(static_cast<std::size_t>(count) * 4);
    for (int i = 0; i < count; ++i) hex += GlyphHex(text[i]);

    BeginText();
    const double h = TextHeight({});
    const double hPoints = h * Scale();
    const float r = Radians(angle);
    const float sr = std::sin(r), cr = std::cos(r);
    SetTextMatrix(cr, sr, -sr, cr, static_cast<float>(ToPdfX(x) + sr * hPoints),
                  static_cast<float>(ToPdfY(y) - cr * hPoints));
    ShowUnicodeText(hex);
    EndText();

    if (f.FontStyle.Contains(fsUnderline) || f.FontStyle.Contains(fsStrikeOut)) {
        // The glyphs' own advances, so text in any script gets decorations of its real width.
        const float width = UnicodeTextWidth(text, count);
        DrawDecorations(static_cast<float>(x + h * sr), static_cast<float>(y + h * cr), angle, width, 0.02L);
    }
}

void TPgrPage::UnicodePutText(float x, float y, long double angle, const char16_t* text, int textLength) {
    const TContentRollback rollback(*this);
    if (!text || textLength < 0) textLength = 0;
    TPgrFontObj& f = CurrentFont();
    if (f.IsVertical) {
        const double hz = TextHeight("Zj");
        const float w = TextWidth("W");
        for (int i = 0; i < textLength; ++i) {
            // The prolonged sound mark is drawn as a vertical bar, which stands upright.
            const char16_t unit = text[i] == u'\u30FC' ? u'\u007C' : text[i];
            WriteUnicodeText(&unit, 1, x + w / 2, static_cast<float>(y - hz), 0);
            y = static_cast<float>(y + hz);
        }
    } else {
        WriteUnicodeText(text, textLength, x, y, angle);
    }
    if (f.IsUsed) SaveCurrentFont();  // empty vertical text selected no font
    f.IsUsed = false;
}

void TPgrPage::UnicodePutText(float x, float y, long double angle, const std::u16string& text) {
    UnicodePutText(x, y, angle, text.data(), static_cast<int>(text.size()));
}

}  // namespace pagora
