#pragma once
// The replay device context: the drawing state that EMF records set, kept so that a converter
// walking the records can read it back, as it would read back a device context of the
// platform. Nothing is drawn through it.
//
// It holds the mapping mode, window and viewport origins and extents, the world transform and
// graphics mode, text alignment, text and background colours, background, fill and stretch
// modes, the arc direction, and the selected pen, brush and font, each held by value (LOGPEN,
// LOGBRUSH, LOGFONTW), so deleting a selected object leaves the state intact. SaveDC pushes the
// whole state; RestoreDC pops to a relative (negative) or absolute (positive) level.
//
// It also keeps a small object store standing in for the platform's object handles: CreatePen,
// CreateBrushIndirect, CreateFontIndirectW and CreatePalette return a handle that SelectObject,
// GetObjectType, the Get...Object functions and DeleteObject take; GetStockObject gives the
// stock objects. Handles are numbers, never pointers: a handle that was deleted or never made
// is refused (0 or false) rather than followed. The store grows with the objects alive; a
// converter deletes a slot's object before making the next one, so its size stays bounded by
// the metafile's object table.
//
// Values the platform would take from the screen come from the fixed ReferenceDevice: pixels
// per inch, screen size and the metric mapping modes' extents. Text metrics of the selected
// font come from the font services. One context serves one walk; it is not shared.

