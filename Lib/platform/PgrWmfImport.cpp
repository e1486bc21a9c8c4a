// Windows metafiles turned into EMF records as they are loaded: each record the drawing needs
// becomes its EMF twin, the way the platform converts a Windows metafile into an enhanced one.
//
// The picture keeps its logical coordinates: the EMF starts in MM_ANISOTROPIC with the window
// of the placeable box (or of the file's own first window records) and a viewport of the
// frame in reference pixels, and the file's window records follow as they come; its own
// mapping-mode and viewport records are dropped, since the frame decides the mapping. Points
// become 16-bit records, text becomes EMR_EXTTEXTOUTW converted from the code page of the
// selected font's character set, and objects take the lowest free slot, as the file's own
// object table numbers them. Records without an EMF twin used here are dropped. Every field is
// read inside its record; a record that is too short is dropped, a record size that cannot be
// trusted ends the file.
#include "PgrMetafile.h"

#include "../PgrFonts.h"
#include "PgrCodePage.h"
#include "PgrSystem.h"
#include "PgrWmfRecords.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace pagora::detail {

namespace {

// One WMF record: its function and its parameter bytes.
struct TWmfRecord {
    std::uint16_t function = 0;
    // Points into the buffer passed to Run, so a record must not outlive that buffer.
    const std::uint8_t* params = nullptr;
    std::size_t size = 0;  // bytes of parameters

    bool Has(std::size_t bytes) const { return bytes <= size; }
    // The index counts 16-bit little-endian words, not bytes. A word past the end reads as 0 and
    // never touches memory outside the record, so callers test Has first wherever a missing value
    // must not pass for a real zero.
    std::uint16_t U16(std::size_t i) const {
        return 2 * i + 2 <= size ? static_cast<std::uint16_t>(params[2 * i] | (params[2 * i + 1] << 8)) : 0;
    }
    std::int16_t I16(std::size_t i) const { return static_cast<std::int16_t>(U16(i)); }
    // The low word comes first: the words 0x3344, 0x1122 give 0x11223344. The index still counts
    // words, so a 32-bit value may start at an odd one, as the colour of a brush does at word 1.
    std::uint32_t U32(std::size_t i) const { return U16(i) | (static_cast<std::uint32_t>(U16(i + 1)) << 16); }
};

// Converts one metafile. Run lists the records, works out the frame, writes the opening mapping
// records and then passes each record to Handle, which appends its twin to writer_. The window,
// the object slots and the selected font's character set carry over from one record to the next,
// so records must be handled in file order. Run does not reset this state, so each file needs a
// new instance.
class TConverter {
public:
    TConverter(const TWmfPlaceable& placeable) : placeable_(placeable) {}

    bool Run(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& emf);

private:
    void Emit(std::vector<std::uint8_t> record) { writer_.Add(std::move(record)); }
    void Handle(const TWmfRecord& r);
    TPoint Device(std::int32_t x, std::int32_t y) const;
    RECTL DeviceBox(const std::vector<TPoint>& points) const;
    std::uint32_t TakeSlot();
    void Points16(std::uint32_t type, const TWmfRecord& r, std::size_t countAt);
    void Box(std::uint32_t type, const TWmfRecord& r);
    void ArcLike(std::uint32_t type, const TWmfRecord& r);
    void Text(std::int32_t x, std::int32_t y, const std::string& bytes, std::uint32_t options, const RECTL* rect,
              const std::vector<std::int32_t>& dx);
    void Dib(const TWmfRecord& r, std::uint32_t rop, std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc,
             std::int32_t cySrc, std::int32_t xDst, std::int32_t yDst, std::int32_t cxDst, std::int32_t cyDst,
             std::size_t dibAt, std::uint32_t usage);

