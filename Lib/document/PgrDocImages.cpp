// Adding images to the document and placing them on pages.
#include "document/PgrDocInternals.h"

#include "images/PgrImageObject.h"
#include "images/PgrTiff.h"
#include <pagora/PgrBitmap.h>
#include <pagora/PgrJpeg.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

namespace pagora {

inline constexpr const char* SIncorrectMaskIndex = "Incorrect mask index.";
inline constexpr const char* SUnsupportedImageFormat = "Unsupported image format.";
inline constexpr const char* SInvalidImageIndex = "Invalid image index.";
inline constexpr const char* SInvalidTiffFileName = "Invalid tiff file name";
inline constexpr const char* SImageNotBlackAndWhite = "A CCITT image must be a black and white (1-bit) bitmap.";
inline constexpr const char* SMaskNotBlackAndWhite = "An image mask must be a black and white (1-bit) bitmap.";
inline constexpr const char* SEmptyImage = "An image must be at least one pixel wide and one pixel high.";

int TPagora::AddImage(const TGraphic& image, TPgrImageCompressionType compression, bool isMask, int maskIndex) {
    detail::CheckEnumValue(compression, icCCITT42, SInvalidImageCompressionValue);
    const int n = static_cast<int>(FM->XImages.size());

    std::unique_ptr<TPgrLink> maskLink;
    if (maskIndex >= 0) {
        if (maskIndex > FM->FCurrentImageIndex) throw Exception(SIncorrectMaskIndex);
        for (const auto& entry : FM->XImages)
            if (entry.Index == maskIndex) {
                maskLink = std::make_unique<TPgrLink>(entry.ImageObject->ID);
                break;
            }
    }
    const auto* bitmap = dynamic_cast<const TBitmap*>(&image);
    if (!bitmap && !dynamic_cast<const TJPEGImage*>(&image)) throw Exception(SUnsupportedImageFormat);
    static const int codes[] = {kImageFlate, kImageJpeg, kImageCCITT31, kImageCCITT32, kImageCCITT42};
    const int code = codes[compression];
    // The image builder stores whatever it cannot encode as empty data, which readers reject;
    // what would come out so is refused here instead, before anything is added. CCITT data,
    // masks included, describes black and white pixels only; an image has at least one pixel;
    // a JPEG file is stored as it is, so it must be one that decodes whole.
    const bool blackAndWhite = bitmap && bitmap->PixelFormat() == pf1bit;
    if (isMask && !blackAndWhite) throw Exception(SMaskNotBlackAndWhite);
    if (code >= kImageCCITT31 && !blackAndWhite) throw Exception(SImageNotBlackAndWhite);
    if (image.Width() <= 0 || image.Height() <= 0) throw Exception(SEmptyImage);
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(&image); jpeg && code == kImageJpeg)
        jpeg->CheckDecodable();

    std::string name = "Im" + std::to_string(FM->FCurrentImageIndex);
    // The page's look-up covers the document's images and the page's own XObjects.
    const auto taken = [&](const std::string& candidate) {
        if (CurrentPage()) return CurrentPage()->FindResourceName(false, candidate) >= 0;
        return std::any_of(FM->XImages.begin(), FM->XImages.end(), [&](const TMembers::TPgrImageObject& entry) {
            return SameTextAscii(entry.Name, candidate);
        });
    };
    while (taken(name)) {
        ++FM->FCurrentImageIndex;
        name = "Im" + std::to_string(FM->FCurrentImageIndex);
    }

    auto created = std::make_unique<TPgrImage>(image, code, isMask, std::move(maskLink), name, JpegQuality());
    TPgrImage* pooled = FM->AddIndirect(std::move(created));
    FM->SpillLargeData(*pooled);
    FM->XImages.push_back(
        TMembers::TPgrImageObject{FM->FCurrentImageIndex, name, pooled, image.Width(), image.Height()});
    FM->FSizes.push_back(TMembers::TPgr_SIZES{image.Width(), image.Height()});
    return n;
}

