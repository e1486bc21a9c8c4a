// Metafile pictures as images: whole pictures painted into bitmaps, the bitmaps of raster
// records, and EMF files written again as Windows metafiles.
#include <pagora/PgrMetafileImages.h>
#include "document/PgrRasterRecords.h"

#include "document/PgrDocInternals.h"
#include "metafiles/PgrMetafilePlay.h"
#include <pagora/PgrBitmap.h>
#include <pagora/PgrCanvas.h>
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"
#include "metafiles/PgrRaster.h"
#include "platform/PgrBytes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace pagora {

inline constexpr const char* SEmfFileMissing = "EMF file does not exist: ";
inline constexpr const char* SEmfWouldBeOverwritten = "EMF file would be overwritten by its WMF copy: ";

namespace {

bool enhancedRendering = true;

// The fitted box of a picture of mw x mh pixels on the page (page units), or false when the
// picture has no width or height: it then has no scale and nothing is placed.
struct TFittedBox {
    float X = 0, Y = 0, W = 0, H = 0;
};

bool FitPicture(const TPgrPage& page, const TMetafile& metaFile, TPgrMetafilePosition position, float x, float y,
                TFittedBox& box) {
    const float pw = page.Width(), ph = page.Height();
    const auto mw = static_cast<float>(metaFile.Width()), mh = static_cast<float>(metaFile.Height());
    if (!(mw > 0) || !(mh > 0)) return false;
    const float sx = 0.85f * pw / mw;
    const float sy = 0.85f * ph / mh;
    const float scale = sx < sy ? sx : sy;
    box.W = mw * scale;
    box.H = mh * scale;
    switch (position) {
        case mpCenter:
            box.X = (pw - box.W) / 2;
            box.Y = (ph - box.H) / 2;
            break;
        case mpLeftTop:
        case mpCustom:
            box.X = x;
            box.Y = y;
            break;
        default:
            box.X = 0;
            box.Y = 0;
            break;
    }
    return true;
}

// Paints the whole picture into a white 24-bit bitmap of factor times its pixel size (fewer
// pixels when that would pass MaxRenderPixels) and places it as one JPEG image.
void RenderAsBitmap(TPgrPage& page, const TMetafile& metaFile, TPgrMetafilePosition position, float x, float y,
                    double factor) {
    TFittedBox box;
    if (!FitPicture(page, metaFile, position, x, y, box)) return;
    const double mw = metaFile.Width(), mh = metaFile.Height();
    if (mw * mh * factor * factor > static_cast<double>(MaxRenderPixels))
        factor = std::sqrt(static_cast<double>(MaxRenderPixels) / (mw * mh));
    std::int64_t width = std::max<std::int64_t>(1, static_cast<std::int64_t>(factor * mw));
    std::int64_t height = std::max<std::int64_t>(1, static_cast<std::int64_t>(factor * mh));
    // A picture far wider than high (or the reverse) still has one pixel across its short side.
    if (width * height > MaxRenderPixels) {
        if (width > height)
            width = MaxRenderPixels / height;
        else
            height = MaxRenderPixels / width;
    }
    TBitmap bitmap(pf24bit, static_cast<int>(width), static_cast<int>(height));
    bitmap.Fill(clWhite);
    // The platform's stretched drawing of a metafile is the same walk of the records, so a
    // picture that cannot be played leaves the bitmap white either way.
    PlayEnhMetaFile(bitmap, metaFile, TRect{0, 0, static_cast<int>(width), static_cast<int>(height)});
    const int index = TPgrInternals::Document(page)->AddImage(bitmap, icJpeg);
    page.ShowImage(index, box.X, box.Y, box.W, box.H, 0);
}

// "name.ext" with ext replaced by ".wmf"; a name without an extension gets one.
std::string WmfName(const std::string& name) {
    const auto dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') return name + ".wmf";
    return name.substr(0, dot) + ".wmf";
}

bool HasEmfExtension(const std::string& name) {
    const auto dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') return false;
    return SameTextAscii(name.substr(dot), ".emf");
}

bool FileExists(const std::string& name) {
    std::error_code error;
    return std::filesystem::is_regular_file(name, error);
}

// The size an extent stands for, whichever way it points.
std::int32_t Magnitude(std::int32_t v) {
    return v == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : std::abs(v);
}

// True when a bitmap of cx x cy pixels can be made: not empty, not over the platform's limit.
bool BitmapSizeUsable(std::int32_t cx, std::int32_t cy) {
    const std::int64_t w = Magnitude(cx), h = Magnitude(cy);
    return w > 0 && h > 0 && w * h <= MaxBitmapPixels;
}

// The width and height of a record's source box as far as its DIB (header at offBmi) has pixels
// for them: a box past its DIB is damage whose pixels have no source, and a few bytes may ask for
// a picture of hundreds of millions of pixels.
std::pair<std::int32_t, std::int32_t> WithinDib(const TEmfRecord& record, std::uint32_t offBmi, std::int32_t cx,
                                                std::int32_t cy) {
    const std::int32_t dibWidth = record.I32(offBmi + 4), dibHeight = record.I32(offBmi + 8);
    return {std::min(Magnitude(cx), Magnitude(dibWidth)), std::min(Magnitude(cy), Magnitude(dibHeight))};
}

TPgrImageCompressionType CompressionFor(const TBitmap& bitmap) {
    switch (bitmap.PixelFormat()) {
        case pf1bit: return icCCITT42;
        case pf24bit:
        case pf32bit: return icJpeg;
        default: return icFlate;
    }
}

}  // namespace

