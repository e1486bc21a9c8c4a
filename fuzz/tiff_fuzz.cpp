// Feeds arbitrary bytes to the TIFF import path: open from memory, then decode every directory.
// libtiff's complaints go to the hooks (left unset, so they are dropped); nothing may crash.
#include "images/PgrTiff.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pagora::TMemoryStream stream;
    stream.WriteBuffer(data, size);
    stream.SetPosition(0);
    auto tif = pagora::TTiffFile::OpenStream(stream, "fuzz");
    if (!tif) return 0;
    // A few pages of moderate size keep each run quick; sizes beyond are checked by ReadImage.
    for (int page = 0; page < 4; ++page) {
        if (static_cast<std::uint64_t>(tif->Width()) * tif->Height() <= (1u << 20)) {
            pagora::TBitmap bmp;
            try {
                tif->ReadImage(bmp);
            } catch (const pagora::EInvalidGraphic&) {
            }
        }
        if (!tif->ReadDirectory()) break;
    }
    return 0;
}
