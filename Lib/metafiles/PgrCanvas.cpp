// Canvas classes and the EMF record writer of the metafile canvas.
#include <pagora/PgrCanvas.h>
#include "metafiles/PgrEmfFormat.h"

#include "platform/PgrEnumValues.h"
#include "platform/PgrFontServices.h"

#include <pagora/PgrCodePage.h>
#include <pagora/PgrSystem.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace pagora {

using detail::TEmfRecordBuilder;

namespace {

// A value computed wide, brought into the range of a record's 32-bit field. The range is kept
// symmetric so that a result can be negated.
std::int32_t Saturated(std::int64_t v) {
    // Only the smallest 32-bit value is lost by the symmetric range: -2147483648 comes out as
    // -2147483647.
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(v, -kMax, kMax));
}

// Computes a * b / c rounded to the nearest integer, halves away from zero, and clamped to the
// symmetric 32-bit range. A zero divisor gives -1 instead of a division.
int MulDiv(long long a, long long b, long long c) {
    if (c == 0) return -1;
    const long double v = static_cast<long double>(a) * b / c;
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<int>(std::clamp(std::round(static_cast<double>(v)), -kMax, kMax));
}

// The box with corners (x1, y1) and (x2, y2), each side clamped into 32 bits; callers pass
// corners computed wide (a right edge less one, say).
RECTL Normalised(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    return {Saturated(std::min(x1, x2)), Saturated(std::min(y1, y2)), Saturated(std::max(x1, x2)),
            Saturated(std::max(y1, y2))};
}

// Require writes a new font only when one of the fields compared here differs, so a field added to
// LogFont has to be added here too.
bool SameLogFont(const LOGFONTW& a, const LOGFONTW& b) {
    return a.lfHeight == b.lfHeight && a.lfWidth == b.lfWidth && a.lfEscapement == b.lfEscapement &&
           a.lfOrientation == b.lfOrientation && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
           a.lfUnderline == b.lfUnderline && a.lfStrikeOut == b.lfStrikeOut && a.lfCharSet == b.lfCharSet &&
           a.lfFaceName == b.lfFaceName;
}

