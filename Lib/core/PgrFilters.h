#pragma once
// Decoding of the stream data of PDF files: inflate in the zlib format, ASCIIHex, ASCII85,
// RunLength and LZW. The data comes from files that may be damaged or hostile, so no decoder
// produces more than its limit, kPgrMaxDecodedSize bytes unless a smaller one is given (its
// output grows by doubling up to that size), and every decoder stops at the end of its input.
// A few hundred bytes of Flate data of Flate data stand for hundreds of megabytes: work that
// decodes many streams of one file shares one TPgrDecodeBudget among them, so that the file's
// streams together, not each of them, are held to the cap.
//
// Errors: damaged zlib or LZW data, a zlib stream that needs a preset dictionary and output
// beyond the limit raise EZDecompressionError; a byte that does not belong in ASCIIHex or
// ASCII85 data raises Exception "Illegal character <xx>" with the byte in two lower-case hex
// digits. Data that ends early is not an error: what was decoded up to there is the result.

#include "core/PgrZLib.h"
#include <pagora/PgrClasses.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pagora {

inline constexpr std::size_t kPgrMaxDecodedSize = std::size_t{256} << 20;

// Inflates zlib-format data. The output buffer starts at outEstimate bytes, or at the input size
// rounded up to a multiple of 256 when outEstimate is 0. Bytes after the end of the zlib stream
// are ignored.
std::string PgrInflateBuffer(const void* inBuf, std::size_t inSize, std::size_t outEstimate = 0,
                             std::size_t limit = kPgrMaxDecodedSize);
// Inflates zlib-format data a piece at a time, handing each piece of output (at most 64 KB) to
// sink, which returns false to stop there; memory holds one piece, however large the output.
// Output beyond limit raises, as for PgrInflateBuffer.
void PgrInflatePieces(std::string_view in, std::size_t limit, const std::function<bool(std::string_view)>& sink);
// Inflates zlib-format data from source's position and appends the result to dest. Input after
// the end of the zlib stream is left unread: source is positioned just after the stream.
void PgrInflateStream(TStream& source, TMemoryStream& dest);

// ASCIIHexDecode: white space is skipped, ">" ends the data; a lone final digit is the high
// nibble of a last byte.
std::string PgrDecodeAsciiHex(std::string_view in, std::size_t limit = kPgrMaxDecodedSize);
// ASCII85Decode: white space is skipped, "~" ends the data, "z" at the start of a group is four
// zero bytes; a final group of n (2 to 4) characters gives n - 1 bytes.
std::string PgrDecodeAscii85(std::string_view in, std::size_t limit = kPgrMaxDecodedSize);
// RunLengthDecode: a length byte 0-127 copies that many bytes plus one, 129-255 repeats the next
// byte 257 minus that many times, 128 ends the data.
std::string PgrDecodeRunLength(std::string_view in, std::size_t limit = kPgrMaxDecodedSize);
// LZWDecode with 9- to 12-bit codes, a 4096-entry table and the code width growing one code
// early (the default of the filter).
std::string PgrDecodeLZW(std::string_view in, std::size_t limit = kPgrMaxDecodedSize);

// Decodes in through the one filter whose name (compared in lower case) contains
// "flatedecode", "lzwdecode", "asciihexdecode", "ascii85decode" or "runlengthdecode", checked in
// this order, and replaces out with the result. Returns false, leaving out as it was, for a
// filter it does not know. Raises as the decoders above do.
bool PgrDecodeFilter(const std::string& filterName, std::string_view in, std::string& out,
                     std::size_t limit = kPgrMaxDecodedSize);

// The bytes that a series of decodes may still produce together.
class TPgrDecodeBudget {
public:
    explicit TPgrDecodeBudget(std::size_t bytes = kPgrMaxDecodedSize) : FLeft(bytes) {}
    std::size_t Left() const { return FLeft; }
    void Take(std::size_t bytes) { FLeft -= std::min(bytes, FLeft); }

private:
    std::size_t FLeft;
};

// Decodes in through the filters named, in order (the first applies to in, each further one to
// the output of the one before), and hands the final output to sink, a piece at a time when the
// last filter is Flate; sink returns false to stop there. Every stage is limited to what is left
// of budget (and to kPgrMaxDecodedSize) and takes what it produced. No filters hand in to sink as
// it is. Returns false, before anything reaches sink, when a filter is one PgrDecodeFilter does
// not know; raises as the decoders do, also when budget runs out.
bool PgrDecodeChain(const std::vector<std::string>& filterNames, std::string_view in, TPgrDecodeBudget& budget,
                    const std::function<bool(std::string_view)>& sink);

}  // namespace pagora
