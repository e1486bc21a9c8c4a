#pragma once
// EMF records built by libUEMF, an independent writer of the format, and a whole metafile made
// of them, for the tests of everything that reads metafile records.

#include <pagora/platform/PgrMetafile.h>

extern "C" {
#include <uemf.h>
}

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pgrtest {

inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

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

// A whole EMF around the records: a header whose frame is width x height pixels at 96 per inch,
// an object table of nHandles entries, and the EOF record.
inline pagora::TMetafile Emf(const TRecords& recs, std::uint16_t nHandles = 4, int width = 192, int height = 96) {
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
    std::uint16_t handles = nHandles;
    std::memcpy(bytes.data() + 56, &handles, 2);
    pagora::TMetafile mf;
    mf.LoadFromBuffer(bytes.data(), bytes.size());
    return mf;
}

}  // namespace pgrtest
