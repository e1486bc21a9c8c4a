// Metafiles: the checking record reader against damaged files, the header in its three forms,
// loading and saving. Records are built with our own record builder and cross-checked with
// libUEMF's record checks, an implementation we did not write.
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"
#include <pagora/PgrBitmap.h>
#include <pagora/PgrClasses.h>
#include "metafiles/PgrReplayDC.h"

#include "support/PgrTestTools.h"

#include <gtest/gtest.h>

extern "C" {
#include <uemf_safe.h>
#include <uwmf.h>
}

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <functional>
#include <string>
#include <vector>

using namespace pagora;
using detail::TEmfRecordBuilder;

namespace {

using TBytes = std::vector<std::uint8_t>;

// Stores v at byte offset "at", low byte first, as metafile fields are laid out. It overwrites
// bytes that exist and does not grow the vector, so at + 4 must not exceed d.size().
void put32(TBytes& d, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The 16-bit counterpart, used for a field such as biBitCount that shares its 32-bit word with
// biPlanes; put32 there would overwrite the neighbour too.
void put16(TBytes& d, std::size_t at, std::uint16_t v) {
    d[at] = static_cast<std::uint8_t>(v);
    d[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A region of one rectangle: RGNDATAHEADER then the rectangle.
void addRegion(TEmfRecordBuilder& b, const RECTL& r) {
    // The fields are header size 32, type 1 (rectangles), count 1, 16 bytes of rectangles, the
    // bounds, then the rectangle itself. That makes 48 bytes, the figure the callers write as the
    // region's data size.
    b.U32(32).U32(1).U32(1).U32(16).Rect(r).Rect(r);
}

// One sound record of each kind the damage table breaks.
std::vector<TBytes> sampleRecords() {
    // The order is part of the contract: the damage table picks its victims by index and patches
    // fields at fixed byte offsets. Append new records at the end, and recheck those offsets
    // whenever a layout here changes.
    std::vector<TBytes> out;
    out.push_back(TEmfRecordBuilder(EMR_SETTEXTCOLOR).U32(0x0000FF).Finish());
    {
        TEmfRecordBuilder b(EMR_POLYGON16);
        // The bounds fill bytes 8 to 23, the point count sits at 24 and the points start at 28, so
        // three points of 4 bytes end the record at 40. A count of 4 would need 44.
        b.Rect({0, 0, 10, 10}).U32(3).I16(0).I16(0).I16(10).I16(0).I16(5).I16(10);
        out.push_back(b.Finish());
    }
    {
        TEmfRecordBuilder b(EMR_POLYPOLYGON16);
        // Polygon count at 24, total points at 28, the counts per polygon at 32 and 36, points
        // from 40 to 64. Writing 5 at offset 32 makes the counts add up to 8 while the total still
        // says 6.
        b.Rect({0, 0, 10, 10}).U32(2).U32(6).U32(3).U32(3);
        for (int i = 0; i < 6; ++i) b.I16(static_cast<std::int16_t>(i)).I16(static_cast<std::int16_t>(2 * i));
        out.push_back(b.Finish());
    }
    {
        TEmfRecordBuilder b(EMR_EXTTEXTOUTW);
        // Bounds, graphics mode and the two scales take the record up to byte 36, where the text
        // description begins.
        b.Rect({0, 0, 20, 10}).U32(1).F32(1).F32(1);
        // The reference point is at 36, nChars at 44, offString at 48, the options at 52 and the
        // spacing offset at 72. Both offsets count from the start of the record: the string lies
        // at 76 and the spacing array at 80.
        b.Point({5, 5}).U32(2).U32(76).U32(0).Rect({0, 0, -1, -1}).U32(80);
        // Two UTF-16 units fill bytes 76 to 79 and two spacings 80 to 87, so nothing is spare.
        // Moving the array to 84 would end it at 92, and ETO_PDY, which wants two values per
        // character, would end it at 96; the record has 88 bytes.
        b.U16('H').U16('i').U32(7).U32(3);
        out.push_back(b.Finish());
    }
    {
        LOGFONTW f;
        f.lfHeight = -16;
        f.SetFaceName(u"Arial");
        // Object index 1 is the one slot these records create, which is why assemble() declares
        // two handles: index 0 is reserved in an enhanced metafile.
        out.push_back(TEmfRecordBuilder(EMR_EXTCREATEFONTINDIRECTW).U32(1).LogFont(f).Finish());
    }
    {
        TEmfRecordBuilder b(EMR_FILLRGN);
        // cbRgnData is at 24, the brush index at 28 and the region from 32 to 80. A rectangle
        // count of 2 would need 32 + 2 * 16 = 64 bytes, more than the 48 declared.
        b.Rect({0, 0, 10, 10}).U32(48).U32(1);
        addRegion(b, {0, 0, 10, 10});
        out.push_back(b.Finish());
    }
    {
        // A 2 x 2 24-bit DIB: rows of 6 bytes padded to 8.
        TEmfRecordBuilder b(EMR_STRETCHDIBITS);
        b.Rect({0, 0, 1, 1}).I32(0).I32(0).I32(0).I32(0).I32(2).I32(2);
        // Bitmap header offset and size at 48 and 52, bits offset and size at 56 and 60. The
        // header therefore spans 80 to 120 and the 16 bytes of pixels 120 to 136.
        b.U32(80).U32(40).U32(120).U32(16).U32(DIB_RGB_COLORS).U32(0x00CC0020).I32(2).I32(2);
        // Width is at 84, height at 88 and bit count at 94. A height of 3 needs 3 * 8 = 24 bytes
        // where 16 are declared; 8 bits per pixel with no colours stated implies 256 table
        // entries, which the 40-byte header block cannot hold.
        b.U32(40).I32(2).I32(2).U16(1).U16(24).U32(BI_RGB).U32(16).I32(0).I32(0).U32(0).U32(0);
        for (int i = 0; i < 16; ++i) b.U8(static_cast<std::uint8_t>(i * 10));
        out.push_back(b.Finish());
    }
    {
        TEmfRecordBuilder b(EMR_SMALLTEXTOUT);
        // The character count is at 16 and the options at 20. ETO_SMALL_CHARS stores one byte per
        // character, and the rectangle at 36 pushes the text to 52.
        b.I32(1).I32(2).U32(3).U32(ETO_SMALL_CHARS).U32(1).F32(1).F32(1).Rect({0, 0, 9, 9});
        // Three bytes do not fill a 32-bit word, so this record also depends on Finish() padding
        // it to a multiple of 4: 55 becomes 56. Nine characters would reach 61.
        b.Bytes("abc", 3);
        out.push_back(b.Finish());
    }
    {
        TEmfRecordBuilder b(EMR_EXTSELECTCLIPRGN);
        // Region size at 8, combine mode 5 (copy) at 12, region from 16. The damaged count
        // 0x10000001 times 16 wraps to 16 in 32-bit arithmetic, exactly the room there is, so a
        // check that multiplies in 32 bits would let it through.
        b.U32(48).U32(5);
        addRegion(b, {0, 0, 100, 50});
        out.push_back(b.Finish());
    }
    return out;
}

// The writer puts the header in front and the end record behind. Records go in as given, damaged
// ones included; the arguments of Finish are the bounds in pixels, the frame in hundredths of a
// millimetre and the handle count.
TBytes assemble(const std::vector<TBytes>& records) {
    detail::TEmfWriter writer;
    for (const auto& r : records) writer.Add(r);
    return writer.Finish({0, 0, 99, 99}, {0, 0, 2645, 2645}, 2);
}

// Collects the types in the order of delivery, header and end record included. The walk's own
// totals go to the optional second argument, so a test can compare what was delivered with what
// was skipped.
std::vector<std::uint32_t> walkTypes(const TBytes& bytes, TEnhMetaWalk* walk = nullptr) {
    std::vector<std::uint32_t> types;
    const TEnhMetaWalk w = EnumEnhMetaFile(bytes.data(), bytes.size(), [&](const TEmfRecord& r) {
        // Read every byte of the delivered record, so ASan sees any record that lies.
        unsigned sum = 0;
        for (std::uint32_t i = 0; i < r.Size; ++i) sum += r.Data[i];
        (void)sum;
        types.push_back(r.Type);
        // True asks for the next record, so a short result comes from the reader and not from this
        // callback.
        return true;
    });
    if (walk) *walk = w;
    return types;
}

// Reads the low 16 bits of the type, which is enough for the record types used here. It needs at
// least two bytes.
std::uint32_t typeOf(const TBytes& r) { return r[0] | (r[1] << 8); }

}  // namespace

TEST(MetafileReader, SampleRecordsPassLibUemfChecks) {
    for (const auto& r : sampleRecords())
        EXPECT_TRUE(U_emf_record_safe(reinterpret_cast<const char*>(r.data()))) << "type " << typeOf(r);
    // The same records must also pass our own reader once assembled. Without this baseline, a skip
    // in the damage tests could come from a sample that was broken from the start.
    const TBytes emf = assemble(sampleRecords());
    TEnhMetaWalk walk;
    const auto types = walkTypes(emf, &walk);
    // The two extra records are the header and the end record added by the writer.
    ASSERT_EQ(types.size(), sampleRecords().size() + 2);
    EXPECT_EQ(types.front(), EMR_HEADER);
    EXPECT_EQ(types.back(), EMR_EOF);
    EXPECT_EQ(walk.Skipped, 0u);
    EXPECT_FALSE(walk.Truncated);
}

// Each case breaks one check of one record; the walk must skip exactly that record.
TEST(MetafileReader, SkipsExactlyTheDamagedRecord) {
    // The damage function edits a private copy of the victim in place. It must leave the size
    // field in agreement with the record's real length, because the walk needs that size to step
    // over the record and find the next one.
    struct TCase {
        const char* name;
        std::size_t victim;  // index into sampleRecords()
        std::function<void(TBytes&)> damage;
    };
    // Several values are picked to wrap in 32 bits: 0x40000001 points of 4 bytes come to 4, and
    // 0x40000000 polygon counts come to 0, both of which would seem to fit. The first case
    // shortens the record and its size field together, so what follows stays aligned. For the
    // small text without a rectangle, the new options also clear ETO_SMALL_CHARS: 21 two-byte
    // characters from offset 36 end at 78, past 56.
    const std::vector<TCase> cases = {
        {"size below the type's minimum", 0, [](TBytes& r) { r.resize(8); put32(r, 4, 8); }},
        {"point count past the record", 1, [](TBytes& r) { put32(r, 24, 4); }},
        {"point count overflowing 32 bits", 1, [](TBytes& r) { put32(r, 24, 0x40000001); }},
        {"polygon counts beyond the point count", 2, [](TBytes& r) { put32(r, 32, 5); }},
        {"polygon count past the record", 2, [](TBytes& r) { put32(r, 24, 0x40000000); }},
        {"string past the record", 3, [](TBytes& r) { put32(r, 44, 100); }},
        {"string offset past the record", 3, [](TBytes& r) { put32(r, 48, 0xFFFFFFF0u); }},
        {"spacing array past the record", 3, [](TBytes& r) { put32(r, 72, 84); }},
        {"spacing array of ETO_PDY pairs", 3, [](TBytes& r) { put32(r, 52, ETO_PDY); }},
        {"region rectangles beyond cbRgnData", 5, [](TBytes& r) { put32(r, 32 + 8, 2); }},
        {"region data past the record", 5, [](TBytes& r) { put32(r, 24, 64); }},
        {"DIB header size too small", 6, [](TBytes& r) { put32(r, 80, 12); }},
        {"DIB bit count unknown", 6, [](TBytes& r) { put16(r, 80 + 14, 7); }},
        {"DIB pixel count over the limit", 6, [](TBytes& r) { put32(r, 84, 0x40000); put32(r, 88, 0x40000); }},
        {"DIB bits shorter than stride x rows", 6, [](TBytes& r) { put32(r, 88, 3); }},
        {"DIB colour table past BITMAPINFO", 6, [](TBytes& r) { put16(r, 80 + 14, 8); }},
        {"BITMAPINFO past the record", 6, [](TBytes& r) { put32(r, 48, 200); }},
        {"small text past the record", 7, [](TBytes& r) { put32(r, 16, 9); }},
        {"small text without its rectangle", 7, [](TBytes& r) { put32(r, 16, 21); put32(r, 20, ETO_NO_RECT); }},
        {"clip region header count too large", 8, [](TBytes& r) { put32(r, 16 + 8, 0x10000001); }},
    };
    const auto sound = sampleRecords();
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one damage from adding to the next.
        auto records = sound;
        c.damage(records[c.victim]);
        TEnhMetaWalk walk;
        const auto types = walkTypes(assemble(records), &walk);
        // Built from the undamaged samples, since damage must not decide what is expected.
        // Comparing the entire sequence also shows that the walk finds its place again right after
        // the victim.
        std::vector<std::uint32_t> expected{EMR_HEADER};
        for (std::size_t i = 0; i < sound.size(); ++i)
            if (i != c.victim) expected.push_back(typeOf(sound[i]));
        expected.push_back(EMR_EOF);
        EXPECT_EQ(types, expected) << c.name;
        EXPECT_EQ(walk.Skipped, 1u) << c.name;
        EXPECT_FALSE(walk.Truncated) << c.name;
    }
}

// A size that cannot be trusted ends the walk at that record; the records before it stand.
TEST(MetafileReader, UntrustworthySizeEndsTheWalk) {
    // The value 14 is above the minimum of 8, so it reaches the alignment check; 4096 is aligned
    // and large enough, so it reaches the check against the end of the data.
    const std::vector<std::pair<const char*, std::uint32_t>> cases = {
        {"below 8", 4}, {"not a multiple of 4", 14}, {"past the end of the data", 4096}};
    for (const auto& [name, size] : cases) {
        auto records = sampleRecords();
        TBytes emf = assemble(records);
        // The header from the writer takes 108 bytes. Adding the first two records gives the start
        // of the third, whose size field lies 4 bytes in.
        const std::size_t third = 108 + records[0].size() + records[1].size();
        put32(emf, third + 4, size);
        TEnhMetaWalk walk;
        const auto types = walkTypes(emf, &walk);
        // Not even the end record arrives: with no usable size there is no way to tell where the
        // next record starts.
        EXPECT_EQ(types, (std::vector<std::uint32_t>{EMR_HEADER, typeOf(records[0]), typeOf(records[1])})) << name;
        EXPECT_TRUE(walk.Truncated) << name;
    }
}

TEST(MetafileReader, NothingWithoutASoundHeader) {
    TBytes emf = assemble(sampleRecords());
    TBytes noSignature = emf;
    // Offset 40 holds the header's signature field.
    put32(noSignature, 40, 0x12345678);
    TBytes notFirst = emf;
    put32(notFirst, 0, EMR_SETTEXTCOLOR);
    TBytes description = emf;
    // A description of 1000 characters at offset 100 would run far beyond the 108-byte header.
    // Offsets 60 and 64 hold its length and position.
    put32(description, 60, 1000);
    put32(description, 64, 100);
    for (const TBytes* bytes : {&noSignature, &notFirst, &description}) {
        // The walk and the header reader must agree: what one refuses, the other may not accept.
        EXPECT_TRUE(walkTypes(*bytes).empty());
        TEnhMetaHeader header;
        EXPECT_FALSE(GetEnhMetaFileHeader(bytes->data(), bytes->size(), header));
    }
    // A second header inside the file is a damaged record.
    auto records = sampleRecords();
    // A byte-for-byte copy of a sound header, so its position is the sole reason to skip it.
    records.insert(records.begin() + 1, TBytes(emf.begin(), emf.begin() + 108));
    TEnhMetaWalk walk;
    walkTypes(assemble(records), &walk);
    EXPECT_EQ(walk.Skipped, 1u);
}

TEST(MetafileHeader, ShortFormsLeaveLaterFieldsZero) {
    const TBytes full = assemble(sampleRecords());
    for (std::uint32_t size : {88u, 100u, 108u}) {
        // Keeps the first part of the header, corrects its size field and appends the records
        // unchanged. The stored file length stays that of the full form, so with 88 bytes the data
        // is 20 shorter than nBytes says, and the reader has to accept that.
        TBytes emf(full.begin(), full.begin() + size);
        put32(emf, 4, size);
        emf.insert(emf.end(), full.begin() + 108, full.end());
        TEnhMetaHeader h;
        ASSERT_TRUE(GetEnhMetaFileHeader(emf.data(), emf.size(), h)) << size;
        EXPECT_EQ(h.nSize, size);
        EXPECT_EQ(h.nHandles, 2);
        EXPECT_EQ(h.rclFrame.right, 2645);
        EXPECT_EQ(h.szlMillimeters.cx, 508);
        // The micrometre size occupies bytes 100 to 107, so the two shorter forms have no such
        // field and must yield 0, not the bytes of the record that follows. In the full form it is
        // 508 mm * 1000.
        EXPECT_EQ(h.szlMicrometers.cx, size == 108 ? 508000 : 0) << size;
        EXPECT_EQ(walkTypes(emf).size(), sampleRecords().size() + 2) << size;
    }
}

TEST(Metafile, LoadsSizesAndSavesEmf) {
    const TBytes emf = assemble(sampleRecords());
    TMetafile mf;
    mf.LoadFromBuffer(emf.data(), emf.size());
    EXPECT_TRUE(mf.Enhanced());
    // A frame of 2645 hundredths of a millimetre is 99.97 pixels at 96 per inch.
    EXPECT_EQ(mf.Width(), 100);
    EXPECT_EQ(mf.Height(), 100);
    // 100 pixels * 2540 / 96 = 2645.83, which rounds to 2646, one more than the frame's right
    // edge.
    EXPECT_EQ(mf.MMWidth(), 2646);
    TMemoryStream out;
    mf.SaveToStream(out);
    // An undamaged file must come back byte for byte.
    EXPECT_EQ(out.DataString(), std::string(emf.begin(), emf.end()));

    // Sizes round-trip through hundredths of a millimetre without drift.
    for (int w : {1, 595, 842, 1920, 4961}) {
        // Rounding to hundredths of a millimetre loses at most half a unit, about 0.02 pixel, so
        // the way back has to land on the same width. For 595: 15742.7 becomes 15743, which is
        // 595.01 pixels.
        mf.SetWidth(w);
        mf.SetMMWidth(mf.MMWidth());
        EXPECT_EQ(mf.Width(), w);
    }

    // Damaged records are dropped on load, so the bytes held walk clean, with fixed totals.
    auto records = sampleRecords();
    // Claims 99 points in the polygon that holds three.
    put32(records[1], 24, 99);
    const TBytes damaged = assemble(records);
    mf.LoadFromBuffer(damaged.data(), damaged.size());
    TEnhMetaWalk walk;
    walkTypes(mf.Bytes(), &walk);
    EXPECT_EQ(walk.Skipped, 0u);
    TEnhMetaHeader h;
    ASSERT_TRUE(GetEnhMetaFileHeader(mf, h));
    // Dropping a record makes the totals of the original header too large; the held bytes must
    // carry a header that matches what is left.
    EXPECT_EQ(h.nBytes, mf.Bytes().size());
    EXPECT_EQ(h.nRecords, walk.Delivered);
}

TEST(Metafile, RefusesWhatIsNoMetafile) {
    // Covers an empty buffer, one too short for a record, 200 bytes of the letter A, and an
    // otherwise good file whose header claims 12 bytes.
    const std::vector<TBytes> cases = {
        {}, {1, 2, 3}, TBytes(200, 0x41), [] {
            TBytes emf = assemble(sampleRecords());
            put32(emf, 4, 12);  // header size below its minimum
            return emf;
        }()};
    for (const auto& bytes : cases) {
        TMetafile mf;
        try {
            mf.LoadFromBuffer(bytes.data(), bytes.size());
            // Reports without leaving the loop, so the remaining inputs are still tried.
            ADD_FAILURE() << "loaded " << bytes.size() << " bytes";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), SInvalidMetafile);
        }
    }
}

