#pragma once
// An image XObject: a stream object whose dictionary describes a picture and whose data holds
// its encoded pixels. Built once, by the constructor, from a bitmap or a JPEG picture and one
// of five storage codes; never changed afterwards. The document's pool owns it.

#include "core/PgrObjects.h"

#include <memory>
#include <string>

namespace pagora {

class TGraphic;
class TBitmap;

// Storage codes of an image's data.
inline constexpr int kImageJpeg = 0;     // the JPEG file's bytes, /DCTDecode
inline constexpr int kImageFlate = 1;    // zlib-compressed RGB or palette samples
inline constexpr int kImageCCITT31 = 2;  // CCITT Group 3, one-dimensional
inline constexpr int kImageCCITT32 = 3;  // CCITT Group 3, two-dimensional
inline constexpr int kImageCCITT42 = 4;  // CCITT Group 4

inline constexpr const char* SPaletteError = "Palette error";

class TPgrImage : public TPgrStreamObject {
public:
    // image stays the caller's. isMask makes a 1-bit stencil (always stored as Group 4).
    // maskLink, when given, becomes the /Mask entry. A failure while encoding the data leaves
    // the image with empty data and a complete dictionary; other errors propagate.
    TPgrImage(const TGraphic& image, int compression, bool isMask, std::unique_ptr<TPgrLink> maskLink,
              const std::string& name, int jpegQuality);

    bool FIsMask = false;

private:
    void FillDictionary(int width, int height, int code, const std::string& name, std::unique_ptr<TPgrLink> maskLink,
                        const TBitmap* indexedBitmap, int jpegComponents, bool jpegInverted);
    std::unique_ptr<TPgrArrayObject> MakeIndexedColorSpace(const TBitmap& bitmap);
};

}  // namespace pagora
