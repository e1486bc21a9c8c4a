// BrushShapes: drawing through the page's canvas instead of the page operators - rectangles,
// ellipses and rounded rectangles filled with random brush colours and outlined with the
// canvas's default pen, which the library turns into page content when the page is finished.
// Writes BrushShapes.pdf into the current directory and opens it.
#include "PgrSampleMain.h"

#include <pagora/PgrDoc.h>
#include <pagora/PgrCanvas.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

using namespace pagora;

namespace {

// Seeded from the clock, so the brush colours change from run to run.
std::mt19937 generator;

TColor RandomColor() {
    return std::uniform_int_distribution<TColor>(0, 0xFFFFFE)(generator);
}

enum class TShape { Rectangle, Ellipse, RoundRect };

// One section: its title, then 23 shapes stepping 30 to the right and 3 down, each in a
// colour of its own.
void DrawSection(TCanvas& canvas, const std::string& title, int titleY, TShape shape, int firstY1) {
    canvas.TextOut(10, titleY, title);
    int y1 = firstY1;
    for (int x1 = 20; x1 <= 700; x1 += 30, y1 += 3) {
        canvas.Brush().SetColor(RandomColor());
        switch (shape) {
            case TShape::Rectangle: canvas.Rectangle(x1, y1, x1 + 90, y1 + 160); break;
            case TShape::Ellipse: canvas.Ellipse(x1, y1, x1 + 90, y1 + 160); break;
            case TShape::RoundRect: canvas.RoundRect(x1, y1, x1 + 90, y1 + 160, 20, 20); break;
        }
    }
}

void Script() {
    TPagora doc;
    generator.seed(static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));

    doc.SetAutoLaunch(true);
    doc.SetFileName("BrushShapes.pdf");
    doc.BeginDoc(false);
    TCanvas& canvas = *doc.Canvas();
    canvas.Font().SetSize(14);

    DrawSection(canvas, "Canvas Rectangles", 30, TShape::Rectangle, 60);
    DrawSection(canvas, "Canvas Ellipses", 320, TShape::Ellipse, 350);
    DrawSection(canvas, "Canvas RoundRects", 650, TShape::RoundRect, 680);
    doc.EndDoc();
}

}  // namespace

int main() { return pgrsample::RunConsoleSample(Script); }
