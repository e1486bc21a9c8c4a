// The bitmap records of the metafile converter: EMR_BITBLT, EMR_STRETCHBLT,
// EMR_SETDIBITSTODEVICE, EMR_STRETCHDIBITS and EMR_ALPHABLEND. Each record's picture is drawn
// into a bitmap of its own through the DIB transfers of the raster unit, then drawn in its box on
// the target: on a page it becomes an image of the document, on the cairo target (the walk of
// PlayEnhMetaFile) it is painted, so both renderings agree.
//
// The reader has already checked that every DIB lies inside its record. What is judged here:
// sizes are lengths (a negative extent is taken by its absolute value, in 64 bits so the
// smallest integer has one); a bitmap over MaxBitmapPixels, an empty one, or a DIB that the
// checked decoder refuses skips the record; a box that is not finite is not placed.
#include "metafiles/PgrConverter.h"

#include <pagora/PgrCanvas.h>
#include "metafiles/PgrEmfFormat.h"
#include "metafiles/PgrRaster.h"
#include "platform/PgrBytes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <optional>

namespace pagora {

namespace {

// The ternary raster operations EMR_BITBLT carries out; any other does nothing.
constexpr std::uint32_t BLACKNESS = 0x00000042, NOTSRCERASE = 0x001100A6, NOTSRCCOPY = 0x00330008,
                        SRCERASE = 0x00440328, DSTINVERT = 0x00550009, PATINVERT = 0x005A0049,
                        SRCINVERT = 0x00660046, SRCAND = 0x008800C6, MERGEPAINT = 0x00BB0226,
                        MERGECOPY = 0x00C000CA, SRCPAINT = 0x00EE0086, PATCOPY = 0x00F00021,
                        PATPAINT = 0x00FB0A09, WHITENESS = 0x00FF0062;

bool BitBltOperation(std::uint32_t rop) {
    switch (rop) {
        case BLACKNESS: case NOTSRCERASE: case NOTSRCCOPY: case SRCERASE: case DSTINVERT: case PATINVERT:
        case SRCINVERT: case SRCAND: case MERGEPAINT: case MERGECOPY: case SRCCOPY: case SRCPAINT: case PATCOPY:
        case PATPAINT: case WHITENESS:
            return true;
        default:
            return false;
    }
}

// A size field of a record as a length.
std::int64_t Extent(std::int32_t v) { return v < 0 ? -static_cast<std::int64_t>(v) : v; }

// A fresh bitmap of w x h pixels, white as a new canvas bitmap is, in the 24-bit form the image
// builder reads in place. Empty (0 x 0) when the size is empty or over MaxBitmapPixels.
TBitmap FreshBitmap(std::int64_t w, std::int64_t h, TPixelFormat format = pf24bit, TColor fill = clWhite) {
    if (w <= 0 || h <= 0 || w > MaxBitmapPixels / h) return {};
    TBitmap b(format, static_cast<int>(w), static_cast<int>(h));
    b.Fill(fill);
    return b;
}

// What a raster operation leaves of the picture under it. SRCPAINT ORs the source in: its black
// pixels leave the page as it was, and on a black bitmap the rest come out as themselves.
// SRCAND ANDs it in: its white pixels leave the page, and on a white bitmap the rest are
// themselves. LibreOffice draws a picture with see-through parts as such a pair, a mask ORed in
// and the picture ANDed over it. Other operations cover their whole box.
std::optional<TColor> LeftAsItWas(std::uint32_t rop) {
    if (rop == SRCPAINT) return clBlack;
    if (rop == SRCAND) return clWhite;
    return std::nullopt;
}

// The bitmap a transfer with this raster operation starts from.
TColor StartColour(std::uint32_t rop) { return rop == SRCPAINT ? clBlack : clWhite; }

// A mask of the bitmap's size that leaves out (white) the pixels of the key colour and paints
// (black) the rest; empty when no pixel has the key. False when every pixel has it.
bool KeyMask(const TBitmap& bitmap, TColor key, TBitmap& mask) {
    const auto want = ColorToRGB(key);
    bool any = false, all = true;
    TBitmap m(pf1bit, bitmap.Width(), bitmap.Height());
    m.Fill(clBlack);
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            if (ColorToRGB(bitmap.Pixels(x, y)) == want) {
                m.SetPixels(x, y, clWhite);
                any = true;
            } else {
                all = false;
            }
        }
    if (any) mask = std::move(m);
    return !all;
}

// The mask a picture ORed in gives the picture ANDed over it: its dark pixels (below half
// brightness on every channel) leave the page as it was, the rest show the picture.
TBitmap DarkMask(const TBitmap& ored) {
    TBitmap m(pf1bit, ored.Width(), ored.Height());
    m.Fill(clBlack);
    for (int y = 0; y < ored.Height(); ++y)
        for (int x = 0; x < ored.Width(); ++x) {
            const auto c = ColorToRGB(ored.Pixels(x, y));
            if ((c & 0xFF) < 128 && ((c >> 8) & 0xFF) < 128 && ((c >> 16) & 0xFF) < 128) m.SetPixels(x, y, clWhite);
        }
    return m;
}

// The bitmap mirrored left to right, upside down, or both.
TBitmap Reflected(const TBitmap& bitmap, bool mirrored, bool flipped) {
    TBitmap out(bitmap.PixelFormat(), bitmap.Width(), bitmap.Height());
    const int w = bitmap.Width(), h = bitmap.Height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.SetPixels(mirrored ? w - 1 - x : x, flipped ? h - 1 - y : y, bitmap.Pixels(x, y));
    return out;
}

// The DIB of a bitmap record: where its header and bits lie inside the record.
struct TDib {
    const std::uint8_t* Bmi = nullptr;
    std::uint32_t CbBmi = 0;
    const std::uint8_t* Bits = nullptr;
    std::uint32_t CbBits = 0;
    std::uint32_t Usage = DIB_RGB_COLORS;