// Rounds to the nearest integer and clamps to 32 bits. The comparisons are written negated so that
// a NaN fails the first one and gives the minimum instead of reaching lround.
std::int32_t Clamp32(double v) {
    if (!(v > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (!(v < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::lround(v));
}

// A TBitmap as a packed DIB: BITMAPINFO (header, masks or colour table) and the bits, rows
// top-down (negative height) exactly as the bitmap stores them.
void AppendDib(const TBitmap& bitmap, std::vector<std::uint8_t>& info, std::vector<std::uint8_t>& bits) {
    TEmfRecordBuilder b(0);  // used as a byte buffer; its first 8 bytes are dropped below
    const int bpp = bitmap.BitsPerPixel();
    // Only pf16bit needs masks, because an unmasked 16-bit DIB is read as five bits per channel;
    // the masks written below give green six.
    const bool masks = bitmap.PixelFormat() == pf16bit;
    // The colour table is full size for its depth: 2 entries at 1 bit, 256 at 8 bits, none above
    // that.
    const std::uint32_t colours = bpp <= 8 ? (1u << bpp) : 0;
    b.U32(40).I32(bitmap.Width()).I32(-bitmap.Height()).U16(1).U16(static_cast<std::uint16_t>(bpp));
    b.U32(masks ? BI_BITFIELDS : BI_RGB).U32(static_cast<std::uint32_t>(bitmap.RowStride() * static_cast<std::size_t>(bitmap.Height())));
    b.I32(3780).I32(3780).U32(colours).U32(0);
    if (masks) b.U32(0xF800).U32(0x07E0).U32(0x001F);
    for (std::uint32_t i = 0; i < colours; ++i) {
        // The colour has red in its low byte, while a DIB table entry is stored blue, green, red,
        // zero. Pure red, 0x0000FF, is therefore written as 0, 0, 255, 0.
        const std::uint32_t c = ColorToRGB(bitmap.PaletteColor(static_cast<int>(i)));
        b.U8(static_cast<std::uint8_t>(c >> 16)).U8(static_cast<std::uint8_t>(c >> 8)).U8(static_cast<std::uint8_t>(c)).U8(0);
    }
    std::vector<std::uint8_t> all = b.Finish();
    info.assign(all.begin() + 8, all.end());
    bits.clear();
    bits.reserve(bitmap.RowStride() * static_cast<std::size_t>(bitmap.Height()));
    // Rows are copied with their full stride, padding included, which makes the total match the
    // image size written in the header.
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        bits.insert(bits.end(), row, row + bitmap.RowStride());
    }
}

// StretchDraw writes a new object index at offset 8 of these records, so a type belongs here only
// if its own index is stored there.
bool CreatesObject(std::uint32_t type) {
    switch (type) {
    case EMR_CREATEPEN: case EMR_CREATEBRUSHINDIRECT: case EMR_EXTCREATEFONTINDIRECTW: case EMR_EXTCREATEPEN:
    case EMR_CREATEMONOBRUSH: case EMR_CREATEDIBPATTERNBRUSHPT: case EMR_CREATEPALETTE:
    case EMR_CREATECOLORSPACE: case EMR_CREATECOLORSPACEW:
        return true;
    default: return false;
    }
}

// Records whose field at offset 8 names an object of the table.
bool UsesObject(std::uint32_t type) {
    switch (type) {
    case EMR_SELECTOBJECT: case EMR_DELETEOBJECT: case EMR_SELECTPALETTE: case EMR_SETPALETTEENTRIES:
    case EMR_RESIZEPALETTE: case EMR_SETCOLORSPACE: case EMR_DELETECOLORSPACE:
        return true;
    default: return false;
    }
}

// Records that carry their device bounds (rclBounds) at offset 8.
bool HasBounds(std::uint32_t type) {
    switch (type) {
    case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON: case EMR_POLYDRAW: case EMR_FILLPATH:
    case EMR_STROKEANDFILLPATH: case EMR_STROKEPATH: case EMR_FILLRGN: case EMR_FRAMERGN: case EMR_INVERTRGN:
    case EMR_PAINTRGN: case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_MASKBLT: case EMR_PLGBLT:
    case EMR_SETDIBITSTODEVICE: case EMR_STRETCHDIBITS: case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW:
    case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16: case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16: case EMR_POLYDRAW16:
    case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT:
    case EMR_GRADIENTFILL:
        return true;
    default: return false;
    }
}

}  // namespace

// A negative colour value is not looked up anywhere; it comes out as black. Otherwise the top byte
// is cut off and the three channels are kept.
std::uint32_t ColorToRGB(TColor color) {
    if (color < 0) return 0;
    return static_cast<std::uint32_t>(color) & 0xFFFFFF;
}

std::u16string CanvasText(const std::string& text) { return CodePageToWide(SystemCodePage(), text); }

// ---- pen, brush, font ----

void TPen::SetStyle(TPenStyle value) {
    // The check comes before the assignment because LogPen uses the style directly as an index
    // into its table.
    detail::CheckEnumValue(value, psInsideFrame, SInvalidPenStyleValue);
    FStyle = value;
}

void TBrush::SetStyle(TBrushStyle value) {
    detail::CheckEnumValue(value, bsDiagCross, SInvalidBrushStyleValue);
    FStyle = value;
}

void TFont::SetStyle(TFontStyles value) {
    detail::CheckEnumSet(value, fsStrikeOut, SInvalidFontStyleValue);
    FStyle = value;
}

LOGPEN LogPen(const TPen& pen) {
    // Indexed by TPenStyle, so the entries must stay in the order of that enumeration.
    static constexpr std::uint32_t styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
    return {styles[pen.Style()], {pen.Width(), 0}, ColorToRGB(pen.Color())};
}

LOGBRUSH LogBrush(const TBrush& brush) {
    if (brush.Style() == bsSolid) return {BS_SOLID, ColorToRGB(brush.Color()), 0};
    if (brush.Style() == bsClear) return {BS_NULL, ColorToRGB(brush.Color()), 0};
    // Hatch numbers count from bsHorizontal as 0, which ties the order of the hatched brush styles
    // to the order of the platform's hatch constants.
    return {BS_HATCHED, ColorToRGB(brush.Color()), static_cast<std::uint32_t>(brush.Style() - bsHorizontal)};
}

// Height and size have opposite signs: a height of -16 at 96 pixels per inch is -(-16 * 72 / 96) =
// 12 points.
int TFont::Size() const { return -MulDiv(FHeight, 72, FPpi); }

// The inverse of Size: 12 points at 96 pixels per inch store a height of -16. Both directions
// round, so a height that is no whole number of points does not survive the round trip.
void TFont::SetSize(int points) { FHeight = -MulDiv(points, FPpi, 72); }

void TFont::SetPixelsPerInch(int value) {
    if (value <= 0) return;
    // The size must be read before FPpi changes, since Size divides by it. At 96 a height of -16
    // is 12 points; after a change to 192 the same 12 points give -32.
    const int size = Size();
    FPpi = value;
    SetSize(size);
}

LOGFONTW LogFont(const TFont& font) {
    LOGFONTW f;
    f.lfHeight = font.Height();
    // Escapement and orientation get the same value, so the line of text and its characters turn
    // together.
    f.lfEscapement = font.Orientation();
    f.lfOrientation = font.Orientation();
    f.lfWeight = font.Style().Contains(fsBold) ? FW_BOLD : FW_NORMAL;
    f.lfItalic = font.Style().Contains(fsItalic) ? 1 : 0;
    f.lfUnderline = font.Style().Contains(fsUnderline) ? 1 : 0;
    f.lfStrikeOut = font.Style().Contains(fsStrikeOut) ? 1 : 0;
    f.lfCharSet = font.Charset();
    f.SetFaceName(Utf8ToUtf16(font.Name()));
    return f;
}

// ---- text measure ----

TTextMeasure::TTextMeasure() = default;
TTextMeasure::~TTextMeasure() = default;

// Keeps one face, reselected when name, style or charset changes. Height is not in the key because
// the metric calls take it as an argument. A failed selection leaves null and is tried again at
// the next call. The pointer is owned here and is good only until another font is asked for.
const TFontFace* TTextMeasure::Face(const TFont& font) {
    const std::string key = font.Name() + '\n' + std::to_string(font.Style().Bits()) + '\n' + std::to_string(font.Charset());
    if (!FFace || key != FFaceKey) {
        FFace = TFontFace::Select(font.Name(), font.Style().Contains(fsBold) ? FW_BOLD : FW_NORMAL,
                                  font.Style().Contains(fsItalic), font.Charset());
        FFaceKey = key;
    }
    return FFace.get();
}

// Gives one advance for each UTF-16 unit, so the result has as many entries as the text. A unit
// that cannot be measured keeps 0, and without a face all entries are 0.
std::vector<int> TTextMeasure::Advances(const TFont& font, const std::u16string& text) {
    std::vector<int> out(text.size(), 0);
    const TFontFace* face = Face(font);
    if (!face) return out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        TABC abc;
        // The advance is the space before the glyph, the glyph and the space after it: 1 + 6 + 1 =
        // 8. The outer two may be negative, so the unsigned middle part is converted before
        // adding.
        if (face->GetCharABCWidths(text[i], text[i], font.Height(), &abc))
            out[i] = abc.abcA + static_cast<int>(abc.abcB) + abc.abcC;
    }
    return out;
}

