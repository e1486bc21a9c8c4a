/*
 * Turns the rows of a 1-bit bitmap into CCITT run and mode codes and appends them to a stream.
 * Execute first normalises each row so that a 1 bit is black, then codes it alone or against the
 * row above. Both row coders look for colour changes with FindChange and emit their codes through
 * PutRun and PutBits. PutBits packs bits into one pending byte, and finished bytes gather in a
 * buffer that goes to the stream in chunks and once more at the end. The helpers depend on the row
 * width and bit state that Execute sets before the first row.
 */
#include "images/PgrCCITT.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace pagora {

namespace {

// A code: its bits, most significant first, and their number.
struct Code {
    std::uint16_t bits = 0;
    std::uint8_t length = 0;
};

// Leading zeros survive only in length, so "0001" becomes bits 1 with length 4. The longest text
// in the tables has 13 digits, which fits the 16 bits.
constexpr Code code(const char* text) {
    Code c;
    for (; *text; ++text) {
        c.bits = static_cast<std::uint16_t>((c.bits << 1) | (*text == '1'));
        ++c.length;
    }
    return c;
}

template <std::size_t N>
constexpr std::array<Code, N> codes(const char* const (&texts)[N]) {
    std::array<Code, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = code(texts[i]);
    return out;
}

// Terminating codes of white runs 0 to 63.
constexpr const char* whiteTermText[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};

// Make-up codes of white runs 64 to 1728, in steps of 64.
constexpr const char* whiteMakeupText[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};

// Terminating codes of black runs 0 to 63.
constexpr const char* blackTermText[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};

// Make-up codes of black runs 64 to 1728, in steps of 64.
constexpr const char* blackMakeupText[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};

// Make-up codes of runs 1792 to 2560, in steps of 64, shared by both colours.
constexpr const char* extendedMakeupText[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};

constexpr auto whiteTerm = codes(whiteTermText);
// Entry i stands for a run of (i + 1) * 64 pixels, as a run of 0 needs no make-up code; the black
// table is laid out alike.
constexpr auto whiteMakeup = codes(whiteMakeupText);
constexpr auto blackTerm = codes(blackTermText);
constexpr auto blackMakeup = codes(blackMakeupText);
// Entry i stands for 1792 + 64 * i pixels, so the last one, entry 12, is 2560.
constexpr auto extendedMakeup = codes(extendedMakeupText);

// Two-dimensional mode codes.
constexpr Code passCode = code("0001");
constexpr Code horizontalCode = code("001");
// Indexed by a1 - b1 + 3, so the middle entry, the single bit 1, means that both changes are at
// the same position.
constexpr Code verticalCodes[7] = {code("0000010"), code("000010"), code("010"),    code("1"),
                                   code("011"),     code("000011"), code("0000011")};  // VL3 .. VR3
constexpr Code eolCode = code("000000000001");

// For every byte, the number of 0 bits before its first 1 bit from the top (8 for 0x00). Runs
// are measured a byte at a time with it.
constexpr std::array<std::uint8_t, 256> leadingZeros = [] {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        // For 0x10 the masks 0x80, 0x40 and 0x20 miss and the next one hits, giving 3. The limit
        // of 8 ends the search for 0x00.
        int n = 0;
        while (n < 8 && !(v & (0x80 >> n))) ++n;
        t[v] = static_cast<std::uint8_t>(n);
    }
    return t;
}();

// Compared only between rows, so the buffer can grow past this by the codes of one row.
constexpr std::size_t outputChunk = 1 << 16;

}  // namespace

void TVCCITTCompression::CompressImage(const TGraphic& image, int compressType, TStream& stream) {
    TBitmap copy;
    copy.Assign(image);
    // Checked before FType and FStream change, so a rejected picture leaves both as they were.
    if (copy.PixelFormat() != pf1bit) throw Exception("Image format must be B/W.");
    if (compressType == 31) FType = CCITT31D;
    if (compressType == 32) FType = CCITT32D;
    if (compressType == 42) FType = CCITT42D;
    FStream = &stream;
    Execute(copy);
}

