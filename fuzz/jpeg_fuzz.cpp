// Feeds arbitrary bytes to the JPEG reader: the header read on loading, then a full decode into a
// bitmap for pictures of moderate size. Damaged data must end in EInvalidGraphic, nothing else.
#include <pagora/PgrJpeg.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pagora::TJPEGImage jpeg;
    try {
        jpeg.LoadFromBuffer(data, size);
        // Larger pictures only cost time; their sizes are checked by the header read above.
        if (static_cast<std::int64_t>(jpeg.Width()) * jpeg.Height() <= 1 << 18) {
            pagora::TBitmap bmp;
            jpeg.AssignTo(bmp);
        }
    } catch (const pagora::EInvalidGraphic&) {
    }
    return 0;
}
