#pragma once
// The document component TPagora and its page object TPgrPage.
//
// A program creates one TPagora, sets its properties, calls BeginDoc, draws on CurrentPage(),
// switches pages with AddPage and SetCurrentPageNumber, and calls EndDoc, which completes the
// document and writes it in one pass to FileName or to OutputStream. The document owns the
// object pool (every indirect object of the file) and one page object, which draws on whichever
// page is current. A document is written once; after EndDoc only destruction is meaningful.
// A document and everything it creates is used from one thread.
//
// Every object the document hands out by pointer or reference (the page object, the canvas
// and its metafile, the paragraph object, the outline root and items, the NotEmbeddedFonts
// list) lives as long as the document: a program may keep it across page changes and EndDoc.
// A kept object that has nothing to act on raises instead of drawing: the page object and its
// canvas while no page is current (SNoCurrentPage), the paragraph object while no paragraph is
// active (SCurrentParagraphNil), an outline item once EndDoc has completed the document
// (SDocumentCompleted).

#include <pagora/PgrOutline.h>
#include <pagora/PgrTypes.h>
#include <pagora/PgrClasses.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pagora {

class TPagora;
class TPgrPage;
class TPgrObject;
struct TPgrObjectNumber;
class TPgrArrayObject;
class TPgrDictionaryObject;
class TPgrStreamObject;
class TPgrFontObj;
class TPgrParser;
class TZBufferDeflater;
class TPgrDecodeBudget;
class TGraphic;
class TPgrImage;
class IPgrEncryptor;
class TCanvas;
class TMetafile;
class TMetafileCanvas;

// A point in API coordinates (origin top-left, y downwards).
struct TPgrCurrPoint {
    long double X = 0;
    long double Y = 0;
};

// How a TIFF page meets the document page: the page takes the picture's size in pixels
// (tptResizePage), or the page keeps its size and the picture is stretched over the whole page,
// width and height each scaled on their own (tptResizeImage). A picture of 1200 rows or more is
// drawn in bands; under tptResizeImage those are scaled to the page's width only, so a tall
// picture may run past the page's bottom edge.
enum TTIFFPaintType { tptResizePage, tptResizeImage };

using TFontCharset = std::uint8_t;

// ---- annotations ----

// The kinds of annotation a page takes besides links.
enum TPgrAnnotationSubType {
    asTextNotes, asFreeText, asLine, asSquare, asCircle, asStamp, asFileEmbedment, asSound, asMovie
};
// The icon of a text note.
enum TPgrTextAnnotationType { taComment, taKey, taNote, taHelp, taNewParagraph, taParagraph, taInsert };
// The justification of free text (written as /Q 0, 1, 2).
enum TPgrFreeTextAnnotationJust { ftLeftJust, ftCenter, ftRightJust };
enum TPgrCSAnnotationType { csCircle, csSquare };
// The name printed on a rubber stamp.
enum TPgrStampAnnotationType {
    satApproved, satExperimental, satNotApproved, satAsIs, satExpired, satNotForPublicRelease, satConfidential,
    satFinal, satSold, satDepartmental, satForComment, satTopSecret, satDraft, satForPublicRelease
};

// ---- paragraphs ----

enum TPgrJustificationType { jtLeft, jtCenter, jtRight };

// Lays text out in lines between the margins of the document's current page, adding a page when
// the next line would pass the bottom margin. Lines break between any two characters. Where the
// output stands (the current line, the continuation offset, whether the next line starts a
// paragraph) is kept by the document, so it survives page changes and paragraph objects. Every
// call needs a format made active by TPagora::BeginParagraph, and raises SCurrentParagraphNil
// without one. The document's own paragraph object (CurrentParagraph) lives as long as the
// document; BeginParagraph sets it up afresh from the format.
class TPgrPara {
public:
    explicit TPgrPara(TPagora& parent) : FParent(&parent) {}

    // Lays out text and forgets the last line.
    void ShowText(const std::string& text);
    void ShowUnicodeText(const std::u16string& text);
    // Moves the current line down by the height of the current font; the next line starts a
    // paragraph.
    void NewLine();
    TPgrJustificationType Justification() const;
    // The next line starts a paragraph; the position stays as it is.
    void SetJustification(TPgrJustificationType value);
    // The y of the top of the current line (the document's).
    float CurrentLine() const;
    // Raises SParagraphLineNotFinite for a value that is not a finite number.
    void SetCurrentLine(float value);
    // Lays out simple text (PutText) or glyph-id text (UnicodePutText). lastLine and lastOffset
    // receive the last line drawn and its x. Left-justified simple text leaves the position
    // right after its last character, so that the next call goes on on the same line; every
    // other layout ends on a fresh line. Glyph-id text is measured by its glyph advances.
    // Raises "Current paragraph is nil" without an active format, SParagraphMarginsNotFinite when
    // a margin or the indention is not a finite number, "Paragraph margins leave no room for
    // text" when the page is narrower than its two margins, and SNoCurrentPage without a current
    // page (after EndDoc, say); none of them draws anything.
    void LayoutText(const std::string& text, std::string& lastLine, float& lastOffset);
    void LayoutUnicodeText(const std::u16string& text, std::u16string& lastLine, float& lastOffset);

    float Indention = 0;
    float LeftMargin = 0;
    float RightMargin = 0;
    float TopMargin = 0;
    float BottomMargin = 0;

private:
    template <typename Text>
    void Layout(const Text& text, Text& lastLine, float& lastOffset);
    TPgrPage& Page() const;
    // Raises SCurrentParagraphNil unless the document has an active paragraph format.
    void CheckActive() const;
    TPagora* FParent;
    TPgrJustificationType FJustification = jtLeft;
};

