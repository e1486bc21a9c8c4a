/*
 * Builds a PDF image object: the storage code selects an encoder, the encoded bytes go into
 * Stream, and the dictionary tells a reader how to decode them. The constructor has one branch for
 * JPEG, one for zlib-compressed samples and one for CCITT coding. They share FillDictionary, which
 * reads FIsMask, so that flag must be set first. Encoding errors are caught beside the encoder and
 * only empty the data, while errors from preparing the picture or filling the dictionary reach the
 * caller.
 */
#include "images/PgrImageObject.h"

#include "images/PgrCCITT.h"
#include "core/PgrZLib.h"
#include <pagora/PgrBitmap.h>
#include <pagora/PgrJpeg.h>

#include <cstring>

namespace pagora {

namespace {

// The samples of an 8-bit (palette indices) or 24-bit bitmap, rows from the top without
// padding; a 24-bit bitmap's blue, green, red pixels become red, green, blue.
std::string PackedSamples(const TBitmap& bitmap, bool indexed) {
    const auto w = static_cast<std::size_t>(bitmap.Width());
    const auto h = static_cast<std::size_t>(bitmap.Height());
    // Counts pixel bytes only, so any padding at the end of a bitmap row is left out of the copy.
    const std::size_t rowBytes = w * (indexed ? 1 : 3);
    // A picture of zero width or height gives an empty string, which the constructor tests for.
    std::string samples(rowBytes * h, '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(samples.data());
    for (std::size_t y = 0; y < h; ++y, out += rowBytes) {
        const std::uint8_t* row = bitmap.ScanLine(static_cast<int>(y));
        if (indexed) {
            std::memcpy(out, row, rowBytes);
            continue;
        }
        for (std::size_t i = 0; i < rowBytes; i += 3) {
            // The bytes 10, 20, 30 of a pixel come out as 30, 20, 10.
            out[i] = row[i + 2];
            out[i + 1] = row[i + 1];
            out[i + 2] = row[i];
        }
    }
    return samples;
}

}  // namespace

TPgrImage::TPgrImage(const TGraphic& image, int compression, bool isMask, std::unique_ptr<TPgrLink> maskLink,
                     const std::string& name, int jpegQuality) {
    if (isMask) {
        FIsMask = true;
        // Replaces the requested code before the switch, so both the encoder and the dictionary
        // use Group 4.
        compression = kImageCCITT42;
    }
    switch (compression) {
        case kImageJpeg: {
            TJPEGImage jpeg;
            jpeg.Assign(image);
            jpeg.SetCompressionQuality(static_cast<TJPEGQualityRange>(jpegQuality));
            // Kept outside the try block, so a failure here is not mistaken for a failed save.
            FillDictionary(jpeg.Width(), jpeg.Height(), compression, name, std::move(maskLink), nullptr,
                           jpeg.Components(), jpeg.AdobeInverted());
            try {
                jpeg.SaveToStream(Stream);
            } catch (const std::exception&) {
                // Discards whatever was written before the failure, so no partial JPEG data
                // remains.
                Stream.Clear();
            }
            Stream.SetPosition(0);
            break;
        }
        case kImageFlate: {
            // A bitmap already in the form the samples are taken from is read in place; any
            // other picture is converted in a copy first.
            const auto* source = dynamic_cast<const TBitmap*>(&image);
            // Declared outside the if because source may point to it until FillDictionary has read
            // its palette.
            TBitmap copy;
            if (!source || (source->PixelFormat() != pf8bit && source->PixelFormat() != pf24bit)) {
                copy.Assign(image);
                // Up to 8 bits per pixel become palette indices and deeper pictures become 24-bit,
                // the two layouts PackedSamples handles.
                copy.SetPixelFormat(copy.BitsPerPixel() <= 8 ? pf8bit : pf24bit);
                source = &copy;
            }
            const bool indexed = source->PixelFormat() == pf8bit;
            const std::string samples = PackedSamples(*source, indexed);
            if (!samples.empty()) {
                try {
                    Stream.WriteString(TZBufferDeflater().Compress(samples));
                } catch (const std::exception&) {
                    Stream.Clear();
                }
                Stream.SetPosition(0);
            }
            // Takes the size and palette from source, the bitmap whose samples were packed. The
            // component count of 3 plays no part for this code.
            FillDictionary(source->Width(), source->Height(), compression, name, std::move(maskLink),
                           indexed ? source : nullptr, 3, false);
            break;
        }
        default: {
            const int width = image.Width(), height = image.Height();
            try {
                TVCCITTCompression encoder;
                // Translates the storage code to the number CompressImage expects: 2 to 31, 3 to
                // 32, and 4 to 42.
                const int kind = compression == kImageCCITT31 ? 31 : compression == kImageCCITT32 ? 32 : 42;
                encoder.CompressImage(image, kind, Stream);
            } catch (const std::exception&) {
                // A picture that is not 1-bit raises in CompressImage and also ends here, with
                // empty data but still a dictionary.
                Stream.Clear();
            }
            Stream.SetPosition(0);
            FillDictionary(width, height, compression, name, std::move(maskLink), nullptr, 1, false);
            break;
        }
    }
}

void TPgrImage::FillDictionary(int width, int height, int code, const std::string& name,
                               std::unique_ptr<TPgrLink> maskLink, const TBitmap* indexedBitmap, int jpegComponents,
                               bool jpegInverted) {
    TPgrDictionaryObject& d = *Dictionary;
    d.AddNameValue("Type", "XObject");
    d.AddNameValue("Subtype", "Image");
    // Writes the filter as an array of one name, to match the one-element DecodeParms array of the
    // CCITT case.
    const auto filter = [&](const char* name) {
        auto arr = std::make_unique<TPgrArrayObject>(&d);
        arr->AddNameValue(name);
        d.AddValue("Filter", std::move(arr));
    };
    if (code == kImageJpeg) {
        // The colour space follows the JPEG data's own components.
        d.AddNameValue("ColorSpace", jpegComponents == 1 ? "DeviceGray" : jpegComponents == 4 ? "DeviceCMYK" : "DeviceRGB");
        filter("DCTDecode");
    } else if (code == kImageFlate) {
        filter("FlateDecode");
        // A palette bitmap's samples are indices and need its colours beside them; without one the
        // samples are already RGB triples.
        if (indexedBitmap)
            d.AddValue("ColorSpace", MakeIndexedColorSpace(*indexedBitmap));
        else
            d.AddNameValue("ColorSpace", "DeviceRGB");
    } else {
        // A stencil mask only marks where to paint and carries no colours, so PDF allows it no
        // colour space.
        if (!FIsMask) d.AddNameValue("ColorSpace", "DeviceGray");
        filter("CCITTFaxDecode");
    }
    d.AddIntegerValue("Width", width);
    d.AddIntegerValue("Height", height);
    // Samples are 8 bits for codes 0 and 1, palette indices included, and 1 bit for CCITT data.
    d.AddIntegerValue("BitsPerComponent", code <= kImageFlate ? 8 : 1);
    if (code == kImageJpeg && jpegComponents == 4 && jpegInverted) {
        // Adobe writes CMYK JPEG data inverted.
        auto decode = std::make_unique<TPgrArrayObject>(&d);
        // Each pair 1 0 reverses the range of one of the four inks, so a stored 0 is read as full
        // ink.
        for (int i = 0; i < 4; ++i) {
            decode->AddIntegerValue(1);
            decode->AddIntegerValue(0);
        }
        d.AddValue("Decode", std::move(decode));
    }
    if (code >= kImageCCITT31) {
        auto parms = std::make_unique<TPgrArrayObject>(&d);
        auto p = std::make_unique<TPgrDictionaryObject>(parms.get());
        // The sign of K tells the decoder the scheme: 0 for one-dimensional rows, positive for
        // Group 3 with tagged rows, negative for Group 4.
        p->AddIntegerValue("K", code == kImageCCITT31 ? 0 : code == kImageCCITT32 ? 1 : -1);
        // Must be the width used in coding, since the decoder finds the end of each row by
        // counting pixels.
        p->AddIntegerValue("Columns", width);
        p->AddIntegerValue("Rows", height);
        parms->AddObject(std::move(p));
        d.AddValue("DecodeParms", std::move(parms));
    }
    if (FIsMask) d.AddBooleanValue("ImageMask", true);
    if (maskLink) d.AddValue("Mask", std::move(maskLink));
    d.AddNameValue("Name", name);
}

std::unique_ptr<TPgrArrayObject> TPgrImage::MakeIndexedColorSpace(const TBitmap& bitmap) {
    const auto& palette = bitmap.Palette();
    // Raised outside the constructor's try blocks, so the caller gets this error and no image is
    // built.
    if (palette.empty()) throw Exception(SPaletteError);
    auto arr = std::make_unique<TPgrArrayObject>(Dictionary.get());
    arr->AddNameValue("Indexed");
    arr->AddNameValue("DeviceRGB");
    // The highest index, not the number of entries; the table below therefore always has 256
    // colours.
    arr->AddIntegerValue(255);
    static const char hex[] = "0123456789ABCDEF";
    std::string digits;
    // Each colour takes six hex digits and a space.
    digits.reserve(256 * 7);
    for (std::size_t i = 0; i < 256; ++i) {
        // Slots past the palette's own entries are black; no pixel refers to them.
        const TColor c = i < palette.size() ? palette[i] : 0;
        // The lowest byte of a TColor is red, so 0x0000FF is written as FF0000, in the order
        // DeviceRGB expects.
        for (int shift : {0, 8, 16}) {
            const int v = (c >> shift) & 0xFF;
            digits += hex[v >> 4];
            digits += hex[v & 15];
        }
        digits += ' ';
    }
    arr->AddObject(std::make_unique<TPgrStringObject>(arr.get(), digits, true));
    return arr;
}

}  // namespace pagora