// ---- replay device context ----

TEST(ReplayDC, SavedStatesReadBackAsSet) {
    TReplayDC dc;
    // The world transform set by setLevel needs the advanced mode; in the compatible mode it is
    // refused.
    ASSERT_TRUE(dc.SetGraphicsMode(GM_ADVANCED));
    // Makes each part of the state a function of k, so any value read back tells which level it
    // came from. The map mode can show just odd or even; the other values are distinct.
    const auto setLevel = [&](int k) {
        dc.SetMapMode(k % 2 ? MM_ANISOTROPIC : MM_TEXT);
        dc.SetTextColor(0x100 * static_cast<std::uint32_t>(k));
        dc.SetViewportOrgEx(k, -k);
        dc.SetWorldTransform({static_cast<float>(k), 0, 0, 1, 0, 0});
        dc.SelectObject(dc.CreatePen(PS_DASH, k, 0x10 * static_cast<std::uint32_t>(k)));
    };
    for (int k = 1; k <= 4; ++k) {
        setLevel(k);
        // SaveDC returns the new depth, counted from 1, and RestoreDC takes the same number.
        EXPECT_EQ(dc.SaveDC(), k);
    }
    // Level 5 is current but not saved, so a refused restore can be told from one that went back
    // to level 4.
    setLevel(5);
    // A positive level is absolute, a negative one counts back from the newest. With four saved,
    // -1 returns to 4 and leaves three; then 2 restores the second and discards it along with the
    // third, leaving one; then -2 reaches too far back and changes nothing.
    struct TCase {
        int level;
        bool ok;
        int expectLevel;  // the state that must be in force afterwards
        int savedAfter;
    };
    // Applied one after the other.
    const TCase cases[] = {{0, false, 5, 4}, {-5, false, 5, 4}, {5, false, 5, 4}, {-1, true, 4, 3},
                           {2, true, 2, 1},  {-2, false, 2, 1}, {1, true, 1, 0},  {-1, false, 1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(dc.RestoreDC(c.level), c.ok) << c.level;
        const int k = c.expectLevel;
        EXPECT_EQ(dc.GetMapMode(), k % 2 ? MM_ANISOTROPIC : MM_TEXT) << c.level;
        EXPECT_EQ(dc.GetTextColor(), 0x100u * static_cast<std::uint32_t>(k)) << c.level;
        EXPECT_EQ(dc.GetViewportOrgEx().y, -k) << c.level;
        EXPECT_EQ(dc.GetWorldTransform().eM11, static_cast<float>(k)) << c.level;
        EXPECT_EQ(dc.CurrentPen().lopnWidth.x, k) << c.level;
        EXPECT_EQ(dc.SavedCount(), c.savedAfter) << c.level;
    }
}

TEST(ReplayDC, RefusesValuesThatCannotBeMapped) {
    TReplayDC dc;
    // Extents apply only in the scaling modes; zero is refused there.
    EXPECT_TRUE(dc.SetWindowExtEx(100, 100));
    // In the initial text mode the call reports success but has no effect: the extent stays 1.
    EXPECT_EQ(dc.GetWindowExtEx().cx, 1);
    dc.SetMapMode(MM_ANISOTROPIC);
    EXPECT_TRUE(dc.SetWindowExtEx(100, 50));
    EXPECT_FALSE(dc.SetWindowExtEx(0, 50));
    EXPECT_FALSE(dc.SetViewportExtEx(10, 0));
    // The refused calls leave the earlier values standing, not a half-applied pair.
    EXPECT_EQ(dc.GetWindowExtEx().cx, 100);
    EXPECT_EQ(dc.GetViewportExtEx().cy, 1);
    // Metric modes take their extents from the reference device, y upwards.
    dc.SetMapMode(MM_LOMETRIC);
    // The unit is a tenth of a millimetre, so the 508 mm wide reference device spans 5080 units.
    // The vertical viewport extent is the 1080 pixels of its height, negative to turn the y axis
    // upwards.
    EXPECT_EQ(dc.GetWindowExtEx().cx, 5080);
    EXPECT_EQ(dc.GetViewportExtEx().cy, -1080);

    EXPECT_FALSE(dc.SetWorldTransform({2, 0, 0, 2, 0, 0}));  // compatible mode
    dc.SetGraphicsMode(GM_ADVANCED);
    const float inf = std::numeric_limits<float>::infinity();
    // One infinite entry, one NaN, and two matrices that cannot be inverted: 1 * 4 - 2 * 2 = 0,
    // and all zeros.
    const XFORM bad[] = {{inf, 0, 0, 1, 0, 0}, {1, 0, 0, 1, std::nanf(""), 0}, {1, 2, 2, 4, 0, 0}, {0, 0, 0, 0, 0, 0}};
    // The 3 in eM22 serves as a marker: if a refused matrix got through, or was multiplied in, the
    // value would change.
    ASSERT_TRUE(dc.SetWorldTransform({2, 0, 0, 3, 0, 0}));
    for (const XFORM& x : bad) {
        EXPECT_FALSE(dc.SetWorldTransform(x));
        EXPECT_FALSE(dc.ModifyWorldTransform(x, MWT_LEFTMULTIPLY));
        EXPECT_EQ(dc.GetWorldTransform().eM22, 3.0f);
    }
    // A translation multiplied onto a scale, from the left and from the right.
    ASSERT_TRUE(dc.ModifyWorldTransform({1, 0, 0, 1, 10, 20}, MWT_LEFTMULTIPLY));
    // From the left the translation applies first and is then scaled: 10 * 2 = 20 and 20 * 3 = 60.
    EXPECT_EQ(dc.GetWorldTransform().eDx, 20.0f);
    EXPECT_EQ(dc.GetWorldTransform().eDy, 60.0f);
    // Starts again from the plain scale, so the first translation does not count in the second
    // result.
    ASSERT_TRUE(dc.SetWorldTransform({2, 0, 0, 3, 0, 0}));
    ASSERT_TRUE(dc.ModifyWorldTransform({1, 0, 0, 1, 10, 20}, MWT_RIGHTMULTIPLY));
    // From the right the scale applies first, so the offsets arrive unscaled.
    EXPECT_EQ(dc.GetWorldTransform().eDx, 10.0f);
    EXPECT_EQ(dc.GetWorldTransform().eDy, 20.0f);
}

TEST(ReplayDC, ObjectsStockObjectsAndPalette) {
    TReplayDC dc;
    LOGFONTW lf;
    lf.lfHeight = -16;
    lf.SetFaceName(u"Arial");
    const HGDIOBJ font = dc.CreateFontIndirectW(lf);
    const HGDIOBJ brush = dc.CreateBrushIndirect({BS_HATCHED, 0x123456, 3});
    EXPECT_EQ(dc.GetObjectType(font), OBJ_FONT);
    EXPECT_EQ(dc.GetObjectType(brush), OBJ_BRUSH);
    ASSERT_TRUE(dc.SelectObject(brush));
    // Held by value: deleting the selected brush keeps it current; its handle is gone.
    EXPECT_TRUE(dc.DeleteObject(brush));
    EXPECT_EQ(dc.CurrentBrush().lbColor, 0x123456u);
    EXPECT_FALSE(dc.DeleteObject(brush));
    EXPECT_FALSE(dc.SelectObject(brush));
    EXPECT_EQ(dc.GetObjectType(brush), 0);
    EXPECT_FALSE(dc.SelectObject(0x7777));
    // The font remains. The brush was deleted, and the failed calls with dead or unknown handles
    // added nothing.
    EXPECT_EQ(dc.ObjectCount(), 1u);

    struct TStock {
        std::uint32_t index;
        int type;
        // Holds a style for the null brush and null pen and a colour for the other brushes and
        // pens. It is not checked for the font and the palette.
        std::uint32_t styleOrColor;
    };
    const TStock stock[] = {{WHITE_BRUSH, OBJ_BRUSH, 0xFFFFFF}, {BLACK_BRUSH, OBJ_BRUSH, 0}, {NULL_BRUSH, OBJ_BRUSH, BS_NULL},
                            {WHITE_PEN, OBJ_PEN, 0xFFFFFF},     {NULL_PEN, OBJ_PEN, PS_NULL},    {SYSTEM_FONT, OBJ_FONT, 0},
                            {DEFAULT_PALETTE, OBJ_PAL, 0}};
    for (const auto& s : stock) {
        const HGDIOBJ h = TReplayDC::GetStockObject(s.index);
        EXPECT_EQ(dc.GetObjectType(h), s.type) << s.index;
        EXPECT_TRUE(dc.SelectObject(h));
        // Deleting a stock object is refused; the handle belongs to the context, not to the
        // caller.
        EXPECT_FALSE(dc.DeleteObject(h));
        // Starts out as the expected value, so the kinds with nothing to compare pass the check
        // below.
        std::uint32_t got = s.styleOrColor;
        if (s.index == NULL_BRUSH) {
            got = dc.CurrentBrush().lbStyle;
        } else if (s.index == NULL_PEN) {
            got = dc.CurrentPen().lopnStyle;
        } else if (s.type == OBJ_BRUSH) {
            got = dc.CurrentBrush().lbColor;
        } else if (s.type == OBJ_PEN) {
            got = dc.CurrentPen().lopnColor;
        }
        EXPECT_EQ(got, s.styleOrColor) << s.index;
    }
    // Index 20 lies past the last stock object and yields the null handle.
    EXPECT_EQ(TReplayDC::GetStockObject(20), 0u);

    const auto entries = dc.GetPaletteEntries(0, 256);
    // Asking for 256 entries returns the 20 that the default palette has, without padding.
    ASSERT_EQ(entries.size(), 20u);
    EXPECT_EQ(entries[3], 0x008080u);
    EXPECT_EQ(entries[19], 0xFFFFFFu);
    // A high byte of 1 marks the low word as a palette index, here entry 3.
    EXPECT_EQ(ResolvePaletteColor(0x01000003), 0x008080u);
    // Index 0x14 is 20, one past the last entry, so the value comes back unchanged, as does a
    // plain colour.
    EXPECT_EQ(ResolvePaletteColor(0x01000014), 0x01000014u);
    EXPECT_EQ(ResolvePaletteColor(0x00ABCDEF), 0x00ABCDEFu);

    ASSERT_TRUE(dc.SelectObject(font));
    TTextMetric tm;
    ASSERT_TRUE(dc.GetTextMetricsW(tm));
    // A negative font height asks for the character height, which is the cell height without its
    // internal leading; hence the difference and not tmHeight.
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 16);
    EXPECT_EQ(TReplayDC::GetDeviceCaps(LOGPIXELSY), 96);
    EXPECT_EQ(TReplayDC::GetDeviceCaps(HORZRES), 1920);
}

