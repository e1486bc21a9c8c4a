// Catalog features: page layout, page mode, viewer preferences, the document's JavaScript
// actions, the outline tree and embedded files.
//
// Layout, mode, preferences, actions and outlines are collected while the document is built and
// become catalog entries when it is completed; an attachment goes into the pool at once.
#include "document/PgrDocInternals.h"

#include <pagora/PgrCodePage.h>
#include "core/PgrSyntax.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <unordered_map>

namespace pagora {

namespace {
// Each table is indexed by an enumeration's numeric value, so its entries must stay in the order
// of the enumerators.
const char* const kLayoutNames[] = {"SinglePage", "OneColumn", "TwoColumnLeft", "TwoColumnRight"};
const char* const kModeNames[] = {"UseNone", "UseOutlines", "UseThumbs", "FullScreen", "UseAttachments"};
const char* const kPreferenceNames[] = {"HideToolbar", "HideMenubar", "HideWindowUI", "FitWindow", "CenterWindow"};

// FRootIndex is a position in the document's object pool. A position outside the pool raises from
// at(), and an object there that is not a dictionary raises the exception below. The pool keeps
// ownership of the result.
TPgrDictionaryObject& CatalogOf(const TPagora& doc) {
    const auto& state = TPgrInternals::Doc(doc);
    auto* catalog =
        dynamic_cast<TPgrDictionaryObject*>(state.IndirectObjects.at(static_cast<std::size_t>(state.FRootIndex)).get());
    if (!catalog) throw Exception("Invalid catalog object.");
    return *catalog;
}

// A point coordinate in whole points, truncated towards zero and kept within int.
int TruncToInt(float value) {
    // The limits are compared in double, which holds both ends of int exactly; float would round
    // the upper one up to 2147483648. Clamping comes before the cast because casting an
    // out-of-range value is undefined. For example, -3.7 gives -3 and 1e12 gives the largest int.
    const double t = std::trunc(static_cast<double>(value));
    if (t <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (t >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(t);
}

// The bytes of a name-tree key: a string read as hexadecimal digits is decoded first.
std::string KeyBytes(const TPgrStringObject& key) {
    return key.IsHexadecimal ? PgrHexToStr(key.Value) : key.Value;
}

// Puts (key, value) into a name tree's flat /Names array, the key written as a text string,
// keeping the keys in byte order as readers expect when they search it by bisection. A key
// already present gets a " (n)" suffix, so every key stays unique.
void InsertNameTreeEntry(TPgrArrayObject& names, const std::u16string& key, const TPgrObject& indirect) {
    // keys[n] stands for the array items 2n (key) and 2n + 1 (value). A key that is not a string
    // is held as an empty one, so the later positions still match the array.
    std::vector<std::string> keys;
    for (int i = 0; i + 1 < names.Count(); i += 2) {
        const auto* k = dynamic_cast<const TPgrStringObject*>(names.GetIndexedItem(i));
        keys.push_back(k ? KeyBytes(*k) : std::string());
    }
    const auto taken = [&keys](const std::string& candidate) {
        for (const auto& k : keys)
            if (k == candidate) return true;
        return false;
    };
    std::string unique = PgrTextString(key);
    // The suffix joins the wide key and the whole is encoded again, so the suffix gets the same
    // encoding as the rest. With "a.pdf" and "a.pdf (2)" present, another "a.pdf" becomes "a.pdf
    // (3)".
    for (int n = 2; taken(unique); ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        unique = PgrTextString(key + std::u16string(suffix.begin(), suffix.end()));
    }

    // Finds the first key greater than the new one, relying on the existing keys being sorted.
    // std::string compares bytes as unsigned, which is the order the tree needs. With keys "a" and
    // "c", "b" gives pair 1 and so array index 2.
    std::size_t pair = 0;
    while (pair < keys.size() && keys[pair] <= unique) ++pair;
    const int at = static_cast<int>(pair * 2);
    names.SetIndexedItem(at, std::make_unique<TPgrStringObject>(&names, unique));
    // The value refers to the object by its ID, so the object must already be in the pool when
    // this is called.
    names.SetIndexedItem(at + 1, std::make_unique<TPgrLink>(indirect.ID));
}

}  // namespace

// ---- outline items ----

TPgrDocOutlineObject::TPgrDocOutlineObject() = default;
TPgrDocOutlineObject::~TPgrDocOutlineObject() = default;

// Makes this item the root of a tree. Its own dictionary stays outside the pool and only gives
// AddChild somewhere to write /First and /Last; CompleteOutlines builds a separate indirect
// dictionary for the file.
void TPgrDocOutlineObject::Init(TPagora* document) {
    FDoc = document;
    FParent = FNext = FPrev = FFirst = FLast = nullptr;
    FCount = 0;
    FOwnDictionary = std::make_unique<TPgrDictionaryObject>();
    FOwnDictionary->AddIntegerValue("Count", 0);
    LinkedObj = FOwnDictionary.get();
}

void TPgrDocOutlineObject::CheckChangeable() const {
    // The tree was written into the catalog when the document was completed.
    if (FDoc && TPgrInternals::Doc(*FDoc).FDocCompleted) throw Exception(SDocumentCompleted);
}

// Only the field changes here; CompleteOutlines writes the title into the item's dictionary.
void TPgrDocOutlineObject::SetTitle(const std::string& value) {
    CheckChangeable();
    FTitle = value;
}

// Takes effect in CompleteOutlines, where it decides the sign of the item's /Count and whether its
// children add to the counts above it.
void TPgrDocOutlineObject::SetOpened(bool value) {
    CheckChangeable();
    FOpened = value;
}

// Adds an item after the existing children, pointing at (x, y) on the current page. The document
// owns the returned item. Raises when there is no current page, or when this item has no
// dictionary because it was neither initialised as a root nor made by AddChild.
TPgrDocOutlineObject* TPgrDocOutlineObject::AddChild(const std::string& title, float x, float y) {
    CheckChangeable();
    TPgrPage* page = FDoc ? FDoc->CurrentPage() : nullptr;
    if (!page || !TPgrInternals::PageDictionary(*page) || !LinkedObj) throw Exception(SOutlineWithoutPage);
    // The destination first: a coordinate that cannot be converted leaves the tree unchanged.
    const int left = TruncToInt(page->ToPdfX(x));
    const int top = TruncToInt(page->ToPdfY(y));

    // FCount counts all descendants, open or closed, so every ancestor up to the root gains one.
    // It is not the number written as /Count, which CompleteOutlines works out separately.
    for (TPgrDocOutlineObject* p = this; p; p = p->FParent) ++p->FCount;

    // Appending keeps the items in creation order, which the backward walk in CompleteOutlines
    // depends on. Each item has its own allocation, so the raw pointers between items stay valid
    // as the list grows.
    TPgrInternals::Doc(*FDoc).OutlineEnsemble.push_back(std::make_unique<TPgrDocOutlineObject>());
    TPgrDocOutlineObject* child = TPgrInternals::Doc(*FDoc).OutlineEnsemble.back().get();
    child->FParent = this;

    TPgrDictionaryObject* dict = TPgrInternals::Doc(*FDoc).NewIndirectDictionary();
    child->LinkedObj = dict;
    dict->AddIntegerValue("Count", 0);
    dict->AddStringValue("Title", detail::AnsiTextString(title));

    if (!FFirst) {
        FFirst = child;
        LinkedObj->AddLink("First", *dict);
    }
    // FLast is still the previous sibling here. It must not move to the new child until both
    // directions are linked, or the child would be linked to itself.
    if (FLast) {
        FLast->FNext = child;
        FLast->LinkedObj->AddLink("Next", *dict);
        dict->AddLink("Prev", *FLast->LinkedObj);
    }
    child->FPrev = FLast;
    LinkedObj->AddLink("Last", *dict);
    FLast = child;
    child->FDoc = FDoc;

    child->FTitle = title;
    child->FLeft = left;
    child->FTop = top;
    // The destination is [page /XYZ left top zoom], in PDF space; a zoom of 0 leaves the reader's
    // current magnification unchanged.
    auto dest = std::make_unique<TPgrArrayObject>(dict);
    dest->AddLink(*TPgrInternals::PageDictionary(*page));
    dest->AddNameValue("XYZ");
    dest->AddIntegerValue(left);
    dest->AddIntegerValue(top);
    dest->AddIntegerValue(0);
    dict->AddValue("Dest", std::move(dest));
    return child;
}

// ---- the document's side ----

void TPagora::SetActionScript(TPgrActionScriptType actionType, const std::string& actionText) {
    // The script is only stored until CompleteCatalog runs. A second call for the same event
    // replaces the first, and an empty text removes it, since empty scripts are not written.
    detail::CheckEnumValue(actionType, astDidPrint, SInvalidActionScriptTypeValue);
    switch (actionType) {
        case astOpen: FM->FastOpen = actionText; break;
        case astClose: FM->FastClose = actionText; break;
        case astWillSave: FM->FastWillSave = actionText; break;
        case astDidSave: FM->FastDidSave = actionText; break;
        case astWillPrint: FM->FastWillPrint = actionText; break;
        case astDidPrint: FM->FastDidPrint = actionText; break;
    }
}

// The root is made on first request, so a document that never asks for it gets no outline entries.
TPgrDocOutlineObject* TPagora::OutlineRoot() {
    if (!FM->FOutlineRoot) {
        FM->FOutlineRoot = std::make_unique<TPgrDocOutlineObject>();
        FM->FOutlineRoot->Init(this);
    }
    return FM->FOutlineRoot.get();
}

void TPagora::CompleteCatalog() {
    TPgrDictionaryObject& catalog = CatalogOf(*this);

    catalog.DeleteValue("PageLayout");
    catalog.AddNameValue("PageLayout", kLayoutNames[FPageLayout]);
    catalog.DeleteValue("PageMode");
    catalog.AddNameValue("PageMode", kModeNames[FPageMode]);

    // Unless preferences were changed, a /ViewerPreferences entry already in the catalog is left
    // alone. Only the chosen preferences are written, and the loop needs the enumerators to be
    // consecutive and in the order of kPreferenceNames.
    if (FWindowPreferencesChanged) {
        catalog.DeleteValue("ViewerPreferences");
        auto prefs = std::make_unique<TPgrDictionaryObject>(&catalog);
        for (int p = vpHideToolbar; p <= vpCenterWindow; ++p)
            if (FWindowPreferences.Contains(static_cast<TPgrWindowPreference>(p)))
                prefs->AddBooleanValue(kPreferenceNames[p], true);
        catalog.AddValue("ViewerPreferences", std::move(prefs));
    }

    // An existing /AA dictionary, direct or referenced, is extended, so its actions for other
    // events survive.
    auto* actions = dynamic_cast<TPgrDictionaryObject*>(FM->Resolve(catalog.ValueOf("AA")));
    if (!actions) {
        auto fresh = std::make_unique<TPgrDictionaryObject>(&catalog);
        actions = fresh.get();
        catalog.AddValue("AA", std::move(fresh));
    }

    // Each call adds an object to the pool, so callers first check that the script is not empty.
    const auto newAction = [this](const std::string& script) {
        TPgrDictionaryObject* action = FM->NewIndirectDictionary();
        action->AddNameValue("S", "JavaScript");
        action->AddStringValue("JS", script);
        return action;
    };
    if (!FM->FastOpen.empty()) {
        TPgrDictionaryObject* action = newAction(FM->FastOpen);
        // The open script belongs in the catalog itself; the other events go into /AA below.
        if (catalog.FindValue("OpenAction") < 0)
            catalog.AddLink("OpenAction", *action);
        else
            catalog.ReplaceValue("OpenAction", std::make_unique<TPgrLink>(action->ID));
    }
    const std::pair<const std::string*, const char*> events[] = {
        {&FM->FastClose, "WC"}, {&FM->FastWillSave, "WS"}, {&FM->FastDidSave, "DS"},
        {&FM->FastWillPrint, "WP"}, {&FM->FastDidPrint, "DP"}};
    for (const auto& [script, key] : events)
        if (!script->empty()) actions->AddLink(key, *newAction(*script));

    // This must come after /PageMode is written above, because a document with outline items sets
    // that entry to UseOutlines whatever mode was chosen.
    CompleteOutlines(catalog);
}

void TPagora::CompleteOutlines(TPgrDictionaryObject& catalog) {
    if (!FM->FOutlineRoot || FM->FOutlineRoot->FCount <= 0) return;
    TPgrDictionaryObject* outlines = FM->NewIndirectDictionary();

    // How many descendants a viewer shows under each item when that item is open: its children,
    // plus what each open child shows in turn. Children are made after their parents, so a walk
    // against creation order meets every child before its parent.
    std::unordered_map<const TPgrDocOutlineObject*, int> shown;
    // Suppose the root holds open A, A holds B and C, and closed B holds D. Walking D, C, B, A
    // gives B 1, A 2 and the root 1 + 2 = 3; D is not counted above B because B is closed.
    for (auto it = FM->OutlineEnsemble.rbegin(); it != FM->OutlineEnsemble.rend(); ++it) {
        const TPgrDocOutlineObject* item = it->get();
        const int below = item->Opened() ? shown[item] : 0;
        if (item->Parent()) shown[item->Parent()] += 1 + below;
    }

    for (const auto& item : FM->OutlineEnsemble) {
        // An item whose page is deleted keeps its title; EndDoc takes its destination away.
        TPgrDictionaryObject* dict = item->LinkedObj;
        // A closed item gets the negative of what it would show when opened: B in the example
        // above gets -1, and open A gets 2. An item without children gets 0 either way.
        const int count = shown[item.get()];
        dict->AddIntegerValue("Count", item->Opened() ? count : -count);
        dict->AddStringValue("Title", detail::AnsiTextString(item->Title()));
        // Top-level items point to the new outlines dictionary, because the root's own dictionary
        // is not indirect and cannot be referenced.
        if (item->Parent() == FM->FOutlineRoot.get())
            dict->AddLink("Parent", *outlines);
        else if (item->Parent() && item->Parent()->LinkedObj && item->Parent()->LinkedObj->IsIndirect)
            dict->AddLink("Parent", *item->Parent()->LinkedObj);
    }

    outlines->AddNameValue("Type", "Outlines");
    outlines->AddIntegerValue("Count", shown[FM->FOutlineRoot.get()]);
    // A root FCount above zero means that the root has at least one child, so First() and Last()
    // are not null here.
    outlines->AddLink("First", *FM->FOutlineRoot->First()->LinkedObj);
    outlines->AddLink("Last", *FM->FOutlineRoot->Last()->LinkedObj);
    catalog.AddLink("Outlines", *outlines);
    catalog.AddNameValue("PageMode", "UseOutlines");
}

std::unique_ptr<TPgrStreamObject> detail::FileStream(const std::string& fileName) {
    std::error_code ec;
    // Directories, devices and the like are refused before any read. A missing file, or one whose
    // status cannot be read, passes this test and is left to LoadFromFile.
    const auto status = std::filesystem::status(fileName, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw EFOpenError("Cannot open file \"" + fileName + "\". Not a regular file");
    auto data = std::make_unique<TPgrStreamObject>();
    data->Stream.LoadFromFile(fileName);
    return data;
}

std::string detail::BareFileName(const std::string& fileName) {
    // Both separators count on every platform: "C:\docs\a.pdf" and "docs/a.pdf" both give "a.pdf".
    // A path ending in a separator gives an empty name.
    const std::size_t cut = fileName.find_last_of("/\\");
    return cut == std::string::npos ? fileName : fileName.substr(cut + 1);
}

// For text in the system code page, such as titles and descriptions; file names are UTF-8 and go
// through Utf8TextString. Swapping the two garbles characters outside ASCII.
std::string detail::AnsiTextString(const std::string& text) {
    return PgrTextString(CodePageToWide(SystemCodePage(), text));
}

std::string detail::Utf8TextString(const std::string& text) { return PgrTextString(Utf8ToUtf16(text)); }

void TPagora::AddDocumentAttachment(const std::string& fileName, const std::string& description) {
    CheckStarted();
    // The file is read before anything is added, so a file that cannot be read leaves the
    // document as it was.
    std::unique_ptr<TPgrStreamObject> data = detail::FileStream(fileName);
    const std::int64_t size = data->Stream.Size();
    const std::string name = detail::BareFileName(fileName);

    TPgrDictionaryObject& catalog = CatalogOf(*this);
    auto* names = dynamic_cast<TPgrDictionaryObject*>(FM->Resolve(catalog.ValueOf("Names")));
    if (!names) {
        names = FM->NewIndirectDictionary();
        catalog.AddLink("Names", *names);
    }
    // The file specification is made before the tree entry because the entry stores its ID; its
    // own entries are filled in at the end.
    TPgrDictionaryObject* fileSpec = FM->NewIndirectDictionary();
    auto* tree = dynamic_cast<TPgrDictionaryObject*>(FM->Resolve(names->ValueOf("EmbeddedFiles")));
    if (!tree) tree = FM->NewIndirectDictionary();
    auto* entries = dynamic_cast<TPgrArrayObject*>(FM->Resolve(tree->ValueOf("Names")));
    if (!entries) {
        auto fresh = std::make_unique<TPgrArrayObject>(tree);
        entries = fresh.get();
        tree->AddValue("Names", std::move(fresh));
    }
    InsertNameTreeEntry(*entries, Utf8ToUtf16(name), *fileSpec);
    // A tree held directly inside the names dictionary is already in place and has no object of
    // its own to refer to, so only an indirect one is linked.
    if (tree->IsIndirect) names->AddLink("EmbeddedFiles", *tree);

    // /DL and /Size both give the length of the file's bytes as read, before any compression.
    data->Dictionary->AddIntegerValue("DL", size);
    auto params = std::make_unique<TPgrDictionaryObject>(data->Dictionary.get());
    // Both dates are the moment of attaching, not the file's own times.
    params->AddStringValue("CreationDate", PgrCurrentDate());
    params->AddStringValue("ModDate", PgrCurrentDate());
    params->AddIntegerValue("Size", size);
    data->Dictionary->AddValue("Params", std::move(params));
    // Ownership moves to the pool here, so data is null afterwards and its dictionary must be
    // complete before this call.
    TPgrStreamObject* stream = FM->AddIndirect(std::move(data));

    // This is the bare name even when the tree key received a " (n)" suffix.
    fileSpec->AddStringValue("F", detail::Utf8TextString(name));
    fileSpec->AddStringValue("Desc", detail::AnsiTextString(description));
    fileSpec->AddNameValue("Type", "Filespec");
    auto embedded = std::make_unique<TPgrDictionaryObject>(fileSpec);
    embedded->AddLink("F", *stream);
    fileSpec->AddValue("EF", std::move(embedded));
}

}  // namespace pagora