    // The header fields read by the handlers; the reader has checked the header is there.
    std::int32_t Width() const { return Field32(4); }
    std::int32_t Height() const { return Field32(8); }
    std::uint16_t BitCount() const { return Le16(Bmi + 14); }
    // A source box's width or height as far as the DIB has pixels for it. The records that copy
    // their source one to one take no more: a box past its DIB is damage (a few bytes may ask for
    // a picture of hundreds of millions of pixels), and its pixels would have no source.
    std::int64_t SourceWidth(std::int64_t w) const { return std::min(w, Extent(Width())); }
    std::int64_t SourceHeight(std::int64_t h) const { return std::min(h, Extent(Height())); }

private:
    std::int32_t Field32(std::size_t at) const {
        return static_cast<std::int32_t>(Le32(Bmi + at));
    }
};

// The DIB whose fields start at offBmi (offBmi, cbBmi, offBits, cbBits), or none when the
// record carries no header. A header of no bytes was never checked by the reader, so it counts
// as no bitmap whatever its offset says.
bool ReadDib(const TEmfRecord& r, std::size_t fields, std::uint32_t usage, TDib& dib) {
    const std::uint32_t offBmi = r.U32(fields), cbBmi = r.U32(fields + 4);
    const std::uint32_t offBits = r.U32(fields + 8), cbBits = r.U32(fields + 12);
    if (cbBmi == 0) return false;
    dib.Bmi = r.Data + offBmi;
    dib.CbBmi = cbBmi;
    dib.Bits = cbBits ? r.Data + offBits : nullptr;
    dib.CbBits = cbBits;
    dib.Usage = usage;
    return true;
}

}  // namespace

bool TPgrWmf::BitmapRecord(const TEmfRecord& r) {
    switch (r.Type) {
        case EMR_BITBLT: DoBitBlt(r); break;
        case EMR_STRETCHBLT: DoStretchBlt(r); break;
        case EMR_SETDIBITSTODEVICE: DoSetDIBitsToDevice(r); break;
        case EMR_STRETCHDIBITS: DoStretchDIBits(r); break;
        case EMR_ALPHABLEND: DoAlphaBlend(r); break;
        default: return false;
    }
    return true;
}

void TPgrWmf::PlaceBitmap(const TBitmap& bitmap, float x, float y, float w, float h, float angle,
                          std::optional<TColor> key, const TBitmap* mask) {
    if (bitmap.Empty() || !Finite({x, y, w, h, angle})) return;
    TBitmap keyed;
    if (key && !KeyMask(bitmap, *key, keyed)) return;  // every pixel left as it was
    T.DrawBitmap(bitmap, x, y, w, h, angle, mask ? mask : keyed.Empty() ? nullptr : &keyed);
}

