// Catalog features: page layout, page mode, viewer preferences and the additional-actions
// dictionary, turned into catalog entries when the document is completed.
#include "PgrDoc.h"

namespace pagora {

namespace {
const char* const kLayoutNames[] = {"SinglePage", "OneColumn", "TwoColumnLeft", "TwoColumnRight"};
const char* const kModeNames[] = {"UseNone", "UseOutlines", "UseThumbs", "FullScreen", "UseAttachments"};
const char* const kPreferenceNames[] = {"HideToolbar", "HideMenubar", "HideWindowUI", "FitWindow", "CenterWindow"};
}  // namespace

// The catalog is checked before it is changed: at() raises on an index outside the object list,
// and an object that is no dictionary raises the exception.
void TPagora::CompleteCatalog() {
    auto* catalog = dynamic_cast<TPgrDictionaryObject*>(IndirectObjects.at(static_cast<std::size_t>(FRootIndex)).get());
    if (!catalog) throw Exception("Invalid catalog object.");

    // The old entry goes first, so a value already there gives way to the current setting.
    catalog->DeleteValue("PageLayout");
    catalog->AddNameValue("PageLayout", kLayoutNames[FPageLayout]);
    catalog->DeleteValue("PageMode");
    catalog->AddNameValue("PageMode", kModeNames[FPageMode]);

    // Without a change, preferences already in the catalog stay. Only set flags are written, as
    // viewers take a missing one as false.
    if (FWindowPreferencesChanged) {
        catalog->DeleteValue("ViewerPreferences");
        auto prefs = std::make_unique<TPgrDictionaryObject>(catalog);
        for (int p = vpHideToolbar; p <= vpCenterWindow; ++p)
            if (FWindowPreferences.Contains(static_cast<TPgrWindowPreference>(p)))
                prefs->AddBooleanValue(kPreferenceNames[p], true);
        catalog->AddValue("ViewerPreferences", std::move(prefs));
    }

    // A dictionary already there, direct or behind a reference, keeps its entries.
    if (!dynamic_cast<TPgrDictionaryObject*>(Resolve(catalog->ValueOf("AA"))))
        catalog->AddValue("AA", std::make_unique<TPgrDictionaryObject>(catalog));
}

}  // namespace pagora
