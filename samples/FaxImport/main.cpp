// FaxImport: every page of a TIFF file on a page of its own, the size of the picture, stored
// with CCITT Group 4 compression. Reads Demo.tif and writes Output.pdf in the current directory,
// then opens it.
#include "PgrSampleMain.h"

#include <pagora/PgrDoc.h>

using namespace pagora;

namespace {

void Script() {
    TPagora doc;
    doc.SetAutoLaunch(true);
    doc.SetFileName("Output.pdf");
    doc.BeginDoc(false);
    doc.AddTiffFromFile("Demo.tif", icCCITT42, tptResizePage);
    doc.EndDoc();
}

}  // namespace

int main() { return pgrsample::RunConsoleSample(Script); }