// Messages of the document and the page.
inline constexpr const char* SIncorrectParagraphIndex = "Incorrect paragraph index.";
inline constexpr const char* SCurrentParagraphNil = "Current paragraph is nil";
inline constexpr const char* SParagraphNoRoom = "Paragraph margins leave no room for text";
inline constexpr const char* SParagraphMarginsNotFinite = "Paragraph indention and margins must be finite numbers.";
inline constexpr const char* SParagraphLineNotFinite = "The paragraph's current line must be a finite number.";
inline constexpr const char* SInvalidAnnotationType = "Invalid annotation type.";
// A resource name given to the page's operators (SetFontAndSize, InvokeXObject) that holds a
// zero byte, which no PDF name can hold.
inline constexpr const char* SNameWithZeroByte = "Invalid name: a PDF name cannot hold a zero byte.";
inline constexpr const char* SInvalidPageNumber = "Invalid page number.";
inline constexpr const char* SInvalidPageNumberDelete = "Invalid page number";
// Raised by a call through the page object, or its canvas, while the document has no current
// page: before BeginDoc, after EndDoc, or once its last page was deleted.
inline constexpr const char* SNoCurrentPage =
    "There is no current page: draw between BeginDoc and EndDoc, on the page CurrentPage() gives.";
inline constexpr const char* SInvalidPagesObject = "Invalid pages object.";
inline constexpr const char* SInvalidFileName = "Invalid filename.";
// A PDF file needs at least one page; readers refuse a page tree that holds none.
inline constexpr const char* SNoPagesToWrite = "The document has no pages to write.";
inline constexpr const char* SInvalidPageResources = "Invalid page resources.";
inline constexpr const char* SCannotSetOutputStream = "Cannot set OutputStream value - document in progress.";
inline constexpr const char* SCannotSetAutoLaunch = "Cannot set AutoLaunch value - document in progress.";
inline constexpr const char* SCannotSetCompression = "Cannot set Compression value - document in progress.";
inline constexpr const char* SCannotSetStandardFontEmulation =
    "Cannot set StandardFontEmulation value - document in progress.";
inline constexpr const char* SCannotSetActivateProtection = "Cannot set ActivateProtection value - document in progress.";
inline constexpr const char* SCannotSetUserPassword = "Cannot set UserPassword value - document in progress.";
inline constexpr const char* SCannotSetOwnerPassword = "Cannot set OwnerPassword value - document in progress.";
inline constexpr const char* SCannotSetCryptKeyLength = "Cannot set CryptKeyLength value - document in progress.";
inline constexpr const char* SCannotSetProtectOptions = "Cannot set ProtectOptions value - document in progress.";
inline constexpr const char* SDocumentNotStarted = "The document has not been started: call BeginDoc first.";
inline constexpr const char* SDocumentAlreadyStarted = "The document has already been started.";
inline constexpr const char* SDocumentAlreadyWritten = "The document has already been written.";
inline constexpr const char* SDocumentCompleted =
    "The document has been completed by EndDoc: only EndDoc can be called again, to write it.";
inline constexpr const char* SDocumentNotCompleted = "The document could not be completed and cannot be written.";
inline constexpr const char* SInvalidResolution = "Invalid resolution: it must be greater than 0.";
inline constexpr const char* SEncryptedDocumentNotWritable =
    "The document was loaded from an encrypted file and cannot be written.";
inline constexpr const char* SLoadBeforeBeginDoc = "Please load the document before using BeginDoc.";
inline constexpr const char* SDocumentAlreadyLoaded = "A document has already been loaded.";
// A file's objects keep their own numbers, so they go into a document that holds nothing yet.
inline constexpr const char* SLoadIntoEmptyDocument =
    "A file can only be loaded into an empty document: load it before adding images.";
inline constexpr const char* SDocumentEncrypted = "The loaded document is encrypted and cannot be changed.";
inline constexpr const char* SInvalidPageSize =
    "Invalid page size: each side must be at least 0.01 and at most 524288 points.";
// AddImage with a file name reads BMP and JPEG files; any other kind is refused by its first
// bytes, before a loader takes it for a damaged file of its own kind. The file name follows.
inline constexpr const char* SImageFileNotBmpOrJpeg = "Image file is neither BMP nor JPEG, the formats AddImage reads: ";
inline constexpr const char* SInvalidSourcePage = "Invalid source page number";
inline constexpr const char* SInvalidDestinationPage = "Invalid destination page number";
// Values of the graphics state outside what PDF allows, which readers refuse or misdraw.
inline constexpr const char* SInvalidLineWidth = "Invalid line width: it must not be negative.";
inline constexpr const char* SInvalidLineCap = "Invalid line cap: it must be 0, 1 or 2.";
inline constexpr const char* SInvalidLineJoin = "Invalid line join: it must be 0, 1 or 2.";
inline constexpr const char* SInvalidMiterLimit = "Invalid miter limit: it must be at least 1.";
inline constexpr const char* SInvalidFlatness = "Invalid flatness: it must be from 0 to 100.";
inline constexpr const char* SInvalidGrayLevel = "Invalid gray level: it must be from 0 to 1.";
// Values of an enumeration's type beyond its named values, as in PgrTypes.h; %s is the value.
inline constexpr const char* SInvalidTiffPaintTypeValue = "Invalid TIFF paint type value: %s.";
inline constexpr const char* SInvalidJustificationValue = "Invalid justification value: %s.";
// The longest side of a page, in points: readers refuse larger pages (Ghostscript from 2^19).
inline constexpr float kPgrMaxPageSide = 524288;
// The information entries of a new document.
inline constexpr const char* kPgrDefaultAuthor = "Veskor";
inline constexpr const char* kPgrDefaultKeywords = "Ombrel PDF Component";
inline constexpr const char* kPgrDefaultTitle = "Pagora Document";