// Positions from FRowPixels on count as white and are not read from memory. Position 10 is in byte
// 1, shifted down by 5.
bool TVCCITTCompression::IsBlack(const std::uint8_t* row, int pos) const {
    return pos < FRowPixels && ((row[pos >> 3] >> (7 - (pos & 7))) & 1);
}

// The first position at or after `from` whose pixel is not of the given colour, or FRowPixels.
int TVCCITTCompression::FindChange(const std::uint8_t* row, int from, bool black) const {
    int pos = from;
    while (pos < FRowPixels) {
        std::uint8_t v = row[pos >> 3];
        // After this a 1 bit marks a pixel of the other colour, whichever colour is being skipped.
        if (black) v = static_cast<std::uint8_t>(~v);
        // Drops the pixels before pos. Skipping white from 3 in a byte 0x04 masks with 0x1F,
        // leaves 0x04 and ends at position 5.
        v &= static_cast<std::uint8_t>(0xFF >> (pos & 7));
        if (v == 0) {
            // Nothing found in this byte, so go on at the first pixel of the next one: 3 becomes
            // 8.
            pos = (pos | 7) + 1;
            continue;
        }
        pos = (pos & ~7) + leadingZeros[v];
        break;
    }
    // The unused bits at the end of the last byte can look like a change, so the result is limited
    // to the row width.
    return pos < FRowPixels ? pos : FRowPixels;
}

void TVCCITTCompression::Execute(const TBitmap& bitmap) {
    if (!FStream) throw Exception("Output stream is empty.");
    if (bitmap.PixelFormat() != pf1bit) throw Exception("Incorrect image format.");
    if (bitmap.Width() == 0 || bitmap.Height() == 0) return;
    FRowPixels = bitmap.Width();
    FRowBytes = (FRowPixels + 7) / 8;
    // In the row buffer a 1 bit is black. The bitmap's own bits mean black where its palette
    // says so: the darker entry of the two is black.
    const bool oneIsBlack = ColorLuminance(bitmap.PaletteColor(1)) < ColorLuminance(bitmap.PaletteColor(0));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(FRowBytes));
    // Zero bits are white here, which gives the first row its white reference. One-dimensional
    // coding has no use for a reference row.
    std::vector<std::uint8_t> ref(FType == CCITT31D ? 0 : static_cast<std::size_t>(FRowBytes), 0);
    // Starts with an empty pending byte and buffer, so nothing left from an earlier call gets into
    // this picture.
    FBit = 8;
    FData = 0;
    FOut.clear();
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* line = bitmap.ScanLine(y);
        for (int i = 0; i < FRowBytes; ++i) row[i] = oneIsBlack ? line[i] : static_cast<std::uint8_t>(~line[i]);
        switch (FType) {
        case CCITT31D: EncodeRow1D(row.data()); break;
        case CCITT32D:
            PutBits(eolCode.bits, eolCode.length);
            PutBits(0, 1);
            EncodeRow2D(row.data(), ref.data());
            // Copied only after the row is coded, since EncodeRow2D still needs the row above; the
            // next pass then overwrites every byte of row.
            ref = row;
            break;
        case CCITT42D:
            EncodeRow2D(row.data(), ref.data());
            ref = row;
            break;
        }
        if (FOut.size() >= outputChunk) WriteOut();
    }
    if (FType == CCITT42D) {
        PutBits(eolCode.bits, eolCode.length);
        PutBits(eolCode.bits, eolCode.length);
    }
    // FBit is 8 when no bits are pending; flushing then would add a whole zero byte.
    if (FBit != 8) FlushByte();
    WriteOut();
}

void TVCCITTCompression::WriteOut() {
    FStream->WriteBuffer(FOut.data(), FOut.size());
    FOut.clear();
}

// Bits not yet filled are still 0 from the last reset, which pads the final byte with zeros.
void TVCCITTCompression::FlushByte() {
    FOut.push_back(FData);
    FData = 0;
    FBit = 8;
}

