#pragma once
// The published EMF format as the library reads and writes it: the GDI structures, record types
// and constants, the header, the checked record reader, the record builder and writer of the
// canvas, and the conversions between Windows metafiles and EMF. TMetafile (<pagora/PgrMetafile.h>)
// holds the bytes.
//
// The record reader, EnumEnhMetaFile, trusts nothing in the bytes. Every record is checked
// before any of its fields is read: its size (at least 8, a multiple of 4, inside the data), the
// minimum size of its type, and every count and offset it carries (points, polygon counts,
// strings, spacing arrays, region rectangles, bitmap headers, colour tables and pixel bits),
// computed in 64-bit arithmetic. A record that fails a check is skipped and the walk goes on; a
// size that cannot be trusted (below 8, not a multiple of 4, past the end) ends the walk, since
// the next record cannot be found. A record handed to the callback can therefore be read at
// any offset the format defines for its type without a further bounds check, including the
// variable parts named above. Handlers still decide what a value means (a zero extent, a
// non-finite transform): the reader checks only that the bytes are there.
//
// The GDI structures below (LOGPEN, LOGBRUSH, LOGFONTW, XFORM ...) are plain copies of the
// published layouts, little-endian, used by the canvas, the replay context and the converter.

#include <pagora/PgrMetafile.h>
#include <pagora/PgrTypes.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pagora {

class TPen;
class TBrush;
class TFont;

// ---- GDI structures, as the EMF format stores them ----

struct RECTL {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};
struct SIZEL {
    std::int32_t cx = 0;
    std::int32_t cy = 0;
};

// A world transform: x' = eM11 x + eM21 y + eDx, y' = eM12 x + eM22 y + eDy.
struct XFORM {
    float eM11 = 1, eM12 = 0, eM21 = 0, eM22 = 1, eDx = 0, eDy = 0;
};

// The transform that applies a, then b (points as row vectors), in 32-bit floats.
XFORM MultiplyXform(const XFORM& a, const XFORM& b);

struct LOGPEN {
    std::uint32_t lopnStyle = 0;
    TPoint lopnWidth;  // only x is used
    std::uint32_t lopnColor = 0;
};

struct LOGBRUSH {
    std::uint32_t lbStyle = 0;
    std::uint32_t lbColor = 0;
    std::uint32_t lbHatch = 0;
};

inline constexpr int LF_FACESIZE = 32;

struct LOGFONTW {
    std::int32_t lfHeight = 0;
    std::int32_t lfWidth = 0;
    std::int32_t lfEscapement = 0;
    std::int32_t lfOrientation = 0;
    std::int32_t lfWeight = 0;
    std::uint8_t lfItalic = 0;
    std::uint8_t lfUnderline = 0;
    std::uint8_t lfStrikeOut = 0;
    std::uint8_t lfCharSet = 0;
    std::uint8_t lfOutPrecision = 0;
    std::uint8_t lfClipPrecision = 0;
    std::uint8_t lfQuality = 0;
    std::uint8_t lfPitchAndFamily = 0;
    std::array<char16_t, LF_FACESIZE> lfFaceName{};  // zero-terminated unless all 32 are used

    // The face name up to its first zero (at most 32 units), and the reverse (cut to 31 units).
    std::u16string FaceName() const;
    void SetFaceName(const std::u16string& name);
};
inline constexpr std::size_t LOGFONTW_SIZE = 92;

// GDI values of pen and brush styles, stock objects and modes, as records carry them.
inline constexpr std::uint32_t PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4,
                               PS_NULL = 5, PS_INSIDEFRAME = 6, PS_USERSTYLE = 7, PS_STYLE_MASK = 0xF;
// The pen type of an extended pen's style: a geometric pen's width and dashes are logical lengths.
inline constexpr std::uint32_t PS_GEOMETRIC = 0x10000, PS_TYPE_MASK = 0xF0000;
// The ends and joins of a geometric pen; the zero values, round, are GDI's default.
inline constexpr std::uint32_t PS_ENDCAP_ROUND = 0, PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200,
                               PS_ENDCAP_MASK = 0xF00;