void TPgrWmf::PlaceInBox(const TBitmap& bitmap, std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy,
                         std::optional<TColor> key, bool mirrors, const TBitmap* mask) {
    const long double right = static_cast<long double>(x) + cx, bottom = static_cast<long double>(y) + cy;
    const TPgrPointF topLeft = MapPoint(x, y), topRight = MapPoint(right, y), bottomLeft = MapPoint(x, bottom);
    TBitmap reflected, reflectedMask;
    const auto reflect = [&](bool mirrored, bool flipped) {
        reflected = Reflected(bitmap, mirrored, flipped);
        if (mask) reflectedMask = Reflected(*mask, mirrored, flipped);
    };
    const auto maskOf = [&] { return reflectedMask.Empty() ? mask : &reflectedMask; };
    if (!Turned()) {
        // The picture upright in its box; mirrored or upside down when the box's mapped corners
        // run backwards.
        const TPgrPointF far = MapPoint(right, bottom);
        const bool mirrored = mirrors && far.X < topLeft.X, flipped = mirrors && far.Y < topLeft.Y;
        if (mirrored || flipped) reflect(mirrored, flipped);
        PlaceBitmap(reflected.Empty() ? bitmap : reflected, static_cast<float>(std::min(topLeft.X, far.X)),
                    static_cast<float>(std::min(topLeft.Y, far.Y)), static_cast<float>(std::fabs(far.X - topLeft.X)),
                    static_cast<float>(std::fabs(far.Y - topLeft.Y)), 0, key, maskOf());
        return;
    }
    // Turned with the world transform: the box's top edge gives the angle, and the picture turns
    // about its lower-left corner as the targets place pictures. When the transform mirrors as
    // well, the box's left edge runs up from its top edge: the picture, upside down, turns about
    // the top-left corner, which is then its lower-left one.
    const long double w = std::hypot(topRight.X - topLeft.X, topRight.Y - topLeft.Y);
    const long double h = std::hypot(bottomLeft.X - topLeft.X, bottomLeft.Y - topLeft.Y);
    const long double angle = std::atan2(topLeft.Y - topRight.Y, topRight.X - topLeft.X) * 180 / std::numbers::pi_v<long double>;
    const long double turn = (topRight.X - topLeft.X) * (bottomLeft.Y - topLeft.Y) -
                             (topRight.Y - topLeft.Y) * (bottomLeft.X - topLeft.X);
    const bool upsideDown = mirrors && turn < 0;
    if (upsideDown) reflect(false, true);
    const TPgrPointF& corner = upsideDown ? topLeft : bottomLeft;
    PlaceBitmap(upsideDown ? reflected : bitmap, static_cast<float>(corner.X), static_cast<float>(corner.Y - h),
                static_cast<float>(w), static_cast<float>(h), static_cast<float>(angle), key, maskOf());
}

void TPgrWmf::PlaceOredPicture() {
    if (!FOredPicture) return;
    const TOredPicture ored = std::move(*FOredPicture);
    FOredPicture.reset();
    PlaceInBox(ored.Bitmap, ored.X, ored.Y, ored.Cx, ored.Cy, LeftAsItWas(SRCPAINT));
}

void TPgrWmf::FallbackBox(const TEmfRecord& r) {
    const std::int64_t x = r.I32(24), y = r.I32(28), cx = r.I32(32), cy = r.I32(36);
    if (cx == 0 || cy == 0) {
        T.NewPath();
        return;
    }
    RectanglePath(x, y, x + cx, y + cy);
    T.Fill(frWinding);
}

// EMRBITBLT: bounds 8, xDest 24, yDest 28, cxDest 32, cyDest 36, dwRop 40, xSrc 44, ySrc 48,
// xformSrc 52, crBkColorSrc 76, iUsageSrc 80, offBmiSrc 84, cbBmiSrc 88, offBitsSrc 92, cbBitsSrc 96.
void TPgrWmf::DoBitBlt(const TEmfRecord& r) {
    const std::uint32_t rop = r.U32(40);
    if (!BitBltOperation(rop)) return;
    // The picture is not text: the brush colour comes back for it, the text colour after it.
    const bool inText = FTextContinue;
    SetTextMode(false);
    TDib dib;
    if (ReadDib(r, 84, r.U32(80), dib) && dib.CbBits != 0) {
        const std::int64_t w = dib.SourceWidth(Extent(r.I32(32))), h = dib.SourceHeight(Extent(r.I32(36)));
        TBitmap bitmap = FreshBitmap(w, h, pf24bit, StartColour(rop));
        if (!bitmap.Empty() && StretchDIBits(bitmap, 0, 0, bitmap.Width(), bitmap.Height(), r.I32(44), r.I32(48),
                                             bitmap.Width(), bitmap.Height(), dib.Bits, dib.CbBits, dib.Bmi, dib.CbBmi,
                                             dib.Usage, rop, clWhite))
            // A transfer without stretching: the picture's pixels are logical units from the
            // destination point, as far as its DIB has them.
            PlaceInBox(bitmap, r.I32(24), r.I32(28), r.I32(32) < 0 ? -w : w, r.I32(36) < 0 ? -h : h, LeftAsItWas(rop),
                       false);
    } else {
        // No source: the box in the brush colour, whatever the operation.
        if (r.I32(32) != 0 && r.I32(36) != 0) SendBrushColor(!MadeClip);
        FallbackBox(r);
    }
    SetTextMode(inText);
}

