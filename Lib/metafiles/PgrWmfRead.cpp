// Windows metafiles turned into EMF records as they are loaded: each record the drawing needs
// becomes its EMF twin, the way the platform converts a Windows metafile into an enhanced one.
//
// The picture keeps its logical coordinates: the EMF starts in MM_ANISOTROPIC with the window
// of the picture's box and a viewport of the frame in reference pixels, and the file's window
// records follow as they come; its own mapping-mode and viewport records are dropped, since the
// frame decides the mapping. The box is the placeable header's; a file without one is sized
// from its own records (see PictureBox). Points become 16-bit records, text becomes
// EMR_EXTTEXTOUTW converted from the code page of the selected font's character set, and
// objects take the lowest free slot, as the file's own object table numbers them. Regions have
// no object in EMF: their rectangles are kept by slot and written into each record that uses
// them, in device units as EMF regions are. Bitmaps of the device-dependent form become DIBs;
// a pattern brush becomes a solid brush of its pattern's mean colour. Records without an EMF
// twin used here are dropped.
//
// A file that carries its enhanced metafile in comment escapes (META_ESCAPE, MFCOMMENT, "WMFC"
// chunks) was converted from that EMF by its maker: when the chunks add up to a whole EMF with a
// sound header, that EMF is the picture and the records are only its fallback.
//
// Every field is read inside its record; a record that is too short is dropped, a record size
// that cannot be trusted ends the file. Nothing is allocated beyond what the file's own bytes
// hold: bitmaps and regions are built from bytes inside their record, the embedded EMF from
// chunks inside theirs.
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "fonts/PgrTrueType.h"
#include <pagora/PgrCodePage.h>
#include "metafiles/PgrRaster.h"
#include "metafiles/PgrReplayDC.h"
#include <pagora/PgrSystem.h>
#include "metafiles/PgrWmfRecords.h"
#include "platform/PgrBytes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

namespace pagora::detail {

namespace {

constexpr std::uint32_t BS_PATTERN = 3;
constexpr std::uint32_t RGN_COPY = 5;

// One WMF record: its function and its parameter bytes.
struct TWmfRecord {
    std::uint16_t function = 0;
    const std::uint8_t* params = nullptr;
    std::size_t size = 0;  // bytes of parameters

