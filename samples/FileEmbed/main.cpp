// FileEmbed: a file embedded in the document, which opens with the attachments panel. Reads
// FileEmbed.txt and writes FileEmbed.pdf in the current directory, then opens it.
#include "PgrSampleMain.h"

#include <pagora/PgrDoc.h>

using namespace pagora;

namespace {

void Script() {
    TPagora doc;
    doc.SetFileName("FileEmbed.pdf");
    doc.BeginDoc(false);
    doc.SetPageMode(pmUseAttachments);
    doc.CurrentPage()->PutText(30, 30, 0, "File attachment demo");
    doc.AddDocumentAttachment("FileEmbed.txt", "demo attachment");
    doc.EndDoc();
}

}  // namespace

int main() { return pgrsample::RunConsoleSample(Script); }