#include "platform/PgrFontServices.h"
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pagora {

using HGDIOBJ = std::uint32_t;  // 0 is "no object"

// Object types as GetObjectType reports them.
inline constexpr int OBJ_PEN = 1;
inline constexpr int OBJ_BRUSH = 2;
inline constexpr int OBJ_PAL = 5;
inline constexpr int OBJ_FONT = 6;

// GetDeviceCaps indices.
inline constexpr int HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10, LOGPIXELSX = 88, LOGPIXELSY = 90;

// Mapping modes beyond MM_TEXT, MM_ISOTROPIC and MM_ANISOTROPIC (PgrMetafile.h).
inline constexpr std::uint32_t MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4, MM_HIENGLISH = 5, MM_TWIPS = 6;
inline constexpr std::uint32_t AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2;
inline constexpr std::uint32_t TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24;
inline constexpr std::uint32_t BLACKONWHITE = 1;

// The first 20 entries of the platform's default palette: the sixteen standard colours and the
// four reserved system colours, as colour values (red in the low byte).
inline constexpr int DefaultPaletteSize = 20;
std::uint32_t DefaultPaletteEntry(int index);

// A colour value 0x010000ii names entry ii of the palette; this gives the RGB of entries 0 to 19
// of the default palette and passes every other value unchanged.
std::uint32_t ResolvePaletteColor(std::uint32_t color);

class TReplayDC {
public:
    TReplayDC();

    // ---- device ----
    // HORZRES, VERTRES, HORZSIZE, VERTSIZE, LOGPIXELSX, LOGPIXELSY of the reference device; 0
    // for any other index.
    static int GetDeviceCaps(int index);

    // ---- saved states ----
    // Pushes the state; returns the number of saved states.
    int SaveDC();
    // level < 0: back by -level saved states; level > 0: to saved state number level (1 is the
    // first saved). False, with nothing changed, for 0 or a level that does not exist.
    bool RestoreDC(int level);
    int SavedCount() const { return static_cast<int>(FSaved.size()); }

    // ---- mapping ----
    std::uint32_t GetMapMode() const { return FS.mapMode; }
    // MM_TEXT gives extents of 1; the metric modes their fixed extents from the reference
    // device (y upwards); the scaling modes keep the extents in force. Other values: false.
    bool SetMapMode(std::uint32_t mode);
    // Extents apply in MM_ISOTROPIC and MM_ANISOTROPIC only and are ignored (true) in the other
    // modes; a zero extent is refused (false) and the previous one stays.
    bool SetWindowExtEx(std::int32_t cx, std::int32_t cy);
    bool SetViewportExtEx(std::int32_t cx, std::int32_t cy);
    void SetWindowOrgEx(std::int32_t x, std::int32_t y) { FS.windowOrg = {x, y}; }
    void SetViewportOrgEx(std::int32_t x, std::int32_t y) { FS.viewportOrg = {x, y}; }
    SIZEL GetWindowExtEx() const { return FS.windowExt; }
    SIZEL GetViewportExtEx() const { return FS.viewportExt; }
    TPoint GetWindowOrgEx() const { return FS.windowOrg; }
    TPoint GetViewportOrgEx() const { return FS.viewportOrg; }

    // ---- world transform ----
    std::uint32_t GetGraphicsMode() const { return FS.graphicsMode; }
    bool SetGraphicsMode(std::uint32_t mode);
    // False unless in GM_ADVANCED, and for a transform with a non-finite element or a zero
    // determinant; the transform in force then stays.
    bool SetWorldTransform(const XFORM& xform);
    // MWT_IDENTITY, MWT_LEFTMULTIPLY (xform first), MWT_RIGHTMULTIPLY (xform last), MWT_SET;
    // the same refusals as SetWorldTransform apply to the result.
    bool ModifyWorldTransform(const XFORM& xform, std::uint32_t mode);
    XFORM GetWorldTransform() const { return FS.world; }

    // ---- text and background ----
    std::uint32_t GetTextAlign() const { return FS.textAlign; }
    void SetTextAlign(std::uint32_t align) { FS.textAlign = align; }
    std::uint32_t GetTextColor() const { return FS.textColor; }
    void SetTextColor(std::uint32_t color) { FS.textColor = color; }
    std::uint32_t GetBkColor() const { return FS.bkColor; }
    void SetBkColor(std::uint32_t color) { FS.bkColor = color; }
    std::uint32_t GetBkMode() const { return FS.bkMode; }
    void SetBkMode(std::uint32_t mode) { FS.bkMode = mode; }
    std::uint32_t GetPolyFillMode() const { return FS.polyFillMode; }
    void SetPolyFillMode(std::uint32_t mode) { FS.polyFillMode = mode; }
    std::uint32_t GetStretchBltMode() const { return FS.stretchMode; }
    void SetStretchBltMode(std::uint32_t mode) { FS.stretchMode = mode; }
    std::uint32_t GetArcDirection() const { return FS.arcDirection; }
    void SetArcDirection(std::uint32_t direction) { FS.arcDirection = direction; }

    // ---- objects ----
    HGDIOBJ CreatePen(std::uint32_t style, std::int32_t width, std::uint32_t color);
    // An extended pen: its whole style (type, end cap and join with the dash style) and, for
    // PS_USERSTYLE, the lengths of its dashes and gaps, as the record gives them.
    HGDIOBJ ExtCreatePen(std::uint32_t style, std::int32_t width, std::uint32_t color,
                         std::vector<std::uint32_t> styleEntries);
    HGDIOBJ CreateBrushIndirect(const LOGBRUSH& brush);
    HGDIOBJ CreateSolidBrush(std::uint32_t color) { return CreateBrushIndirect({0, color, 0}); }
    HGDIOBJ CreateFontIndirectW(const LOGFONTW& font);
    HGDIOBJ CreatePalette(std::vector<std::uint32_t> entries);
    // Stock objects 0 to 19 (WHITE_BRUSH ... DC_PEN, PgrMetafile.h); 0 for other indices.
    static HGDIOBJ GetStockObject(std::uint32_t index);
    // Makes the object's value the current pen, brush or font (a palette is accepted and
    // changes nothing). Returns false for an unknown handle.
    bool SelectObject(HGDIOBJ handle);
    // Deletes a created object; stock objects and unknown handles give false. The value of a
    // selected object stays current.
    bool DeleteObject(HGDIOBJ handle);
    // OBJ_PEN, OBJ_BRUSH, OBJ_FONT, OBJ_PAL, or 0 for an unknown handle.
    int GetObjectType(HGDIOBJ handle) const;
    bool GetObject(HGDIOBJ handle, LOGPEN& pen) const;
    bool GetObject(HGDIOBJ handle, LOGBRUSH& brush) const;
    bool GetObject(HGDIOBJ handle, LOGFONTW& font) const;
    // The dash and gap lengths of an extended pen of user style; empty for any other pen.
    bool GetPenStyleEntries(HGDIOBJ handle, std::vector<std::uint32_t>& entries) const;
    std::size_t ObjectCount() const { return FObjects.size(); }

    const LOGPEN& CurrentPen() const { return FS.pen; }
    const std::vector<std::uint32_t>& CurrentPenStyleEntries() const { return FS.penStyle; }
    const LOGBRUSH& CurrentBrush() const { return FS.brush; }
    const LOGFONTW& CurrentFont() const { return FS.font; }

    // Entries first .. first + count - 1 of the default palette (count clipped to its 20).
    std::vector<std::uint32_t> GetPaletteEntries(int first, int count) const;

    // Text metrics of the selected font at its height (a height of 0 is taken as -12 pixels).
    // False when no face can be found.
    bool GetTextMetricsW(TTextMetric& metrics) const;

private:
    struct TState {
        std::uint32_t mapMode = MM_TEXT;
        TPoint windowOrg, viewportOrg;
        SIZEL windowExt{1, 1}, viewportExt{1, 1};
        std::uint32_t graphicsMode = GM_COMPATIBLE;
        XFORM world;
        std::uint32_t textAlign = 0;
        std::uint32_t textColor = 0;
        std::uint32_t bkColor = 0xFFFFFF;
        std::uint32_t bkMode = OPAQUE;
        std::uint32_t polyFillMode = ALTERNATE;
        std::uint32_t stretchMode = BLACKONWHITE;
        std::uint32_t arcDirection = AD_COUNTERCLOCKWISE;
        LOGPEN pen;
        std::vector<std::uint32_t> penStyle;
        LOGBRUSH brush;
        LOGFONTW font;
    };
    struct TObject {
        int type = 0;
        LOGPEN pen;
        std::vector<std::uint32_t> penStyle;
        LOGBRUSH brush;
        LOGFONTW font;
        std::vector<std::uint32_t> palette;
    };
    bool Lookup(HGDIOBJ handle, TObject& out) const;
    HGDIOBJ Store(TObject object);

    TState FS;
    std::vector<TState> FSaved;
    std::unordered_map<HGDIOBJ, TObject> FObjects;
    HGDIOBJ FNext = 1;
};

}  // namespace pagora