    // Held by reference, so the caller's placeable header must live as long as the converter.
    const TWmfPlaceable& placeable_;
    TEmfWriter writer_;
    TObjectSlots slots_{0};              // the file's own object table, numbered from 0
    std::map<std::uint32_t, std::uint8_t> fontCharsets_;  // slot -> character set of a font
    std::uint8_t charset_ = DEFAULT_CHARSET;  // of the selected font
    // A copy of the mapping that the emitted records set up, kept so that Device can work out
    // bounds in pixels. Device divides by the window extent, so neither part of it may become 0:
    // it starts at 1, Run puts 1 in place of 0, and Handle drops a window record with a zero
    // extent.
    TPoint windowOrg_;
    SIZEL windowExt_{1, 1};
    TPoint viewportOrg_;
    SIZEL viewportExt_{1, 1};
    // The handle count for the EMF header. Handle 0 is reserved for the metafile itself, hence 1
    // while there are no objects.
    std::uint16_t maxHandles_ = 1;
};

// Maps a logical point to pixels with the current window and viewport. With window origin 100,
// window extent 1000, viewport extent 500 and viewport origin 0, x = 300 gives (300 - 100) * 500 /
// 1000 = 100. The sum is done in double and clamped before the cast, because converting an
// out-of-range double to an integer is undefined.
TPoint TConverter::Device(std::int32_t x, std::int32_t y) const {
    const auto map = [](double v, double org, double wext, double vext, double vorg) {
        const double d = (v - org) * vext / wext + vorg;
        return static_cast<std::int32_t>(std::clamp(std::round(d), -2147483647.0, 2147483647.0));
    };
    return {map(x, windowOrg_.x, windowExt_.cx, viewportExt_.cx, viewportOrg_.x),
            map(y, windowOrg_.y, windowExt_.cy, viewportExt_.cy, viewportOrg_.y)};
}

// The smallest pixel box around the points, for the bounds field of a record. Each point is mapped
// before it is compared, so the result stays ordered even when the mapping flips an axis. No
// points give the inverted box 0, 0, -1, -1, which stands for empty.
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

// Every record that creates an object must come through here, even one that is then dropped,
// because later records name objects by slot number and a skipped slot would shift them all. The
// handle count adds one for the reserved handle 0 and is capped because the header field has 16
// bits.
std::uint32_t TConverter::TakeSlot() {
    const std::uint32_t slot = slots_.Take();
    maxHandles_ = static_cast<std::uint16_t>(std::min<std::size_t>(slots_.Size() + 1, 0xFFFF));
    return slot;
}

// countAt is the word that holds the number of points; the points follow as x, y pairs. Three
// points with the count at word 0 need 2 + 12 = 14 bytes. The points are written in logical units
// as they came, and only the bounds go through Device.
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
    // For a round rectangle k is 2, so 12 bytes are needed instead of 8. Its words 0 and 1 hold
    // the corner's height and width, which are written back below as width, then height.
    if (!r.Has(2 * (k + 4))) return;
    TEmfRecordBuilder b(type);
    b.Rect({r.I16(k + 3), r.I16(k + 2), r.I16(k + 1), r.I16(k)});
    if (type == EMR_ROUNDRECT) b.I32(r.I16(1)).I32(r.I16(0));
    Emit(b.Finish());
}

// Reads an arc, pie or chord, whose eight words are stored last parameter first: end y, end x,
// start y, start x, bottom, right, top, left. The EMF twin wants the box first, then the start
// point, then the end point, so the words are read from the back.
void TConverter::ArcLike(std::uint32_t type, const TWmfRecord& r) {
    if (!r.Has(16)) return;
    TEmfRecordBuilder b(type);
    b.Rect({r.I16(7), r.I16(6), r.I16(5), r.I16(4)});
    b.Point({r.I16(3), r.I16(2)}).Point({r.I16(1), r.I16(0)});
    Emit(b.Finish());
}

// Writes one text record for both text functions of the file. The reference point and the
// rectangle stay in logical units; only the bounds are in pixels, and they cover just the
// reference point because the text is not measured here. A null rect means no rectangle, and an
// empty dx means no spacing array.
void TConverter::Text(std::int32_t x, std::int32_t y, const std::string& bytes, std::uint32_t options,
                      const RECTL* rect, const std::vector<std::int32_t>& dx) {
    const std::u16string text =
        charset_ == SYMBOL_CHARSET ? std::u16string(bytes.begin(), bytes.end())
                                   : CodePageToWide(TTrueTypeTables::CharsetCodePage(charset_), bytes);
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    // The fixed part of the record is 76 bytes, with the string right behind it. The spacing array
    // starts at the next multiple of 4: five characters take 10 bytes, padded to 12, so it begins
    // at 88. Pad4 below has to produce the same padding, or offDx would point to the wrong place.
    const std::uint32_t offString = 76;
    const std::uint32_t offDx = dx.empty() ? 0 : offString + ((n * 2 + 3) / 4) * 4;
    const TPoint at = Device(x, y);
    TEmfRecordBuilder b(EMR_EXTTEXTOUTW);
    b.Rect({at.x, at.y, at.x, at.y}).U32(GM_COMPATIBLE).F32(1).F32(1);
    // The rectangle field is written even when there is no rectangle, so the flag that announces
    // its absence is cleared.
    b.Point({x, y}).U32(n).U32(offString).U32(options & ~ETO_NO_RECT);
    b.Rect(rect ? *rect : RECTL{0, 0, -1, -1}).U32(offDx);
    for (char16_t c : text) b.U16(c);
    b.Pad4();
    for (std::uint32_t i = 0; i < n && !dx.empty(); ++i) b.I32(i < dx.size() ? dx[i] : 0);
    Emit(b.Finish());
}

