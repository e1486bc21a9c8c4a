#pragma once
// The barcode component: turns its Text into one of 23 one-dimensional symbologies and lays the
// symbol out, rotated by Angle degrees, with an optional human-readable line and the
// symbology's name.
//
// Work is split in three steps that build on each other. Encoding (Encode) gives the module
// string, one character per bar or space, and the printed text. Module widths come from Modul
// and Ratio. The drawing plan (Plan) turns both into plain geometry: one filled four-corner
// polygon per module, the rectangles behind the text, and the text positions. Drawing on a
// canvas replays the plan, so everything a picture would show can be checked without one.
//
// Every encoding starts again from Text as the caller set it: check characters are added once,
// and encoding twice gives the same result. Nothing is cached between calls.
//
// Errors are raised before anything is laid out: a numeric symbology given a non-digit
// (SBarcodeNotNumeric), a Typ outside 0 to 22 (SBarcodeWrongType), a Code 93 character outside
// its table (SBarcodeCode93BadData), a modulo 10 check digit over text that is not digits
// (EConvertError), an Angle or Ratio that is not a finite number (SBarcodeNotFinite), and sizes
// that do not fit the canvas's integer coordinates (SBarcodeTooLarge). Widths, sums, products and
// rotated corners are computed in 64 bits or long double and checked before they become int.
//
// The symbologies built from elements of 1 to 4 modules (Code 128, Code 93, EAN/UPC and their
// add-ons, EAN-128) need the wide classes to be exactly 2, 3 and 4 narrow modules, so they read
// back only at Ratio 2.0, although the clamping of the EAN/UPC types lets Ratio go up to 3.0.
//
// Module widths are int (Modul 22 with Ratio 3 gives 132). Drawing on a canvas replays Plan; the
// canvas measures the printed line in a copy of ShowTextFont for it (TPgrBarcodeMeasure).
//
// The printed line is written with a clear brush. Its background is the rectangle painted in
// Color just before it; a solid brush would make the text output paint its cell again in the
// brush colour, which at that point is ColorBar, and the line would vanish into its own
// background.

#include <pagora/PgrTypes.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pagora {

class TCanvas;
class TFont;

enum TPgrBarcodeOption { bcoNone, bcoCode, bcoTyp, bcoBoth };
enum TPgrShowTextPosition {
    stpTopLeft, stpTopRight, stpTopCenter, stpBottomLeft, stpBottomRight, stpBottomCenter
};
enum TPgrCheckSumMethod { csmNone, csmModulo10 };

inline constexpr const char* SBarcodeNotNumeric = "Barcode must be numeric";
inline constexpr const char* SBarcodeWrongType = "%s: wrong BarcodeType";
inline constexpr const char* SBarcodeInternalError = "%s: internal Error";
inline constexpr const char* SBarcodeWrongType128 = "%s: wrong BarcodeType in Code_128";
inline constexpr const char* SBarcodeCode93BadData = "%s:Code93 bad Data <%s>";
inline constexpr const char* SBarcodeNotFinite = "%s: %s is not a finite number";
inline constexpr const char* SBarcodeTooLarge = "%s: barcode too large";
// Raised by the setters of ShowText, ShowTextPosition and CheckSumMethod for a value of the type
// beyond its named values; %s is the value. The property keeps its value and OnChange is not
// called.
inline constexpr const char* SBarcodeInvalidShowTextValue = "Invalid show text value: %s.";
inline constexpr const char* SBarcodeInvalidTextPositionValue = "Invalid show text position value: %s.";
inline constexpr const char* SBarcodeInvalidCheckSumMethodValue = "Invalid checksum method value: %s.";
// The text of the platform's integer-conversion error; %s is the offending text.
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";

// A point of the canvas, in canvas units, y growing downwards.
struct TPgrBarcodePoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPgrBarcodePoint&, const TPgrBarcodePoint&) = default;
};

// One module: a filled polygon drawn with a pen of width 1 in the same colour, so it covers the
// corners' pixels inclusively (a module w units wide spans x to x + w - 1).
struct TPgrBarcodePolygon {
    std::array<TPgrBarcodePoint, 4> Points;
    TColor Color = clBlack;
};

