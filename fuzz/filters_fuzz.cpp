// Drives every decode filter with arbitrary data. The first byte chooses the filter; the rest is
// the stream data. Decoders may refuse data with the library's exceptions, but never crash, hang
// or give more than the size cap. Compression is checked too: whatever goes through the
// compression stream must inflate back to itself.
#include "core/PgrFilters.h"
#include "core/PgrZLib.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace pagora;

namespace {

const char* const kFilters[] = {"/FlateDecode", "/LZWDecode", "/ASCIIHexDecode", "/ASCII85Decode",
                                "/RunLengthDecode"};
constexpr std::size_t kFilterCount = sizeof kFilters / sizeof kFilters[0];

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void DecodeOne(std::size_t which, const std::string& data) {
    std::string out;
    try {
        Check(PgrDecodeFilter(kFilters[which], data, out));
        Check(out.size() <= kPgrMaxDecodedSize);
    } catch (const Exception&) {
    }
}

// Inflates from the middle of a stream: the stream must end up inside the data, after the
// zlib stream if there was one, and the output stays under the cap.
void InflateFromStream(const std::string& data) {
    TMemoryStream source, dest;
    source.WriteString("pad" + data);
    source.SetPosition(3);
    try {
        PgrInflateStream(source, dest);
        Check(source.Position() >= 3 && source.Position() <= source.Size());
        Check(static_cast<std::size_t>(dest.Size()) <= kPgrMaxDecodedSize);
    } catch (const Exception&) {
    }
}

// Compresses the data in pieces whose sizes come from the data itself, then inflates it back.
void RoundTrip(const std::string& data) {
    TMemoryStream dest;
    {
        TZCompressionStream z(dest, zcMax);
        std::size_t at = 0;
        while (at < data.size()) {
            const std::size_t n = std::min<std::size_t>(data.size() - at, static_cast<unsigned char>(data[at]) * 64u + 1);
            z.Write(data.data() + at, n);
            at += n;
        }
        z.Finish();
    }
    const std::string packed = dest.DataString();
    Check(PgrInflateBuffer(packed.data(), packed.size()) == data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::string data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    const std::size_t which = bytes[0] % (kFilterCount + 2);
    if (which < kFilterCount) DecodeOne(which, data);
    else if (which == kFilterCount) InflateFromStream(data);
    else RoundTrip(data);
    return 0;
}
