#pragma once
// The library's glue to libtiff: opening TIFF files through our own streams, routing libtiff's
// warnings and errors to two hooks an application may set, and decoding a page (directory) into
// a bitmap with every size checked first.
//
// libtiff reports through process-wide handlers; this unit installs its own once, before the first
// TIFF is opened (and at program start when the unit is linked in). They format libtiff's message
// and pass it to TiffWarningHook or TiffErrorHook when set, and drop it otherwise. Neither handler
// raises: libtiff goes on to its own failure result, which the caller sees as a null file or a
// false result.

#include <pagora/PgrBitmap.h>

#include <cstdint>
#include <memory>
#include <string>

namespace pagora {

// A hook receives libtiff's module name (empty when libtiff gives none) and the formatted message.
using TTiffHook = void (*)(const std::string& module, const std::string& message);

// Process-wide; null at start and never set by the library itself.
extern TTiffHook TiffWarningHook;
extern TTiffHook TiffErrorHook;

// Exchanges bytes 0 and 2 of every 32-bit pixel: libtiff's red, green, blue, alpha byte order
// becomes the bitmap's blue, green, red, alpha, and back.
void SwapRedBlue(int width, int height, void* pixels);

// One open TIFF file; closed when the object goes. Not copyable.
class TTiffFile {
public:
    // Opens a file by name. Mode is libtiff's ("r" to read, "w" to create, "a" to append). Returns
    // null when the mode is wrong, the file cannot be opened ("<name>: Cannot open" to the error
    // hook, module "TIFFOpen") or libtiff rejects it (libtiff's reason to the error hook). When
    // reason is given it receives the first of these messages, as the error hook gets it.
    static std::unique_ptr<TTiffFile> Open(const std::string& fileName, const std::string& mode = "r",
                                           std::string* reason = nullptr);
    // Opens TIFF data held in a stream, for reading; the stream is borrowed and must outlive the
    // file. name is used in libtiff's messages.
    static std::unique_ptr<TTiffFile> OpenStream(TStream& stream, const std::string& name);

    ~TTiffFile();
    TTiffFile(const TTiffFile&) = delete;
    TTiffFile& operator=(const TTiffFile&) = delete;

    // Size of the current directory's picture in pixels; 0 when the tag is missing.
    std::uint32_t Width() const;
    std::uint32_t Height() const;
    // Moves to the next directory; false when there is none (or it cannot be read).
    bool ReadDirectory();

    // Decodes the current directory into a 32-bit bitmap of its size, top row first, in blue,
    // green, red, alpha order. A picture with alpha is composited over white, so every pixel
    // comes out opaque. The pixels start white and decoding stops at the first damaged
    // strip or tile, so the damaged part and all after it stay white; a failed decoding is
    // reported to the error hook (module "TIFFReadRGBAImage") and gives false, with the bitmap
    // holding what could be decoded. A width or height of 0, or a picture
    // over MaxBitmapPixels, raises EInvalidGraphic before anything is allocated.
    // When nothing decodes (libtiff cannot handle the picture's compression, colour model or
    // sample size, or its first strip or tile is damaged), EInvalidGraphic is raised instead,
    // "Cannot decode tiff file <name>: " followed by libtiff's reason (the first error it
    // reported, else the first warning), and the bitmap is left as it was.
    bool ReadImage(TBitmap& bitmap);

private:
    struct Impl;
    explicit TTiffFile(std::unique_ptr<Impl> impl);
    // Hands the opened stream of impl to libtiff; null when libtiff rejects it.
    static std::unique_ptr<TTiffFile> ClientOpen(std::unique_ptr<Impl> impl, const char* mode);
    std::unique_ptr<Impl> FImpl;
};

}  // namespace pagora
