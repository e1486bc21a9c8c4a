/*
 * Holds a bitmap's pixels as rows of packed palette indices or direct colours, converts them
 * between pixel formats and reads BMP data into them. Rows are stored top first, each padded to a
 * multiple of four bytes, and new pixel memory starts zeroed, which several routines rely on. The
 * index and direct-colour helpers at the top do the bit packing, and the pixel, fill, conversion
 * and loading methods go through them or copy bytes when the layouts agree. Conversions and
 * loading build a separate bitmap and move it over the current one at the end. Loading from a file
 * or stream gathers the bytes first and hands them to the buffer parser, which checks sizes before
 * it allocates pixels.
 */
#include <pagora/PgrBitmap.h>
#include "platform/PgrBytes.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>

namespace pagora {

namespace {

// A TColor carries red in its lowest byte, then green, then blue; whatever sits in the top byte is
// dropped by these three.
int redOf(TColor c) { return c & 0xFF; }
int greenOf(TColor c) { return (c >> 8) & 0xFF; }
int blueOf(TColor c) { return (c >> 16) & 0xFF; }

bool isIndexed(TPixelFormat f) { return f == pf1bit || f == pf4bit || f == pf8bit; }

// Widens a value of `bits` bits to 8 by repeating its bits, so that all ones stays 255.
int widen(std::uint32_t v, int bits) {
    // No bits means the channel is absent, and it reads as 0. It also keeps the loop below from
    // running forever.
    if (bits <= 0) return 0;
    // Wider channels keep their eight highest bits.
    if (bits >= 8) return static_cast<int>(v >> (bits - 8)) & 0xFF;
    std::uint32_t out = 0;
    int filled = 0;
    // For 5 bits, 16 (10000) is repeated to 1000010000, which is 528 with 10 bits filled; dropping
    // the lowest 2 gives 132. In the same way 31 gives 1023 and then 255.
    while (filled < 8) {
        out = (out << bits) | v;
        filled += bits;
    }
    return static_cast<int>(out >> (filled - 8)) & 0xFF;
}

// Bytes from one row to the next, rounded up to whole 32-bit words. Three 24-bit pixels take 72
// bits, so (72 + 31) / 32 = 3 words, or 12 bytes. The product is formed in 64 bits so that a large
// width cannot overflow an int.
std::size_t strideFor(TPixelFormat format, int width) {
    const std::uint64_t bits = static_cast<std::uint64_t>(width) * static_cast<unsigned>(TBitmap::BitsPerPixel(format));
    return static_cast<std::size_t>((bits + 31) / 32 * 4);
}

// Direct-colour formats get an empty palette.
std::vector<TColor> defaultPalette(TPixelFormat format) {
    std::vector<TColor> pal;
    if (format == pf1bit) {
        pal = {clBlack, clWhite};
    } else if (format == pf4bit) {
        pal = {clBlack, clMaroon, clGreen, clOlive, clNavy, clPurple, clTeal, clGray,
               clSilver, clRed, clLime, clYellow, clBlue, clFuchsia, clAqua, clWhite};
    } else if (format == pf8bit) {
        // A 6 by 6 by 6 colour cube with steps of 51 comes first, so entry 36r + 6g + b holds that
        // mix and the cube fills 216 entries.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) pal.push_back(RGB(r * 51, g * 51, b * 51));
        // Forty greys bring the total to 256. They run from 6 (275 / 41) to 249 (10220 / 41),
        // because black and white are already the first and last entries of the cube.
        for (int i = 1; i <= 40; ++i) {
            const int v = (i * 255 + 20) / 41;
            pal.push_back(RGB(v, v, v));
        }
    }
    return pal;
}

// The leftmost pixel sits in the highest bits of a byte. At 1 bit, x = 10 is found in byte 1 after
// a shift of 5; at 4 bits, even x uses the high half. The caller must keep x inside the row.
int readIndex(const std::uint8_t* row, int bpp, int x) {
    switch (bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
    default: return row[x];
    }
}

// Clears the pixel's own bits before setting them, so its neighbours in the same byte survive. An
// index too large for 1 or 4 bits is cut to its low bits.
void writeIndex(std::uint8_t* row, int bpp, int x, int index) {
    switch (bpp) {
    case 1: {
        const int shift = 7 - (x & 7);
        row[x >> 3] = static_cast<std::uint8_t>((row[x >> 3] & ~(1 << shift)) | ((index & 1) << shift));
        break;
    }
    case 4: {
        const int shift = (x & 1) ? 0 : 4;
        row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & ~(0x0F << shift)) | ((index & 0x0F) << shift));
        break;
    }
    default: row[x] = static_cast<std::uint8_t>(index);
    }
}

