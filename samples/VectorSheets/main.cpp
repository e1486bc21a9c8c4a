// VectorSheets: metafile pictures placed on pages as images. Loads Sample.emf from the current
// directory and shows it on three pages (centred, at the top-left corner, at a given point),
// each with a caption; when Sample.wmf is there too, shows it the same way on three more pages.
// Writes VectorSheets.pdf into the current directory and opens it. Progress goes to standard
// output; so does an error ("Error: " and its message), after which the program still ends
// with exit status 0.
#include "PgrSampleMain.h"

#include <pagora/PgrDoc.h>
#include <pagora/PgrMetafileImages.h>
#include <pagora/PgrMetafile.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

using namespace pagora;

namespace {

void Line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Dimensions(const TMetafile& metafile) {
    return std::to_string(metafile.Width()) + " x " + std::to_string(metafile.Height());
}

// One page: the picture, then the caption in 12-point Arial. The caption's place may depend on
// the page's size, read after the picture was placed.
template <typename CaptionAt>
void ShowSheet(TPgrPage& page, const TMetafile& metafile, TPgrMetafilePosition position, float x, float y,
               const std::string& caption, CaptionAt captionAt) {
    ShowMetafileAsImage(page, &metafile, position, x, y);
    page.SetFont("Arial", {}, 12, 0, false);
    const auto [captionX, captionY] = captionAt(page.Width(), page.Height());
    page.PutText(captionX, captionY, 0, caption);
}

// Where a caption goes, in page units.
struct TCaptionPlace {
    float X, Y;
};

void Script() {
    Line("EMF to PDF Conversion Tool");
    try {
        TPagora doc;
        doc.SetAutoLaunch(true);
        doc.SetFileName("VectorSheets.pdf");
        doc.BeginDoc(false);
        {
            TMetafile metafile;
            Line("Loading EMF file: Sample.emf");
            metafile.LoadFromFile("Sample.emf");
            Line("Processing EMF with dimensions: " + Dimensions(metafile));
            EnableEnhancedRendering();

            Line("Page 1: EMF with centered position");
            ShowSheet(*doc.CurrentPage(), metafile, mpCenter, 0, 0, "EMF - Centered display (mpCenter)",
                      [](float w, float h) { return TCaptionPlace{w / 2 - 100, h - 150}; });
            Line("Page 2: EMF with top-left position");
            doc.AddPage();
            ShowSheet(*doc.CurrentPage(), metafile, mpLeftTop, 0, 0, "EMF - Top-left display (mpLeftTop)",
                      [](float, float h) { return TCaptionPlace{20, h - 300}; });
            Line("Page 3: EMF with custom position");
            doc.AddPage();
            ShowSheet(*doc.CurrentPage(), metafile, mpCustom, 50, 100, "EMF - Custom position (X=50, Y=100)",
                      [](float, float) { return TCaptionPlace{50, 80}; });

            if (std::filesystem::exists("Sample.wmf")) {
                Line("Adding a new page for WMF test");
                Line("Page 4: WMF with centered position");
                doc.AddPage();
                metafile.LoadFromFile("Sample.wmf");
                Line("Processing WMF with dimensions: " + Dimensions(metafile));
                ShowSheet(*doc.CurrentPage(), metafile, mpCenter, 0, 0, "WMF - Centered display (mpCenter)",
                          [](float w, float h) { return TCaptionPlace{w / 2 - 100, h - 50}; });
                Line("Page 5: WMF with top-left position");
                doc.AddPage();
                ShowSheet(*doc.CurrentPage(), metafile, mpLeftTop, 0, 0, "WMF - Top-left display (mpLeftTop)",
                          [](float, float h) { return TCaptionPlace{20, h - 150}; });
                Line("Page 6: WMF with custom position");
                doc.AddPage();
                ShowSheet(*doc.CurrentPage(), metafile, mpCustom, 50, 100, "WMF - Custom position (X=50, Y=100)",
                          [](float, float) { return TCaptionPlace{50, 80}; });
            }
        }
        Line("Saving PDF file...");
        doc.EndDoc();
        Line("PDF file created: VectorSheets.pdf");
    } catch (const std::exception& error) {
        // Unlike the other samples, this one reports the error itself and ends normally.
        Line(std::string("Error: ") + error.what());
    }
}

}  // namespace

int main() { return pgrsample::RunConsoleSample(Script); }