inline constexpr std::uint32_t PS_JOIN_ROUND = 0, PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000, PS_JOIN_MASK = 0xF000;
inline constexpr std::uint32_t BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2;
inline constexpr std::uint32_t TRANSPARENT = 1, OPAQUE = 2;
inline constexpr std::uint32_t ALTERNATE = 1, WINDING = 2;
inline constexpr std::uint32_t GM_COMPATIBLE = 1, GM_ADVANCED = 2;
inline constexpr std::uint32_t MM_TEXT = 1, MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8;
inline constexpr std::uint32_t MWT_IDENTITY = 1, MWT_LEFTMULTIPLY = 2, MWT_RIGHTMULTIPLY = 3, MWT_SET = 4;
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;
inline constexpr std::uint32_t STOCK_OBJECT = 0x80000000u;  // high bit of an object index
inline constexpr std::uint32_t WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3,
                               BLACK_BRUSH = 4, NULL_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8,
                               OEM_FIXED_FONT = 10, ANSI_FIXED_FONT = 11, ANSI_VAR_FONT = 12, SYSTEM_FONT = 13,
                               DEVICE_DEFAULT_FONT = 14, DEFAULT_PALETTE = 15, SYSTEM_FIXED_FONT = 16,
                               DEFAULT_GUI_FONT = 17, DC_BRUSH = 18, DC_PEN = 19;

// Record types of the EMF format.
enum : std::uint32_t {
    EMR_HEADER = 1, EMR_POLYBEZIER = 2, EMR_POLYGON = 3, EMR_POLYLINE = 4, EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6, EMR_POLYPOLYLINE = 7, EMR_POLYPOLYGON = 8, EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10, EMR_SETVIEWPORTEXTEX = 11, EMR_SETVIEWPORTORGEX = 12,
    EMR_SETBRUSHORGEX = 13, EMR_EOF = 14, EMR_SETPIXELV = 15, EMR_SETMAPPERFLAGS = 16,
    EMR_SETMAPMODE = 17, EMR_SETBKMODE = 18, EMR_SETPOLYFILLMODE = 19, EMR_SETROP2 = 20,
    EMR_SETSTRETCHBLTMODE = 21, EMR_SETTEXTALIGN = 22, EMR_SETCOLORADJUSTMENT = 23,
    EMR_SETTEXTCOLOR = 24, EMR_SETBKCOLOR = 25, EMR_OFFSETCLIPRGN = 26, EMR_MOVETOEX = 27,
    EMR_SETMETARGN = 28, EMR_EXCLUDECLIPRECT = 29, EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31, EMR_SCALEWINDOWEXTEX = 32, EMR_SAVEDC = 33, EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35, EMR_MODIFYWORLDTRANSFORM = 36, EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38, EMR_CREATEBRUSHINDIRECT = 39, EMR_DELETEOBJECT = 40, EMR_ANGLEARC = 41,
    EMR_ELLIPSE = 42, EMR_RECTANGLE = 43, EMR_ROUNDRECT = 44, EMR_ARC = 45, EMR_CHORD = 46,
    EMR_PIE = 47, EMR_SELECTPALETTE = 48, EMR_CREATEPALETTE = 49, EMR_SETPALETTEENTRIES = 50,
    EMR_RESIZEPALETTE = 51, EMR_REALIZEPALETTE = 52, EMR_EXTFLOODFILL = 53, EMR_LINETO = 54,
    EMR_ARCTO = 55, EMR_POLYDRAW = 56, EMR_SETARCDIRECTION = 57, EMR_SETMITERLIMIT = 58,
    EMR_BEGINPATH = 59, EMR_ENDPATH = 60, EMR_CLOSEFIGURE = 61, EMR_FILLPATH = 62,
    EMR_STROKEANDFILLPATH = 63, EMR_STROKEPATH = 64, EMR_FLATTENPATH = 65, EMR_WIDENPATH = 66,
    EMR_SELECTCLIPPATH = 67, EMR_ABORTPATH = 68, EMR_GDICOMMENT = 70, EMR_FILLRGN = 71,
    EMR_FRAMERGN = 72, EMR_INVERTRGN = 73, EMR_PAINTRGN = 74, EMR_EXTSELECTCLIPRGN = 75,
    EMR_BITBLT = 76, EMR_STRETCHBLT = 77, EMR_MASKBLT = 78, EMR_PLGBLT = 79,
    EMR_SETDIBITSTODEVICE = 80, EMR_STRETCHDIBITS = 81, EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83, EMR_EXTTEXTOUTW = 84, EMR_POLYBEZIER16 = 85, EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87, EMR_POLYBEZIERTO16 = 88, EMR_POLYLINETO16 = 89, EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91, EMR_POLYDRAW16 = 92, EMR_CREATEMONOBRUSH = 93,
    EMR_CREATEDIBPATTERNBRUSHPT = 94, EMR_EXTCREATEPEN = 95, EMR_POLYTEXTOUTA = 96,
    EMR_POLYTEXTOUTW = 97, EMR_SETICMMODE = 98, EMR_CREATECOLORSPACE = 99, EMR_SETCOLORSPACE = 100,
    EMR_DELETECOLORSPACE = 101, EMR_GLSRECORD = 102, EMR_GLSBOUNDEDRECORD = 103,
    EMR_PIXELFORMAT = 104, EMR_DRAWESCAPE = 105, EMR_EXTESCAPE = 106, EMR_SMALLTEXTOUT = 108,
    EMR_FORCEUFIMAPPING = 109, EMR_NAMEDESCAPE = 110, EMR_COLORCORRECTPALETTE = 111,
    EMR_SETICMPROFILEA = 112, EMR_SETICMPROFILEW = 113, EMR_ALPHABLEND = 114, EMR_SETLAYOUT = 115,
    EMR_TRANSPARENTBLT = 116, EMR_GRADIENTFILL = 118, EMR_SETLINKEDUFIS = 119,
    EMR_SETTEXTJUSTIFICATION = 120, EMR_COLORMATCHTOTARGETW = 121, EMR_CREATECOLORSPACEW = 122,
};