int TTextMeasure::Width(const TFont& font, const std::u16string& text) {
    // Summed in 64 bits and clamped at the end, so a very long text cannot wrap to a negative
    // width.
    std::int64_t sum = 0;
    for (int a : Advances(font, text)) sum += a;
    return Saturated(sum);
}

int TTextMeasure::Height(const TFont& font) {
    const TFontFace* face = Face(font);
    TTextMetric tm;
    if (!face || !face->GetTextMetrics(font.Height(), tm)) return 0;
    return tm.tmHeight;
}

// The text plays no part: the height is that of one line in the current font, whatever the string
// holds.
int TCanvas::TextHeight(const std::u16string&) { return FMeasure.Height(FFont); }

void TCanvas::Draw(int x, int y, const TBitmap& bitmap) {
    StretchDraw({x, y, Saturated(std::int64_t{x} + bitmap.Width()), Saturated(std::int64_t{y} + bitmap.Height())},
                bitmap);
}

void TCanvas::Draw(int x, int y, const TMetafile& metafile) {
    StretchDraw({x, y, Saturated(std::int64_t{x} + metafile.Width()), Saturated(std::int64_t{y} + metafile.Height())},
                metafile);
}

// ---- metafile canvas ----

struct TMetafileCanvas::TRecording {
    detail::TEmfWriter FWriter;
    detail::TObjectSlots FSlots{1};  // entry 0 is the metafile itself
    // Slot 0 means that no tool of that kind has been recorded yet; SelectNew relies on this to
    // know there is nothing to delete.
    std::uint32_t FPenSlot = 0, FBrushSlot = 0, FFontSlot = 0;
    // The tools as last written to the records, not as now set on the canvas. They start empty, so
    // the first figure that needs a tool writes it.
    std::optional<LOGPEN> FRecordedPen;
    std::optional<LOGBRUSH> FRecordedBrush;
    std::optional<LOGFONTW> FRecordedFont;
    std::uint32_t FTextColor = 0, FBkColor = 0xFFFFFF, FBkMode = OPAQUE;
    // The highest table size reached, entry 0 included. It never shrinks when slots are freed,
    // because a player needs room for the busiest moment.
    std::uint16_t FMaxHandles = 1;
    bool FHasBounds = false;
    RECTL FBounds;
    bool FFinished = false;

    // Grows the drawing's bounds by an inclusive box.
    void Extend(const RECTL& box) {
        // An inverted box covers nothing and is ignored. TextOut relies on this: an empty string
        // gives a right edge of x - 1 and leaves the bounds alone.
        if (box.right < box.left || box.bottom < box.top) return;
        if (!FHasBounds) {
            FBounds = box;
            FHasBounds = true;
            return;
        }
        FBounds.left = std::min(FBounds.left, box.left);
        FBounds.top = std::min(FBounds.top, box.top);
        FBounds.right = std::max(FBounds.right, box.right);
        FBounds.bottom = std::max(FBounds.bottom, box.bottom);
    }

    // The inclusive device box that a figure through these corners covers, widened by the pen.
    RECTL PenBox(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) const {
        // Uses the recorded pen, so Require(needPen) must run before this. A pen of width 5 adds 2
        // on each side, a width of 1 adds nothing, and a null pen adds nothing either.
        const std::int64_t half =
            FRecordedPen && FRecordedPen->lopnStyle != PS_NULL ? FRecordedPen->lopnWidth.x / 2 : 0;
        return Normalised(std::min(x1, x2) - half, std::min(y1, y2) - half, std::max(x1, x2) + half,
                          std::max(y1, y2) + half);
    }
};

TMetafileCanvas::TMetafileCanvas(TMetafile& metafile) : FMetafile(metafile), FRec(std::make_unique<TRecording>()) {}

TMetafileCanvas::~TMetafileCanvas() {
    try {
        Finish();
    } catch (...) {
        // Only memory can fail here; the metafile then keeps what it held.
    }
}

void TMetafileCanvas::Add(std::vector<std::uint8_t> record) {
    // After Finish the records already belong to the metafile, so later drawing is dropped
    // silently.
    if (!FRec->FFinished) FRec->FWriter.Add(std::move(record));
}

std::uint32_t TMetafileCanvas::NewSlot() {
    const std::uint32_t slot = FRec->FSlots.Take();
    // The count is capped at 0xFFFF because the handle count is a 16-bit field.
    FRec->FMaxHandles = static_cast<std::uint16_t>(std::min<std::size_t>(std::max<std::size_t>(FRec->FMaxHandles, FRec->FSlots.Size()), 0xFFFF));
    return slot;
}

void TMetafileCanvas::FreeSlot(std::uint32_t slot) { FRec->FSlots.Free(slot); }

// The order matters: the new object is created and selected before the old one is deleted, so the
// deleted one is no longer selected. The caller takes the new slot while the old is still
// occupied, so the two never share an index.
void TMetafileCanvas::SelectNew(std::uint32_t& current, std::uint32_t slot, std::vector<std::uint8_t> create) {
    Add(std::move(create));
    Add(TEmfRecordBuilder(EMR_SELECTOBJECT).U32(slot).Finish());
    if (current) {
        Add(TEmfRecordBuilder(EMR_DELETEOBJECT).U32(current).Finish());
        FreeSlot(current);
    }
    current = slot;
}

