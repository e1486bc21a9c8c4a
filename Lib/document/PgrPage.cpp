// The page object: content buffer, page sizes, coordinate conversion, opening and closing.
#include "document/PgrDocInternals.h"
#include "document/PgrPageTarget.h"
#include <pagora/PgrCanvas.h>
#include <pagora/PgrSystem.h>

#include <algorithm>

#include <cmath>

namespace pagora {

namespace {

// One paper format in points. The table below is read by position, so its rows have to stay in the
// order of the TPgrPageSize values.
struct TPaperSize {
    float Width, Height;
};
// Sizes in points, portrait, indexed by TPgrPageSize (psUserDefined uses the current size).
const TPaperSize kPaperSizes[] = {
    {0, 0},     {612, 792}, {595, 842}, {842, 1190}, {612, 1008}, {516, 728}, {459, 649},
    {576, 792}, {728, 1031}, {419, 595}, {612, 936}, {522, 756},  {728, 1031}, {499, 708},
    {323, 459}, {312, 623}, {279, 540}, {279, 639}, {297, 684},  {324, 747},
};

// Round half to even, into the range of a metafile size.
int RoundToInt(float v) {
    // With the default rounding mode 612.5 gives 612 and 613.5 gives 614. Negative values become 0
    // and values above 1e9 become 1000000000, so the cast to int stays in range.
    const double r = std::nearbyint(static_cast<double>(v));
    return r < 0 ? 0 : r > 1e9 ? 1000000000 : static_cast<int>(r);
}

// The product is formed in double, so it cannot overflow int before the division. Halves round
// away from zero: 612 points at 96 pixels per inch give 612 * 96 / 72 = 816.
int MulDiv(int a, int b, int c) {
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

// The page object's canvas: a metafile canvas that refuses drawing while its page object has no
// current page, since nothing would ever convert what it recorded.
class TPageCanvas final : public TMetafileCanvas {
public:
    // The page is kept by reference, so this canvas must not outlive it. The current-page test is
    // made at each drawing call, because one canvas serves one visit after another.
    TPageCanvas(TMetafile& metafile, const TPgrPage& page) : TMetafileCanvas(metafile), FPage(page) {}

    // As in the overrides below, the check comes before the base call, so a refused call records
    // nothing.
    void MoveTo(int x, int y) override {
        Check();
        TMetafileCanvas::MoveTo(x, y);
    }
    void LineTo(int x, int y) override {
        Check();
        TMetafileCanvas::LineTo(x, y);
    }
    void Polygon(const std::vector<TPoint>& points) override {
        Check();
        TMetafileCanvas::Polygon(points);
    }
    void Polyline(const std::vector<TPoint>& points) override {
        Check();
        TMetafileCanvas::Polyline(points);
    }
    void PolyBezier(const std::vector<TPoint>& points) override {
        Check();
        TMetafileCanvas::PolyBezier(points);
    }
    void Rectangle(int x1, int y1, int x2, int y2) override {
        Check();
        TMetafileCanvas::Rectangle(x1, y1, x2, y2);
    }
    void Ellipse(int x1, int y1, int x2, int y2) override {
        Check();
        TMetafileCanvas::Ellipse(x1, y1, x2, y2);
    }
    void RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) override {
        Check();
        TMetafileCanvas::RoundRect(x1, y1, x2, y2, x3, y3);
    }
    // Overriding one TextOut hides the other overloads of that name; the using-declaration below
    // makes those of TCanvas callable again.
    void TextOut(int x, int y, const std::u16string& text) override {
        Check();
        TMetafileCanvas::TextOut(x, y, text);
    }
    using TCanvas::TextOut;
    void StretchDraw(const TRect& box, const TBitmap& bitmap) override {
        Check();
        TMetafileCanvas::StretchDraw(box, bitmap);
    }
    void StretchDraw(const TRect& box, const TMetafile& metafile) override {
        Check();
        TMetafileCanvas::StretchDraw(box, metafile);
    }

private:
    void Check() const { TPgrInternals::CheckCurrent(FPage); }
    const TPgrPage& FPage;
};

}  // namespace

// Two tests are needed because a finite long double may not fit a float: 1e39 passes the first and
// turns into infinity in the conversion.
float detail::CheckedFloat(long double v) {
    if (!std::isfinite(v)) throw Exception(SNotFiniteNumber);
    const float f = static_cast<float>(v);
    if (!std::isfinite(f)) throw Exception(SNotFiniteNumber);
    return f;
}

// The limit is tested on v rather than on the rounded float, so a value just above kPgrMaxNumber
// is refused even if it rounds down to it. Infinity and NaN have already thrown the other
// exception.
float detail::WritableFloat(long double v) {
    const float f = CheckedFloat(v);
    if (std::fabs(v) > kPgrMaxNumber) throw ENumberTooLarge();
    return f;
}

using detail::CheckedFloat;
using detail::WritableFloat;

// Makes a page with default field values and a font object, but no document, metafile or canvas.
// Reset builds its defaults with this constructor, so calling Reset from here would recurse
// without end.
TPgrPage::TPgrPage() : CurrentFontObj(std::make_unique<TPgrFontObj>()) {}

// The metafile comes before the canvas that records into it, and Reset comes last because it uses
// both.
TPgrPage::TPgrPage(TPagora& document) : TPgrPage() {
    FParent = &document;
    PageMeta = std::make_unique<TMetafile>();
    FCanvas = std::make_unique<TPageCanvas>(*PageMeta, *this);
    Reset();
}

TPgrPage& TPgrPage::operator=(TPgrPage&&) = default;

TPgrPage::~TPgrPage() = default;

// Takes over scale and size only. The box corners, the MediaBox array and the metafile stay this
// page's own, so coordinates are still converted from its own origin.
void TPgrPage::TakeMeasures(const TPgrPage& other) {
    DPI = other.DPI;
    DocScale = other.DocScale;
    FResolution = other.FResolution;
    FSize = other.FSize;
    FOrientation = other.FOrientation;
    FWidth = other.FWidth;
    FHeight = other.FHeight;
    mWidth = other.mWidth;
    mHeight = other.mHeight;
}

void TPgrPage::NoCurrentPage() { throw Exception(SNoCurrentPage); }

void TPgrPage::Reset() {
    // Every field as on a new page object; only the document, the canvas and its metafile are
    // kept, and they start again below.
    TPgrPage fresh;
    fresh.FParent = FParent;
    // Moving the two pointers out and back keeps both objects at their addresses. The canvas was
    // built on this very metafile, which is therefore emptied in place further down instead of
    // being replaced by a new one.
    fresh.PageMeta = std::move(PageMeta);
    fresh.FCanvas = std::move(FCanvas);
    *this = std::move(fresh);

    *PageMeta = TMetafile();
    // The metafile was just emptied, so its inch has to be set again, and the canvas restarts only
    // after that.
    PageMeta->SetInch(FResolution);
    FCanvas->Restart();
    FCanvas->Font().SetName("Arial");
    FCanvas->Font().SetPixelsPerInch(72);
}

void TPgrPage::BeginVisit(TPgrDictionaryObject& pageObj) {
    // Whatever the last visit left (a closing or an opening that failed) goes first.
    Reset();
    PageObj = &pageObj;
    // Set before OpenPage, which writes a first content line and would otherwise be refused by
    // CheckCurrent. If opening fails the flag is cleared again, so a half-opened page accepts no
    // drawing, and the next Reset clears what is left.
    FCurrent = true;
    try {
        OpenPage();
    } catch (...) {
        FCurrent = false;
        throw;
    }
}

// The page keeps ownership of the canvas. Without a current page this throws, while the document's
// Canvas below returns null.
TCanvas* TPgrPage::Canvas() const {
    CheckCurrent();
    return FCanvas.get();
}

TCanvas* TPagora::Canvas() const { return CurrentPage() ? FPage->Canvas() : nullptr; }

// The text counts as one line even when it holds line breaks itself, as the first line added by
// OpenPage does.
void TPgrPage::AddContentLine(std::string_view line) {
    CheckCurrent();
    FContent += line;
    EndContentLine();
}

// Stores the offset just past the line break. After "q" and "Q" the buffer has 6 bytes and the
// ends are 3 and 6. Text appended without this call belongs to no line.
void TPgrPage::EndContentLine() {
    FContent += "\r\n";
    FLineEnds.push_back(FContent.size());
    FLinesStale = true;
}

// Keeps the first lines and drops the rest. With ends 3, 6, 9 and lines = 2 the buffer is cut to 6
// bytes. Zero is handled apart because back() on an empty vector is undefined.
void TPgrPage::TruncateContent(std::size_t lines) {
    if (lines >= FLineEnds.size()) return;
    FLineEnds.resize(lines);
    FContent.resize(lines == 0 ? 0 : FLineEnds.back());
    FLinesStale = true;
}

// The split copy is rebuilt only after the content has changed. The returned reference is to that
// shared copy, so a later call may change what it shows.
const std::vector<std::string>& TPgrPage::ContentLines() const {
    CheckCurrent();
    if (FLinesStale) {
        FLinesCopy.clear();
        FLinesCopy.reserve(FLineEnds.size());
        std::size_t start = 0;
        for (const std::size_t end : FLineEnds) {
            // The stored end includes the two bytes of the line break, which are left out here:
            // start 3 and end 6 give one character.
            FLinesCopy.emplace_back(FContent, start, end - 2 - start);
            start = end;
        }
        FLinesStale = false;
    }
    return FLinesCopy;
}

// Points per page unit. A psUserDefined page is measured in points already, hence 1. Otherwise a
// resolution of 96 makes DPI 0.75, and DocScale 1 leaves it so. A DocScale of 0 is changed to 1 in
// the shared document state before it can divide.
float TPgrPage::Scale() {
    CheckCurrent();
    if (FSize == psUserDefined) return 1.0f;
    if (FParent->FM->DocScale == 0) FParent->FM->DocScale = 1;
    return CheckedFloat(static_cast<long double>(DPI) / FParent->FM->DocScale);
}

float TPgrPage::ToPdfX(float x) { return WritableFloat(static_cast<long double>(x) * Scale() + FMinXVal); }

// Page y runs down from the top edge while PDF y runs up. With the top at 792 and scale 0.75, y =
// 100 becomes 792 - 75 = 717.
float TPgrPage::ToPdfY(float y) { return WritableFloat(FMaxYVal - static_cast<long double>(y) * Scale()); }

// A length has no origin, so only the scale applies and the sign is kept.
float TPgrPage::ToPdfLength(float length) { return WritableFloat(static_cast<long double>(length) * Scale()); }

// Lets a caller test numbers first instead of catching ENumberTooLarge. The test is deliberately
// broad: each value is taken by magnitude and added to the largest origin, so it may refuse one
// whose sign would have brought it back into range.
bool TPgrPage::Writable(std::initializer_list<double> values) {
    const long double origin = std::max({std::fabs(FMinXVal), std::fabs(FMaxYVal), std::fabs(FMinYVal)});
    const long double scale = Scale();
    for (double v : values)
        if (!std::isfinite(v) || std::fabs(static_cast<long double>(v)) * scale + origin > kPgrMaxNumber) return false;
    return true;
}

// The inverse of ToPdfLength, kept in long double. A zero scale would give infinity or NaN, which
// is refused here.
long double TPgrPage::FromPdfLength(long double length) {
    const long double v = length / Scale();
    if (!std::isfinite(v)) throw Exception(SNotFiniteNumber);
    return v;
}

// The index counts within the list that matched. For XObjects the document's images are searched
// first and win over a page resource of the same name; -1 means no match.
int TPgrPage::FindResourceName(bool isFont, const std::string& name) const {
    CheckCurrent();
    if (isFont) return FParent->FM->FindFontName(name);
    for (std::size_t i = 0; i < FParent->FM->XImages.size(); ++i)
        if (SameTextAscii(FParent->FM->XImages[i].Name, name)) return static_cast<int>(i);
    for (std::size_t i = 0; i < XObjectNames.size(); ++i)
        if (SameTextAscii(XObjectNames[i], name)) return static_cast<int>(i);
    return -1;
}

// ---- sizes ----

void TPgrPage::SetMediaBoxEdge(int index, float value) {
    // Box entries are left, bottom, right, top, so 2 and 3 are the edges that move. Writing here
    // reaches the page because OpenPage made sure that the array is held directly in its
    // dictionary.
    auto number = std::make_unique<TPgrNumericObject>(FMediaBoxArray, value);
    FMediaBoxArray->Items[static_cast<std::size_t>(index)] = std::move(number);
}

void TPgrPage::SetSize(TPgrPageSize value) {
    CheckCurrent();
    // Must come before ApplyPageSize, which uses the value as an index into kPaperSizes.
    detail::CheckEnumValue(value, psEnv11, SInvalidPageSizeValue);
    FSize = value;
    ApplyPageSize();
}

void TPgrPage::SetResolution(int value) {
    CheckCurrent();
    // The resolution is a divisor in ApplyPageSize, so zero may not get through.
    if (value <= 0) throw Exception(SInvalidResolution);
    FResolution = value;
    ApplyPageSize();
}

void TPgrPage::ApplyPageSize() {
    // While this flag is set, SetWidth and SetHeight only write the edges and the metafile size.
    // Without it they would turn the chosen paper into psUserDefined.
    FUpdateSize = true;
    if (FSize == psUserDefined) {
        mWidth = FWidth;
        mHeight = FHeight;
    } else {
        mWidth = kPaperSizes[FSize].Width;
        mHeight = kPaperSizes[FSize].Height;
    }
    DPI = 72.0f / static_cast<float>(FResolution);
    if (FOrientation == poPortrait) {
        FWidth = mWidth;
        FHeight = mHeight;
    } else {
        // The table is portrait, so landscape exchanges the sides: 612 x 792 becomes 792 x 612, in
        // both pairs of fields.
        FWidth = mHeight;
        FHeight = mWidth;
        mWidth = FWidth;
        mHeight = FHeight;
    }
    SetWidth(mWidth);
    SetHeight(mHeight);
    // From here on FWidth and FHeight are whole pixels, while mWidth and mHeight stay in points.
    // At a resolution of 96 a width of 595 gives 793.33, cut to 793.
    FHeight = std::trunc(mHeight / 72.0f * static_cast<float>(FResolution));
    FWidth = std::trunc(mWidth / 72.0f * static_cast<float>(FResolution));
    if (PageMeta) {
        PageMeta->SetHeight(RoundToInt(FHeight));
        PageMeta->SetWidth(RoundToInt(FWidth));
    }
    FUpdateSize = false;
}

namespace {

// A side the page can have: readers take sides from a hundredth of a point to kPgrMaxPageSide.
void CheckPageSide(float value) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(value >= 0.01f && value <= kPgrMaxPageSide)) throw Exception(SInvalidPageSize);
}

}  // namespace

