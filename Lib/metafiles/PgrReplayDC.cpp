// The replay device context: drawing state set by EMF records, read back by the converter.
#include "metafiles/PgrReplayDC.h"

#include <utility>

#include <pagora/PgrCodePage.h>
#include <pagora/PgrSystem.h>

#include <cmath>
#include <memory>
#include <string>

namespace pagora {

namespace {

// The position of an entry is its palette index, so the order is fixed: DefaultPaletteEntry,
// ResolvePaletteColor, GetPaletteEntries and the stock palette all index this one table. Red is in
// the low byte, so entry 13, 0x0000FF, is pure red.
constexpr std::uint32_t kDefaultPalette[DefaultPaletteSize] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6,
    0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};

// Stock fonts are Arial at a cell height of 16 pixels: a face the font services always find.
LOGFONTW StockFont(bool fixed) {
    LOGFONTW f;
    f.lfHeight = 16;
    f.lfWeight = FW_NORMAL;
    f.lfCharSet = ANSI_CHARSET;
    f.SetFaceName(fixed ? u"Courier New" : u"Arial");
    return f;
}

// Accepts a transform only if it can be inverted. The determinant is computed in double, where a
// product of two floats cannot overflow. Elements 1, 2, 2, 4 give 1 * 4 - 2 * 2 = 0 and are
// refused; a plain scale by 2 and 3 gives 6 and passes.
bool Usable(const XFORM& x) {
    const float v[6] = {x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy};
    for (float f : v)
        if (!std::isfinite(f)) return false;
    const double det = static_cast<double>(x.eM11) * x.eM22 - static_cast<double>(x.eM12) * x.eM21;
    return det != 0 && std::isfinite(det);
}

}  // namespace

std::uint32_t DefaultPaletteEntry(int index) {
    // An index outside the table gives 0, the same value as the black of entry 0, so a caller
    // cannot tell the two apart.
    return index >= 0 && index < DefaultPaletteSize ? kDefaultPalette[index] : 0;
}

std::uint32_t ResolvePaletteColor(std::uint32_t color) {
    // 0x0100000D is entry 13 and becomes 0x0000FF; 0x01000014 is entry 20, past the table, and
    // passes unchanged.
    if (color >= 0x01000000u && color < 0x01000000u + DefaultPaletteSize) return kDefaultPalette[color - 0x01000000u];
    return color;
}

TReplayDC::TReplayDC() {
    // The pen, brush and font start with the values Lookup gives for the stock black pen, white
    // brush and proportional font. The rest of the state starts from the initialisers in TState.
    FS.pen = {PS_SOLID, {0, 0}, 0};
    FS.brush = {BS_SOLID, 0xFFFFFF, 0};
    FS.font = StockFont(false);
}

int TReplayDC::GetDeviceCaps(int index) {
    const TReferenceDevice& d = ReferenceDevice();
    switch (index) {
    case HORZRES: return d.HorzRes;
    case VERTRES: return d.VertRes;
    case HORZSIZE: return d.HorzSize;
    case VERTSIZE: return d.VertSize;
    case LOGPIXELSX: return d.PixelsPerInchX;
    case LOGPIXELSY: return d.PixelsPerInchY;
    default: return 0;
    }
}

int TReplayDC::SaveDC() {
    // Only the drawing state is copied; the object store is not part of it, so objects created or
    // deleted after a save stay so after a restore. The number returned is the absolute level that
    // brings this state back.
    FSaved.push_back(FS);
    return static_cast<int>(FSaved.size());
}

bool TReplayDC::RestoreDC(int level) {
    // Worked in 64 bits so that adding an extreme negative level cannot overflow. With three
    // states saved, level -1 gives keep 2 and so does level 3, while level 1 gives keep 0 and
    // empties the stack.
    const long long depth = static_cast<long long>(FSaved.size());
    long long keep;  // saved states left after the restore
    if (level < 0) {
        keep = depth + level;
    } else if (level > 0) {
        keep = static_cast<long long>(level) - 1;
    } else {
        return false;
    }
    if (keep < 0 || keep >= depth) return false;
    // The state must be copied out before the resize, which destroys it along with every state
    // saved after it.
    FS = FSaved[static_cast<std::size_t>(keep)];
    FSaved.resize(static_cast<std::size_t>(keep));
    return true;
}