// A canvas rectangle from (Left, Top) to (Right, Bottom), corners in the order the layout gives
// them, outlined in PenColor and filled with BrushColor. That is the rectangle of the upright
// symbol; Points is the same rectangle turned with the symbol, the four corners of the pixels it
// covers as a module's polygon gives them, which a turned barcode draws as a polygon.
struct TPgrBarcodeRectangle {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    TColor PenColor = clBlack;
    TColor BrushColor = clWhite;
    std::array<TPgrBarcodePoint, 4> Points{};
};

// A line of text whose top-left corner is (X, Y), written in the text font with FontColor while
// the brush is BrushColor, turned by Angle degrees counter-clockwise about that corner: the
// texts turn with the symbol. A canvas writes it with a clear brush, so BrushColor never shows
// behind the text.
struct TPgrBarcodeText {
    int X = 0, Y = 0;
    long double Angle = 0;
    std::string Text;
    TColor FontColor = clBlack;
    TColor BrushColor = clWhite;
};

// Everything a barcode draws, in drawing order: the module polygons, then the rectangles, then
// the texts.
struct TPgrBarcodePlan {
    std::vector<TPgrBarcodePolygon> Polygons;
    std::vector<TPgrBarcodeRectangle> Rectangles;
    std::vector<TPgrBarcodeText> Texts;
};

// What the plan needs to know of the text font: the size of the printed line in it, the font's
// Height (negative for character heights, as the platform font gives it) and its colour. The
// canvas measures; the plan only places.
struct TPgrBarcodeTextMetrics {
    int TextWidth = 0;
    int TextHeight = 0;
    int FontHeight = 0;
    TColor FontColor = clBlack;
};
using TPgrBarcodeMeasure = std::function<TPgrBarcodeTextMetrics(const std::string& text)>;

// The result of one encoding: the module string ("0"-"3" spaces, "5"-"8" bars, "A"-"D" short
// bars, each indexing Modules), the text the human-readable line shows, and the four widths.
struct TPgrBarcodeEncoding {
    std::string ModuleString;
    std::string Text;
    std::array<int, 4> Modules{};
};

class TPgrBarcode;
using TPgrBarcodeNotifyEvent = std::function<void(TPgrBarcode& sender)>;

class TPgrBarcode {
public:
    // The class name that the messages carry.
    static constexpr const char* ClassName = "TPgrBarcode";

    TPgrBarcode();
    virtual ~TPgrBarcode();
    TPgrBarcode(const TPgrBarcode&) = delete;
    TPgrBarcode& operator=(const TPgrBarcode&) = delete;

    // Copies every property except the text font, without notifying.
    void Assign(const TPgrBarcode& source);

    int Height() const { return FHeight; }
    void SetHeight(int value);
    const std::string& Text() const { return FText; }
    void SetText(const std::string& value);
    int Top() const { return FTop; }
    void SetTop(int value);
    int Left() const { return FLeft; }
    void SetLeft(int value);
    // Narrow module width, 1 to 49; other values are ignored. Notifies for every accepted value.
    int Modul() const { return FModul; }
    void SetModul(int value);
    // Wide-to-narrow ratio; an encoding clamps it to the symbology's range through SetRatio.
    // Raises for a value that is not finite.
    double Ratio() const { return FRatio; }
    void SetRatio(double value);
    int Typ() const { return FTyp; }
    void SetTyp(int value);
    bool Checksum() const { return FCheckSum; }
    void SetChecksum(bool value);
    TPgrCheckSumMethod CheckSumMethod() const { return FCheckSumMethod; }
    void SetCheckSumMethod(TPgrCheckSumMethod value);
    // Rotation in degrees, counter-clockwise. Raises for a value that is not finite.
    double Angle() const { return FAngle; }
    void SetAngle(double value);
    TPgrBarcodeOption ShowText() const { return FShowText; }
    void SetShowText(TPgrBarcodeOption value);
    TPgrShowTextPosition ShowTextPosition() const { return FShowTextPosition; }
    void SetShowTextPosition(TPgrShowTextPosition value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value) { FColor = value; }
    TColor ColorBar() const { return FColorBar; }
    void SetColorBar(TColor value) { FColorBar = value; }
    // The font of the human-readable line, owned by the component. Setting it copies the given
    // font and always notifies.
    const TFont& ShowTextFont() const { return *FShowTextFont; }
    void SetShowTextFont(const TFont& value);
    const TPgrBarcodeNotifyEvent& OnChange() const { return FOnChange; }
    void SetOnChange(TPgrBarcodeNotifyEvent value) { FOnChange = std::move(value); }

