// Annotations, links and barcodes of a page.
//
// Every annotation is an indirect dictionary of the document, appended (as a reference) to the
// one /Annots array of its page. Links carry a URI action of their own; attachments and sounds
// carry the bytes of their file, read when they are added.
#include "document/PgrDocInternals.h"

#include <pagora/PgrBarcode.h>
#include <pagora/PgrCanvas.h>

#include <cmath>

namespace pagora {

namespace {

const char* const kIconNames[] = {"Comment", "Key", "Note", "Help", "NewParagraph", "Paragraph", "Insert"};
const char* const kStampNames[] = {"Approved",     "Experimental", "NotApproved", "AsIs",       "Expired",
                                   "NotForPublicRelease", "Confidential", "Final", "Sold", "Departmental",
                                   "ForComment",   "TopSecret",    "Draft",       "ForPublicRelease"};

// The name of an enumeration value from its table; a value outside the enumeration is refused.
template <std::size_t N>
const char* NameOf(const char* const (&names)[N], int value) {
    if (value < 0 || static_cast<std::size_t>(value) >= N) throw Exception(SInvalidAnnotationType);
    return names[value];
}

// Black Helvetica at 12 points, under the name readers know for it.
const char* const kFreeTextAppearance = "/Helv 12 Tf 0 g";

TPgrCurrPoint Corner(int x, int y) { return {static_cast<long double>(x), static_cast<long double>(y)}; }

}  // namespace

std::string PgrSlashPath(const std::string& path) {
    std::string s = path;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

void TPgrAnnotation::WriteToPage() {
    TPgrPage& page = *FPage;
    TPagora& doc = *page.FParent;
    if (FType < asTextNotes || FType > asMovie) throw Exception(SInvalidAnnotationType);

    // The corners in PDF space, and the file, come first of all: a point that cannot be written
    // or a file that cannot be read must leave nothing behind.
    const float left = page.ToPdfX(detail::CheckedFloat(FLeftTop.X));
    const float top = page.ToPdfY(detail::CheckedFloat(FLeftTop.Y));
    const float right = page.ToPdfX(detail::CheckedFloat(FRightBottom.X));
    const float bottom = page.ToPdfY(detail::CheckedFloat(FRightBottom.Y));
    std::unique_ptr<TPgrStreamObject> file;
    if (FType == asFileEmbedment || FType == asSound) file = detail::FileStream(FName);

    const std::string contents = detail::AnsiTextString(FContents);
    TPgrDictionaryObject* annot = TPgrInternals::Doc(doc).NewIndirectDictionary();
    annot->AddNameValue("Type", "Annot");
    TPgrArrayObject& annots = page.AnnotsArray();

    const auto numbers = [annot](std::initializer_list<float> values) {
        auto arr = std::make_unique<TPgrArrayObject>(annot);
        for (float v : values) arr->AddNumericValue(v);
        return arr;
    };
    // Every kind but the text note and free text writes the corners in the order given.
    const auto cornersAsGiven = [&] { return numbers({left, top, right, bottom}); };
    const auto addPage = [&] { annot->AddLink("P", *page.PageObj); };
    // A /Filespec dictionary naming a file.
    const auto newFileSpec = [&](const std::string& name) {
        TPgrDictionaryObject* fileSpec = TPgrInternals::Doc(doc).NewIndirectDictionary();
        fileSpec->AddNameValue("Type", "Filespec");
        fileSpec->AddStringValue("F", name);
        return fileSpec;
    };
    // The entries most kinds begin with.
    const auto subtypeToPage = [&](const char* subtype) {
        annot->AddNameValue("Subtype", subtype);
        annot->AddStringValue("Contents", contents);
        annot->AddValue("Rect", cornersAsGiven());
        addPage();
    };

    switch (FType) {
        case asTextNotes:
            annot->AddNameValue("Subtype", "Text");
            annot->AddNameValue("Name", FName);
            annot->AddValue("Rect", numbers({left, bottom, right, top}));
            annot->AddStringValue("Contents", contents);
            annot->AddBooleanValue("Open", FOpen);
            addPage();
            break;
        case asFreeText:
            annot->AddNameValue("Subtype", "FreeText");
            annot->AddValue("Rect", numbers({left, bottom, right, top}));
            annot->AddStringValue("Contents", contents);
            annot->AddIntegerValue("Q", FQuadding);
            addPage();
            // Free text must say how its text is drawn; readers refuse to draw it otherwise.
            annot->AddStringValue("DA", kFreeTextAppearance);
            break;
        case asLine:
            annot->AddNameValue("Subtype", "Line");
            annot->AddStringValue("Contents", contents);
            annot->AddValue("L", cornersAsGiven());
            annot->AddValue("Rect", cornersAsGiven());
            addPage();
            break;
        case asSquare:
        case asCircle:
            subtypeToPage(FType == asSquare ? "Square" : "Circle");
            break;
        case asStamp:
            annot->AddNameValue("Subtype", "Stamp");
            annot->AddStringValue("Contents", contents);
            annot->AddNameValue("Name", FTypeState);
            annot->AddValue("Rect", cornersAsGiven());
            addPage();
            break;
        case asFileEmbedment: {
            TPgrStreamObject* stream = TPgrInternals::Doc(doc).AddIndirect(std::move(file));
            TPgrDictionaryObject* fileSpec = newFileSpec(detail::Utf8TextString(detail::BareFileName(FName)));
            auto embedded = std::make_unique<TPgrDictionaryObject>(fileSpec);
            embedded->AddLink("F", *stream);
            fileSpec->AddValue("EF", std::move(embedded));
            subtypeToPage("FileAttachment");
            annot->AddLink("FS", *fileSpec);
            break;
        }
        case asSound: {
            TPgrDictionaryObject& dict = *file->Dictionary;
            // The file's bytes are taken as they are; the dictionary always says 16-bit signed
            // stereo at 22050 samples a second.
            dict.AddNameValue("Type", "Sound");
            dict.AddIntegerValue("R", 22050);
            dict.AddIntegerValue("B", 16);
            dict.AddIntegerValue("C", 2);
            dict.AddNameValue("E", "Signed");
            TPgrStreamObject* stream = TPgrInternals::Doc(doc).AddIndirect(std::move(file));
            subtypeToPage("Sound");
            annot->AddLink("Sound", *stream);
            break;
        }
        case asMovie: {
            TPgrDictionaryObject* fileSpec = newFileSpec(PgrSlashPath(FName));
            TPgrDictionaryObject* movie = TPgrInternals::Doc(doc).NewIndirectDictionary();
            movie->AddLink("F", *fileSpec);
            movie->AddBooleanValue("Poster", true);
            auto aspect = std::make_unique<TPgrArrayObject>(movie);
            aspect->AddIntegerValue(352);
            aspect->AddIntegerValue(18);
            movie->AddValue("Aspect", std::move(aspect));
            annot->AddNameValue("Subtype", "Movie");
            annot->AddValue("Rect", cornersAsGiven());
            annot->AddBooleanValue("A", true);
            annot->AddLink("FS", *fileSpec);
            annot->AddLink("Movie", *movie);
            // An empty normal appearance: without one, readers try to build the look from the
            // poster frame of a movie they cannot open, and complain.
            auto look = std::make_unique<TPgrStreamObject>();
            TPgrDictionaryObject& lookDict = *look->Dictionary;
            lookDict.AddNameValue("Type", "XObject");
            lookDict.AddNameValue("Subtype", "Form");
            auto box = std::make_unique<TPgrArrayObject>(&lookDict);
            for (float v : {0.0f, 0.0f, std::fabs(right - left), std::fabs(top - bottom)}) box->AddNumericValue(v);
            lookDict.AddValue("BBox", std::move(box));
            lookDict.AddIntegerValue("Length", 0);
            TPgrStreamObject* form = TPgrInternals::Doc(doc).AddIndirect(std::move(look));
            auto appearance = std::make_unique<TPgrDictionaryObject>(annot);
            appearance->AddLink("N", *form);
            annot->AddValue("AP", std::move(appearance));
            break;
        }
    }

    const TColor color = FColor < 0 ? 0 : FColor;
    annot->AddValue("C", numbers({static_cast<float>(color & 0xFF) / 255.0f,
                                  static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                                  static_cast<float>((color >> 16) & 0xFF) / 255.0f}));
    annots.AddLink(*annot);
}

// ---- front-ends ----

namespace {

// An annotation of a kind over a rectangle, with its text and colour.
TPgrAnnotation Annotation(TPgrPage& page, TPgrAnnotationSubType type, const std::string& contents,
                          const TRect& rectangle, TColor color) {
    TPgrAnnotation a(page);
    a.FType = type;
    a.FContents = contents;
    a.FLeftTop = Corner(rectangle.Left, rectangle.Top);
    a.FRightBottom = Corner(rectangle.Right, rectangle.Bottom);
    a.FColor = color;
    return a;
}

}  // namespace

void TPgrPage::AddTextAnnotation(const std::string& contents, const TRect& rectangle, bool open,
                                 TPgrTextAnnotationType name, TColor color) {
    TPgrAnnotation a = Annotation(*this, asTextNotes, contents, rectangle, color);
    a.FOpen = open;
    a.FName = NameOf(kIconNames, name);
    a.WriteToPage();
}

void TPgrPage::AddFreeTextAnnotation(const std::string& contents, const TRect& rectangle,
                                     TPgrFreeTextAnnotationJust quadding, TColor color) {
    if (quadding < ftLeftJust || quadding > ftRightJust) throw Exception(SInvalidAnnotationType);
    TPgrAnnotation a = Annotation(*this, asFreeText, contents, rectangle, color);
    a.FQuadding = quadding;
    a.WriteToPage();
}

void TPgrPage::AddLineAnnotation(const std::string& contents, const TPgrCurrPoint& beginPoint,
                                 const TPgrCurrPoint& endPoint, TColor color) {
    TPgrAnnotation a = Annotation(*this, asLine, contents, TRect{}, color);
    a.FLeftTop = beginPoint;
    a.FRightBottom = endPoint;
    a.WriteToPage();
}

void TPgrPage::AddCircleSquareAnnotation(const std::string& contents, const TRect& rectangle,
                                         TPgrCSAnnotationType csType, TColor color) {
    if (csType != csCircle && csType != csSquare) throw Exception(SInvalidAnnotationType);
    Annotation(*this, csType == csCircle ? asCircle : asSquare, contents, rectangle, color).WriteToPage();
}

void TPgrPage::AddStampAnnotation(const std::string& contents, const TRect& rectangle,
                                  TPgrStampAnnotationType stampType, TColor color) {
    TPgrAnnotation a = Annotation(*this, asStamp, contents, rectangle, color);
    a.FTypeState = NameOf(kStampNames, stampType);
    a.WriteToPage();
}

void TPgrPage::AddFileEmbedmentAnnotation(const std::string& contents, const std::string& fileName,
                                          const TRect& rectangle, TColor color) {
    TPgrAnnotation a = Annotation(*this, asFileEmbedment, contents, rectangle, color);
    a.FName = fileName;
    a.WriteToPage();
}

void TPgrPage::AddSoundAnnotation(const std::string& contents, const std::string& fileName, const TRect& rectangle,
                                  TColor color) {
    TPgrAnnotation a = Annotation(*this, asSound, contents, rectangle, color);
    a.FName = fileName;
    a.WriteToPage();
}

void TPgrPage::AddMovieAnnotation(const std::string& contents, const std::string& fileName, const TRect& rectangle,
                                  TColor color) {
    TPgrAnnotation a = Annotation(*this, asMovie, contents, rectangle, color);
    a.FName = fileName;
    a.WriteToPage();
}

TPgrArrayObject& TPgrPage::AnnotsArray() {
    if (FAnnotsObj) return *FAnnotsObj;
    // A loaded page may hold /Annots as a reference to an array, which is kept so that the page
    // still has one /Annots; anything else there (no array, a reference to nothing) cannot
    // take annotations and is replaced.
    if (auto* found = dynamic_cast<TPgrArrayObject*>(FParent->FM->Resolve(PageObj->ValueOf("Annots")))) {
        FAnnotsObj = found;
    } else {
        auto fresh = std::make_unique<TPgrArrayObject>(PageObj);
        FAnnotsObj = fresh.get();
        PageObj->ReplaceValue("Annots", std::move(fresh));
    }
    return *FAnnotsObj;
}

void TPgrPage::AddLinkAnnotation(const std::string& link, long double x1, long double y1, long double x2,
                                 long double y2) {
    CheckCurrent();
    // A number that cannot be written is refused before anything is added.
    const float rect[] = {detail::WritableFloat(x1), detail::WritableFloat(y1), detail::WritableFloat(x2),
                          detail::WritableFloat(y2)};
    TPgrDictionaryObject* action = FParent->FM->NewIndirectDictionary();
    action->AddNameValue("S", "URI");
    action->AddStringValue("URI", link);

    TPgrDictionaryObject* annot = FParent->FM->NewIndirectDictionary();
    annot->AddNameValue("Type", "Annot");
    annot->AddNameValue("Subtype", "Link");
    annot->AddValue("Border", std::make_unique<TPgrArrayObject>(annot));
    auto numbers = std::make_unique<TPgrArrayObject>(annot);
    for (float v : rect) numbers->AddNumericValue(v);
    annot->AddValue("Rect", std::move(numbers));
    annot->AddLink("A", *action);

    AnnotsArray().AddLink(*annot);
}

void TPgrPage::DrawBarcode(TPgrBarcodeType bcType, int x, int y, int height, int mUnit, float angle,
                           const std::string& info, bool useCheckSum, TColor barColor, TColor color) {
    CheckCurrent();
    TPgrBarcode barcode;
    barcode.SetTyp(bcType);
    barcode.SetTop(y);
    barcode.SetLeft(x);
    barcode.SetHeight(height);
    barcode.SetModul(mUnit);
    barcode.SetAngle(angle);
    barcode.SetText(info);
    barcode.SetChecksum(useCheckSum);
    barcode.SetColor(color);
    barcode.SetColorBar(barColor);
    barcode.DrawBarcode(*FCanvas);
}

void TPgrPage::PrintHyperlink(float x, float y, const std::string& text, const std::string& link) {
    // The link is added to the document last, once everything it needs could be computed; the
    // box is computed before the text is drawn, so that a place the page cannot write is
    // refused before the text's characters join the font.
    CheckCurrent();
    CheckTextPlace(x, y, 0);
    const TContentRollback rollback(*this);
    const TColor fill = FFillColor, stroke = FStrokeColor;
    // The box runs from the top of the text to its baseline. PutText takes y as the top, or as
    // the baseline when TopTextPosition is set (as it is after a canvas conversion).
    const double h = TextHeight(text);
    const double top = TopTextPosition ? y - h : y;
    const float box[] = {detail::WritableFloat(ToPdfX(x)), detail::WritableFloat(ToPdfY(static_cast<float>(top))),
                         detail::WritableFloat(ToPdfX(x + TextWidth(text))),
                         detail::WritableFloat(ToPdfY(static_cast<float>(top + h)))};
    SetRGBColor(FHyperColor);
    PutText(x, y, 0, text);
    AddLinkAnnotation(link, box[0], box[1], box[2], box[3]);
    SetRGBFillColor(fill);
    SetRGBStrokeColor(stroke);
}

}  // namespace pagora
