#pragma once
// The drawing-target interface: the small set of drawing operations that the metafile walk
// talks to, with two back-ends, the PDF page (document/PgrPageTarget.cpp) and a cairo image
// surface (PgrRaster.h). One walk of the records, written once against this interface, serves
// both, so a metafile reaches a page and a bitmap through the same interpretation.
//
// Coordinates are target units, x to the right and y downwards from the target's top-left
// corner, as the page's API takes them; each back-end maps them to its own space (the page to
// PDF user space, the cairo target to pixels through its scale). Angles are degrees,
// counter-clockwise as seen on the target.
//
// The model is PDF's: a current path is built (MoveTo, LineTo, CurveTo, ClosePath, Rectangle),
// then painted (Stroke, Fill, FillAndStroke), used as a clip, or dropped (NewPath); painting
// and NewPath end the path, Clip leaves it to be painted or dropped next. Save and Restore
// bracket the graphics state: colours, line width, line ends and joins, dash and clip. Text
// is drawn in a font selected first, which the target resolves and measures in its own way (the
// page with its font resources, the cairo target with the face's own metrics); pictures arrive
// as bitmaps placed in a box. No call raises for a value it cannot use (a non-finite
// coordinate, an empty box): it is skipped, so hostile input reaches no back-end as NaN.
//
// The shape helpers below build their outlines from MoveTo, LineTo and CurveTo on any path
// sink, so the page and the cairo target draw the very same curves.

#include <pagora/PgrBitmap.h>
#include <pagora/PgrTypes.h>
#include "platform/PgrFontServices.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace pagora {

// Every value is finite: what a back-end asks before it takes a coordinate, a width or a size.
inline bool Finite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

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

// The font of the text that follows, as a picture asks for it. Face is 8-bit text of the system
// code page, as the page takes face names; the target resolves it to a face it can draw. Size
// is the em size and Point the length of one point of the picture's device, both in target
// units; Scaling the horizontal scaling of the glyphs and their advances, in percent.
struct TPgrFontChoice {
    std::string Face;
    TFontStyles Style;
    float Size = 0;
    float Scaling = 100;
    long double Point = 1;
};

// The characters of a piece of text: 8-bit codes of the system code page (Ansi), or UTF-16 units.
struct TPgrText {
    bool Ansi = false;
    std::string Bytes;
    std::u16string Units;
};

// The face a selected font resolved to (UTF-8) and its style.
struct TPgrResolvedFace {
    std::string Face;
    TFontStyles Style;
};

// One run of text in one font, as the cairo target fills it. The face is asked for by name,
// style and character set, as the page selects fonts; Size is the em size in target units. (X, Y) is the start of the run:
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
    // Whether the target can take these coordinates or lengths: a call with one it cannot take
    // is skipped. Every finite value, unless the target's numbers have a narrower range.
    virtual bool Takes(std::initializer_list<double> values) { return Finite(values); }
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
    virtual void SetLineCap(TLineCapStyle cap) = 0;
    virtual void SetLineJoin(TLineJoinStyle join) = 0;
    // Dash lengths in target units; an empty array draws solid lines.
    virtual void SetDash(const std::vector<float>& dashes, float phase) = 0;
    virtual void SetFillColor(TColor color) = 0;
    virtual void SetStrokeColor(TColor color) = 0;

    // Lines wider than this, in target units, are drawn with butt ends and mitred joins whatever
    // the pen asks: readers take minutes over round or square ends that wide (one per dash), and
    // butt ones cost them nothing. No bound unless the target sets one.
    virtual float WidestShapedLine() const { return std::numeric_limits<float>::infinity(); }

    // Text. A target without text (these defaults) draws none and measures nothing.
    // Selects the font of the text that follows.
    virtual void SelectFont(const TPgrFontChoice&) {}
    // The face the font selected resolved to: glyph indices of a picture are read against it.
    virtual TPgrResolvedFace FontFace() { return {}; }
    // The advance of the text in the font selected, in target units.
    virtual long double TextWidth(const TPgrText&) { return 0; }
    // The ascent and the descent of the font selected, in target units.
    virtual void FontExtent(long double& ascent, long double& descent) { ascent = descent = 0; }
    // Fills the text in the font selected and the fill colour, (x, y) the top-left corner of its
    // first cell, turned by angle degrees counter-clockwise about that corner; underlined and
    // struck out as the font's style says.
    virtual void ShowText(float, float, long double, const TPgrText&) {}
    // The bitmap stretched into the box with top-left corner (x, y) and size w x h, turned by
    // angle degrees counter-clockwise about the box's lower-left corner, as the page places
    // images. A negative size mirrors. A mask, a 1-bit bitmap of the same size, leaves out the
    // pixels where it is white, as the page's image masks do.
    virtual void DrawBitmap(const TBitmap& bitmap, float x, float y, float w, float h, float angle,
                            const TBitmap* mask = nullptr) = 0;
};

