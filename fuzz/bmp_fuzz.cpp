// Feeds arbitrary bytes to the BMP reader. A damaged file must end in EInvalidGraphic, never in a
// crash, a sanitizer report or an allocation beyond what the file's checked sizes allow.
#include <pagora/PgrBitmap.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pagora::TBitmap bmp;
    try {
        bmp.LoadFromBuffer(data, size);
    } catch (const pagora::EInvalidGraphic&) {
        return 0;
    }
    // A picture that loads must convert and read back without trouble.
    if (bmp.Width() > 0 && bmp.Height() > 0 && static_cast<std::int64_t>(bmp.Width()) * bmp.Height() <= 1 << 16) {
        (void)bmp.Pixels(bmp.Width() - 1, bmp.Height() - 1);
        bmp.SetPixelFormat(pagora::pf24bit);
        bmp.SetMonochrome(true);
    }
    return 0;
}
