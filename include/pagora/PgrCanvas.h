#pragma once
// Canvases: the drawing surface that the page canvas, the barcode component and the samples
// draw on, with its pen, brush and font.
//
// TCanvas is the common interface; TMetafileCanvas records every call as records of the
// published EMF format into a TMetafile, and TBitmapCanvas (PgrBitmapCanvas.h) paints the same calls
// into a TBitmap. Coordinates are integer pixels of the canvas, origin top-left, y downwards.
//
// The metafile canvas records as the platform's own canvas does, so a converter that reads the
// records sees what it would see from there: the pen, brush and font are created and selected
// when a call first needs them (the defaults included: a rectangle drawn on a fresh canvas is
// outlined by the black one-pixel pen and filled by the white brush), an object that changed is
// created again in the lowest free slot of the object table, selected, and the one it replaces
// deleted; selecting a brush also sets the background colour and mode (opaque for a solid brush,
// transparent otherwise); selecting a font sets the text colour. TextOut is EMR_EXTTEXTOUTW with
// the rectangle (0, 0, -1, -1), no options and a spacing array holding each character's
// advance, so the spacing values add up to TextWidth. When the canvas is finished the metafile
// gets the records, a header with bounds, frame, nHandles, nRecords and nBytes, and, unless its
// size was set before, the size of what was drawn.

#include <pagora/PgrBitmap.h>
#include <pagora/PgrMetafile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pagora {

class TFontFace;

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };
// Raised by the style setters for a value of the type beyond its named values (and by
// TFont::SetStyle, SInvalidFontStyleValue); %s is the value. The old style stays.
inline constexpr const char* SInvalidPenStyleValue = "Invalid pen style value: %s.";
inline constexpr const char* SInvalidBrushStyleValue = "Invalid brush style value: %s.";

// The colour a record carries for a TColor: system colours (negative values) become black.
std::uint32_t ColorToRGB(TColor color);

class TPen {
public:
    TColor Color() const { return FColor; }
    void SetColor(TColor value) { FColor = value; }
    int Width() const { return FWidth; }
    void SetWidth(int value) { FWidth = value < 0 ? 0 : value; }
    TPenStyle Style() const { return FStyle; }
    void SetStyle(TPenStyle value);

private:
    TColor FColor = clBlack;
    int FWidth = 1;
    TPenStyle FStyle = psSolid;
};

class TBrush {
public:
    TColor Color() const { return FColor; }
    void SetColor(TColor value) { FColor = value; }
    TBrushStyle Style() const { return FStyle; }
    void SetStyle(TBrushStyle value);

private:
    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
};

// A font by name, size and style. Size is in points; Height is the character height in pixels
// of PixelsPerInch, negative as the platform keeps it (Height = -Size * PixelsPerInch / 72).
class TFont {
public:
    const std::string& Name() const { return FName; }  // UTF-8
    void SetName(const std::string& value) { FName = value; }
    int Size() const;
    void SetSize(int points);
    int Height() const { return FHeight; }
    void SetHeight(int value) { FHeight = value; }
    int PixelsPerInch() const { return FPpi; }
    // Keeps the point size: the height is worked out again at the new density.
    void SetPixelsPerInch(int value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value) { FColor = value; }
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles value);
    std::uint8_t Charset() const { return FCharset; }
    void SetCharset(std::uint8_t value) { FCharset = value; }
    // Angle of the baseline in tenths of a degree, counter-clockwise.
    int Orientation() const { return FOrientation; }
    void SetOrientation(int value) { FOrientation = value; }

private:
    std::string FName = "Arial";
    int FPpi = 96;
    int FHeight = -11;  // 8 points at 96 pixels per inch
    TColor FColor = clBlack;
    TFontStyles FStyle;
    std::uint8_t FCharset = DEFAULT_CHARSET;
    int FOrientation = 0;
};

// Measures text in a font: each UTF-16 unit's advance in pixels at the font's height, and the
// font's cell height. The face is selected through the font catalogue once per font value.
class TTextMeasure {
public:
    TTextMeasure();
    ~TTextMeasure();
    std::vector<int> Advances(const TFont& font, const std::u16string& text);
    int Width(const TFont& font, const std::u16string& text);
    // tmHeight of the font: ascent plus descent in pixels.
    int Height(const TFont& font);

private:
    const TFontFace* Face(const TFont& font);
    std::unique_ptr<TFontFace> FFace;
    std::string FFaceKey;
};

// Text of 8-bit strings is in the system code page (Windows-1252).
std::u16string CanvasText(const std::string& text);

