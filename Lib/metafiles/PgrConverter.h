#pragma once
// The metafile converter: walks the records of an enhanced metafile in file order and turns
// them into drawing operations. It is the road by which drawing on a page's canvas, and every
// metafile picture shown on a page, reaches the page content; played onto the cairo target, the
// same walk paints a metafile into a bitmap, so there is one interpretation of the records.
//
// The converter keeps its own copy of the state that shapes the output (mapping, world
// transform, pen, brush, colours, fill mode, arc direction, current position, path and clip),
// applies the state records to a replay device context so it can read state back after a
// restore, and writes through the drawing-target interface. State reaches the target only when
// it changes the output. A path's segments are held until the paint or clip that ends it, so
// the pen, brush or clip that records change between building a path and painting it reaches
// the target before the path, and the target never has a path open between two records.
//
// Records come from the checked reader, so every field a handler reads is inside its record.
// Values are still judged here: an object index outside the table, or 0 (the metafile itself),
// is ignored; a zero window or viewport extent is ignored; a transform or an angle that is not
// finite, or a transform that cannot be inverted, is ignored; counts inside a record are checked
// against each other before they are used.

#include "metafiles/PgrDrawTarget.h"
#include "metafiles/PgrMetafilePlay.h"
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"
#include "metafiles/PgrReplayDC.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pagora {

class TBitmap;

enum TPgrHorizJust { vhjLeft, vhjCenter, vhjRight };
enum TPgrVerticalJust { vvjUp, vvjCenter, vvjDown };

// The transform that applies a and then b (points as row vectors), in 32-bit floats.
inline XFORM MultiplyTransform(const XFORM& a, const XFORM& b) { return MultiplyXform(a, b); }

// The pen as the converter holds it: the width in units before the page factor.
struct TPgrPen {
    std::uint32_t lopnStyle = PS_SOLID;
    float lopnWidth = 0;
    std::uint32_t lopnColor = 0;
};