bool EnhancedRendering() { return enhancedRendering; }
void EnableEnhancedRendering() { enhancedRendering = true; }

void ShowMetafileAsImage(TPgrPage& page, const TMetafile* metaFile) {
    ShowMetafileAsImage(page, metaFile, mpCenter, 0, 0);
}

void ShowMetafileAsImage(TPgrPage& page, const TMetafile* metaFile, TPgrMetafilePosition position, float x, float y) {
    if (!metaFile) return;
    if (metaFile->Enhanced() && enhancedRendering)
        TPgrEmfPatcher::RenderEmfAsBitmap(page, metaFile, position, x, y);
    else
        TPgrEmfPatcher::RenderWmfAsBitmap(page, metaFile, position, x, y);
}

// ---- TPgrEmfPatcher ----

void TPgrEmfPatcher::RenderEmfAsBitmap(TPgrPage& page, const TMetafile* metaFile) {
    RenderEmfAsBitmap(page, metaFile, mpCenter, 0, 0);
}

void TPgrEmfPatcher::RenderEmfAsBitmap(TPgrPage& page, const TMetafile* metaFile, TPgrMetafilePosition position,
                                       float x, float y) {
    if (metaFile) RenderAsBitmap(page, *metaFile, position, x, y, 3);
}

void TPgrEmfPatcher::RenderWmfAsBitmap(TPgrPage& page, const TMetafile* metaFile, TPgrMetafilePosition position,
                                       float x, float y) {
    if (metaFile) RenderAsBitmap(page, *metaFile, position, x, y, 2);
}

void TPgrEmfPatcher::EnhancedShowMetafile(TPgrPage& page, const TMetafile* metaFile) {
    EnhancedShowMetafile(page, metaFile, mpCenter, 0, 0);
}

void TPgrEmfPatcher::EnhancedShowMetafile(TPgrPage& page, const TMetafile* metaFile, TPgrMetafilePosition position,
                                          float x, float y) {
    if (!metaFile) return;
    if (!metaFile->Enhanced()) {
        RenderWmfAsBitmap(page, metaFile, position, x, y);
        return;
    }
    switch (position) {
        case mpCenter: RenderEmfAsBitmap(page, metaFile, mpCenter, 0, 0); break;
        case mpLeftTop:
        case mpCustom: RenderEmfAsBitmap(page, metaFile, position, x, y); break;
        default: break;
    }
}

void TPgrEmfPatcher::RenderEmfDirect(TPgrPage& page, const TMetafile* metaFile) {
    if (!metaFile) return;
    if (!metaFile->Enhanced()) {
        ShowMetafileAsImage(page, metaFile);
        return;
    }
    TPgrEmfEnhanced placer(page);
    placer.ProcessEmf(metaFile);
}

std::string TPgrEmfPatcher::ConvertEmfToWmf(const std::string& emfFile) {
    if (!FileExists(emfFile)) throw Exception(SEmfFileMissing + emfFile);
    const std::string result = WmfName(emfFile);
    std::error_code error;
    if (result == emfFile || std::filesystem::equivalent(result, emfFile, error))
        throw Exception(SEmfWouldBeOverwritten + emfFile);

    TMetafile source;
    source.LoadFromFile(emfFile);
    TMetafile copy;
    copy.SetWidth(source.Width());
    copy.SetHeight(source.Height());
    copy.SetEnhanced(false);
    {
        TMetafileCanvas canvas(copy);
        canvas.Draw(0, 0, source);
        canvas.Finish();
    }
    // The recording keeps the mark: the file is written in the Windows form.
    copy.SaveToFile(result);
    return result;
}

bool TPgrEmfPatcher::IsMetafileEMF(const std::string& fileName) {
    if (!FileExists(fileName)) return false;
    if (HasEmfExtension(fileName)) return true;
    try {
        TMetafile metaFile;
        metaFile.LoadFromFile(fileName);
        return metaFile.Enhanced();
    } catch (const std::exception&) {
        return false;
    }
}

// ---- TPgrEmfEnhanced ----

TPgrEmfEnhanced::TPgrEmfEnhanced(TPgrPage& page) : FPage(&page) {}

void TPgrEmfEnhanced::ProcessEmf(const TMetafile* metaFile) {
    FMetafile = metaFile;
    if (FMetafile) EnumerateRecords();
}