// Colour of a pixel of a direct-colour row (15, 16, 24, 32 bits); alpha is not part of a TColor.
TColor readDirect(const std::uint8_t* row, TPixelFormat f, int x) {
    switch (f) {
    // Red lies in bits 10 to 14, green in 5 to 9 and blue in 0 to 4; the top bit is ignored.
    case pf15bit: {
        const unsigned w = Le16(row + 2 * x);
        return RGB(widen((w >> 10) & 31, 5), widen((w >> 5) & 31, 5), widen(w & 31, 5));
    }
    // Green has six bits here, so red starts one bit higher than in the 15-bit layout.
    case pf16bit: {
        const unsigned w = Le16(row + 2 * x);
        return RGB(widen((w >> 11) & 31, 5), widen((w >> 5) & 63, 6), widen(w & 31, 5));
    }
    case pf24bit: return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    default: return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
}

// The reverse of readDirect. The 15- and 16-bit formats drop the low bits of each channel, so a
// colour read back may differ slightly: red 100 is stored as 12 and reads as 99.
void writeDirect(std::uint8_t* row, TPixelFormat f, int x, TColor c) {
    const int r = redOf(c), g = greenOf(c), b = blueOf(c);
    switch (f) {
    case pf15bit: {
        const unsigned w = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        PutLe16(row + 2 * x, static_cast<std::uint16_t>(w));
        break;
    }
    case pf16bit: {
        const unsigned w = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        PutLe16(row + 2 * x, static_cast<std::uint16_t>(w));
        break;
    }
    case pf24bit:
        row[3 * x] = static_cast<std::uint8_t>(b);
        row[3 * x + 1] = static_cast<std::uint8_t>(g);
        row[3 * x + 2] = static_cast<std::uint8_t>(r);
        break;
    // The fourth byte is left as it was, so a caller that cares about alpha has to write it
    // separately.
    default:
        row[4 * x] = static_cast<std::uint8_t>(b);
        row[4 * x + 1] = static_cast<std::uint8_t>(g);
        row[4 * x + 2] = static_cast<std::uint8_t>(r);
        break;
    }
}

// Finds the entry with the smallest squared RGB distance. The strict comparison lets the lowest
// index win a tie, and an empty palette yields 0. The result fits a byte as long as the palette
// has no more than 256 entries.
std::uint8_t nearestIn(const std::vector<TColor>& palette, TColor c) {
    int best = 0;
    long bestDist = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const long dr = redOf(palette[i]) - redOf(c), dg = greenOf(palette[i]) - greenOf(c),
                   db = blueOf(palette[i]) - blueOf(c);
        const long d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<int>(i);
            if (d == 0) break;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// Turns pfDevice into a concrete 32-bit format and refuses values outside the range, so the code
// after it can rely on a real layout. The range test depends on the order of the enum's values.
TPixelFormat checkedFormat(TPixelFormat format) {
    if (format == pfDevice) return pf32bit;
    if (format < pf1bit || format > pf32bit) throw EInvalidGraphic("Invalid pixel format");
    return format;
}

}  // namespace

// The weights add up to 1000 and the 500 rounds to nearest, so the result stays within 0 to 255:
// white gives 255 and pure red (76245 + 500) / 1000 = 76.
int ColorLuminance(TColor color) {
    return (299 * redOf(color) + 587 * greenOf(color) + 114 * blueOf(color) + 500) / 1000;
}

int TBitmap::BitsPerPixel(TPixelFormat format) {
    switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
    }
}

// Zeroed memory is part of the contract: new pixels, row padding and the places skipped by
// compressed data are expected to be 0. A size of 0 allocates nothing.
detail::TPixelBuffer::TPixelBuffer(std::size_t size) : FSize(size) {
    if (size == 0) return;
    FData.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
    if (!FData) throw std::bad_alloc();
}

