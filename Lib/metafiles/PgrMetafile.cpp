// Enhanced metafiles: the metafile object, its header and the checking record reader.
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include <pagora/PgrBitmap.h>
#include <pagora/PgrSystem.h>
#include "metafiles/PgrWmfRecords.h"
#include "platform/PgrBytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pagora {

namespace {

// Fixed part of each record type in bytes, 0 for a type the format does not define. Types
// with variable parts are checked further in EmfRecordIsSound.
std::uint32_t MinimumSize(std::uint32_t type) {
    // A type given 0 here leaves EmfRecordIsSound before its switch, so a type that gains a check
    // there needs its minimum here as well. The minimum covers the fixed fields that those checks
    // read, for example 8 bytes of type and size, 16 of bounds and 4 of count, 28 in all, for a
    // polygon.
    switch (type) {
    case EMR_HEADER: return 88;
    case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO: case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16: case EMR_POLYLINETO16: case EMR_POLYDRAW: case EMR_POLYDRAW16:
        return 28;
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON: case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16:
        return 32;
    case EMR_SETWINDOWEXTEX: case EMR_SETWINDOWORGEX: case EMR_SETVIEWPORTEXTEX:
    case EMR_SETVIEWPORTORGEX: case EMR_SETBRUSHORGEX: case EMR_OFFSETCLIPRGN: case EMR_MOVETOEX:
    case EMR_LINETO: case EMR_RESIZEPALETTE: case EMR_EXTSELECTCLIPRGN:
        return 16;
    case EMR_EOF: case EMR_SETPIXELV: case EMR_SETICMPROFILEA: case EMR_SETICMPROFILEW:
    case EMR_NAMEDESCAPE:
        return 20;
    case EMR_SETMAPPERFLAGS: case EMR_SETMAPMODE: case EMR_SETBKMODE: case EMR_SETPOLYFILLMODE:
    case EMR_SETROP2: case EMR_SETSTRETCHBLTMODE: case EMR_SETTEXTALIGN: case EMR_SETTEXTCOLOR:
    case EMR_SETBKCOLOR: case EMR_RESTOREDC: case EMR_SELECTOBJECT: case EMR_DELETEOBJECT:
    case EMR_SELECTPALETTE: case EMR_SETARCDIRECTION: case EMR_SETMITERLIMIT:
    case EMR_SELECTCLIPPATH: case EMR_GDICOMMENT: case EMR_SETICMMODE: case EMR_SETCOLORSPACE:
    case EMR_DELETECOLORSPACE: case EMR_GLSRECORD: case EMR_SETLAYOUT:
        return 12;
    case EMR_DRAWESCAPE: case EMR_EXTESCAPE: return 16;
    case EMR_SETCOLORADJUSTMENT: return 32;
    case EMR_SETMETARGN: case EMR_SAVEDC: case EMR_REALIZEPALETTE: case EMR_BEGINPATH:
    case EMR_ENDPATH: case EMR_CLOSEFIGURE: case EMR_FLATTENPATH: case EMR_WIDENPATH:
    case EMR_ABORTPATH:
        return 8;
    case EMR_EXCLUDECLIPRECT: case EMR_INTERSECTCLIPRECT: case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: case EMR_CREATEBRUSHINDIRECT: case EMR_ELLIPSE: case EMR_RECTANGLE:
    case EMR_EXTFLOODFILL: case EMR_FILLPATH: case EMR_STROKEANDFILLPATH: case EMR_STROKEPATH:
    case EMR_FORCEUFIMAPPING: case EMR_COLORCORRECTPALETTE: case EMR_COLORMATCHTOTARGETW:
        return 24;
    case EMR_SETWORLDTRANSFORM: case EMR_ROUNDRECT: case EMR_FILLRGN: case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT:
        return 32;
    case EMR_MODIFYWORLDTRANSFORM: case EMR_GRADIENTFILL: return 36;
    case EMR_CREATEPEN: case EMR_ANGLEARC: case EMR_INVERTRGN: case EMR_PAINTRGN:
    case EMR_GLSBOUNDEDRECORD:
        return 28;
    case EMR_ARC: case EMR_CHORD: case EMR_PIE: case EMR_ARCTO: case EMR_FRAMERGN:
    case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW:
        return 40;
    case EMR_CREATEPALETTE: return 16;
    case EMR_SETPALETTEENTRIES: return 20;
    case EMR_BITBLT: return 100;
    case EMR_STRETCHBLT: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT: return 108;
    case EMR_MASKBLT: return 128;
    case EMR_PLGBLT: return 140;
    case EMR_SETDIBITSTODEVICE: return 76;
    case EMR_STRETCHDIBITS: return 80;
    case EMR_EXTCREATEFONTINDIRECTW: return 12 + LOGFONTW_SIZE;
    // The short form of the text part, without its rectangle: 36 + 24 = 60 bytes. TextIsSound asks
    // for the 16 bytes more when the options say that the rectangle is there.
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: return EMREXTTEXTOUT_TEXT + 24;
    case EMR_EXTCREATEPEN: return 52;
    case EMR_CREATECOLORSPACE: return 340;
    case EMR_CREATECOLORSPACEW: return 608;
    case EMR_PIXELFORMAT: return 48;
    case EMR_SMALLTEXTOUT: return 36;
    case EMR_SETLINKEDUFIS: return 12;
    case EMR_SETTEXTJUSTIFICATION: return 16;
    default: return 0;
    }
}

// True when [offset, offset + length) lies inside the record (64-bit arithmetic).
bool Inside(const TEmfRecord& r, std::uint64_t offset, std::uint64_t length) {
    // The first test keeps the subtraction from wrapping, and offset + length is never formed. In
    // a record of 100 bytes, offset 96 with length 4 passes and length 8 fails; offset 100 passes
    // only with length 0.
    return offset <= r.Size && length <= r.Size - offset;
}

// count elements of elementSize bytes at offset.
bool ArrayInside(const TEmfRecord& r, std::uint64_t offset, std::uint64_t count, std::uint64_t elementSize) {
    // This also bounds the product below: count is now under 2^32 and the element sizes passed in
    // are at most 40, so 64 bits hold it.
    if (count > r.Size) return false;  // no element is smaller than a byte
    return Inside(r, offset, count * elementSize);
}

// Checks a region block: a header of at least 32 bytes that gives its own size at 0 and the
// rectangle count at 8, then 16 bytes for each rectangle. A block of 64 bytes with a 32-byte
// header can hold two rectangles; a count of 3 fails.
bool RegionIsSound(const TEmfRecord& r, std::uint64_t offset, std::uint32_t cbRgnData, bool mayBeEmpty) {
    if (cbRgnData == 0) return mayBeEmpty;
    if (cbRgnData < 32 || !Inside(r, offset, cbRgnData)) return false;
    const std::uint32_t headerSize = r.U32(offset);
    const std::uint32_t nCount = r.U32(offset + 8);
    // Must come before the subtraction below, which is unsigned and would wrap to a huge room for
    // rectangles if the header claimed more than the block.
    if (headerSize < 32 || headerSize > cbRgnData) return false;
    return static_cast<std::uint64_t>(nCount) * 16 <= cbRgnData - headerSize;
}

// Checks one text part at offset, whose string has units of unitSize bytes (1 for the A records, 2
// for the W ones). String and spacing offsets count from the start of the record, not from the
// text part, so they are tested against the whole record.
bool TextIsSound(const TEmfRecord& r, std::size_t offset, std::uint64_t unitSize) {
    // Reading the options before the size test is harmless: past the end they read as 0, which
    // selects the longer form of 40 bytes, and the next line then refuses the record.
    const bool noRect = (r.U32(offset + 16) & ETO_NO_RECT) != 0;
    if (!Inside(r, offset, noRect ? 24 : 40)) return false;
    const TEmrText t = ReadEmrText(r, offset);
    if (t.nChars != 0 && !ArrayInside(r, t.offString, t.nChars, unitSize)) return false;
    // Offset 0 means that there is no spacing array. With ETO_PDY each character has a pair of
    // distances, so 5 characters need 40 bytes rather than 20.
    if (t.offDx != 0 && !ArrayInside(r, t.offDx, t.nChars, (t.fOptions & ETO_PDY) ? 8 : 4)) return false;
    return true;
}

// Checks the records of several polygons: the polygon count at 24, the total point count at 28,
// one 32-bit count per polygon from 32, then the points. With two polygons the points start at 32
// + 2 * 4 = 40.
bool PolyPolyIsSound(const TEmfRecord& r, std::uint64_t pointSize) {
    const std::uint32_t nPolys = r.U32(24);
    const std::uint32_t count = r.U32(28);
    if (!ArrayInside(r, 32, nPolys, 4)) return false;
    if (!ArrayInside(r, 32 + std::uint64_t{nPolys} * 4, count, pointSize)) return false;
    std::uint64_t sum = 0;
    // The first array test above makes these reads valid and bounds the loop by the record size.
    // The sum is 64-bit, since counts such as 0xFFFFFFFF and 2 would wrap to 1 in 32 bits and
    // pass.
    for (std::uint32_t i = 0; i < nPolys; ++i) sum += r.U32(32 + std::size_t{i} * 4);
    // The polygons may use fewer points than the record holds, but not more, so a handler that
    // steps through the points by these counts stays inside the array.
    return sum <= count;
}

}  // namespace

