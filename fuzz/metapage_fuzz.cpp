// Feeds arbitrary bytes to the metafile reader and shows the picture on a page: the converter
// walks its records onto the page (paths, state, clips, text, bitmaps), the raster-record walk
// places each bitmap record's picture as an image, and the document is saved, subsetting the
// fonts the text used and compressing the images. Damage must end in
// EInvalidGraphic or in skipped records, never in a crash or a sanitizer report, and every path
// the converter writes on the page must be whole (state never inside a path). The reader's own
// walks have a target of their own (metafile_fuzz.cpp), on the same seeds.
// Text reaches the font catalogue, whose system configuration fontconfig loads with a small
// leak of its own; run with LSAN_OPTIONS=suppressions=fuzz/lsan.supp.
#include <pagora/PgrDoc.h>
#include <pagora/PgrMetafileImages.h>
#include "document/PgrRasterRecords.h"
#include "metafiles/PgrRaster.h"
#include "platform/PgrFontServices.h"
#include <pagora/PgrBitmap.h>
#include <pagora/PgrClasses.h>
#include <pagora/PgrMetafile.h>
#include "metafiles/PgrEmfFormat.h"

#include "../tests/support/PgrPathOrder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pagora;

// The font catalogue reads the system's font configuration once per process; doing that here
// keeps its one-time allocations out of the per-input leak check.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TFontFace::Select("Arial", FW_NORMAL, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMetafile mf;
    try {
        mf.LoadFromBuffer(data, size);
    } catch (const EInvalidGraphic&) {
        return 0;
    }
    TPagora doc;
    TMemoryStream out;
    doc.SetOutputStream(&out);
    doc.BeginDoc();
    TPgrPage& page = *doc.CurrentPage();
    const std::size_t before = page.ContentLines().size();
    page.ShowMetafile(mf);
    const std::vector<std::string> drawn(page.ContentLines().begin() + static_cast<std::ptrdiff_t>(before),
                                         page.ContentLines().end());
    if (const std::string misplaced = pgrtest::MisplacedPathOperator(drawn); !misplaced.empty()) {
        std::fprintf(stderr, "converted path out of shape: %s\n", misplaced.c_str());
        std::abort();
    }
    TPgrEmfEnhanced(page).ProcessEmf(&mf);
    doc.EndDoc();
    return 0;
}
