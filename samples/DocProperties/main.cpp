// DocProperties: the document information entries (author, subject, title, keywords). Writes
// DocProperties.pdf into the current directory and opens it.
#include "PgrSampleMain.h"

#include <pagora/PgrDoc.h>

using namespace pagora;

namespace {

void Script() {
    TPagora doc;
    doc.SetAutoLaunch(true);
    doc.SetFileName("DocProperties.pdf");
    doc.ShowInfo = true;
    doc.Author = "www.example.com";
    doc.Subject = "Set PDF info demo";
    doc.Title = "PDF Info Demo";
    doc.Keywords = "PDF info";
    doc.BeginDoc(false);

    TPgrPage* page = doc.CurrentPage();
    page->PutText(50, 30, 0, "Open the PDF file with Adobe Reader,");
    page->PutText(50, 45, 0, "Click \"File\", then \"Properties\" to see the PDF document information.");
    page->PutText(50, 60, 0, "In most third part PDF readers, you can get the information in a similar way.");
    doc.EndDoc();
}

}  // namespace

int main() { return pgrsample::RunConsoleSample(Script); }
