#pragma once
// Enhanced metafiles built record by record with libUEMF, an independent writer of the format,
// for the converter's tests.

#include <pagora/PgrDoc.h>
#include <pagora/PgrWmf.h>
#include <pagora/platform/PgrMetafile.h>

extern "C" {
#include <uemf.h>
}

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

// The bytes of a whole EMF around the records: a header whose frame is width x height pixels
// at 96 per inch, an object table of nHandles entries, and the EOF record.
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
    const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
    put32(48, static_cast<std::uint32_t>(bytes.size()));
    put32(52, static_cast<std::uint32_t>(recs.list.size() + 2));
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

// The lines the converter writes on a fresh A4 page for the metafile, joined by "|"; inspect,
// when given, sees the page after the conversion.
inline std::string Converted(const pagora::TMetafile& mf,
                             const std::function<void(pagora::TPgrPage&)>& inspect = nullptr) {
    pagora::TPagora doc;
    pagora::TMemoryStream out;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    pagora::TPgrPage& page = *doc.CurrentPage();
    const std::size_t before = page.ContentLines().size();
    {
        pagora::TPgrWmf converter(page);
        converter.Analyse(mf);
    }
    std::string lines = Join(page.ContentLines(), before);
    if (inspect) inspect(page);
    doc.EndDoc();
    return lines;
}

}  // namespace pgrtest