// Sends the low count bits of value, highest first, split wherever the pending byte fills up. With
// 3 free bits, the 5 bits 01011 go out as 010, which completes the byte, and 11 at the top of the
// next one.
void TVCCITTCompression::PutBits(std::uint32_t value, int count) {
    while (count > 0) {
        const int take = count < FBit ? count : FBit;
        const std::uint32_t part = (value >> (count - take)) & ((1u << take) - 1);
        FData = static_cast<std::uint8_t>(FData | (part << (FBit - take)));
        FBit = static_cast<std::uint8_t>(FBit - take);
        count -= take;
        if (FBit == 0) FlushByte();
    }
}

void TVCCITTCompression::PutRun(int length, bool black) {
    auto put = [this](const Code& c) { PutBits(c.bits, c.length); };
    // Leaves at most 2623, that is 40 steps of 64, so the index steps - 28 below stays within the
    // 13 extended codes.
    while (length >= 2624) {
        put(extendedMakeup[12]);
        length -= 2560;
    }
    if (length >= 64) {
        const int steps = length / 64;
        // A white run of 200 takes 3 steps, entry 2, and leaves 8 for the terminating code. A run
        // of 1792 takes 28 steps and gets extended entry 0.
        put(steps <= 27 ? (black ? blackMakeup : whiteMakeup)[steps - 1] : extendedMakeup[steps - 28]);
        length -= steps * 64;
    }
    // Sent even when 0 pixels remain, because a terminating code is what ends a run.
    put((black ? blackTerm : whiteTerm)[length]);
}

void TVCCITTCompression::EncodeRow1D(const std::uint8_t* row) {
    int a0 = 0;
    // A row's codes begin with a white run, so a black first pixel gives a white run of 0. Eight
    // pixels with the first two black become white 0, black 2, white 6.
    bool black = false;
    while (a0 < FRowPixels) {
        const int a1 = FindChange(row, a0, black);
        PutRun(a1 - a0, black);
        a0 = a1;
        black = !black;
    }
}

void TVCCITTCompression::EncodeRow2D(const std::uint8_t* row, const std::uint8_t* ref) {
    // a0 starts as the imaginary white element before the row.
    int a0 = 0;
    bool a0Black = false;
    int a1 = IsBlack(row, 0) ? 0 : FindChange(row, 0, false);
    // A change at position 0 counts here, because the imaginary element lies before it. The
    // formula at the end of the loop would skip it.
    int b1 = IsBlack(ref, 0) ? 0 : FindChange(ref, 0, false);
    for (;;) {
        // b1 and b2 are neighbouring changes in the reference row. With b1 at the row's end b2 is
        // there too, so pass mode cannot be chosen.
        const int b2 = FindChange(ref, b1, IsBlack(ref, b1));
        if (b2 < a1) {
            PutBits(passCode.bits, passCode.length);
            // No colour change is coded: the current run simply continues from below b2, and a
            // later code covers the rest.
            a0 = b2;
        } else if (std::abs(a1 - b1) <= 3) {
            // With a1 = 10 and b1 = 12 the index is 1, the code for two to the left.
            const Code& c = verticalCodes[a1 - b1 + 3];
            PutBits(c.bits, c.length);
            a0 = a1;
        } else {
            const int a2 = FindChange(row, a1, IsBlack(row, a1));
            PutBits(horizontalCode.bits, horizontalCode.length);
            PutRun(a1 - a0, a0Black);
            // This run has length 0 when a1 is already the end of the row.
            PutRun(a2 - a1, !a0Black);
            a0 = a2;
        }
        if (a0 >= FRowPixels) return;
        // The colour flips after a vertical code and stays the same after a pass or a horizontal
        // one, so it is read from the row.
        a0Black = IsBlack(row, a0);
        a1 = FindChange(row, a0, a0Black);
        // b1: skip the reference pixels of the opposite colour from a0, then those of a0's.
        b1 = FindChange(ref, FindChange(ref, a0, !a0Black), a0Black);
    }
}

}  // namespace pagora
