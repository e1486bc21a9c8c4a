#pragma once
// Metafile pictures placed on a page as images, instead of being converted into page operators.
//
// A whole picture (an enhanced or a Windows metafile) is painted into a white bitmap by the
// converter's own walk of its records (PlayEnhMetaFile) and added to the page's document as one
// JPEG image at the document's JpegQuality: three times the metafile's pixel size for an
// enhanced metafile, twice for a Windows one. The image keeps the picture's aspect ratio and
// fills at most 85 % of the page's width and height; it is centred or placed at a given point.
// A picture so large that the factor would make a bitmap of more than MaxRenderPixels pixels is
// painted at a lower factor; its place and size on the page stay the same.
//
// TPgrEmfPatcher::RenderEmfDirect places only the bitmaps an enhanced metafile holds (its
// EMR_BITBLT, EMR_STRETCHDIBITS and EMR_ALPHABLEND records), each at the record's own box.
//
// Nothing here owns what it is given: pages and metafiles are borrowed for the call; the
// images belong to the document. Every bitmap made here is freed before a call returns.

#include <pagora/PgrTypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pagora {

class TPgrPage;
class TMetafile;

// The largest bitmap a whole picture is painted into, in pixels (width times height): 2^24,
// 48 MB at 24 bits, which holds an A4 page at the screen's density three times over.
inline constexpr std::int64_t MaxRenderPixels = std::int64_t{1} << 24;

// Whether enhanced metafiles given to ShowMetafileAsImage are painted by playing their records
// (true) or the way a Windows metafile is. Process-wide, true from program start.
bool EnhancedRendering();
// Sets EnhancedRendering true.
void EnableEnhancedRendering();

// Shows the picture as an image on the page: an enhanced metafile through
// TPgrEmfPatcher::RenderEmfAsBitmap while EnhancedRendering is true, anything else through
// RenderWmfAsBitmap. A null metafile does nothing. The short form centres the picture.
void ShowMetafileAsImage(TPgrPage& page, const TMetafile* metaFile);
void ShowMetafileAsImage(TPgrPage& page, const TMetafile* metaFile, TPgrMetafilePosition position, float x, float y);

// Class operations on metafile pictures; never instantiated. Those that take a metafile do
// nothing for a null one. Errors of loading, painting and adding images reach the caller.
class TPgrEmfPatcher {
public:
    TPgrEmfPatcher() = delete;

    // Paints the picture into a bitmap three times its pixel size and places it. With
    // pw, ph the page's Width and Height and mw, mh the picture's, the scale is the smaller of
    // 0.85 pw / mw and 0.85 ph / mh; mpCenter centres the scaled picture, mpLeftTop and
    // mpCustom put its top-left corner at (x, y), any other position at (0, 0). A picture
    // without width or height places nothing.
    static void RenderEmfAsBitmap(TPgrPage& page, const TMetafile* metaFile);
    static void RenderEmfAsBitmap(TPgrPage& page, const TMetafile* metaFile, TPgrMetafilePosition position, float x,
                                  float y);
    // The same at twice the pixel size.
    static void RenderWmfAsBitmap(TPgrPage& page, const TMetafile* metaFile, TPgrMetafilePosition position, float x,
                                  float y);

    // A Windows metafile goes to RenderWmfAsBitmap; an enhanced one to RenderEmfAsBitmap, with
    // x and y passed as 0 for mpCenter, as given for mpLeftTop and mpCustom, and not at all for
    // any other position. EnhancedRendering is not consulted.
    static void EnhancedShowMetafile(TPgrPage& page, const TMetafile* metaFile);
    static void EnhancedShowMetafile(TPgrPage& page, const TMetafile* metaFile, TPgrMetafilePosition position,
                                     float x, float y);

    // A Windows metafile is shown centred as ShowMetafileAsImage shows it; of an enhanced one
    // only the bitmaps of its raster records are placed, each in the record's box.
    static void RenderEmfDirect(TPgrPage& page, const TMetafile* metaFile);

    // Writes the EMF file emfFile again as a Windows metafile beside it, under its name with
    // the extension replaced by ".wmf", and returns that name. Raises Exception with
    // "EMF file does not exist: " and the name when there is no such file, and with
    // "EMF file would be overwritten by its WMF copy: " and the name when that name is the EMF
    // file itself (its extension is ".wmf" already), which would be replaced by its own copy.
    static std::string ConvertEmfToWmf(const std::string& emfFile);

    // False for a missing file; true for a file named with the extension .emf in any case,
    // whatever it holds; otherwise whether the file loads as an enhanced metafile (a file that
    // does not load at all gives false).
    static bool IsMetafileEMF(const std::string& fileName);
};

}  // namespace pagora
