#include "PgrFilters.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include <zlib.h>

namespace pagora {

namespace {

constexpr std::size_t kInflateChunk = 32768;

bool IsWhiteSpace(unsigned char c) {
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

[[noreturn]] void IllegalCharacter(unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    std::string message = "Illegal character <";
    message += digits[c >> 4];
    message += digits[c & 15];
    message += '>';
    throw Exception(message);
}

// Raised when a decoder would grow its output past the cap.
void CheckGrowth(std::size_t current, std::size_t more) {
    if (more > kPgrMaxDecodedSize - std::min(current, kPgrMaxDecodedSize)) throw EZDecompressionError(Z_MEM_ERROR);
}

// A zlib inflate state that is always ended: End() checks the result, the destructor (on the
// way out of an error) does not.
class TInflater {
public:
    TInflater() { PgrDecompressCheck(inflateInit(&strm), true); }
    ~TInflater() {
        if (!ended_) inflateEnd(&strm);
    }
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    // One inflate call; returns true at the end of the zlib stream. A stream that asks for a
    // preset dictionary, damaged data and a call that neither consumes nor produces while
    // input and output room remain all raise.
    bool Step() {
        const uInt inBefore = strm.avail_in, outBefore = strm.avail_out;
        const int r = inflate(&strm, Z_NO_FLUSH);
        if (r == Z_STREAM_END) return true;
        if (r == Z_NEED_DICT) throw EZDecompressionError(Z_NEED_DICT);
        PgrDecompressCheck(r, false);
        if (inBefore > 0 && outBefore > 0 && strm.avail_in == inBefore && strm.avail_out == outBefore)
            throw EZDecompressionError(Z_BUF_ERROR);
        return false;
    }

    void End() {
        ended_ = true;
        PgrDecompressCheck(inflateEnd(&strm), true);
    }

    z_stream strm{};

private:
    bool ended_ = false;
};

}  // namespace

std::string PgrInflateBuffer(const void* inBuf, std::size_t inSize, std::size_t outEstimate) {
    // One byte of room beyond the cap tells a stream of exactly the cap from a longer one.
    constexpr std::size_t limit = kPgrMaxDecodedSize + 1;
    const std::size_t step = std::max<std::size_t>(256, (std::min(inSize, limit) + 255) / 256 * 256);
    std::string out(std::min(outEstimate > 0 ? outEstimate : step, limit), '\0');
    std::size_t produced = 0;
    const auto* next = static_cast<const Bytef*>(inBuf);
    std::size_t left = inSize;

    TInflater z;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= limit) throw EZDecompressionError(Z_MEM_ERROR);
            out.resize(std::min(out.size() * 2, limit));
        }
        z.strm.next_in = const_cast<Bytef*>(next);
        z.strm.avail_in = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
        z.strm.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.strm.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        const uInt inBefore = z.strm.avail_in, outBefore = z.strm.avail_out;
        const bool end = z.Step();
        next += inBefore - z.strm.avail_in;
        left -= inBefore - z.strm.avail_in;
        produced += outBefore - z.strm.avail_out;
        if (end) break;
        // Input used up before the end of the zlib stream: keep what was decoded.
        if (left == 0 && z.strm.avail_out > 0) break;
    }
    if (produced > kPgrMaxDecodedSize) throw EZDecompressionError(Z_MEM_ERROR);
    z.End();
    out.resize(produced);
    return out;
}

void PgrInflateStream(TStream& source, TMemoryStream& dest) {
    std::vector<unsigned char> inBuf(kInflateChunk), outBuf(kInflateChunk);
    std::size_t total = 0;
    TInflater z;
    for (;;) {
        if (z.strm.avail_in == 0) {
            const std::size_t n = source.Read(inBuf.data(), inBuf.size());
            if (n == 0) break;  // the source ended before the zlib stream did
            z.strm.next_in = inBuf.data();
            z.strm.avail_in = static_cast<uInt>(n);
        }
        z.strm.next_out = outBuf.data();
        z.strm.avail_out = static_cast<uInt>(outBuf.size());
        const bool end = z.Step();
        const std::size_t made = outBuf.size() - z.strm.avail_out;
        CheckGrowth(total, made);
        total += made;
        dest.WriteBuffer(outBuf.data(), made);
        if (end) {
            source.Seek(-static_cast<std::int64_t>(z.strm.avail_in), soCurrent);
            break;
        }
    }
    z.End();
}

std::string PgrDecodeAsciiHex(std::string_view in) {
    std::string out;
    int high = -1;
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsWhiteSpace(c)) continue;
        if (c == '>') break;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else IllegalCharacter(c);
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>((high << 4) | v);
            high = -1;
        }
    }
    if (high >= 0) out += static_cast<char>(high << 4);
    return out;
}