void TPgrPage::SetWidth(float value) {
    CheckCurrent();
    CheckPageSide(value);
    // Computed before any field changes, so a refused width leaves the page as it was. The left
    // edge stays put: with FMinXVal 10, a width of 600 moves the right edge to 610.
    const float v = WritableFloat(static_cast<long double>(FMinXVal) + value);
    FMaxXVal = v;
    SetMediaBoxEdge(2, v);
    // A direct call makes the page psUserDefined. ApplyUserWidth then calls SetWidth once more
    // with the flag set, which skips this branch and ends the recursion.
    if (!FUpdateSize) {
        FSize = psUserDefined;
        FWidth = value;
        ApplyUserWidth();
    }
    // The metafile follows the size; the canvas and what was drawn on it stay.
    if (PageMeta) PageMeta->SetWidth(MulDiv(RoundToInt(FWidth), ReferenceDevice().PixelsPerInchX, 72));
}

void TPgrPage::SetHeight(float value) {
    CheckCurrent();
    CheckPageSide(value);
    const float v = WritableFloat(static_cast<long double>(FMinYVal) + value);
    // The top edge moves and the bottom stays. ToPdfY measures from the top, so later drawing
    // follows the new edge while lines already written keep their place.
    FMaxYVal = v;
    SetMediaBoxEdge(3, v);
    if (!FUpdateSize) {
        FSize = psUserDefined;
        FHeight = value;
        ApplyUserHeight();
    }
    if (PageMeta) PageMeta->SetHeight(MulDiv(RoundToInt(FHeight), ReferenceDevice().PixelsPerInchY, 72));
}

