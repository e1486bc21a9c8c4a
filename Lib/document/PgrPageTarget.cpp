// Metafiles on the page: the page as the converter's drawing target, drawing with the page's own
// calls (paths, state, text in the page's fonts, pictures as images of the document), and the
// walk of a metafile's records onto it.
#include "document/PgrPageTarget.h"

#include "document/PgrDocInternals.h"
#include <pagora/PgrCanvas.h>
#include "metafiles/PgrMetafilePlay.h"
#include "metafiles/PgrReplayDC.h"

#include <algorithm>
#include <cmath>

namespace pagora {

namespace {

// The page as a drawing target. Coordinates are the page's API units. It is reached only through
// the converter's path hold, which asks Takes before it passes a segment on, so the points here
// are ones the page can write; a width or dash it cannot write (not finite, negative, or too
// large once in points) is dropped here.
class TPageTarget : public IPgrDrawTarget {
public:
    explicit TPageTarget(TPgrPage& page) : FPage(page) {}
    bool Takes(std::initializer_list<double> values) override { return FPage.Writable(values); }
    void MoveTo(float x, float y) override { FPage.MoveTo(x, y); }
    void LineTo(float x, float y) override { FPage.LineTo(x, y); }
    void CurveTo(float x1, float y1, float x2, float y2, float x3, float y3) override {
        FPage.CurveToC(x1, y1, x2, y2, x3, y3);
    }
    void ClosePath() override { FPage.ClosePath(); }
    void Rectangle(float x, float y, float x1, float y1) override { FPage.MFRectangle(x, y, x1, y1); }
    void NewPath() override { FPage.NewPath(); }
    void Stroke() override { FPage.Stroke(); }
    void Fill(TPgrFillRule rule) override { rule == frEvenOdd ? FPage.EoFill() : FPage.Fill(); }
    void FillAndStroke(TPgrFillRule rule) override {
        rule == frEvenOdd ? FPage.EoFillAndStroke() : FPage.FillAndStroke();
    }
    void Clip(TPgrFillRule rule) override { rule == frEvenOdd ? FPage.EoClip() : FPage.Clip(); }
    void Save() override { FPage.GStateSave(); }
    void Restore() override { FPage.GStateRestore(); }
    void SetLineWidth(float width) override {
        if (width >= 0 && FPage.Writable({width})) FPage.SetLineWidth(width);
    }
    void SetLineCap(TLineCapStyle cap) override { FPage.SetLineCap(cap); }
    void SetLineJoin(TLineJoinStyle join) override { FPage.SetLineJoin(join); }
    // d; the lengths are converted to points as line widths are, and written to the hundredth.
    // A pattern the page could not draw (a length not finite or negative, or nothing left of
    // it at that precision) leaves the dash as it is, or draws solid lines.
    void SetDash(const std::vector<float>& dashes, float phase) override {
        if (dashes.empty()) return FPage.NoDash();
        std::string line = "[";
        bool any = false;
        for (float d : dashes) {
            if (!FPage.Writable({d})) return;
            const float points = FPage.ToPdfLength(d);
            if (points < 0) return;
            const std::string text = PgrFloatToStr(points);
            any = any || text != "0";
            line += text + " ";
        }
        if (!any) return FPage.NoDash();
        const float start = FPage.Writable({phase}) && phase > 0 ? FPage.ToPdfLength(phase) : 0;
        FPage.AddContentLine(line + "] " + PgrFloatToStr(start) + " d");
    }
    void SetFillColor(TColor color) override { FPage.SetRGBFillColor(color); }
    void SetStrokeColor(TColor color) override { FPage.SetRGBStrokeColor(color); }
    // Lines more than four times as wide as the page's diagonal.
    float WidestShapedLine() const override { return 4 * std::hypot(FPage.Width(), FPage.Height()); }

    // Text goes through the page's own font and text calls, which choose the page's font
    // resources and measure with them.
    void SelectFont(const TPgrFontChoice& font) override {
        FPage.SetFont(font.Face, font.Style, font.Size, ANSI_CHARSET, false);
        FPage.SetHorizontalScaling(font.Scaling);
    }
    TPgrResolvedFace FontFace() override {
        const TPgrFontObj& font = TPgrInternals::CurrentFont(FPage);
        return {detail::FaceNameUtf8(font.OldName), font.FontStyle};
    }
    long double TextWidth(const TPgrText& text) override {
        return text.Ansi ? FPage.TextWidth(text.Bytes)
                         : FPage.UnicodeTextWidth(text.Units.data(), static_cast<int>(text.Units.size()));
    }
    void FontExtent(long double& ascent, long double& descent) override {
        const TPgrFontObj& font = TPgrInternals::CurrentFont(FPage);
        ascent = FPage.TextHeight("X");
        descent = FPage.FromPdfLength(static_cast<long double>(font.OutTextM.otmTextMetrics.tmDescent) * font.Size / 1000);
    }
    void ShowText(float x, float y, long double angle, const TPgrText& text) override {
        if (!FPage.Writable({x, y})) return;
        // A text that reaches past the page's numbers (its lines under and through it, drawn
        // its width along) is left out; the call takes back what it wrote.
        const bool kept = FPage.TopTextPosition;
        try {
            if (text.Ansi) {
                // (x, y) is the top of the text, as for glyph-id text.
                FPage.TopTextPosition = false;
                FPage.PutText(x, y, angle, text.Bytes);
            } else {
                FPage.UnicodePutText(x, y, angle, text.Units);
            }
        } catch (const ENumberTooLarge&) {
        }
        FPage.TopTextPosition = kept;
    }

