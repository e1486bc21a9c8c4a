#pragma once
// The drawing-target interface: the small set of drawing operations that the metafile walk
// talks to, with two back-ends, the PDF page and a cairo image surface (PgrRaster.h). One walk
// of the records, written once against this interface, serves both, so a metafile reaches a
// page and a bitmap through the same interpretation.
//
// Coordinates are target units, x to the right and y downwards from the target's top-left
// corner, as the page's API takes them; each back-end maps them to its own space (the page to
// PDF user space, the cairo target to pixels through its scale). Angles are degrees,
// counter-clockwise as seen on the target.
//
// The model is PDF's: a current path is built (MoveTo, LineTo, CurveTo, ClosePath, Rectangle),
// then painted (Stroke, Fill, FillAndStroke), used as a clip, or dropped (NewPath); painting
// and NewPath end the path, Clip leaves it to be painted or dropped next. Save and Restore
// bracket the graphics state: colours, line width, dash and clip. Text arrives as glyph runs,
// pictures as bitmaps placed in a box. No call raises for a value it cannot use (a non-finite
// coordinate, an empty box): it is skipped, so hostile input reaches no back-end as NaN.
//
// The shape helpers below build their outlines from MoveTo, LineTo and CurveTo on any path
// sink, so the page and the cairo target draw the very same curves.

#include "PgrBitmap.h"
#include "PgrFontServices.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pagora {

// Where path segments go.
class IPgrPathSink {
public:
    virtual ~IPgrPathSink() = default;
    virtual void MoveTo(float x, float y) = 0;
    virtual void LineTo(float x, float y) = 0;
    // A cubic Bezier segment from the current point through two control points to (x3, y3).
    virtual void CurveTo(float x1, float y1, float x2, float y2, float x3, float y3) = 0;
    virtual void ClosePath() = 0;
};

// Nonzero winding or even-odd, for fills and clips.
enum TPgrFillRule { frWinding, frEvenOdd };

// One run of text in one font. The face is asked for by name, style and character set, as the
// page selects fonts; Size is the em size in target units. (X, Y) is the start of the run:
// its baseline when Baseline is set, otherwise the top of the font's ascent. When Advances is
// not empty it holds one advance per unit of Text in target units, and the glyphs are placed by
// it; otherwise the face's own advances apply. Text holds UTF-16 units, or glyph indices of
// the face when GlyphIndices is set.
struct TPgrGlyphRun {
    std::string FaceName;  // UTF-8
    TFontStyles Style;
    std::uint8_t Charset = 0;
    float Size = 0;
    float X = 0;
    float Y = 0;
    bool Baseline = true;
    float Angle = 0;
    std::u16string Text;
    bool GlyphIndices = false;
    float Scaling = 100;  // horizontal scaling of the glyphs and their advances, in percent
    std::vector<float> Advances;
};

class IPgrDrawTarget : public IPgrPathSink {
public:
    // A closed rectangle subpath with corners (x, y) and (x1, y1).
    virtual void Rectangle(float x, float y, float x1, float y1) = 0;
    // Ends the path without painting it.
    virtual void NewPath() = 0;
    virtual void Stroke() = 0;
    virtual void Fill(TPgrFillRule rule) = 0;
    virtual void FillAndStroke(TPgrFillRule rule) = 0;
    // Intersects the clip with the current path; the path stays for the next paint or NewPath.
    virtual void Clip(TPgrFillRule rule) = 0;

    virtual void Save() = 0;
    // Returns to the state of the matching Save; without one it does nothing.
    virtual void Restore() = 0;

    virtual void SetLineWidth(float width) = 0;
    // Dash lengths in target units; an empty array draws solid lines.
    virtual void SetDash(const std::vector<float>& dashes, float phase) = 0;
    virtual void SetFillColor(TColor color) = 0;
    virtual void SetStrokeColor(TColor color) = 0;

    // Fills the glyphs of the run in the fill colour.
    virtual void ShowGlyphs(const TPgrGlyphRun& run) = 0;
    // The bitmap stretched into the box with top-left corner (x, y) and size w x h, turned by
    // angle degrees counter-clockwise about the box's lower-left corner, as the page places
    // images. A negative size mirrors.
    virtual void DrawBitmap(const TBitmap& bitmap, float x, float y, float w, float h, float angle) = 0;
};

// A point in target units.
struct TPgrPointF {
    long double X = 0;
    long double Y = 0;
};

namespace shapes {
// An ellipse in the box with top-left corner (x, y) and size w x h: four curves from the left
// point round over the top, control points at 0.55 of the radii.
void Ellipse(IPgrPathSink& sink, float x, float y, long double w, long double h);
// A rectangle from (x1, y1) to (x2, y2) with corners of x3 by y3 (the corner ellipse's width
// and height), closed.
void RoundRect(IPgrPathSink& sink, int x1, int y1, int x2, int y2, int x3, int y3);
// An elliptic arc in the box (x1, y1)-(x2, y2), counter-clockwise from the ray towards point 4
// to the ray towards point 3, in curves of at most a quarter turn. Returns its first point.
TPgrPointF Arc(IPgrPathSink& sink, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4);
// The arc, then lines from its end to the box's centre and from its start to the centre.
void Pie(IPgrPathSink& sink, long double x1, long double y1, long double x2, long double y2, long double x3,
         long double y3, long double x4, long double y4);
}  // namespace shapes

}  // namespace pagora
