// PutText: fonts and text state. Page 1 shows three font families in four styles each; page 2
// compares horizontal scaling, character spacing and word spacing with their defaults and shows
// four text rendering modes. Each section has an outline item. Writes PutText.pdf into the
// current directory and opens it.
#include "PgrSampleMain.h"

#include <pagora/PgrDoc.h>

#include <string>

using namespace pagora;

namespace {

void HeadingFont(TPgrPage& page) { page.SetFont("Arial", {fsBold, fsUnderline}, 20, 0, false); }
void TimesFont(TPgrPage& page, float size) { page.SetFont("Times New Roman", {}, size, 0, false); }

// Four lines of one family in one column; the bold line turned by 1 degree, the italic by -1.
void ShowFontStyles(TPgrPage& page, const std::string& fontName, float x) {
    page.SetFont(fontName, {}, 12, 0, false);
    page.PutText(x, 60, 0, fontName);
    page.SetFont(fontName, {fsBold}, 12, 0, false);
    page.PutText(x, 80, 1, fontName + "-Bold");
    page.SetFont(fontName, {fsItalic}, 12, 0, false);
    page.PutText(x, 100, -1, fontName + "-Italic");
    page.SetFont(fontName, {fsBold, fsItalic}, 12, 0, false);
    page.PutText(x, 120, 0, fontName + "-Bold-Italic");
}

// A two-row table: a 130 wide column for the description, a 170 wide one for the sample.
void DrawSampleFrame(TPgrPage& page, float x, float y) {
    page.Rectangle(x, y, 300, 50);
    page.Stroke();
    page.Rectangle(x, y + 50, 300, 50);
    page.Stroke();
    page.MoveTo(x + 130, y);
    page.LineTo(x + 130, y + 100);
    page.Stroke();
}

void Script() {
    TPagora doc;
    doc.SetAutoLaunch(true);
    doc.NotEmbeddedFonts().Add("Arial");
    doc.SetStandardFontEmulation(true);
    doc.SetFileName("PutText.pdf");
    doc.SetPageLayout(plOneColumn);
    doc.BeginDoc(true);
    TPgrDocOutlineObject* outlineRoot = doc.OutlineRoot();

    // Page 1: font families and styles.
    TPgrPage* page = doc.CurrentPage();
    HeadingFont(*page);
    page->PutText(195, 20, 0, "Show Fonts");
    outlineRoot->AddChild("Show Fonts", 180, 20);
    ShowFontStyles(*page, "Arial", 50);
    ShowFontStyles(*page, "Times New Roman", 180);
    ShowFontStyles(*page, "Courier New", 350);

    // Page 2: text state.
    doc.AddPage();
    page = doc.CurrentPage();
    HeadingFont(*page);
    outlineRoot->AddChild("Text Scaling", 200, 30);
    page->PutText(180, 30, 0, "Horizontal text scaling");
    DrawSampleFrame(*page, 130, 70);
    TimesFont(*page, 12);
    page->PutText(160, 90, 0, "default 100");
    page->PutText(165, 135, 0, "set to 50");
    TimesFont(*page, 24);
    page->PutText(280, 85, 0, "Word");
    page->SetHorizontalScaling(50);
    page->PutText(285, 130, 0, "Word");
    page->SetHorizontalScaling(100);

    HeadingFont(*page);
    outlineRoot->AddChild("Character Spacing", 200, 190);
    page->PutText(200, 190, 0, "Character Spacing");
    DrawSampleFrame(*page, 130, 230);
    TimesFont(*page, 12);
    page->PutText(162, 250, 0, "default 0");
    page->PutText(162, 298, 0, "set space 5");
    TimesFont(*page, 24);
    page->PutText(278, 243, 0, "Character");
    page->SetCharacterSpacing(5);
    page->PutText(278, 290, 0, "Character");
    page->SetCharacterSpacing(0);

    HeadingFont(*page);
    outlineRoot->AddChild("Word Spacing", 200, 350);
    page->PutText(200, 350, 0, "Word Spacing");
    DrawSampleFrame(*page, 130, 390);
    TimesFont(*page, 12);
    page->PutText(162, 410, 0, "default 0");
    page->PutText(162, 460, 0, "set space 10");
    TimesFont(*page, 24);
    page->PutText(280, 400, 0, "Word Space");
    page->SetWordSpacing(10);
    page->PutText(280, 450, 0, "Word Space");
    page->SetWordSpacing(0);

    HeadingFont(*page);
    outlineRoot->AddChild("Rendering Modes", 200, 520);
    page->PutText(200, 520, 0, "Rendering Modes");
    page->Rectangle(50, 560, 500, 150);
    page->Stroke();
    for (const float x : {175, 300, 425}) {
        page->MoveTo(x, 560);
        page->LineTo(x, 710);
        page->Stroke();
    }
    page->MoveTo(50, 625);
    page->LineTo(550, 625);
    page->Stroke();

    page->SetFont("Arial", {}, 12, 0, false);
    page->PutText(100, 580, 0, "Fill");
    page->PutText(215, 580, 0, "Stroke");
    page->PutText(320, 580, 0, "Fill Stroke");
    page->PutText(465, 580, 0, "Invisible");

    page->SetFont("Arial", {fsBold}, 72, 0, false);
    page->SetRGBStrokeColor(clRed);
    page->SetRGBFillColor(0xFFFF);  // yellow
    page->SetTextRenderingMode(trFill);
    page->PutText(90, 630, 0, "P");
    page->SetTextRenderingMode(trStroke);
    page->PutText(215, 630, 0, "D");
    page->SetTextRenderingMode(trFillThenStroke);
    page->PutText(340, 630, 0, "F");
    page->SetTextRenderingMode(trInvisible);
    page->PutText(475, 630, 0, "X");
    page->SetTextRenderingMode(trFillThenStroke);
    doc.EndDoc();
}

}  // namespace

int main() { return pgrsample::RunConsoleSample(Script); }