    // The sum of the module widths of the current encoding.
    int Width();
    // Sets Modul to Modul * value / (module sum), integer division, when the sum is above 0.
    void SetWidth(int value);
    // Size of the rotated barcode's bounding box.
    int CanvasWidth();
    int CanvasHeight();

    // Encodes Text: the module string, the printed text and the widths (clamping Ratio first).
    TPgrBarcodeEncoding Encode();
    // The drawing plan: the modules, and the texts that ShowText selects, measured with measure
    // (called only when a text is shown). Raises before returning anything when encoding fails.
    TPgrBarcodePlan Plan(const TPgrBarcodeMeasure& measure);

    // Draws the modules and, unless ShowText is bcoNone, the texts on the canvas, each module a
    // filled polygon at pen width 1. The canvas's font, pen and brush are given back as they
    // were, also when drawing fails; a failing encoding draws nothing.
    void DrawBarcode(TCanvas& canvas);
    // Draws only the texts that ShowText selects; the canvas's font, pen and brush are given back.
    void DrawText(TCanvas& canvas);

    // The name printed for a symbology (0 to 22); raises SBarcodeWrongType for others.
    static std::string TypeName(int typ);

protected:
    // Calls OnChange with this component when it is assigned.
    virtual void DoChange();

private:
    void ClampRatio();
    // The plan with the printed line measured on the canvas in a copy of the text font.
    TPgrBarcodePlan CanvasPlan(TCanvas& canvas);
    TPgrBarcodeEncoding EncodeText() const;
    void AddModulePolygons(const TPgrBarcodeEncoding& enc, std::int64_t width, TPgrBarcodePlan& plan) const;
    void AddTexts(const TPgrBarcodeEncoding& enc, std::int64_t width, const TPgrBarcodeMeasure& measure,
                  TPgrBarcodePlan& plan) const;

    int FHeight = 0;
    std::string FText;
    int FTop = 0;
    int FLeft = 0;
    int FModul = 1;
    double FRatio = 2.0;
    int FTyp = bcCodeEAN13;
    bool FCheckSum = false;
    TPgrBarcodeOption FShowText = bcoCode;
    double FAngle = 0;
    TColor FColor = clWhite;
    TColor FColorBar = clBlack;
    TPgrCheckSumMethod FCheckSumMethod = csmModulo10;
    TPgrBarcodeNotifyEvent FOnChange;
    TPgrShowTextPosition FShowTextPosition = stpBottomCenter;
    std::unique_ptr<TFont> FShowTextFont;
};

namespace detail {
// The check digits the encoders use, exposed for the tests. Each reads every character as a
// decimal digit.
// Weights 3 and 1 from the right; (10 - sum mod 10) mod 10. Raises EConvertError for a non-digit.
char BarcodeModulo10(const std::string& digits);
// Add-on check: weights 3 and 9 from the right; sum mod 10.
char BarcodeAddOnCheck(const std::string& digits);
// MSI: odd positions from the right doubled (digits of the product added); (10 - total) mod 10.
char BarcodeMsiCheck(const std::string& digits);
// The eleven-digit UPC-A number that six UPC-E digits stand for, with the number system digit.
std::string BarcodeUpcEExpand(const std::string& sixDigits, char numberSystem);
// The Code 93 check characters C and K of a text of table characters.
std::pair<char, char> BarcodeCode93Checks(const std::string& text);
}  // namespace detail

}  // namespace pagora
