#pragma once
// JPEG pictures. A TJPEGImage holds either the bytes of a JPEG file, exactly as they were loaded,
// or a bitmap that it compresses when it is saved. Saving a loaded file writes its own bytes
// unchanged, so a JPEG can be embedded without being decoded and coded again.
//
// A TJPEGImage owns its bytes and its bitmap and can be copied. Damaged JPEG data raises
// EInvalidGraphic with the decoder's own message.

#include <pagora/PgrBitmap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pagora {

// The quality (1 to 100) at which bitmaps are compressed.
using TJPEGQualityRange = int;
inline constexpr TJPEGQualityRange DefaultJpegQuality = 90;

class TJPEGImage : public TGraphic {
public:
    TJPEGImage() = default;

    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    // Colour components of the picture: 1 (grey), 3 (colour) or 4 (CMYK); 3 for a bitmap source.
    int Components() const { return FComponents; }
    // True for CMYK data written with the Adobe marker, whose samples are stored inverted (0 is
    // full ink); a PDF shows such data correctly with the Decode array [1 0 1 0 1 0 1 0].
    bool AdobeInverted() const { return FAdobeInverted; }

    // Quality for compressing a bitmap source, clamped to 1 .. 100. Setting it does not compress.
    TJPEGQualityRange CompressionQuality() const { return FQuality; }
    void SetCompressionQuality(TJPEGQualityRange quality);

    // Reads a JPEG file: keeps its bytes and reads its size and components from its header.
    // Damaged or unsupported data, or a header claiming more than MaxBitmapPixels pixels, raises
    // EInvalidGraphic; the picture is then unchanged.
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    void LoadFromBuffer(const std::uint8_t* data, std::size_t size);

    // Writes the JPEG file: the loaded bytes, or the bitmap source compressed at
    // CompressionQuality with three colour components.
    void SaveToStream(TStream& stream) const;
    void SaveToFile(const std::string& fileName) const;
    // The bytes SaveToStream writes.
    std::vector<std::uint8_t> Data() const;

    // Raises EInvalidGraphic with the decoder's message unless the loaded data decodes whole:
    // loading reads only the header, and a file cut short, or one whose tables the decoder
    // rejects, would be embedded as data no reader can show. A bitmap source always passes.
    void CheckDecodable() const;

    // From a TBitmap: keeps a copy to compress when saved; from a TJPEGImage: copies it.
    void Assign(const TGraphic& source);
    // Decodes the picture into a 24-bit bitmap (grey and CMYK pictures are turned into RGB).
    // Data that ends before the last row raises EInvalidGraphic, as damaged data does.
    void AssignTo(TBitmap& dest) const override;

private:
    std::vector<std::uint8_t> FBytes;  // the JPEG file, empty for a bitmap source
    TBitmap FSource;                   // the bitmap source, empty for a loaded file
    bool FFromBitmap = false;
    int FWidth = 0;
    int FHeight = 0;
    int FComponents = 0;
    bool FAdobeInverted = false;
    TJPEGQualityRange FQuality = DefaultJpegQuality;
};

}  // namespace pagora