std::uint32_t HeaderFieldsSize(const TEmfRecord& header) {
    // A description stored inside the record marks where the fixed fields end.
    std::uint32_t size = header.Size;
    // A record of 200 bytes with a description at 88 has only 88 bytes of fixed fields: what
    // stands at 88 is text, not a pixel format. An offset below 88 is ignored, because the first
    // 88 bytes belong to every header.
    if (header.U32(60) != 0 && header.U32(64) >= 88 && header.U32(64) < size) size = header.U32(64);
    return size;
}

// ---- LOGFONTW ----

std::u16string LOGFONTW::FaceName() const {
    // The loop is bounded by the array and not by the zero, as a name that fills all 32 units has
    // no terminator.
    std::u16string name;
    for (char16_t c : lfFaceName) {
        if (c == 0) break;
        name.push_back(c);
    }
    return name;
}

void LOGFONTW::SetFaceName(const std::u16string& name) {
    // Clearing first removes the rest of a longer earlier name and supplies the terminator,
    // because at most 31 of the 32 units are written afterwards.
    lfFaceName.fill(0);
    const std::size_t n = std::min<std::size_t>(name.size(), LF_FACESIZE - 1);
    std::copy_n(name.begin(), n, lfFaceName.begin());
}

// The order of the operands matters. If a scales by 2 and b moves by 10 in x, the result is x' =
// 2x + 10; with the two swapped, the move is scaled as well and the result is x' = 2x + 20.
XFORM MultiplyXform(const XFORM& a, const XFORM& b) {
    XFORM r;
    r.eM11 = a.eM11 * b.eM11 + a.eM12 * b.eM21;
    r.eM12 = a.eM11 * b.eM12 + a.eM12 * b.eM22;
    r.eM21 = a.eM21 * b.eM11 + a.eM22 * b.eM21;
    r.eM22 = a.eM21 * b.eM12 + a.eM22 * b.eM22;
    r.eDx = a.eDx * b.eM11 + a.eDy * b.eM21 + b.eDx;
    r.eDy = a.eDx * b.eM12 + a.eDy * b.eM22 + b.eDy;
    return r;
}