// dibAt is the word where the packed DIB starts: header, colour table, then the bits up to the end
// of the record. The EMF twin stores the header with its table and the bits as two blocks with
// their own offsets and sizes, so the length of the table has to be worked out here.
void TConverter::Dib(const TWmfRecord& r, std::uint32_t rop, std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc,
                     std::int32_t cySrc, std::int32_t xDst, std::int32_t yDst, std::int32_t cxDst, std::int32_t cyDst,
                     std::size_t dibAt, std::uint32_t usage) {
    const std::size_t at = 2 * dibAt;
    if (!r.Has(at + 40)) return;
    const std::uint8_t* dib = r.params + at;
    const std::size_t available = r.size - at;
    const auto get32 = [&](std::size_t o) {
        return static_cast<std::uint32_t>(dib[o] | (dib[o + 1] << 8) | (dib[o + 2] << 16) | (static_cast<std::uint32_t>(dib[o + 3]) << 24));
    };
    const std::uint32_t biSize = get32(0);
    const unsigned bitCount = dib[14] | (dib[15] << 8);
    const std::uint32_t compression = get32(16);
    const std::uint32_t clrUsed = get32(32);
    // A header shorter than 40 bytes lacks fields read above, and one longer than the remaining
    // data would put the colour table outside the record.
    if (biSize < 40 || biSize > available) return;
    // Sizes the colour table. A 4-bit DIB with clrUsed 0 has 16 entries: 40 + 16 * 4 = 104 bytes
    // with RGB colours, or 40 + 16 * 2 = 72 with palette indexes. With BI_BITFIELDS and a 40-byte
    // header, three 32-bit masks take the table's place, giving 52. A larger header holds the
    // masks itself.
    std::uint64_t colours = 0;
    if (bitCount <= 8) colours = clrUsed ? std::min<std::uint64_t>(clrUsed, 1u << bitCount) : (1u << bitCount);
    if (compression == BI_BITFIELDS && biSize == 40) colours = 3;
    const std::uint64_t info = biSize + colours * (usage == DIB_PAL_COLORS && compression != BI_BITFIELDS ? 2 : 4);
    if (info > available) return;
    const std::uint32_t cbBmi = static_cast<std::uint32_t>(info);
    const std::uint32_t cbBits = static_cast<std::uint32_t>(available - info);
    // Bounds include their last pixel, so 1 is taken off the right and bottom edges: at one pixel
    // a unit, xDst 10 and cxDst 20 cover 10 to 29. DeviceBox orders the corners, so a negative
    // destination size still gives an ordered box.
    const RECTL bounds = DeviceBox({{xDst, yDst}, {xDst + cxDst, yDst + cyDst}});
    TEmfRecordBuilder b(EMR_STRETCHDIBITS);
    b.Rect({bounds.left, bounds.top, bounds.right - 1, bounds.bottom - 1}).I32(xDst).I32(yDst);
    b.I32(xSrc).I32(ySrc).I32(cxSrc).I32(cySrc);
    // The fixed part of this record is 80 bytes. The bits start at a multiple of 4: a cbBmi of 42
    // is padded to 44, which puts them at 124, in step with Pad4 below.
    const std::uint32_t offBmi = 80, offBits = offBmi + ((cbBmi + 3) / 4) * 4;
    b.U32(offBmi).U32(cbBmi).U32(offBits).U32(cbBits).U32(usage).U32(rop).I32(cxDst).I32(cyDst);
    b.Bytes(dib, cbBmi).Pad4().Bytes(dib + cbBmi, cbBits);
    std::vector<std::uint8_t> rec = b.Finish();
    // Only a DIB the reader accepts goes into the picture.
    const TEmfRecord check{EMR_STRETCHDIBITS, static_cast<std::uint32_t>(rec.size()), rec.data()};
    if (EmfRecordIsSound(check)) Emit(std::move(rec));
}

