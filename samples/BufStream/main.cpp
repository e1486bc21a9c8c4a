// BufStream: the document written into a memory stream instead of a file; the program copies
// the stream into BufStream.pdf in the current directory itself and opens that file.
#include "PgrSampleMain.h"

#include <pagora/PgrDoc.h>
#include <pagora/PgrSystem.h>

using namespace pagora;

namespace {

void Script() {
    TPagora doc;
    {
        TMemoryStream buffer;
        doc.SetOutputStream(&buffer);  // only before BeginDoc
        doc.BeginDoc(false);
        doc.CurrentPage()->PutText(10, 10, 0, "Text created in MemoryStream");
        doc.EndDoc();  // leaves the whole file in buffer, positioned at 0

        TFileStream file("BufStream.pdf", fmCreate);
        file.CopyFrom(buffer, buffer.Size());
        file.Close();
    }
    // Reached only when this run wrote the file: a failed run must not show an older copy.
    ShellOpen("BufStream.pdf");
}

}  // namespace

int main() { return pgrsample::RunConsoleSample(Script); }