std::string PgrDecodeAscii85(std::string_view in) {
    std::string out;
    std::uint32_t value = 0;  // arithmetic modulo 2^32, as the group's bytes are
    int count = 0;
    auto put = [&out](std::uint32_t v, int bytes) {
        CheckGrowth(out.size(), 4);
        for (int k = 0; k < bytes; ++k) out += static_cast<char>(v >> (24 - 8 * k));
    };
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsWhiteSpace(c)) continue;
        if (c == '~') break;
        if (c == 'z' && count == 0) {
            put(0, 4);
            continue;
        }
        if (c < '!' || c > 'u') IllegalCharacter(c);
        value = value * 85 + (c - '!');
        if (++count == 5) {
            put(value, 4);
            value = 0;
            count = 0;
        }
    }
    // A final partial group is completed with the highest digit and gives one byte less than it
    // has characters; a lone character gives nothing.
    if (count >= 2) {
        for (int k = count; k < 5; ++k) value = value * 85 + 84;
        put(value, count - 1);
    }
    return out;
}

std::string PgrDecodeRunLength(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto length = static_cast<unsigned char>(in[i++]);
        if (length == 128) break;
        if (length < 128) {
            const std::size_t n = std::min<std::size_t>(length + 1u, in.size() - i);
            CheckGrowth(out.size(), n);
            out.append(in.substr(i, n));
            i += n;
        } else {
            if (i >= in.size()) break;
            CheckGrowth(out.size(), 257u - length);
            out.append(257u - length, in[i++]);
        }
    }
    return out;
}

std::string PgrDecodeLZW(std::string_view in) {
    constexpr int kClear = 256, kEnd = 257, kFirstFree = 258, kTableSize = 4096;
    // Each entry is an earlier entry (prefix) plus one byte; its first byte and length are kept
    // so a string is written back to front without a walk to find its size.
    std::vector<std::uint16_t> prefix(kTableSize), length(kTableSize);
    std::vector<unsigned char> suffix(kTableSize), first(kTableSize);
    for (int c = 0; c < 256; ++c) {
        suffix[c] = first[c] = static_cast<unsigned char>(c);
        length[c] = 1;
    }
    std::string out;
    auto put = [&](int code) {
        const std::size_t n = length[code];
        CheckGrowth(out.size(), n);
        out.resize(out.size() + n);
        std::size_t at = out.size();
        for (int c = code;; c = prefix[c]) {
            out[--at] = static_cast<char>(suffix[c]);
            if (at == out.size() - n) break;
        }
    };

    int next = kFirstFree, width = 9, prev = -1;
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t pos = 0;
    for (;;) {
        while (bitCount < width && pos < in.size()) {
            bits = (bits << 8) | static_cast<unsigned char>(in[pos++]);
            bitCount += 8;
        }
        if (bitCount < width) break;  // the data ended without an end-of-data code
        bitCount -= width;
        const int code = static_cast<int>(bits >> bitCount) & ((1 << width) - 1);
        bits &= (std::uint32_t{1} << bitCount) - 1;

        if (code == kClear) {
            next = kFirstFree;
            width = 9;
            prev = -1;
            continue;
        }
        if (code == kEnd) break;
        if (prev < 0) {
            if (code > 255) throw EZDecompressionError(Z_DATA_ERROR);
            put(code);
            prev = code;
            continue;
        }
        // A code may name the entry that this very step adds: the previous string plus its own
        // first byte.
        if (code > next) throw EZDecompressionError(Z_DATA_ERROR);
        const unsigned char firstByte = code < next ? first[code] : first[prev];
        if (next < kTableSize) {
            prefix[next] = static_cast<std::uint16_t>(prev);
            suffix[next] = firstByte;
            first[next] = first[prev];
            length[next] = static_cast<std::uint16_t>(length[prev] + 1);
            ++next;
        }
        put(code);
        if (next + 1 >= (1 << width) && width < 12) ++width;
        prev = code;
    }
    return out;
}

bool PgrDecodeFilter(const std::string& filterName, const std::string& in, std::string& out) {
    std::string name = filterName;
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto named = [&name](const char* word) { return name.find(word) != std::string::npos; };
    if (named("flatedecode")) out = PgrInflateBuffer(in.data(), in.size());
    else if (named("lzwdecode")) out = PgrDecodeLZW(in);
    else if (named("asciihexdecode")) out = PgrDecodeAsciiHex(in);
    else if (named("ascii85decode")) out = PgrDecodeAscii85(in);
    else if (named("runlengthdecode")) out = PgrDecodeRunLength(in);
    else return false;
    return true;
}

}  // namespace pagora