inline constexpr std::uint32_t ENHMETA_SIGNATURE = 0x464D4520;  // " EMF"

// Text output options (fOptions of EMR_EXTTEXTOUTW, fuOptions of EMR_SMALLTEXTOUT).
inline constexpr std::uint32_t ETO_OPAQUE = 0x0002;
inline constexpr std::uint32_t ETO_CLIPPED = 0x0004;
inline constexpr std::uint32_t ETO_GLYPH_INDEX = 0x0010;
inline constexpr std::uint32_t ETO_NO_RECT = 0x0100;
inline constexpr std::uint32_t ETO_SMALL_CHARS = 0x0200;
inline constexpr std::uint32_t ETO_PDY = 0x2000;

// Colour-table usage of a bitmap record.
inline constexpr std::uint32_t DIB_RGB_COLORS = 0;
inline constexpr std::uint32_t DIB_PAL_COLORS = 1;

// Bitmap compression values of a BITMAPINFOHEADER.
inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_RLE8 = 1;
inline constexpr std::uint32_t BI_RLE4 = 2;
inline constexpr std::uint32_t BI_BITFIELDS = 3;
inline constexpr std::uint32_t BI_JPEG = 4;
inline constexpr std::uint32_t BI_PNG = 5;

// The colour-table entries of a DIB of bitCount bits a pixel whose header names clrUsed: all
// the depth allows when clrUsed is 0, else clrUsed but never more than the depth allows; none
// above 8 bits.
inline std::uint32_t DibPaletteEntries(unsigned bitCount, std::uint32_t clrUsed) {
    if (bitCount > 8) return 0;
    const std::uint32_t most = 1u << bitCount;
    return clrUsed != 0 && clrUsed < most ? clrUsed : most;
}

// The bytes of one colour-table entry: a 16-bit index into the palette in force for
// DIB_PAL_COLORS, else an RGBQUAD (bit-field masks are 4 bytes whatever the usage).
inline std::uint32_t DibEntryBytes(std::uint32_t usage, std::uint32_t compression) {
    return usage == DIB_PAL_COLORS && compression != BI_BITFIELDS ? 2 : 4;
}

// The header record (EMR_HEADER) in its longest form. A header of 88 bytes ends after
// szlMillimeters, one of 100 bytes after bOpenGL; fields past the record's nSize read as 0.
struct TEnhMetaHeader {
    std::uint32_t iType = EMR_HEADER;
    std::uint32_t nSize = 0;
    RECTL rclBounds;  // inclusive bounds of the drawing, in device pixels
    RECTL rclFrame;   // inclusive frame of the picture, in 0.01 mm
    std::uint32_t dSignature = ENHMETA_SIGNATURE;
    std::uint32_t nVersion = 0x10000;
    std::uint32_t nBytes = 0;
    std::uint32_t nRecords = 0;
    std::uint16_t nHandles = 1;  // object table size; entry 0 is the metafile itself
    std::uint16_t sReserved = 0;
    std::uint32_t nDescription = 0;
    std::uint32_t offDescription = 0;
    std::uint32_t nPalEntries = 0;
    SIZEL szlDevice;       // reference device, pixels
    SIZEL szlMillimeters;  // reference device, millimetres
    std::uint32_t cbPixelFormat = 0;
    std::uint32_t offPixelFormat = 0;
    std::uint32_t bOpenGL = 0;
    SIZEL szlMicrometers;
};