// FWidth enters in points and leaves in whole pixels, so 600 at a resolution of 96 ends as 800.
// The height is not touched.
void TPgrPage::ApplyUserWidth() {
    FUpdateSize = true;
    mWidth = FWidth;
    DPI = 72.0f / static_cast<float>(FResolution);
    SetWidth(mWidth);
    FWidth = std::trunc(mWidth / 72.0f * static_cast<float>(FResolution));
    if (PageMeta) PageMeta->SetWidth(RoundToInt(FWidth));
    FUpdateSize = false;
}

// The same for the height alone: 500 points at a resolution of 96 give 666.67, cut to 666.
void TPgrPage::ApplyUserHeight() {
    FUpdateSize = true;
    mHeight = FHeight;
    DPI = 72.0f / static_cast<float>(FResolution);
    SetHeight(mHeight);
    FHeight = std::trunc(mHeight / 72.0f * static_cast<float>(FResolution));
    if (PageMeta) PageMeta->SetHeight(RoundToInt(FHeight));
    FUpdateSize = false;
}

void TPgrPage::SwapOrientation() {
    std::swap(FWidth, FHeight);
    std::swap(mWidth, mHeight);
    // The setters take points, which is what the m fields hold; FWidth and FHeight may be in
    // pixels by now. Called without FUpdateSize, they make the page psUserDefined, so Scale gives
    // 1 afterwards.
    const float w = mWidth, h = mHeight;
    SetWidth(w);
    SetHeight(h);
}