bool TReplayDC::SetMapMode(std::uint32_t mode) {
    const TReferenceDevice& d = ReferenceDevice();
    // The negative vertical extent against a positive window extent is what makes y run upwards in
    // the metric modes.
    const SIZEL device{d.HorzRes, -d.VertRes};
    switch (mode) {
    case MM_TEXT:
        FS.windowExt = FS.viewportExt = {1, 1};
        break;
    // The unit is a tenth of a millimetre, so a screen 320 mm wide spans 3200 units across its
    // full width in pixels.
    case MM_LOMETRIC: FS.windowExt = {d.HorzSize * 10, d.VertSize * 10}; FS.viewportExt = device; break;
    case MM_HIMETRIC: FS.windowExt = {d.HorzSize * 100, d.VertSize * 100}; FS.viewportExt = device; break;
    case MM_LOENGLISH:
        // The size in millimetres is divided by 25.4 to give inches, then multiplied by the units
        // per inch, here 100: 254 mm gives 1000 units. The next two modes differ only in using
        // 1000 and 1440.
        FS.windowExt = {static_cast<std::int32_t>(std::lround(d.HorzSize * 100 / 25.4)),
                        static_cast<std::int32_t>(std::lround(d.VertSize * 100 / 25.4))};
        FS.viewportExt = device;
        break;
    case MM_HIENGLISH:
        FS.windowExt = {static_cast<std::int32_t>(std::lround(d.HorzSize * 1000 / 25.4)),
                        static_cast<std::int32_t>(std::lround(d.VertSize * 1000 / 25.4))};
        FS.viewportExt = device;
        break;
    case MM_TWIPS:
        FS.windowExt = {static_cast<std::int32_t>(std::lround(d.HorzSize * 1440 / 25.4)),
                        static_cast<std::int32_t>(std::lround(d.VertSize * 1440 / 25.4))};
        FS.viewportExt = device;
        break;
    case MM_ISOTROPIC: case MM_ANISOTROPIC: break;
    default: return false;
    }
    // Reached only for a known mode, so a refused one leaves both the mode and the extents as they
    // were. The origins are not touched by any mode.
    FS.mapMode = mode;
    return true;
}

bool TReplayDC::SetWindowExtEx(std::int32_t cx, std::int32_t cy) {
    // The mode is tested before the values, so even a zero extent returns true in a fixed mode.
    if (FS.mapMode != MM_ISOTROPIC && FS.mapMode != MM_ANISOTROPIC) return true;
    if (cx == 0 || cy == 0) return false;
    FS.windowExt = {cx, cy};
    return true;
}

bool TReplayDC::SetViewportExtEx(std::int32_t cx, std::int32_t cy) {
    if (FS.mapMode != MM_ISOTROPIC && FS.mapMode != MM_ANISOTROPIC) return true;
    if (cx == 0 || cy == 0) return false;
    FS.viewportExt = {cx, cy};
    return true;
}

bool TReplayDC::SetGraphicsMode(std::uint32_t mode) {
    if (mode != GM_COMPATIBLE && mode != GM_ADVANCED) return false;
    // The world transform is left as it is; only the calls that set it look at the graphics mode.
    FS.graphicsMode = mode;
    return true;
}

bool TReplayDC::SetWorldTransform(const XFORM& xform) {
    if (FS.graphicsMode != GM_ADVANCED || !Usable(xform)) return false;
    FS.world = xform;
    return true;
}

bool TReplayDC::ModifyWorldTransform(const XFORM& xform, std::uint32_t mode) {
    if (FS.graphicsMode != GM_ADVANCED) return false;
    // The result is built aside and checked before it is stored, because two usable transforms can
    // multiply into an unusable one, for example when repeated shrinking underflows to a zero
    // determinant.
    XFORM result;
    switch (mode) {
    case MWT_IDENTITY: result = XFORM{}; break;
    case MWT_LEFTMULTIPLY: result = MultiplyXform(xform, FS.world); break;
    case MWT_RIGHTMULTIPLY: result = MultiplyXform(FS.world, xform); break;
    case MWT_SET: result = xform; break;
    default: return false;
    }
    if (!Usable(result)) return false;
    FS.world = result;
    return true;
}

