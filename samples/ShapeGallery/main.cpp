// ShapeGallery: the page's vector operators on three pages - line widths, dash patterns, Bezier
// curves with their construction lines, plain, rotated and rounded rectangles, circles and
// ellipses in random fill colours - with a two-level outline pointing at each section.
// Writes ShapeGallery.pdf into the current directory and opens it.
#include "PgrSampleMain.h"

#include <pagora/PgrDoc.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace pagora;

namespace {

// Seeded from the clock, so the fill colours change from run to run.
std::mt19937 generator;

// Both bounds are inclusive, so 0xFFFFFF can never come out. Each call advances the shared
// generator, which Script must seed first; unseeded, every run would give the same colours.
TColor RandomColor() {
    return std::uniform_int_distribution<TColor>(0, 0xFFFFFE)(generator);
}

// The shortest text that reads back as the value, with a point as the decimal separator
// whatever the locale: 0.25, 0.5, 1, 1.25.
std::string NumberText(double value) {
    // The shortest form of a double takes at most 24 characters, so 32 are enough and the error
    // code needs no check.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero; the end of the text comes from result.ptr.
    return std::string(buffer, result.ptr);
}

void HeadingFont(TPgrPage& page) { page.SetFont("Arial", {fsBold, fsUnderline}, 16, 0, false); }
void ArialFont(TPgrPage& page, float size) { page.SetFont("Arial", {}, size, 0, false); }

// The sample line beside a dash-pattern label.
void DrawDashSample(TPgrPage& page, float y) {
    // Strokes with the colour, width and dash in force, so SetDash has to come before the call.
    page.MoveTo(160, y);
    page.LineTo(310, y);
    page.Stroke();
}

void StrokeLine(TPgrPage& page, float x1, float y1, float x2, float y2) {
    page.MoveTo(x1, y1);
    page.LineTo(x2, y2);
    page.Stroke();
}

// Font, colours, line width and dash stay in force on a page until set again, so the blocks below
// depend on their order. Outline entries repeat the coordinates of the text they point at; move
// both together.
void Script() {
    // The cast keeps the low 32 bits of the tick count, the ones that change fastest.
    generator.seed(static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));

    TPagora doc;
    doc.SetAutoLaunch(true);
    doc.NotEmbeddedFonts().Add("Arial");
    doc.SetStandardFontEmulation(true);
    doc.SetFileName("ShapeGallery.pdf");
    doc.SetPageLayout(plOneColumn);
    doc.BeginDoc(true);
    TPgrDocOutlineObject* outlineRoot = doc.OutlineRoot();
    std::vector<std::uint8_t> pattern;

    // Page 1: lines and curves.
    TPgrDocOutlineObject* section = outlineRoot->AddChild("Lines", 0, 0);
    section->SetOpened(true);
    section->AddChild("Width examples", 175, 25);
    TPgrPage* page = doc.CurrentPage();
    page->SetRGBStrokeColor(clRed);
    HeadingFont(*page);
    page->PutText(175, 25, 0, "Line width demo");
    ArialFont(*page, 10);
    // Each row is 25 lower than the last: i = 1 puts its label at y 57 and a 0.25 line at y 70, i
    // = 8 a label at 232 and a line of width 2 at 245.
    for (int i = 1; i <= 8; ++i) {
        page->PutText(215, 25 * i + 32, 0, "Width = " + NumberText(i * 0.25));
        page->SetLineWidth(0.25f * i);
        StrokeLine(*page, 60, 25 * i + 45, 520, 25 * i + 45);
    }

    HeadingFont(*page);
    page->PutText(170, 285, 0, "Line dash patterns");
    ArialFont(*page, 12);
    page->SetLineWidth(2);
    page->SetRGBStrokeColor(clGreen);
    section->AddChild("Dash patterns", 70, 325);

    // In Arial a digit is as wide as two spaces, so the padding shrinks as the pattern text grows
    // (72, then 71 for "[6]"). This starts the descriptions near x = 330, clear of the sample line
    // that ends at 310.
    page->PutText(70, 325, 0, "[ ] 0" + std::string(72, ' ') + "No dash; solid, unbroken lines");
    DrawDashSample(*page, 330);
    pattern = {6};
    // A single number serves for both dash and gap; the phase 0 starts the line at the beginning
    // of the pattern.
    page->SetDash(pattern, 0);
    page->PutText(70, 360, 0, "[6] 0" + std::string(71, ' ') + "6 units on, 6 units off,");
    DrawDashSample(*page, 365);
    pattern = {9, 7};
    page->SetDash(pattern, 0);
    page->PutText(70, 395, 0, "[9 7] 0" + std::string(68, ' ') + "9 on, 7 off, 9 on, 7 off,");
    DrawDashSample(*page, 400);
    pattern = {10, 3, 2, 3, 2, 3};
    page->SetDash(pattern, 0);
    page->PutText(70, 430, 0, "[10 3 2 3 2 3] 0" + std::string(53, ' ') + "10 on, 3 off, 2 on, 3 off, 2 on, 3 off,");
    DrawDashSample(*page, 435);
    // Without this the curves below would be drawn in the last dash pattern.
    page->NoDash();