int TPagora::AddImage(const std::string& fileName, TPgrImageCompressionType compression, bool isMask, int maskIndex) {
    detail::CheckEnumValue(compression, icCCITT42, SInvalidImageCompressionValue);
    // The loader goes by the name and the compression asked for, so a PNG or a GIF would be
    // reported as a damaged JPEG or BMP file; its first bytes tell it is neither. A file that
    // cannot be read is left to the loader, which names what is wrong with it.
    if (std::ifstream file(fileName, std::ios::binary); file) {
        unsigned char head[2] = {};
        if (file.read(reinterpret_cast<char*>(head), 2) && !(head[0] == 'B' && head[1] == 'M') &&
            !(head[0] == 0xFF && head[1] == 0xD8))
            throw EInvalidGraphic(SImageFileNotBmpOrJpeg + fileName);
    }
    const auto dot = fileName.find_last_of("./\\");
    const std::string ext = dot != std::string::npos && fileName[dot] == '.' ? fileName.substr(dot) : std::string();
    bool asJpeg = false;
    if (compression == icJpeg) asJpeg = ext != ".bmp";
    if (compression == icFlate) asJpeg = ext == ".jpg";
    if (asJpeg) {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(fileName);
        if (compression == icFlate) {
            TBitmap bitmap;
            bitmap.Assign(jpeg);
            return AddImage(bitmap, compression, isMask, maskIndex);
        }
        return AddImage(jpeg, compression, isMask, maskIndex);
    }
    TBitmap bitmap;
    bitmap.LoadFromFile(fileName);
    return AddImage(bitmap, compression, isMask, maskIndex);
}

void TPgrPage::InvokeXObject(const std::string& name) { TContentLine(*this).Text("/").Text(name).End(" Do"); }

void TPgrPage::PlaceXObject(const std::string& name, float x, float y, float w, float h, long double angle) {
    // A turn by an angle that is not a number would otherwise pass the test below unturned.
    if (std::isnan(angle)) throw Exception(SNotFiniteNumber);
    const TContentRollback rollback(*this);
    GStateSave();
    const float f = ToPdfLength(1);
    Concat(1, 0, 0, 1, ToPdfX(x), static_cast<float>(static_cast<long double>(ToPdfY(y)) - static_cast<long double>(h) * f));
    if (std::fabs(angle) > 0.001L) {
        const long double a = angle * std::numbers::pi_v<long double> / 180.0L;
        const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
        Concat(c, s, -s, c, 0, 0);
    }
    Concat(ToPdfLength(w), 0, 0, ToPdfLength(h), 0, 0);
    InvokeXObject(name);
    GStateRestore();
}

void TPgrPage::ShowImage(int imageIndex, long double x, long double y, long double w, long double h, long double angle) {
    CheckCurrent();
    TPagora& doc = *FParent;
    if (imageIndex < 0 || imageIndex >= static_cast<int>(doc.FM->XImages.size())) throw Exception(SInvalidImageIndex);
    const auto& entry = doc.FM->XImages[static_cast<std::size_t>(imageIndex)];

    if (doc.KeepImageAspectRatio) {
        const auto& size = doc.FM->FSizes[static_cast<std::size_t>(imageIndex)];
        if (size.width > 0 && size.height > 0) {
            const long double gx = w / size.width, gy = h / size.height;
            if (gx < 1 && gy < 1) {
                if (gy > gx) h = size.height * gx;
                else w = size.width * gy;
            } else {
                if (gx > gy) h = size.height * gx;
                else w = size.width * gy;
            }
        }
    }
    // The placement first: a box the page cannot write leaves the resources as they were.
    const TContentRollback rollback(*this);
    PlaceXObject(entry.Name, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h),
                 angle);
    auto* xobjects = dynamic_cast<TPgrDictionaryObject*>(XObjectObj);
    if (!xobjects) {
        auto* resources = dynamic_cast<TPgrDictionaryObject*>(doc.FM->Resolve(PageObj->ValueOf("Resources")));
        if (!resources) throw Exception(SInvalidPageResources);
        auto fresh = std::make_unique<TPgrDictionaryObject>(resources);
        xobjects = fresh.get();
        resources->AddValue("XObject", std::move(fresh));
        XObjectObj = xobjects;
    }
    // Showing an image again on the same page keeps one resource entry.
    for (std::size_t i = 0; i < xobjects->Items.size(); ++i)
        if (SameTextAscii(xobjects->Items[i].Key, entry.Name)) {
            xobjects->Items.erase(xobjects->Items.begin() + static_cast<long>(i));
            break;
        }
    xobjects->AddLink(entry.Name, *entry.ImageObject);
}