// ---- record accessors ----

std::uint32_t TEmfRecord::U32(std::size_t offset) const {
    // Two tests rather than offset + 4 > Size, so that a huge offset cannot wrap round and seem to
    // lie inside. Floats, points, rectangles and the GDI structures are read through U32 and share
    // this guard.
    if (offset > Size || Size - offset < 4) return 0;
    return Le32(Data + offset);
}

std::uint16_t TEmfRecord::U16(std::size_t offset) const {
    if (offset > Size || Size - offset < 2) return 0;
    return Le16(Data + offset);
}

float TEmfRecord::F32(std::size_t offset) const {
    const std::uint32_t bits = U32(offset);
    float f;
    // Copies the bits without converting the value, so NaN and infinity come through as stored and
    // the caller has to deal with them.
    std::memcpy(&f, &bits, 4);
    return f;
}

XFORM TEmfRecord::Xform(std::size_t offset) const {
    return {F32(offset), F32(offset + 4), F32(offset + 8), F32(offset + 12), F32(offset + 16), F32(offset + 20)};
}

LOGPEN TEmfRecord::LogPen(std::size_t offset) const {
    return {U32(offset), Point(offset + 4), U32(offset + 12)};
}

LOGBRUSH TEmfRecord::LogBrush(std::size_t offset) const { return {U32(offset), U32(offset + 4), U32(offset + 8)}; }

LOGFONTW TEmfRecord::LogFont(std::size_t offset) const {
    LOGFONTW f;
    f.lfHeight = I32(offset);
    f.lfWidth = I32(offset + 4);
    f.lfEscapement = I32(offset + 8);
    f.lfOrientation = I32(offset + 12);
    f.lfWeight = I32(offset + 16);
    f.lfItalic = U8(offset + 20);
    f.lfUnderline = U8(offset + 21);
    f.lfStrikeOut = U8(offset + 22);
    f.lfCharSet = U8(offset + 23);
    f.lfOutPrecision = U8(offset + 24);
    f.lfClipPrecision = U8(offset + 25);
    f.lfQuality = U8(offset + 26);
    f.lfPitchAndFamily = U8(offset + 27);
    // The name starts after the 28 bytes of numeric fields and takes 2 * 32 = 64 more, which makes
    // the 92 of LOGFONTW_SIZE.
    for (int i = 0; i < LF_FACESIZE; ++i) f.lfFaceName[static_cast<std::size_t>(i)] = U16(offset + 28 + 2 * static_cast<std::size_t>(i));
    return f;
}

// Does not check anything itself: TextIsSound calls it once the fixed part is known to be inside
// the record, and the string and spacing offsets are returned as stored.
TEmrText ReadEmrText(const TEmfRecord& r, std::size_t offset) {
    TEmrText t;
    t.ptlReference = r.Point(offset);
    t.nChars = r.U32(offset + 8);
    t.offString = r.U32(offset + 12);
    t.fOptions = r.U32(offset + 16);
    // Without the rectangle the spacing offset moves up by 16 bytes, from 36 to 20, so reading it
    // at the fixed place would give a field of whatever follows.
    if (t.fOptions & ETO_NO_RECT) {
        t.offDx = r.U32(offset + 20);
    } else {
        t.rcl = r.Rect(offset + 20);
        t.offDx = r.U32(offset + 36);
    }
    return t;
}

// ---- checks ----

bool DibIsSound(const TEmfRecord& r, std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits,
                std::uint32_t cbBits, std::uint32_t usage, std::int64_t rows) {
    if (cbBmi == 0) return true;
    // The 40 bytes are the smallest BITMAPINFOHEADER, so the header fields read below are all
    // inside the record once this line has passed.
    if (cbBmi < 40 || !Inside(r, offBmi, cbBmi) || !Inside(r, offBits, cbBits)) return false;
    const std::uint32_t biSize = r.U32(offBmi);
    const std::int64_t width = r.I32(offBmi + 4);
    const std::int64_t height = r.I32(offBmi + 8);
    const std::uint32_t bitCount = r.U16(offBmi + 14);
    const std::uint32_t compression = r.U32(offBmi + 16);
    const std::uint32_t clrUsed = r.U32(offBmi + 32);
    // Longer headers are accepted as long as they fit in cbBmi. The upper limit also keeps cbBmi -
    // biSize from wrapping in the colour-table test.
    if (biSize < 40 || biSize > cbBmi) return false;
    if (width <= 0 || height == 0) return false;
    // A negative height means rows stored from the top down. Height is held in 64 bits, so
    // negating even the lowest 32-bit value is defined.
    const std::int64_t absHeight = height < 0 ? -height : height;
    // Dividing avoids forming width * height, and the test above has already ruled out a width of
    // 0. The limit also keeps the stride and size computed at the end far from overflow.
    if (width > MaxBitmapPixels || absHeight > MaxBitmapPixels / width) return false;
    switch (bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
    }
    std::uint64_t colours = 0;
    switch (compression) {
    case BI_RGB:
        // With 4 bits a pixel and clrUsed 0 this gives 16 entries: 64 bytes of RGBQUADs, or 32
        // bytes of palette indices. Above 8 bits it gives none.
        colours = DibPaletteEntries(bitCount, clrUsed);
        break;
    case BI_RLE8:
        if (bitCount != 8) return false;
        // Here clrUsed is taken as it stands and not cut to the depth: a header that names 300
        // colours must bring 300 entries.
        colours = clrUsed != 0 ? clrUsed : 256;
        break;
    case BI_RLE4:
        if (bitCount != 4) return false;
        colours = clrUsed != 0 ? clrUsed : 16;
        break;
    case BI_BITFIELDS:
        if (bitCount != 16 && bitCount != 32) return false;
        // A longer header has room for the masks within itself, so only the 40-byte form needs 3 *
        // 4 = 12 bytes more.
        if (biSize == 40) colours = 3;  // the three masks follow the header
        break;
    // The pixels are a whole JPEG or PNG stream whose length cannot be derived from the width and
    // height, so the only demand is that it is not empty.
    case BI_JPEG: case BI_PNG: return cbBits > 0;
    default: return false;
    }
    if (colours * DibEntryBytes(usage, compression) > cbBmi - biSize) return false;
    // Run-length data has no size that follows from the dimensions. A decoder has to stop at
    // cbBits by itself, as this check promises no more than that the bytes are in the record.
    if (compression == BI_RLE8 || compression == BI_RLE4) return cbBits > 0;
    // Rows are padded to whole 32-bit units: 10 pixels of 24 bits are 240 bits or 30 bytes, and
    // (240 + 31) / 32 * 4 gives 32.
    const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bitCount + 31) / 32) * 4;
    // A record may carry only some of the rows. For a DIB of 100 rows and a call with rows 10,
    // only 10 strides are needed; a number above the height counts as the height.
    const std::uint64_t scanRows = rows < 0 ? static_cast<std::uint64_t>(absHeight)
                                            : std::min<std::uint64_t>(static_cast<std::uint64_t>(rows),
                                                                      static_cast<std::uint64_t>(absHeight));
    return stride * scanRows <= cbBits;
}