// Writes the tools a figure is about to use, and only those that differ from what was last
// recorded. Figures call this before adding their own record, because a player draws with whatever
// is selected at that point.
void TMetafileCanvas::Require(int needs) {
    if (needs & needPen) {
        const LOGPEN lp = LogPen(Pen());
        // Only the x part of the width is compared, since LogPen leaves y at 0.
        if (!FRec->FRecordedPen || FRec->FRecordedPen->lopnStyle != lp.lopnStyle || FRec->FRecordedPen->lopnWidth.x != lp.lopnWidth.x ||
            FRec->FRecordedPen->lopnColor != lp.lopnColor) {
            const std::uint32_t slot = NewSlot();
            SelectNew(FRec->FPenSlot, slot,
                      TEmfRecordBuilder(EMR_CREATEPEN).U32(slot).U32(lp.lopnStyle).Point(lp.lopnWidth).U32(lp.lopnColor).Finish());
            FRec->FRecordedPen = lp;
        }
    }
    if (needs & needBrush) {
        const LOGBRUSH lb = LogBrush(Brush());
        if (!FRec->FRecordedBrush || FRec->FRecordedBrush->lbStyle != lb.lbStyle || FRec->FRecordedBrush->lbColor != lb.lbColor ||
            FRec->FRecordedBrush->lbHatch != lb.lbHatch) {
            const std::uint32_t slot = NewSlot();
            SelectNew(FRec->FBrushSlot, slot,
                      TEmfRecordBuilder(EMR_CREATEBRUSHINDIRECT).U32(slot).U32(lb.lbStyle).U32(lb.lbColor).U32(lb.lbHatch).Finish());
            FRec->FRecordedBrush = lb;
            // The background follows the brush, as on the platform's canvas.
            FRec->FBkColor = lb.lbColor;
            // Only a solid brush gives text an opaque background; a clear or hatched one lets the
            // picture show through behind the characters.
            FRec->FBkMode = lb.lbStyle == BS_SOLID ? OPAQUE : TRANSPARENT;
            Add(TEmfRecordBuilder(EMR_SETBKCOLOR).U32(FRec->FBkColor).Finish());
            Add(TEmfRecordBuilder(EMR_SETBKMODE).U32(FRec->FBkMode).Finish());
        }
    }
    if (needs & needFont) {
        const LOGFONTW lf = LogFont(Font());
        const std::uint32_t color = ColorToRGB(Font().Color());
        // The colour is not part of the font description, so it is compared separately. A change
        // of colour alone also writes a new font object, together with the text colour record.
        if (!FRec->FRecordedFont || !SameLogFont(*FRec->FRecordedFont, lf) || color != FRec->FTextColor) {
            const std::uint32_t slot = NewSlot();
            SelectNew(FRec->FFontSlot, slot, TEmfRecordBuilder(EMR_EXTCREATEFONTINDIRECTW).U32(slot).LogFont(lf).Finish());
            FRec->FRecordedFont = lf;
            FRec->FTextColor = color;
            Add(TEmfRecordBuilder(EMR_SETTEXTCOLOR).U32(color).Finish());
        }
    }
}

// For a Bezier the control points count as well, so the bounds may be larger than the curve but
// never cut it off.
void TMetafileCanvas::ExtendByPoints(const std::vector<TPoint>& points) {
    if (points.empty()) return;
    int x1 = points[0].x, y1 = points[0].y, x2 = x1, y2 = y1;
    for (const TPoint& p : points) {
        x1 = std::min(x1, p.x);
        y1 = std::min(y1, p.y);
        x2 = std::max(x2, p.x);
        y2 = std::max(y2, p.y);
    }
    FRec->Extend(FRec->PenBox(x1, y1, x2, y2));
}

void TMetafileCanvas::AddPoints(std::uint32_t type32, std::uint32_t type16, const std::vector<TPoint>& points) {
    // The 16-bit record stores a point in 4 bytes instead of 8. One coordinate out of range, such
    // as 40000, moves the whole figure to the 32-bit form.
    const bool small = std::all_of(points.begin(), points.end(), [](const TPoint& p) {
        return p.x >= -32768 && p.x <= 32767 && p.y >= -32768 && p.y <= 32767;
    });
    ExtendByPoints(points);
    // Needs at least one point, which the callers check. This box is the bare extent of the
    // points, while ExtendByPoints has added the pen's width to the drawing's bounds.
    RECTL bounds{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const TPoint& p : points) {
        bounds.left = std::min(bounds.left, p.x);
        bounds.top = std::min(bounds.top, p.y);
        bounds.right = std::max(bounds.right, p.x);
        bounds.bottom = std::max(bounds.bottom, p.y);
    }
    TEmfRecordBuilder b(small ? type16 : type32);
    b.Rect(bounds).U32(static_cast<std::uint32_t>(points.size()));
    for (const TPoint& p : points) {
        if (small)
            b.I16(static_cast<std::int16_t>(p.x)).I16(static_cast<std::int16_t>(p.y));
        else
            b.Point(p);
    }
    Add(b.Finish());
}

void TMetafileCanvas::MoveTo(int x, int y) {
    // The position is kept here as well as in the records, because LineTo needs its starting point
    // to work out the bounds.
    FPenPos = {x, y};
    Add(TEmfRecordBuilder(EMR_MOVETOEX).Point(FPenPos).Finish());
}

void TMetafileCanvas::LineTo(int x, int y) {
    // The pen is written first so that PenBox widens the line by the pen it is really drawn with.
    Require(needPen);
    FRec->Extend(FRec->PenBox(FPenPos.x, FPenPos.y, x, y));
    FPenPos = {x, y};
    Add(TEmfRecordBuilder(EMR_LINETO).Point(FPenPos).Finish());
}

void TMetafileCanvas::Polygon(const std::vector<TPoint>& points) {
    if (points.empty()) return;
    Require(needPen | needBrush);
    AddPoints(EMR_POLYGON, EMR_POLYGON16, points);
}