detail::TPixelBuffer::TPixelBuffer(const TPixelBuffer& other) : TPixelBuffer(other.FSize) {
    if (FSize > 0) std::memcpy(FData.get(), other.FData.get(), FSize);
}

detail::TPixelBuffer& detail::TPixelBuffer::operator=(const TPixelBuffer& other) {
    // The copy is made before anything is replaced, so a failed allocation leaves this buffer as
    // it was.
    if (this != &other) *this = TPixelBuffer(other);
    return *this;
}

// Must stay paired with the calloc in the constructor.
void detail::TPixelBuffer::TFree::operator()(std::uint8_t* p) const { std::free(p); }

TBitmap::TBitmap(TPixelFormat format, int width, int height) {
    format = checkedFormat(format);
    Allocate(format, width, height);
    FPalette = defaultPalette(format);
}

// Replaces pixels, size and format but not the palette, which the caller has to set. The fields
// change only after the new buffer exists, so a throw here leaves them untouched.
void TBitmap::Allocate(TPixelFormat format, int width, int height) {
    if (width < 0 || height < 0) throw EInvalidGraphic("Invalid bitmap size");
    // Widened first, because the product of two ints could overflow before the comparison.
    if (static_cast<std::int64_t>(width) * height > MaxBitmapPixels) throw EInvalidGraphic(BitmapTooLargeMessage);
    const std::size_t stride = strideFor(format, width);
    FPixels = detail::TPixelBuffer(stride * static_cast<std::size_t>(height));
    FStride = stride;
    FWidth = width;
    FHeight = height;
    FFormat = format;
}

// Keeps the top left part that both sizes share, along with format and palette. Added pixels are
// 0, which in an indexed format means palette entry 0.
void TBitmap::SetSize(int width, int height) {
    if (width == FWidth && height == FHeight) return;
    TBitmap old = std::move(*this);
    Allocate(old.FFormat, width, height);
    FPalette = std::move(old.FPalette);
    const int rows = std::min(height, old.FHeight);
    // Taking the old row without its padding keeps stray padding bytes from turning into visible
    // pixels when the bitmap grows. Going from 5 to 12 pixels at 1 bit copies one byte, and the
    // loop below then clears pixels 5, 6 and 7.
    const std::size_t bytes = std::min(old.RowBytes(), FStride);
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = &FPixels[y * FStride];
        std::memcpy(row, &old.FPixels[y * old.FStride], bytes);
        // The last shared byte of a 1- or 4-bit row may hold bits past the old width; new pixels are 0.
        for (int x = old.FWidth; x < width && x % 8 != 0 && BitsPerPixel() < 8; ++x) writeIndex(row, BitsPerPixel(), x, 0);
    }
}

// Bytes of a row that hold pixels, without the padding: three 24-bit pixels need 9 although the
// stride is 12.
std::size_t TBitmap::RowBytes() const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(FWidth) * BitsPerPixel() + 7) / 8);
}

// Row 0 is the top row. The pointer refers to the current pixel buffer, so it must not be kept
// across a change of size or format.
std::uint8_t* TBitmap::ScanLine(int y) {
    if (y < 0 || y >= FHeight) throw EListError(y);
    return FPixels.data() + static_cast<std::size_t>(y) * FStride;
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
    if (y < 0 || y >= FHeight) throw EListError(y);
    return FPixels.data() + static_cast<std::size_t>(y) * FStride;
}

void TBitmap::SetPalette(std::vector<TColor> palette) {
    // Allows 2, 16 or 256 entries by depth, and 0 for direct formats, which therefore accept only
    // an empty palette. A shorter palette is fine, since PaletteColor supplies black for the
    // missing entries.
    const std::size_t most = isIndexed(FFormat) ? std::size_t{1} << BitsPerPixel() : 0;
    if (palette.size() > most) throw EInvalidGraphic("Palette too large for the pixel format");
    FPalette = std::move(palette);
}

TColor TBitmap::PaletteColor(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < FPalette.size() ? FPalette[index] : clBlack;
}

