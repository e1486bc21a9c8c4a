/*
 * Turns a picture into a PDF image object, with the encoded samples in Stream and their
 * description in Dictionary. The constructor picks the encoder from the compression code, and
 * FillDictionary then writes the entries a reader needs to decode that same data, so the two must
 * agree on filter, bit depth and colour space. FIsMask is shared between them and has to be set
 * before the dictionary is filled. MakeIndexedColorSpace is used only for Flate images with a
 * palette, and it raises out of the constructor when that palette is empty.
 */
#include "PgrImage.h"

#include "PgrCCITT.h"
#include "PgrZLib.h"
#include "platform/PgrBitmap.h"
#include "platform/PgrJpeg.h"

namespace pagora {

TPgrImage::TPgrImage(const TGraphic& image, int compression, bool isMask, std::unique_ptr<TPgrLink> maskLink,
                     const std::string& name, int jpegQuality) {
    // A mask is stored as one-bit CCITT data whatever compression the caller asked for.
    if (isMask) {
        FIsMask = true;
        compression = kImageCCITT42;
    }
    switch (compression) {
        case kImageJpeg: {
            TJPEGImage jpeg;
            jpeg.Assign(image);
            jpeg.SetCompressionQuality(static_cast<TJPEGQualityRange>(jpegQuality));
            FillDictionary(jpeg.Width(), jpeg.Height(), compression, name, std::move(maskLink), nullptr,
                           jpeg.Components(), jpeg.AdobeInverted());
            try {
                jpeg.SaveToStream(Stream);
            } catch (const std::exception&) {
                // A failed save may have left part of the data behind; clearing it leaves an empty
                // stream beside the dictionary already filled above.
                Stream.Clear();
            }
            Stream.SetPosition(0);
            break;
        }
        case kImageFlate: {
            TBitmap copy;
            copy.Assign(image);
            const int bits = copy.BitsPerPixel();
            const bool indexed = bits <= 8;
            // Two layouts are enough from here on: sources of up to 8 bits become one palette
            // index per pixel, and deeper ones become three bytes per pixel.
            copy.SetPixelFormat(indexed ? pf8bit : pf24bit);
            const auto w = static_cast<std::size_t>(copy.Width());
            std::string samples;
            samples.reserve(w * static_cast<std::size_t>(copy.Height()) * (indexed ? 1 : 3));
            for (int y = 0; y < copy.Height(); ++y) {
                const std::uint8_t* row = copy.ScanLine(y);
                if (indexed) {
                    // Just the w index bytes of the row are copied, so no padding at the end of a
                    // scan line gets into the samples.
                    samples.append(reinterpret_cast<const char*>(row), w);
                } else {
                    // The bitmap holds blue, green, red; PDF wants red first.
                    for (std::size_t x = 0; x < w; ++x) {
                        samples += static_cast<char>(row[3 * x + 2]);
                        samples += static_cast<char>(row[3 * x + 1]);
                        samples += static_cast<char>(row[3 * x]);
                    }
                }
            }
            if (!samples.empty()) {
                TMemoryStream packed;
                TZCompressionStream z(packed, zcMax);
                z.WriteString(samples);
                // The compressor has to be finished before packed is read, or the tail of the
                // compressed data would be lacking.
                z.Finish();
                try {
                    Stream.WriteBuffer(packed.Memory(), static_cast<std::size_t>(packed.Size()));
                } catch (const std::exception&) {
                    Stream.Clear();
                }
                Stream.SetPosition(0);
            }
            // The address of copy is passed for its palette, so this call must stay inside the
            // block where copy lives.
            FillDictionary(copy.Width(), copy.Height(), compression, name, std::move(maskLink),
                           indexed ? &copy : nullptr, 3, false);
            break;
        }
        default: {
            const int width = image.Width(), height = image.Height();
            try {
                TVCCITTCompression encoder;
                // Codes other than the two named ones fall to 42, matching the K of -1 that
                // FillDictionary writes for them.
                const int kind = compression == kImageCCITT31 ? 31 : compression == kImageCCITT32 ? 32 : 42;
                encoder.CompressImage(image, kind, Stream);
            } catch (const std::exception&) {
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
    // The filter is written as an array with one name, which pairs with the one-element
    // DecodeParms array below. The lambda's own name parameter hides the outer one, which is still
    // needed for the last entry.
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
        if (indexedBitmap)
            d.AddValue("ColorSpace", MakeIndexedColorSpace(*indexedBitmap));
        else
            d.AddNameValue("ColorSpace", "DeviceRGB");
    } else {
        // PDF does not allow a colour space on an image mask, since its bits only choose where to
        // paint.
        if (!FIsMask) d.AddNameValue("ColorSpace", "DeviceGray");
        filter("CCITTFaxDecode");
    }
    d.AddIntegerValue("Width", width);
    d.AddIntegerValue("Height", height);
    // This relies on the numeric order of the codes: JPEG and Flate must not exceed kImageFlate,
    // and the CCITT codes must lie above it.
    d.AddIntegerValue("BitsPerComponent", code <= kImageFlate ? 8 : 1);
    if (code == kImageJpeg && jpegComponents == 4 && jpegInverted) {
        // Adobe writes CMYK JPEG data inverted.
        auto decode = std::make_unique<TPgrArrayObject>(&d);
        // Writes 1 0 four times, one pair per CMYK component, so that a sample of 0 decodes to 1
        // and the highest sample to 0.
        for (int i = 0; i < 4; ++i) {
            decode->AddIntegerValue(1);
            decode->AddIntegerValue(0);
        }
        d.AddValue("Decode", std::move(decode));
    }
    if (code >= kImageCCITT31) {
        auto parms = std::make_unique<TPgrArrayObject>(&d);
        auto p = std::make_unique<TPgrDictionaryObject>(parms.get());
        // K tells the decoder the scheme: 0 is one-dimensional Group 3, a positive value mixed
        // Group 3, and a negative one Group 4. It has to match the kind given to the encoder.
        p->AddIntegerValue("K", code == kImageCCITT31 ? 0 : code == kImageCCITT32 ? 1 : -1);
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
    if (palette.empty()) throw Exception(SPaletteError);
    auto arr = std::make_unique<TPgrArrayObject>(Dictionary.get());
    arr->AddNameValue("Indexed");
    arr->AddNameValue("DeviceRGB");
    // The operand is the highest index, not the count, so 255 calls for exactly 256 table entries.
    arr->AddIntegerValue(255);
    static const char hex[] = "0123456789ABCDEF";
    std::string digits;
    digits.reserve(256 * 7);
    for (std::size_t i = 0; i < 256; ++i) {
        // Slots past the palette's own entries are black; no pixel refers to them.
        const TColor c = i < palette.size() ? palette[i] : 0;
        // Red sits in the lowest byte of a TColor, so shifting by 0, 8 and 16 gives red, green,
        // blue. For example, 0x0000FF becomes "FF0000".
        for (int shift : {0, 8, 16}) {
            const int v = (c >> shift) & 0xFF;
            digits += hex[v >> 4];
            digits += hex[v & 15];
        }
        // PDF skips white space inside a hex string, so the space only separates entries; with six
        // digits it makes the 7 characters reserved per entry.
        digits += ' ';
    }
    arr->AddObject(std::make_unique<TPgrStringObject>(arr.get(), digits, true));
    return arr;
}

}  // namespace pagora
