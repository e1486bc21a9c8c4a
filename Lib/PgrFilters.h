#pragma once
// Decoding of the stream data of PDF files: inflate in the zlib format, ASCIIHex, ASCII85,
// RunLength and LZW. The data comes from files that may be damaged or hostile, so no decoder
// produces more than kPgrMaxDecodedSize bytes (its output grows by doubling up to that size) and
// every decoder stops at the end of its input.
//
// Errors: damaged zlib or LZW data, a zlib stream that needs a preset dictionary and output
// beyond the size cap raise EZDecompressionError; a byte that does not belong in ASCIIHex or
// ASCII85 data raises Exception "Illegal character <xx>" with the byte in two lower-case hex
// digits. Data that ends early is not an error: what was decoded up to there is the result.

#include "PgrZLib.h"
#include "platform/PgrClasses.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace pagora {

inline constexpr std::size_t kPgrMaxDecodedSize = std::size_t{256} << 20;

// Inflates zlib-format data. The output buffer starts at outEstimate bytes, or at the input size
// rounded up to a multiple of 256 when outEstimate is 0. Bytes after the end of the zlib stream
// are ignored.
std::string PgrInflateBuffer(const void* inBuf, std::size_t inSize, std::size_t outEstimate = 0);
// Inflates zlib-format data from source's position and appends the result to dest. Input after
// the end of the zlib stream is left unread: source is positioned just after the stream.
void PgrInflateStream(TStream& source, TMemoryStream& dest);

// ASCIIHexDecode: white space is skipped, ">" ends the data; a lone final digit is the high
// nibble of a last byte.
std::string PgrDecodeAsciiHex(std::string_view in);
// ASCII85Decode: white space is skipped, "~" ends the data, "z" at the start of a group is four
// zero bytes; a final group of n (2 to 4) characters gives n - 1 bytes.
std::string PgrDecodeAscii85(std::string_view in);
// RunLengthDecode: a length byte 0-127 copies that many bytes plus one, 129-255 repeats the next
// byte 257 minus that many times, 128 ends the data.
std::string PgrDecodeRunLength(std::string_view in);
// LZWDecode with 9- to 12-bit codes, a 4096-entry table and the code width growing one code
// early (the default of the filter).
std::string PgrDecodeLZW(std::string_view in);

// Decodes in through the one filter whose name (compared in lower case) contains
// "flatedecode", "lzwdecode", "asciihexdecode", "ascii85decode" or "runlengthdecode", checked in
// this order, and replaces out with the result. Returns false, leaving out as it was, for a
// filter it does not know. Raises as the decoders above do.
bool PgrDecodeFilter(const std::string& filterName, const std::string& in, std::string& out);

}  // namespace pagora