// ---- Windows metafiles ----

namespace {

// A Windows metafile built record by record: 16-bit words, sizes in words.
struct TWmfBuilder {
    std::vector<std::vector<std::uint16_t>> records;
    // The size counts the whole record: two words of size, one of function, then the parameters.
    // One parameter gives 4. Parameters go in file order, which for most calls is the reverse of
    // the argument order.
    void Add(std::uint16_t function, std::vector<std::uint16_t> params) {
        std::vector<std::uint16_t> r;
        const std::uint32_t words = static_cast<std::uint32_t>(3 + params.size());
        r.push_back(static_cast<std::uint16_t>(words));
        r.push_back(static_cast<std::uint16_t>(words >> 16));
        r.push_back(function);
        r.insert(r.end(), params.begin(), params.end());
        records.push_back(std::move(r));
    }
    // Joins the optional placeable header, the standard header, the records and the end record.
    // The other three arguments matter just for the placeable form.
    TBytes Bytes(bool placeable, std::int16_t right, std::int16_t bottom, std::uint16_t inch) const {
        std::vector<std::uint16_t> words;
        if (placeable) {
            std::vector<std::uint16_t> p = {0xCDD7, 0x9AC6, 0, 0, 0, static_cast<std::uint16_t>(right),
                                            static_cast<std::uint16_t>(bottom), inch, 0, 0};
            std::uint16_t sum = 0;
            // The checksum is the exclusive or of the ten words before it, so it must be computed
            // after right, bottom and inch are in place. With it this header is 11 words, or 22
            // bytes.
            for (auto w : p) sum ^= w;
            p.push_back(sum);
            words = p;
        }
        // Starts from the 9 header words and the 3 of the end record, which is also the smallest
        // possible largest record. The totals follow the actual lengths in records, not the sizes
        // written inside them.
        std::uint32_t total = 9 + 3, largest = 3;
        for (const auto& r : records) {
            total += static_cast<std::uint32_t>(r.size());
            largest = std::max<std::uint32_t>(largest, static_cast<std::uint32_t>(r.size()));
        }
        const std::vector<std::uint16_t> header = {1, 9, 0x0300, static_cast<std::uint16_t>(total),
                                                   static_cast<std::uint16_t>(total >> 16), 4,
                                                   static_cast<std::uint16_t>(largest), static_cast<std::uint16_t>(largest >> 16), 0};
        words.insert(words.end(), header.begin(), header.end());
        for (const auto& r : records) words.insert(words.end(), r.begin(), r.end());
        words.insert(words.end(), {3, 0, 0});
        TBytes out;
        for (auto w : words) {
            out.push_back(static_cast<std::uint8_t>(w));
            out.push_back(static_cast<std::uint8_t>(w >> 8));
        }
        return out;
    }
};

TWmfBuilder sampleWmf() {
    // New objects take the lowest free slot, and selecting or deleting refers to that slot number,
    // so moving a create or delete call changes what later calls mean. The rectangle must stay at
    // index 7, where the damage test looks for it.
    TWmfBuilder w;
    w.Add(0x020B, {0, 0});                      // SETWINDOWORG y, x
    w.Add(0x020C, {500, 1000});                 // SETWINDOWEXT y, x
    w.Add(0x0103, {8});                         // SETMAPMODE: the frame decides, dropped
    w.Add(0x02FA, {0, 20, 0, 0x00FF, 0});       // CREATEPENINDIRECT solid, 20 wide, red -> slot 0
    w.Add(0x02FC, {0, 0xFF00, 0x0000, 0});      // CREATEBRUSHINDIRECT solid green -> slot 1
    w.Add(0x012D, {0});                         // SELECTOBJECT
    w.Add(0x012D, {1});
    w.Add(0x041B, {400, 900, 100, 100});        // RECTANGLE bottom, right, top, left
    w.Add(0x0324, {3, 10, 10, 300, 10, 150, 200});  // POLYGON
    // CREATEFONTINDIRECT: height -120, weight 400, character set 204 (Cyrillic), face "Arial"
    w.Add(0x02FB, {static_cast<std::uint16_t>(-120), 0, 0, 0, 400, 0, 0xCC00, 0, 0, 'A' | ('r' << 8), 'i' | ('a' << 8),
                   'l', 0});
    w.Add(0x012D, {2});
    w.Add(0x0521, {2, 0xC1C0, 300, 200});       // TEXTOUT "\xC0\xC1" at (200, 300)
    w.Add(0x01F0, {0});                         // DELETEOBJECT the pen: slot 0 is free again
    w.Add(0x02FA, {5, 0, 0, 0, 0});             // CREATEPENINDIRECT null pen -> slot 0
    w.Add(0x0626, {1, 2, 3, 4});                // ESCAPE: no twin, dropped
    return w;
}

}  // namespace