// The page object: everything drawn on a page goes through it while the page is current.
// Coordinates are API coordinates: origin at the top-left corner, y growing downwards, in units
// of the document's Resolution. Each drawing call appends one operator line to the content
// buffer; ClosePage writes the buffer into the page's content stream.
//
// A document has one page object for its whole life, the one CurrentPage() gives; it acts on
// whichever page is current. Each time a page becomes current (AddPage, SetCurrentPageNumber,
// DeletePage) the object starts again from the state of a newly opened page: font, colours,
// text state, size, resolution, DocScale, TopTextPosition, canvas. While no page is current
// every call through it raises SNoCurrentPage (the two plain fields aside).
class TPgrPage {
public:
    ~TPgrPage();
    TPgrPage(const TPgrPage&) = delete;
    TPgrPage& operator=(const TPgrPage&) = delete;

    // ---- content buffer and coordinates ----
    void AddContentLine(std::string_view line);
    // The operator lines written during this visit of the page, in order. Made from the content
    // buffer when asked for; the reference holds until the content changes.
    const std::vector<std::string>& ContentLines() const;
    float ToPdfX(float x);
    float ToPdfY(float y);
    // A length (width, height, line width) in API units converted to points.
    float ToPdfLength(float length);
    // A length in points converted to API units: the reverse of ToPdfLength.
    long double FromPdfLength(long double length);
    // Whether every value, a coordinate or length in API units, can be written once converted
    // to points: finite, and within kPgrMaxNumber wherever on the page it is measured from.
    bool Writable(std::initializer_list<double> values);
    int FindResourceName(bool isFont, const std::string& name) const;

    // ---- size and orientation ----
    TPgrPageSize Size() const {
        CheckCurrent();
        return FSize;
    }
    void SetSize(TPgrPageSize value);
    int Resolution() const {
        CheckCurrent();
        return FResolution;
    }
    void SetResolution(int value);
    float Width() const {
        CheckCurrent();
        return FWidth;
    }
    float Height() const {
        CheckCurrent();
        return FHeight;
    }
    // The side in points, from 0.01 to kPgrMaxPageSide; raises SInvalidPageSize otherwise.
    void SetWidth(float value);
    void SetHeight(float value);
    TPgrPageOrientation Orientation() const {
        CheckCurrent();
        return FOrientation;
    }
    void SetOrientation(TPgrPageOrientation value);

    // ---- canvas ----
    // The page's recording canvas: what is drawn on it becomes page content when the page is
    // closed, after everything drawn directly. The same object serves for the document's life;
    // each time a page becomes current it starts a new recording, as a new canvas would: empty
    // metafile sized to the page, default pen and brush, font Arial at 72 pixels per inch. Size
    // and orientation changes only resize its metafile. Drawing on it while no page is current
    // raises SNoCurrentPage; its pen, brush and font may be set at any time, and every new
    // recording starts from the defaults.
    TCanvas* Canvas() const;
    // The metafile the canvas records into, sized in the reference device's pixels; the same
    // object as long as the document. Its records appear when the page is closed.
    const TMetafile* CanvasMetafile() const {
        CheckCurrent();
        return PageMeta.get();
    }
    long double DocScale = 1;      // divides Ellipse sizes and TextWidth results
    bool TopTextPosition = false;

    // ---- paths, graphics state and colour ----
    void Clip();                    // W
    void EoClip();                  // W*
    void ClosePath();               // h
    void ClosePathStroke();         // s
    void ClosePathFillAndStroke();  // b
    void ClosePathEoFillAndStroke();// b*
    void Fill();                    // f
    void EoFill();                  // f*
    void FillAndStroke();           // B
    void EoFillAndStroke();         // B*
    void NewPath();                 // n
    void Stroke();                  // S
    void GStateSave();              // q
    bool GStateRestore();           // Q; only when a save is open
    void MoveTo(float x, float y);  // m
    void LineTo(float x, float y);  // l
    void CurveToC(float x1, float y1, float x2, float y2, float x3, float y3);  // c
    void CurveToV(float x2, float y2, float x3, float y3);                      // v
    void CurveToY(float x1, float y1, float x3, float y3);                      // y
    void Rectangle(float x, float y, float width, float height);               // re
    void MFRectangle(float x, float y, float x1, float y1);
    // The line state and gray levels take only values PDF allows: a width not negative, a cap
    // and join that exist, a miter limit of at least 1, a flatness up to 100, a gray from 0 to 1.
    // Others raise SInvalidLineWidth and its siblings, and nothing is written.
    void SetLineWidth(float width);                   // w
    void SetLineCap(TLineCapStyle lineCap);           // J
    void SetLineJoin(TLineJoinStyle lineJoin);        // j
    void SetMiterLimit(std::uint8_t miterLimit);      // M
    void SetFlat(std::uint8_t flatness);              // i
    void SetDash(const std::vector<std::uint8_t>& dashArray, std::uint8_t phase);  // d
    void NoDash();                                    // [] 0 d
    void Concat(float a, float b, float c, float d, float e, float f);  // cm, unconverted
    void SetRGBFillColor(TColor value);               // rg
    void SetRGBStrokeColor(TColor value);             // RG
    void SetRGBColor(TColor value);                   // RG then rg
    void SetGrayFillColor(long double grayColor);     // g
    void SetGrayStrokeColor(long double grayColor);   // G
    void SetGrayColor(long double grayColor);         // G then g

    // ---- shapes built from lines and curves ----
    void Ellipse(float x, float y, float width, float height);
    void FMEllipse(float x, float y, float x1, float y1);
    void Circle(float x, float y, float radius);
    void RoundRect(int x1, int y1, int x2, int y2, int x3, int y3);
    void RectangleRotate(float x, float y, float width, float height, long double angle);
    TPgrCurrPoint DrawArc(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4);
    void DrawPie(long double x1, long double y1, long double x2, long double y2, long double x3, long double y3,
                 long double x4, long double y4);

    // ---- fonts (PgrFontObj.cpp) ----
    // Selects the current font; writes nothing. A face that is not installed as TrueType is
    // replaced by "Arial Unicode MS" with character set 1. The size is in API units. Unless text
    // used the current font, the face is looked up, and its metrics loaded, only when the font
    // is first used (CurrentFont()), so that a page without text never starts the system's font
    // catalogue.
    void SetFont(const std::string& fontName, TFontStyles fontStyle, float size, TFontCharset fontCharset = 0,
                 bool isVertical = false);
    // Tf, the name written with the file's name escapes; one holding a zero byte raises
    // SNameWithZeroByte.
    void SetFontAndSize(const std::string& fontName, float size);

