#pragma once
// CCITT fax coding of 1-bit pictures, for image data read through the CCITTFaxDecode filter with
// only K, Columns and Rows given: rows are not byte-aligned, black pixels are coded as black, and
// there are no end-of-line codes beyond those a kind itself uses.
//   CCITT31D  Group 3 one-dimensional (Modified Huffman): the rows' run codes, nothing else.
//   CCITT32D  Group 3 two-dimensional: before every row an end-of-line code and a tag bit 0, then
//             the row coded two-dimensionally against the row above (the first against white).
//   CCITT42D  Group 4: every row coded two-dimensionally, then the end-of-block code (two EOLs).
// The output ends with zero bits up to the byte boundary.
//
// One object codes one picture. It borrows the output stream and writes at its position.

#include <pagora/PgrBitmap.h>

#include <cstdint>
#include <vector>

namespace pagora {

enum TCCITT { CCITT31D, CCITT32D, CCITT42D };

class TVCCITTCompression {
public:
    TStream* Stream() const { return FStream; }
    void SetStream(TStream* stream) { FStream = stream; }
    TCCITT CompressionType() const { return FType; }
    void SetCompressionType(TCCITT type) { FType = type; }

    // Codes a copy of the picture into stream. compressType 31, 32 or 42 selects CCITT31D,
    // CCITT32D or CCITT42D; any other value keeps CompressionType. A picture that is not 1 bit
    // per pixel raises "Image format must be B/W." before anything is written.
    void CompressImage(const TGraphic& image, int compressType, TStream& stream);

    // Codes every row of the 1-bit bitmap into Stream, top row first. Which bit value is black
    // follows the palette: the darker of entries 0 and 1 (entry 0 when they are equally light).
    // Raises "Output stream is empty." without a stream and "Incorrect image format." for a
    // bitmap that is not 1-bit; writes nothing for a picture of zero width or height.
    void Execute(const TBitmap& bitmap);

private:
    void EncodeRow1D(const std::uint8_t* row);
    void EncodeRow2D(const std::uint8_t* row, const std::uint8_t* ref);
    void PutRun(int length, bool black);
    void PutBits(std::uint32_t value, int count);
    void FlushByte();
    void WriteOut();
    int FindChange(const std::uint8_t* row, int from, bool black) const;
    bool IsBlack(const std::uint8_t* row, int pos) const;

    std::uint8_t FBit = 8;  // free bit positions left in FData
    std::uint8_t FData = 0;
    int FRowBytes = 0;
    int FRowPixels = 0;
    TStream* FStream = nullptr;
    TCCITT FType = CCITT31D;
    std::vector<std::uint8_t> FOut;  // coded bytes not yet written to the stream
};

}  // namespace pagora
