// Outlines: ten pages and a two-level outline; each page has an item with two children that
// lead to its top and its bottom. Writes Outlines.pdf into the current directory and opens it.
#include "PgrSampleMain.h"

#include <pagora/PgrDoc.h>

#include <string>

using namespace pagora;

namespace {

void Script() {
    TPagora doc;
    doc.SetAutoLaunch(true);
    doc.SetFileName("Outlines.pdf");
    doc.BeginDoc(true);
    TPgrDocOutlineObject* outlineRoot = doc.OutlineRoot();

    doc.CurrentPage()->PutText(0, 5, 0, "  Page 1 top");
    doc.CurrentPage()->PutText(0, 830, 0, "  Page 1 bottom");
    for (int i = 2; i <= 10; ++i) {
        // The items point into the page that is still current: page i - 1.
        TPgrDocOutlineObject* item = outlineRoot->AddChild("Page " + std::to_string(i - 1), 0, 0);
        item->AddChild("Top ", 0, 0);
        item->AddChild("Bottom ", 0, 800);
        doc.AddPage();
        doc.CurrentPage()->PutText(0, 5, 0, "  Page " + std::to_string(i) + " top");
        doc.CurrentPage()->PutText(0, 830, 0, "  Page " + std::to_string(i) + " bottom");
    }
    TPgrDocOutlineObject* item = outlineRoot->AddChild("Page 10 ", 0, 0);
    item->AddChild("Top ", 0, 0);
    item->AddChild("Bottom ", 0, 830);
    doc.EndDoc();
}

}  // namespace

int main() { return pgrsample::RunConsoleSample(Script); }
