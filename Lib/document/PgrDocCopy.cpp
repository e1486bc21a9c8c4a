// Copying a page, with everything it refers to, from one document into another. The copy is deep
// and shares nothing with the source; a memo keyed by source object id makes a shared object one
// copy and ends reference cycles. The walk uses an explicit work list, so long reference chains
// cannot exhaust the stack.
//
// A link to another page of the source (a destination [page /Fit]) cannot be copied with the
// page: the target may be copied later, or never. Its place holds a TPendingPage until the
// document is written; EndDoc then points the destination at the first copy of its target, or
// takes the destination away when there is none. Destinations to a page deleted from this
// document are taken away at the same time, so that no destination is left without its page.
//
// A source page that is current in its document has a visit under way, whose drawing reaches the
// page's content only when the visit ends. The copy takes it along without touching the source:
// the lines drawn so far follow the copied content as the source's closing would put them, its
// fonts are named in the copy's resources, and what was drawn on its canvas is converted onto
// the copy in a visit of this document's own.
#include "document/PgrDocInternals.h"
#include "document/PgrPageTarget.h"
#include "core/PgrSyntax.h"
#include <pagora/PgrCanvas.h>
#include <pagora/PgrMetafile.h>

#include <atomic>
#include <map>

namespace pagora {

namespace {

// Stands in a copied destination for a page of the source that had no copy in this document yet.
class TPendingPage : public TPgrNullObject {
public:
    TPendingPage(std::uint64_t source, std::uint64_t page) : Source(source), Page(page) {}
    std::uint64_t Source;  // the source document's serial
    std::uint64_t Page;    // the page's id there
};

std::uint64_t NextSerial() {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

// A dictionary whose /Type reads "page": references to pages other than the copied one are
// left out, so a copy never drags in the rest of the source document.
bool IsPageDictionary(const TPgrObject& obj) {
    if (obj.ObjectType != otDictionary) return false;
    auto* type = dynamic_cast<const TPgrNameObject*>(static_cast<const TPgrDictionaryObject&>(obj).ValueOf("Type"));
    if (!type || type->Value.size() != 4) return false;
    return SameTextAscii(type->Value, "page");
}

// An explicit destination: a page reference followed by the name of a way to fit the page.
bool IsDestination(const TPagora& sourceDoc, const TPgrArrayObject& array, const TPgrObject*& page) {
    if (array.Items.size() < 2 || array.Items[1]->ObjectType != otName || array.Items[0]->ObjectType != otLink)
        return false;
    page = TPgrInternals::Doc(sourceDoc).ResolveLink(static_cast<const TPgrLink&>(*array.Items[0]));
    return page && IsPageDictionary(*page);
}

}  // namespace

std::uint64_t TPagora::Serial() const {
    if (FM->FSerial == 0) FM->FSerial = NextSerial();
    return FM->FSerial;
}

TPgrObjectPtr TPagora::TMembers::CopyShell(const TPgrObject& src, TPgrObject* parent) {
    TPgrObjectPtr copy;
    switch (src.ObjectType) {
        case otBoolean:
            copy = std::make_unique<TPgrBooleanObject>(parent, static_cast<const TPgrBooleanObject&>(src).Value);
            break;
        case otNumeric: {
            const auto& n = static_cast<const TPgrNumericObject&>(src);
            auto c = std::make_unique<TPgrNumericObject>(parent, n.Value());
            if (n.IsInteger()) c->SetInteger(n.AsInteger());
            copy = std::move(c);
            break;
        }
        case otString: {
            const auto& s = static_cast<const TPgrStringObject&>(src);
            copy = std::make_unique<TPgrStringObject>(parent, s.Value, s.IsHexadecimal);
            break;
        }
        case otName: copy = std::make_unique<TPgrNameObject>(parent, static_cast<const TPgrNameObject&>(src).Value); break;
        case otNull: copy = std::make_unique<TPgrNullObject>(); break;
        case otArray: copy = std::make_unique<TPgrArrayObject>(parent); break;
        case otDictionary: copy = std::make_unique<TPgrDictionaryObject>(parent); break;
        case otStream: {
            auto s = std::make_unique<TPgrStreamObject>(parent);
            const auto& source = static_cast<const TPgrStreamObject&>(src);
            const auto& data = source.Stream;
            if (source.IsSpilled()) {
                const std::vector<unsigned char> spilled = source.SpilledData();
                s->Stream.WriteBuffer(spilled.data(), spilled.size());
            } else if (const auto size = const_cast<TMemoryStream&>(data).Size(); size > 0) {
                s->Stream.WriteBuffer(data.Memory(), static_cast<std::size_t>(size));
            }
            s->Stream.SetPosition(0);
            copy = std::move(s);
            break;
        }
        case otLink: copy = std::make_unique<TPgrLink>(static_cast<const TPgrLink&>(src).Value); break;
    }
    copy->FParent = parent;
    return copy;
}

// The value to store in place of `value` inside a copied container: a direct copy, a link to
// the copy of an indirect object, or nullptr when it has no copy. Containers met on the way are
// queued on work to be filled.
TPgrObjectPtr TPagora::CopyReference(const TPagora& sourceDoc, const TPgrObject& value, TPgrObject* parent,
                                     TCopyWork& work) {
    const TPgrObject* src = &value;
    if (value.ObjectType == otLink) {
        src = sourceDoc.FM->ResolveLink(static_cast<const TPgrLink&>(value));
        if (!src) return nullptr;
    }
    if (src->IsIndirect) {
        if (const auto it = FM->CSArray.find(PgrObjectKey(src->ID)); it != FM->CSArray.end()) {
            auto link = std::make_unique<TPgrLink>(it->second->ID);
            link->FParent = parent;
            return link;
        }
        if (IsPageDictionary(*src)) return nullptr;
        // A font resource the source fills only when it is written: the copy names this
        // document's resource for the same font, which takes the source's characters along.
        if (const TMembers::TPgrSharedFont* font = sourceDoc.FM->SharedFontOf(src)) {
            auto link = std::make_unique<TPgrLink>(ShareFont(font->Font).ID);
            link->FParent = parent;
            return link;
        }
        // Numbered and remembered before its parts are copied: a cycle ends at the memo.
        TPgrObject* copy = FM->AddIndirect(TMembers::CopyShell(*src, nullptr));
        FM->CSArray.emplace(PgrObjectKey(src->ID), copy);
        if (src->ObjectType == otArray || src->ObjectType == otDictionary || src->ObjectType == otStream)
            work.emplace_back(src, copy);
        auto link = std::make_unique<TPgrLink>(copy->ID);
        link->FParent = parent;
        return link;
    }
    if (IsPageDictionary(*src)) return nullptr;
    TPgrObjectPtr copy = TMembers::CopyShell(*src, parent);
    if (src->ObjectType == otArray || src->ObjectType == otDictionary || src->ObjectType == otStream)
        work.emplace_back(src, copy.get());
    return copy;
}

void TPagora::CopyQueued(const TPagora& sourceDoc, TCopyWork& work) {
    while (!work.empty()) {
        const auto [src, dst] = work.back();
        work.pop_back();
        switch (src->ObjectType) {
            case otArray: {
                auto& target = static_cast<TPgrArrayObject&>(*dst);
                const auto& items = static_cast<const TPgrArrayObject&>(*src).Items;
                std::size_t first = 0;
                const TPgrObject* page = nullptr;
                if (const auto* pending = dynamic_cast<const TPendingPage*>(items.empty() ? nullptr : items[0].get())) {
                    // A destination the source copied from a third document and has not settled.
                    target.AddObject(std::make_unique<TPendingPage>(pending->Source, pending->Page));
                    FM->FHasPendingPages = true;
                    first = 1;
                } else if (IsDestination(sourceDoc, static_cast<const TPgrArrayObject&>(*src), page) &&
                           FM->CSArray.find(PgrObjectKey(page->ID)) == FM->CSArray.end()) {
                    // A page of this very document stays as it is; another document's page is
                    // settled when this document is written.
                    if (&sourceDoc == this) {
                        target.AddLink(*page);
                    } else {
                        target.AddObject(std::make_unique<TPendingPage>(sourceDoc.Serial(), PgrObjectKey(page->ID)));
                        FM->FHasPendingPages = true;
                    }
                    first = 1;
                }
                for (std::size_t i = first; i < items.size(); ++i)
                    target.AddObject(CopyReference(sourceDoc, *items[i], &target, work));
                break;
            }
            case otDictionary: {
                auto& target = static_cast<TPgrDictionaryObject&>(*dst);
                for (const auto& item : static_cast<const TPgrDictionaryObject&>(*src).Items) {
                    if (item.Key == "B") continue;
                    target.AddValue(item.Key, CopyReference(sourceDoc, *item.Value, &target, work));
                }
                break;
            }
            case otStream: {
                TPgrDictionaryObject& target = *static_cast<TPgrStreamObject&>(*dst).Dictionary;
                for (const auto& item : static_cast<const TPgrStreamObject&>(*src).Dictionary->Items)
                    target.AddValue(item.Key, CopyReference(sourceDoc, *item.Value, &target, work));
                break;
            }
            default:
                break;
        }
    }
}

TPgrObjectPtr TPagora::CopyObject(const TPagora& sourceDoc, const TPgrObject& obj) {
    CheckStarted();
    CheckReadable(sourceDoc);
    TMembers::TMemoGuard guard(FM->CSArray);
    TCopyWork work;
    TPgrObjectPtr copy = CopyReference(sourceDoc, obj, nullptr, work);
    CopyQueued(sourceDoc, work);
    return copy;
}

void TPagora::CopyVisit(const TPgrPage& visit, TPgrDictionaryObject& page) {
    const TPagora& sourceDoc = *visit.FParent;
    // The copied content streams, as the source's closing would find them on its page.
    std::vector<TPgrStreamObject*> old;
    TPgrObject* contents = FM->Resolve(page.ValueOf("Contents"));
    const auto keep = [&](TPgrObject* obj) {
        if (auto* stream = dynamic_cast<TPgrStreamObject*>(obj); stream && stream->IsIndirect) old.push_back(stream);
    };
    if (auto* list = dynamic_cast<TPgrArrayObject*>(contents)) {
        for (const auto& item : list->Items) keep(FM->Resolve(item.get()));
    } else {
        keep(contents);
    }
    // The source appends the visit's lines to a stream it wrote itself; any other content it
    // frames first, between q and Q (TPgrPage::WrapForeignContent). The copy does the same with
    // a stream of its own after the copied ones.
    const bool appended =
        visit.PageObjStream && sourceDoc.FM->FOwnContent.count(visit.PageObjStream) != 0 && !old.empty();
    std::string data = appended || old.empty() ? std::string() : std::string("Q\r\n");
    data += visit.FContent;
    data += "\r\n\r\n";
    auto drawn = std::make_unique<TPgrStreamObject>();
    drawn->Dictionary->AddIntegerValue("Length", 0);
    if (Compression() != cmNone) {
        auto names = std::make_unique<TPgrArrayObject>(drawn->Dictionary.get());
        names->AddNameValue("FlateDecode");
        drawn->Dictionary->AddValue("Filter", std::move(names));
        data = FM->Deflate(data);
    }
    drawn->Stream.WriteString(data);
    drawn->SetLength(static_cast<std::int64_t>(data.size()));
    auto list = std::make_unique<TPgrArrayObject>(&page);
    if (!appended && !old.empty()) {
        auto opening = std::make_unique<TPgrStreamObject>();
        opening->Stream.WriteString("q\r\n");
        opening->Dictionary->AddIntegerValue("Length", 3);
        list->AddLink(*FM->AddIndirect(std::move(opening)));
    }
    for (TPgrStreamObject* stream : old) list->AddLink(*stream);
    list->AddLink(*FM->AddIndirect(std::move(drawn)));
    page.AddValue("Contents", std::move(list));

    // The fonts the visit used, as its closing would save them, each named by this document's
    // resource for it. The source's own page object keeps its fonts.
    auto* resources = dynamic_cast<TPgrDictionaryObject*>(FM->Resolve(page.ValueOf("Resources")));
    if (!resources) throw Exception(SInvalidPageResources);
    auto* fonts = dynamic_cast<TPgrDictionaryObject*>(FM->Resolve(resources->ValueOf("Font")));
    if (!fonts) {
        auto fresh = std::make_unique<TPgrDictionaryObject>(resources);
        fonts = fresh.get();
        resources->AddValue("Font", std::move(fresh));
    }
    std::vector<TPgrFontObj> used;
    for (const auto& font : visit.FontArr) used.push_back(*font);
    const TPgrFontObj& current = *visit.CurrentFontObj;
    if (current.IsUsed) {
        if (current.Saved && current.ArrIndex >= 0 && static_cast<std::size_t>(current.ArrIndex) < used.size()) {
            TPgrFontObj& saved = used[static_cast<std::size_t>(current.ArrIndex)];
            std::copy(current.SymbolTable.begin() + 32, current.SymbolTable.end(), saved.SymbolTable.begin() + 32);
            if (saved.IsUnicode) {
                saved.UnicodeTable = current.UnicodeTable;
                if (!saved.Symbols) saved.Symbols = current.Symbols;
            }
        } else {
            used.push_back(current);
        }
    }
    for (const TPgrFontObj& font : used)
        if (!font.OrdinalName.empty()) fonts->AddLink(font.OrdinalName, ShareFont(font));
}

void TPagora::CheckReadable(const TPagora& sourceDoc) {
    // Writing renumbers the source's pool while its references keep the old numbers: from
    // then on they name the wrong objects.
    if (sourceDoc.FM->FDocCompleted) throw Exception(SDocumentCompleted);
}

void TPagora::CopyPageFromDocument(const TPagora& sourceDoc, int sourceIndex, int destIndex) {
    CheckStarted();
    CheckReadable(sourceDoc);
    if (sourceIndex < 0 || sourceIndex >= sourceDoc.PagesCount() ||
        static_cast<std::size_t>(sourceIndex) >= sourceDoc.FM->PageArr.size())
        throw Exception(SInvalidSourcePage);
    if (destIndex < 0 || destIndex > FPagesCount) throw Exception(SInvalidDestinationPage);
    auto* pagesRoot = dynamic_cast<TPgrDictionaryObject*>(
        FM->FPagesIndex >= 0 && static_cast<std::size_t>(FM->FPagesIndex) < FM->IndirectObjects.size()
            ? FM->IndirectObjects[static_cast<std::size_t>(FM->FPagesIndex)].get()
            : nullptr);
    if (!pagesRoot) throw Exception(SInvalidPagesObject);

    TMembers::TMemoGuard guard(FM->CSArray);

    const TPgrDictionaryObject& sourcePage = *sourceDoc.FM->PageArr[static_cast<std::size_t>(sourceIndex)].PageObj;
    TPgrDictionaryObject* page = FM->NewIndirectDictionary();
    // References to the copied page from its own objects (an annotation's /P) lead to the copy.
    if (sourcePage.IsIndirect) FM->CSArray.emplace(PgrObjectKey(sourcePage.ID), page);

    TCopyWork work;
    for (const auto& item : sourcePage.Items) {
        if (item.Key == "Parent" || item.Key == "B") continue;
        page->AddValue(item.Key, CopyReference(sourceDoc, *item.Value, page, work));
    }
    CopyQueued(sourceDoc, work);
    // Destinations copied from now on that name this page lead to this copy (the first one).
    if (sourcePage.IsIndirect)
        FM->FPageCopies.emplace(std::pair(sourceDoc.Serial(), PgrObjectKey(sourcePage.ID)), page);

    auto parent = std::make_unique<TPgrLink>(pagesRoot->ID);
    parent->FParent = page;
    page->ReplaceValue("Parent", std::move(parent));

    // A page the source is drawing on: what its visit drew so far goes along. The canvas and the
    // page object's measures are taken now, since selecting the copy below ends the visit when
    // the source is this document.
    const TPgrPage* visit = sourceDoc.CurrentPage();
    if (visit && visit->PageObj != &sourcePage) visit = nullptr;
    TMetafile canvas;
    bool canvasDrawn = false;
    TPgrPage measures;
    int sourceResolution = 72;
    long double sourceScale = 1;
    if (visit) {
        CopyVisit(*visit, *page);
        const std::vector<std::uint8_t> recorded = visit->FCanvas->Snapshot();
        TMetafile blank;
        blank.SetWidth(visit->PageMeta->Width());
        blank.SetHeight(visit->PageMeta->Height());
        canvasDrawn = recorded != TMetafileCanvas(blank).Snapshot();
        if (canvasDrawn) canvas.LoadFromBuffer(recorded.data(), recorded.size());
        measures.TakeMeasures(*visit);
        sourceResolution = sourceDoc.Resolution();
        sourceScale = sourceDoc.FM->DocScale;
    }

    // The page list and the page count change together, once the copy is complete.
    FM->PageArr.insert(FM->PageArr.begin() + destIndex, TPgrDictArrItem{page, page->ID, 0, false});
    ++FPagesCount;
    FM->PageArrPosition = FPagesCount;
    if (auto* count = dynamic_cast<TPgrNumericObject*>(pagesRoot->ValueOf("Count"))) count->SetInteger(FPagesCount);
    FCurrentPageNum = -1;
    DoSetCurrentPageNumber(destIndex);
    if (!canvasDrawn) return;

    // The canvas drawing lands on top of the rest, as the source's closing would put it, measured
    // as the source's page object measures. A visit of its own, so the page then becomes current
    // as any page does.
    TPgrPage& target = *FPage;
    target.TakeMeasures(measures);
    {
        // The document's resolution stands for the source's during the conversion only.
        struct TResolutionScope {
            int& Resolution;
            long double& Scale;
            int KeptResolution;
            long double KeptScale;
            ~TResolutionScope() {
                Resolution = KeptResolution;
                Scale = KeptScale;
            }
        } scope{FResolution, FM->DocScale, FResolution, FM->DocScale};
        FResolution = sourceResolution;
        FM->DocScale = sourceScale;
        target.GStateSave();
        ConvertMetafile(target, canvas, false);
        target.GStateRestore();
    }
    ReleaseCurrentPage();
    FCurrentPageNum = -1;
    SelectPage(destIndex);
}

void TPagora::SettleDestinations() {
    if (!FM->FHasPendingPages && FM->FDeletedPages.empty()) return;
    FM->FHasPendingPages = false;
    // Every container of the document, pooled or held inside another, not written when deleted.
    // The visit may replace or remove the container's values: the walk takes them after it.
    const auto forEachContainer = [this](const auto& visit) {
        std::vector<TPgrObject*> roots;
        for (const auto& obj : FM->IndirectObjects)
            if (!obj->IsDeleted) roots.push_back(obj.get());
        PgrWalkValues(std::move(roots), [&visit](TPgrObject& value) {
            if (value.ObjectType == otArray || value.ObjectType == otDictionary) visit(value);
        });
    };

    // Destinations whose page was copied lead to its copy; those whose page was never copied or
    // has been deleted have no page to go to.
    std::unordered_set<const TPgrObject*> dead;
    std::unordered_set<std::uint64_t> deadIds;
    const auto markDead = [&](const TPgrObject& value) {
        if (value.IsIndirect) deadIds.insert(PgrObjectKey(value.ID));
        else dead.insert(&value);
    };
    forEachContainer([&](TPgrObject& container) {
        if (container.ObjectType != otArray) return;
        auto& array = static_cast<TPgrArrayObject&>(container);
        if (array.Items.empty()) return;
        const TPgrObject& first = *array.Items[0];
        if (const auto* pending = dynamic_cast<const TPendingPage*>(&first)) {
            const auto it = FM->FPageCopies.find(std::pair(pending->Source, pending->Page));
            if (it != FM->FPageCopies.end() && !it->second->IsDeleted) {
                auto link = std::make_unique<TPgrLink>(it->second->ID);
                link->FParent = &array;
                array.Items[0] = std::move(link);
            } else {
                markDead(array);
            }
        } else if (first.ObjectType == otLink && array.Items.size() >= 2 && array.Items[1]->ObjectType == otName &&
                   FM->FDeletedPages.count(FM->ResolveLink(static_cast<const TPgrLink&>(first)))) {
            markDead(array);
        }
    });

    // A dead destination is taken out of whatever holds it: a link, an outline item, the
    // catalog's named destinations, a name tree (with its key). A go-to action or a named
    // destination's dictionary left without its destination goes the same way, out of the link
    // or action that ran it; so does a destination given by the name of one that went.
    const auto isDead = [&](const TPgrObject& value) {
        if (value.ObjectType == otLink) return deadIds.count(PgrObjectKey(static_cast<const TPgrLink&>(value).Value)) != 0;
        return dead.count(&value) != 0;
    };
    // The names that went from the catalog's /Dests, and the keys that went from name trees.
    std::unordered_set<std::string> deadNames, deadKeys;
    const auto keyBytes = [](const TPgrStringObject& key) {
        return key.IsHexadecimal ? PgrHexToStr(key.Value) : key.Value;
    };
    const auto namesDead = [&](TPgrObject* value) {
        value = FM->Resolve(value);
        if (auto* name = dynamic_cast<const TPgrNameObject*>(value)) return deadNames.count(name->Value) != 0;
        if (auto* key = dynamic_cast<const TPgrStringObject*>(value)) return deadKeys.count(keyBytes(*key)) != 0;
        return false;
    };
    // A named destination goes with its name only when it is a destination, or a dictionary
    // holding one: a go-to action standing there (no reader follows one) keeps its name alive,
    // so that names naming names cannot chain the passes below into one pass per name.
    const auto namesADestination = [&](TPgrObject* value) {
        auto* dict = dynamic_cast<const TPgrDictionaryObject*>(FM->Resolve(value));
        return !dict || !dict->ValueOf("S");
    };
    const TPgrObject* namedDests = nullptr;
    if (FM->FRootIndex >= 0 && static_cast<std::size_t>(FM->FRootIndex) < FM->IndirectObjects.size())
        if (auto* catalog = dynamic_cast<TPgrDictionaryObject*>(FM->IndirectObjects[static_cast<std::size_t>(FM->FRootIndex)].get()))
            namedDests = FM->Resolve(catalog->ValueOf("Dests"));
    for (bool changed = !dead.empty() || !deadIds.empty(); changed;) {
        changed = false;
        forEachContainer([&](TPgrObject& container) {
            if (container.ObjectType == otArray) {
                auto& items = static_cast<TPgrArrayObject&>(container).Items;
                // A name tree's (key, value) pairs lose the key with the value. What stays moves
                // up in one pass: an array may hold many dead entries (the links of a page).
                bool pairs = items.size() % 2 == 0;
                for (std::size_t i = 0; pairs && i < items.size(); i += 2) pairs = items[i]->ObjectType == otString;
                const std::size_t step = pairs ? 2 : 1;
                std::size_t kept = 0;
                for (std::size_t i = 0; i < items.size(); i += step) {
                    TPgrObject* value = items[i + step - 1].get();
                    if (isDead(*value)) {
                        if (pairs && namesADestination(value))
                            changed |= deadKeys.insert(keyBytes(static_cast<const TPgrStringObject&>(*items[i]))).second;
                        continue;
                    }
                    for (std::size_t j = i; j < i + step; ++j, ++kept)
                        if (kept != j) items[kept] = std::move(items[j]);
                }
                items.resize(kept);
                return;
            }
            auto& dict = static_cast<TPgrDictionaryObject&>(container);
            auto* kind = dynamic_cast<const TPgrNameObject*>(FM->Resolve(dict.ValueOf("S")));
            const bool goTo = kind && kind->Value == "GoTo";
            bool lostDestination = false;
            std::erase_if(dict.Items, [&](const TPgrDictionaryItem& item) {
                const std::string& key = item.Key;
                TPgrObject* value = item.Value.get();
                if (!isDead(*value) && !((key == "Dest" || (key == "D" && goTo)) && namesDead(value))) return false;
                if (&dict == namedDests && namesADestination(value)) changed |= deadNames.insert(key).second;
                lostDestination |= key == "D";
                return true;
            });
            if (lostDestination && (goTo || !dict.ValueOf("S"))) {
                markDead(dict);
                changed = true;
            }
        });
    }
    for (const auto& obj : FM->IndirectObjects)
        if (obj->IsIndirect && deadIds.count(PgrObjectKey(obj->ID))) obj->IsDeleted = true;
}

}  // namespace pagora