// EMRSTRETCHBLT: as EMRBITBLT, then cxSrc 100, cySrc 104. The whole DIB is stretched into the
// destination size (no larger than the DIB's); the source box is not used.
void TPgrWmf::DoStretchBlt(const TEmfRecord& r) {
    TDib dib;
    if (!ReadDib(r, 84, r.U32(80), dib) || r.U32(84) == 0 || r.U32(92) == 0) {
        FallbackBox(r);
        return;
    }
    TBitmap source;
    if (!DecodeDib(dib.Bmi, dib.CbBmi, dib.Bits, dib.CbBits, dib.Usage, source)) return;
    // Stretched up, the picture has no more detail than its DIB: it is made at most at the DIB's
    // size and scaled by the page, instead of at a destination size in logical units, which may
    // be hundreds of millions of pixels for a picture of a few.
    const std::uint32_t rop = r.U32(40);
    TBitmap bitmap =
        FreshBitmap(dib.SourceWidth(Extent(r.I32(32))), dib.SourceHeight(Extent(r.I32(36))), pf24bit, StartColour(rop));
    if (bitmap.Empty()) return;
    pagora::StretchBlt(bitmap, 0, 0, bitmap.Width(), bitmap.Height(), source, 0, 0, source.Width(), source.Height(),
                       rop, clWhite);
    PlaceInBox(bitmap, r.I32(24), r.I32(28), r.I32(32), r.I32(36), LeftAsItWas(rop));
}

// EMRSETDIBITSTODEVICE: bounds 8, xDest 24, yDest 28, xSrc 32, ySrc 36, cxSrc 40, cySrc 44,
// offBmiSrc 48, cbBmiSrc 52, offBitsSrc 56, cbBitsSrc 60, iUsageSrc 64, iStartScan 68, cScans 72.
void TPgrWmf::DoSetDIBitsToDevice(const TEmfRecord& r) {
    TDib dib;
    if (!ReadDib(r, 48, r.U32(64), dib)) return;
    // The DIB's header gives the whole picture's height even when its bits hold only a band of
    // scan lines, so it bounds the source box as for the other records.
    const std::int64_t w = dib.SourceWidth(Extent(r.I32(40))), h = dib.SourceHeight(Extent(r.I32(44)));
    if (w <= 0 || h <= 0 || h > std::numeric_limits<int>::max()) return;
    // Only the rows of the box that the record's scans fill are drawn: a picture sent in bands,
    // a record a band, is whole once every band is placed, and a header claiming millions of
    // rows around a few scans makes a bitmap of those scans only.
    const auto [first, end] = SetDIBitsBand(dib.Bmi, dib.CbBmi, dib.CbBits, static_cast<int>(h), r.I32(36), r.U32(68), r.U32(72));
    TBitmap bitmap = FreshBitmap(w, end - first);
    if (bitmap.Empty() || !SetDIBitsToDevice(bitmap, 0, static_cast<int>(-first), bitmap.Width(), static_cast<int>(h),
                                             r.I32(32), r.I32(36), r.U32(68), r.U32(72), dib.Bits, dib.CbBits, dib.Bmi,
                                             dib.CbBmi, dib.Usage))
        return;
    // The picture's box is the source size in logical units at the destination point; the scans
    // fill its rows from first to end.
    PlaceInBox(bitmap, r.I32(24), static_cast<std::int64_t>(r.I32(28)) + first, w, end - first, std::nullopt, false);
}

