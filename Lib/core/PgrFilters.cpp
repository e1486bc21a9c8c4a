#include "core/PgrFilters.h"
#include "core/PgrSyntax.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <utility>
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

// Raised when a decoder would grow its output past its limit.
void CheckGrowth(std::size_t current, std::size_t more, std::size_t limit) {
    if (more > limit - std::min(current, limit)) throw EZDecompressionError(Z_MEM_ERROR);
}

// A zlib inflate state that is always ended: End() checks the result, the destructor (on the
// way out of an error) does not.
class TInflater {
public:
    TInflater() { PgrDecompressCheck(inflateInit(&strm), true); }
    ~TInflater() {
        if (!FEnded) inflateEnd(&strm);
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
        FEnded = true;
        PgrDecompressCheck(inflateEnd(&strm), true);
    }

    // Inflates data held in memory. Before each inflate call, room() gives the output space (a
    // pointer and its size); after it, took(n) is handed the number of bytes made there and
    // returns false to stop. Ends at the end of the zlib stream, or where the input is used up
    // before it: what was decoded is the output.
    template <class Room, class Took>
    void FromMemory(std::string_view in, Room room, Took took) {
        const auto* next = reinterpret_cast<const Bytef*>(in.data());
        std::size_t left = in.size();
        for (;;) {
            const auto [out, outSize] = room();
            strm.next_in = const_cast<Bytef*>(next);
            strm.avail_in = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
            strm.next_out = reinterpret_cast<Bytef*>(out);
            strm.avail_out = static_cast<uInt>(std::min<std::size_t>(outSize, UINT_MAX));
            const uInt inBefore = strm.avail_in, outBefore = strm.avail_out;
            const bool end = Step();
            next += inBefore - strm.avail_in;
            left -= inBefore - strm.avail_in;
            if (!took(static_cast<std::size_t>(outBefore - strm.avail_out))) break;
            if (end) break;
            if (left == 0 && strm.avail_out > 0) break;
        }
    }

    z_stream strm{};

private:
    bool FEnded = false;
};

}  // namespace

std::string PgrInflateBuffer(const void* inBuf, std::size_t inSize, std::size_t outEstimate, std::size_t limit) {
    limit = std::min(limit, kPgrMaxDecodedSize);
    // One byte of room beyond the limit tells a stream of exactly the limit from a longer one.
    const std::size_t room = limit + 1;
    const std::size_t step = std::max<std::size_t>(256, (std::min(inSize, room) + 255) / 256 * 256);
    std::string out(std::min(outEstimate > 0 ? outEstimate : step, room), '\0');
    std::size_t produced = 0;
    TInflater z;
    z.FromMemory(
        std::string_view(static_cast<const char*>(inBuf), inSize),
        [&] {
            if (produced == out.size()) {
                if (out.size() >= room) throw EZDecompressionError(Z_MEM_ERROR);
                out.resize(std::min(out.size() * 2, room));
            }
            return std::pair(out.data() + produced, out.size() - produced);
        },
        [&](std::size_t made) {
            produced += made;
            return true;
        });
    if (produced > limit) throw EZDecompressionError(Z_MEM_ERROR);
    z.End();
    out.resize(produced);
    return out;
}

void PgrInflatePieces(std::string_view in, std::size_t limit, const std::function<bool(std::string_view)>& sink) {
    limit = std::min(limit, kPgrMaxDecodedSize);
    std::vector<char> piece(std::min<std::size_t>(kInflateChunk * 2, limit + 1));
    std::size_t total = 0;
    TInflater z;
    z.FromMemory(
        in, [&] { return std::pair(piece.data(), piece.size()); },
        [&](std::size_t made) {
            CheckGrowth(total, made, limit);
            total += made;
            return made == 0 || sink(std::string_view(piece.data(), made));
        });
    z.End();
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
        CheckGrowth(total, made, kPgrMaxDecodedSize);
        total += made;
        dest.WriteBuffer(outBuf.data(), made);
        if (end) {
            source.Seek(-static_cast<std::int64_t>(z.strm.avail_in), soCurrent);
            break;
        }
    }
    z.End();
}

