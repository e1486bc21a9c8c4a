#pragma once
// Bitmaps: pictures held as rows of pixels in memory, the form in which pixels travel between the
// image builders, the TIFF import and the metafile code, plus our own reader of BMP files.
//
// A TBitmap owns its pixels and its palette and can be copied. Rows are stored top-down: scan
// line 0 is the picture's top row. Each row is padded to a multiple of four bytes, as in a
// device-independent bitmap, so a BMP row can be copied as it is. Pixel layouts:
//   pf1bit, pf4bit, pf8bit  palette indices, the first pixel in the most significant bits
//   pf15bit                 16-bit little-endian words, 5 bits each of red, green, blue (xRRRRRGGGGGBBBBB)
//   pf16bit                 16-bit little-endian words, 5-6-5 bits of red, green, blue
//   pf24bit                 blue, green, red bytes
//   pf32bit                 blue, green, red, alpha bytes
// Every size that comes from outside (a BMP file, a caller) is checked before memory is touched.

#include <pagora/PgrClasses.h>
#include <pagora/PgrGraphics.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pagora {

class TBitmap;

// Raised for a picture file that cannot be read: its message says what is wrong.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// A picture that can be drawn into a bitmap: the common base of TBitmap and TJPEGImage.
class TGraphic {
public:
    virtual ~TGraphic() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    bool Empty() const { return Width() == 0 || Height() == 0; }
    // Replaces dest's content with this picture's pixels.
    virtual void AssignTo(TBitmap& dest) const = 0;

protected:
    TGraphic() = default;
    TGraphic(const TGraphic&) = default;
    TGraphic& operator=(const TGraphic&) = default;
};

// pfDevice stands for the reference screen's depth, which is 32 bits here; pfCustom is never the
// format of a bitmap and is refused by SetPixelFormat.
enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// A pixel is white in a monochrome conversion when its luminance, (299 R + 587 G + 114 B) / 1000
// rounded to the nearest integer, is at least this value; darker pixels become black.
inline constexpr int MonochromeThreshold = 128;

// The largest picture the library accepts, in pixels (width times height): 2^28, a gigabyte of
// 32-bit pixels.
inline constexpr std::int64_t MaxBitmapPixels = std::int64_t{1} << 28;
// The message of EInvalidGraphic for a picture over that limit.
inline constexpr const char* BitmapTooLargeMessage = "Bitmap too large";

namespace detail {
// A bitmap's pixel bytes, all 0 when made. They come from calloc, which hands out large blocks
// as fresh zero pages without writing them: a compressed picture of a huge size that sets few of
// its pixels costs the pages it touches, not a write of every byte.
class TPixelBuffer {
public:
    TPixelBuffer() = default;
    explicit TPixelBuffer(std::size_t size);
    TPixelBuffer(const TPixelBuffer& other);
    TPixelBuffer& operator=(const TPixelBuffer& other);
    TPixelBuffer(TPixelBuffer&& other) noexcept
        : FData(std::move(other.FData)), FSize(std::exchange(other.FSize, 0)) {}
    TPixelBuffer& operator=(TPixelBuffer&& other) noexcept {
        FData = std::move(other.FData);
        FSize = std::exchange(other.FSize, 0);
        return *this;
    }

    std::uint8_t* data() { return FData.get(); }
    const std::uint8_t* data() const { return FData.get(); }
    std::size_t size() const { return FSize; }
    std::uint8_t& operator[](std::size_t i) { return FData[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return FData[i]; }

private:
    struct TFree {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], TFree> FData;
    std::size_t FSize = 0;
};
}  // namespace detail

// Luminance of a colour (0 to 255) as the monochrome conversion uses it.
int ColorLuminance(TColor color);

class TBitmap : public TGraphic {
public:
    // An empty 32-bit bitmap (0 by 0 pixels).
    TBitmap() = default;
    // A bitmap of the given format and size, every byte 0 (black, or palette entry 0).
    TBitmap(TPixelFormat format, int width, int height);

    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    // Changing the size keeps the pixels of the area the old and new sizes share; new pixels
    // are 0. A negative size or one over MaxBitmapPixels raises EInvalidGraphic.
    void SetWidth(int width) { SetSize(width, FHeight); }
    void SetHeight(int height) { SetSize(FWidth, height); }
    void SetSize(int width, int height);