std::uint8_t TBitmap::NearestIndex(TColor color) const {
    // A black and white bitmap decides by brightness against the threshold, not by colour
    // distance, as SetMonochrome does.
    if (FFormat == pf1bit && Monochrome()) {
        const bool white = ColorLuminance(color) >= MonochromeThreshold;
        // Works for either palette order. With white at 0 and black at 1 the left comparison is
        // false, so a bright colour gives false == true and index 0, which is white.
        return (ColorLuminance(PaletteColor(1)) >= ColorLuminance(PaletteColor(0))) == white ? 1 : 0;
    }
    return nearestIn(FPalette, color);
}

TColor TBitmap::Pixels(int x, int y) const {
    // Only x needs a test here; ScanLine checks y.
    if (x < 0 || x >= FWidth) throw EListError(x);
    const std::uint8_t* row = ScanLine(y);
    if (isIndexed(FFormat)) return PaletteColor(readIndex(row, BitsPerPixel(), x));
    return readDirect(row, FFormat, x);
}

void TBitmap::SetPixels(int x, int y, TColor color) {
    if (x < 0 || x >= FWidth) throw EListError(x);
    std::uint8_t* row = ScanLine(y);
    if (isIndexed(FFormat))
        writeIndex(row, BitsPerPixel(), x, NearestIndex(color));
    else
        writeDirect(row, FFormat, x, color);
}

// Encodes the colour into the first row and copies that row downwards, so the palette search runs
// once for the whole bitmap.
void TBitmap::Fill(TColor color) {
    if (FWidth == 0 || FHeight == 0) return;
    std::uint8_t* first = FPixels.data();
    if (isIndexed(FFormat)) {
        const int index = NearestIndex(color);
        for (int x = 0; x < FWidth; ++x) writeIndex(first, BitsPerPixel(), x, index);
    } else {
        for (int x = 0; x < FWidth; ++x) writeDirect(first, FFormat, x, color);
    }
    for (int y = 1; y < FHeight; ++y) std::memcpy(&FPixels[y * FStride], first, FStride);
}

// True for black and white in either order, ignoring the top byte of the entries. A missing entry
// counts as black, so a palette of white alone qualifies too.
bool TBitmap::Monochrome() const {
    if (FFormat != pf1bit) return false;
    const TColor a = PaletteColor(0) & 0xFFFFFF, b = PaletteColor(1) & 0xFFFFFF;
    return (a == clBlack && b == clWhite) || (a == clWhite && b == clBlack);
}

void TBitmap::SetMonochrome(bool value) {
    if (value) {
        // Returning early needs black at entry 0; a bitmap with white first is rebuilt so that the
        // result has the standard order.
        if (FFormat == pf1bit && Monochrome() && FPalette.size() == 2 && FPalette[0] == clBlack) return;
        TBitmap mono(pf1bit, FWidth, FHeight);
        for (int y = 0; y < FHeight; ++y) {
            std::uint8_t* dst = mono.ScanLine(y);
            // The new bitmap starts with index 0, black, everywhere, so only bright pixels have to
            // be written.
            for (int x = 0; x < FWidth; ++x)
                if (ColorLuminance(Pixels(x, y)) >= MonochromeThreshold) writeIndex(dst, 1, x, 1);
        }
        *this = std::move(mono);
    } else if (Monochrome()) {
        SetPixelFormat(pf32bit);
    }
}