TEST(WmfImport, RecordsBecomeTheirEmfTwins) {
    const TBytes wmf = sampleWmf().Bytes(true, 1000, 500, 1000);
    // libUEMF's own checks accept the file we feed in.
    U_WMRPLACEABLE placeable;
    U_WMRHEADER header;
    const char* base = reinterpret_cast<const char*>(wmf.data());
    // The result is the length of the headers in bytes, so it doubles as the position of the first
    // record.
    const int headers = wmfheader_get(base, base + wmf.size(), &placeable, &header);
    ASSERT_GT(headers, 0);
    for (std::size_t pos = static_cast<std::size_t>(headers); pos < wmf.size();) {
        const std::size_t size = U_WMRRECSAFE_get(base + pos, base + wmf.size());
        // A size of 0 means the record was refused; without this stop the loop would not advance.
        ASSERT_GT(size, 0u) << "record at " << pos;
        pos += size;
    }

    TMetafile mf;
    mf.LoadFromBuffer(wmf.data(), wmf.size());
    EXPECT_FALSE(mf.Enhanced());
    EXPECT_EQ(mf.Inch(), 1000);
    EXPECT_EQ(mf.Width(), 96);  // 1000 units at 1000 per inch
    EXPECT_EQ(mf.Height(), 48);
    std::vector<std::uint32_t> types;
    std::vector<std::uint32_t> slots;
    std::u16string text;
    TEnhMetaHeader eh;
    ASSERT_TRUE(GetEnhMetaFileHeader(mf, eh));
    EXPECT_EQ(eh.nHandles, 4);
    const TEnhMetaWalk walk = EnumEnhMetaFile(mf, [&](const TEmfRecord& r) {
        EXPECT_TRUE(U_emf_record_safe(reinterpret_cast<const char*>(r.Data))) << r.Type;
        types.push_back(r.Type);
        // These five record types share one layout detail: the object index is at offset 8, so one
        // read serves them all.
        if (r.Type == EMR_CREATEPEN || r.Type == EMR_CREATEBRUSHINDIRECT || r.Type == EMR_EXTCREATEFONTINDIRECTW ||
            r.Type == EMR_SELECTOBJECT || r.Type == EMR_DELETEOBJECT)
            slots.push_back(r.U32(8));
        if (r.Type == EMR_SETVIEWPORTEXTEX) {
            EXPECT_EQ(r.I32(8), 96);
        }
        if (r.Type == EMR_EXTTEXTOUTW) {
            const TEmrText t = ReadEmrText(r, EMREXTTEXTOUT_TEXT);
            EXPECT_EQ(t.ptlReference.x, 200);
            // offString counts from the start of the record, and each character takes two bytes
            // even though the source string had one.
            for (std::uint32_t i = 0; i < t.nChars; ++i) text.push_back(static_cast<char16_t>(r.U16(t.offString + 2 * i)));
        }
        if (r.Type == EMR_EXTCREATEFONTINDIRECTW) {
            const LOGFONTW f = r.LogFont(12);
            EXPECT_EQ(f.lfHeight, -120);
            EXPECT_EQ(f.lfCharSet, 204);
            EXPECT_EQ(f.FaceName(), u"Arial");
        }
        return true;
    });
    EXPECT_EQ(walk.Skipped, 0u);
    // After the header come five records that set up the frame, then the file's own window calls
    // and the rest in their original order. The SETMAPMODE and the ESCAPE of the sample have no
    // entry.
    const std::vector<std::uint32_t> expected = {
        EMR_HEADER, EMR_SETMAPMODE, EMR_SETWINDOWORGEX, EMR_SETWINDOWEXTEX, EMR_SETVIEWPORTORGEX, EMR_SETVIEWPORTEXTEX,
        EMR_SETWINDOWORGEX, EMR_SETWINDOWEXTEX, EMR_CREATEPEN, EMR_CREATEBRUSHINDIRECT, EMR_SELECTOBJECT,
        EMR_SELECTOBJECT, EMR_RECTANGLE, EMR_POLYGON16, EMR_EXTCREATEFONTINDIRECTW, EMR_SELECTOBJECT,
        EMR_EXTTEXTOUTW, EMR_DELETEOBJECT, EMR_CREATEPEN, EMR_EOF};
    EXPECT_EQ(types, expected);
    // Each index is the Windows metafile slot plus one, since 0 is reserved. Pen 1 and brush 2 are
    // created and selected, then font 3 likewise; deleting 1 frees it, and the null pen takes it
    // again.
    EXPECT_EQ(slots, (std::vector<std::uint32_t>{1, 2, 1, 2, 3, 3, 1, 1}));
    EXPECT_EQ(text, u"\u0410\u0411");  // the Cyrillic code page's first two capitals

    // Without the placeable header the window gives the frame, one unit a pixel, fitted into a
    // page's printable area (7.5 inches wide).
    const TBytes plain = sampleWmf().Bytes(false, 0, 0, 0);
    mf.LoadFromBuffer(plain.data(), plain.size());
    // The window is 1000 by 500 units. At one pixel each it exceeds 7.5 * 96 = 720, so both sides
    // shrink by 0.72, giving 720 by 360.
    EXPECT_EQ(mf.Width(), 720);
    EXPECT_EQ(mf.Height(), 360);
    // The object held a placeable file before, so this also checks that loading resets the value
    // from 1000.
    EXPECT_EQ(mf.Inch(), 0);
}