void TPgrPage::SetOrientation(TPgrPageOrientation value) {
    CheckCurrent();
    detail::CheckEnumValue(value, poLandscape, SInvalidPageOrientationValue);
    // Swaps only when the sides contradict the wanted orientation, so asking twice does not turn
    // the page back and a square page is left alone.
    if ((value == poPortrait && FWidth > FHeight) || (value == poLandscape && FHeight > FWidth)) SwapOrientation();
    FOrientation = value;
}

// ---- opening and closing ----

void TPgrPage::OpenPage() {
    TPagora& doc = *FParent;

    TPgrObject* contents = doc.FM->Resolve(PageObj->ValueOf("Contents"));
    if (contents && contents->ObjectType == otArray) {
        auto* arr = static_cast<TPgrArrayObject*>(contents);
        // The last stream of an array is the one to continue, because WrapForeignContent puts the
        // document's own stream at the end.
        contents = arr->Count() > 0 ? doc.FM->Resolve(arr->Items.back().get()) : nullptr;
    }
    // Null when there is no content or it is not a stream; ClosePage then makes a new stream.
    PageObjStream = dynamic_cast<TPgrStreamObject*>(contents);

    TruncateContent(0);
    // When ClosePage appends this visit to an earlier one, the break keeps the last old operator
    // and the first new one apart.
    AddContentLine("\r\n");

    auto* box = dynamic_cast<TPgrArrayObject*>(doc.FM->Resolve(PageObj->ValueOf("MediaBox")));
    if (box) {
        float v[4];
        if (box->Count() != 4) throw Exception("The file is damaged.");
        for (int i = 0; i < 4; ++i) {
            auto* n = dynamic_cast<TPgrNumericObject*>(doc.FM->Resolve(box->Items[static_cast<std::size_t>(i)].get()));
            if (!n || !std::isfinite(n->Value())) throw Exception("The file is damaged.");
            // All four numbers are copied out before the array may be replaced, so the fields
            // below do not depend on the old one.
            v[i] = n->Value();
        }
        // A MediaBox given by reference, or with referenced numbers, is replaced by a direct
        // array of its values so that size changes have somewhere to go.
        if (PageObj->ValueOf("MediaBox")->ObjectType == otLink ||
            std::any_of(box->Items.begin(), box->Items.end(), [](const auto& it) { return it->ObjectType == otLink; })) {
            auto fresh = std::make_unique<TPgrArrayObject>(PageObj);
            for (float x : v) fresh->AddNumericValue(x);
            // Taken before the move, after which fresh is null.
            box = fresh.get();
            PageObj->AddValue("MediaBox", std::move(fresh));
        }
        FMediaBoxArray = box;
        FMinXVal = v[0];
        FMinYVal = v[1];
        FMaxXVal = v[2];
        FMaxYVal = v[3];
    } else {
        auto fresh = std::make_unique<TPgrArrayObject>(PageObj);
        // The fallback box is copied into the page itself, so a later size change writes to this
        // page and not to the shared values.
        for (float x : doc.FM->FParentMB) fresh->AddNumericValue(x);
        FMediaBoxArray = fresh.get();
        PageObj->AddValue("MediaBox", std::move(fresh));
        FMinXVal = doc.FM->FParentMB[0];
        FMinYVal = doc.FM->FParentMB[1];
        FMaxXVal = doc.FM->FParentMB[2];
        FMaxYVal = doc.FM->FParentMB[3];
    }
    FWidth = FMaxXVal - FMinXVal;
    FHeight = FMaxYVal - FMinYVal;
    mWidth = FWidth;
    mHeight = FHeight;

    auto* resources = dynamic_cast<TPgrDictionaryObject*>(doc.FM->Resolve(PageObj->ValueOf("Resources")));
    if (!resources) throw Exception(SInvalidPageResources);

    XObjectObj = doc.FM->Resolve(resources->ValueOf("XObject"));
    XObjectNames.clear();
    if (auto* xobjects = dynamic_cast<TPgrDictionaryObject*>(XObjectObj))
        for (const auto& item : xobjects->Items) XObjectNames.push_back(item.Key);

    FontObjectObj = doc.FM->Resolve(resources->ValueOf("Font"));
    if (auto* fonts = dynamic_cast<TPgrDictionaryObject*>(FontObjectObj)) {
        // Font names are kept in the document's shared state, so the list is emptied before this
        // page's names go in.
        doc.FM->ClearFontNames();
        for (const auto& item : fonts->Items) doc.FM->AddFontName(item.Key);
    } else {
        // An empty Font dictionary is added at once, so FontObjectObj always points to one the
        // page owns after this branch.
        auto fresh = std::make_unique<TPgrDictionaryObject>(resources);
        FontObjectObj = fresh.get();
        resources->AddValue("Font", std::move(fresh));
    }
}