// ---- objects ----

HGDIOBJ TReplayDC::Store(TObject object) {
    // Created handles stay below the stock range; a freed number may come back after a wrap.
    for (;;) {
        // Zero is skipped because it means no object, and numbers from STOCK_OBJECT up are skipped
        // because that bit marks a stock handle.
        if (FNext == 0 || FNext >= STOCK_OBJECT) FNext = 1;
        const HGDIOBJ h = FNext++;
        // After a wrap a number may still belong to a living object, so the search moves on until
        // it finds a free one.
        if (FObjects.find(h) == FObjects.end()) {
            FObjects.emplace(h, std::move(object));
            return h;
        }
    }
}

HGDIOBJ TReplayDC::CreatePen(std::uint32_t style, std::int32_t width, std::uint32_t color) {
    TObject o;
    o.type = OBJ_PEN;
    o.pen = {style, {width, 0}, color};
    return Store(std::move(o));
}

HGDIOBJ TReplayDC::ExtCreatePen(std::uint32_t style, std::int32_t width, std::uint32_t color,
                                std::vector<std::uint32_t> styleEntries) {
    TObject o;
    o.type = OBJ_PEN;
    o.pen = {style, {width, 0}, color};
    o.penStyle = std::move(styleEntries);
    return Store(std::move(o));
}

HGDIOBJ TReplayDC::CreateBrushIndirect(const LOGBRUSH& brush) {
    TObject o;
    o.type = OBJ_BRUSH;
    o.brush = brush;
    return Store(std::move(o));
}

HGDIOBJ TReplayDC::CreateFontIndirectW(const LOGFONTW& font) {
    TObject o;
    o.type = OBJ_FONT;
    o.font = font;
    return Store(std::move(o));
}

HGDIOBJ TReplayDC::CreatePalette(std::vector<std::uint32_t> entries) {
    TObject o;
    o.type = OBJ_PAL;
    o.palette = std::move(entries);
    return Store(std::move(o));
}

// The handle is just the index with the stock bit set; nothing is stored, and Lookup builds the
// object each time it is asked.
HGDIOBJ TReplayDC::GetStockObject(std::uint32_t index) { return index <= DC_PEN ? (STOCK_OBJECT | index) : 0; }