// A target in front of another that holds the segments of the path being built until the
// paint, clip or NewPath that ends it, and passes every other call at once. A PDF content stream
// allows nothing but path construction between the first segment and the operator that ends
// the path, while a metafile may change its pen, brush or clip between building a path and
// painting it. Behind the hold, the target receives the state, then the whole path, then what
// ends it; as colours, line width, dash and clip apply when a path is painted, the picture is
// the same. Text and bitmaps pass at once too, and the held path stays held across them.
//
// The path does not belong to the graphics state: Save and Restore pass with the path still
// held, as in both back-ends. The hold keeps every path the target gets well formed: a segment
// with a value the target cannot take is skipped here (as the target would skip it), a LineTo
// or CurveTo without a current point starts its figure as cairo does (a move to the line's end,
// or to the curve's first control point), and a ClosePath without one is dropped.
class TPgrPathHold : public IPgrDrawTarget {
public:
    explicit TPgrPathHold(IPgrDrawTarget& target) : FTarget(target) {}

    bool Takes(std::initializer_list<double> values) override { return FTarget.Takes(values); }

    void MoveTo(float x, float y) override;
    void LineTo(float x, float y) override;
    void CurveTo(float x1, float y1, float x2, float y2, float x3, float y3) override;
    void ClosePath() override;
    void Rectangle(float x, float y, float x1, float y1) override;
    void NewPath() override;
    void Stroke() override;
    void Fill(TPgrFillRule rule) override;
    void FillAndStroke(TPgrFillRule rule) override;
    void Clip(TPgrFillRule rule) override;

    void Save() override { FTarget.Save(); }
    void Restore() override { FTarget.Restore(); }
    void SetLineWidth(float width) override { FTarget.SetLineWidth(width); }
    void SetLineCap(TLineCapStyle cap) override { FTarget.SetLineCap(cap); }
    void SetLineJoin(TLineJoinStyle join) override { FTarget.SetLineJoin(join); }
    void SetDash(const std::vector<float>& dashes, float phase) override { FTarget.SetDash(dashes, phase); }
    void SetFillColor(TColor color) override { FTarget.SetFillColor(color); }
    void SetStrokeColor(TColor color) override { FTarget.SetStrokeColor(color); }
    float WidestShapedLine() const override { return FTarget.WidestShapedLine(); }
    void SelectFont(const TPgrFontChoice& font) override { FTarget.SelectFont(font); }
    TPgrResolvedFace FontFace() override { return FTarget.FontFace(); }
    long double TextWidth(const TPgrText& text) override { return FTarget.TextWidth(text); }
    void FontExtent(long double& ascent, long double& descent) override { FTarget.FontExtent(ascent, descent); }
    void ShowText(float x, float y, long double angle, const TPgrText& text) override {
        FTarget.ShowText(x, y, angle, text);
    }
    void DrawBitmap(const TBitmap& bitmap, float x, float y, float w, float h, float angle,
                    const TBitmap* mask = nullptr) override {
        FTarget.DrawBitmap(bitmap, x, y, w, h, angle, mask);
    }

    // The held path has a current point: a LineTo or CurveTo now continues a figure.
    bool HasCurrentPoint() const { return FCurrent; }
    // Drops the held segments without a word to the target: a path that is never painted.
    void Discard();

    // One held segment: what it is and its coordinates.
    struct TSegment {
        enum TOp : std::uint8_t { opMove, opLine, opCurve, opClose, opRect } Op;
        float V[6];
    };
    // The segments held now, to build the same path again later.
    const std::vector<TSegment>& Segments() const { return FHeld; }
    // Holds segments taken from Segments() after those held now.
    void Append(const std::vector<TSegment>& segments);

    // While one lives, the segments held so far wait aside: a figure built through the hold in
    // the meantime is painted and ended on its own, and the held path comes back afterwards.
    // For drawing that is not part of a pending path (a text background, a bitmap's box).
    class TAside {
    public:
        explicit TAside(TPgrPathHold& hold);
        ~TAside();
        TAside(const TAside&) = delete;
        TAside& operator=(const TAside&) = delete;

    private:
        TPgrPathHold& FHold;
        std::vector<TSegment> FHeld;
        bool FCurrent;
    };

private:
    void Flush();

    IPgrDrawTarget& FTarget;
    std::vector<TSegment> FHeld;
    bool FCurrent = false;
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