void TPgrPage::FlushCanvas() {
    // Drawing recorded on the page canvas lands here, inside its own save/restore pair, on top
    // of everything drawn directly during this visit.
    FCanvas->Finish();
    // Finish has ended the recording by now, so the conversion below sees the complete picture.
    PageMeta->SetEnhanced(true);
    GStateSave();
    ConvertMetafile(*this, *PageMeta, false);
    GStateRestore();
}

void TPgrPage::ShowMetafile(const TMetafile& metaFile) {
    // The converter takes the picture's pixels into the page's own units; the page's
    // resolution, and with it the page size, stay as they are.
    const TContentRollback rollback(*this);
    GStateSave();
    ShowMetafile(metaFile, 0, 0, 1, 1);
    GStateRestore();
}

void TPgrPage::ShowMetafile(const TMetafile& metaFile, long double, long double, long double, long double) {
    CheckCurrent();
    // A picture without content or size is skipped without an error.
    if (metaFile.Empty() || metaFile.Width() <= 0 || metaFile.Height() <= 0) return;
    const TContentRollback rollback(*this);
    ConvertMetafile(*this, metaFile, true);
}

TPgrStreamObject* TPgrPage::WrapForeignContent(std::string& data) {
    TPagora& doc = *FParent;
    std::vector<TPgrStreamObject*> old;
    TPgrObject* contents = doc.FM->Resolve(PageObj->ValueOf("Contents"));
    const auto keep = [&](TPgrObject* obj) {
        // Only indirect streams are kept, since the new Contents array refers to its members by
        // link.
        if (auto* stream = dynamic_cast<TPgrStreamObject*>(obj); stream && stream->IsIndirect) old.push_back(stream);
    };
    if (auto* list = dynamic_cast<TPgrArrayObject*>(contents)) {
        for (const auto& item : list->Items) keep(doc.FM->Resolve(item.get()));
    } else {
        keep(contents);
    }

    auto fresh = std::make_unique<TPgrStreamObject>();
    fresh->Dictionary->AddIntegerValue("Length", 0);
    TPgrStreamObject* own = doc.FM->AddIndirect(std::move(fresh));
    // This mark lets a later ClosePage recognise the stream and append to it instead of wrapping
    // the page again.
    doc.FM->FOwnContent.insert(own);
    if (old.empty()) {
        PageObj->AddLink("Contents", *own);
        return own;
    }
    // The old streams are referred to, never copied or decoded: they may be shared with other
    // pages, use a filter this library cannot read, be damaged, or inflate to far more than
    // they hold. The q before them and the Q that opens this document's stream undo whatever
    // graphics state they leave behind (a y axis flipped by "1 0 0 -1 0 792 cm", a clip), so
    // new drawing lands where the caller's coordinates say.
    auto opening = std::make_unique<TPgrStreamObject>();
    opening->Stream.WriteString("q\r\n");
    // The three bytes of "q", carriage return and line feed.
    opening->Dictionary->AddIntegerValue("Length", 3);
    TPgrStreamObject* save = doc.FM->AddIndirect(std::move(opening));
    auto list = std::make_unique<TPgrArrayObject>(PageObj);
    list->AddLink(*save);
    for (TPgrStreamObject* stream : old) list->AddLink(*stream);
    // Own content goes last, both to draw on top of the old and to be found by OpenPage on the
    // next visit.
    list->AddLink(*own);
    PageObj->AddValue("Contents", std::move(list));
    data = "Q\r\n";
    return own;
}

