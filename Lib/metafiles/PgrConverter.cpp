// The metafile converter: its life cycle, the record dispatcher, the coordinate mapping, colours,
// the object table, the state and transform records, and playing a metafile onto a target.
#include "metafiles/PgrConverter.h"

#include "metafiles/PgrMetafilePlay.h"
#include <pagora/PgrCanvas.h>
#include "metafiles/PgrEmfFormat.h"
#include "metafiles/PgrRaster.h"
#include <pagora/PgrSystem.h>

#include <cmath>
#include <limits>

namespace pagora {

namespace {

constexpr HGDIOBJ EmptySlot = 0xFFFFFFFFu;

// Record types that keep text mode on: text, its state and the objects text needs.
bool KeepsTextMode(std::uint32_t type) {
    switch (type) {
        case EMR_SETBKMODE: case EMR_SETTEXTALIGN: case EMR_SETTEXTCOLOR: case EMR_SETBKCOLOR:
        case EMR_MOVETOEX: case EMR_SAVEDC: case EMR_RESTOREDC: case EMR_SELECTOBJECT:
        case EMR_CREATEPEN: case EMR_CREATEBRUSHINDIRECT: case EMR_DELETEOBJECT: case EMR_BITBLT:
        case EMR_EXTCREATEFONTINDIRECTW: case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: case EMR_SMALLTEXTOUT:
            return true;
        default:
            return false;
    }
}

bool IsTextRecord(std::uint32_t type) {
    return type == EMR_EXTTEXTOUTA || type == EMR_EXTTEXTOUTW || type == EMR_SMALLTEXTOUT;
}

bool SoundXform(const XFORM& x) {
    if (!Finite({x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy})) return false;
    const double det = static_cast<double>(x.eM11) * x.eM22 - static_cast<double>(x.eM12) * x.eM21;
    return det != 0 && std::isfinite(det);
}

}  // namespace

// ---- life cycle ----

TPgrWmf::TPgrWmf(IPgrDrawTarget& target, float posiX, float posiY)
    : Held(target), T(Held), PosiX(posiX), PosiY(posiY) {}

TPgrWmf::~TPgrWmf() = default;

void TPgrWmf::Analyse(const TMetafile& mf) {
    TEnhMetaHeader header;
    const bool sound = GetEnhMetaFileHeader(mf, header);
    // nHandles counts entry 0, the metafile itself; a table of 0 entries holds nothing.
    GDIObjects.assign(sound ? header.nHandles : 0, EmptySlot);

    DC.SetGraphicsMode(GM_ADVANCED);
    CurrentFont = DC.CurrentFont();
    // The converter starts with a solid black brush, the page's fill colour; the replay context
    // starts with the same one, so a restore that brings back the first state sends nothing.
    DC.SelectObject(TReplayDC::GetStockObject(BLACK_BRUSH));
    CurrentBrush = DC.CurrentBrush();
    ZScaleX = ZScaleY = 1;
    lpXForm = XFORM{};
    BKMode = true;
    PolyFillMode = true;
    VertMode = vvjUp;
    HorMode = vhjLeft;
    IsClipped = false;
    UpdatePos = false;
    WinExtEx = WinExtEy = 1;
    ViewportExtEx = ViewportExtEy = 1;
    MadeClip = true;
    IsNullBrush = false;
    SetPathMode(false);
    IsCounterClockwise = true;
    ProjectMode = MM_TEXT;
    CurrentFill = 0;
    CurrentVal = {};
    BKColor = 0xFFFFFF;  // the screen's background colour

    EnumEnhMetaFile(mf, [this](const TEmfRecord& r) {
        ExecuteRecord(r);
        return true;
    });

    PlaceOredPicture();
    // A path built but never painted draws nothing. A clip left open by the records would leave
    // a save of the page unmatched; close it here, inside the caller's own pair.
    Held.Discard();
    if (IsClipped) {
        IsClipped = false;
        T.Restore();
    }
    for (std::size_t i = 1; i < GDIObjects.size(); ++i)
        if (GDIObjects[i] != EmptySlot) DC.DeleteObject(GDIObjects[i]);
    GDIObjects.clear();
}

void TPgrWmf::ExecuteRecord(const TEmfRecord& r) {
    if (FOredPicture && r.Type != EMR_STRETCHDIBITS) PlaceOredPicture();
    // Text never becomes part of a path.
    if (FPathContinue && IsTextRecord(r.Type)) return;
    if (FTextContinue && !KeepsTextMode(r.Type)) SetTextMode(false);
    if (IsTextRecord(r.Type) && !FTextContinue) SetTextMode(true);
    if (StateRecord(r)) return;
    if (ShapeRecord(r)) return;
    if (TextRecord(r)) return;
    if (BitmapRecord(r)) return;
    // Every other type has no handler.
}

// ---- mapping ----

float TPgrWmf::WindowToViewportX(float v) const {
    if (ProjectMode == MM_ISOTROPIC || ProjectMode == MM_ANISOTROPIC)
        return (v - static_cast<float>(WinOrgEx)) * static_cast<float>(ViewportExtEx) / static_cast<float>(WinExtEx) +
               static_cast<float>(ViewportOrgEx);
    return v + static_cast<float>(ViewportOrgEx);
}

float TPgrWmf::WindowToViewportY(float v) const {
    if (ProjectMode == MM_ISOTROPIC || ProjectMode == MM_ANISOTROPIC)
        return (v - static_cast<float>(WinOrgEy)) * static_cast<float>(ViewportExtEy) / static_cast<float>(WinExtEy) +
               static_cast<float>(ViewportOrgEy);
    return v + static_cast<float>(ViewportOrgEy);
}

float TPgrWmf::ToPageX(float v, bool transform) const {
    return transform ? WindowToViewportX(v * lpXForm.eM11 + lpXForm.eDx) * PosiX : v * PosiX;
}

float TPgrWmf::ToPageY(float v, bool transform) const {
    return transform ? WindowToViewportY(v * lpXForm.eM22 + lpXForm.eDy) * PosiY : v * PosiY;
}

bool TPgrWmf::Turned() const { return lpXForm.eM12 != 0 || lpXForm.eM21 != 0; }

TPgrPointF TPgrWmf::MapPoint(long double x, long double y) const {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    if (!Turned()) return {ToPageX(fx), ToPageY(fy)};
    // World space first, as the device does: the window and viewport map the world's result.
    const XFORM& w = lpXForm;
    return {WindowToViewportX(fx * w.eM11 + fy * w.eM21 + w.eDx) * PosiX,
            WindowToViewportY(fx * w.eM12 + fy * w.eM22 + w.eDy) * PosiY};
}

TPgrPointF TPgrWmf::MapVector(long double x, long double y) const {
    const bool scaled = ProjectMode == MM_ISOTROPIC || ProjectMode == MM_ANISOTROPIC;
    const long double kx = scaled ? static_cast<long double>(ViewportExtEx) / WinExtEx : 1;
    const long double ky = scaled ? static_cast<long double>(ViewportExtEy) / WinExtEy : 1;
    const XFORM& w = lpXForm;
    return {(x * w.eM11 + y * w.eM21) * kx * PosiX, (x * w.eM12 + y * w.eM22) * ky * PosiY};
}

float TPgrWmf::WorldScaleX() const { return std::hypot(lpXForm.eM11, lpXForm.eM12); }

float TPgrWmf::WorldScaleY() const { return std::hypot(lpXForm.eM21, lpXForm.eM22); }

float TPgrWmf::ExtentScaleX() const {
    return ProjectMode == MM_TEXT ? 1.0f : std::fabs(static_cast<float>(ViewportExtEx) / static_cast<float>(WinExtEx));
}

float TPgrWmf::ExtentScaleY() const {
    return ProjectMode == MM_TEXT ? 1.0f : std::fabs(static_cast<float>(ViewportExtEy) / static_cast<float>(WinExtEy));
}

// ---- colours ----

void TPgrWmf::SetTextMode(bool on) {
    if (on == FTextContinue) return;
    FTextContinue = on;
    if (!on) SendBrushColor(true);
}

void TPgrWmf::SendBrushColor(bool onlyIfChanged) {
    CurrentBrush.lbColor = ResolvePaletteColor(CurrentBrush.lbColor);
    if (CurrentBrush.lbColor != CurrentFill || !onlyIfChanged) {
        CurrentFill = CurrentBrush.lbColor;
        T.SetFillColor(CurrentFill);
    }
}

void TPgrWmf::SendTextColor() {
    if (TextColor != CurrentFill || MadeClip) {
        CurrentFill = TextColor;
        T.SetFillColor(TextColor);
    }
}

void TPgrWmf::SendPenColor() {
    CurrentPen.lopnColor = ResolvePaletteColor(CurrentPen.lopnColor);
    T.SetStrokeColor(CurrentPen.lopnColor);
}

void TPgrWmf::SendPenWidth(bool onlyIfChanged) {
    const float width = CurrentPen.lopnWidth * PosiX;
    if (onlyIfChanged && width == FTargetWidth) return;
    FTargetWidth = width;
    T.SetLineWidth(width);
}

// ---- objects ----

void TPgrWmf::ApplyPen(const LOGPEN& pen, const std::vector<std::uint32_t>& styleEntries) {
    if (pen.lopnColor != CurrentPen.lopnColor) {
        CurrentPen.lopnColor = pen.lopnColor;
        SendPenColor();
    }
    // A line width is a length: a world transform that mirrors or turns the picture changes it
    // by how long a logical unit along its x axis is. A zero-width pen is one unit wide; a
    // negative width is drawn as wide as its positive twin, as GDI draws it.
    const float unit = ExtentScaleX() * WorldScaleX();
    const float magnitude = std::fabs(static_cast<float>(pen.lopnWidth.x));
    const float width = pen.lopnWidth.x == 0 ? unit : ExtentScaleX() * (magnitude * WorldScaleX());
    // The dashes go out with a new style, and when a pen of the same style has other dashes.
    const std::uint32_t style = pen.lopnStyle & PS_STYLE_MASK;
    const bool restyled = style != CurrentPen.lopnStyle;
    CurrentPen.lopnStyle = style;
    std::vector<float> dashes;
    if (PenDashes(pen.lopnStyle, styleEntries, width, dashes) && (restyled || dashes != CurrentDash)) {
        CurrentDash = dashes;
        T.SetDash(dashes, 0);
    }
    CurrentPen.lopnWidth = width;
    SendPenWidth(true);
    // A pen wider than one unit, or an extended geometric one, ends and joins its lines as its
    // style says: round unless it names square or flat ends, mitred or bevelled joins. A thinner
    // pen keeps what is set, as its lines look alike either way.
    if ((pen.lopnStyle & PS_TYPE_MASK) == PS_GEOMETRIC || magnitude > 1) {
        const std::uint32_t end = pen.lopnStyle & PS_ENDCAP_MASK, join = pen.lopnStyle & PS_JOIN_MASK;
        // A pen wider than the target takes round or square ends for draws butt ends and mitred
        // joins instead.
        if (std::fabs(CurrentPen.lopnWidth * PosiX) > T.WidestShapedLine())
            SetLineEnds(lcButtEnd, ljMiterJoin);
        else
            SetLineEnds(end == PS_ENDCAP_SQUARE ? lcProjectSquareEnd : end == PS_ENDCAP_FLAT ? lcButtEnd : lcRoundEnd,
                        join == PS_JOIN_MITER ? ljMiterJoin : join == PS_JOIN_BEVEL ? ljBevelJoin : ljRoundJoin);
    }
}

void TPgrWmf::SetLineEnds(TLineCapStyle cap, TLineJoinStyle join) {
    if (cap != CurrentCap) {
        CurrentCap = cap;
        T.SetLineCap(cap);
    }
    if (join != CurrentJoin) {
        CurrentJoin = join;
        T.SetLineJoin(join);
    }
}

bool TPgrWmf::PenDashes(std::uint32_t style, const std::vector<std::uint32_t>& styleEntries, float width,
                        std::vector<float>& dashes) const {
    // A geometric pen's lengths are logical, mapped as its width is; a cosmetic pen's are the
    // device's, and grow and shrink with the picture.
    const bool geometric = (style & PS_TYPE_MASK) == PS_GEOMETRIC;
    const float logical = ExtentScaleX() * WorldScaleX() * PosiX;
    const float pixel = PosiX * PictureScale;
    dashes.clear();
    switch (style & PS_STYLE_MASK) {
        case PS_SOLID: case PS_INSIDEFRAME:
            return true;
        case PS_DASH: case PS_DOT: case PS_DASHDOT: case PS_DASHDOTDOT: {
            // A geometric pen's in its widths: a dash of three, a dot and every gap of one; a
            // cosmetic pen's in points at the picture's own size.
            static const std::vector<float> widths[] = {{3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
            static const std::vector<float> points[] = {{8, 8}, {2, 2}, {8, 2, 2, 2}, {8, 2, 2, 2, 2, 2}};
            const std::size_t k = (style & PS_STYLE_MASK) - PS_DASH;
            const float scale = geometric ? width * PosiX
                                          : pixel * static_cast<float>(TReplayDC::GetDeviceCaps(LOGPIXELSX)) / 72;
            for (float length : geometric ? widths[k] : points[k]) dashes.push_back(length * scale);
            return true;
        }
        case PS_USERSTYLE:
            for (std::uint32_t length : styleEntries)
                dashes.push_back(static_cast<float>(length) * (geometric ? logical : pixel));
            return true;
        default:
            return false;  // no line (PS_NULL), or a style not known here
    }
}

void TPgrWmf::SetPictureScale(float scale) {
    if (Finite({scale}) && scale > 0) PictureScale = scale;
}

void TPgrWmf::ApplyBrush(const LOGBRUSH& brush) {
    if (brush.lbColor != CurrentBrush.lbColor) {
        CurrentBrush.lbColor = brush.lbColor;
        if (!FTextContinue) SendBrushColor(true);
    }
    IsNullBrush = brush.lbStyle == BS_NULL;
}

void TPgrWmf::ApplyFont(const LOGFONTW& f, bool takeAngles) {
    const LOGFONTW& c = CurrentFont;
    if (f.lfFaceName != c.lfFaceName || f.lfWeight != c.lfWeight || f.lfItalic != c.lfItalic ||
        f.lfUnderline != c.lfUnderline || f.lfStrikeOut != c.lfStrikeOut || f.lfCharSet != c.lfCharSet ||
        f.lfHeight != c.lfHeight) {
        CurrentFont = f;
        MadeClip = true;
    } else if (takeAngles && (f.lfEscapement != c.lfEscapement || f.lfOrientation != c.lfOrientation)) {
        CurrentFont = f;
    }
}

void TPgrWmf::TakeWorldTransform(const XFORM& x) {
    ZScaleX = x.eM11;
    ZScaleY = x.eM22;
    lpXForm = x;
    MadeClip = true;  // the font's size on the target follows the transform
}

void TPgrWmf::DoCreateObject(std::uint32_t index, HGDIOBJ handle) {
    // Index 0 is the metafile itself, never an object of its table.
    if (index == 0 || index >= GDIObjects.size()) {
        DC.DeleteObject(handle);
        return;
    }
    if (GDIObjects[index] != EmptySlot) DC.DeleteObject(GDIObjects[index]);
    GDIObjects[index] = handle;
}

void TPgrWmf::DoDeleteObject(std::uint32_t index) {
    if (index == 0 || index >= GDIObjects.size()) return;
    if (GDIObjects[index] != EmptySlot) DC.DeleteObject(GDIObjects[index]);
    GDIObjects[index] = EmptySlot;
}

void TPgrWmf::DoSelectObject(std::uint32_t index) {
    if (index & STOCK_OBJECT) {
        const std::uint32_t stock = index & ~STOCK_OBJECT;
        DC.SelectObject(TReplayDC::GetStockObject(stock));
        static constexpr std::uint32_t brushColors[] = {0xFFFFFF, 0xAAAAAA, 0x808080, 0x666666, 0x000000, 0xFFFFFF};
        if (stock <= NULL_BRUSH) {
            IsNullBrush = stock == NULL_BRUSH;
            CurrentBrush.lbColor = brushColors[stock];
            if (!FTextContinue) SendBrushColor(true);
        } else if (stock == WHITE_PEN || stock == BLACK_PEN) {
            PenChosen = true;
            CurrentPen.lopnColor = stock == WHITE_PEN ? 0xFFFFFF : 0;
            T.SetStrokeColor(CurrentPen.lopnColor);
            if (CurrentPen.lopnStyle != PS_SOLID) {
                CurrentPen.lopnStyle = PS_SOLID;
                CurrentDash.clear();
                T.SetDash({}, 0);
            }
            CurrentPen.lopnWidth = ExtentScaleX() * WorldScaleX();
            SendPenWidth(false);
        } else if (stock == NULL_PEN) {
            PenChosen = true;
            CurrentPen.lopnStyle = PS_NULL;
        } else if (stock >= OEM_FIXED_FONT && stock <= SYSTEM_FONT) {
            CurrentFont.SetFaceName(u"Arial");
            MadeClip = true;
        }
        return;
    }
    if (index == 0 || index >= GDIObjects.size() || GDIObjects[index] == EmptySlot) return;
    const HGDIOBJ handle = GDIObjects[index];
    if (!DC.SelectObject(handle)) return;
    switch (DC.GetObjectType(handle)) {
        case OBJ_PEN: {
            LOGPEN pen;
            std::vector<std::uint32_t> styleEntries;
            if (DC.GetObject(handle, pen) && DC.GetPenStyleEntries(handle, styleEntries)) {
                PenChosen = true;
                ApplyPen(pen, styleEntries);
            }
            break;
        }
        case OBJ_BRUSH: {
            LOGBRUSH brush;
            if (DC.GetObject(handle, brush)) ApplyBrush(brush);
            break;
        }
        case OBJ_FONT: {
            LOGFONTW font;
            if (DC.GetObject(handle, font)) ApplyFont(font, true);
            break;
        }
        default:
            break;
    }
}

// ---- state records ----

void TPgrWmf::DoTextAlign(std::uint32_t mode) {
    switch (mode & 6) {
        case 0: HorMode = vhjLeft; break;
        case TA_RIGHT: HorMode = vhjRight; break;
        case TA_CENTER: HorMode = vhjCenter; break;
        default: break;
    }
    switch (mode & 24) {
        case 0: VertMode = vvjUp; break;
        case TA_BOTTOM: VertMode = vvjDown; break;
        case TA_BASELINE: VertMode = vvjCenter; break;
        default: break;
    }
    UpdatePos = (mode & TA_UPDATECP) != 0;
}

void TPgrWmf::DoRestoreDC(std::int32_t relative) {
    if (!DC.RestoreDC(relative)) return;
    // The saved state restored is the one the context now keeps as many saved states below as
    // its number.
    const std::size_t kept = static_cast<std::size_t>(DC.SavedCount());
    std::shared_ptr<const TClip> restoredClip = kept < FSavedClips.size() ? FSavedClips[kept] : nullptr;
    FSavedClips.resize(std::min(kept, FSavedClips.size()));
    TakeWorldTransform(DC.GetWorldTransform());
    ProjectMode = DC.GetMapMode();
    BKMode = DC.GetBkMode() != TRANSPARENT;
    TextColor = DC.GetTextColor();
    if (FTextContinue) SendTextColor();
    BKColor = DC.GetBkColor();
    PolyFillMode = DC.GetPolyFillMode() == ALTERNATE;
    ViewportExtEx = DC.GetViewportExtEx().cx;
    ViewportExtEy = DC.GetViewportExtEx().cy;
    WinExtEx = DC.GetWindowExtEx().cx;
    WinExtEy = DC.GetWindowExtEx().cy;
    ViewportOrgEx = DC.GetViewportOrgEx().x;
    ViewportOrgEy = DC.GetViewportOrgEx().y;
    WinOrgEx = DC.GetWindowOrgEx().x;
    WinOrgEy = DC.GetWindowOrgEx().y;
    // The clip of the restored state comes back: the level of the clip in force closes (and
    // the state it dropped is sent again), and the restored clip is set on a level of its own.
    if (restoredClip != FClip || (FClip && !IsClipped)) {
        if (IsClipped) {
            IsClipped = false;
            CloseClip();
        }
        FClip = std::move(restoredClip);
        if (FClip) ReopenClip();
    }
    // Until the records choose a pen, every state holds the context's first pen, which the
    // converter does not apply (it draws with the target's width): nothing to bring back.
    if (PenChosen) ApplyPen(DC.CurrentPen(), DC.CurrentPenStyleEntries());
    const LOGBRUSH& brush = DC.CurrentBrush();
    if (brush.lbColor != CurrentBrush.lbColor) {
        CurrentBrush.lbColor = brush.lbColor;
        if (!FTextContinue) SendBrushColor(true);
    }
    IsNullBrush = brush.lbStyle == BS_NULL;
    ApplyFont(DC.CurrentFont(), false);
    DoTextAlign(DC.GetTextAlign());
}

bool TPgrWmf::StateRecord(const TEmfRecord& r) {
    switch (r.Type) {
        case EMR_SETWINDOWEXTEX: {
            // A zero extent would divide by zero in the mapping: the extent in force stays.
            const std::int32_t cx = r.I32(8), cy = r.I32(12);
            if (cx == 0 || cy == 0) break;
            WinExtEx = cx;
            WinExtEy = cy;
            DC.SetWindowExtEx(cx, cy);
            MadeClip = true;  // and the extents
            break;
        }
        case EMR_SETWINDOWORGEX:
            WinOrgEx = r.I32(8);
            WinOrgEy = r.I32(12);
            DC.SetWindowOrgEx(WinOrgEx, WinOrgEy);
            break;
        case EMR_SETVIEWPORTEXTEX: {
            const std::int32_t cx = r.I32(8), cy = r.I32(12);
            if (cx == 0 || cy == 0) break;
            ViewportExtEx = cx;
            ViewportExtEy = cy;
            DC.SetViewportExtEx(cx, cy);
            MadeClip = true;
            break;
        }
        case EMR_SETVIEWPORTORGEX:
            ViewportOrgEx = r.I32(8);
            ViewportOrgEy = r.I32(12);
            DC.SetViewportOrgEx(ViewportOrgEx, ViewportOrgEy);
            break;
        case EMR_SETMAPMODE:
            ProjectMode = r.U32(8);
            DC.SetMapMode(ProjectMode);
            MadeClip = true;
            break;
        case EMR_SETBKMODE:
            BKMode = r.U32(8) != TRANSPARENT;
            DC.SetBkMode(r.U32(8));
            break;
        case EMR_SETPOLYFILLMODE:
            PolyFillMode = r.U32(8) == ALTERNATE;
            DC.SetPolyFillMode(r.U32(8));
            break;
        case EMR_SETSTRETCHBLTMODE:
            DC.SetStretchBltMode(r.U32(8));
            break;
        case EMR_SETTEXTALIGN:
            DC.SetTextAlign(r.U32(8));
            DoTextAlign(r.U32(8));
            break;
        case EMR_SETTEXTCOLOR:
            TextColor = r.U32(8);
            DC.SetTextColor(TextColor);
            if (FTextContinue) SendTextColor();
            break;
        case EMR_SETBKCOLOR:
            BKColor = r.U32(8);
            DC.SetBkColor(BKColor);
            break;
        case EMR_SETARCDIRECTION:
            IsCounterClockwise = r.U32(8) == AD_COUNTERCLOCKWISE;
            break;
        case EMR_SAVEDC:
            DC.SaveDC();
            FSavedClips.push_back(FClip);
            break;
        case EMR_RESTOREDC:
            DoRestoreDC(r.I32(8));
            break;
        case EMR_SETWORLDTRANSFORM: {
            const XFORM x = r.Xform(8);
            // Not finite, or flattening everything onto a line: the transform in force stays.
            if (!SoundXform(x) || !DC.SetWorldTransform(x)) break;
            TakeWorldTransform(x);
            break;
        }
        case EMR_MODIFYWORLDTRANSFORM: {
            const XFORM x = r.Xform(8);
            const std::uint32_t mode = r.U32(32);
            if (mode != MWT_IDENTITY && !SoundXform(x)) break;
            if (!DC.ModifyWorldTransform(x, mode)) break;
            TakeWorldTransform(DC.GetWorldTransform());
            break;
        }
        case EMR_SELECTOBJECT:
            DoSelectObject(r.U32(8));
            break;
        case EMR_CREATEPEN: {
            // A plain pen is cosmetic whatever bits its style carries beside the dash style.
            LOGPEN pen = r.LogPen(12);
            DoCreateObject(r.U32(8), DC.CreatePen(pen.lopnStyle & ~PS_TYPE_MASK, pen.lopnWidth.x, pen.lopnColor));
            break;
        }
        case EMR_EXTCREATEPEN: {
            // EMREXTCREATEPEN: ihPen, offBmi, cbBmi, offBits, cbBits, then the EXTLOGPEN32 (style,
            // width, brush style, colour, hatch, the number of style entries and the entries).
            // A user style has at most 16 entries (the reader has seen them inside the record);
            // one with more is drawn solid.
            const std::uint32_t style = r.U32(28);
            std::vector<std::uint32_t> entries;
            const std::uint32_t count = r.U32(48);
            if ((style & PS_STYLE_MASK) == PS_USERSTYLE && count <= 16)
                for (std::size_t i = 0; i < count; ++i) entries.push_back(r.U32(52 + 4 * i));
            DoCreateObject(r.U32(8), DC.ExtCreatePen(style, r.I32(32), r.U32(40), std::move(entries)));
            break;
        }
        case EMR_CREATEBRUSHINDIRECT: {
            const LOGBRUSH brush = r.LogBrush(12);
            DoCreateObject(r.U32(8), brush.lbStyle == BS_SOLID ? DC.CreateSolidBrush(brush.lbColor)
                                                               : DC.CreateBrushIndirect(brush));
            break;
        }
        case EMR_EXTCREATEFONTINDIRECTW:
            DoCreateObject(r.U32(8), DC.CreateFontIndirectW(r.LogFont(12)));
            break;
        case EMR_DELETEOBJECT:
            DoDeleteObject(r.U32(8));
            break;
        default:
            return false;
    }
    return true;
}

// ---- playing onto a target ----

void PlayRecords(IPgrDrawTarget& target, const TMetafile& metafile, float unitsX, float unitsY, float pictureScale) {
    TPgrWmf converter(target, unitsX, unitsY);
    converter.SetPictureScale(pictureScale);
    converter.Analyse(metafile);
}

bool PlayEnhMetaFile(IPgrDrawTarget& target, const TMetafile& metafile, const TRect& box) {
    TEnhMetaHeader header;
    if (!GetEnhMetaFileHeader(metafile, header)) return false;
    // Drawn once more through a metafile canvas into the box, the records come out in the
    // target's units whatever mapping the picture was made with.
    TMetafile placed;
    {
        TMetafileCanvas canvas(placed);
        canvas.StretchDraw(box, metafile);
        canvas.Finish();
    }
    TPgrWmf converter(target, 1, 1);
    if (metafile.Width() > 0)
        converter.SetPictureScale(static_cast<float>(std::int64_t{box.Right} - box.Left) / static_cast<float>(metafile.Width()));
    converter.Analyse(placed);
    return true;
}

bool PlayEnhMetaFile(TBitmap& bitmap, const TMetafile& metafile, const TRect& box) {
    TCairoTarget target(bitmap);
    const bool played = PlayEnhMetaFile(target, metafile, box);
    target.Flush();
    return played;
}

}  // namespace pagora