    // A picture becomes an image of the document, shown in its box; its mask an image mask.
    void DrawBitmap(const TBitmap& bitmap, float x, float y, float w, float h, float angle,
                    const TBitmap* mask) override {
        // The box, turned any way about its corner, within what the page can write.
        const float reach = std::fabs(w) + std::fabs(h);
        TPagora* doc = TPgrInternals::Document(FPage);
        if (!doc || !FPage.Writable({x, y, w, h, std::fabs(x) + reach, std::fabs(y) + reach})) return;
        const int maskIndex = mask ? doc->AddImage(*mask, icCCITT42, true) : -1;
        const int index = doc->AddImage(bitmap, bitmap.PixelFormat() == pf1bit ? icCCITT42 : icFlate, false, maskIndex);
        try {
            FPage.ShowImage(index, x, y, w, h, angle);
        } catch (const ENumberTooLarge&) {
            // The document keeps the picture's aspect and grew the box past the page's numbers.
        }
    }

private:
    TPgrPage& FPage;
};

// Brings the page's text state to state: spacing, scaling, rise and rendering mode, each written
// only when it differs from what the page holds. Leading stays: picture text is placed absolutely.
void SetTextState(TPgrPage& page, const TPgrInternals::TTextState& state) {
    page.SetHorizontalScaling(state.HorizontalScaling);
    page.SetCharacterSpacing(state.CharSpace);
    page.SetWordSpacing(state.WordSpace);
    const TPgrInternals::TTextState held = TPgrInternals::TextState(page);
    if (held.Rise != state.Rise) page.SetTextRise(state.Rise);
    if (held.Render != state.Render) page.SetTextRenderingMode(state.Render);
}

}  // namespace

void PlayOnPage(TPgrPage& page, const TMetafile& metafile, float pictureScale) {
    // Page units per reference pixel, from the page being drawn, so that a pixel is 72 /
    // LOGPIXELS points wherever it lands. The page's units per inch: on a page of a named size
    // the document's Resolution, scaled by the page's own Resolution against 72; on any other
    // page (user-defined, made current again, turned, loaded) 72, its units being points.
    const TPagora* doc = TPgrInternals::Document(page);
    const float unitsPerInch = page.Size() == psUserDefined
                                   ? 72.0f
                                   : static_cast<float>(doc ? doc->Resolution() : 72) *
                                         (static_cast<float>(page.Resolution()) / 72.0f);
    const auto unitsPerPixel = [&](int index) {
        return unitsPerInch / static_cast<float>(TReplayDC::GetDeviceCaps(index));
    };
    TPageTarget target(page);
    // The records' text is drawn in plain text state, its positions at the top of the text as a
    // canvas places it, whatever the page's own text calls set; the caller's state comes back
    // after, for the page's own text that follows.
    const TPgrInternals::TTextState caller = TPgrInternals::TextState(page);
    SetTextState(page, {});
    PlayRecords(target, metafile, unitsPerPixel(LOGPIXELSX), unitsPerPixel(LOGPIXELSY), pictureScale);
    page.TopTextPosition = true;
    SetTextState(page, caller);
}

// The metafile redrawn through a metafile canvas at its own size, or reduced to fit the
// reference screen when asked, then converted onto the page. The screen is the fixed reference
// device, never the display the program happens to run on.
void ConvertMetafile(TPgrPage& page, const TMetafile& metafile, bool fitScreen) {
    const int horzRes = TReplayDC::GetDeviceCaps(HORZRES), vertRes = TReplayDC::GetDeviceCaps(VERTRES);
    TMetafile placed;
    if (!fitScreen || (horzRes >= metafile.Width() && vertRes >= metafile.Height())) {
        placed.SetWidth(metafile.Width());
        placed.SetHeight(metafile.Height());
    } else {
        const long double scale = std::min(static_cast<long double>(horzRes) / metafile.Width(),
                                           static_cast<long double>(vertRes) / metafile.Height());
        placed.SetWidth(static_cast<int>(std::nearbyint(metafile.Width() * scale)));
        placed.SetHeight(static_cast<int>(std::nearbyint(metafile.Height() * scale)));
    }
    {
        TMetafileCanvas canvas(placed);
        canvas.StretchDraw({0, 0, placed.Width(), placed.Height()}, metafile);
        canvas.Finish();
    }
    placed.SetEnhanced(true);
    PlayOnPage(page, placed, static_cast<float>(placed.Width()) / static_cast<float>(metafile.Width()));
}

}  // namespace pagora