void TMetafileCanvas::Polyline(const std::vector<TPoint>& points) {
    if (points.empty()) return;
    Require(needPen);
    AddPoints(EMR_POLYLINE, EMR_POLYLINE16, points);
}

void TMetafileCanvas::PolyBezier(const std::vector<TPoint>& points) {
    if (points.size() < 4) return;
    Require(needPen);
    AddPoints(EMR_POLYBEZIER, EMR_POLYBEZIER16, points);
}

void TMetafileCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    Require(needPen | needBrush);
    // The bounds are inclusive and the box is not, so one is taken off: 0 to 10 covers pixels 0 to
    // 9, while the record itself keeps 10. Working in 64 bits avoids wrapping at the smallest int.
    FRec->Extend(FRec->PenBox(x1, y1, std::int64_t{x2} - 1, std::int64_t{y2} - 1));
    Add(TEmfRecordBuilder(EMR_RECTANGLE).Rect({x1, y1, x2, y2}).Finish());
}

void TMetafileCanvas::Ellipse(int x1, int y1, int x2, int y2) {
    Require(needPen | needBrush);
    FRec->Extend(FRec->PenBox(x1, y1, std::int64_t{x2} - 1, std::int64_t{y2} - 1));
    Add(TEmfRecordBuilder(EMR_ELLIPSE).Rect({x1, y1, x2, y2}).Finish());
}

void TMetafileCanvas::RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) {
    Require(needPen | needBrush);
    FRec->Extend(FRec->PenBox(x1, y1, std::int64_t{x2} - 1, std::int64_t{y2} - 1));
    Add(TEmfRecordBuilder(EMR_ROUNDRECT).Rect({x1, y1, x2, y2}).I32(x3).I32(y3).Finish());
}

void TMetafileCanvas::TextOut(int x, int y, const std::u16string& text) {
    // The brush is needed here because the background colour and mode are recorded along with it;
    // text uses no pen.
    Require(needFont | needBrush);
    const std::vector<int> advances = Measure().Advances(Font(), text);
    std::int64_t width = 0;
    for (int a : advances) width += a;
    const std::int64_t height = Measure().Height(Font());
    // An inclusive box, hence the -1 on both sides.
    const RECTL box{x, y, Saturated(x + width - 1), Saturated(y + height - 1)};
    FRec->Extend(box);
    const TReferenceDevice& device = ReferenceDevice();
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    // The fixed part of the record: 8 bytes of type and size, 16 bounds, 4 mode, 8 scales, 8
    // position, 12 for length, offset and options, 16 rectangle and 4 for the advance offset make
    // 76.
    const std::uint32_t offString = 76;
    // The advances start at the next multiple of four after the text: 3 characters take 6 bytes,
    // padded to 8, so they begin at 84. Pad4 below has to add the same padding.
    const std::uint32_t offDx = offString + ((n * 2 + 3) / 4) * 4;
    TEmfRecordBuilder b(EMR_EXTTEXTOUTW);
    b.Rect(box).U32(GM_COMPATIBLE);
    // The scales are hundredths of a millimetre per pixel: a device 320 mm and 1280 pixels wide
    // gives 25.
    b.F32(static_cast<float>(device.HorzSize * 100.0 / device.HorzRes));
    b.F32(static_cast<float>(device.VertSize * 100.0 / device.VertRes));
    b.Point({x, y}).U32(n).U32(offString).U32(0).Rect({0, 0, -1, -1}).U32(offDx);
    for (char16_t c : text) b.U16(c);
    b.Pad4();
    for (int a : advances) b.I32(a);
    Add(b.Finish());
    // Moves both the recorded position and FPenPos to the end of the text, so a following LineTo
    // starts there.
    MoveTo(Saturated(x + width), y);
}

void TMetafileCanvas::StretchDraw(const TRect& box, const TBitmap& bitmap) {
    if (bitmap.Empty()) return;
    std::vector<std::uint8_t> info, bits;
    AppendDib(bitmap, info, bits);
    // The bounds are sorted, but the destination size written further down keeps its sign, so a
    // reversed box still reaches the player as a mirrored picture.
    const RECTL bounds = Normalised(box.Left, box.Top, std::int64_t{box.Right} - 1, std::int64_t{box.Bottom} - 1);
    FRec->Extend(bounds);
    TEmfRecordBuilder b(EMR_STRETCHDIBITS);
    b.Rect(bounds).I32(box.Left).I32(box.Top).I32(0).I32(0).I32(bitmap.Width()).I32(bitmap.Height());
    // The fixed part is 80 bytes, with the header and colour table next and the pixels straight
    // after. A 24-bit bitmap has 40 bytes of header and no table, so its pixels start at 120.
    const std::uint32_t offBmi = 80;
    const std::uint32_t offBits = offBmi + static_cast<std::uint32_t>(info.size());
    b.U32(offBmi).U32(static_cast<std::uint32_t>(info.size())).U32(offBits).U32(static_cast<std::uint32_t>(bits.size()));
    b.U32(DIB_RGB_COLORS).U32(SRCCOPY).I32(Saturated(std::int64_t{box.Right} - box.Left));
    b.I32(Saturated(std::int64_t{box.Bottom} - box.Top));
    b.Bytes(info.data(), info.size()).Bytes(bits.data(), bits.size());
    Add(b.Finish());
}

