// Copying a page, with everything it refers to, from one document into another. The copy is deep
// and shares nothing with the source; a memo keyed by source object id makes a shared object one
// copy and ends reference cycles. The walk uses an explicit work list, so long reference chains
// cannot exhaust the stack.
#include "PgrDoc.h"

namespace pagora {

namespace {

// A dictionary whose /Type reads "page": references to pages other than the copied one are
// left out, so a copy never drags in the rest of the source document.
bool IsPageDictionary(const TPgrObject& obj) {
    if (obj.ObjectType != otDictionary) return false;
    auto* type = dynamic_cast<const TPgrNameObject*>(static_cast<const TPgrDictionaryObject&>(obj).ValueOf("Type"));
    if (!type || type->Value.size() != 4) return false;
    return SameTextAscii(type->Value, "page");
}

}  // namespace

TPgrObjectPtr TPagora::CopyShell(const TPgrObject& src, TPgrObject* parent) {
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
                                     std::vector<std::pair<const TPgrObject*, TPgrObject*>>& work) {
    const TPgrObject* src = &value;
    if (value.ObjectType == otLink) {
        src = sourceDoc.ResolveLink(static_cast<const TPgrLink&>(value));
        if (!src) return nullptr;
    }
    if (src->IsIndirect) {
        if (const auto it = CSArray.find(PgrObjectKey(src->ID)); it != CSArray.end()) {
            auto link = std::make_unique<TPgrLink>(it->second->ID);
            link->FParent = parent;
            return link;
        }
        if (IsPageDictionary(*src)) return nullptr;
        // A font resource the source fills only when it is written: the copy names this
        // document's resource for the same font, which takes the source's characters along.
        if (const TPgrSharedFont* font = sourceDoc.SharedFontOf(src)) {
            auto link = std::make_unique<TPgrLink>(ShareFont(font->Font).ID);
            link->FParent = parent;
            return link;
        }
        // Numbered and remembered before its parts are copied: a cycle ends at the memo.
        TPgrObject* copy = AddIndirect(CopyShell(*src, nullptr));
        CSArray.emplace(PgrObjectKey(src->ID), copy);
        if (src->ObjectType == otArray || src->ObjectType == otDictionary || src->ObjectType == otStream)
            work.emplace_back(src, copy);
        auto link = std::make_unique<TPgrLink>(copy->ID);
        link->FParent = parent;
        return link;
    }
    if (IsPageDictionary(*src)) return nullptr;
    TPgrObjectPtr copy = CopyShell(*src, parent);
    if (src->ObjectType == otArray || src->ObjectType == otDictionary || src->ObjectType == otStream)
        work.emplace_back(src, copy.get());
    return copy;
}

void TPagora::CopyPageFromDocument(const TPagora& sourceDoc, int sourceIndex, int destIndex) {
    CheckStarted();
    if (sourceIndex < 0 || sourceIndex >= sourceDoc.PagesCount() ||
        static_cast<std::size_t>(sourceIndex) >= sourceDoc.PageArr.size())
        throw Exception(SInvalidSourcePage);
    if (destIndex < 0 || destIndex > FPagesCount) throw Exception(SInvalidDestinationPage);
    auto* pagesRoot = dynamic_cast<TPgrDictionaryObject*>(
        FPagesIndex >= 0 && static_cast<std::size_t>(FPagesIndex) < IndirectObjects.size()
            ? IndirectObjects[static_cast<std::size_t>(FPagesIndex)].get()
            : nullptr);
    if (!pagesRoot) throw Exception(SInvalidPagesObject);

    // The memo lives for this call only, also when an error escapes.
    struct MemoGuard {
        std::unordered_map<std::uint64_t, TPgrObject*>& memo;
        explicit MemoGuard(std::unordered_map<std::uint64_t, TPgrObject*>& m) : memo(m) { memo.clear(); }
        ~MemoGuard() { memo.clear(); }
    } guard(CSArray);

    const TPgrDictionaryObject& sourcePage = *sourceDoc.PageArr[static_cast<std::size_t>(sourceIndex)].PageObj;
    TPgrDictionaryObject* page = NewIndirectDictionary();
    // References to the copied page from its own objects (an annotation's /P) lead to the copy.
    if (sourcePage.IsIndirect) CSArray.emplace(PgrObjectKey(sourcePage.ID), page);

    std::vector<std::pair<const TPgrObject*, TPgrObject*>> work;
    for (const auto& item : sourcePage.Items) {
        if (item.Key == "Parent" || item.Key == "B") continue;
        page->AddValue(item.Key, CopyReference(sourceDoc, *item.Value, page, work));
    }
    while (!work.empty()) {
        const auto [src, dst] = work.back();
        work.pop_back();
        switch (src->ObjectType) {
            case otArray: {
                auto& target = static_cast<TPgrArrayObject&>(*dst);
                for (const auto& item : static_cast<const TPgrArrayObject&>(*src).Items)
                    target.AddObject(CopyReference(sourceDoc, *item, &target, work));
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

    auto parent = std::make_unique<TPgrLink>(pagesRoot->ID);
    parent->FParent = page;
    page->ReplaceValue("Parent", std::move(parent));

    // The page list and the page count change together, once the copy is complete.
    PageArr.insert(PageArr.begin() + destIndex, TPgrDictArrItem{page, page->ID, 0, false});
    ++FPagesCount;
    PageArrPosition = FPagesCount;
    if (auto* count = dynamic_cast<TPgrNumericObject*>(pagesRoot->ValueOf("Count"))) count->SetInteger(FPagesCount);
    FCurrentPageNum = -1;
    DoSetCurrentPageNumber(destIndex);
}

}  // namespace pagora
