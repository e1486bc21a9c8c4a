// The text records of the metafile converter (EMR_EXTTEXTOUTA, EMR_EXTTEXTOUTW,
// EMR_SMALLTEXTOUT) and the choice of the page font that matches the metafile's font.
//
// Every string is placed by its top-left corner: alignment to the baseline or to the bottom of
// the cell, and to the centre or the right end, moves the reference point in logical units,
// turned with the escapement, before the point is mapped. The font goes to the target as the
// metafile asks for it, and the target resolves and measures it (the page through its own font
// resources, the cairo target with the face the page would take), so a metafile rendered into a
// bitmap agrees with the same metafile on a page.
#include "metafiles/PgrConverter.h"

#include "fonts/PgrTrueType.h"
#include <pagora/PgrCodePage.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace pagora {

namespace {

// A font size beyond this many points is taken as this size: an absurd lfHeight must not reach
// the page as a number no reader can use.
constexpr long double kMaxFontPoints = 16384;
// A cell height beyond this many pixels is measured at this height.
constexpr std::int32_t kMaxCellHeight = 1 << 20;
// Horizontal scaling is kept between these percentages.
constexpr long double kMinScaling = 1, kMaxScaling = 10000;

// a * b / c rounded half away from zero, in 64-bit arithmetic; 0 for a zero divisor.
long long MulDiv64(long long a, long long b, long long c) {
    if (c == 0) return 0;
    return std::llround(static_cast<long double>(a) * b / c);
}

std::int32_t ClampToInt32(long double v) {
    constexpr long double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

bool TPgrWmf::TextRecord(const TEmfRecord& r) {
    switch (r.Type) {
        case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: ExtTextOut(r); return true;
        case EMR_SMALLTEXTOUT: SmallTextOut(r); return true;
        default: return false;
    }
}

void TPgrWmf::SendBackgroundColor() {
    if (BKColor != CurrentFill) {
        CurrentFill = BKColor;
        T.SetFillColor(BKColor);
    }
}

// ---- the font ----

void TPgrWmf::SelectPageFont() {
    if (!MadeClip) return;
    MadeClip = false;
    const LOGFONTW& f = CurrentFont;
    TFontStyles style;
    if (f.lfWeight >= 600) style.Include(fsBold);
    if (f.lfItalic != 0) style.Include(fsItalic);
    if (f.lfUnderline != 0) style.Include(fsUnderline);
    if (f.lfStrikeOut != 0) style.Include(fsStrikeOut);

    // The face as 8-bit text of the system code page, as the page takes face names.
    std::string face;
    for (char16_t u : f.FaceName()) face += WideCharToCodePage(SystemCodePage(), u);
    const std::string upper = UpperAscii(face);
    if (upper == "HELVETICA" && f.lfCharSet != ANSI_CHARSET) face = "Arial";
    if (upper == "WINGDINGS") CurrentFont.lfCharSet = SYMBOL_CHARSET;
    if (face.empty()) face = "Arial";

    // The height in points: the character height of a negative lfHeight, else the cell height
    // less the internal leading, both in pixels of the reference device.
    const int ppi = TReplayDC::GetDeviceCaps(LOGPIXELSY);
    long long points = 0;
    if (f.lfHeight < 0) {
        points = MulDiv64(-static_cast<long long>(f.lfHeight), 72, ppi);
    } else if (f.lfHeight > kMaxCellHeight) {
        points = static_cast<long long>(kMaxFontPoints);
    } else {
        TTextMetric tm;
        if (DC.GetTextMetricsW(tm)) points = MulDiv64(tm.tmHeight - tm.tmInternalLeading, 72, ppi);
    }
    // In target units: the points at the reference device's pixels per inch are pixels, which
    // map as lengths of the picture do (on a page at the default resolution, points again).
    const long double size = std::clamp(static_cast<long double>(points), 0.0L, kMaxFontPoints) *
                             WorldScaleY() * ExtentScaleY() * PosiY * ppi / 72.0L;
    const float targetSize = static_cast<float>(std::isfinite(size) ? std::min(size, kMaxFontPoints) : kMaxFontPoints);

    // A font narrower or wider than its natural width: its width over the face's average
    // character width at the same height.
    long double scaling = 100;
    if (f.lfWidth != 0) {
        const std::string logicalFace = Utf16ToUtf8(f.FaceName());
        const auto natural = TFontFace::Select(logicalFace.empty() ? std::string("Arial") : logicalFace,
                                               f.lfWeight == 0 ? FW_NORMAL : f.lfWeight, f.lfItalic != 0, f.lfCharSet);
        TTextMetric tm;
        const std::int32_t height = f.lfHeight == 0 ? -12 : std::clamp(f.lfHeight, -kMaxCellHeight, kMaxCellHeight);
        if (natural && natural->GetTextMetrics(height, tm) && tm.tmAveCharWidth > 0)
            scaling = std::clamp(std::fabs(static_cast<long double>(f.lfWidth)) / tm.tmAveCharWidth * 100, kMinScaling,
                                 kMaxScaling);
    }

    TPgrFontChoice choice;
    choice.Face = face;
    choice.Style = style;
    choice.Size = targetSize;
    choice.Scaling = static_cast<float>(scaling);
    choice.Point = PosiY * TReplayDC::GetDeviceCaps(LOGPIXELSY) / 72.0L;
    T.SelectFont(choice);
}

// ---- the characters ----

TPgrText TPgrWmf::ReadText(const TEmfRecord& r, std::uint32_t offset, std::uint32_t count, bool ansi,
                                       bool glyphs) {
    TPgrText text;
    std::u16string units;
    if (ansi) {
        text.Bytes.assign(reinterpret_cast<const char*>(r.Data) + offset, count);
        if (glyphs) units.assign(text.Bytes.begin(), text.Bytes.end());
    } else {
        units.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) units.push_back(static_cast<char16_t>(r.U16(offset + 2 * std::size_t{i})));
    }
    // Glyph indices drawn as characters would show other characters: each becomes a character
    // of the face that has that glyph.
    text.Ansi = ansi && !glyphs;
    text.Units = glyphs ? GlyphsToText(units) : std::move(units);
    return text;
}

std::u16string TPgrWmf::GlyphsToText(const std::u16string& glyphs) {
    const TPgrResolvedFace resolved = T.FontFace();
    const std::string key = resolved.Face + '\n' + std::to_string(resolved.Style.Bits());
    if (key != FGlyphFace || !FGlyphChars) {
        FGlyphChars = SharedGlyphCharacters(resolved.Face, resolved.Style);
        FGlyphFace = key;
    }
    const std::vector<char16_t>& chars = *FGlyphChars;
    std::u16string out;
    for (char16_t g : glyphs)
        if (chars[g] != 0) out.push_back(chars[g]);
    return out;
}

// ---- drawing ----

void TPgrWmf::RotateOffset(long double& x, long double& y, long double angle) {
    if (angle == 0) return;
    const double r = static_cast<double>(angle / 180 * std::numbers::pi_v<long double>);
    const double x0 = static_cast<double>(x), y0 = static_cast<double>(y);
    // y grows downwards: a counter-clockwise turn as seen takes +x towards -y.
    x = std::cos(r) * x0 + std::sin(r) * y0;
    y = std::cos(r) * y0 - std::sin(r) * x0;
}

long double TPgrWmf::TextAngle() const {
    const std::int32_t e = CurrentFont.lfEscapement;
    if (!Turned()) return e / 10.0L;
    const long double turn = e * std::numbers::pi_v<long double> / 1800;
    const TPgrPointF baseline = MapVector(std::cos(turn), -std::sin(turn));
    return std::atan2(-baseline.Y, baseline.X) * 180 / std::numbers::pi_v<long double>;
}

void TPgrWmf::DrawText(float x, float y, long double angle, const TPgrText& text) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(angle)) return;
    T.ShowText(x, y, angle, text);
}