// The records of another metafile, played into this one: its frame is mapped onto the box.
// They are copied between a save and a restore of the device state, with their object indices
// moved into free slots of this table, and, unless the mapping is the identity, with their
// transforms, viewport and device bounds rewritten so the picture lands in the box: in the
// scaling mapping modes the viewport carries the mapping, in the others the world transform.
void TMetafileCanvas::StretchDraw(const TRect& box, const TMetafile& metafile) {
    TEnhMetaHeader header;
    if (!GetEnhMetaFileHeader(metafile, header)) return;
    // The frame in the units of the records: pixels of the device the metafile was made for.
    double perX = 0, perY = 0;
    RecordPixelsPerHundredthMM(header, perX, perY);
    // The frame is stored in hundredths of a millimetre, so it is multiplied by pixels per
    // hundredth to match the coordinates in the records.
    const double frameLeft = std::round(static_cast<double>(header.rclFrame.left) * perX);
    const double frameTop = std::round(static_cast<double>(header.rclFrame.top) * perY);
    double frameWidth = std::round((static_cast<double>(header.rclFrame.right) - header.rclFrame.left) * perX);
    double frameHeight = std::round((static_cast<double>(header.rclFrame.bottom) - header.rclFrame.top) * perY);
    // An empty or reversed frame falls back to the metafile's own size and then to 1, so the
    // divisions below never have a zero divisor.
    if (!(frameWidth > 0)) frameWidth = metafile.Width() > 0 ? metafile.Width() : 1;
    if (!(frameHeight > 0)) frameHeight = metafile.Height() > 0 ? metafile.Height() : 1;
    // Maps x to x * sx + tx. A frame starting at 10 and 100 wide, drawn into 20 to 220, gives sx =
    // 2 and tx = 20 - 10 * 2 = 0, so 10 lands on 20 and 110 on 220.
    const double sx = (static_cast<double>(box.Right) - box.Left) / frameWidth;
    const double sy = (static_cast<double>(box.Bottom) - box.Top) / frameHeight;
    const double tx = box.Left - frameLeft * sx;
    const double ty = box.Top - frameTop * sy;
    const bool identity = sx == 1 && sy == 1 && tx == 0 && ty == 0;
    const XFORM base{static_cast<float>(sx), 0, 0, static_cast<float>(sy), static_cast<float>(tx), static_cast<float>(ty)};

    // The played picture's mapping in its own units, before any scaling. Records update this
    // state, and emitView derives the scaled records from it each time, so the box mapping is
    // never applied twice.
    struct TView {
        XFORM world;
        std::uint32_t mode = MM_TEXT;
        TPoint windowOrg, viewportOrg;
        SIZEL windowExt{1, 1}, viewportExt{1, 1};
    };
    TView view;
    std::vector<TView> saved;
    // Maps an object index of the played picture to the slot it was given in this table; an entry
    // exists only while the object does.
    std::map<std::uint32_t, std::uint32_t> slots;
    const auto scaleX = [&](double v) { return Clamp32(v * sx); };
    const auto scaleY = [&](double v) { return Clamp32(v * sy); };
    // A small extent can round to 0, which is no usable extent. It becomes 1 or -1, following the
    // sign of the original so that a flipped axis stays flipped.
    const auto nonZero = [](std::int32_t v, std::int32_t from) { return v != 0 ? v : (from < 0 ? -1 : 1); };
    const auto emitView = [&] {
        const bool byViewport = view.mode == MM_ISOTROPIC || view.mode == MM_ANISOTROPIC;
        // In the scaling modes the world transform is written unchanged, because the viewport
        // below already carries the box mapping.
        Add(TEmfRecordBuilder(EMR_SETWORLDTRANSFORM).Xform(byViewport ? view.world : MultiplyXform(view.world, base)).Finish());
        if (byViewport) {
            // The scaled viewport extent is rarely a whole number (1:1 extents halved are 0.5), so
            // both extents are multiplied by a power of two first: the ratio that carries the
            // mapping keeps its precision, and the numbers stay exact in 32-bit floats.
            const auto fine = [](double window, double viewport) {
                // For a window of 1 and a viewport of 0.5 the factor grows to its limit of 65536,
                // so the extents become 65536 and 32768 and the ratio of one half is exact.
                const double larger = std::max(std::fabs(window), std::fabs(viewport));
                double k = 1;
                while (k < 65536 && larger * k * 2 <= 16777216.0) k *= 2;
                return k;
            };
            const double kx = fine(view.windowExt.cx, view.viewportExt.cx * sx);
            const double ky = fine(view.windowExt.cy, view.viewportExt.cy * sy);
            Add(TEmfRecordBuilder(EMR_SETWINDOWEXTEX)
                    .I32(Clamp32(view.windowExt.cx * kx)).I32(Clamp32(view.windowExt.cy * ky)).Finish());
            // The viewport origin is in device pixels, so it takes the full mapping, offset
            // included.
            Add(TEmfRecordBuilder(EMR_SETVIEWPORTORGEX)
                    .I32(Clamp32(view.viewportOrg.x * sx + tx)).I32(Clamp32(view.viewportOrg.y * sy + ty)).Finish());
            Add(TEmfRecordBuilder(EMR_SETVIEWPORTEXTEX)
                    .I32(nonZero(Clamp32(view.viewportExt.cx * sx * kx), view.viewportExt.cx))
                    .I32(nonZero(Clamp32(view.viewportExt.cy * sy * ky), view.viewportExt.cy)).Finish());
        } else {
            // Here the origins are only scaled, not shifted: the offset tx, ty is already in the
            // world transform and would otherwise count twice.
            Add(TEmfRecordBuilder(EMR_SETWINDOWORGEX).I32(scaleX(view.windowOrg.x)).I32(scaleY(view.windowOrg.y)).Finish());
            Add(TEmfRecordBuilder(EMR_SETVIEWPORTORGEX).I32(scaleX(view.viewportOrg.x)).I32(scaleY(view.viewportOrg.y)).Finish());
        }
    };
    // Maps one rectangle inside the copied record in place. With a scale of 2 and an offset of 5,
    // 10 to 20 becomes 25 to 45. A negative scale swaps the sides, so they are sorted again before
    // being written low byte first.
    const auto mapRect = [&](std::vector<std::uint8_t>& bytes, std::size_t at) {
        TEmfRecord r{0, static_cast<std::uint32_t>(bytes.size()), bytes.data()};
        const RECTL old = r.Rect(at);
        RECTL n{Clamp32(old.left * sx + tx), Clamp32(old.top * sy + ty), Clamp32(old.right * sx + tx),
                Clamp32(old.bottom * sy + ty)};
        n = Normalised(n.left, n.top, n.right, n.bottom);
        for (int i = 0; i < 4; ++i) {
            const std::int32_t v = i == 0 ? n.left : i == 1 ? n.top : i == 2 ? n.right : n.bottom;
            for (int k = 0; k < 4; ++k) bytes[at + 4 * static_cast<std::size_t>(i) + static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k));
        }
    };
    const auto mapRegion = [&](std::vector<std::uint8_t>& bytes, std::size_t at) {
        TEmfRecord r{0, static_cast<std::uint32_t>(bytes.size()), bytes.data()};
        // The region data opens with its own header size, which tells where the rectangles start;
        // their count is at offset 8 and their common bounds at 16. The bounds are mapped too, to
        // stay in step with the rectangles.
        const std::uint32_t headerSize = r.U32(at), count = r.U32(at + 8);
        mapRect(bytes, at + 16);
        for (std::uint32_t i = 0; i < count; ++i) mapRect(bytes, at + headerSize + 16 * std::size_t{i});
    };
    const auto put32 = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    };

    // The restore at the end brings back this canvas's own pen, brush, font and colours, so the
    // recorded tools remembered for Require are still right after the picture.
    Add(TEmfRecordBuilder(EMR_SAVEDC).Finish());
    // Written before the first copied record, since a picture may draw without setting any mapping
    // of its own.
    if (!identity) emitView();
    // The whole box is added at once, so the bounds do not depend on what the played records draw.
    FRec->Extend(Normalised(box.Left, box.Top, std::int64_t{box.Right} - 1, std::int64_t{box.Bottom} - 1));
    EnumEnhMetaFile(metafile, [&](const TEmfRecord& r) {
        // This recording gets a header and an end record of its own, so those of the played
        // picture are left out.
        if (r.Type == EMR_HEADER || r.Type == EMR_EOF) return true;
        std::vector<std::uint8_t> bytes(r.Data, r.Data + r.Size);
        if (CreatesObject(r.Type)) {
            const std::uint32_t index = r.U32(8);
            // Entry 0 stands for the metafile itself, and the header says how many entries the
            // table has; a creation outside that range is skipped, as are later uses of it.
            if (index == 0 || index >= header.nHandles) return true;
            auto it = slots.find(index);
            // The picture may reuse an index without deleting the old object first. The old object
            // is then deleted here, or its slot would be lost once the map entry is overwritten.
            if (it != slots.end()) {
                Add(TEmfRecordBuilder(EMR_DELETEOBJECT).U32(it->second).Finish());
                FreeSlot(it->second);
            }
            const std::uint32_t slot = NewSlot();
            slots[index] = slot;
            put32(bytes, 8, slot);
        } else if (UsesObject(r.Type)) {
            const std::uint32_t index = r.U32(8);
            // Stock objects are marked by a flag and are not in the table, so their records are
            // copied with the index unchanged.
            if (!(index & STOCK_OBJECT)) {
                auto it = slots.find(index);
                if (it == slots.end()) return true;  // an object the picture never made
                put32(bytes, 8, it->second);
                if (r.Type == EMR_DELETEOBJECT || r.Type == EMR_DELETECOLORSPACE) {
                    // The delete record must carry the old slot before that slot is freed for the
                    // next object. The map entry goes too, so later uses of this index are
                    // dropped.
                    Add(std::move(bytes));
                    FreeSlot(it->second);
                    slots.erase(it);
                    return true;
                }
            }
        }
        switch (r.Type) {
        case EMR_SAVEDC:
            saved.push_back(view);
            break;
        case EMR_RESTOREDC: {
            const std::int32_t rel = r.I32(8);
            // Only a relative restore within the picture's own saves is copied. Anything deeper
            // would undo the save made around the picture, and the rest would land outside the
            // box. With 3 saves, -2 is accepted and leaves 1.
            if (rel >= 0 || static_cast<std::size_t>(-static_cast<std::int64_t>(rel)) > saved.size()) return true;
            for (std::int32_t i = 0; i < -rel; ++i) {
                view = saved.back();
                saved.pop_back();
            }
            break;
        }
        case EMR_SETWORLDTRANSFORM:
            view.world = r.Xform(8);
            if (!identity) {
                emitView();
                return true;
            }
            break;
        // A multiplication would act on a transform that already contains the box mapping. The
        // product is therefore worked out on the unscaled transform and written as a complete new
        // one. A left multiplication applies x before the transform in force.
        case EMR_MODIFYWORLDTRANSFORM: {
            const XFORM x = r.Xform(8);
            switch (r.U32(32)) {
            case MWT_IDENTITY: view.world = XFORM{}; break;
            case MWT_LEFTMULTIPLY: view.world = MultiplyXform(x, view.world); break;
            case MWT_RIGHTMULTIPLY: view.world = MultiplyXform(view.world, x); break;
            case MWT_SET: view.world = x; break;
            default: break;
            }
            if (!identity) {
                emitView();
                return true;
            }
            break;
        }
        case EMR_SETMAPMODE:
            view.mode = r.U32(8);
            if (!identity) {
                // The mode record goes out first, because emitView chooses its records by the new
                // mode and they have to take effect under it.
                Add(std::move(bytes));
                emitView();
                return true;
            }
            break;
        case EMR_SETWINDOWORGEX: view.windowOrg = r.Point(8); break;
        case EMR_SETWINDOWEXTEX:
            // A zero extent is refused by the mapping and leaves the one in force.
            if (r.I32(8) == 0 || r.I32(12) == 0) break;
            view.windowExt = {r.I32(8), r.I32(12)};
            // The other mapping modes do not use the window extent, so the record is copied as it
            // stands and the value is only remembered in case a later mode needs it.
            if (!identity && (view.mode == MM_ISOTROPIC || view.mode == MM_ANISOTROPIC)) {
                emitView();
                return true;
            }
            break;
        case EMR_SETVIEWPORTORGEX: view.viewportOrg = r.Point(8); break;
        // Kept in the picture's own units; the switch below replaces the record by a scaled one
        // unless the mapping is the identity.
        case EMR_SETVIEWPORTEXTEX: view.viewportExt = {r.I32(8), r.I32(12)}; break;
        default: break;
        }
        if (!identity) {
            switch (r.Type) {
            case EMR_SETWINDOWORGEX: case EMR_SETVIEWPORTORGEX: case EMR_SETVIEWPORTEXTEX:
                emitView();
                return true;
            default: break;
            }
            // Device bounds are not affected by the transforms, so they are moved into the box by
            // hand.
            if (HasBounds(r.Type)) mapRect(bytes, 8);
            if (r.Type == EMR_FILLRGN || r.Type == EMR_FRAMERGN) {
                // A region size of 0 means there is nothing to map. The region data follows the
                // brush index at 32 in a fill record; a frame record has a stroke width and height
                // in between, which puts it at 40.
                if (r.U32(24) != 0) mapRegion(bytes, r.Type == EMR_FILLRGN ? 32 : 40);
            } else if (r.Type == EMR_INVERTRGN || r.Type == EMR_PAINTRGN) {
                if (r.U32(24) != 0) mapRegion(bytes, 28);
            } else if (r.Type == EMR_EXTSELECTCLIPRGN) {
                // Clip regions are in device units and ignore the world transform, so they are
                // mapped here. A size of 0 means the record holds no region.
                if (r.U32(8) != 0) mapRegion(bytes, 16);
            }
        }
        Add(std::move(bytes));
        return true;
    });
    // Undoes the save made before the picture and every save the picture left open: with 2 open
    // saves the count is -3.
    Add(TEmfRecordBuilder(EMR_RESTOREDC).I32(-1 - static_cast<std::int32_t>(saved.size())).Finish());
    // Deletes what the picture left behind. This comes after the restore, because until then one
    // of these objects may still be selected.
    for (const auto& [index, slot] : slots) {
        Add(TEmfRecordBuilder(EMR_DELETEOBJECT).U32(slot).Finish());
        FreeSlot(slot);
    }
}