void TPgrPage::ClosePage() {
    if (FClosed) return;
    // Set before the work starts, so a second call does nothing even if this one fails midway.
    FClosed = true;
    FlushCanvas();
    // A selection still waiting belongs to a font no text used: nothing to save.
    if (CurrentFontObj->IsUsed) SaveCurrentFont();

    TPagora& doc = *FParent;
    std::string body = std::move(FContent);
    body += "\r\n\r\n";
    // A moved-from string has no defined content, so it is cleared explicitly together with its
    // line ends.
    FContent.clear();
    FLineEnds.clear();
    FLinesStale = true;

    // A stream this document wrote for the page takes this visit's lines after its earlier ones;
    // content from anywhere else is left as it is and framed (WrapForeignContent).
    TPgrStreamObject* target = PageObjStream;
    std::string data;
    if (target && doc.FM->FOwnContent.count(target) != 0) {
        data = target->Stream.DataString();
        // The only filter the library gives its own content.
        if (auto* filters = dynamic_cast<TPgrArrayObject*>(target->Dictionary->ValueOf("Filter"));
            filters && filters->Count() > 0) {
            std::string plain;
            // New lines cannot be added to compressed bytes, so the earlier text is unpacked,
            // extended and compressed again as a whole.
            doc.DecodeStream("FlateDecode", data, plain);
            data.swap(plain);
        }
    } else {
        // Leaves data empty for a page without old streams, or holding the Q that must come before
        // this visit's lines.
        target = WrapForeignContent(data);
    }
    if (data.empty())
        data.swap(body);
    else
        data += body;

    TPgrDictionaryObject& targetDict = *target->Dictionary;
    if (doc.Compression() == cmNone) {
        // The stream may carry a filter from an earlier visit; left in place, it would describe
        // plain text as compressed.
        targetDict.DeleteValue("Filter");
    } else {
        auto names = std::make_unique<TPgrArrayObject>(&targetDict);
        names->AddNameValue("FlateDecode");
        targetDict.ReplaceValue("Filter", std::move(names));
        data = doc.FM->Deflate(data);
    }
    target->Stream.Clear();
    target->Stream.WriteString(data);
    if (targetDict.FindValue("Length") < 0) targetDict.AddIntegerValue("Length", 0);
    // The length is that of the bytes as stored, after compression, and replaces the 0 entered
    // when the stream was made.
    target->SetLength(static_cast<std::int64_t>(data.size()));

    WriteSavedFonts();
}

}  // namespace pagora