class TCanvas {
public:
    virtual ~TCanvas() = default;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TPen& Pen() { return FPen; }
    TBrush& Brush() { return FBrush; }
    TFont& Font() { return FFont; }
    TPoint PenPos() const { return FPenPos; }

    virtual void MoveTo(int x, int y) = 0;
    // A line from the pen position to (x, y), which becomes the pen position.
    virtual void LineTo(int x, int y) = 0;
    // Closed figures are outlined with the pen and filled with the brush, alternate rule.
    virtual void Polygon(const std::vector<TPoint>& points) = 0;
    virtual void Polyline(const std::vector<TPoint>& points) = 0;
    // Cubic Bezier segments: a start point, then three points per segment.
    virtual void PolyBezier(const std::vector<TPoint>& points) = 0;
    // Boxes exclude their right and bottom edges, as the platform draws them.
    virtual void Rectangle(int x1, int y1, int x2, int y2) = 0;
    virtual void Ellipse(int x1, int y1, int x2, int y2) = 0;
    // Corners of x3 by y3 pixels (width and height of the corner ellipse).
    virtual void RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) = 0;
    // Text with its top-left corner at (x, y); the pen position moves to the end of the text.
    virtual void TextOut(int x, int y, const std::u16string& text) = 0;
    void TextOut(int x, int y, const std::string& text) { TextOut(x, y, CanvasText(text)); }
    int TextWidth(const std::u16string& text) { return FMeasure.Width(FFont, text); }
    int TextWidth(const std::string& text) { return TextWidth(CanvasText(text)); }
    int TextHeight(const std::u16string& text);
    int TextHeight(const std::string& text) { return TextHeight(CanvasText(text)); }

    // A bitmap at its own size, or stretched into the box (x1, y1)-(x2, y2), right and bottom
    // edges excluded. At its own size, a far edge past the largest int is drawn at that int.
    void Draw(int x, int y, const TBitmap& bitmap);
    virtual void StretchDraw(const TRect& box, const TBitmap& bitmap) = 0;
    // A metafile at its own size (Width x Height), or stretched into the box.
    void Draw(int x, int y, const TMetafile& metafile);
    virtual void StretchDraw(const TRect& box, const TMetafile& metafile) = 0;

protected:
    TCanvas() = default;
    TTextMeasure& Measure() { return FMeasure; }
    // Pen, brush, font and pen position as on a new canvas.
    void ResetTools() {
        FPen = TPen();
        FBrush = TBrush();
        FFont = TFont();
        FPenPos = TPoint();
    }
    TPoint FPenPos;

private:
    TPen FPen;
    TBrush FBrush;
    TFont FFont;
    TTextMeasure FMeasure;
};

// A canvas that records into a metafile. The metafile is borrowed and must outlive the canvas;
// it receives the recording at Finish(), or when the canvas is destroyed unfinished. A canvas
// records once: drawing after Finish() is ignored, until Restart().
class TMetafileCanvas : public TCanvas {
public:
    explicit TMetafileCanvas(TMetafile& metafile);
    ~TMetafileCanvas() override;

    // Completes the recording into the metafile.
    void Finish();
    // Drops what was recorded since the last Finish and starts a new recording into the same
    // metafile, as a new canvas on it would: default pen, brush and font, pen at (0, 0), no
    // objects. The metafile itself is left as it is until the next Finish.
    void Restart();
    TMetafile& Metafile() { return FMetafile; }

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
    void StretchDraw(const TRect& box, const TMetafile& metafile) override;

    // The bytes recorded so far, completed as Finish() would complete them; for tests.
    std::vector<std::uint8_t> Snapshot() const;

private:
    enum TNeed { needPen = 1, needBrush = 2, needFont = 4 };
    void Require(int needs);
    std::uint32_t NewSlot();
    void FreeSlot(std::uint32_t slot);
    // Records the creation of an object in slot (taken by NewSlot), selects it and deletes the
    // object in current, which then names the new slot.
    void SelectNew(std::uint32_t& current, std::uint32_t slot, std::vector<std::uint8_t> create);
    void Add(std::vector<std::uint8_t> record);
    void ExtendByPoints(const std::vector<TPoint>& points);
    void AddPoints(std::uint32_t type32, std::uint32_t type16, const std::vector<TPoint>& points);
    std::vector<std::uint8_t> Complete() const;

    TMetafile& FMetafile;
    // What has been recorded: the records, the object table and the objects selected in it,
    // the colours and mode set, and the drawing's bounds.
    struct TRecording;
    std::unique_ptr<TRecording> FRec;
};

}  // namespace pagora
