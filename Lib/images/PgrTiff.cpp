#include "images/PgrTiff.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <tiffio.h>

namespace pagora {

inline constexpr const char* SCannotDecodeTiffFile = "Cannot decode tiff file ";
inline constexpr const char* SCannotReadImageData = "Cannot read the image data";

TTiffHook TiffWarningHook = nullptr;
TTiffHook TiffErrorHook = nullptr;

namespace {

// libtiff's message, formatted. Nothing may unwind into libtiff: a failure gives no text.
std::string formatMessage(const char* format, va_list args) noexcept {
    try {
        va_list copy;
        va_copy(copy, args);
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string message;
        if (length > 0) {
            std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(buffer.data(), buffer.size(), format, args);
            message.assign(buffer.data(), static_cast<std::size_t>(length));
        }
        return message;
    } catch (...) {
        return {};
    }
}

// Hands libtiff's message to the hook; a hook that raises is cut short here.
void callHook(TTiffHook hook, const char* module, const std::string& message) {
    if (!hook) return;
    try {
        hook(module ? module : "", message);
    } catch (...) {
    }
}

// What libtiff reports on this thread while a capture is active: the first error and the first
// warning, which a caller hands on as libtiff's reason for a failure. A quiet capture also keeps
// them from the hooks, for work that repeats what the hooks have already been told.
struct TCapturedMessages {
    std::string firstError, firstWarning;
    bool quiet = false;
};

thread_local TCapturedMessages* captured = nullptr;

void report(TTiffHook hook, std::string TCapturedMessages::*first, const char* module, const char* format,
            va_list args) {
    if (!hook && !captured) return;
    const std::string message = formatMessage(format, args);
    if (captured && (captured->*first).empty()) {
        try {
            captured->*first = message;
        } catch (...) {
        }
    }
    if (!captured || !captured->quiet) callHook(hook, module, message);
}

extern "C" void tiffWarningHandler(const char* module, const char* format, va_list args) {
    report(TiffWarningHook, &TCapturedMessages::firstWarning, module, format, args);
}

extern "C" void tiffErrorHandler(const char* module, const char* format, va_list args) {
    report(TiffErrorHook, &TCapturedMessages::firstError, module, format, args);
}

// Points the capture at a caller's messages for the life of the scope; null captures nothing.
class TCaptureScope {
public:
    explicit TCaptureScope(TCapturedMessages* messages) : FPrevious(captured) { captured = messages; }
    ~TCaptureScope() { captured = FPrevious; }
    TCaptureScope(const TCaptureScope&) = delete;
    TCaptureScope& operator=(const TCaptureScope&) = delete;

private:
    TCapturedMessages* FPrevious;
};

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetWarningHandler(tiffWarningHandler);
        TIFFSetErrorHandler(tiffErrorHandler);
    });
}

// Installs the handlers at program start whenever this unit is part of the program.
[[maybe_unused]] const bool handlersInstalled = (installHandlers(), true);

// What libtiff's client procedures work on: a stream, owned when the file was opened by name.
struct ClientData {
    TStream* stream = nullptr;
    std::unique_ptr<TFileStream> owned;
};

ClientData& client(thandle_t handle) { return *static_cast<ClientData*>(handle); }

extern "C" tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    if (size <= 0) return 0;
    try {
        return static_cast<tmsize_t>(client(handle).stream->Read(buffer, static_cast<std::size_t>(size)));
    } catch (...) {
        return 0;
    }
}

extern "C" tmsize_t tiffWrite(thandle_t handle, void* buffer, tmsize_t size) {
    if (size <= 0) return 0;
    try {
        return static_cast<tmsize_t>(client(handle).stream->Write(buffer, static_cast<std::size_t>(size)));
    } catch (...) {
        return 0;
    }
}

extern "C" toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    if (offset == static_cast<toff_t>(-1)) return static_cast<toff_t>(-1);
    const TSeekOrigin origin = whence == SEEK_CUR ? soCurrent : whence == SEEK_END ? soEnd : soBeginning;
    try {
        return static_cast<toff_t>(client(handle).stream->Seek(static_cast<std::int64_t>(offset), origin));
    } catch (...) {
        return static_cast<toff_t>(-1);
    }
}

