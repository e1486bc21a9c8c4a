#pragma once
// Metafiles for the converter's tests, built from records that libUEMF (an independent writer of
// the format) makes, with DIBs made here for the bitmap records, and what a converter writes
// for them on a page.

#include <pagora/PgrDoc.h>
#include "document/PgrPageTarget.h"
#include "metafiles/PgrConverter.h"
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "support/PgrWrittenPdf.h"

extern "C" {
#include <uemf.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace pgrtest {

// Records from libUEMF's builders (each malloc'd, taken over here).
struct TRecords {
    std::vector<std::vector<std::uint8_t>> list;
    TRecords& operator<<(char* rec) {
        const auto* emr = reinterpret_cast<const U_EMR*>(rec);
        list.emplace_back(reinterpret_cast<std::uint8_t*>(rec), reinterpret_cast<std::uint8_t*>(rec) + emr->nSize);
        std::free(rec);
        return *this;
    }
};

inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The bytes of a whole EMF around the records: a header whose frame is width x height pixels at
// 96 per inch, an object table of nHandles entries, and the EOF record.
inline std::vector<std::uint8_t> EmfBytes(const TRecords& recs, std::uint16_t nHandles = 4, int width = 192,
                                          int height = 96) {
    char* head = U_EMRHEADER_set(rectl_set(point32_set(0, 0), point32_set(width - 1, height - 1)),
                                 rectl_set(point32_set(0, 0), point32_set(width * 2540 / 96, height * 2540 / 96)),
                                 nullptr, 0, nullptr, sizel_set(1920, 1080), sizel_set(508, 286), 0);
    TRecords all;
    all << head;
    std::vector<std::uint8_t> bytes = all.list[0];
    for (const auto& r : recs.list) bytes.insert(bytes.end(), r.begin(), r.end());
    const std::uint32_t eof[] = {14, 20, 0, 16, 20};
    bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(eof), reinterpret_cast<const std::uint8_t*>(eof) + 20);
    Put32(bytes, 48, static_cast<std::uint32_t>(bytes.size()));
    Put32(bytes, 52, static_cast<std::uint32_t>(recs.list.size() + 2));
    std::memcpy(bytes.data() + 56, &nHandles, 2);
    return bytes;
}

inline pagora::TMetafile Emf(const TRecords& recs, std::uint16_t nHandles = 4, int width = 192, int height = 96) {
    const std::vector<std::uint8_t> bytes = EmfBytes(recs, nHandles, width, height);
    pagora::TMetafile mf;
    mf.LoadFromBuffer(bytes.data(), bytes.size());
    return mf;
}

inline U_POINTL P(int x, int y) { return point32_set(x, y); }
inline U_RECTL R(int l, int t, int r, int b) { return rectl_set(point32_set(l, t), point32_set(r, b)); }
inline U_XFORM X(float a, float b, float c, float d, float e, float f) { return xform_set(a, b, c, d, e, f); }

inline std::string Join(const std::vector<std::string>& lines, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) out += (out.empty() ? "" : "|") + lines[i];
    return out;
}

// The lines Join joined, apart again.
inline std::vector<std::string> Split(const std::string& joined) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= joined.size();) {
        const std::size_t bar = std::min(joined.find('|', at), joined.size());
        lines.push_back(joined.substr(at, bar - at));
        at = bar + 1;
    }
    return lines;
}

// A metafile converted onto the page of a one-page document: the lines the converter wrote
// and the whole file. inspect, when given, sees the page after the conversion.
struct TConversion {
    std::string Lines;
    std::string Pdf;
};

inline TConversion Convert(const pagora::TMetafile& mf,
                           const std::function<void(pagora::TPgrPage&)>& inspect = nullptr) {
    TMemoryDoc m;
    pagora::TPgrPage& page = *m.doc.CurrentPage();
    const std::size_t before = page.ContentLines().size();
    pagora::PlayOnPage(page, mf);
    TConversion c;
    c.Lines = Join(page.ContentLines(), before);
    if (inspect) inspect(page);
    c.Pdf = m.End();
    return c;
}