// The size is tested against the type's minimum first, so the counts and offsets that the cases
// read are real fields and not the zeros an accessor gives past the end.
bool EmfRecordIsSound(const TEmfRecord& r) {
    const std::uint32_t minimum = MinimumSize(r.Type);
    // Such a record counts as sound, so it reaches the callbacks and is kept by KeepSoundRecords.
    // A handler can rely on no more than its type and size fields.
    if (minimum == 0) return r.Size >= 8;  // a type the format does not name: nothing to check
    if (r.Size < minimum) return false;
    switch (r.Type) {
    case EMR_HEADER: {
        if (r.U32(40) != ENHMETA_SIGNATURE) return false;
        const std::uint32_t nDescription = r.U32(60), offDescription = r.U32(64);
        if (nDescription != 0 && !ArrayInside(r, offDescription, nDescription, 2)) return false;
        // The pixel format fields exist only in a header of 100 bytes or more. In a shorter one
        // the same offsets may hold description text, which must not be taken for a size and an
        // offset.
        if (HeaderFieldsSize(r) >= 100) {
            const std::uint32_t cbPixelFormat = r.U32(88), offPixelFormat = r.U32(92);
            if (cbPixelFormat != 0 && !Inside(r, offPixelFormat, cbPixelFormat)) return false;
        }
        return true;
    }
    case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
        return ArrayInside(r, 28, r.U32(24), 8);
    case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16:
        return ArrayInside(r, 28, r.U32(24), 4);
    case EMR_POLYDRAW: {
        // Each point takes 8 bytes and one type byte, and the type bytes follow all the points: 3
        // points need 27 bytes after offset 28. The padding at the end is not demanded.
        const std::uint64_t n = r.U32(24);
        return ArrayInside(r, 28, n, 9);
    }
    case EMR_POLYDRAW16: {
        // The same layout with 16-bit points: 4 bytes and one type byte each.
        const std::uint64_t n = r.U32(24);
        return ArrayInside(r, 28, n, 5);
    }
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON: return PolyPolyIsSound(r, 8);
    case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16: return PolyPolyIsSound(r, 4);
    case EMR_EOF: return r.U32(8) == 0 || ArrayInside(r, r.U32(12), r.U32(8), 4);
    case EMR_GDICOMMENT: return Inside(r, 12, r.U32(8));
    case EMR_CREATEPALETTE: return ArrayInside(r, 16, r.U16(14), 4);
    case EMR_SETPALETTEENTRIES: return ArrayInside(r, 20, r.U32(16), 4);
    case EMR_FILLRGN: return RegionIsSound(r, 32, r.U32(24), true);
    case EMR_FRAMERGN: return RegionIsSound(r, 40, r.U32(24), true);
    case EMR_INVERTRGN: case EMR_PAINTRGN: return RegionIsSound(r, 28, r.U32(24), true);
    case EMR_EXTSELECTCLIPRGN: return RegionIsSound(r, 16, r.U32(8), true);
    case EMR_EXTCREATEFONTINDIRECTW: return true;  // the face name is a fixed 32-unit field
    case EMR_EXTTEXTOUTA: return TextIsSound(r, EMREXTTEXTOUT_TEXT, 1);
    case EMR_EXTTEXTOUTW: return TextIsSound(r, EMREXTTEXTOUT_TEXT, 2);
    case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW: {
        // The table has a full 40 bytes for each string, even one whose options leave out the
        // rectangle. Checking the table first bounds the loop that follows.
        const std::uint64_t count = r.U32(36);
        if (!ArrayInside(r, 40, count, 40)) return false;
        for (std::uint64_t i = 0; i < count; ++i)
            if (!TextIsSound(r, static_cast<std::size_t>(40 + i * 40), r.Type == EMR_POLYTEXTOUTA ? 1 : 2)) return false;
        return true;
    }
    case EMR_SMALLTEXTOUT: {
        const std::uint32_t cChars = r.U32(16), options = r.U32(20);
        // The fixed fields end at 36, and a rectangle of 16 bytes precedes the text unless the
        // options leave it out, hence 52.
        const std::uint64_t textAt = (options & ETO_NO_RECT) ? 36 : 52;
        return ArrayInside(r, textAt, cChars, (options & ETO_SMALL_CHARS) ? 1 : 2);
    }
    case EMR_BITBLT:
        return DibIsSound(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), r.U32(80));
    case EMR_STRETCHBLT: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT:
        return DibIsSound(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), r.U32(80));
    case EMR_MASKBLT:
        // There are two bitmaps, the source and the mask, each with its own usage field. Both must
        // pass, and either may be absent with a size of 0.
        return DibIsSound(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), r.U32(80)) &&
               DibIsSound(r, r.U32(112), r.U32(116), r.U32(120), r.U32(124), r.U32(108));
    case EMR_PLGBLT:
        return DibIsSound(r, r.U32(96), r.U32(100), r.U32(104), r.U32(108), r.U32(92)) &&
               DibIsSound(r, r.U32(124), r.U32(128), r.U32(132), r.U32(136), r.U32(120));
    case EMR_SETDIBITSTODEVICE:
        // The scan line count at 72 is passed as rows. It is unsigned and widened to 64 bits, so
        // even 0xFFFFFFFF stays positive and is not taken for the "whole height" value of -1.
        return DibIsSound(r, r.U32(48), r.U32(52), r.U32(56), r.U32(60), r.U32(64), r.U32(72));
    case EMR_STRETCHDIBITS:
        return DibIsSound(r, r.U32(48), r.U32(52), r.U32(56), r.U32(60), r.U32(64));
    case EMR_CREATEMONOBRUSH: case EMR_CREATEDIBPATTERNBRUSHPT:
        return DibIsSound(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28), r.U32(12));
    case EMR_EXTCREATEPEN:
        // The dash lengths start at 52, after their count at 48. The bitmap is that of a patterned
        // pen and is absent, with a size of 0, for a plain one.
        return ArrayInside(r, 52, r.U32(48), 4) &&
               DibIsSound(r, r.U32(12), r.U32(16), r.U32(20), r.U32(24), DIB_RGB_COLORS);
    case EMR_GRADIENTFILL: {
        // The vertices take 16 bytes each and the mesh follows them: three 32-bit indices for a
        // triangle (mode 2), two for a rectangle. Only the room for the indices is checked here;
        // their values are for the handler to judge against the vertex count.
        const std::uint64_t nVer = r.U32(24), nTri = r.U32(28), mode = r.U32(32);
        if (!ArrayInside(r, 36, nVer, 16)) return false;
        return ArrayInside(r, 36 + nVer * 16, nTri, mode == 2 ? 12 : 8);
    }
    case EMR_GLSRECORD: return Inside(r, 12, r.U32(8));
    case EMR_GLSBOUNDEDRECORD: return Inside(r, 28, r.U32(24));
    case EMR_DRAWESCAPE: case EMR_EXTESCAPE: return Inside(r, 16, r.U32(12));
    // Two data parts follow each other from offset 20. The first length is widened before the
    // addition, since two 32-bit lengths could otherwise wrap to a small sum.
    case EMR_NAMEDESCAPE: return Inside(r, 20, std::uint64_t{r.U32(12)} + r.U32(16));
    case EMR_SETICMPROFILEA: case EMR_SETICMPROFILEW: return Inside(r, 20, std::uint64_t{r.U32(12)} + r.U32(16));
    case EMR_COLORMATCHTOTARGETW: return Inside(r, 24, std::uint64_t{r.U32(16)} + r.U32(20));
    case EMR_SETLINKEDUFIS: return ArrayInside(r, 12, r.U32(8), 4);
    // The remaining types have fixed fields only, which the minimum size has already covered.
    default: return true;
    }
}

