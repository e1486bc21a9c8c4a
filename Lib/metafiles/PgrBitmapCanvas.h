#pragma once
// The bitmap canvas: a canvas that paints into a bitmap through the cairo target (PgrRaster.h),
// drawn the way the platform's canvas draws, and plays metafiles there through the converter.

#include <pagora/PgrCanvas.h>
#include "metafiles/PgrRaster.h"

namespace pagora {

// A canvas painting into a bitmap (borrowed). The same calls as on a metafile canvas, drawn
// the way the platform's canvas draws them: boxes exclude their right and bottom edges, the
// pen is centred on the outline, text is filled in the font colour on an opaque background box
// when the brush is solid.
class TBitmapCanvas : public TCanvas {
public:
    explicit TBitmapCanvas(TBitmap& bitmap);
    ~TBitmapCanvas() override;
    // Writes the painting into the bitmap.
    void Flush();

    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void Polygon(const std::vector<TPoint>& points) override;
    void Polyline(const std::vector<TPoint>& points) override;
    void PolyBezier(const std::vector<TPoint>& points) override;
    void Rectangle(int x1, int y1, int x2, int y2) override;
    void Ellipse(int x1, int y1, int x2, int y2) override;
    void RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) override;
    void TextOut(int x, int y, const std::u16string& text) override;
    using TCanvas::TextOut;
    void StretchDraw(const TRect& box, const TBitmap& bitmap) override;
    // Plays the metafile's records into the box through the converter's walk.
    void StretchDraw(const TRect& box, const TMetafile& metafile) override;

private:
    void ApplyPen();
    bool PenVisible();
    void PaintClosed(TPgrFillRule rule);
    TCairoTarget FTarget;
};

}  // namespace pagora