namespace {

// Pictures this tall or taller go into the document in bands.
constexpr int kTiffBandRows = 1200;

// Brings a decoded TIFF picture into the form its storage needs: black and white for CCITT,
// 24-bit colour otherwise.
void PrepareTiffBitmap(TBitmap& bitmap, TPgrImageCompressionType compression) {
    if (compression == icCCITT31 || compression == icCCITT32 || compression == icCCITT42) {
        bitmap.SetPixelFormat(pf4bit);
        bitmap.SetMonochrome(true);
        bitmap.SetPixelFormat(pf1bit);
    } else {
        bitmap.SetPixelFormat(pf24bit);
    }
}

}  // namespace

void TPagora::AddTiffFromFile(const std::string& fileName, TPgrImageCompressionType compression,
                              TTIFFPaintType paintType) {
    CheckStarted();
    detail::CheckEnumValue(compression, icCCITT42, SInvalidImageCompressionValue);
    detail::CheckEnumValue(paintType, tptResizeImage, SInvalidTiffPaintTypeValue);
    // The system's message, then libtiff's reason, which callers would otherwise see only
    // through the error hook.
    std::string reason;
    std::unique_ptr<TTiffFile> tiff = TTiffFile::Open(fileName, "r", &reason);
    if (!tiff) throw Exception(reason.empty() ? std::string(SInvalidTiffFileName) : SInvalidTiffFileName + (": " + reason));

    // Each picture is decoded before its page is added or resized: one that libtiff cannot
    // decode at all raises and leaves no page or image behind.
    TBitmap picture;
    const auto paintDirectory = [&] {
        TPgrPage* page = CurrentPage();
        if (!page) throw Exception(SInvalidPageNumber);
        const auto w = static_cast<int>(tiff->Width());
        const auto h = static_cast<int>(tiff->Height());
        if (paintType == tptResizePage) {
            page->SetWidth(static_cast<float>(w));
            page->SetHeight(static_cast<float>(h));
        }
        if (h < kTiffBandRows) {
            PrepareTiffBitmap(picture, compression);
            const int index = AddImage(picture, compression);
            page->ShowImage(index, 0, 0, page->Width(), page->Height(), 0);
            return;
        }
        int start = 0;
        long double y = 0;
        while (start < h - 1) {
            const int rows = start + kTiffBandRows < h - 1 ? kTiffBandRows : h - start;
            TBitmap band(pf32bit, w, rows);
            for (int r = 0; r < rows; ++r)
                std::copy_n(picture.ScanLine(start + r), static_cast<std::size_t>(w) * 4, band.ScanLine(r));
            PrepareTiffBitmap(band, compression);
            const int index = AddImage(band, compression);
            if (paintType == tptResizePage) {
                page->ShowImage(index, 0, y, w, rows, 0);
                y += rows - 1;
            } else {
                const long double s = static_cast<long double>(page->Width()) / w;
                page->ShowImage(index, 0, y, page->Width(), s * rows, 0);
                y += std::trunc(s * rows - 1);
            }
            start += rows - 1;
        }
    };

    // A picture libtiff decodes in part still goes in; its damaged part stays white and
    // libtiff's reason has gone to the error hook.
    tiff->ReadImage(picture);
    paintDirectory();
    while (tiff->ReadDirectory()) {
        tiff->ReadImage(picture);
        AddPage();
        paintDirectory();
    }
}

}  // namespace pagora