void TPgrEmfEnhanced::EnumerateRecords() {
    TEnhMetaHeader header;
    if (FMetafile->Empty() || !GetEnhMetaFileHeader(*FMetafile, header)) return;
    EnumEnhMetaFile(*FMetafile, [this](const TEmfRecord& record) { return RasterRecord(record); });
}

bool TPgrEmfEnhanced::RasterRecord(const TEmfRecord& record) {
    if (!record.Data) return false;
    switch (record.Type) {
        case EMR_BITBLT: PlaceBitBltRecord(record); break;
        case EMR_STRETCHDIBITS: PlaceStretchDIBitsRecord(record); break;
        case EMR_ALPHABLEND: PlaceAlphaBlendRecord(record); break;
        default: break;
    }
    return true;
}

void TPgrEmfEnhanced::PlaceImage(const TBitmap& bitmap, TPgrImageCompressionType compression,
                                 const TEmfRecord& record, std::int32_t cxDest, std::int32_t cyDest) {
    const double x = record.I32(8), y = record.I32(12), w = cxDest, h = cyDest;
    if (!FPage->Writable({x, y, w, h, x + w, y + h})) return;
    const int index = TPgrInternals::Document(*FPage)->AddImage(bitmap, compression);
    try {
        FPage->ShowImage(index, x, y, w, h, 0);
    } catch (const ENumberTooLarge&) {
        // The document keeps the picture's aspect and grew the box past the page's numbers.
    }
}

void TPgrEmfEnhanced::PlaceBitBltRecord(const TEmfRecord& record) {
    const std::uint32_t offBmi = record.U32(84), cbBmi = record.U32(88), offBits = record.U32(92),
                        cbBits = record.U32(96);
    if (cbBmi == 0 || cbBits == 0) return;
    const std::uint8_t* bmi = record.Data + offBmi;
    const std::int32_t width = static_cast<std::int32_t>(record.U32(offBmi + 4));
    const std::int32_t height = static_cast<std::int32_t>(record.U32(offBmi + 8));
    if (!BitmapSizeUsable(width, height)) return;
    const auto bitmap = DibToBitmap(bmi, cbBmi, record.Data + offBits, cbBits, Magnitude(width), Magnitude(height));
    PlaceImage(*bitmap, CompressionFor(*bitmap), record, record.I32(32), record.I32(36));
}

void TPgrEmfEnhanced::PlaceStretchDIBitsRecord(const TEmfRecord& record) {
    const std::uint32_t offBmi = record.U32(48), cbBmi = record.U32(52), offBits = record.U32(56),
                        cbBits = record.U32(60);
    if (offBits == 0 || cbBits == 0 || cbBmi == 0) return;
    const auto [cxSrc, cySrc] = WithinDib(record, offBmi, record.I32(40), record.I32(44));
    if (!BitmapSizeUsable(cxSrc, cySrc)) return;
    const auto bitmap = DibToBitmap(record.Data + offBmi, cbBmi, record.Data + offBits, cbBits, cxSrc, cySrc);
    PlaceImage(*bitmap, CompressionFor(*bitmap), record, record.I32(72), record.I32(76));
}

void TPgrEmfEnhanced::PlaceAlphaBlendRecord(const TEmfRecord& record) {
    const std::uint32_t offBmi = record.U32(84), cbBmi = record.U32(88), offBits = record.U32(92),
                        cbBits = record.U32(96);
    if (offBmi == 0 || cbBmi == 0 || offBits == 0 || cbBits == 0) return;
    const std::int32_t cxDest = record.I32(32), cyDest = record.I32(36);
    const auto [cxSrc, cySrc] = WithinDib(record, offBmi, record.I32(100), record.I32(104));
    if (!BitmapSizeUsable(cxSrc, cySrc) || !BitmapSizeUsable(cxDest, cyDest)) return;
    const auto source = DibToBitmap(record.Data + offBmi, cbBmi, record.Data + offBits, cbBits, cxSrc, cySrc);
    // Blended at the destination's size, but never above the source's on either axis: a stretch
    // upwards adds no detail (the page scales the image to the box), and a record of a few bytes
    // may ask for a box millions of units wide.
    TBitmap blended(pf32bit, std::min(Magnitude(cxDest), source->Width()),
                    std::min(Magnitude(cyDest), source->Height()));
    blended.Fill(clWhite);
    // The record's own alpha format: a source without per-pixel alpha blends by the constant.
    BLENDFUNCTION blend;
    blend.BlendOp = record.U8(40);
    blend.BlendFlags = record.U8(41);
    blend.SourceConstantAlpha = record.U8(42);
    blend.AlphaFormat = record.U8(43);
    AlphaBlend(blended, 0, 0, blended.Width(), blended.Height(), *source, 0, 0, source->Width(), source->Height(),
               blend);
    PlaceImage(blended, icJpeg, record, cxDest, cyDest);
}

}  // namespace pagora