    // ---- text output and text state (PgrPageText.cpp) ----
    // Simple text at (x, y), angle in degrees counter-clockwise. At angle 0, y is the top of the
    // text, or its baseline when TopTextPosition is set; at other angles (x, y) is the top-left
    // corner of the text.
    void PutText(float x, float y, long double angle, const std::string& text);
    // Glyph-id text; (x, y) is the top-left corner. A vertical font writes one text object per
    // code unit, stepping down; the angle is then not used.
    void UnicodePutText(float x, float y, long double angle, const char16_t* text, int textLength);
    void UnicodePutText(float x, float y, long double angle, const std::u16string& text);
    void ShowText(const std::string& text, bool isHexadecimal);        // Tj
    void ShowUnicodeText(const std::string& hexText);                  // Tj with hexadecimal glyph ids
    void SetTextMatrix(float a, float b, float c, float d, float x, float y);  // Tm, unconverted
    void MoveTextPoint(float x, float y);                              // Td, converted
    void SetCharacterSpacing(float spacing);       // Tc; written only when the value changes
    void SetWordSpacing(float spacing);            // Tw; written only when the value changes
    void SetHorizontalScaling(float scaling);      // Tz; written only when the value changes
    void SetLeading(float leading);                // TL; written only when the value changes
    void SetTextRenderingMode(TPDFTextRenderingMode mode);  // Tr, on every call
    void SetTextRise(std::int16_t rise);           // Ts, on every call
    void MoveToNextLine();                         // T*
    void BeginText();                              // BT, unless a text object is open
    void EndText();                                // ET, only when a text object is open
    // Width of simple text in the current font and text state, in API units (the units of
    // positions, whatever the resolutions), divided by DocScale.
    float TextWidth(const std::string& text);
    // Width of glyph-id text, from the face's glyph advances, in the same text state and units.
    float UnicodeTextWidth(const char16_t* text, int textLength);
    // A width summed in points from the font's advances, as the measuring calls give it back:
    // divided by DocScale and converted to API units.
    float TextLength(long double points);
    // The number of characters, from position start of text, that a paragraph line of width room
    // takes: they are added one by one while the line so far measures at most room, so the one
    // that passes room is still taken (and with room >= 0 at least one is). width receives the
    // line's width as TextWidth (or UnicodeTextWidth) gives it. Measures each character once.
    int FitText(const std::string& text, std::size_t start, float room, float& width);
    int FitUnicodeText(const std::u16string& text, std::size_t start, float room, float& width);
    // Ascent of the current font at its size, in API units; the text is not looked at.
    double TextHeight(const std::string& text);

    // ---- images (PgrImage placement) ----
    // Shows image imageIndex of the document in the box with top-left corner (x, y) and size
    // w x h, rotated by angle degrees counterclockwise about the box's lower-left corner.
    // Raises when the index is not an image of the document.
    void ShowImage(int imageIndex, long double x, long double y, long double w, long double h, long double angle = 0);
    void PlaceXObject(const std::string& name, float x, float y, float w, float h, long double angle);
    // Do, the name written as SetFontAndSize writes its name.
    void InvokeXObject(const std::string& name);

    // ---- metafile pictures (the metafile converter turns records into page operators) ----
    // Converts the metafile's records into page operators inside one save/restore pair, at the
    // page's origin in the picture's own size, reduced to the reference screen when larger.
    void ShowMetafile(const TMetafile& metaFile);
    // The same without the save/restore pair; x, y and the scales are accepted and not used.
    void ShowMetafile(const TMetafile& metaFile, long double x, long double y, long double horScale,
                      long double vertScale);