    section->AddChild("Curves", 165, 490);
    page->SetRGBStrokeColor(clRed);
    HeadingFont(*page);
    page->PutText(165, 490, 0, "Examples of curves");
    page->MoveTo(80, 800);
    page->CurveToC(50, 500, 150, 570, 270, 700);
    page->Stroke();
    page->MoveTo(320, 800);
    // This form takes one control point and the end point, which doubles as the second control
    // point; hence only one construction line for this curve.
    page->CurveToY(350, 620, 550, 670);
    page->Stroke();

    // Construction lines; the second ends where the label of its control point is drawn.
    page->SetRGBStrokeColor(clBlack);
    pattern = {8};
    page->SetDash(pattern, 0);
    page->SetLineWidth(0.5);
    StrokeLine(*page, 350, 620, 320, 800);
    StrokeLine(*page, 80, 800, 50, 550);
    StrokeLine(*page, 150, 570, 270, 700);

    page->SetFont("Times New Roman", {}, 10, 0, false);
    // The coordinates in these labels are typed in, not computed, so a change to a curve must be
    // repeated here.
    page->PutText(85, 790, 0, "Current point ( 80, 800 )");
    page->PutText(50, 550, 0, "X1 ( 50, 500 )");
    page->PutText(150, 560, 0, "X2 ( 150, 570 )");
    page->PutText(200, 700, 0, "X3 ( 270, 700 )");
    page->PutText(325, 790, 0, "Current point ( 320, 800 )");
    page->PutText(350, 610, 0, "X1 ( 350, 620 )");
    page->PutText(490, 685, 0, "X3 ( 550, 670 )");
    page->NoDash();

    // Page 2: rectangles.
    doc.AddPage();
    // Until this assignment the pointer still refers to the previous page.
    page = doc.CurrentPage();
    section = outlineRoot->AddChild("Rectangles", 0, 0);
    section->SetOpened(true);
    HeadingFont(*page);
    section->AddChild("Rectangles", 180, 25);
    page->PutText(180, 25, 0, "Draw rectangles");
    for (int i = 0; i <= 5; ++i) {
        page->SetRGBFillColor(RandomColor());
        // The rectangles are 95 wide but only 80 apart, so each covers 15 units of its neighbour's
        // right side.
        page->Rectangle(80 * i + 50, 50, 95, 130);
        page->ClosePathFillAndStroke();
        page->SetRGBFillColor(RandomColor());
        page->Rectangle(80 * i + 50, 70, 75, 130);
        page->ClosePathFillAndStroke();
    }

    // Text is painted in the fill colour; without the reset the heading would take the last random
    // one.
    page->SetRGBFillColor(clBlack);
    section->AddChild("Rotated rectangles", 165, 225);
    page->PutText(165, 225, 0, "Draw rotated rectangles");
    for (int i = 1; i <= 8; ++i) {
        page->SetRGBFillColor(RandomColor());
        // The angle runs from 40 to 320, one step short of a full turn.
        page->RectangleRotate(50 * i + 40, 420, 85, 120, 40 * i);
        page->ClosePathFillAndStroke();
    }

    page->SetRGBFillColor(clBlack);
    section->AddChild("Round rectangles", 170, 590);
    page->PutText(170, 590, 0, "Draw round rectangles");
    for (int i = 0; i <= 5; ++i) {
        page->SetRGBFillColor(RandomColor());
        // Unlike Rectangle, this takes two opposite corners. The right edge moves faster than the
        // left, so widths grow from 85 at i = 0 to 185 at i = 5.
        page->RoundRect(70 * i + 30, 630, 90 * i + 115, 770, 20, 20);
        page->ClosePathFillAndStroke();
        page->SetRGBFillColor(RandomColor());
        page->RoundRect(70 * i + 30, 660, 90 * i + 125, 800, 20, 20);
        page->ClosePathFillAndStroke();
    }
    page->SetRGBFillColor(clBlack);

    // Page 3: circles and ellipses.
    doc.AddPage();
    page = doc.CurrentPage();
    section = outlineRoot->AddChild("Circles and ellipses", 0, 0);
    section->SetOpened(true);
    HeadingFont(*page);
    section->AddChild("Circles", 250, 30);
    page->PutText(250, 30, 0, "Circles");
    for (int i = 1; i <= 8; ++i) {
        page->SetRGBFillColor(RandomColor());
        // The float constant keeps the fraction: at i = 3 the radius is 26.67, where integer
        // division would give 26.
        page->Circle(50 * i + 50, 160, 80.0f / i);
        page->ClosePathFillAndStroke();
        page->SetRGBFillColor(RandomColor());
        page->Circle(50 * i + 50, 290, 10 * i);
        page->ClosePathFillAndStroke();
    }

    page->SetRGBFillColor(clBlack);
    section->AddChild("Ellipses", 250, 450);
    page->PutText(250, 450, 0, "Ellipses");
    for (int i = 1; i <= 8; ++i) {
        page->SetRGBFillColor(RandomColor());
        // Drawn from largest to smallest so that the inner ones stay visible. The vertical centre
        // is fixed: 503 + 264 / 2 and 524 + 222 / 2 are both 635, while the horizontal one drifts
        // from 295 to 260.
        page->Ellipse(30 * i, 3 * i + 500, 600 - 70 * i, 270 - 6 * i);
        page->ClosePathFillAndStroke();
    }
    doc.EndDoc();
}

}  // namespace

int main() { return pgrsample::RunConsoleSample(Script); }
