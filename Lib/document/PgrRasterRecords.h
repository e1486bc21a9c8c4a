#pragma once
// The bitmaps of an enhanced metafile's raster records placed on a page as images, for
// TPgrEmfPatcher::RenderEmfDirect. Records come from the
// checked reader, which skips a record whose bitmap header or bits reach past the record, so
// nothing here is read beyond a record's end.

#include <pagora/PgrMetafileImages.h>
#include <pagora/PgrMetafile.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pagora {

class TBitmap;
struct TEmfRecord;

// Places the bitmaps of an enhanced metafile's raster records on a page, each as an image at the
// record's bounds (left, top) with the record's destination size, in page units as they stand:
//   EMR_BITBLT        the DIB at its own size; 1 bit per pixel becomes a CCITT Group 4 image,
//   EMR_STRETCHDIBITS 24 and 32 bits JPEG, the other depths Flate;
//   EMR_ALPHABLEND    the source blended onto white at the destination size with the record's
//                     blend function (a source without per-pixel alpha blends by the constant
//                     alpha alone), stored as JPEG.
// Negative extents are taken as their size; a record whose bitmap would be empty or larger
// than MaxBitmapPixels is skipped. Nothing but these bitmaps reaches the page.
class TPgrEmfEnhanced {
public:
    explicit TPgrEmfEnhanced(TPgrPage& page);

    bool Enhanced() const { return FEnhanced; }
    // Walks the metafile's records (nothing for null, an empty metafile or one whose header
    // cannot be read) and places their bitmaps.
    void ProcessEmf(const TMetafile* metaFile);

private:
    void EnumerateRecords();
    bool RasterRecord(const TEmfRecord& record);
    void PlaceBitBltRecord(const TEmfRecord& record);
    void PlaceStretchDIBitsRecord(const TEmfRecord& record);
    void PlaceAlphaBlendRecord(const TEmfRecord& record);
    void PlaceImage(const TBitmap& bitmap, TPgrImageCompressionType compression, const TEmfRecord& record,
                    std::int32_t cxDest, std::int32_t cyDest);

    TPgrPage* FPage;
    const TMetafile* FMetafile = nullptr;
    bool FEnhanced = true;
};

}  // namespace pagora