    // ---- annotations, links and barcodes (PgrAnnotations.cpp) ----
    // The colour of the text PrintHyperlink writes; blue again on every visit of a page.
    void SetRGBHyperlinkColor(TColor value) {
        CheckCurrent();
        FHyperColor = value;
    }
    // Writes text at (x, y) in the hyperlink colour, as PutText places it, and makes the box of
    // the text, from its top down to its baseline, a link to the URI link. The fill and stroke
    // colours are set back afterwards (rg, then RG).
    void PrintHyperlink(float x, float y, const std::string& text, const std::string& link);
    // Draws the barcode of info on the page canvas with its top-left corner at (x, y), bars
    // height high, the narrow module mUnit wide, turned by angle degrees: bars and their text in
    // barColor, spaces and the text background in color. Canvas coordinates and sizes: pixels
    // of the reference screen, 96 to the inch, whatever the Resolution; the barcode becomes page
    // content when the canvas is converted. Errors of the barcode (a wrong
    // type, a non-digit for a numeric symbology) reach the caller; nothing is drawn then.
    void DrawBarcode(TPgrBarcodeType bcType, int x, int y, int height, int mUnit, float angle, const std::string& info,
                     bool useCheckSum, TColor barColor, TColor color);
    // Adds a link annotation over the rectangle [x1 y1 x2 y2], given in PDF coordinates, whose
    // action opens the URI link.
    void AddLinkAnnotation(const std::string& link, long double x1, long double y1, long double x2, long double y2);
    // Annotations in the rectangle (or between the points) given in API coordinates, in color
    // (black for 0 or a negative system colour). The file of an attachment or a sound is read
    // when it is added and stored in the document; the attachment is listed under the file's
    // bare name. A movie refers to its file by the whole path given, folders included (with
    // slashes for backslashes), so a local path ends up in the document as it is.
    void AddTextAnnotation(const std::string& contents, const TRect& rectangle, bool open,
                           TPgrTextAnnotationType name, TColor color);
    void AddFreeTextAnnotation(const std::string& contents, const TRect& rectangle,
                               TPgrFreeTextAnnotationJust quadding, TColor color);
    void AddLineAnnotation(const std::string& contents, const TPgrCurrPoint& beginPoint, const TPgrCurrPoint& endPoint,
                           TColor color);
    void AddCircleSquareAnnotation(const std::string& contents, const TRect& rectangle, TPgrCSAnnotationType csType,
                                   TColor color);
    void AddStampAnnotation(const std::string& contents, const TRect& rectangle, TPgrStampAnnotationType stampType,
                            TColor color);
    void AddFileEmbedmentAnnotation(const std::string& contents, const std::string& fileName, const TRect& rectangle,
                                    TColor color);
    void AddSoundAnnotation(const std::string& contents, const std::string& fileName, const TRect& rectangle,
                            TColor color);
    void AddMovieAnnotation(const std::string& contents, const std::string& fileName, const TRect& rectangle,
                            TColor color);

private:
    // The document owns its pages; annotations and paragraphs are written through the page's
    // own state; every other unit reaches it through TPgrInternals.
    friend class TPagora;
    friend class TPgrInternals;
    friend class TPgrAnnotation;
    friend class TPgrPara;
    // The state of a page object as a visit starts, without document or canvas.
    TPgrPage();
    // The document's one page object, with its canvas; no page is current yet.
    explicit TPgrPage(TPagora& document);
    // Takes over every field (Reset assigns a fresh TPgrPage() over the object).
    TPgrPage& operator=(TPgrPage&&);
    // Takes the size, resolution and scale by which other measures the page, so that drawing
    // converted here lands where it would on other's page.
    void TakeMeasures(const TPgrPage& other);
    // Brings every field back to a new page object's, keeping only the document, the canvas
    // and its metafile, which start again as new: an empty metafile, a canvas with nothing
    // recorded, default tools and the font Arial at 72 pixels per inch. The one place that
    // starts the object afresh; also frees what the last visit held.
    void Reset();
    // Makes the object draw on pageObj, starting as a newly opened page: Reset, then OpenPage.
    // A page whose opening fails does not become current.
    void BeginVisit(TPgrDictionaryObject& pageObj);
    // Raises SNoCurrentPage unless the object draws on a current page; every public call
    // passes it (a flag test) before it reads or changes anything.
    void CheckCurrent() const {
        if (!FCurrent) [[unlikely]]
            NoCurrentPage();
    }
    [[noreturn]] static void NoCurrentPage();
    // The current font, with the last selection applied.
    TPgrFontObj& CurrentFont();
    // Gives the current font its resource name and writes Tf, unless the font is already
    // selected for this kind of text (unicoded: glyph-id text) during the current call.
    void ProcessFont(bool unicoded);
    // Copies the current font into the page's saved fonts (a new entry, or its own entry again).
    void SaveCurrentFont();
    // The first saved font with the current font's name, style, character set, direction and
    // kind of text; -1 when none.
    int FindSavedFont() const;
    // The page's /Annots array, to which annotations and links are appended. Found in the page
    // dictionary (through a reference too) or, when there is none or the entry is no array, made
    // there as a new direct array. The array is remembered for the rest of the visit.
    TPgrArrayObject& AnnotsArray();
    // The page's own state, shared with the document and the units that draw on the page
    // (annotations, paragraphs, the metafile converter's page target, reached through
    // TPgrInternals).
    float DPI = 1;
    float FWordSpace = 0, FCharSpace = 0, FLeading = 0, FHorizontalScaling = 100;
    int ISStated = 0;
    bool STextBegin = false;
    TColor FFillColor = clBlack;
    TColor FStrokeColor = clBlack;
    TColor FHyperColor = clBlue;
    float FMinXVal = 0, FMinYVal = 0, FMaxXVal = 0, FMaxYVal = 0;
    TPgrStreamObject* PageObjStream = nullptr;
    TPgrDictionaryObject* PageObj = nullptr;
    TPagora* FParent = nullptr;
    TPgrArrayObject* FAnnotsObj = nullptr;
    TPgrObject* XObjectObj = nullptr;
    TPgrObject* FontObjectObj = nullptr;
    std::vector<std::string> XObjectNames;
    std::vector<std::unique_ptr<TPgrFontObj>> FontArr;
    // The current font as last applied; CurrentFont() applies a waiting selection first.
    std::unique_ptr<TPgrFontObj> CurrentFontObj;
    TPgrArrayObject* FMediaBoxArray = nullptr;

    // A font selection that waits for the font's first use.
    struct TFontSelection {
        std::string FontName;
        TFontStyles FontStyle;
        float GivenSize = 0;  // in API units
        float Size = 0;       // in points
        TFontCharset FontCharset = 0;
        bool IsVertical = false;
    };
    void ApplyFont(const TFontSelection& selection);
    std::optional<TFontSelection> FPendingFont;
    void OpenPage();
    void ClosePage();
    void FlushCanvas();
    void ApplyPageSize();
    void ApplyUserWidth();
    void ApplyUserHeight();
    void SwapOrientation();
    void SetMediaBoxEdge(int index, float value);
    float Scale();
    void WriteUnicodeText(const char16_t* text, int count, float x, float y, long double angle);
    // The current face's glyph id of a code unit as four hexadecimal digits.
    std::string GlyphHex(char16_t unit);
    // Records a code unit as drawn in the current font, with its glyph id.
    void MarkGlyph(char16_t unit);
    // Raises SNotFiniteNumber for a text position or angle that is not a finite number, before
    // a text call changes anything.
    static void CheckTextPlace(float x, float y, long double angle);
    void DrawDecorations(float baseX, float baseY, long double angle, float width, long double strikeFactor);
    // Names, for each saved font, the document's resource for it in the page's /Font
    // dictionary; the last step of closing.
    void WriteSavedFonts();
    // Frames the page's content that the document did not write itself: /Contents becomes
    // [a stream holding q, the old streams, a new stream of this document]. Returns the new
    // stream and sets data to its first line, Q. A page without old content just gets the new
    // stream. Nothing of the old streams is read or changed.
    TPgrStreamObject* WrapForeignContent(std::string& data);