// Tries the cheapest route that fits: keep the indices, reduce to black and white, match against a
// default palette, or rewrite as direct colour. The order matters, as a 1-bit target reaches the
// brightness test only if its indices could not be kept.
void TBitmap::SetPixelFormat(TPixelFormat format) {
    format = checkedFormat(format);
    if (format == FFormat) return;
    const int oldBpp = BitsPerPixel(), newBpp = BitsPerPixel(format);
    TBitmap out;
    // Allocate is used instead of the sized constructor, so the palette of the result stays empty
    // unless a branch fills it.
    out.Allocate(format, FWidth, FHeight);

    if (isIndexed(FFormat) && isIndexed(format) &&
        (newBpp >= oldBpp || FPalette.size() <= (std::size_t{1} << newBpp))) {
        // Indices survive: the new format has room for every palette entry. Pixels whose index
        // lies past a shorter palette keep it only when it still fits.
        out.FPalette = FPalette;
        // From 8 to 4 bits the limit is 15, so a stray index of 200 becomes 15 instead of being
        // cut to its low bits, which would give 8.
        const int most = (1 << newBpp) - 1;
        for (int y = 0; y < FHeight; ++y) {
            const std::uint8_t* src = ScanLine(y);
            std::uint8_t* dst = out.ScanLine(y);
            for (int x = 0; x < FWidth; ++x) writeIndex(dst, newBpp, x, std::min(readIndex(src, oldBpp, x), most));
        }
        *this = std::move(out);
        return;
    }
    if (format == pf1bit) {
        SetMonochrome(true);
        return;
    }
    if (isIndexed(format)) {
        out.FPalette = defaultPalette(format);
        // Each search may walk 256 entries, so the answer is remembered and a distinct colour is
        // searched for once.
        std::unordered_map<TColor, std::uint8_t> cache;
        for (int y = 0; y < FHeight; ++y) {
            std::uint8_t* dst = out.ScanLine(y);
            for (int x = 0; x < FWidth; ++x) {
                const TColor c = Pixels(x, y);
                auto it = cache.find(c);
                if (it == cache.end()) it = cache.emplace(c, nearestIn(out.FPalette, c)).first;
                writeIndex(dst, newBpp, x, it->second);
            }
        }
        *this = std::move(out);
        return;
    }
    for (int y = 0; y < FHeight; ++y) {
        const std::uint8_t* src = ScanLine(y);
        std::uint8_t* dst = out.ScanLine(y);
        // Both layouts start with blue, green and red, so three bytes can be copied as they are.
        // In the other direction the fourth byte keeps the 0 of the fresh buffer.
        if (FFormat == pf32bit && format == pf24bit) {
            for (int x = 0; x < FWidth; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
        } else if (FFormat == pf24bit && format == pf32bit) {
            for (int x = 0; x < FWidth; ++x) std::memcpy(dst + 4 * x, src + 3 * x, 3);
        } else if (isIndexed(FFormat)) {
            for (int x = 0; x < FWidth; ++x) writeDirect(dst, format, x, PaletteColor(readIndex(src, oldBpp, x)));
        } else {
            for (int x = 0; x < FWidth; ++x) writeDirect(dst, format, x, readDirect(src, FFormat, x));
        }
    }
    *this = std::move(out);
}

void TBitmap::AssignTo(TBitmap& dest) const {
    if (&dest != this) dest = *this;
}

void TBitmap::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}

void TBitmap::LoadFromStream(TStream& stream) {
    const auto data = detail::ReadPictureBytes(stream, "Bitmap image is not valid: file too large");
    LoadFromBuffer(data.data(), data.size());
}

// Takes everything from the current position to the end of the stream, not just the bytes of one
// picture. The 2 GiB limit is tested before the memory is requested, and a position past the end
// counts as no data.
std::vector<std::uint8_t> detail::ReadPictureBytes(TStream& stream, const char* tooLarge) {
    const std::int64_t left = stream.Size() - stream.Position();
    if (left > (std::int64_t{1} << 31)) throw EInvalidGraphic(tooLarge);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max<std::int64_t>(left, 0)));
    stream.ReadBuffer(data.data(), data.size());
    return data;
}

// ---- BMP reader ----

namespace {

[[noreturn]] void badBmp(const char* why) { throw EInvalidGraphic(std::string("Bitmap image is not valid: ") + why); }

std::int32_t i32(const std::uint8_t* p) { return static_cast<std::int32_t>(Le32(p)); }

enum : std::uint32_t { biRGB = 0, biRLE8 = 1, biRLE4 = 2, biBitfields = 3, biAlphaBitfields = 6 };

// One colour channel described by a bit mask of a bit-field pixel.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    // A channel without a mask has no bits and so reads as 0.
    int Value(std::uint32_t pixel) const { return widen((pixel & mask) >> shift, bits); }
};