    bool Has(std::size_t bytes) const { return bytes <= size; }
    std::uint16_t U16(std::size_t i) const {
        return 2 * i + 2 <= size ? Le16(params + 2 * i) : 0;
    }
    std::int16_t I16(std::size_t i) const { return static_cast<std::int16_t>(U16(i)); }
    std::uint32_t U32(std::size_t i) const { return U16(i) | (static_cast<std::uint32_t>(U16(i + 1)) << 16); }
    // The blit records come in two forms: with a bitmap, and without one (a raster operation on
    // the destination alone), whose parameters are as many words as the function's high byte.
    bool NoBitmap() const { return size == 2 * std::size_t{static_cast<std::size_t>(function >> 8)}; }
};

// The size of a DIB's BITMAPINFO (header and colour table) when it lies inside the bytes
// available; nothing when it does not.
std::optional<std::uint32_t> DibInfoSize(const std::uint8_t* dib, std::size_t available, std::uint32_t usage) {
    if (available < 40) return std::nullopt;
    const std::uint32_t biSize = Le32(dib);
    const unsigned bitCount = Le16(dib + 14);
    const std::uint32_t compression = Le32(dib + 16);
    const std::uint32_t clrUsed = Le32(dib + 32);
    if (biSize < 40 || biSize > available) return std::nullopt;
    std::uint64_t colours = DibPaletteEntries(bitCount, clrUsed);
    if (compression == BI_BITFIELDS && biSize == 40) colours = 3;
    const std::uint64_t info = biSize + colours * DibEntryBytes(usage, compression);
    if (info > available) return std::nullopt;
    return static_cast<std::uint32_t>(info);
}

// The device-dependent bitmap of the older records (Bitmap16: type, width, height, bytes a row,
// planes, bits a pixel, then the rows from the top) as a top-down DIB. A monochrome bitmap's
// 0 bits take the text colour and its 1 bits the background colour, as when such a bitmap is
// drawn on a colour device. Only one plane of 1, 24 or 32 bits is understood; the rows must lie
// inside the bytes available.
bool Bitmap16ToDib(const std::uint8_t* p, std::size_t available, std::uint32_t zero, std::uint32_t one,
                   std::vector<std::uint8_t>& dib) {
    if (available < 10) return false;
    const auto s16 = [&](std::size_t o) { return static_cast<std::int16_t>(Le16(p + o)); };
    const std::int64_t width = s16(2), height = s16(4), widthBytes = s16(6);
    const unsigned planes = p[8], bitsPixel = p[9];
    if (width <= 0 || height <= 0 || planes != 1 || (bitsPixel != 1 && bitsPixel != 24 && bitsPixel != 32)) return false;
    if (widthBytes < (width * bitsPixel + 15) / 16 * 2 || widthBytes * height > static_cast<std::int64_t>(available - 10))
        return false;
    const std::size_t stride = static_cast<std::size_t>((width * bitsPixel + 31) / 32 * 4);
    const std::size_t rowBytes = static_cast<std::size_t>((width * bitsPixel + 7) / 8);
    dib.clear();
    AppendLe32(dib, 40);
    AppendLe32(dib, static_cast<std::uint32_t>(width));
    AppendLe32(dib, static_cast<std::uint32_t>(-height));  // top-down, as the rows are stored
    AppendLe16(dib, 1);
    AppendLe16(dib, static_cast<std::uint16_t>(bitsPixel));
    AppendLe32(dib, BI_RGB);
    AppendLe32(dib, static_cast<std::uint32_t>(stride * static_cast<std::size_t>(height)));
    AppendLe32(dib, 0);
    AppendLe32(dib, 0);
    AppendLe32(dib, bitsPixel == 1 ? 2 : 0);
    AppendLe32(dib, 0);
    if (bitsPixel == 1)
        for (const std::uint32_t c : {zero, one}) AppendLe32(dib, ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = p + 10 + static_cast<std::size_t>(y * widthBytes);
        dib.insert(dib.end(), row, row + rowBytes);
        dib.insert(dib.end(), stride - rowBytes, 0);
    }
    return true;
}

// The mean colour of a DIB pattern, sampled on a grid of at most 64 x 64 points. A pattern is a
// few pixels a side; one whose header claims more than a million pixels (a compressed DIB of a
// few bytes may) is not decoded, and gives no colour.
std::optional<std::uint32_t> MeanColour(const std::uint8_t* dib, std::size_t available, std::uint32_t usage) {
    const std::optional<std::uint32_t> info = DibInfoSize(dib, available, usage);
    if (!info) return std::nullopt;
    constexpr std::int64_t kMaxPatternPixels = std::int64_t{1} << 20;
    const std::int64_t width = static_cast<std::int32_t>(Le32(dib + 4)), height = static_cast<std::int32_t>(Le32(dib + 8));
    if (std::abs(width) * std::abs(height) > kMaxPatternPixels) return std::nullopt;
    TBitmap pattern;
    if (!DecodeDib(dib, *info, dib + *info, available - *info, usage, pattern) || pattern.Empty()) return std::nullopt;
    const int stepX = std::max(1, pattern.Width() / 64), stepY = std::max(1, pattern.Height() / 64);
    double r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < pattern.Height(); y += stepY)
        for (int x = 0; x < pattern.Width(); x += stepX) {
            const TColor c = pattern.Pixels(x, y);
            r += c & 0xFF;
            g += (c >> 8) & 0xFF;
            b += (c >> 16) & 0xFF;
            n += 1;
        }
    const auto channel = [&](double v) { return static_cast<std::uint32_t>(std::lround(v / n)); };
    return channel(r) | (channel(g) << 8) | (channel(b) << 16);
}

// A region object's rectangles, in logical units: after its header (nextInChain, the object
// type, a 32-bit object count, the region's size, the scan count, the longest scan and the
// bounding box) come the scans, each a count of x coordinates, its top and bottom, the
// coordinates as left and right pairs, and the count again. A scan that runs past the record
// ends the region.
std::vector<RECTL> ReadRegion(const TWmfRecord& r) {
    std::vector<RECTL> rects;
    if (!r.Has(22)) return rects;
    const std::size_t scans = r.U16(5);
    std::size_t at = 11;
    for (std::size_t s = 0; s < scans; ++s) {
        if (!r.Has(2 * (at + 3))) break;
        const std::size_t count = r.U16(at);
        if (!r.Has(2 * (at + 4 + count))) break;
        const std::int32_t top = r.I16(at + 1), bottom = r.I16(at + 2);
        for (std::size_t i = 0; i + 1 < count; i += 2) rects.push_back({r.I16(at + 3 + i), top, r.I16(at + 4 + i), bottom});
        at += count + 4;
    }
    return rects;
}

// The chunks of an enhanced metafile carried in comment escapes, put together as they come.
// Each chunk says how many chunks there are, how many bytes it holds, how many are still to
// come and how large the whole is; a chunk that disagrees with the others, or with the bytes it
// really holds, spoils the whole. The checksum is not trusted: writers get it wrong.
class TEmbeddedEmf {
public:
    void Chunk(const TWmfRecord& r, std::size_t fileSize) {
        // EscapeFunction, ByteCount, then the comment: identifier, type, version, checksum,
        // flags, chunk count, this chunk's size, bytes remaining, the whole size, the bytes.
        if (!r.Has(4) || r.U16(0) != MFCOMMENT) return;
        const std::size_t byteCount = r.U16(1);
        if (byteCount < 34 || !r.Has(4 + byteCount)) return;
        const std::uint8_t* c = r.params + 4;
        if (Le32(c) != WmfEmfCommentKey || Le32(c + 4) != 1 || Le32(c + 8) != 0x00010000) return;
        const std::uint32_t count = Le32(c + 18), current = Le32(c + 22), remaining = Le32(c + 26), total = Le32(c + 30);
        if (FSeen == 0) {
            FCount = count;
            FTotal = total;
            if (count == 0 || total == 0 || total > fileSize) FBroken = true;
        }
        const std::uint64_t held = FBytes.size();
        if (FBroken || count != FCount || total != FTotal || current > byteCount - 34 || FSeen >= FCount ||
            held + current + remaining != FTotal) {
            FBroken = true;
            return;
        }
        FBytes.insert(FBytes.end(), c + 34, c + 34 + current);
        ++FSeen;
    }
    // The whole EMF, when every chunk came and agreed.
    bool Complete() const { return !FBroken && FSeen > 0 && FSeen == FCount && FBytes.size() == FTotal; }
    std::vector<std::uint8_t>& Bytes() { return FBytes; }

private:
    std::vector<std::uint8_t> FBytes;
    std::uint32_t FCount = 0, FTotal = 0, FSeen = 0;
    bool FBroken = false;
};

// What a file without a placeable header says of its size: the map mode, window and viewport
// it first sets, and the box its drawing covers (relative to the window origin in force, the
// way the drawing lands on the device in the fixed map modes).
struct TRecordExtent {
    std::uint32_t mode = MM_TEXT;
    std::optional<TPoint> windowOrg;
    std::optional<SIZEL> windowExt, viewportExt;
    bool drawn = false;
    RECTL bounds;

    void Scan(const std::vector<TWmfRecord>& records);

private:
    TPoint FOrg;
    void Add(std::int32_t x, std::int32_t y);
    void AddBox(const TWmfRecord& r, std::size_t at);  // bottom, right, top, left at word at
};

void TRecordExtent::Add(std::int32_t x, std::int32_t y) {
    x -= FOrg.x;
    y -= FOrg.y;
    if (!drawn) bounds = {x, y, x, y};
    drawn = true;
    bounds.left = std::min(bounds.left, x);
    bounds.top = std::min(bounds.top, y);
    bounds.right = std::max(bounds.right, x);
    bounds.bottom = std::max(bounds.bottom, y);
}

void TRecordExtent::AddBox(const TWmfRecord& r, std::size_t at) {
    if (!r.Has(2 * (at + 4))) return;
    Add(r.I16(at + 3), r.I16(at + 2));
    Add(r.I16(at + 1), r.I16(at));
}

void TRecordExtent::Scan(const std::vector<TWmfRecord>& records) {
    for (const TWmfRecord& r : records) {
        switch (r.function) {
        case META_SETMAPMODE:
            if (r.Has(2) && !drawn) mode = r.U16(0);
            break;
        case META_SETWINDOWORG:
            if (!r.Has(4)) break;
            FOrg = {r.I16(1), r.I16(0)};
            if (!windowOrg) windowOrg = FOrg;
            break;
        case META_SETWINDOWEXT:
            if (r.Has(4) && r.I16(0) != 0 && r.I16(1) != 0 && !windowExt) windowExt = SIZEL{r.I16(1), r.I16(0)};
            break;
        case META_SETVIEWPORTEXT:
            if (r.Has(4) && r.I16(0) != 0 && r.I16(1) != 0 && !viewportExt) viewportExt = SIZEL{r.I16(1), r.I16(0)};
            break;
        case META_MOVETO: case META_LINETO:
            if (r.Has(4)) Add(r.I16(1), r.I16(0));
            break;
        case META_SETPIXEL:
            if (r.Has(8)) Add(r.I16(3), r.I16(2));
            break;
        case META_POLYGON: case META_POLYLINE: {
            const std::size_t n = r.U16(0);
            if (!r.Has(2 + 4 * n)) break;
            for (std::size_t i = 0; i < n; ++i) Add(r.I16(1 + 2 * i), r.I16(2 + 2 * i));
            break;
        }
        case META_POLYPOLYGON: {
            const std::size_t nPolys = r.U16(0);
            if (!r.Has(2 + 2 * nPolys)) break;  // the counts themselves must be in the record
            std::size_t total = 0;
            for (std::size_t i = 0; i < nPolys; ++i) total += r.U16(1 + i);
            if (!r.Has(2 + 2 * nPolys + 4 * total)) break;
            for (std::size_t i = 0; i < total; ++i) Add(r.I16(1 + nPolys + 2 * i), r.I16(2 + nPolys + 2 * i));
            break;
        }
        case META_RECTANGLE: case META_ELLIPSE: AddBox(r, 0); break;
        case META_ROUNDRECT: AddBox(r, 2); break;
        case META_ARC: case META_PIE: case META_CHORD: AddBox(r, 4); break;
        case META_TEXTOUT: {
            const std::size_t words = (std::size_t{r.U16(0)} + 1) / 2;
            if (r.Has(2 + 2 * words + 4)) Add(r.I16(2 + words), r.I16(1 + words));
            break;
        }
        case META_EXTTEXTOUT:
            if (r.Has(4)) Add(r.I16(1), r.I16(0));
            break;
        case META_PATBLT:
            if (r.Has(12)) {
                Add(r.I16(5), r.I16(4));
                Add(r.I16(5) + r.I16(3), r.I16(4) + r.I16(2));
            }
            break;
        case META_STRETCHDIB:
            if (r.Has(22)) {
                Add(r.I16(10), r.I16(9));
                Add(r.I16(10) + r.I16(8), r.I16(9) + r.I16(7));
            }
            break;
        default: break;
        }
    }
}

class TConverter {
public:
    TConverter(const TWmfPlaceable& placeable) : FPlaceable(placeable) {}