// Builds the finished bytes without marking the recording as finished, which lets Snapshot be
// called in the middle of a drawing.
std::vector<std::uint8_t> TMetafileCanvas::Complete() const {
    const TReferenceDevice& device = ReferenceDevice();
    // With nothing drawn the bounds are an inverted box, the usual form of an empty one.
    const RECTL bounds = FRec->FHasBounds ? FRec->FBounds : RECTL{0, 0, -1, -1};
    int width = FMetafile.Width(), height = FMetafile.Height();
    // A metafile with no size at all takes it from the drawing, measured from the origin and not
    // from the left edge: bounds from 10 to 99 give a width of 100. A drawing wholly at negative
    // coordinates gives 0.
    if (width == 0 && height == 0 && FRec->FHasBounds) {
        width = std::max(0, Saturated(std::int64_t{FRec->FBounds.right} + 1));
        height = std::max(0, Saturated(std::int64_t{FRec->FBounds.bottom} + 1));
    }
    // The frame is in hundredths of a millimetre, 2540 to the inch: 96 pixels on a device of 96
    // per inch give 2540.
    const RECTL frame{0, 0, MulDiv(width, 2540, device.PixelsPerInchX), MulDiv(height, 2540, device.PixelsPerInchY)};
    return FRec->FWriter.Finish(bounds, frame, FRec->FMaxHandles);
}

