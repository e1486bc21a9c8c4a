// Loads arbitrary bytes as a PDF file and, when that succeeds, does what a program does with a
// loaded file: asks whether it shows text, copies a page into a new document, draws on the first
// page and writes both documents to memory. The library may refuse the input with its own
// errors; anything else (a crash, a hang, another exception, unbounded memory) is a finding.
#include <pagora/PgrDoc.h>

#include <cstddef>
#include <cstdint>

using namespace pagora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMemoryStream input;
    input.WriteBuffer(data, size);
    input.SetPosition(0);
    TPagora loaded;
    int pages = 0;
    try {
        pages = loaded.LoadFromStream(input);
    } catch (const Exception&) {
        return 0;
    }
    try {
        loaded.IsHaveSimpleText();
    } catch (const Exception&) {
    }
    if (pages > 0) {
        try {
            TPagora copy;
            TMemoryStream out;
            copy.SetOutputStream(&out);
            copy.BeginDoc();
            copy.CopyPageFromDocument(loaded, pages - 1, 0);
            copy.EndDoc();
        } catch (const Exception&) {
        }
    }
    try {
        TMemoryStream out;
        loaded.SetOutputStream(&out);
        loaded.BeginDoc();
        if (loaded.CurrentPage()) {
            loaded.CurrentPage()->Rectangle(1, 1, 2, 2);
            loaded.CurrentPage()->Stroke();
        }
        loaded.EndDoc();
    } catch (const Exception&) {
    }
    return 0;
}
