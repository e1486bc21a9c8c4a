// PaperSizes: three pages of three sizes - A3, a user-defined 5000 x 800 points and the 8x11
// size turned to landscape. Writes PaperSizes.pdf into the current directory and opens it.
#include "PgrSampleMain.h"

#include <pagora/PgrDoc.h>

using namespace pagora;

namespace {

void Script() {
    TPagora doc;
    doc.SetAutoLaunch(true);
    doc.SetFileName("PaperSizes.pdf");
    doc.SetPageLayout(plOneColumn);
    doc.BeginDoc(false);

    doc.CurrentPage()->SetSize(psA3);
    doc.CurrentPage()->PutText(10, 10, 0, "A3 Size");

    doc.AddPage();
    TPgrPage* page = doc.CurrentPage();
    page->SetSize(psUserDefined);
    page->SetWidth(5000);
    page->SetHeight(800);
    page->SetFont("Arial", {}, 72, 0, false);
    page->PutText(10, 10, 0, "5000 X 800 Page size");

    doc.AddPage();
    page = doc.CurrentPage();
    page->SetSize(ps8x11);
    page->SetOrientation(poLandscape);
    page->PutText(10, 10, 0, "8x11 Size");
    doc.EndDoc();
}

}  // namespace

int main() { return pgrsample::RunConsoleSample(Script); }