TEST(WmfImport, DamagedFilesLoadWhatCanBeTrusted) {
    TWmfBuilder w = sampleWmf();
    w.records[7][3] = 0;  // the rectangle...
    w.records[7].resize(4);  // ...cut short: its size still says 7 words, the rest is read as the next record
    TBytes wmf = w.Bytes(true, 1000, 500, 1000);
    TMetafile mf;
    mf.LoadFromBuffer(wmf.data(), wmf.size());
    // The rectangle swallows the first three words of the polygon record. Reading goes on at the
    // polygon's parameters 3 and 10, taken as a size of 0x000A0003 words, far past the end. The
    // test leaves open how much is loaded, but each record handed on must be sound.
    const TEnhMetaWalk walk = EnumEnhMetaFile(mf, [](const TEmfRecord&) { return true; });
    EXPECT_EQ(walk.Skipped, 0u);

    // A record whose size runs past the end ends the file; what came before stays.
    TBytes cut = sampleWmf().Bytes(true, 1000, 500, 1000);
    // 22 bytes of placeable header and 18 of standard header put this at the first record's size,
    // which becomes 0x7FFF words.
    cut[22 + 18] = 0xFF;
    cut[22 + 19] = 0x7F;
    mf.LoadFromBuffer(cut.data(), cut.size());
    std::size_t count = 0;
    EnumEnhMetaFile(mf, [&](const TEmfRecord&) { return ++count, true; });
    EXPECT_EQ(count, 7u);  // header, the five frame records, EOF

    // A header that is not a Windows metafile's is refused.
    TBytes bad = sampleWmf().Bytes(false, 0, 0, 0);
    // Byte 2 is the header's own size in words, normally 9. There is no placeable header here, so
    // the standard one starts at offset 0.
    bad[2] = 7;
    EXPECT_THROW(mf.LoadFromBuffer(bad.data(), bad.size()), EInvalidGraphic);
}

