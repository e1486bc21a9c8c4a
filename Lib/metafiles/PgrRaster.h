#pragma once
// Raster drawing: the cairo back-end of the drawing-target interface and the
// device-independent-bitmap transfers of the platform (StretchDIBits,
// SetDIBitsToDevice, StretchBlt with raster operations, AlphaBlend).
//
// This unit is the only one that includes cairo; no cairo type appears here. Every picture is
// painted into a TBitmap that the caller owns and lends for the object's life. Painting is done
// on a 32-bit surface of cairo; the result is written back into the bitmap by Flush() (and when
// the object goes), in the bitmap's own pixel format.
//
// The DIB functions take a BITMAPINFO and the bits as a record carries them and trust neither:
// the DIB is decoded by the library's own checked bitmap reader (header, colour table, bits,
// RLE), and a DIB it refuses draws nothing and returns false. Source and destination boxes are
// clipped to the pictures; negative extents mirror; stretching takes the nearest source pixel.

#include "metafiles/PgrDrawTarget.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace pagora {

namespace detail {
struct TCairoState;
}

// Draws into a bitmap through cairo. Target units are scaled by (scaleX, scaleY) to pixels,
// so a converter working in page units renders at any resolution.
class TCairoTarget : public IPgrDrawTarget {
public:
    TCairoTarget(TBitmap& bitmap, double scaleX = 1, double scaleY = 1);
    ~TCairoTarget() override;
    TCairoTarget(const TCairoTarget&) = delete;
    TCairoTarget& operator=(const TCairoTarget&) = delete;

    // Writes what was painted so far into the bitmap.
    void Flush();

    void MoveTo(float x, float y) override;
    void LineTo(float x, float y) override;
    void CurveTo(float x1, float y1, float x2, float y2, float x3, float y3) override;
    void ClosePath() override;
    void Rectangle(float x, float y, float x1, float y1) override;
    void NewPath() override;
    void Stroke() override;
    void Fill(TPgrFillRule rule) override;
    void FillAndStroke(TPgrFillRule rule) override;
    void Clip(TPgrFillRule rule) override;
    void Save() override;
    void Restore() override;
    void SetLineWidth(float width) override;
    void SetLineCap(TLineCapStyle cap) override;
    void SetLineJoin(TLineJoinStyle join) override;
    void SetDash(const std::vector<float>& dashes, float phase) override;
    void SetFillColor(TColor color) override;
    void SetStrokeColor(TColor color) override;
    // Text in the font selected is drawn in glyph runs of the face the page would take for it,
    // measured with that face's own widths.
    void SelectFont(const TPgrFontChoice& font) override;
    TPgrResolvedFace FontFace() override;
    long double TextWidth(const TPgrText& text) override;
    void FontExtent(long double& ascent, long double& descent) override;
    void ShowText(float x, float y, long double angle, const TPgrText& text) override;
    // Fills the glyphs of the run in the fill colour.
    void ShowGlyphs(const TPgrGlyphRun& run);
    void DrawBitmap(const TBitmap& bitmap, float x, float y, float w, float h, float angle,
                    const TBitmap* mask = nullptr) override;

    // Pixel-exact painting for the bitmap canvas: aliasing off draws the hard edges the
    // platform's canvas draws. On by default.
    void SetAntialias(bool on);

private:
    std::unique_ptr<detail::TCairoState> FS;
};

// The BLENDFUNCTION of AlphaBlend, its four bytes as stored.
struct BLENDFUNCTION {
    std::uint8_t BlendOp = 0;             // AC_SRC_OVER
    std::uint8_t BlendFlags = 0;
    std::uint8_t SourceConstantAlpha = 255;
    std::uint8_t AlphaFormat = 0;         // AC_SRC_ALPHA: the source has premultiplied alpha
};
inline constexpr std::uint8_t AC_SRC_ALPHA = 1;

// Decodes a DIB (a BITMAPINFO and its bits) into a bitmap of its own format. DIB_PAL_COLORS
// entries index the default palette. False, with out untouched, when the DIB is unsound.
bool DecodeDib(const std::uint8_t* bmi, std::size_t cbBmi, const std::uint8_t* bits, std::size_t cbBits,
               std::uint32_t usage, TBitmap& out);

// Stretches the source box of the DIB (ySrc counts from the bottom row of a bottom-up DIB, as
// the platform counts) into the destination box, combining by the ternary raster operation rop
// with the pattern colour. False when the DIB is unsound.
bool StretchDIBits(TBitmap& dest, int xDest, int yDest, int cxDest, int cyDest, int xSrc, int ySrc, int cxSrc,
                   int cySrc, const std::uint8_t* bits, std::size_t cbBits, const std::uint8_t* bmi,
                   std::size_t cbBmi, std::uint32_t usage, std::uint32_t rop, TColor pattern = clBlack);
// Copies cx x cy pixels unscaled; the bits hold cScans scan lines starting at scan line
// startScan (counted from the bottom of a bottom-up DIB). Of an uncompressed DIB only the rows
// those scans fill are drawn; the others are left as they are.
bool SetDIBitsToDevice(TBitmap& dest, int xDest, int yDest, int cx, int cy, int xSrc, int ySrc,
                       std::uint32_t startScan, std::uint32_t cScans, const std::uint8_t* bits, std::size_t cbBits,
                       const std::uint8_t* bmi, std::size_t cbBmi, std::uint32_t usage);
// The rows of that source box (0 its top row, cy its height) that the scans given fill, as
// [first, end): the whole box for a compressed DIB, empty when nothing is drawn.
std::pair<std::int64_t, std::int64_t> SetDIBitsBand(const std::uint8_t* bmi, std::size_t cbBmi, std::size_t cbBits, int cy,
                                                    int ySrc, std::uint32_t startScan, std::uint32_t cScans);
// Bitmap to bitmap with a ternary raster operation (SRCCOPY, SRCAND, PATCOPY, ...).
void StretchBlt(TBitmap& dest, int xDest, int yDest, int cxDest, int cyDest, const TBitmap& src, int xSrc, int ySrc,
                int cxSrc, int cySrc, std::uint32_t rop, TColor pattern = clBlack);
// Blends src (its alpha bytes when AlphaFormat is AC_SRC_ALPHA, else SourceConstantAlpha only)
// over dest.
void AlphaBlend(TBitmap& dest, int xDest, int yDest, int cxDest, int cyDest, const TBitmap& src, int xSrc, int ySrc,
                int cxSrc, int cySrc, BLENDFUNCTION blend);

// The bit depth a DIB is drawn at: biBitCount of the BITMAPINFOHEADER at bmi when it is 1, 4,
// 8, 16, 24 or 32; otherwise rounded (above 16 gives 24, 9 to 15 gives 16, 5 to 7 gives 8, 2 and
// 3 give 4, 0 gives 1). 0 when there is no header (null, or fewer than 16 bytes).
int DibBitCount(const std::uint8_t* bmi, std::size_t cbBmi);

// A white bitmap of width x height pixels at the DIB's depth (DibBitCount; 24 bits for no
// header), with the DIB's palette when it has one, and the DIB drawn into it 1:1 from its first
// pixel (the bottom row of a bottom-up DIB); a 32-bit DIB keeps its alpha bytes. A DIB that
// cannot be decoded gives a white bitmap of one pixel (its records' boxes scale it). Raises
// EInvalidGraphic for a negative size or one over MaxBitmapPixels.
std::unique_ptr<TBitmap> DibToBitmap(const std::uint8_t* bmi, std::size_t cbBmi, const std::uint8_t* bits,
                                     std::size_t cbBits, int width, int height);

}  // namespace pagora