    // Text state saved by q and restored by Q, so the setters keep knowing what the PDF
    // state holds. A new page object starts from TTextState{}.
    struct TTextState {
        float WordSpace = 0, CharSpace = 0, Leading = 0, HorizontalScaling = 100;
        std::int16_t Rise = 0;
        TPDFTextRenderingMode Render = trFill;
        bool operator==(const TTextState&) const = default;
    };
    std::vector<TTextState> FTextStates;
    std::int16_t FTextRise = 0;                   // the last rise written (Ts)
    TPDFTextRenderingMode FTextRender = trFill;  // the last rendering mode written (Tr)
    TTextState HeldTextState() const {
        return {FWordSpace, FCharSpace, FLeading, FHorizontalScaling, FTextRise, FTextRender};
    }
    void SetHeldTextState(const TTextState& state);
    // The content of earlier visits ends in the text state held: writes what brings it back to
    // the state this page object starts from.
    void ResetTextState(const TTextState& held);
    class TContentRollback;

    int FResolution = 72;
    bool FUpdateSize = false;
    float mWidth = 0, mHeight = 0;
    float FWidth = 0, FHeight = 0;
    TPgrPageSize FSize = psUserDefined;
    TPgrPageOrientation FOrientation = poPortrait;
    // One operator line after another, each ended by CR LF, with the offset just past each
    // line's end: the lines are appended in place and the stream takes the buffer as it is.
    std::string FContent;
    std::vector<std::size_t> FLineEnds;
    // ContentLines() as last made, and whether the content has changed since.
    mutable std::vector<std::string> FLinesCopy;
    mutable bool FLinesStale = false;
    class TContentLine;
    // Ends the line built at the end of the buffer.
    void EndContentLine();
    // Keeps the first lines of the buffer only.
    void TruncateContent(std::size_t lines);
    bool FClosed = false;
    // A page is current and this object draws on it: from a successful OpenPage to the end of
    // ClosePage.
    bool FCurrent = false;
    // The canvas and its metafile stay with the object for the document's life.
    std::unique_ptr<TMetafile> PageMeta;
    std::unique_ptr<TMetafileCanvas> FCanvas;
};

// The document component.
class TPagora {
public:
    TPagora();
    ~TPagora();
    TPagora(const TPagora&) = delete;
    TPagora& operator=(const TPagora&) = delete;

    // ---- life cycle ----
    // Starts the document: for a new document creates the catalog, the information dictionary,
    // the page tree and the first page (A4); for a loaded one makes page 0 current.
    void BeginDoc(bool initial = false);
    // Appends a new page, makes it current and returns its index.
    int AddPage();
    void SetCurrentPageNumber(int value);
    int CurrentPageNumber() const { return FCurrentPageNum; }
    // Deletes a page with its annotations and what only they and the page use (content, the
    // files of attachment notes); the document's images stay and may be shown on other pages.
    // An outline item that points at the page keeps its title and loses its destination. The
    // page before it becomes current; deleting the last remaining page, or a page before the
    // current one when that leaves the current number past the end, leaves no current page.
    void DeletePage(int pageIndex);
    // Completes the document and writes it. A document without pages (its last page deleted)
    // raises SNoPagesToWrite, and a file that cannot be created its error, before anything is
    // changed or written. When writing fails after the document was completed, EndDoc may be
    // called again (with another FileName, say); nothing else may.
    void EndDoc();

    // The document's page object while a page is current, always the same pointer; nullptr
    // before BeginDoc, after EndDoc and while no page is current (all pages deleted). The object
    // lives as long as the document.
    TPgrPage* CurrentPage() const { return FPage && FPage->FCurrent ? FPage.get() : nullptr; }
    // The page object's canvas while a page is current; nullptr without a current page.
    TCanvas* Canvas() const;
    int PagesCount() const { return FPagesCount; }