// The lines the converter writes on a fresh A4 page for the metafile.
inline std::string Converted(const pagora::TMetafile& mf,
                             const std::function<void(pagora::TPgrPage&)>& inspect = nullptr) {
    return Convert(mf, inspect).Lines;
}

// A device-independent bitmap as a record carries it.
struct TDib {
    int Width = 0;
    int Height = 0;  // negative: rows stored top-down
    int BitCount = 24;
    std::vector<U_RGBQUAD> Colors;
    std::vector<std::uint8_t> Bits;
};

// A picture of w x h whose every pixel differs from its neighbours, so a row or column out of
// place shows: 24-bit colours, 8-bit indices into six colours, or 1-bit with white as index 0.
inline TDib Picture(int bitCount, bool topDown, int w = 13, int h = 7) {
    TDib d;
    d.Width = w;
    d.Height = topDown ? -h : h;
    d.BitCount = bitCount;
    if (bitCount == 1) d.Colors = {rgbquad_set(255, 255, 255, 0), rgbquad_set(0, 0, 0, 0)};
    if (bitCount == 8)
        for (int i = 0; i < 6; ++i) d.Colors.push_back(rgbquad_set(static_cast<std::uint8_t>(i * 50), 200, static_cast<std::uint8_t>(250 - i * 40), 0));
    const std::size_t stride = (static_cast<std::size_t>(w) * bitCount + 31) / 32 * 4;
    d.Bits.assign(stride * static_cast<std::size_t>(h), 0);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = d.Bits.data() + stride * static_cast<std::size_t>(topDown ? y : h - 1 - y);
        for (int x = 0; x < w; ++x) {
            if (bitCount == 1) {
                if ((x + 2 * y) % 3 == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            } else if (bitCount == 8) {
                row[x] = static_cast<std::uint8_t>((x + 2 * y) % 6);
            } else {
                row[3 * x] = static_cast<std::uint8_t>(x * y * 7 + 50);  // blue, green, red
                row[3 * x + 1] = static_cast<std::uint8_t>(y * 36 + 11);
                row[3 * x + 2] = static_cast<std::uint8_t>(x * 19 + 7);
            }
        }
    }
    return d;
}

// The DIB as a BMP file, for ImageMagick.
inline std::string BmpFile(const TDib& d) {
    std::string f;
    const auto u32 = [&](std::uint32_t v) { f.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { f.append(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t offBits = 14 + 40 + 4 * static_cast<std::uint32_t>(d.Colors.size());
    f += "BM";
    u32(offBits + static_cast<std::uint32_t>(d.Bits.size()));
    u32(0);
    u32(offBits);
    u32(40);
    u32(static_cast<std::uint32_t>(d.Width));
    u32(static_cast<std::uint32_t>(d.Height));
    u16(1);
    u16(static_cast<std::uint16_t>(d.BitCount));
    u32(0);
    u32(static_cast<std::uint32_t>(d.Bits.size()));
    u32(0);
    u32(0);
    u32(static_cast<std::uint32_t>(d.Colors.size()));
    u32(0);
    f.append(reinterpret_cast<const char*>(d.Colors.data()), 4 * d.Colors.size());
    f.append(reinterpret_cast<const char*>(d.Bits.data()), d.Bits.size());
    return f;
}

// Hands a libUEMF builder the DIB's BITMAPINFO and bits; the BITMAPINFO is freed after.
template <typename F>
char* WithDib(const TDib& d, F build) {
    PU_BITMAPINFO bmi = bitmapinfo_set(
        bitmapinfoheader_set(d.Width, d.Height, 1, static_cast<std::uint16_t>(d.BitCount), U_BI_RGB,
                             static_cast<std::uint32_t>(d.Bits.size()), 0, 0, static_cast<U_NUM_RGBQUAD>(d.Colors.size()), 0),
        d.Colors.empty() ? nullptr : const_cast<U_RGBQUAD*>(d.Colors.data()));
    char* rec = build(bmi, static_cast<std::uint32_t>(d.Bits.size()), reinterpret_cast<char*>(const_cast<std::uint8_t*>(d.Bits.data())));
    std::free(bmi);
    return rec;
}

}  // namespace pgrtest