std::string PgrDecodeAsciiHex(std::string_view in, std::size_t limit) {
    std::string out;
    int high = -1;
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsWhiteSpace(c)) continue;
        if (c == '>') break;
        const int v = PgrHexDigit(c);
        if (v < 0) IllegalCharacter(c);
        if (high < 0) {
            high = v;
        } else {
            CheckGrowth(out.size(), 1, limit);
            out += static_cast<char>((high << 4) | v);
            high = -1;
        }
    }
    if (high >= 0) {
        CheckGrowth(out.size(), 1, limit);
        out += static_cast<char>(high << 4);
    }
    return out;
}

std::string PgrDecodeAscii85(std::string_view in, std::size_t limit) {
    std::string out;
    std::uint32_t value = 0;  // arithmetic modulo 2^32, as the group's bytes are
    int count = 0;
    auto put = [&out, limit](std::uint32_t v, int bytes) {
        CheckGrowth(out.size(), static_cast<std::size_t>(bytes), limit);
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

std::string PgrDecodeRunLength(std::string_view in, std::size_t limit) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto length = static_cast<unsigned char>(in[i++]);
        if (length == 128) break;
        if (length < 128) {
            const std::size_t n = std::min<std::size_t>(length + 1u, in.size() - i);
            CheckGrowth(out.size(), n, limit);
            out.append(in.substr(i, n));
            i += n;
        } else {
            if (i >= in.size()) break;
            CheckGrowth(out.size(), 257u - length, limit);
            out.append(257u - length, in[i++]);
        }
    }
    return out;
}

std::string PgrDecodeLZW(std::string_view in, std::size_t limit) {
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
        CheckGrowth(out.size(), n, limit);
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

namespace {

enum class TFilterKind { None, Flate, LZW, AsciiHex, Ascii85, RunLength };

// The filter a name stands for: the first of these words that the name, in lower case, contains.
TFilterKind KindOf(const std::string& filterName) {
    std::string name = filterName;
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto named = [&name](const char* word) { return name.find(word) != std::string::npos; };
    if (named("flatedecode")) return TFilterKind::Flate;
    if (named("lzwdecode")) return TFilterKind::LZW;
    if (named("asciihexdecode")) return TFilterKind::AsciiHex;
    if (named("ascii85decode")) return TFilterKind::Ascii85;
    if (named("runlengthdecode")) return TFilterKind::RunLength;
    return TFilterKind::None;
}

std::string Decode(TFilterKind kind, std::string_view in, std::size_t limit) {
    switch (kind) {
        case TFilterKind::Flate: return PgrInflateBuffer(in.data(), in.size(), 0, limit);
        case TFilterKind::LZW: return PgrDecodeLZW(in, limit);
        case TFilterKind::AsciiHex: return PgrDecodeAsciiHex(in, limit);
        case TFilterKind::Ascii85: return PgrDecodeAscii85(in, limit);
        case TFilterKind::RunLength: return PgrDecodeRunLength(in, limit);
        case TFilterKind::None: break;
    }
    return {};
}

}  // namespace

bool PgrDecodeFilter(const std::string& filterName, std::string_view in, std::string& out, std::size_t limit) {
    const TFilterKind kind = KindOf(filterName);
    if (kind == TFilterKind::None) return false;
    out = Decode(kind, in, limit);
    return true;
}

bool PgrDecodeChain(const std::vector<std::string>& filterNames, std::string_view in, TPgrDecodeBudget& budget,
                    const std::function<bool(std::string_view)>& sink) {
    std::vector<TFilterKind> kinds;
    for (const auto& name : filterNames) {
        kinds.push_back(KindOf(name));
        if (kinds.back() == TFilterKind::None) return false;
    }
    if (kinds.empty()) {
        sink(in);
        return true;
    }
    const auto limit = [&budget] { return std::min(budget.Left(), kPgrMaxDecodedSize); };
    std::string data;
    std::string_view current = in;
    for (std::size_t i = 0; i + 1 < kinds.size(); ++i) {
        std::string next = Decode(kinds[i], current, limit());
        budget.Take(next.size());
        data.swap(next);
        current = data;
    }
    if (kinds.back() == TFilterKind::Flate) {
        // The last stage is the one that may stand for hundreds of megabytes: it is looked at a
        // piece at a time and never held whole.
        PgrInflatePieces(current, limit(), [&budget, &sink](std::string_view piece) {
            budget.Take(piece.size());
            return sink(piece);
        });
    } else {
        const std::string last = Decode(kinds.back(), current, limit());
        budget.Take(last.size());
        sink(last);
    }
    return true;
}

}  // namespace pagora