    // ---- properties ----
    // A setter or method that takes an enumeration, or a set of one, refuses a value beyond the
    // named ones with its SInvalid...Value message (PgrTypes.h) and changes nothing.
    bool AutoLaunch() const { return FAutoLaunch; }
    void SetAutoLaunch(bool value);
    TStream* OutputStream() const { return FOutputStream; }
    void SetOutputStream(TStream* value);  // borrowed; the caller keeps it
    TPgrCompressionMethod Compression() const { return FCompression; }
    void SetCompression(TPgrCompressionMethod value);
    bool StandardFontEmulation() const { return FStandardFontEmulation; }
    void SetStandardFontEmulation(bool value);
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value) { FFileName = value; }
    int Resolution() const { return FResolution; }
    void SetResolution(int value);
    TPgrPageLayout PageLayout() const { return FPageLayout; }
    void SetPageLayout(TPgrPageLayout value);
    TPgrPageMode PageMode() const { return FPageMode; }
    void SetPageMode(TPgrPageMode value);
    TPgrWindowPreferences WindowPreferences() const { return FWindowPreferences; }
    void SetWindowPreferences(TPgrWindowPreferences value);
    // ---- protection settings ----
    // Read once, by BeginDoc, for the whole document: setting any of them afterwards raises
    // "Cannot set ... value - document in progress." and keeps the old value. The passwords are
    // wiped when the document is freed and never appear in a message.
    bool ActivateProtection() const { return FProtection; }
    void SetActivateProtection(bool value);
    const std::string& UserPassword() const { return FUserPassword; }
    void SetUserPassword(const std::string& value);
    // Empty: the user password serves as owner password.
    const std::string& OwnerPassword() const { return FOwnerPassword; }
    void SetOwnerPassword(const std::string& value);
    TPgrKeyType CryptKeyLength() const { return FCryptKeyType; }
    void SetCryptKeyLength(TPgrKeyType value);
    TPgrProtectOptions ProtectOptions() const { return FProtectOption; }
    void SetProtectOptions(TPgrProtectOptions value);
    // The list in use: the document's own, or the last one set.
    TStringList& NotEmbeddedFonts() { return *FNotEmbeddedFonts; }
    // True unless NotEmbeddedFonts holds exactly this base name (case-sensitive).
    bool IsFontEmbedded(const std::string& fontName) const;
    // The list given becomes the one in use. The document keeps every list it had until it is
    // freed, so a reference taken earlier stays valid, though that list no longer counts.
    void SetNotEmbeddedFonts(std::unique_ptr<TStringList> value);
    int JpegQuality() const { return FJpegQuality; }
    void SetJpegQuality(int value) { FJpegQuality = value < 1 ? 1 : value > 100 ? 100 : value; }
    TPDFVersType Version() const { return FVersion; }
    void SetVersion(TPDFVersType value);
    bool IsEncrypted() const;

    // Plain published fields. The four information entries start at a new document's defaults;
    // a loaded file keeps its own entries except those set to something else.
    bool ShowInfo = true;
    std::string Author = kPgrDefaultAuthor;
    std::string Keywords = kPgrDefaultKeywords;
    std::string Subject;
    std::string Title = kPgrDefaultTitle;
    bool FontEmbedding = true;
    bool KeepImageAspectRatio = false;
    bool ParaAutoAddPage = true;
    TPgrImageCompressionType ImageCompressionType = icFlate;

    // ---- paragraphs (PgrParagraph.cpp) ----
    // Appends a paragraph format and returns its number (the first is 1). Raises
    // SInvalidJustificationValue for a justification beyond the named ones, and
    // SParagraphMarginsNotFinite when the indention or a margin is not a finite number; either
    // appends nothing.
    int CreateParagraph(float indention, TPgrJustificationType justification, float leftMargin, float rightMargin,
                        float topMargin, float bottomMargin);
    // Makes format index (1 to the number of formats, else "Incorrect paragraph index.") active
    // and starts at its top margin. The document has one paragraph object for its life, which
    // this sets up from the format afresh and CurrentParagraph gives until EndParagraph.
    void BeginParagraph(int index);
    // Ends the active paragraph: CurrentParagraph becomes nullptr, and a call through the kept
    // paragraph object raises SCurrentParagraphNil until the next BeginParagraph.
    void EndParagraph();
    TPgrPara* CurrentParagraph() const;

    // ---- outlines, attachments and document actions (PgrCatalog.cpp) ----
    // Stores the JavaScript text run on a document event, replacing an earlier one; an empty
    // text removes the action. The text is written as given. Raises SDocumentCompleted once
    // EndDoc has completed the document.
    void SetActionScript(TPgrActionScriptType actionType, const std::string& actionText);
    // The root of the outline tree, created on first use; the root and every item live as long
    // as the document.
    TPgrDocOutlineObject* OutlineRoot();
    // Embeds a file under its name without the folder part (after the last '/' or '\'). The
    // file is read first: one that cannot be read raises EFOpenError (or EReadError) and leaves
    // the document unchanged.
    void AddDocumentAttachment(const std::string& fileName, const std::string& description);

    // ---- loading and page copy (PgrDocLoad.cpp, PgrDocCopy.cpp) ----
    // Reads a PDF file with classic cross-reference tables (incremental updates included) into
    // the document, before BeginDoc, and returns its page count: 0, with IsEncrypted set, for an
    // encrypted file, of which nothing is loaded. A damaged file raises "The file is damaged."
    // and leaves the document as if nothing had been loaded. A document that already holds
    // something (an image added before the load) refuses the load with SLoadIntoEmptyDocument
    // and stays as it is. The stream is only read during the call and stays the caller's.
    int LoadFromFile(const std::string& fileName);
    int LoadFromStream(TStream& docStream);
    // True when a content stream of some page shows a non-empty string with Tj. The answer is
    // given at the first such line; a stream that several pages share is looked at once, and
    // the streams of one call together decode to at most 64 MB: content past that, like
    // damaged content, is taken to show no text. Once EndDoc has completed the document it
    // raises SDocumentCompleted.
    bool IsHaveSimpleText() const;
    // Copies page sourceIndex of sourceDoc, with everything it refers to, into this document
    // at position destIndex (0..PagesCount) and makes it current. The copy shares nothing with
    // sourceDoc, which is only read. A page sourceDoc is drawing on (its current page) comes
    // with everything drawn on it so far, its canvas included, and sourceDoc's page object goes
    // on as it was. A source that EndDoc has completed raises SDocumentCompleted.
    void CopyPageFromDocument(const TPagora& sourceDoc, int sourceIndex, int destIndex);

    // ---- images (AddImage, AddTiffFromFile) ----
    // Puts every page (directory) of a TIFF file on a page of its own: the first on the current
    // page, each further one on a page added after it. Pictures of 1200 rows or more are stored
    // as bands of at most 1201 rows that share their seam row.
    void AddTiffFromFile(const std::string& fileName, TPgrImageCompressionType compression,
                         TTIFFPaintType paintType);
    // Adds a picture (a TBitmap or TJPEGImage, which stays the caller's) as an image object and
    // returns its index. maskIndex is -1 or the index of an earlier image to use as its mask.
    // Raises SDocumentCompleted, as the file overload does, once EndDoc has completed the document.
    int AddImage(const TGraphic& image, TPgrImageCompressionType compression, bool isMask = false, int maskIndex = -1);
    // The same for a picture file: ".bmp" files are bitmaps; other files are JPEG for icJpeg, and
    // for icFlate ".jpg" files are JPEG and the rest bitmaps; CCITT codes read bitmaps.
    int AddImage(const std::string& fileName, TPgrImageCompressionType compression, bool isMask = false,
                 int maskIndex = -1);