// Every fixture made by the tools of tests/fixtures/make_metafiles.sh loads and walks clean,
// and libUEMF accepts every record we hand on.
TEST(MetafileFixtures, EveryFixtureLoads) {
    const std::string folder = std::string(PAGORA_SOURCE_DIR) + "/tests/fixtures/metafiles/";
    // Counted so that an empty or incomplete folder fails at the end instead of passing with
    // nothing tested.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        const std::string ext = entry.path().extension().string();
        if (ext != ".emf" && ext != ".wmf") continue;
        ++files;
        const std::string bytes = pgrtest::ReadFile(path);
        if (ext == ".wmf") {
            U_WMRPLACEABLE placeable;
            U_WMRHEADER header;
            const char* base = bytes.data();
            const int headers = wmfheader_get(base, base + bytes.size(), &placeable, &header);
            ASSERT_GT(headers, 0) << path;
            // Stops once fewer than 6 bytes, the smallest record, are left, so a file may carry a
            // short tail after its last record.
            for (std::size_t pos = static_cast<std::size_t>(headers); pos + 6 <= bytes.size();) {
                const std::size_t size = U_WMRRECSAFE_get(base + pos, base + bytes.size());
                ASSERT_GT(size, 0u) << path << " record at " << pos;
                pos += size;
            }
        }
        TMetafile mf;
        mf.LoadFromFile(path);
        EXPECT_GT(mf.Width(), 50) << path;
        EXPECT_GT(mf.Height(), 50) << path;
        EXPECT_EQ(mf.Enhanced(), ext == ".emf") << path;
        std::size_t drawing = 0;
        const TEnhMetaWalk walk = EnumEnhMetaFile(mf, [&](const TEmfRecord& r) {
            EXPECT_TRUE(U_emf_record_safe(reinterpret_cast<const char*>(r.Data))) << path << " type " << r.Type;
            // Adds 1 for each record that is neither the header nor the end, so a file that
            // converts to an empty frame does not count as loaded.
            drawing += r.Type != EMR_HEADER && r.Type != EMR_EOF;
            return true;
        });
        EXPECT_EQ(walk.Skipped, 0u) << path;
        EXPECT_GT(drawing, 5u) << path;
        // The file as the tool wrote it walks the same.
        if (ext == ".emf") {
            const TEnhMetaWalk raw = EnumEnhMetaFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                                     [](const TEmfRecord&) { return true; });
            EXPECT_EQ(raw.Skipped, 0u) << path;
            // Equal counts mean that loading dropped no record of the original file.
            EXPECT_EQ(raw.Delivered, walk.Delivered) << path;
        }
    }
    EXPECT_GE(files, 11);
}