// The record handed to proc points into data and copies nothing, so proc must copy what it wants
// to keep longer than the buffer.
TEnhMetaWalk EnumEnhMetaFile(const std::uint8_t* data, std::size_t size, const TEnhMetaRecordProc& proc) {
    TEnhMetaWalk walk;
    std::size_t pos = 0;
    bool first = true;
    while (pos < size) {
        if (size - pos < 8) {
            walk.Truncated = true;
            break;
        }
        TEmfRecord record;
        record.Type = Le32(data + pos);
        record.Size = Le32(data + pos + 4);
        record.Data = data + pos;
        // The minimum of 8 also guarantees progress: a size of 0 would leave pos where it is and
        // loop for ever.
        if (record.Size < 8 || record.Size % 4 != 0 || record.Size > size - pos) {
            walk.Truncated = true;
            break;
        }
        // A header is accepted only as the first record. A later one is skipped like a damaged
        // record, so two files run together do not restart the picture.
        const bool sound = first ? record.Type == EMR_HEADER && EmfRecordIsSound(record)
                                 : record.Type != EMR_HEADER && EmfRecordIsSound(record);
        if (first && !sound) {
            // Without a sound header nothing else can be trusted.
            walk.Skipped++;
            break;
        }
        first = false;
        // The position moves on before the soundness test, so that continue reaches the next
        // record. The size has been validated even when the content has not.
        pos += record.Size;
        if (!sound) {
            walk.Skipped++;
            continue;
        }
        walk.Delivered++;
        // The record on which proc stops has already been counted as delivered.
        if (!proc(record)) break;
        // Bytes after the EOF record are not looked at and do not set Truncated.
        if (record.Type == EMR_EOF) break;
    }
    return walk;
}

