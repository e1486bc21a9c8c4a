#pragma once
// zlib data for the tests, made and read with zlib itself (an implementation we did not write):
// data deflated whole, a large run of zeros made quickly, and a stream inflated whole.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pgrtest {

// The data deflated whole, at the best level.
inline std::string Deflate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// A zlib stream of prefix followed by n zero bytes, made quickly at the lowest level: a few
// hundred kilobytes that stand for hundreds of megabytes.
inline std::string ZlibZeros(std::size_t n, const std::string& prefix = "") {
    z_stream s{};
    EXPECT_EQ(deflateInit(&s, 1), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    std::vector<Bytef> buf(1 << 16);
    const auto put = [&](const std::string& from, std::size_t take, bool last) {
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(from.data()));
        s.avail_in = static_cast<uInt>(take);
        int r;
        do {
            s.next_out = buf.data();
            s.avail_out = static_cast<uInt>(buf.size());
            r = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - s.avail_out);
        } while (last ? r != Z_STREAM_END : s.avail_out == 0);
    };
    put(prefix, prefix.size(), n == 0);
    while (n > 0) {
        const std::size_t take = std::min(n, zeros.size());
        n -= take;
        put(zeros, take, n == 0);
    }
    deflateEnd(&s);
    return out;
}

// The data of a zlib stream, inflated whole; a damaged stream, or one cut short, fails the test.
inline std::string Inflate(const std::string& z) {
    z_stream s{};
    EXPECT_EQ(inflateInit(&s), Z_OK);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
    s.avail_in = static_cast<uInt>(z.size());
    std::string out;
    std::vector<Bytef> buf(1 << 16);
    int r;
    do {
        s.next_out = buf.data();
        s.avail_out = static_cast<uInt>(buf.size());
        r = inflate(&s, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buf.data()), buf.size() - s.avail_out);
    } while (r == Z_OK);
    EXPECT_EQ(r, Z_STREAM_END) << "the zlib stream is damaged or cut short";
    inflateEnd(&s);
    return out;
}

}  // namespace pgrtest