// One record as the reader delivers it: its type, its size and its bytes (Size bytes, Data[0]
// is the first byte of the type field). Valid while the metafile's bytes are. The accessors
// read little-endian fields at an offset from the start of the record; an offset past the
// record reads 0, a guard that a checked record never needs.
struct TEmfRecord {
    std::uint32_t Type = 0;
    std::uint32_t Size = 0;
    const std::uint8_t* Data = nullptr;

    std::uint32_t U32(std::size_t offset) const;
    std::int32_t I32(std::size_t offset) const { return static_cast<std::int32_t>(U32(offset)); }
    std::uint16_t U16(std::size_t offset) const;
    std::int16_t I16(std::size_t offset) const { return static_cast<std::int16_t>(U16(offset)); }
    std::uint8_t U8(std::size_t offset) const { return offset < Size ? Data[offset] : 0; }
    float F32(std::size_t offset) const;
    TPoint Point(std::size_t offset) const { return {I32(offset), I32(offset + 4)}; }
    TPoint Point16(std::size_t offset) const { return {I16(offset), I16(offset + 2)}; }
    RECTL Rect(std::size_t offset) const { return {I32(offset), I32(offset + 4), I32(offset + 8), I32(offset + 12)}; }
    XFORM Xform(std::size_t offset) const;
    LOGPEN LogPen(std::size_t offset) const;
    LOGBRUSH LogBrush(std::size_t offset) const;
    LOGFONTW LogFont(std::size_t offset) const;
};

// The text part (EMRTEXT) of EMR_EXTTEXTOUTA/W and the strings of EMR_POLYTEXTOUTA/W: where its
// fields are depends on ETO_NO_RECT, so it is decoded once here. Offsets are from the start of
// the record that holds it, as the format gives them.
struct TEmrText {
    TPoint ptlReference;
    std::uint32_t nChars = 0;
    std::uint32_t offString = 0;
    std::uint32_t fOptions = 0;
    RECTL rcl;            // (0, 0, 0, 0) when ETO_NO_RECT leaves it out
    std::uint32_t offDx = 0;
};
// Decodes the EMRTEXT at offset of a checked record.
TEmrText ReadEmrText(const TEmfRecord& record, std::size_t offset);
// Offset of the EMRTEXT inside EMR_EXTTEXTOUTA/W.
inline constexpr std::size_t EMREXTTEXTOUT_TEXT = 36;

// Called once per record in file order; returning false stops the walk.
using TEnhMetaRecordProc = std::function<bool(const TEmfRecord& record)>;

// What a walk met: records delivered, records skipped because a check failed, and whether a
// record size ended it early.
struct TEnhMetaWalk {
    std::size_t Delivered = 0;
    std::size_t Skipped = 0;
    bool Truncated = false;
};

// Walks the records of EMF bytes in file order, checking each as the header comment says, and
// hands every sound record to proc. Data that does not start with a sound EMR_HEADER delivers
// nothing. Never raises for damaged data; exceptions of proc propagate.
TEnhMetaWalk EnumEnhMetaFile(const std::uint8_t* data, std::size_t size, const TEnhMetaRecordProc& proc);

// The size of a header record's fixed fields: its nSize, or less when a description stored
// inside the record starts earlier (the fields from there on are then absent).
std::uint32_t HeaderFieldsSize(const TEmfRecord& header);

// True when the record passes every check of its type; exposed for the tests and the writer.
bool EmfRecordIsSound(const TEmfRecord& record);

// Checks a device-independent bitmap held in a record: a BITMAPINFO of cbBmi bytes at offBmi
// and cbBits bytes of pixels at offBits, for rows scan lines (the DIB's height when rows < 0).
// Header size, bit count, compression, pixel count (at most MaxBitmapPixels), colour table and
// stride x rows of bits are checked, all inside the record. cbBmi 0 means "no bitmap" and passes.
bool DibIsSound(const TEmfRecord& record, std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits,
                std::uint32_t cbBits, std::uint32_t usage, std::int64_t rows = -1);

// Walks the records of a metafile (see the free function above).
TEnhMetaWalk EnumEnhMetaFile(const TMetafile& metafile, const TEnhMetaRecordProc& proc);

// Pixels per 0.01 mm of the device the records of a metafile were made for. Ours (the reference
// device) count its pixels per inch, rounded as the metafile's own size is, so a picture drawn
// at its own size is copied unchanged; another program's device gives its own pixels over its
// millimetres; a header without a sound device size counts the reference device's.
void RecordPixelsPerHundredthMM(const TEnhMetaHeader& header, double& perX, double& perY);