TEnhMetaWalk EnumEnhMetaFile(const TMetafile& metafile, const TEnhMetaRecordProc& proc) {
    return EnumEnhMetaFile(metafile.Bytes().data(), metafile.Bytes().size(), proc);
}

bool GetEnhMetaFileHeader(const std::uint8_t* data, std::size_t size, TEnhMetaHeader& header) {
    // The defaults are put back first, so after a failure the caller finds a fresh header and not
    // a mixture with an earlier one.
    header = TEnhMetaHeader{};
    if (size < 8) return false;
    TEmfRecord r{Le32(data), Le32(data + 4), data};
    // A size below 8 needs no test of its own here, because the record check demands 88 bytes of a
    // header.
    if (r.Type != EMR_HEADER || r.Size % 4 != 0 || r.Size > size || !EmfRecordIsSound(r)) return false;
    header.iType = r.Type;
    header.nSize = r.Size;
    header.rclBounds = r.Rect(8);
    header.rclFrame = r.Rect(24);
    header.dSignature = r.U32(40);
    header.nVersion = r.U32(44);
    header.nBytes = r.U32(48);
    header.nRecords = r.U32(52);
    header.nHandles = r.U16(56);
    header.sReserved = r.U16(58);
    header.nDescription = r.U32(60);
    header.offDescription = r.U32(64);
    header.nPalEntries = r.U32(68);
    header.szlDevice = {r.I32(72), r.I32(76)};
    header.szlMillimeters = {r.I32(80), r.I32(84)};
    // Fields past the header's fixed part are absent and stay 0.
    const std::uint32_t fields = HeaderFieldsSize(r);
    // Each later part is read only if the header reaches its end: the pixel format and OpenGL
    // fields end at 100, the micrometres at 108.
    if (fields >= 100) {
        header.cbPixelFormat = r.U32(88);
        header.offPixelFormat = r.U32(92);
        header.bOpenGL = r.U32(96);
    }
    if (fields >= 108) header.szlMicrometers = {r.I32(100), r.I32(104)};
    return true;
}

void RecordPixelsPerHundredthMM(const TEnhMetaHeader& header, double& perX, double& perY) {
    const TReferenceDevice& device = ReferenceDevice();
    perX = device.PixelsPerInchX / 2540.0;
    perY = device.PixelsPerInchY / 2540.0;
    // Our own device is recognised by its four numbers. Its millimetres are whole numbers, so
    // dividing by them would give a slightly different scale from the pixels per inch set above.
    const bool reference = header.szlDevice.cx == device.HorzRes && header.szlDevice.cy == device.VertRes &&
                           header.szlMillimeters.cx == device.HorzSize && header.szlMillimeters.cy == device.VertSize;
    // All four must be positive. This avoids a division by zero, and a header that fails the test
    // keeps the reference scale. A device of 1920 pixels over 508 mm gives 1920 / 50800, about
    // 0.0378 pixels per 0.01 mm.
    if (!reference && header.szlDevice.cx > 0 && header.szlDevice.cy > 0 && header.szlMillimeters.cx > 0 &&
        header.szlMillimeters.cy > 0) {
        perX = header.szlDevice.cx / (header.szlMillimeters.cx * 100.0);
        perY = header.szlDevice.cy / (header.szlMillimeters.cy * 100.0);
    }
}

bool GetEnhMetaFileHeader(const TMetafile& metafile, TEnhMetaHeader& header) {
    return GetEnhMetaFileHeader(metafile.Bytes().data(), metafile.Bytes().size(), header);
}

// ---- record writer ----

namespace detail {

TEmfRecordBuilder::TEmfRecordBuilder(std::uint32_t type) {
    FBytes.reserve(128);  // most records fit; larger ones grow once or twice
    // The size is a placeholder that Finish fills in. As these 8 bytes are in the buffer,
    // Position() counts from the start of the record, which is what EMF offsets need.
    U32(type).U32(0);
}

TEmfRecordBuilder& TEmfRecordBuilder::U32(std::uint32_t v) {
    AppendLe32(FBytes, v);
    return *this;
}

TEmfRecordBuilder& TEmfRecordBuilder::U16(std::uint16_t v) {
    AppendLe16(FBytes, v);
    return *this;
}

TEmfRecordBuilder& TEmfRecordBuilder::U8(std::uint8_t v) {
    FBytes.push_back(v);
    return *this;
}

TEmfRecordBuilder& TEmfRecordBuilder::F32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
}

TEmfRecordBuilder& TEmfRecordBuilder::Xform(const XFORM& x) {
    return F32(x.eM11).F32(x.eM12).F32(x.eM21).F32(x.eM22).F32(x.eDx).F32(x.eDy);
}

TEmfRecordBuilder& TEmfRecordBuilder::LogFont(const LOGFONTW& f) {
    I32(f.lfHeight).I32(f.lfWidth).I32(f.lfEscapement).I32(f.lfOrientation).I32(f.lfWeight);
    U8(f.lfItalic).U8(f.lfUnderline).U8(f.lfStrikeOut).U8(f.lfCharSet);
    U8(f.lfOutPrecision).U8(f.lfClipPrecision).U8(f.lfQuality).U8(f.lfPitchAndFamily);
    std::uint8_t face[2 * LF_FACESIZE];
    std::size_t at = 0;
    // Written unit by unit, so the bytes are little-endian whatever the machine's own order. All
    // 32 units go out, zeros included, since the field has a fixed length.
    for (char16_t c : f.lfFaceName) {
        PutLe16(face + at, c);
        at += 2;
    }
    return Bytes(face, sizeof face);
}