extern "C" int tiffClose(thandle_t handle) {
    try {
        if (auto& file = client(handle).owned) file->Close();
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" toff_t tiffSize(thandle_t handle) {
    try {
        return static_cast<toff_t>(client(handle).stream->Size());
    } catch (...) {
        return 0;
    }
}

// The file is never mapped into memory.
extern "C" int tiffMap(thandle_t, void**, toff_t*) { return 0; }
extern "C" void tiffUnmap(thandle_t, void*, toff_t) {}

// Lays pixels with alpha on white paper, as a page shows them: libtiff hands out colours
// premultiplied by alpha (it converts unassociated alpha itself), so white shows through by
// exactly 255 - alpha. Values above alpha, which only damaged data holds, are capped at white.
void compositeOverWhite(std::uint8_t* pixels, std::size_t count) {
    for (std::uint8_t* p = pixels; count > 0; --count, p += 4) {
        const int clear = 255 - p[3];
        if (clear == 0) continue;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, p[c] + clear));
        p[3] = 255;
    }
}

// Whether libtiff decodes the first strip or tile of the current directory, the first part of the
// picture it draws; when it does not, nothing of the picture is drawn. Decoded on its own, quietly,
// as the hooks have heard about it already.
bool firstBlockDecodes(TIFF* tif, std::uint32_t width, std::uint32_t height) {
    std::uint32_t blockWidth = width, blockHeight = height;
    if (TIFFIsTiled(tif)) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
        blockWidth = std::min(width, tileWidth);
        blockHeight = std::min(height, tileHeight);
    } else {
        std::uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        blockHeight = std::min(height, rowsPerStrip);
    }
    if (blockWidth == 0 || blockHeight == 0) return false;
    std::vector<std::uint32_t> block(static_cast<std::size_t>(blockWidth) * blockHeight);
    TCapturedMessages ignored;
    ignored.quiet = true;
    const TCaptureScope scope(&ignored);
    char reason[1024] = {};
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tif, 1, reason)) return false;
    const int ok = TIFFRGBAImageGet(&image, block.data(), blockWidth, blockHeight);
    TIFFRGBAImageEnd(&image);
    return ok != 0;
}

}  // namespace

struct TTiffFile::Impl {
    std::unique_ptr<ClientData> data;
    TIFF* tif = nullptr;
    std::string name;

    ~Impl() {
        if (tif) TIFFClose(tif);
    }
};

TTiffFile::TTiffFile(std::unique_ptr<Impl> impl) : FImpl(std::move(impl)) {}
TTiffFile::~TTiffFile() = default;

std::unique_ptr<TTiffFile> TTiffFile::ClientOpen(std::unique_ptr<Impl> impl, const char* mode) {
    impl->tif = TIFFClientOpen(impl->name.c_str(), mode, impl->data.get(), tiffRead, tiffWrite, tiffSeek,
                               tiffClose, tiffSize, tiffMap, tiffUnmap);
    if (!impl->tif) return nullptr;  // libtiff has reported why; impl closes the stream
    return std::unique_ptr<TTiffFile>(new TTiffFile(std::move(impl)));
}