// Translates one record and emits at most one in return. Coordinates are stored last parameter
// first, so y comes before x: a line to (30, 40) has 40 in word 0 and 30 in word 1. Point lists
// and the rectangle of META_EXTTEXTOUT keep their natural order.
void TConverter::Handle(const TWmfRecord& r) {
    switch (r.function) {
    case META_SAVEDC: Emit(TEmfRecordBuilder(EMR_SAVEDC).Finish()); break;
    case META_RESTOREDC:
        // Read as signed, because a negative level is relative: -1 restores the state saved last.
        if (r.Has(2)) Emit(TEmfRecordBuilder(EMR_RESTOREDC).I32(r.I16(0)).Finish());
        break;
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
        if (r.Has(4))
            Emit(TEmfRecordBuilder(r.function == META_SETBKCOLOR ? EMR_SETBKCOLOR : EMR_SETTEXTCOLOR).U32(r.U32(0)).Finish());
        break;
    case META_SETWINDOWORG:
        // Kept in windowOrg_ as well as emitted, since the bounds of later records depend on it.
        if (!r.Has(4)) break;
        windowOrg_ = {r.I16(1), r.I16(0)};
        Emit(TEmfRecordBuilder(EMR_SETWINDOWORGEX).Point(windowOrg_).Finish());
        break;
    case META_SETWINDOWEXT:
        // A zero extent would make Device divide by zero, so such a record is dropped and the
        // earlier extent stays in force.
        if (!r.Has(4) || r.I16(0) == 0 || r.I16(1) == 0) break;
        windowExt_ = {r.I16(1), r.I16(0)};
        Emit(TEmfRecordBuilder(EMR_SETWINDOWEXTEX).I32(windowExt_.cx).I32(windowExt_.cy).Finish());
        break;
    case META_MOVETO: case META_LINETO:
        if (r.Has(4))
            Emit(TEmfRecordBuilder(r.function == META_MOVETO ? EMR_MOVETOEX : EMR_LINETO).I32(r.I16(1)).I32(r.I16(0)).Finish());
        break;
    case META_POLYGON: Points16(EMR_POLYGON16, r, 0); break;
    case META_POLYLINE: Points16(EMR_POLYLINE16, r, 0); break;
    case META_POLYPOLYGON: {
        const std::size_t nPolys = r.U16(0);
        // The list of counts must be complete before it is added up, since U16 would read missing
        // counts as 0 and make the total too small. Two polygons of 3 and 4 points need 2 + 4 + 28
        // = 34 bytes.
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
        // The file's slots count from 0, but EMF handle 0 is reserved, so slot 0 becomes handle 1.
        // Create, select and delete records must all add the same 1. The pen's width is the x part
        // in word 1; the y part in word 2 is not carried over.
        b.U32(slot + 1).U32(r.U16(0)).I32(r.I16(1)).I32(0).U32(r.U32(3));
        Emit(b.Finish());
        break;
    }
    case META_CREATEBRUSHINDIRECT: {
        const std::uint32_t slot = TakeSlot();
        if (!r.Has(8)) break;
        Emit(TEmfRecordBuilder(EMR_CREATEBRUSHINDIRECT).U32(slot + 1).U32(r.U16(0)).U32(r.U32(1)).U32(r.U16(3)).Finish());
        break;
    }
    case META_CREATEFONTINDIRECT: {
        const std::uint32_t slot = TakeSlot();
        // Five words and eight single bytes make the 18 bytes of the fixed part. The face name
        // follows and may be cut short: it ends at a zero byte, after 32 bytes or with the record.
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
        // The face name of a symbol font is ordinary text although its characters are not, so it
        // is converted with CP_SYSTEM instead of the font's own character set.
        f.SetFaceName(CodePageToWide(f.lfCharSet == SYMBOL_CHARSET ? CP_SYSTEM : TTrueTypeTables::CharsetCodePage(f.lfCharSet), face));
        // Stored by slot, because text is converted by the font that is selected when it is drawn,
        // not by the one created last.
        fontCharsets_[slot] = f.lfCharSet;
        Emit(TEmfRecordBuilder(EMR_EXTCREATEFONTINDIRECTW).U32(slot + 1).LogFont(f).Finish());
        break;
    }
    case META_CREATEPALETTE: case META_CREATEREGION: case META_DIBCREATEPATTERNBRUSH: case META_CREATEPATTERNBRUSH:
        TakeSlot();  // objects without a twin here still number the table
        break;
    case META_SELECTOBJECT: case META_DELETEOBJECT: {
        if (!r.Has(2)) break;
        const std::uint32_t index = r.U16(0);
        // A slot that holds no object is ignored, so no handle is emitted that the file never
        // created.
        if (!slots_.Taken(index)) break;
        if (r.function == META_SELECTOBJECT) {
            // Pens and brushes have no entry in the map, so selecting one leaves the character set
            // of the current font alone.
            const auto font = fontCharsets_.find(index);
            if (font != fontCharsets_.end()) charset_ = font->second;
            Emit(TEmfRecordBuilder(EMR_SELECTOBJECT).U32(index + 1).Finish());
        } else {
            Emit(TEmfRecordBuilder(EMR_DELETEOBJECT).U32(index + 1).Finish());
            slots_.Free(index);
            // The slot can be taken again by a pen or brush, and a stale entry would make
            // selecting that object change the character set.
            fontCharsets_.erase(index);
        }
        break;
    }
    case META_TEXTOUT: {
        const std::size_t n = r.U16(0);
        // The string is padded to a whole word and the position comes after it. With n = 5 the
        // text fills words 1 to 3, y is word 4 and x is word 5, 12 bytes in all.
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
        // The rectangle is in the record only when one of these flags is set; it then takes words
        // 4 to 7 and moves the string from word 4 to word 8.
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
        // The spacing array is optional. It is used only when an entry for each of the n bytes is
        // there; otherwise dx stays empty and the text is written without one.
        if (r.Has(2 * (at + words + n)))
            for (std::size_t i = 0; i < n; ++i) dx.push_back(r.I16(at + words + i));
        Text(x, y, bytes, options, hasRect ? &rect : nullptr, dx);
        break;
    }
    case META_STRETCHDIB:
        // rop, usage, srcHeight, srcWidth, ySrc, xSrc, destHeight, destWidth, yDst, xDst, DIB
        if (r.Has(22)) Dib(r, r.U32(0), r.I16(5), r.I16(4), r.I16(3), r.I16(2), r.I16(9), r.I16(8), r.I16(7), r.I16(6), 11, r.U16(2));
        break;
    // The record has no usage word, so the colour table is read as RGB values. The DIB starts at
    // word 10, right after the 20 bytes checked here.
    case META_DIBSTRETCHBLT:
        // rop, srcHeight, srcWidth, ySrc, xSrc, destHeight, destWidth, yDst, xDst, DIB
        if (r.Has(20)) Dib(r, r.U32(0), r.I16(5), r.I16(4), r.I16(3), r.I16(2), r.I16(9), r.I16(8), r.I16(7), r.I16(6), 10, DIB_RGB_COLORS);
        break;
    // The copy does not scale, so words 4 and 5 serve as the height and width of both source and
    // destination. A record that ends before a full 40-byte DIB header is dropped by Dib.
    case META_DIBBITBLT:
        // rop, ySrc, xSrc, height, width, yDst, xDst, DIB
        if (r.Has(16)) Dib(r, r.U32(0), r.I16(3), r.I16(2), r.I16(5), r.I16(4), r.I16(7), r.I16(6), r.I16(5), r.I16(4), 8, DIB_RGB_COLORS);
        break;
    default: break;  // META_SETMAPMODE and the viewport records belong to the frame mapping
    }
}