// EMRSTRETCHDIBITS: bounds 8, xDest 24, yDest 28, xSrc 32, ySrc 36, cxSrc 40, cySrc 44,
// offBmiSrc 48, cbBmiSrc 52, offBitsSrc 56, cbBitsSrc 60, iUsageSrc 64, dwRop 68, cxDest 72,
// cyDest 76.
void TPgrWmf::DoStretchDIBits(const TEmfRecord& r) {
    TDib dib;
    if (!ReadDib(r, 48, r.U32(64), dib)) return;
    const std::uint32_t rop = r.U32(68);
    const std::int64_t cxSrc = Extent(r.I32(40)), cySrc = Extent(r.I32(44));
    const bool mono = dib.BitCount() == 1;
    TBitmap bitmap;
    if (mono) {
        // A black-and-white picture stays one: the whole DIB size (rows of a top-down DIB
        // count as rows), the source box stretched into it, stored as a fax image.
        bitmap = FreshBitmap(dib.Width(), Extent(dib.Height()), pf1bit, StartColour(rop));
        if (bitmap.Empty() ||
            !StretchDIBits(bitmap, 0, 0, bitmap.Width(), bitmap.Height(), r.I32(32), r.I32(36),
                           static_cast<int>(std::min<std::int64_t>(cxSrc, 0x7FFFFFFF)),
                           static_cast<int>(std::min<std::int64_t>(cySrc, 0x7FFFFFFF)), dib.Bits, dib.CbBits, dib.Bmi,
                           dib.CbBmi, dib.Usage, rop, clWhite))
            return;
    } else {
        bitmap = FreshBitmap(dib.SourceWidth(cxSrc), dib.SourceHeight(cySrc), pf24bit, StartColour(rop));
        if (bitmap.Empty() || !StretchDIBits(bitmap, 0, 0, bitmap.Width(), bitmap.Height(), r.I32(32), r.I32(36),
                                             bitmap.Width(), bitmap.Height(), dib.Bits, dib.CbBits, dib.Bmi, dib.CbBmi,
                                             dib.Usage, rop, clWhite))
            return;
    }
    const std::int64_t x = r.I32(24), y = r.I32(28), cx = r.I32(72), cy = r.I32(76);
    if (rop == SRCAND && FOredPicture && FOredPicture->X == x && FOredPicture->Y == y && FOredPicture->Cx == cx &&
        FOredPicture->Cy == cy && FOredPicture->Bitmap.Width() == bitmap.Width() &&
        FOredPicture->Bitmap.Height() == bitmap.Height()) {
        // The mask ORed in first whitens what the picture covers and leaves the rest, where its
        // pixels are dark; the picture ANDed over it then shows as itself there.
        const TBitmap mask = DarkMask(FOredPicture->Bitmap);
        FOredPicture.reset();
        PlaceInBox(bitmap, x, y, cx, cy, std::nullopt, true, &mask);
        return;
    }
    PlaceOredPicture();
    if (rop == SRCPAINT && !mono) {
        FOredPicture = TOredPicture{std::move(bitmap), x, y, cx, cy};
        return;
    }
    PlaceInBox(bitmap, x, y, cx, cy, LeftAsItWas(rop));
}

// EMRALPHABLEND: as EMRSTRETCHBLT, with the BLENDFUNCTION in place of dwRop (offset 40). The
// blend is our own and always there: the picture is blended over a white bitmap.
void TPgrWmf::DoAlphaBlend(const TEmfRecord& r) {
    TDib dib;
    if (r.I32(100) == 0 || r.I32(104) == 0 || !ReadDib(r, 84, r.U32(80), dib)) {
        FallbackBox(r);
        return;
    }
    TBitmap source;
    if (!DecodeDib(dib.Bmi, dib.CbBmi, dib.Bits, dib.CbBits, dib.Usage, source)) return;
    const std::int64_t w = dib.SourceWidth(Extent(r.I32(100))), h = dib.SourceHeight(Extent(r.I32(104)));
    TBitmap bitmap = FreshBitmap(w, h);
    if (bitmap.Empty()) return;
    // Source rows of a bottom-up DIB count from its bottom row.
    const std::int64_t top = dib.Height() > 0 ? source.Height() - static_cast<std::int64_t>(r.I32(48)) - h : r.I32(48);
    if (top >= -0x7FFFFFFFLL && top <= 0x7FFFFFFFLL) {
        const BLENDFUNCTION blend{r.U8(40), r.U8(41), r.U8(42), r.U8(43)};
        pagora::AlphaBlend(bitmap, 0, 0, bitmap.Width(), bitmap.Height(), source, r.I32(44), static_cast<int>(top),
                           bitmap.Width(), bitmap.Height(), blend);
    }
    PlaceInBox(bitmap, r.I32(24), r.I32(28), r.I32(32), r.I32(36), std::nullopt, false);
}

}  // namespace pagora