// For 0x07E0 the shift is 5 and the bit count 6; 0x07E0 >> 5 is 0x3F, which equals six ones, so
// the mask is accepted. A mask of 5 has two bits but is not equal to 3, and is refused.
Channel channelOf(std::uint32_t mask, int bpp) {
    Channel c;
    // Has to come first, since an empty mask would lead to shifts by 32 below, which C++ leaves
    // undefined.
    if (mask == 0) return c;
    if (bpp < 32 && (mask >> bpp) != 0) badBmp("bit masks outside the pixel");
    c.mask = mask;
    c.shift = std::countr_zero(mask);
    c.bits = std::popcount(mask);
    if ((mask >> c.shift) != (std::uint32_t{0xFFFFFFFF} >> (32 - c.bits))) badBmp("bit masks not contiguous");
    return c;
}

// Decodes RLE8 or RLE4 data of a picture w by h (bottom-up order) into an indexed bitmap of
// that size. Without a bitmap it only checks the data, raising what decoding would: a few bytes
// may claim a huge picture, and damaged data is then refused before its pixels are allocated.
void decodeRle(const std::uint8_t* p, const std::uint8_t* end, int bpp, int w, int h, TBitmap* bmp) {
    // Runs may reach into the row's padding to a multiple of four bytes, as some writers code the
    // padding too; those pixels are dropped. A run beyond the padding is damage.
    const std::int64_t rowEnd = static_cast<std::int64_t>(strideFor(bpp == 8 ? pf8bit : pf4bit, w)) * 8 / bpp;
    std::int64_t x = 0;
    int y = 0;  // y counts rows from the bottom
    // Called only when there is a bitmap. It advances x even for dropped padding pixels, so x
    // moves exactly as it does in the checking pass. The row is flipped because y counts from the
    // bottom.
    auto put = [&](int index) {
        if (x < w) writeIndex(bmp->ScanLine(h - 1 - y), bpp, static_cast<int>(x), index);
        ++x;
    };
    for (;;) {
        if (end - p < 2) {
            if (y >= h) return;  // every row is complete; the end-of-bitmap code is missing
            badBmp("compressed data past the end of the file");
        }
        const int count = p[0], value = p[1];
        p += 2;
        // A run repeats one byte: 03 07 gives three pixels of index 7 at 8 bits. At 4 bits the two
        // halves alternate, so 05 12 gives 1, 2, 1, 2, 1.
        if (count > 0) {
            if (y >= h) badBmp("compressed run below the last row");
            if (x + count > rowEnd) badBmp("compressed run past the end of the row");
            if (bmp) {
                for (int i = 0; i < count; ++i) put(bpp == 8 ? value : ((i & 1) ? value & 0x0F : value >> 4));
            } else {
                x += count;
            }
            continue;
        }
        if (value == 0) {  // end of line
            // y may reach h here without an error, as the last row can be closed before the end
            // code; a run that follows is refused.
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return;
        } else if (value == 2) {  // move right and up
            if (end - p < 2) badBmp("compressed data past the end of the file");
            x += p[0];
            y += p[1];
            p += 2;
            // Landing exactly at the start of the row above the picture is accepted, since nothing
            // has been drawn there. Skipped pixels keep index 0.
            if (x > rowEnd || y > h || (y == h && x > 0)) badBmp("compressed data moves past the image");
        } else {  // a literal run of `value` pixels, padded to a 16-bit boundary
            // Values 0 to 2 are taken by the codes above, so at least three pixels follow. Five
            // pixels at 4 bits take 3 bytes padded to 4; at 8 bits they take 5 padded to 6.
            const int bytes = bpp == 8 ? value : (value + 1) / 2;
            const int padded = bytes + (bytes & 1);
            if (end - p < padded) badBmp("compressed data past the end of the file");
            if (y >= h) badBmp("compressed run below the last row");
            if (x + value > rowEnd) badBmp("compressed run past the end of the row");
            if (bmp) {
                for (int i = 0; i < value; ++i) put(bpp == 8 ? p[i] : ((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4));
            } else {
                x += value;
            }
            p += padded;
        }
    }
}

}  // namespace