// Reads the header record. False when the metafile is empty or its header is unsound; fields
// past the header's own size are 0 in header.
bool GetEnhMetaFileHeader(const TMetafile& metafile, TEnhMetaHeader& header);
bool GetEnhMetaFileHeader(const std::uint8_t* data, std::size_t size, TEnhMetaHeader& header);

namespace detail {

// Builds one EMF record: fields are appended little-endian and Finish() pads the record to a
// multiple of four and fills in its type and size.
class TEmfRecordBuilder {
public:
    explicit TEmfRecordBuilder(std::uint32_t type);
    TEmfRecordBuilder& U32(std::uint32_t v);
    TEmfRecordBuilder& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
    TEmfRecordBuilder& U16(std::uint16_t v);
    TEmfRecordBuilder& I16(std::int16_t v) { return U16(static_cast<std::uint16_t>(v)); }
    TEmfRecordBuilder& U8(std::uint8_t v);
    TEmfRecordBuilder& F32(float v);
    TEmfRecordBuilder& Point(TPoint p) { return I32(p.x).I32(p.y); }
    TEmfRecordBuilder& Rect(const RECTL& r) { return I32(r.left).I32(r.top).I32(r.right).I32(r.bottom); }
    TEmfRecordBuilder& Xform(const XFORM& x);
    TEmfRecordBuilder& LogFont(const LOGFONTW& f);
    TEmfRecordBuilder& Bytes(const void* data, std::size_t size);
    TEmfRecordBuilder& Pad4();
    std::size_t Position() const { return FBytes.size(); }
    // Overwrites a 32-bit field already appended (an offset known only later).
    void Patch32(std::size_t at, std::uint32_t v);
    std::vector<std::uint8_t> Finish();

private:
    std::vector<std::uint8_t> FBytes;
};

// An object table as the platform fills it: a new object takes the lowest free index.
class TObjectSlots {
public:
    // firstFree: the lowest index objects may take (1 in an EMF, whose entry 0 is the file).
    explicit TObjectSlots(std::uint32_t firstFree) : FFirst(firstFree) {}
    std::uint32_t Take();
    void Free(std::uint32_t index);
    bool Taken(std::uint32_t index) const { return index >= FFirst && index < FTaken.size() && FTaken[index]; }
    // One past the highest index ever taken.
    std::size_t Size() const { return FTaken.size(); }

private:
    std::uint32_t FFirst;
    std::vector<bool> FTaken;
};

// Collects records and completes them into EMF bytes: a 108-byte header in front, an EOF
// record at the end, the totals (nBytes, nRecords) and the given bounds, frame and handle count.
class TEmfWriter {
public:
    void Add(std::vector<std::uint8_t> record);
    std::size_t RecordCount() const { return FRecords; }
    // bounds in device pixels, frame in 0.01 mm, both inclusive; nHandles counts entry 0.
    std::vector<std::uint8_t> Finish(const RECTL& bounds, const RECTL& frame, std::uint16_t nHandles) const;

private:
    std::vector<std::uint8_t> FBody;
    std::size_t FRecords = 0;
};

// Converts Windows metafile bytes (after an optional placeable header) to EMF bytes. The frame
// comes from the placeable box (box and inch given) or from the file's own map mode, window
// and drawing. Returns false when the metafile header is unsound. Defined in PgrWmfRead.cpp.
struct TWmfPlaceable {
    bool Present = false;
    RECTL Box;
    int Inch = 0;
};
// What a Windows metafile holds: EMF bytes and the picture's size in reference pixels. When the
// file carries the EMF it was made from (Embedded), the bytes are that EMF as the file holds it,
// not yet checked beyond its header; otherwise they are the file's records converted.
struct TWmfPicture {
    std::vector<std::uint8_t> Emf;
    int Width = 0;
    int Height = 0;
    bool Embedded = false;
};
bool ConvertWmfToEmf(const std::uint8_t* data, std::size_t size, const TWmfPlaceable& placeable, TWmfPicture& picture);

// The records of a metafile as a placeable Windows metafile: a box of the frame at Inch() units
// per inch (1440 when 0, fewer when the box would not fit 16 bits), each record as its WMF twin,
// META_EOF last. Empty when the metafile holds no sound EMF. Defined in PgrWmfWrite.cpp.
std::vector<std::uint8_t> ConvertEmfToWmfBytes(const TMetafile& metafile);
}  // namespace detail

// The pen, brush and font of a canvas as the records carry them.
LOGPEN LogPen(const TPen& pen);
LOGBRUSH LogBrush(const TBrush& brush);
LOGFONTW LogFont(const TFont& font);

}  // namespace pagora