    bool Run(const std::uint8_t* data, std::size_t size, TWmfPicture& picture);

private:
    void Emit(std::vector<std::uint8_t> record) { FWriter.Add(std::move(record)); }
    void Frame(const std::vector<TWmfRecord>& records, std::int32_t& width, std::int32_t& height);
    void Handle(const TWmfRecord& r);
    TPoint Device(std::int32_t x, std::int32_t y) const;
    RECTL DeviceBox(const std::vector<TPoint>& points) const;
    std::uint32_t TakeSlot();
    void Points16(std::uint32_t type, const TWmfRecord& r, std::size_t countAt);
    void Box(std::uint32_t type, const TWmfRecord& r);
    void ArcLike(std::uint32_t type, const TWmfRecord& r);
    void Text(std::int32_t x, std::int32_t y, const std::string& bytes, std::uint32_t options, const RECTL* rect,
              const std::vector<std::int32_t>& dx);
    void Dib(const std::uint8_t* dib, std::size_t available, std::uint32_t usage, std::uint32_t rop, std::int32_t xSrc,
             std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc, std::int32_t xDst, std::int32_t yDst,
             std::int32_t cxDst, std::int32_t cyDst);
    void Blit(const TWmfRecord& r);
    void PatBlt(std::uint32_t rop, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
    void SetDibToDevice(const TWmfRecord& r);
    void PatternBrush(const TWmfRecord& r);
    std::vector<std::uint8_t> RegionData(const std::vector<RECTL>& rects, RECTL& bounds) const;
    void RegionRecord(const TWmfRecord& r);
    void ClipRegion(std::uint32_t index);
    std::uint32_t BrushIndex(std::optional<std::uint32_t> slot) const {
        return slot ? *slot + 1 : STOCK_OBJECT | WHITE_BRUSH;
    }

    // What a saved state brings back that this reader itself needs.
    struct TState {
        std::optional<std::uint32_t> brush;  // the selected brush's slot; none: the stock white brush
        std::uint32_t textColor = 0;
        std::uint32_t bkColor = 0xFFFFFF;
    };

    const TWmfPlaceable& FPlaceable;
    TEmfWriter FWriter;
    TObjectSlots FSlots{0};              // the file's own object table, numbered from 0
    std::map<std::uint32_t, std::uint8_t> FFontCharsets;  // slot -> character set of a font
    std::map<std::uint32_t, std::vector<RECTL>> FRegions;  // slot -> rectangles of a region
    std::set<std::uint32_t> FBrushes;                     // slots that hold brushes
    std::uint8_t FCharset = DEFAULT_CHARSET;  // of the selected font
    TState FState;
    std::vector<TState> FSaved;
    TEmbeddedEmf FEmbedded;
    std::size_t FFileSize = 0;
    // What the region records may still write: each use of a region writes all its rectangles
    // again, so a file of few bytes could otherwise ask for gigabytes. Sixteen times the file.
    std::size_t FRegionBytesLeft = 0;
    bool TakeRegionBytes(const std::vector<RECTL>& rects);
    bool FFixedMode = false;  // the picture's map mode ignores window extents
    TPoint FWindowOrg;
    SIZEL FWindowExt{1, 1};
    TPoint FViewportOrg;
    SIZEL FViewportExt{1, 1};
    std::uint16_t FMaxHandles = 1;
};

TPoint TConverter::Device(std::int32_t x, std::int32_t y) const {
    const auto map = [](double v, double org, double wext, double vext, double vorg) {
        const double d = (v - org) * vext / wext + vorg;
        return static_cast<std::int32_t>(std::clamp(std::round(d), -2147483647.0, 2147483647.0));
    };
    return {map(x, FWindowOrg.x, FWindowExt.cx, FViewportExt.cx, FViewportOrg.x),
            map(y, FWindowOrg.y, FWindowExt.cy, FViewportExt.cy, FViewportOrg.y)};
}

RECTL TConverter::DeviceBox(const std::vector<TPoint>& points) const {
    if (points.empty()) return {0, 0, -1, -1};
    TPoint first = Device(points[0].x, points[0].y);
    RECTL r{first.x, first.y, first.x, first.y};
    for (const TPoint& p : points) {
        const TPoint d = Device(p.x, p.y);
        r.left = std::min(r.left, d.x);
        r.top = std::min(r.top, d.y);
        r.right = std::max(r.right, d.x);
        r.bottom = std::max(r.bottom, d.y);
    }
    return r;
}

std::uint32_t TConverter::TakeSlot() {
    const std::uint32_t slot = FSlots.Take();
    FMaxHandles = static_cast<std::uint16_t>(std::min<std::size_t>(FSlots.Size() + 1, 0xFFFF));
    return slot;
}

void TConverter::Points16(std::uint32_t type, const TWmfRecord& r, std::size_t countAt) {
    const std::size_t n = r.U16(countAt);
    if (n == 0 || !r.Has(2 * (countAt + 1) + 4 * n)) return;
    std::vector<TPoint> pts;
    for (std::size_t i = 0; i < n; ++i) pts.push_back({r.I16(countAt + 1 + 2 * i), r.I16(countAt + 2 + 2 * i)});
    TEmfRecordBuilder b(type);
    b.Rect(DeviceBox(pts)).U32(static_cast<std::uint32_t>(n));
    for (const TPoint& p : pts) b.I16(static_cast<std::int16_t>(p.x)).I16(static_cast<std::int16_t>(p.y));
    Emit(b.Finish());
}

void TConverter::Box(std::uint32_t type, const TWmfRecord& r) {
    // Parameters in reverse: bottom, right, top, left (a round rectangle has its corner first).
    const std::size_t k = type == EMR_ROUNDRECT ? 2 : 0;
    if (!r.Has(2 * (k + 4))) return;
    TEmfRecordBuilder b(type);
    b.Rect({r.I16(k + 3), r.I16(k + 2), r.I16(k + 1), r.I16(k)});
    if (type == EMR_ROUNDRECT) b.I32(r.I16(1)).I32(r.I16(0));
    Emit(b.Finish());
}

void TConverter::ArcLike(std::uint32_t type, const TWmfRecord& r) {
    if (!r.Has(16)) return;
    TEmfRecordBuilder b(type);
    b.Rect({r.I16(7), r.I16(6), r.I16(5), r.I16(4)});
    b.Point({r.I16(3), r.I16(2)}).Point({r.I16(1), r.I16(0)});
    Emit(b.Finish());
}

void TConverter::Text(std::int32_t x, std::int32_t y, const std::string& bytes, std::uint32_t options,
                      const RECTL* rect, const std::vector<std::int32_t>& dx) {
    const std::u16string text =
        FCharset == SYMBOL_CHARSET ? std::u16string(bytes.begin(), bytes.end())
                                   : CodePageToWide(TTrueTypeTables::CharsetCodePage(FCharset), bytes);
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    const std::uint32_t offString = 76;
    const std::uint32_t offDx = dx.empty() ? 0 : offString + ((n * 2 + 3) / 4) * 4;
    const TPoint at = Device(x, y);
    TEmfRecordBuilder b(EMR_EXTTEXTOUTW);
    b.Rect({at.x, at.y, at.x, at.y}).U32(GM_COMPATIBLE).F32(1).F32(1);
    b.Point({x, y}).U32(n).U32(offString).U32(options & ~ETO_NO_RECT);
    b.Rect(rect ? *rect : RECTL{0, 0, -1, -1}).U32(offDx);
    for (char16_t c : text) b.U16(c);
    b.Pad4();
    for (std::uint32_t i = 0; i < n && !dx.empty(); ++i) b.I32(i < dx.size() ? dx[i] : 0);
    Emit(b.Finish());
}

void TConverter::Dib(const std::uint8_t* dib, std::size_t available, std::uint32_t usage, std::uint32_t rop,
                     std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc, std::int32_t xDst,
                     std::int32_t yDst, std::int32_t cxDst, std::int32_t cyDst) {
    const std::optional<std::uint32_t> info = DibInfoSize(dib, available, usage);
    if (!info) return;
    const std::uint32_t cbBmi = *info;
    const std::uint32_t cbBits = static_cast<std::uint32_t>(available - cbBmi);
    const RECTL bounds = DeviceBox({{xDst, yDst}, {xDst + cxDst, yDst + cyDst}});
    TEmfRecordBuilder b(EMR_STRETCHDIBITS);
    b.Rect({bounds.left, bounds.top, bounds.right - 1, bounds.bottom - 1}).I32(xDst).I32(yDst);
    b.I32(xSrc).I32(ySrc).I32(cxSrc).I32(cySrc);
    const std::uint32_t offBmi = 80, offBits = offBmi + ((cbBmi + 3) / 4) * 4;
    b.U32(offBmi).U32(cbBmi).U32(offBits).U32(cbBits).U32(usage).U32(rop).I32(cxDst).I32(cyDst);
    b.Bytes(dib, cbBmi).Pad4().Bytes(dib + cbBmi, cbBits);
    std::vector<std::uint8_t> rec = b.Finish();
    // Only a DIB the reader accepts goes into the picture.
    const TEmfRecord check{EMR_STRETCHDIBITS, static_cast<std::uint32_t>(rec.size()), rec.data()};
    if (EmfRecordIsSound(check)) Emit(std::move(rec));
}

// A raster operation without a source: EMR_BITBLT with no bitmap, the brush over the box.
void TConverter::PatBlt(std::uint32_t rop, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    const RECTL bounds = DeviceBox({{x, y}, {x + w, y + h}});
    TEmfRecordBuilder b(EMR_BITBLT);
    b.Rect({bounds.left, bounds.top, bounds.right - 1, bounds.bottom - 1}).I32(x).I32(y).I32(w).I32(h);
    b.U32(rop).I32(0).I32(0).Xform(XFORM{}).U32(0).U32(DIB_RGB_COLORS);
    b.U32(0).U32(0).U32(0).U32(0);
    Emit(b.Finish());
}

// META_BITBLT, META_STRETCHBLT (a device-dependent bitmap), META_DIBBITBLT, META_DIBSTRETCHBLT
// (a DIB); each also in the form without a bitmap, which has one more word before the
// destination box.
void TConverter::Blit(const TWmfRecord& r) {
    const bool stretch = r.function == META_STRETCHBLT || r.function == META_DIBSTRETCHBLT;
    const bool dib = r.function == META_DIBBITBLT || r.function == META_DIBSTRETCHBLT;
    const std::uint32_t rop = r.U32(0);
    // Words after the raster operation: [source height, source width,] ySrc, xSrc, [reserved,]
    // height, width, yDst, xDst.
    const std::size_t k = stretch ? 2 : 0;
    if (r.NoBitmap()) {
        if (r.Has(2 * (k + 9))) PatBlt(rop, r.I16(k + 8), r.I16(k + 7), r.I16(k + 6), r.I16(k + 5));
        return;
    }
    if (!r.Has(2 * (k + 8))) return;
    const std::int32_t ySrc = r.I16(k + 2), xSrc = r.I16(k + 3);
    const std::int32_t cyDst = r.I16(k + 4), cxDst = r.I16(k + 5), yDst = r.I16(k + 6), xDst = r.I16(k + 7);
    const std::int32_t cySrc = stretch ? r.I16(2) : cyDst, cxSrc = stretch ? r.I16(3) : cxDst;
    const std::size_t at = 2 * (k + 8);
    if (dib) {
        Dib(r.params + at, r.size - at, DIB_RGB_COLORS, rop, xSrc, ySrc, cxSrc, cySrc, xDst, yDst, cxDst, cyDst);
        return;
    }
    std::vector<std::uint8_t> converted;
    if (Bitmap16ToDib(r.params + at, r.size - at, FState.textColor, FState.bkColor, converted))
        Dib(converted.data(), converted.size(), DIB_RGB_COLORS, rop, xSrc, ySrc, cxSrc, cySrc, xDst, yDst, cxDst, cyDst);
}

// META_SETDIBTODEV: usage, scan count, first scan, ySrc, xSrc, height, width, yDst, xDst, DIB.
void TConverter::SetDibToDevice(const TWmfRecord& r) {
    if (!r.Has(18)) return;
    const std::uint8_t* dib = r.params + 18;
    const std::size_t available = r.size - 18;
    const std::uint32_t usage = r.U16(0);
    const std::optional<std::uint32_t> info = DibInfoSize(dib, available, usage);
    if (!info) return;
    const std::int32_t cx = r.I16(6), cy = r.I16(5), xDst = r.I16(8), yDst = r.I16(7);
    const RECTL bounds = DeviceBox({{xDst, yDst}, {xDst + cx, yDst + cy}});
    const std::uint32_t cbBmi = *info, cbBits = static_cast<std::uint32_t>(available - cbBmi);
    const std::uint32_t offBmi = 76, offBits = offBmi + ((cbBmi + 3) / 4) * 4;
    TEmfRecordBuilder b(EMR_SETDIBITSTODEVICE);
    b.Rect({bounds.left, bounds.top, bounds.right - 1, bounds.bottom - 1}).I32(xDst).I32(yDst);
    b.I32(r.I16(4)).I32(r.I16(3)).I32(cx).I32(cy);
    b.U32(offBmi).U32(cbBmi).U32(offBits).U32(cbBits).U32(usage).U32(r.U16(2)).U32(r.U16(1));
    b.Bytes(dib, cbBmi).Pad4().Bytes(dib + cbBmi, cbBits);
    std::vector<std::uint8_t> rec = b.Finish();
    const TEmfRecord check{EMR_SETDIBITSTODEVICE, static_cast<std::uint32_t>(rec.size()), rec.data()};
    if (EmfRecordIsSound(check)) Emit(std::move(rec));
}

// META_DIBCREATEPATTERNBRUSH: style, usage, then a DIB (or, for BS_PATTERN, a device-dependent
// bitmap). The picture is drawn with solid colours only, so the brush becomes a solid one in
// the mean colour of its pattern, as a hatched brush is drawn in its hatch colour.
void TConverter::PatternBrush(const TWmfRecord& r) {
    const std::uint32_t slot = TakeSlot();
    FBrushes.insert(slot);
    if (!r.Has(4)) return;
    std::optional<std::uint32_t> colour;
    if (r.U16(0) == BS_PATTERN) {
        std::vector<std::uint8_t> converted;
        if (Bitmap16ToDib(r.params + 4, r.size - 4, FState.textColor, FState.bkColor, converted))
            colour = MeanColour(converted.data(), converted.size(), DIB_RGB_COLORS);
    } else {
        colour = MeanColour(r.params + 4, r.size - 4, r.U16(1));
    }
    if (colour) Emit(TEmfRecordBuilder(EMR_CREATEBRUSHINDIRECT).U32(slot + 1).U32(BS_SOLID).U32(*colour).U32(0).Finish());
}

bool TConverter::TakeRegionBytes(const std::vector<RECTL>& rects) {
    const std::size_t bytes = 32 + 16 * std::max<std::size_t>(rects.size(), 1);
    if (bytes > FRegionBytesLeft) return false;
    FRegionBytesLeft -= bytes;
    return true;
}

// A region's rectangles as EMF region data (RGNDATA), in device units; bounds gets their box.
// An empty region is one empty rectangle, so that it still clips everything away.
std::vector<std::uint8_t> TConverter::RegionData(const std::vector<RECTL>& rects, RECTL& bounds) const {
    std::vector<RECTL> device;
    for (const RECTL& r : rects) {
        const RECTL d = DeviceBox({{r.left, r.top}, {r.right, r.bottom}});
        device.push_back(d);
        if (device.size() == 1) bounds = d;
        bounds = {std::min(bounds.left, d.left), std::min(bounds.top, d.top), std::max(bounds.right, d.right),
                  std::max(bounds.bottom, d.bottom)};
    }
    if (device.empty()) {
        device.push_back({0, 0, 0, 0});
        bounds = {0, 0, 0, 0};
    }
    std::vector<std::uint8_t> out;
    AppendLe32(out, 32);
    AppendLe32(out, 1);  // RDH_RECTANGLES
    AppendLe32(out, static_cast<std::uint32_t>(device.size()));
    AppendLe32(out, static_cast<std::uint32_t>(device.size() * 16));
    for (const std::int32_t v : {bounds.left, bounds.top, bounds.right, bounds.bottom}) AppendLe32(out, static_cast<std::uint32_t>(v));
    for (const RECTL& d : device)
        for (const std::int32_t v : {d.left, d.top, d.right, d.bottom}) AppendLe32(out, static_cast<std::uint32_t>(v));
    return out;
}

void TConverter::ClipRegion(std::uint32_t index) {
    const auto region = FRegions.find(index);
    if (region == FRegions.end()) {
        // No object there: the clip is taken away. Any other object leaves it as it is.
        if (!FSlots.Taken(index)) Emit(TEmfRecordBuilder(EMR_EXTSELECTCLIPRGN).U32(0).U32(RGN_COPY).Finish());
        return;
    }
    if (!TakeRegionBytes(region->second)) return;
    RECTL bounds;
    const std::vector<std::uint8_t> data = RegionData(region->second, bounds);
    Emit(TEmfRecordBuilder(EMR_EXTSELECTCLIPRGN).U32(static_cast<std::uint32_t>(data.size())).U32(RGN_COPY)
             .Bytes(data.data(), data.size()).Finish());
}

// META_FILLREGION, META_PAINTREGION, META_FRAMEREGION, META_INVERTREGION. A region filled with
// a brush of its own is filled with that brush selected for the record and the brush in force
// selected again after it.
void TConverter::RegionRecord(const TWmfRecord& r) {
    if (!r.Has(2)) return;
    const auto region = FRegions.find(r.U16(0));
    if (region == FRegions.end() || region->second.empty() || !TakeRegionBytes(region->second)) return;
    RECTL bounds;
    const std::vector<std::uint8_t> data = RegionData(region->second, bounds);
    const std::uint32_t cb = static_cast<std::uint32_t>(data.size());
    switch (r.function) {
    case META_FILLREGION: case META_FRAMEREGION: {
        if (!r.Has(4) || !FBrushes.contains(r.U16(1))) return;
        const std::uint32_t brush = r.U16(1) + 1u;
        if (r.function == META_FRAMEREGION) {
            if (!r.Has(8)) return;
            Emit(TEmfRecordBuilder(EMR_FRAMERGN).Rect(bounds).U32(cb).U32(brush).I32(r.I16(3)).I32(r.I16(2))
                     .Bytes(data.data(), cb).Finish());
            return;
        }
        Emit(TEmfRecordBuilder(EMR_SELECTOBJECT).U32(brush).Finish());
        Emit(TEmfRecordBuilder(EMR_FILLRGN).Rect(bounds).U32(cb).U32(brush).Bytes(data.data(), cb).Finish());
        Emit(TEmfRecordBuilder(EMR_SELECTOBJECT).U32(BrushIndex(FState.brush)).Finish());
        return;
    }
    case META_PAINTREGION:
        Emit(TEmfRecordBuilder(EMR_FILLRGN).Rect(bounds).U32(cb).U32(BrushIndex(FState.brush)).Bytes(data.data(), cb).Finish());
        return;
    default:
        Emit(TEmfRecordBuilder(EMR_INVERTRGN).Rect(bounds).U32(cb).Bytes(data.data(), cb).Finish());
        return;
    }
}

void TConverter::Handle(const TWmfRecord& r) {
    switch (r.function) {
    case META_SAVEDC:
        FSaved.push_back(FState);
        Emit(TEmfRecordBuilder(EMR_SAVEDC).Finish());
        break;
    case META_RESTOREDC: {
        if (!r.Has(2)) break;
        const std::int32_t level = r.I16(0);
        // A relative level counts back from the latest saved state, an absolute one from the first.
        const std::int64_t keep = level < 0 ? static_cast<std::int64_t>(FSaved.size()) + level : level - 1;
        if (keep >= 0 && keep < static_cast<std::int64_t>(FSaved.size())) {
            FState = FSaved[static_cast<std::size_t>(keep)];
            FSaved.resize(static_cast<std::size_t>(keep));
        }
        Emit(TEmfRecordBuilder(EMR_RESTOREDC).I32(level).Finish());
        break;
    }
    case META_SETBKMODE: case META_SETROP2: case META_SETPOLYFILLMODE: case META_SETSTRETCHBLTMODE:
    case META_SETTEXTALIGN: {
        if (!r.Has(2)) break;
        const std::uint32_t type = r.function == META_SETBKMODE ? EMR_SETBKMODE
                                   : r.function == META_SETROP2 ? EMR_SETROP2
                                   : r.function == META_SETPOLYFILLMODE ? EMR_SETPOLYFILLMODE
                                   : r.function == META_SETSTRETCHBLTMODE ? EMR_SETSTRETCHBLTMODE
                                                                          : EMR_SETTEXTALIGN;
        Emit(TEmfRecordBuilder(type).U32(r.U16(0)).Finish());
        break;
    }
    case META_SETBKCOLOR: case META_SETTEXTCOLOR:
        if (!r.Has(4)) break;
        (r.function == META_SETBKCOLOR ? FState.bkColor : FState.textColor) = r.U32(0);
        Emit(TEmfRecordBuilder(r.function == META_SETBKCOLOR ? EMR_SETBKCOLOR : EMR_SETTEXTCOLOR).U32(r.U32(0)).Finish());
        break;
    case META_SETWINDOWORG:
        if (!r.Has(4)) break;
        FWindowOrg = {r.I16(1), r.I16(0)};
        Emit(TEmfRecordBuilder(EMR_SETWINDOWORGEX).Point(FWindowOrg).Finish());
        break;
    case META_SETWINDOWEXT:
        // The fixed map modes have no window extent: the record changes nothing there.
        if (FFixedMode || !r.Has(4) || r.I16(0) == 0 || r.I16(1) == 0) break;
        FWindowExt = {r.I16(1), r.I16(0)};
        Emit(TEmfRecordBuilder(EMR_SETWINDOWEXTEX).I32(FWindowExt.cx).I32(FWindowExt.cy).Finish());
        break;
    case META_MOVETO: case META_LINETO:
        if (r.Has(4))
            Emit(TEmfRecordBuilder(r.function == META_MOVETO ? EMR_MOVETOEX : EMR_LINETO).I32(r.I16(1)).I32(r.I16(0)).Finish());
        break;
    case META_POLYGON: Points16(EMR_POLYGON16, r, 0); break;
    case META_POLYLINE: Points16(EMR_POLYLINE16, r, 0); break;
    case META_POLYPOLYGON: {
        const std::size_t nPolys = r.U16(0);
        if (nPolys == 0 || !r.Has(2 + 2 * nPolys)) break;
        std::size_t total = 0;
        for (std::size_t i = 0; i < nPolys; ++i) total += r.U16(1 + i);
        if (!r.Has(2 + 2 * nPolys + 4 * total)) break;
        std::vector<TPoint> pts;
        for (std::size_t i = 0; i < total; ++i)
            pts.push_back({r.I16(1 + nPolys + 2 * i), r.I16(2 + nPolys + 2 * i)});
        TEmfRecordBuilder b(EMR_POLYPOLYGON16);
        b.Rect(DeviceBox(pts)).U32(static_cast<std::uint32_t>(nPolys)).U32(static_cast<std::uint32_t>(total));
        for (std::size_t i = 0; i < nPolys; ++i) b.U32(r.U16(1 + i));
        for (const TPoint& p : pts) b.I16(static_cast<std::int16_t>(p.x)).I16(static_cast<std::int16_t>(p.y));
        Emit(b.Finish());
        break;
    }
    case META_RECTANGLE: Box(EMR_RECTANGLE, r); break;
    case META_ELLIPSE: Box(EMR_ELLIPSE, r); break;
    case META_ROUNDRECT: Box(EMR_ROUNDRECT, r); break;
    case META_INTERSECTCLIPRECT: Box(EMR_INTERSECTCLIPRECT, r); break;
    case META_EXCLUDECLIPRECT: Box(EMR_EXCLUDECLIPRECT, r); break;
    case META_ARC: ArcLike(EMR_ARC, r); break;
    case META_PIE: ArcLike(EMR_PIE, r); break;
    case META_CHORD: ArcLike(EMR_CHORD, r); break;
    case META_SETPIXEL:
        if (r.Has(8)) Emit(TEmfRecordBuilder(EMR_SETPIXELV).I32(r.I16(3)).I32(r.I16(2)).U32(r.U32(0)).Finish());
        break;
    case META_CREATEPENINDIRECT: {
        const std::uint32_t slot = TakeSlot();
        if (!r.Has(10)) break;  // the slot stays taken, as the file's numbering expects
        TEmfRecordBuilder b(EMR_CREATEPEN);
        b.U32(slot + 1).U32(r.U16(0)).I32(r.I16(1)).I32(0).U32(r.U32(3));
        Emit(b.Finish());
        break;
    }
    case META_CREATEBRUSHINDIRECT: {
        const std::uint32_t slot = TakeSlot();
        FBrushes.insert(slot);
        if (!r.Has(8)) break;
        Emit(TEmfRecordBuilder(EMR_CREATEBRUSHINDIRECT).U32(slot + 1).U32(r.U16(0)).U32(r.U32(1)).U32(r.U16(3)).Finish());
        break;
    }
    case META_DIBCREATEPATTERNBRUSH: PatternBrush(r); break;
    case META_CREATEFONTINDIRECT: {
        const std::uint32_t slot = TakeSlot();
        if (!r.Has(18)) break;
        LOGFONTW f;
        f.lfHeight = r.I16(0);
        f.lfWidth = r.I16(1);
        f.lfEscapement = r.I16(2);
        f.lfOrientation = r.I16(3);
        f.lfWeight = r.I16(4);
        f.lfItalic = r.params[10];
        f.lfUnderline = r.params[11];
        f.lfStrikeOut = r.params[12];
        f.lfCharSet = r.params[13];
        f.lfOutPrecision = r.params[14];
        f.lfClipPrecision = r.params[15];
        f.lfQuality = r.params[16];
        f.lfPitchAndFamily = r.params[17];
        std::string face;
        for (std::size_t i = 18; i < r.size && i < 18 + 32 && r.params[i] != 0; ++i) face.push_back(static_cast<char>(r.params[i]));
        f.SetFaceName(CodePageToWide(f.lfCharSet == SYMBOL_CHARSET ? CP_SYSTEM : TTrueTypeTables::CharsetCodePage(f.lfCharSet), face));
        FFontCharsets[slot] = f.lfCharSet;
        Emit(TEmfRecordBuilder(EMR_EXTCREATEFONTINDIRECTW).U32(slot + 1).LogFont(f).Finish());
        break;
    }
    case META_CREATEREGION: FRegions[TakeSlot()] = ReadRegion(r); break;
    case META_CREATEPALETTE: case META_CREATEPATTERNBRUSH:
        TakeSlot();  // objects without a twin here still number the table
        break;
    case META_SELECTCLIPREGION:
        if (r.Has(2)) ClipRegion(r.U16(0));
        break;
    case META_SELECTOBJECT: case META_DELETEOBJECT: {
        if (!r.Has(2)) break;
        const std::uint32_t index = r.U16(0);
        if (!FSlots.Taken(index)) break;
        if (r.function == META_SELECTOBJECT) {
            if (FRegions.contains(index)) {
                ClipRegion(index);  // selecting a region makes it the clip
                break;
            }
            const auto font = FFontCharsets.find(index);
            if (font != FFontCharsets.end()) FCharset = font->second;
            if (FBrushes.contains(index)) FState.brush = index;
            Emit(TEmfRecordBuilder(EMR_SELECTOBJECT).U32(index + 1).Finish());
        } else {
            if (!FRegions.erase(index)) Emit(TEmfRecordBuilder(EMR_DELETEOBJECT).U32(index + 1).Finish());
            FSlots.Free(index);
            FFontCharsets.erase(index);
            FBrushes.erase(index);
        }
        break;
    }
    case META_FILLREGION: case META_PAINTREGION: case META_FRAMEREGION: case META_INVERTREGION:
        RegionRecord(r);
        break;
    case META_OFFSETCLIPRGN:
        if (r.Has(4)) Emit(TEmfRecordBuilder(EMR_OFFSETCLIPRGN).I32(r.I16(1)).I32(r.I16(0)).Finish());
        break;
    case META_TEXTOUT: {
        const std::size_t n = r.U16(0);
        const std::size_t words = (n + 1) / 2;
        if (!r.Has(2 + 2 * words + 4)) break;
        const std::string bytes(reinterpret_cast<const char*>(r.params + 2), n);
        Text(r.I16(2 + words), r.I16(1 + words), bytes, 0, nullptr, {});
        break;
    }
    case META_EXTTEXTOUT: {
        if (!r.Has(8)) break;
        const std::int32_t y = r.I16(0), x = r.I16(1);
        const std::size_t n = r.U16(2);
        const std::uint16_t options = r.U16(3);
        std::size_t at = 4;
        RECTL rect;
        const bool hasRect = (options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
        if (hasRect) {
            if (!r.Has(16)) break;
            rect = {r.I16(4), r.I16(5), r.I16(6), r.I16(7)};
            at = 8;
        }
        const std::size_t words = (n + 1) / 2;
        if (!r.Has(2 * (at + words))) break;
        const std::string bytes(reinterpret_cast<const char*>(r.params + 2 * at), n);
        std::vector<std::int32_t> dx;
        if (r.Has(2 * (at + words + n)))
            for (std::size_t i = 0; i < n; ++i) dx.push_back(r.I16(at + words + i));
        Text(x, y, bytes, options, hasRect ? &rect : nullptr, dx);
        break;
    }
    case META_STRETCHDIB:
        // rop, usage, srcHeight, srcWidth, ySrc, xSrc, destHeight, destWidth, yDst, xDst, DIB
        if (r.Has(22))
            Dib(r.params + 22, r.size - 22, r.U16(2), r.U32(0), r.I16(6), r.I16(5), r.I16(4), r.I16(3), r.I16(10), r.I16(9),
                r.I16(8), r.I16(7));
        break;
    case META_BITBLT: case META_STRETCHBLT: case META_DIBBITBLT: case META_DIBSTRETCHBLT: Blit(r); break;
    case META_PATBLT:
        // rop, height, width, yLeft, xLeft
        if (r.Has(12)) PatBlt(r.U32(0), r.I16(5), r.I16(4), r.I16(3), r.I16(2));
        break;
    case META_SETDIBTODEV: SetDibToDevice(r); break;
    case META_ESCAPE: FEmbedded.Chunk(r, FFileSize); break;
    default: break;  // META_SETMAPMODE and the viewport records belong to the frame mapping
    }
}

// The frame: the window of the picture and the viewport that maps it onto reference pixels.
// A placeable header gives the box and its units per inch. Without one the records tell: in
// MM_ANISOTROPIC and MM_ISOTROPIC the window the file first sets is the picture, its viewport
// (when the file sets one) the size in pixels; in the metric modes the box the drawing covers
// is measured in the mode's own unit, y upwards; otherwise (MM_TEXT, or no window) the drawing's
// box is the picture, one unit a pixel. A picture whose size is not physical, larger than a
// page's printable area (7.5 x 10 inches), is scaled down to fit it, as a picture of unknown
// size is shown whole.
void TConverter::Frame(const std::vector<TWmfRecord>& records, std::int32_t& width, std::int32_t& height) {
    const TReferenceDevice& device = ReferenceDevice();
    const double ppiX = device.PixelsPerInchX, ppiY = device.PixelsPerInchY;
    const auto pixels = [](double v) { return std::clamp(std::round(std::fabs(v)), 1.0, 1e8); };
    if (FPlaceable.Present && FPlaceable.Inch > 0) {
        const RECTL box = FPlaceable.Box;
        const double boxW = static_cast<double>(box.right) - box.left, boxH = static_cast<double>(box.bottom) - box.top;
        width = static_cast<std::int32_t>(pixels(boxW * ppiX / FPlaceable.Inch));
        height = static_cast<std::int32_t>(pixels(boxH * ppiY / FPlaceable.Inch));
        FWindowOrg = {box.left, box.top};
        FWindowExt = {boxW != 0 ? static_cast<std::int32_t>(boxW) : 1, boxH != 0 ? static_cast<std::int32_t>(boxH) : 1};
        FViewportExt = {boxW < 0 ? -width : width, boxH < 0 ? -height : height};
        return;
    }
    TRecordExtent extent;
    extent.Scan(records);
    const bool scaling = extent.mode == MM_ANISOTROPIC || extent.mode == MM_ISOTROPIC;
    int unitsPerInch = 0;
    switch (extent.mode) {
    case MM_LOMETRIC: unitsPerInch = 254; break;
    case MM_HIMETRIC: unitsPerInch = 2540; break;
    case MM_LOENGLISH: unitsPerInch = 100; break;
    case MM_HIENGLISH: unitsPerInch = 1000; break;
    case MM_TWIPS: unitsPerInch = 1440; break;
    default: break;
    }
    FFixedMode = !scaling;
    double fit = 1;
    const auto fitPage = [&](double w, double h) {
        fit = std::min({1.0, 7.5 * ppiX / std::max(w, 1.0), 10 * ppiY / std::max(h, 1.0)});
    };
    if (scaling && extent.windowExt) {
        // The window is the picture.
        const SIZEL we = *extent.windowExt;
        double sx = 1, sy = 1;
        if (extent.viewportExt) {
            sx = std::fabs(static_cast<double>(extent.viewportExt->cx) / we.cx);
            sy = std::fabs(static_cast<double>(extent.viewportExt->cy) / we.cy);
            if (extent.mode == MM_ISOTROPIC) sx = sy = std::min(sx, sy);
        }
        fitPage(std::fabs(we.cx * sx), std::fabs(we.cy * sy));
        width = static_cast<std::int32_t>(pixels(we.cx * sx * fit));
        height = static_cast<std::int32_t>(pixels(we.cy * sy * fit));
        FWindowOrg = extent.windowOrg.value_or(TPoint{});
        FWindowExt = we;
        FViewportExt = {we.cx < 0 ? -width : width, we.cy < 0 ? -height : height};
        return;
    }
    // The drawing's box, relative to the window origin: the units map through a window of a
    // fine whole number of units, so that a fraction of a pixel a unit keeps its precision.
    const RECTL b = extent.drawn ? extent.bounds : RECTL{0, 0, 0, 0};
    const double boxW = static_cast<double>(b.right) - b.left, boxH = static_cast<double>(b.bottom) - b.top;
    double sx = 1, sy = 1;
    if (unitsPerInch > 0) {
        sx = ppiX / unitsPerInch;
        sy = ppiY / unitsPerInch;
    } else {
        fitPage(boxW, boxH);
        sx = sy = fit;
    }
    width = static_cast<std::int32_t>(pixels(boxW * sx));
    height = static_cast<std::int32_t>(pixels(boxH * sy));
    const std::int32_t fine = 1 << 16;
    const bool up = unitsPerInch > 0;  // the metric modes count y upwards
    FWindowOrg = {};
    FWindowExt = {fine, fine};
    FViewportExt = {static_cast<std::int32_t>(std::lround(sx * fine)), static_cast<std::int32_t>(std::lround((up ? -sy : sy) * fine))};
    FViewportOrg = {static_cast<std::int32_t>(std::lround(-b.left * sx)),
                    static_cast<std::int32_t>(std::lround(up ? b.bottom * sy : -b.top * sy))};
}

bool TConverter::Run(const std::uint8_t* data, std::size_t size, TWmfPicture& picture) {
    // META_HEADER: type (1 memory, 2 disk), header size 9 words, version, size, objects, ...
    if (size < 18) return false;
    const std::uint16_t type = Le16(data), headerWords = Le16(data + 2), version = Le16(data + 4);
    if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300)) return false;
    FFileSize = size;
    FRegionBytesLeft = 16 * size;