std::vector<std::uint8_t> TMetafileCanvas::Snapshot() const { return Complete(); }

void TMetafileCanvas::Restart() {
    // The fresh recording also forgets the recorded tools and slots, so the next figure writes its
    // pen, brush and font again.
    FRec = std::make_unique<TRecording>();
    ResetTools();
}

void TMetafileCanvas::Finish() {
    // Makes a second call harmless, such as the one from the destructor after an explicit Finish.
    if (FRec->FFinished) return;
    std::vector<std::uint8_t> bytes = Complete();
    if (FMetafile.Width() == 0 && FMetafile.Height() == 0 && FRec->FHasBounds) {
        // Follows the same rule as Complete, so the size set here agrees with the frame in the
        // bytes.
        FMetafile.SetWidth(std::max(0, Saturated(std::int64_t{FRec->FBounds.right} + 1)));
        FMetafile.SetHeight(std::max(0, Saturated(std::int64_t{FRec->FBounds.bottom} + 1)));
    }
    // The metafile keeps its form: a picture recorded onto one marked not enhanced is saved as
    // a Windows metafile.
    FMetafile.AssignRecords(std::move(bytes));
    // Set last, so if anything above throws, the recording stays open and Finish can be called
    // again.
    FRec->FFinished = true;
}

}  // namespace pagora