std::unique_ptr<TTiffFile> TTiffFile::Open(const std::string& fileName, const std::string& mode, std::string* reason) {
    installHandlers();
    TCapturedMessages messages;
    auto file = [&]() -> std::unique_ptr<TTiffFile> {
        const TCaptureScope scope(reason ? &messages : nullptr);
        unsigned fileMode = 0;
        switch (mode.empty() ? '\0' : mode[0]) {
        case 'r': fileMode = mode.find('+') != std::string::npos ? fmOpenReadWrite : fmOpenRead; break;
        case 'w': fileMode = fmCreate; break;
        case 'a': fileMode = fmOpenReadWrite; break;
        default:
            TIFFErrorExt(nullptr, "TIFFOpen", "\"%s\": Bad mode", mode.c_str());
            return nullptr;
        }
        auto impl = std::make_unique<Impl>();
        impl->name = fileName;
        impl->data = std::make_unique<ClientData>();
        ClientData* data = impl->data.get();
        try {
            try {
                data->owned = std::make_unique<TFileStream>(fileName, fileMode);
            } catch (const EFOpenError&) {
                if (mode[0] != 'a') throw;
                data->owned = std::make_unique<TFileStream>(fileName, fmCreate);  // append creates a missing file
            }
        } catch (const Exception&) {
            TIFFErrorExt(nullptr, "TIFFOpen", "%s: Cannot open", fileName.c_str());
            return nullptr;
        }
        data->stream = data->owned.get();
        return ClientOpen(std::move(impl), mode.c_str());
    }();
    if (reason) *reason = std::move(messages.firstError);
    return file;
}

std::unique_ptr<TTiffFile> TTiffFile::OpenStream(TStream& stream, const std::string& name) {
    installHandlers();
    auto impl = std::make_unique<Impl>();
    impl->name = name;
    impl->data = std::make_unique<ClientData>();
    impl->data->stream = &stream;
    return ClientOpen(std::move(impl), "r");
}

std::uint32_t TTiffFile::Width() const {
    std::uint32_t w = 0;
    return TIFFGetField(FImpl->tif, TIFFTAG_IMAGEWIDTH, &w) == 1 ? w : 0;
}

std::uint32_t TTiffFile::Height() const {
    std::uint32_t h = 0;
    return TIFFGetField(FImpl->tif, TIFFTAG_IMAGELENGTH, &h) == 1 ? h : 0;
}

bool TTiffFile::ReadDirectory() { return TIFFReadDirectory(FImpl->tif) > 0; }

bool TTiffFile::ReadImage(TBitmap& bitmap) {
    const std::uint64_t w = Width(), h = Height();
    if (w == 0 || h == 0 || w * h > static_cast<std::uint64_t>(MaxBitmapPixels))
        throw EInvalidGraphic("Invalid TIFF image size");
    TBitmap out(pf32bit, static_cast<int>(w), static_cast<int>(h));
    // A 32-bit row is exactly w pixels, so the rows form the one raster libtiff fills.
    std::uint8_t* raster = out.ScanLine(0);
    std::memset(raster, 0xFF, out.RowStride() * h);
    // Decoding stops at the first damaged strip or tile: going on would fill the rows of the
    // damaged part with whatever libtiff's work buffer held last, where white is wanted.
    TCapturedMessages messages;
    int ok = 0;
    {
        const TCaptureScope scope(&messages);
        ok = TIFFReadRGBAImageOriented(FImpl->tif, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                       reinterpret_cast<std::uint32_t*>(raster), ORIENTATION_TOPLEFT, 1);
    }
    // A picture of which not even the first strip or tile decodes would come out blank.
    if (!ok && !firstBlockDecodes(FImpl->tif, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h))) {
        const std::string reason = !messages.firstError.empty()     ? messages.firstError
                                    : !messages.firstWarning.empty() ? messages.firstWarning
                                                                     : std::string(SCannotReadImageData);
        throw EInvalidGraphic(SCannotDecodeTiffFile + FImpl->name + ": " + reason);
    }
    SwapRedBlue(static_cast<int>(w), static_cast<int>(h), raster);
    compositeOverWhite(raster, static_cast<std::size_t>(w * h));
    bitmap = std::move(out);
    if (!ok) {
        TIFFErrorExt(nullptr, "TIFFReadRGBAImage", "%s: %s", FImpl->name.c_str(), SCannotReadImageData);
        return false;
    }
    return true;
}

void SwapRedBlue(int width, int height, void* pixels) {
    if (width <= 0 || height <= 0) return;
    auto* p = static_cast<std::uint8_t*>(pixels);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i, p += 4) std::swap(p[0], p[2]);
}

}  // namespace pagora