private:
    // The document's own state (Lib/document/PgrDocInternals.h): the object pool, the page
    // list, the writer's, loader's and copier's state, the keys, the shared fonts, the
    // paragraphs', outlines' and images' lists. The library's units reach it through
    // TPgrInternals; the page reaches its own document's directly.
    struct TMembers;
    friend class TPgrInternals;
    friend class TPgrPage;
    std::unique_ptr<TMembers> FM;

    // Turns the layout, page mode, viewer preferences, actions and outlines into catalog
    // entries; the first step of EndDoc.
    void CompleteCatalog();
    // Creates the encryption dictionary as a new pooled dictionary and computes P, O, U and the
    // file key from the settings and DocID. Called by BeginDoc when ActivateProtection is on.
    void BuildEncryptDictionary();
    // Fills OwUsPass, FCurrentKey and UsPassStr from the passwords, ProtectFlags and DocID.
    void ComputePasswordEntries();
    // The first 32 bytes of the password, completed to 32 from the standard padding string.
    static std::array<std::uint8_t, 32> PadPassword(const std::string& password);
    // Copies obj, an object of sourceDoc, into this document with everything it refers to, as
    // CopyPageFromDocument copies a page: every indirect object reached is copied once into the
    // pool, and references to pages are left out (a destination's page is settled when the
    // document is written: the first copy of that page, or no destination). The result is what
    // a container of this document holds for obj, to be stored with AddValue or AddObject: a
    // direct copy, or a link to the pooled copy of an indirect object or of the object a
    // reference names; nullptr when there is nothing to copy (a reference to no object of
    // sourceDoc, a page). sourceDoc is only read. Needs a started document.
    std::unique_ptr<TPgrObject> CopyObject(const TPagora& sourceDoc, const TPgrObject& obj);
    // Raises SDocumentCompleted when EndDoc has completed sourceDoc, whose objects can no longer
    // be read through its references.
    static void CheckReadable(const TPagora& sourceDoc);
    // Adds to page, the copy of visit's page, what the visit has drawn and not yet written: its
    // content lines after the copied content, as closing the visit would place them, and its
    // fonts in the copy's font resources. visit, the page object of another document or of
    // this one, is only read.
    void CopyVisit(const TPgrPage& visit, TPgrDictionaryObject& page);
    // Decodes data through one named filter. Returns false, leaving out empty, for a filter the
    // library does not decode.
    bool DecodeStream(const std::string& filterName, const std::string& in, std::string& out) const;
    // The writer: the whole file at the stream's position, or into a new file (then AutoLaunch).
    void SaveToStream(TStream& stream);
    void SaveToFile(const std::string& fileName);
    // The document's font dictionary for font, with font's used characters added to it.
    TPgrDictionaryObject& ShareFont(const TPgrFontObj& font);
    // Fills every font dictionary that has gained characters since it was last written.
    void WriteSharedFonts();

    void DoSetCurrentPageNumber(int value);
    void SelectPage(int value);
    void ReleaseCurrentPage();
    // The ids that the live objects outside leaving refer to (back references aside).
    std::unordered_set<std::uint64_t> ReferencesOutside(const std::unordered_set<TPgrObject*>& leaving) const;
    // Appends the indirect objects an annotation holds, through references and direct
    // dictionaries, to parts.
    void CollectAnnotationParts(TPgrObject* annotation, std::vector<TPgrObject*>& parts) const;
    void FillInfo(const std::string& creator);
    void RebuildPageTree();
    void CheckStarted() const;
    void LoadObjects(TPgrParser& parser);
    void ReadXrefSection(TPgrParser& parser);
    TPgrObjectNumber ReadObjectHeader(TPgrParser& parser);
    void LoadPageTree(TPgrDictionaryObject& root, TPgrObjectNumber rootId);
    void ResetAfterFailedLoad();
    void BeginLoadedDoc();
    // Whether the decoded data of one content stream shows simple text (IsHaveSimpleText).
    bool ShowsSimpleText(const TPgrStreamObject& stream, TPgrDecodeBudget& budget) const;
    // Containers copied but not yet filled, each with its source.
    using TCopyWork = std::vector<std::pair<const TPgrObject*, TPgrObject*>>;
    std::unique_ptr<TPgrObject> CopyReference(const TPagora& sourceDoc, const TPgrObject& value, TPgrObject* parent,
                                              TCopyWork& work);
    void CopyQueued(const TPagora& sourceDoc, TCopyWork& work);
    // Points each copied destination at the copy of its page, and takes away every destination
    // whose page is not written (never copied, or deleted); part of EndDoc.
    void SettleDestinations();
    // A number that tells this document from every other of the process, even one at the same
    // address after this one is gone.
    std::uint64_t Serial() const;
    void CompleteOutlines(TPgrDictionaryObject& catalog);
    void CheckWritable() const;
    // The writer's view of the security handler; nullptr when the document is not protected.
    std::unique_ptr<IPgrEncryptor> NewEncryptor() const;
    // Wipes the passwords and keys; used by the destructor, never raises.
    void WipeSecrets() noexcept;

    // The one page object, made when the first page is opened; CurrentPage() gives it while a
    // page is current.
    std::unique_ptr<TPgrPage> FPage;
    // The one paragraph object, made by the first BeginParagraph.
    std::unique_ptr<TPgrPara> FParagraph;
    int FCurrentPageNum = -1;
    int FPagesCount = 0;
    bool FAutoLaunch = true;
    TStream* FOutputStream = nullptr;
    TPgrCompressionMethod FCompression = cmNone;
    bool FStandardFontEmulation = true;
    std::string FFileName;
    int FResolution = 72;
    TPgrPageLayout FPageLayout = plSinglePage;
    TPgrPageMode FPageMode = pmUseNone;
    TPgrWindowPreferences FWindowPreferences;
    bool FWindowPreferencesChanged = false;
    TPgrKeyType FCryptKeyType = k40;
    bool FProtection = false;
    std::string FUserPassword;
    std::string FOwnerPassword;
    TPgrProtectOptions FProtectOption;
    std::unique_ptr<TStringList> FNotEmbeddedFonts = std::make_unique<TStringList>();
    int FJpegQuality = 100;
    TPDFVersType FVersion = pdf14;
};

}  // namespace pagora