// Parses into local variables and assigns the finished bitmap last, so data that is refused leaves
// the present picture unchanged.
void TBitmap::LoadFromBuffer(const std::uint8_t* data, std::size_t size) {
    // The 14-byte file header plus the smallest picture header, 12 bytes, which also covers the
    // fixed reads just below.
    if (size < 14 + 12) badBmp("file too short");
    if (data[0] != 'B' || data[1] != 'M') badBmp("not a BMP file");
    const std::uint64_t offBits = Le32(data + 10);
    const std::uint32_t hdrSize = Le32(data + 14);
    const std::uint8_t* hdr = data + 14;
    // Once this holds, the fields read below lie inside the data, because each is read only for a
    // header size that contains it.
    if (14 + static_cast<std::uint64_t>(hdrSize) > size) badBmp("header past the end of the file");

    std::int64_t width = 0, height = 0;
    int bpp = 0;
    std::uint32_t compression = biRGB, colorsUsed = 0;
    unsigned entrySize = 4;
    std::uint64_t maskBytes = 0;  // bit masks stored after a 40-byte header
    std::uint32_t masks[4] = {0, 0, 0, 0};
    // The oldest header stores sizes as unsigned 16-bit values, so its rows are always bottom-up,
    // and its palette entries have three bytes.
    if (hdrSize == 12) {
        width = Le16(hdr + 4);
        height = Le16(hdr + 6);
        bpp = Le16(hdr + 10);
        entrySize = 3;
    } else if (hdrSize == 16 || hdrSize == 40 || hdrSize == 52 || hdrSize == 56 || hdrSize == 64 ||
               hdrSize == 108 || hdrSize == 124) {
        const bool os2 = hdrSize == 16 || hdrSize == 64;
        width = i32(hdr + 4);
        height = i32(hdr + 8);
        bpp = Le16(hdr + 14);
        // The 16-byte header ends before these fields, so it keeps the defaults: uncompressed,
        // with a full palette.
        if (hdrSize >= 40) {
            compression = Le32(hdr + 16);
            colorsUsed = Le32(hdr + 32);
        }
        // The OS/2 header numbers its compressions differently past RLE4 (Huffman, RLE24).
        if (os2 && compression > biRLE4) badBmp("unsupported compression");
        if (compression == biBitfields || compression == biAlphaBitfields) {
            // A 40-byte header is followed by three masks (four with alpha); the larger headers
            // hold three (52 bytes) or four masks themselves.
            const unsigned count = hdrSize == 40 ? (compression == biAlphaBitfields ? 4 : 3) : (hdrSize >= 56 ? 4 : 3);
            const std::uint8_t* m = hdr + 40;
            if (hdrSize == 40) {
                maskBytes = count * 4;
                if (14 + 40 + maskBytes > size) badBmp("bit masks past the end of the file");
            }
            // The order is red, green, blue, alpha. The alpha mask stays 0 when only three are
            // present.
            for (unsigned i = 0; i < count; ++i) masks[i] = Le32(m + 4 * i);
        }
    } else {
        badBmp("unsupported header size");
    }

    // The smallest 32-bit height is excluded because its positive counterpart, 2147483648, does
    // not fit the int used below.
    if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
        badBmp("width or height out of range");
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width * height > MaxBitmapPixels) badBmp("picture too large");
    const int w = static_cast<int>(width), h = static_cast<int>(height);

    // The later code relies on these pairings: run-length data has 4 or 8 bits, and masks occur
    // only with 16 or 32.
    switch (compression) {
    case biRGB:
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) badBmp("unsupported bit count");
        break;
    case biRLE8:
        if (bpp != 8) badBmp("RLE8 needs 8 bits per pixel");
        break;
    case biRLE4:
        if (bpp != 4) badBmp("RLE4 needs 4 bits per pixel");
        break;
    case biBitfields:
    case biAlphaBitfields:
        if (bpp != 16 && bpp != 32) badBmp("bit fields need 16 or 32 bits per pixel");
        break;
    default: badBmp("unsupported compression");
    }
    if (topDown && (compression == biRLE8 || compression == biRLE4)) badBmp("compressed picture stored top-down");

    std::vector<TColor> palette;
    if (bpp <= 8) {
        const std::uint64_t most = std::uint64_t{1} << bpp;
        if (colorsUsed > most) badBmp("palette larger than the bit depth allows");
        // A count of 0 stands for the full palette. With a 40-byte header at 8 bits that makes 256
        // entries of 4 bytes from offset 54, so the data must reach 1078 bytes.
        const std::uint64_t count = colorsUsed ? colorsUsed : most;
        const std::uint64_t start = 14 + static_cast<std::uint64_t>(hdrSize) + maskBytes;
        if (start + count * entrySize > size) badBmp("palette past the end of the file");
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t* e = data + start + i * entrySize;
            // Entries are stored blue, green, red; a fourth byte is skipped.
            palette.push_back(RGB(e[2], e[1], e[0]));
        }
    }

    // An offset equal to the size passes here, but the length checks for either kind of pixel data
    // then refuse it.
    if (offBits < 14 + static_cast<std::uint64_t>(hdrSize) || offBits > size) badBmp("pixel data offset out of range");
    const std::uint8_t* pixels = data + offBits;
    const std::uint64_t available = size - offBits;

    if (compression == biRLE8 || compression == biRLE4) {
        // The first pass has no bitmap and only validates, so the pixels are allocated after the
        // data has proved sound.
        decodeRle(pixels, data + size, bpp, w, h, nullptr);
        TBitmap out(bpp == 8 ? pf8bit : pf4bit, w, h);
        out.FPalette = std::move(palette);
        decodeRle(pixels, data + size, bpp, w, h, &out);
        *this = std::move(out);
        return;
    }

    const std::uint64_t srcStride = (static_cast<std::uint64_t>(w) * bpp + 31) / 32 * 4;
    // Done before the bitmap is created, so a short file that claims a large picture costs no
    // pixel memory.
    if (srcStride * static_cast<std::uint64_t>(h) > available) badBmp("pixel data past the end of the file");
    // Maps a row counted from the top to its place in the file, where bottom-up pictures store the
    // last row first.
    auto srcRow = [&](int y) { return pixels + srcStride * static_cast<std::uint64_t>(topDown ? y : h - 1 - y); };

    TPixelFormat format = pf24bit;
    bool copyRows = true;
    Channel red, green, blue, alpha;
    switch (bpp) {
    case 1: format = pf1bit; break;
    case 4: format = pf4bit; break;
    case 8: format = pf8bit; break;
    case 24: format = pf24bit; break;
    case 16:
        // Without masks, 16-bit pixels are read as 5-5-5.
        format = pf15bit;
        if (compression != biRGB) {
            if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) {
                format = pf16bit;
            } else if (!(masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)) {
                // Other 16-bit layouts are unpacked to 24 bits. With masks 0x0F00, 0x00F0 and
                // 0x000F, pixel 0x0A5C has red 10, which widens to 170. Any alpha is dropped on
                // this path.
                format = pf24bit;
                copyRows = false;
            }
        }
        break;
    default:
        format = pf32bit;
        // Channels in another order stay at 32 bits so that there is room for alpha, but each
        // pixel has to be rearranged.
        if (compression != biRGB && !(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)) {
            copyRows = false;
        }
        break;
    }
    if (compression != biRGB) {
        // Checked even when the rows are copied, so that a mask outside the pixel is reported.
        red = channelOf(masks[0], bpp);
        green = channelOf(masks[1], bpp);
        blue = channelOf(masks[2], bpp);
        alpha = channelOf(masks[3], bpp);
    }

    TBitmap out(format, w, h);
    if (bpp <= 8) out.FPalette = std::move(palette);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = srcRow(y);
        std::uint8_t* dst = out.ScanLine(y);
        if (copyRows) {
            // The file uses the same row layout, so the pixel bytes are copied directly; leaving
            // out the padding keeps it 0 in the bitmap.
            std::memcpy(dst, src, out.RowBytes());
            continue;
        }
        for (int x = 0; x < w; ++x) {
            // Just 16 and 32 bits get this far, since the other depths copy whole rows.
            const std::uint32_t v = bpp == 16 ? Le16(src + 2 * x) : Le32(src + 4 * x);
            writeDirect(dst, format, x, RGB(red.Value(v), green.Value(v), blue.Value(v)));
            // writeDirect skips this byte, so alpha is stored here, with 0 when the file defines
            // no alpha mask.
            if (format == pf32bit) dst[4 * x + 3] = static_cast<std::uint8_t>(alpha.mask ? alpha.Value(v) : 0);
        }
    }
    *this = std::move(out);
}

}  // namespace pagora