TEmfRecordBuilder& TEmfRecordBuilder::Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    FBytes.insert(FBytes.end(), p, p + size);
    return *this;
}

TEmfRecordBuilder& TEmfRecordBuilder::Pad4() {
    // Rounds up and fills with zeros: 10 bytes become 12, and 12 stay 12.
    FBytes.resize((FBytes.size() + 3) / 4 * 4, 0);
    return *this;
}

void TEmfRecordBuilder::Patch32(std::size_t at, std::uint32_t v) {
    // The four bytes must have been appended already; at is not checked against the length.
    for (int i = 0; i < 4; ++i) FBytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Padding comes before the size is written, because the size counts the padding. The buffer is
// moved out, so a builder makes one record and is not used again.
std::vector<std::uint8_t> TEmfRecordBuilder::Finish() {
    Pad4();
    Patch32(4, static_cast<std::uint32_t>(FBytes.size()));
    return std::move(FBytes);
}

std::uint32_t TObjectSlots::Take() {
    // The indices below the first free one are entered as taken, so the vector index is the object
    // index and Size() includes them. With a first index of 1, the first call returns 1 and Size()
    // becomes 2.
    if (FTaken.size() < FFirst) FTaken.resize(FFirst, true);
    for (std::size_t i = FFirst; i < FTaken.size(); ++i)
        if (!FTaken[i]) {
            FTaken[i] = true;
            return static_cast<std::uint32_t>(i);
        }
    FTaken.push_back(true);
    return static_cast<std::uint32_t>(FTaken.size() - 1);
}

void TObjectSlots::Free(std::uint32_t index) {
    // Reserved and unknown indices are ignored. The table is not shortened, so Size() stays at its
    // highest value, which suits a header that has to state the largest table needed, while Take
    // can give the index out again.
    if (index >= FFirst && index < FTaken.size()) FTaken[index] = false;
}

// The record must be complete, as TEmfRecordBuilder::Finish returns it: it is appended unchanged,
// and its own size field is what leads a reader to the next one.
void TEmfWriter::Add(std::vector<std::uint8_t> record) {
    FBody.insert(FBody.end(), record.begin(), record.end());
    ++FRecords;
}

// Changes nothing in the writer, so records may still be added and the whole finished again.
std::vector<std::uint8_t> TEmfWriter::Finish(const RECTL& bounds, const RECTL& frame, std::uint16_t nHandles) const {
    const TReferenceDevice& device = ReferenceDevice();
    TEmfRecordBuilder eof(EMR_EOF);
    // No palette entries, their offset, and the record's own size repeated in its last field: with
    // type and size, 20 bytes.
    eof.U32(0).U32(16).U32(20);
    std::vector<std::uint8_t> eofBytes = eof.Finish();
    // The header states the length of the whole file, so the EOF record is built before it. With a
    // body of 200 bytes the total is 108 + 200 + 20 = 328.
    const std::uint32_t total = static_cast<std::uint32_t>(108 + FBody.size() + eofBytes.size());
    TEmfRecordBuilder header(EMR_HEADER);
    header.Rect(bounds).Rect(frame).U32(ENHMETA_SIGNATURE).U32(0x10000).U32(total);
    // The 2 are the header and the EOF record, which Add has not counted.
    header.U32(static_cast<std::uint32_t>(FRecords + 2)).U16(nHandles).U16(0);
    header.U32(0).U32(0).U32(0);  // no description, no palette
    header.I32(device.HorzRes).I32(device.VertRes).I32(device.HorzSize).I32(device.VertSize);
    header.U32(0).U32(0).U32(0);  // no pixel format, no OpenGL
    // Millimetres times 1000. These two fields bring the header to exactly the 108 bytes assumed
    // in total.
    header.I32(device.HorzSize * 1000).I32(device.VertSize * 1000);
    std::vector<std::uint8_t> out = header.Finish();
    out.reserve(total);
    out.insert(out.end(), FBody.begin(), FBody.end());
    out.insert(out.end(), eofBytes.begin(), eofBytes.end());
    return out;
}

}  // namespace detail

// ---- TMetafile ----

namespace {
// Lengths called MM here are in units of 0.01 mm, 2540 to the inch: 96 pixels at 96 pixels per
// inch give 2540.
int PixelsToMM(int pixels, int ppi) {
    return static_cast<int>(std::lround(static_cast<double>(pixels) * 2540.0 / ppi));
}
int MMToPixels(long long mm, int ppi) {
    const double v = std::round(static_cast<double>(mm) * ppi / 2540.0);
    // The limits are applied while the value is still a double, since converting one that does not
    // fit an int is undefined. Negative lengths become 0.
    return v < 0 ? 0 : v > 1e9 ? 1000000000 : static_cast<int>(v);
}
}  // namespace

int TMetafile::MMWidth() const { return PixelsToMM(FWidth, ReferenceDevice().PixelsPerInchX); }
int TMetafile::MMHeight() const { return PixelsToMM(FHeight, ReferenceDevice().PixelsPerInchY); }
// Only the pixel size is stored, so a value read back may differ: 100 at 96 pixels per inch
// becomes 4 pixels, which read as 106. The records themselves are not changed.
void TMetafile::SetMMWidth(int value) { FWidth = MMToPixels(value, ReferenceDevice().PixelsPerInchX); }
void TMetafile::SetMMHeight(int value) { FHeight = MMToPixels(value, ReferenceDevice().PixelsPerInchY); }

void TMetafile::Clear() {
    FBytes.clear();
    FWidth = FHeight = 0;
    FInch = 0;
    FEnhanced = true;
}