bool TReplayDC::Lookup(HGDIOBJ handle, TObject& out) const {
    if (handle & STOCK_OBJECT) {
        const std::uint32_t index = handle & ~STOCK_OBJECT;
        static constexpr std::uint32_t brushColors[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
        if (index <= BLACK_BRUSH) {
            out.type = OBJ_BRUSH;
            // The index picks the colour directly, so the table must keep the order of the stock
            // brushes, white to black.
            out.brush = {BS_SOLID, brushColors[index], 0};
        } else if (index == NULL_BRUSH) {
            out.type = OBJ_BRUSH;
            out.brush = {BS_NULL, 0, 0};
        } else if (index == WHITE_PEN || index == BLACK_PEN || index == DC_PEN) {
            out.type = OBJ_PEN;
            out.pen = {PS_SOLID, {0, 0}, index == WHITE_PEN ? 0xFFFFFFu : 0u};
        } else if (index == NULL_PEN) {
            out.type = OBJ_PEN;
            out.pen = {PS_NULL, {0, 0}, 0};
        } else if (index == DC_BRUSH) {
            out.type = OBJ_BRUSH;
            out.brush = {BS_SOLID, 0xFFFFFF, 0};
        } else if (index == DEFAULT_PALETTE) {
            // Tested before the font range, because the palette's index lies between
            // OEM_FIXED_FONT and DEFAULT_GUI_FONT and would otherwise be taken for a font.
            out.type = OBJ_PAL;
            out.palette.assign(kDefaultPalette, kDefaultPalette + DefaultPaletteSize);
        } else if (index >= OEM_FIXED_FONT && index <= DEFAULT_GUI_FONT) {
            out.type = OBJ_FONT;
            out.font = StockFont(index == OEM_FIXED_FONT || index == ANSI_FIXED_FONT || index == SYSTEM_FIXED_FONT);
        } else {
            return false;
        }
        return true;
    }
    const auto it = FObjects.find(handle);
    if (it == FObjects.end()) return false;
    // The caller gets a copy, which is why SelectObject and GetPenStyleEntries can move the dash
    // lengths out of it without emptying the stored object.
    out = it->second;
    return true;
}

bool TReplayDC::SelectObject(HGDIOBJ handle) {
    TObject o;
    if (!Lookup(handle, o)) return false;
    switch (o.type) {
    case OBJ_PEN:
        FS.pen = o.pen;
        // Replaced together with the pen: selecting a pen without dash lengths clears those of the
        // pen before it.
        FS.penStyle = std::move(o.penStyle);
        break;
    case OBJ_BRUSH: FS.brush = o.brush; break;
    case OBJ_FONT: FS.font = o.font; break;
    // A palette ends here: the handle is known, so the call succeeds, but there is no current
    // palette to set.
    default: break;
    }
    return true;
}

bool TReplayDC::DeleteObject(HGDIOBJ handle) {
    if (handle & STOCK_OBJECT) return false;
    // The current state and the saved ones hold values rather than handles, so erasing the object
    // cannot disturb them.
    return FObjects.erase(handle) != 0;
}

int TReplayDC::GetObjectType(HGDIOBJ handle) const {
    TObject o;
    return Lookup(handle, o) ? o.type : 0;
}

bool TReplayDC::GetObject(HGDIOBJ handle, LOGPEN& pen) const {
    TObject o;
    // A handle of another type is refused like an unknown one, and the caller's value is left
    // untouched.
    if (!Lookup(handle, o) || o.type != OBJ_PEN) return false;
    pen = o.pen;
    return true;
}

bool TReplayDC::GetPenStyleEntries(HGDIOBJ handle, std::vector<std::uint32_t>& entries) const {
    TObject o;
    if (!Lookup(handle, o) || o.type != OBJ_PEN) return false;
    entries = std::move(o.penStyle);
    return true;
}

bool TReplayDC::GetObject(HGDIOBJ handle, LOGBRUSH& brush) const {
    TObject o;
    if (!Lookup(handle, o) || o.type != OBJ_BRUSH) return false;
    brush = o.brush;
    return true;
}

bool TReplayDC::GetObject(HGDIOBJ handle, LOGFONTW& font) const {
    TObject o;
    if (!Lookup(handle, o) || o.type != OBJ_FONT) return false;
    font = o.font;
    return true;
}

std::vector<std::uint32_t> TReplayDC::GetPaletteEntries(int first, int count) const {
    std::vector<std::uint32_t> out;
    // A negative first or a count of zero or less gives an empty list. First 18 with count 5 gives
    // entries 18 and 19 only.
    for (int i = first; i >= 0 && i < DefaultPaletteSize && i < first + count; ++i) out.push_back(kDefaultPalette[i]);
    return out;
}

bool TReplayDC::GetTextMetricsW(TTextMetric& metrics) const {
    const LOGFONTW& f = FS.font;
    const std::string face = Utf16ToUtf8(f.FaceName());
    // An empty face name falls back to Arial and a weight of 0 to normal before the font services
    // are asked for a face.
    const auto selected = TFontFace::Select(face.empty() ? std::string("Arial") : face,
                                            f.lfWeight == 0 ? FW_NORMAL : f.lfWeight, f.lfItalic != 0, f.lfCharSet);
    if (!selected) return false;
    // The sign of the height is passed on: by the platform's convention a negative height measures
    // the em and a positive one the whole cell.
    return selected->GetTextMetrics(f.lfHeight == 0 ? -12 : f.lfHeight, metrics);
}

}  // namespace pagora