void TPgrWmf::OpenTextClip(const RECTL& box, bool paint, bool& restoreClip) {
    // The converter's clip level closes first; the text's own level is opened in its place.
    restoreClip = IsClipped;
    if (IsClipped) {
        IsClipped = false;
        CloseClip();
    }
    OpenLevel();
    T.NewPath();
    if (paint) SendBackgroundColor();
    RectanglePath(box.left, box.top, box.right, box.bottom);
    T.Clip(frWinding);
    if (paint)
        T.Fill(frWinding);
    else
        T.NewPath();
}

void TPgrWmf::CloseTextClip(bool restoreClip) {
    CloseClip();
    // A rectangle clip comes back; any other clip of the converter ends here.
    if (restoreClip && InterSectClipRect) {
        OpenLevel();
        IsClipped = true;
        T.NewPath();
        T.Rectangle(ClipRect.Left, ClipRect.Top, ClipRect.Right, ClipRect.Bottom);
        T.Clip(frWinding);
        T.NewPath();
    } else {
        FClip = nullptr;
    }
}

// ---- the records ----

void TPgrWmf::ExtTextOut(const TEmfRecord& r) {
    const TEmrText t = ReadEmrText(r, EMREXTTEXTOUT_TEXT);

    // The background box and the text's own clip.
    const bool opaque = (t.fOptions & ETO_OPAQUE) != 0 || BKMode;
    const bool box = opaque && t.rcl.right > t.rcl.left && t.rcl.bottom > t.rcl.top;
    bool clipped = false, restoreClip = false;
    if (!FPathContinue && ((t.fOptions & (ETO_CLIPPED | ETO_OPAQUE)) != 0 || BKMode)) {
        if ((t.fOptions & ETO_CLIPPED) != 0 && t.nChars != 0) {
            OpenTextClip(t.rcl, box, restoreClip);
            clipped = true;
        } else if (box) {
            SendBackgroundColor();
            T.NewPath();
            RectanglePath(t.rcl.left, t.rcl.top, t.rcl.right, t.rcl.bottom);
            T.Fill(frWinding);
        }
    }

    if (t.nChars != 0) {
        SendTextColor();
        SelectPageFont();
        const TPgrText text = ReadText(r, t.offString, t.nChars, r.Type == EMR_EXTTEXTOUTA,
                                          (t.fOptions & ETO_GLYPH_INDEX) != 0);

        // The escapement, and the direction of the baseline on the target: under a world transform
        // that turns the picture the text turns with it.
        const std::int32_t e = CurrentFont.lfEscapement;
        const long double turn = e * std::numbers::pi_v<long double> / 1800;
        const TPgrPointF baseline = MapVector(std::cos(turn), -std::sin(turn));
        const long double perUnit = std::hypot(baseline.X, baseline.Y);  // target units per logical unit
        const long double angle = TextAngle();

        // The width in logical units: the x advances of the spacing array (with ETO_PDY it holds
        // an x and a y advance per character), else the width of the rectangle; a record that
        // gives neither (many writers leave both out) has the width of its text as drawn.
        long double w = 0;
        if (t.offDx != 0) {
            const std::size_t stride = (t.fOptions & ETO_PDY) != 0 ? 8 : 4;
            for (std::uint32_t i = 0; i < t.nChars; ++i) w += r.I32(t.offDx + stride * i);
        } else if (t.rcl.right > t.rcl.left) {
            w = static_cast<long double>(t.rcl.right) - t.rcl.left;
        } else if (perUnit > 0 && std::isfinite(perUnit)) {
            w = T.TextWidth(text) / perUnit;
        }

        // The reference point, and the current position moved past the text.
        TPoint ref = t.ptlReference;
        if (UpdatePos) {
            ref = CurrentVal;
            if (e != 0) {
                CurrentVal.x = ClampToInt32(CurrentVal.x + std::nearbyint(std::cos(turn) * w));
                CurrentVal.y = ClampToInt32(CurrentVal.y - std::nearbyint(std::sin(turn) * w));
            } else {
                CurrentVal.x = ClampToInt32(CurrentVal.x + std::nearbyint(w));
            }
        }

        // From the reference point to the top-left corner: dy from the top of the text to the
        // baseline (one ascent) or to the bottom of the cell (ascent and descent).
        long double dy = 0;
        if (VertMode != vvjUp) {
            long double ascent = 0, descent = 0;
            T.FontExtent(ascent, descent);
            dy = VertMode == vvjCenter ? ascent : ascent + descent;
        }
        long double dx = HorMode == vhjCenter ? -w / 2 : HorMode == vhjRight ? -w : 0;
        if (Turned()) {
            // On the target, along the turned baseline and up from it.
            const TPgrPointF at = MapPoint(ref.x, ref.y);
            const long double a = angle * std::numbers::pi_v<long double> / 180, c = std::cos(a), sn = std::sin(a);
            const long double along = dx * perUnit;
            DrawText(static_cast<float>(at.X + along * c - dy * sn), static_cast<float>(at.Y - along * sn - dy * c), angle,
                     text);
        } else {
            // In logical units: dy taken back through the mapping of a length, both offsets
            // turned with the escapement, then mapped with the reference point.
            if (dy != 0) {
                const long double unit = static_cast<long double>(ToPageY(static_cast<float>(-dy))) - ToPageY(0);
                dy = unit == 0 || !std::isfinite(unit) ? 0 : dy * dy / unit;
            }
            RotateOffset(dx, dy, angle);
            const TPgrPointF at = MapPoint(ref.x + dx, ref.y + dy);
            DrawText(static_cast<float>(at.X), static_cast<float>(at.Y), angle, text);
        }
    }

    if (clipped) CloseTextClip(restoreClip);
}

void TPgrWmf::SmallTextOut(const TEmfRecord& r) {
    const std::uint32_t cChars = r.U32(16), options = r.U32(20);
    if (cChars == 0) return;
    const bool bounded = (options & ETO_NO_RECT) == 0;
    bool restoreClip = false;
    if (bounded) OpenTextClip(r.Rect(36), false, restoreClip);
    const TPgrPointF at = MapPoint(r.I32(8), r.I32(12));
    const float x = static_cast<float>(at.X), y = static_cast<float>(at.Y);
    SendTextColor();
    SelectPageFont();
    const TPgrText text =
        ReadText(r, bounded ? 52 : 36, cChars, (options & ETO_SMALL_CHARS) != 0, (options & ETO_GLYPH_INDEX) != 0);
    DrawText(x, y, TextAngle(), text);
    if (bounded) CloseTextClip(restoreClip);
}

}  // namespace pagora