namespace {

// The sound records of EMF bytes whose header is sound, with an EOF record at the end and the
// header's totals describing what is kept, so every later walk sees what this one saw.
std::vector<std::uint8_t> KeepSoundRecords(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> kept;
    kept.reserve(size);
    std::uint32_t count = 0;
    bool sawEof = false;
    // The callback always continues, so only the walk ends the copying: at the EOF record, at a
    // size it cannot trust or at the end of the data.
    EnumEnhMetaFile(data, size, [&](const TEmfRecord& r) {
        kept.insert(kept.end(), r.Data, r.Data + r.Size);
        ++count;
        if (r.Type == EMR_EOF) sawEof = true;
        return true;
    });
    // Happens when the data broke off early or its EOF record failed the check.
    if (!sawEof) {
        const std::uint8_t eof[20] = {EMR_EOF, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 20, 0, 0, 0};
        kept.insert(kept.end(), eof, eof + sizeof eof);
        ++count;
    }
    const std::uint32_t total = static_cast<std::uint32_t>(kept.size());
    // Offsets 48 and 52 are nBytes and nRecords. Writing there relies on the caller having found
    // the header sound, so that at least 88 bytes were kept. The old totals would still count
    // records that were dropped.
    std::memcpy(kept.data() + 48, &total, 4);
    std::memcpy(kept.data() + 52, &count, 4);
    return kept;
}

}  // namespace

// The format is recognised from the bytes alone. Both branches do what can fail with
// EInvalidGraphic before they assign a member, so a refused file leaves the metafile as it was.
void TMetafile::LoadFromBuffer(const std::uint8_t* data, std::size_t size) {
    TEnhMetaHeader header;
    // Uses header by reference, so it is called only after GetEnhMetaFileHeader has filled it.
    const auto frameSize = [&] {
        // Taken in 64 bits because the difference of two 32-bit edges may not fit in 32. A frame
        // with its edges reversed counts with its absolute size.
        const long long fw = static_cast<long long>(header.rclFrame.right) - header.rclFrame.left;
        const long long fh = static_cast<long long>(header.rclFrame.bottom) - header.rclFrame.top;
        FWidth = MMToPixels(fw < 0 ? -fw : fw, ReferenceDevice().PixelsPerInchX);
        FHeight = MMToPixels(fh < 0 ? -fh : fh, ReferenceDevice().PixelsPerInchY);
    };
    // The signature ends at byte 44, hence the size test. Once type and signature match, the data
    // is an EMF for good: an unsound header is refused and not tried as a Windows metafile.
    if (size >= 44 && Le32(data) == EMR_HEADER && Le32(data + 40) == ENHMETA_SIGNATURE) {
        if (!GetEnhMetaFileHeader(data, size, header)) throw EInvalidGraphic(SInvalidMetafile);
        FBytes = KeepSoundRecords(data, size);
        FInch = 0;
        FEnhanced = true;
        frameSize();
        return;
    }
    detail::TWmfPlaceable placeable;
    std::size_t start = 0;
    if (size >= 22 && Le32(data) == detail::WmfPlaceableKey) {
        // Placeable header: key, handle, box (four 16-bit values), inch, reserved, checksum.
        const auto s16 = [&](std::size_t o) { return static_cast<std::int16_t>(Le16(data + o)); };
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i < 20; i += 2) sum ^= Le16(data + i);
        (void)sum;  // a wrong checksum is common in files made by other programs; it is not a reason to refuse
        placeable.Present = true;
        // The edges are signed, as a box may start left of or above zero; the units per inch are
        // read unsigned.
        placeable.Box = {s16(6), s16(8), s16(10), s16(12)};
        placeable.Inch = Le16(data + 14);
        start = 22;
    }
    detail::TWmfPicture picture;
    if (!detail::ConvertWmfToEmf(data + start, size - start, placeable, picture) ||
        !GetEnhMetaFileHeader(picture.Emf.data(), picture.Emf.size(), header))
        throw EInvalidGraphic(SInvalidMetafile);
    // An EMF carried in the file is read as any EMF is; our own conversion is trusted.
    FBytes = picture.Embedded ? KeepSoundRecords(picture.Emf.data(), picture.Emf.size()) : std::move(picture.Emf);
    // The records are held as EMF all the same. The flag makes SaveToStream turn them back into a
    // Windows metafile.
    FEnhanced = false;
    FInch = placeable.Present ? placeable.Inch : 0;
    FWidth = picture.Width;
    FHeight = picture.Height;
    // Without a placeable header the EMF the file carries gives the size: it has a physical one.
    if (picture.Embedded && !(placeable.Present && placeable.Inch > 0)) frameSize();
}

void TMetafile::LoadFromStream(TStream& stream) {
    const std::vector<std::uint8_t> bytes = detail::ReadPictureBytes(stream, SInvalidMetafile);
    LoadFromBuffer(bytes.data(), bytes.size());
}

void TMetafile::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}

// An empty metafile writes nothing, and neither does one whose conversion yields no bytes; no
// error is raised in either case.
void TMetafile::SaveToStream(TStream& stream) const {
    if (FBytes.empty()) return;
    if (FEnhanced) {
        stream.WriteBuffer(FBytes.data(), FBytes.size());
        return;
    }
    const std::vector<std::uint8_t> wmf = detail::ConvertEmfToWmfBytes(*this);
    if (!wmf.empty()) stream.WriteBuffer(wmf.data(), wmf.size());
}

void TMetafile::SaveToFile(const std::string& fileName) const {
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
    file.Close();
}

}  // namespace pagora
