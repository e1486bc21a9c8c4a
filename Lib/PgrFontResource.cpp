// The font resources of a page: each saved font becomes one font dictionary in the document's
// pool, named in the page's /Font resources by its resource name.
//
// The font is written as a simple font without a font file, so a viewer shows the text in the
// standard font or in the face it substitutes for the base name.
#include "PgrDoc.h"

namespace pagora {

void TPgrPage::WriteFontResource(const TPgrFontObj& font) {
    auto* fonts = dynamic_cast<TPgrDictionaryObject*>(FontObjectObj);
    if (!fonts || font.OrdinalName.empty()) return;
    TPgrDictionaryObject* dict = FParent->NewIndirectDictionary();
    dict->AddNameValue("Type", "Font");
    dict->AddNameValue("Subtype", font.IsStandard ? "Type1" : "TrueType");
    dict->AddNameValue("BaseFont", font.Name);
    // Symbol and ZapfDingbats carry their own encodings.
    if (font.Name != "Symbol" && font.Name != "ZapfDingbats") dict->AddNameValue("Encoding", "WinAnsiEncoding");
    fonts->AddLink(font.OrdinalName, *dict);
}

}  // namespace pagora