// A rectangle in target units.
struct TPgrRectangle {
    float Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TPgrWmf {
public:
    // A converter onto a drawing target, at posiX, posiY target units per logical pixel.
    TPgrWmf(IPgrDrawTarget& target, float posiX, float posiY);
    ~TPgrWmf();
    TPgrWmf(const TPgrWmf&) = delete;
    TPgrWmf& operator=(const TPgrWmf&) = delete;

    // Converts every record of the metafile. Meant to run once per converter. A clip still
    // open when the records end is closed, so the caller's save/restore pair stays balanced.
    void Analyse(const TMetafile& mf);
    // The scale at which the picture is drawn, against its own size (1, the default, at its own
    // size): lengths the metafile gives in its device's pixels, a cosmetic pen's dashes, grow and
    // shrink with it. A value that is not finite and positive is ignored.
    void SetPictureScale(float scale);

private:
    void ExecuteRecord(const TEmfRecord& r);

    // ---- PgrConverter.cpp: mapping, colours, objects, state and transforms ----
    float WindowToViewportX(float v) const;
    float WindowToViewportY(float v) const;
    // A coordinate on the target. With transform, a logical coordinate: the world transform,
    // then the window-to-viewport mapping, then the target units per pixel; a world transform
    // that turns the picture makes x depend on y too, so points go through MapPoint. Without,
    // a value in device pixels.
    float ToPageX(float v, bool transform = true) const;
    float ToPageY(float v, bool transform = true) const;
    // A logical point on the target, through the whole mapping.
    TPgrPointF MapPoint(long double x, long double y) const;
    // A logical offset on the target: the mapping without its translations.
    TPgrPointF MapVector(long double x, long double y) const;
    // The world transform rotates or shears: its axes are no longer the target's.
    bool Turned() const;
    // How long a logical unit along the world's x and y axes is before the mapping's scales.
    float WorldScaleX() const;
    float WorldScaleY() const;
    float ExtentScaleX() const;
    float ExtentScaleY() const;
    void SetTextMode(bool on);
    void SendBrushColor(bool onlyIfChanged);
    void SendTextColor();
    void SendPenColor();
    // Sends the pen's width on the target (lopnWidth × PosiX); with onlyIfChanged, only when the
    // target holds another.
    void SendPenWidth(bool onlyIfChanged);
    void ApplyPen(const LOGPEN& pen, const std::vector<std::uint32_t>& styleEntries);
    // Sends the line ends and joins that differ from those last sent.
    void SetLineEnds(TLineCapStyle cap, TLineJoinStyle join);
    // The dashes of a pen of the style (the whole style of an extended pen), its entries and
    // its width (logical, mapped) in target units; false for a pen that draws no line or a
    // style not known here, which leave the dashes as they are.
    bool PenDashes(std::uint32_t style, const std::vector<std::uint32_t>& styleEntries, float width,
                   std::vector<float>& dashes) const;
    void ApplyBrush(const LOGBRUSH& brush);
    void ApplyFont(const LOGFONTW& font, bool takeAngles);
    void TakeWorldTransform(const XFORM& x);
    void DoSelectObject(std::uint32_t index);
    void DoCreateObject(std::uint32_t index, HGDIOBJ handle);
    void DoDeleteObject(std::uint32_t index);
    void DoRestoreDC(std::int32_t relative);
    void DoTextAlign(std::uint32_t mode);
    bool StateRecord(const TEmfRecord& r);

    // ---- PgrConverterShapes.cpp: paths, lines, curves, shapes and clipping ----
    bool ShapeRecord(const TEmfRecord& r);
    void SetPathMode(bool on);
    // The rule of the fill mode in force: even-odd in alternate mode, else nonzero winding.
    TPgrFillRule FillRule() const;
    void PaintFigure();
    void StrokeFigure();
    void PaintBox();
    // Opens the converter's level of the target's graphics state (one at a time), for a clip.
    void OpenLevel();
    void CloseClip();
    void MoveTo(TPoint p);
    void StartAtCurrentPosition();
    void LineTo(TPoint p);
    void CurveTo(TPoint a, TPoint b, TPoint c);
    // The closed rectangle path of a logical box: a box on the target, or, under a world
    // transform that turns it, the four mapped corners.
    void RectanglePath(long double left, long double top, long double right, long double bottom);
    TPgrPointF ArcPath(long double left, long double top, long double right, long double bottom, long double x3,
                       long double y3, long double x4, long double y4, bool pie);
    class TLogicalSink;
    void Polyline(const std::vector<TPoint>& pts, std::uint32_t type);
    void PolyPoly(const TEmfRecord& r, bool is16, bool polygon);
    void PolyDraw(const TEmfRecord& r, bool is16);
    void Arc(const TEmfRecord& r);
    void AngleArc(const TEmfRecord& r);
    void ArcTo(const TEmfRecord& r);
    TPgrPointF DirectedArc(const RECTL& box, TPoint start, TPoint end);
    void SetPixel(const TEmfRecord& r);
    void FillRegion(const TEmfRecord& r, std::size_t rgnOffset);
    void ClipRegion(const TEmfRecord& r);
    void IntersectClip(const TEmfRecord& r);
    void SelectClipPath();
    // Clips with the path held, and keeps it as the clip in force (FClip).
    void ClipWith(TPgrFillRule rule);
    // Opens a level of the target for the clip in force (FClip) and sets it there again.
    void ReopenClip();

    // ---- PgrConverterText.cpp: text records and the page font ----
    bool TextRecord(const TEmfRecord& r);
    void ExtTextOut(const TEmfRecord& r);
    void SmallTextOut(const TEmfRecord& r);
    void SelectPageFont();
    void SendBackgroundColor();
    TPgrText ReadText(const TEmfRecord& r, std::uint32_t offset, std::uint32_t count, bool ansi, bool glyphs);
    std::u16string GlyphsToText(const std::u16string& glyphs);
    // The angle of the text on the target, in degrees counter-clockwise: the escapement, turned
    // with a world transform that turns the picture.
    long double TextAngle() const;
    void DrawText(float x, float y, long double angle, const TPgrText& text);
    void OpenTextClip(const RECTL& box, bool paint, bool& restoreClip);
    void CloseTextClip(bool restoreClip);
    // Turns the offset (x, y) of the y-down page by angle degrees counter-clockwise as seen.
    static void RotateOffset(long double& x, long double& y, long double angle);

    // ---- PgrConverterBitmaps.cpp: bitmap records ----
    bool BitmapRecord(const TEmfRecord& r);
    void DoBitBlt(const TEmfRecord& r);
    void DoStretchBlt(const TEmfRecord& r);
    void DoSetDIBitsToDevice(const TEmfRecord& r);
    void DoStretchDIBits(const TEmfRecord& r);
    void DoAlphaBlend(const TEmfRecord& r);
    // Draws the bitmap on the target in the box (turned by angle degrees about its lower-left
    // corner); a box that is not finite places nothing. Pixels of the colour key, when there is one, are left out: what a
    // raster operation leaves as it was (black ones ORed in, white ones ANDed in).
    // A mask given, a 1-bit bitmap of the same size, leaves out its white pixels instead.
    void PlaceBitmap(const TBitmap& bitmap, float x, float y, float w, float h, float angle = 0,
                     std::optional<TColor> key = std::nullopt, const TBitmap* mask = nullptr);
    // The bitmap in a record's destination box: a logical rectangle, mapped as every figure is.
    // (The record's bounds are only a hint, and some writers give them in logical units.) A box
    // whose mapped corners run backwards, by a negative extent or a mirroring mapping or
    // transform, mirrors the picture as the device does.
    // mirrors is false for the transfers a device never mirrors (pixels copied one to one, and
    // blends): their picture stays upright whichever way the box runs.
    void PlaceInBox(const TBitmap& bitmap, std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy,
                    std::optional<TColor> key = std::nullopt, bool mirrors = true, const TBitmap* mask = nullptr);
    // A picture ORed in (SRCPAINT) by EMR_STRETCHDIBITS waits for the next record: when that one
    // ANDs a picture into the same box (SRCAND), the first is the mask of the second, one picture
    // with see-through parts, as LibreOffice writes them; otherwise it is placed on its own.
    struct TOredPicture {
        TBitmap Bitmap;
        std::int64_t X, Y, Cx, Cy;
    };
    std::optional<TOredPicture> FOredPicture;
    void PlaceOredPicture();
    // The destination box of a record without a picture, filled; NewPath when it is empty.
    void FallbackBox(const TEmfRecord& r);

    // Every call reaches the target through the hold, which keeps a path's segments until the
    // paint or clip that ends it, so state sent while a path is pending lands before the path.
    // Drawing of its own while a path may be pending (a text background, a bitmap's box) runs
    // inside a TPgrPathHold::TAside on Held.
    TPgrPathHold Held;
    IPgrDrawTarget& T;
    TReplayDC DC;

    bool IsCounterClockwise = true;
    std::uint32_t ProjectMode = MM_TEXT;
    float PosiX = 1, PosiY = 1;
    bool MadeClip = false;  // the font goes to the target again before the next text
    TPoint CurrentVal;
    bool IsNullBrush = false;
    bool InterSectClipRect = false;
    bool FTextContinue = false;
    bool PolyFillMode = true;
    bool BKMode = true;
    std::uint32_t BKColor = 0xFFFFFF;
    std::uint32_t TextColor = 0;
    TPgrVerticalJust VertMode = vvjUp;
    TPgrHorizJust HorMode = vhjLeft;
    bool UpdatePos = false;
    bool IsClipped = false;
    TPgrPen CurrentPen;  // lopnStyle holds the dash style only (PS_STYLE_MASK)
    // The line width the target holds, in target units: the one last sent. Not known (NaN) at
    // the start, when the target has whatever width its owner left, so the first pen's width
    // always goes out, even that of a pen of width 0.
    float FTargetWidth = std::numeric_limits<float>::quiet_NaN();
    // The records have chosen a pen. Before, the converter has no pen of its own (lopnWidth 0):
    // it draws with the width the target has, and fills boxes without an outline.
    bool PenChosen = false;
    std::vector<float> CurrentDash;  // the dashes last sent, target units; empty: solid
    // The dashes the target had when the converter's level (a clip's, or a text's) was opened,
    // which closing it brings back.
    std::vector<float> FDashOutside;
    // The line ends and joins last sent (the targets start with butt ends and mitred joins), and
    // those the target had when the level was opened.
    TLineCapStyle CurrentCap = lcButtEnd;
    TLineJoinStyle CurrentJoin = ljMiterJoin;
    std::pair<TLineCapStyle, TLineJoinStyle> FEndsOutside{lcButtEnd, ljMiterJoin};
    float PictureScale = 1;
    LOGBRUSH CurrentBrush;
    LOGFONTW CurrentFont;
    std::uint32_t CurrentFill = 0;
    TPgrRectangle ClipRect;
    float ZScaleX = 1, ZScaleY = 1;
    XFORM lpXForm;  // the whole world transform; ZScaleX and ZScaleY are its eM11 and eM22
    std::vector<HGDIOBJ> GDIObjects;  // EmptySlot marks an empty entry
    bool FPathContinue = false;
    std::int32_t WinOrgEx = 0, WinExtEx = 1, WinOrgEy = 0, WinExtEy = 1;
    std::int32_t ViewportOrgEx = 0, ViewportExtEx = 1, ViewportOrgEy = 0, ViewportExtEy = 1;
    std::string FGlyphFace;              // the face FGlyphChars was made for
    // The lowest character of each glyph id of that face, 0 for none (SharedGlyphCharacters).
    std::shared_ptr<const std::vector<char16_t>> FGlyphChars;

    // A clip as a clip record set it: its path in target units (where the device put it, so a
    // later mapping does not move it) and rule, and whether it was a clip rectangle.
    struct TClip {
        std::vector<TPgrPathHold::TSegment> Path;
        TPgrFillRule Rule = frWinding;
        bool IsRect = false;
        TPgrRectangle Rect;
    };
    // The clip of the device state, null for none, and the clip of each saved state: a restored
    // state brings its clip back. One clip is shared by the states that hold it, so a restore
    // that gives back the clip in force leaves the target alone.
    std::shared_ptr<const TClip> FClip;
    std::vector<std::shared_ptr<const TClip>> FSavedClips;
};

}  // namespace pagora