    TPixelFormat PixelFormat() const { return FFormat; }
    // Converts the pixels to the new format. Colours are kept where the new format can hold them;
    // going to fewer colours maps each pixel to the nearest palette colour, and to 1 bit by
    // luminance against MonochromeThreshold. Between indexed formats the indices and the palette
    // are kept whenever the new format has room for every palette entry (always from 1 or 4 bits
    // to 8). An indexed format gets a default palette when it has none: black and white for 1
    // bit, the sixteen standard colours for 4 bits, a 6 x 6 x 6 colour cube and 40 greys for 8.
    void SetPixelFormat(TPixelFormat format);
    static int BitsPerPixel(TPixelFormat format);
    int BitsPerPixel() const { return BitsPerPixel(FFormat); }

    // True for a 1-bit bitmap whose palette is black and white (in either order).
    bool Monochrome() const;
    // True converts the picture to 1 bit per pixel by luminance (MonochromeThreshold) with the
    // palette black (index 0) and white (index 1); False turns a monochrome bitmap into a 32-bit one.
    void SetMonochrome(bool value);

    // Row y, 0 being the top row; raises EListError outside 0 .. Height - 1.
    std::uint8_t* ScanLine(int y);
    const std::uint8_t* ScanLine(int y) const;
    // Bytes from one row to the next (the row's pixels padded to a multiple of 4).
    std::size_t RowStride() const { return FStride; }
    // Bytes of one row that hold pixels: (Width * bits per pixel + 7) div 8.
    std::size_t RowBytes() const;

    // The palette of an indexed bitmap; at most 2^bits entries, empty for the other formats.
    const std::vector<TColor>& Palette() const { return FPalette; }
    // Raises EInvalidGraphic when there are more entries than the format allows.
    void SetPalette(std::vector<TColor> palette);
    // The palette colour of index i, or black past the palette's end.
    TColor PaletteColor(int index) const;

    // The colour of one pixel; raises EListError outside the picture.
    TColor Pixels(int x, int y) const;
    void SetPixels(int x, int y, TColor color);
    // Paints every pixel with the colour (the nearest palette colour in an indexed bitmap).
    void Fill(TColor color);

    // Copies another picture into this bitmap (a JPEG picture is decoded to 24 bits).
    void Assign(const TGraphic& source) { source.AssignTo(*this); }
    void AssignTo(TBitmap& dest) const override;

    // Reads a BMP file: core (12-byte) and OS/2 headers, info headers of 40, 52, 56, 108 and 124
    // bytes, uncompressed, RLE4, RLE8 and bit-field pixels, bottom-up or top-down rows. A file
    // that is damaged or asks for more than the library accepts raises EInvalidGraphic.
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    // The same from bytes in memory.
    void LoadFromBuffer(const std::uint8_t* data, std::size_t size);

private:
    void Allocate(TPixelFormat format, int width, int height);
    std::uint8_t NearestIndex(TColor color) const;

    TPixelFormat FFormat = pf32bit;
    int FWidth = 0;
    int FHeight = 0;
    std::size_t FStride = 0;
    detail::TPixelBuffer FPixels;
    std::vector<TColor> FPalette;
};

namespace detail {
// The bytes from the stream's position to its end, for the picture readers; a rest longer than
// 2 GiB, which no picture the library accepts needs, raises EInvalidGraphic with the message given.
std::vector<std::uint8_t> ReadPictureBytes(TStream& stream, const char* tooLarge);
}  // namespace detail

}  // namespace pagora