bool TConverter::Run(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& emf) {
    // META_HEADER: type (1 memory, 2 disk), header size 9 words, version, size, objects, ...
    if (size < 18) return false;
    const auto u16 = [&](std::size_t o) { return static_cast<std::uint16_t>(data[o] | (data[o + 1] << 8)); };
    const std::uint16_t type = u16(0), headerWords = u16(2), version = u16(4);
    if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300)) return false;

    // The records, each checked for its size; a size that cannot be trusted ends the list.
    std::vector<TWmfRecord> records;
    std::size_t pos = 18;
    while (pos + 6 <= size) {
        // The size counts words and includes the three of the record's own header. A size of 5
        // words means 10 bytes, 4 of them parameters. Less than 3 could not even hold the header,
        // and 0 would keep the loop on the spot.
        const std::uint64_t words = u16(pos) | (static_cast<std::uint64_t>(u16(pos + 2)) << 16);
        if (words < 3 || words * 2 > size - pos) break;
        TWmfRecord r{u16(pos + 4), data + pos + 6, static_cast<std::size_t>(words * 2 - 6)};
        if (r.function == META_EOF) break;
        records.push_back(r);
        pos += static_cast<std::size_t>(words * 2);
    }

    // The frame: the placeable box, or the first window the file sets.
    RECTL box{0, 0, 0, 0};
    int inch = 0;
    // A unit count of 0 or less cannot be divided by, so such a placeable header is passed over
    // and the file's own window records are used.
    if (placeable_.Present && placeable_.Inch > 0) {
        box = placeable_.Box;
        inch = placeable_.Inch;
    } else {
        for (const TWmfRecord& r : records) {
            if (r.function == META_SETWINDOWORG && r.Has(4) && box.right == box.left) {
                box.left = r.I16(1);
                box.top = r.I16(0);
            }
            // Zero extents are skipped just as Handle skips them. The first usable extent ends the
            // search, since later window records do not describe the frame.
            if (r.function == META_SETWINDOWEXT && r.Has(4) && r.I16(0) != 0 && r.I16(1) != 0) {
                box.right = box.left + r.I16(1);
                box.bottom = box.top + r.I16(0);
                break;
            }
        }
    }
    const TReferenceDevice& device = ReferenceDevice();
    const double ppiX = device.PixelsPerInchX, ppiY = device.PixelsPerInchY;
    const double boxW = static_cast<double>(box.right) - box.left, boxH = static_cast<double>(box.bottom) - box.top;
    // Logical units to pixels: through the box's units per inch, or one unit a pixel.
    const double sx = inch > 0 ? ppiX / inch : 1.0, sy = inch > 0 ? ppiY / inch : 1.0;
    // The absolute value is taken because a box may run backwards. The lower limit keeps an empty
    // box one pixel wide, and the upper one keeps the cast in range.
    const std::int32_t width = static_cast<std::int32_t>(std::clamp(std::round(std::fabs(boxW) * sx), 1.0, 1e8));
    const std::int32_t height = static_cast<std::int32_t>(std::clamp(std::round(std::fabs(boxH) * sy), 1.0, 1e8));

    windowOrg_ = {box.left, box.top};
    windowExt_ = {boxW != 0 ? static_cast<std::int32_t>(boxW) : 1, boxH != 0 ? static_cast<std::int32_t>(boxH) : 1};
    viewportExt_ = {boxW < 0 ? -width : width, boxH < 0 ? -height : height};
    // These records come before the file's own so that the frame's mapping is in force for all of
    // them. The mapping mode must lead, because window and viewport extents are ignored in the
    // modes with fixed units.
    Emit(TEmfRecordBuilder(EMR_SETMAPMODE).U32(MM_ANISOTROPIC).Finish());
    Emit(TEmfRecordBuilder(EMR_SETWINDOWORGEX).Point(windowOrg_).Finish());
    Emit(TEmfRecordBuilder(EMR_SETWINDOWEXTEX).I32(windowExt_.cx).I32(windowExt_.cy).Finish());
    Emit(TEmfRecordBuilder(EMR_SETVIEWPORTORGEX).I32(0).I32(0).Finish());
    Emit(TEmfRecordBuilder(EMR_SETVIEWPORTEXTEX).I32(viewportExt_.cx).I32(viewportExt_.cy).Finish());
    for (const TWmfRecord& r : records) Handle(r);

    // The frame is in hundredths of a millimetre, 2540 to the inch: 192 pixels at 96 an inch give
    // 5080. The bounds passed to Finish are in pixels and include the last one, hence width - 1
    // and height - 1.
    const RECTL frame{0, 0, static_cast<std::int32_t>(std::lround(width * 2540.0 / ppiX)),
                      static_cast<std::int32_t>(std::lround(height * 2540.0 / ppiY))};
    emf = writer_.Finish({0, 0, width - 1, height - 1}, frame, maxHandles_);
    return true;
}

}  // namespace

// Returns false and leaves emf as it was when the header is not accepted. A record list that
// breaks off still gives true, with the picture built from the records before the break.
bool ConvertWmfToEmf(const std::uint8_t* data, std::size_t size, const TWmfPlaceable& placeable,
                     std::vector<std::uint8_t>& emf) {
    TConverter converter(placeable);
    return converter.Run(data, size, emf);
}

}  // namespace pagora::detail