    // The records, each checked for its size; a size that cannot be trusted ends the list.
    std::vector<TWmfRecord> records;
    std::size_t pos = 18;
    while (pos + 6 <= size) {
        const std::uint64_t words = Le32(data + pos);
        if (words < 3 || words * 2 > size - pos) break;
        TWmfRecord r{Le16(data + pos + 4), data + pos + 6, static_cast<std::size_t>(words * 2 - 6)};
        if (r.function == META_EOF) break;
        records.push_back(r);
        pos += static_cast<std::size_t>(words * 2);
    }

    std::int32_t width = 1, height = 1;
    Frame(records, width, height);
    Emit(TEmfRecordBuilder(EMR_SETMAPMODE).U32(MM_ANISOTROPIC).Finish());
    Emit(TEmfRecordBuilder(EMR_SETWINDOWORGEX).Point(FWindowOrg).Finish());
    Emit(TEmfRecordBuilder(EMR_SETWINDOWEXTEX).I32(FWindowExt.cx).I32(FWindowExt.cy).Finish());
    Emit(TEmfRecordBuilder(EMR_SETVIEWPORTORGEX).Point(FViewportOrg).Finish());
    Emit(TEmfRecordBuilder(EMR_SETVIEWPORTEXTEX).I32(FViewportExt.cx).I32(FViewportExt.cy).Finish());
    for (const TWmfRecord& r : records) Handle(r);

    const TReferenceDevice& device = ReferenceDevice();
    const RECTL frame{0, 0, static_cast<std::int32_t>(std::lround(width * 2540.0 / device.PixelsPerInchX)),
                      static_cast<std::int32_t>(std::lround(height * 2540.0 / device.PixelsPerInchY))};
    picture.Width = width;
    picture.Height = height;
    picture.Embedded = false;
    TEnhMetaHeader header;
    if (FEmbedded.Complete() && GetEnhMetaFileHeader(FEmbedded.Bytes().data(), FEmbedded.Bytes().size(), header)) {
        picture.Emf = std::move(FEmbedded.Bytes());
        picture.Embedded = true;
        return true;
    }
    picture.Emf = FWriter.Finish({0, 0, width - 1, height - 1}, frame, FMaxHandles);
    return true;
}

}  // namespace

bool ConvertWmfToEmf(const std::uint8_t* data, std::size_t size, const TWmfPlaceable& placeable, TWmfPicture& picture) {
    TConverter converter(placeable);
    return converter.Run(data, size, picture);
}

}  // namespace pagora::detail
