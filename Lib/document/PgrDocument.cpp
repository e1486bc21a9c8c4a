// The document component: properties, life cycle, the object pool and page switching.
#include "document/PgrDocInternals.h"

#include "core/PgrCrypt.h"
#include "core/PgrFilters.h"
#include "images/PgrImageObject.h"
#include "core/PgrWriter.h"
#include "core/PgrZLib.h"
#include <pagora/PgrSystem.h>

#include <cstdio>
#include <unordered_set>

namespace pagora {

namespace {

const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The time text that goes into the document ID with the file name: "ddd dd-mm-yyyy hh:nn:ss.zzz".
std::string DocIdTime() {
    const TLocalTime t = Clock().Now();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %02d-%02d-%04d %02d:%02d:%02d.%03d", kShortDays[t.DayOfWeek % 7], t.Day, t.Month,
                  t.Year, t.Hour, t.Minute, t.Second, t.Millisecond);
    return buf;
}

}  // namespace

TPagora::TPagora() : FM(std::make_unique<TMembers>()) {}

bool TPagora::IsEncrypted() const { return FM->FIsEncrypted; }

TPagora::~TPagora() {
    // The page object refers into the pool; it goes first. Nothing here may throw.
    FPage.reset();
    FM->PageArr.clear();
    FM->IndirectObjects.clear();
    WipeSecrets();
}

std::string TPagora::TMembers::Deflate(const std::string& data) {
    if (!FDeflater) FDeflater = std::make_unique<TZBufferDeflater>();
    return FDeflater->Compress(data);
}

void TPagora::TMembers::SpillLargeData(TPgrStreamObject& stream) {
    // Below this size the data costs less memory than the file's write and read back cost time:
    // 200 JPEG files of 150 KB took 0.1 s longer to write through the file than from memory.
    constexpr std::int64_t kSpillSize = 1024 * 1024;
    if (stream.Stream.Size() < kSpillSize || FSpillFileFailed) return;
    if (!FSpillFile) FSpillFile = TFileStream::CreateTemporary();
    FSpillFileFailed = !FSpillFile || !stream.SpillTo(*FSpillFile);
}

void TPagora::CheckStarted() const {
    if (!FM->FDocStarted) throw Exception(SDocumentNotStarted);
    if (FM->FDocWritten) throw Exception(SDocumentAlreadyWritten);
    if (FM->FDocCompleted) throw Exception(SDocumentCompleted);
}

// ---- guarded setters ----

void TPagora::SetAutoLaunch(bool value) {
    if (FM->FDocStarted) throw Exception(SCannotSetAutoLaunch);
    FAutoLaunch = value;
}

void TPagora::SetOutputStream(TStream* value) {
    if (FM->FDocStarted) throw Exception(SCannotSetOutputStream);
    FOutputStream = value;
    FM->FBufStream = value != nullptr;
}

void TPagora::SetCompression(TPgrCompressionMethod value) {
    if (FM->FDocStarted) throw Exception(SCannotSetCompression);
    detail::CheckEnumValue(value, cmFlateDecode, SInvalidCompressionMethodValue);
    FCompression = value;
}

void TPagora::SetStandardFontEmulation(bool value) {
    if (FM->FDocStarted) throw Exception(SCannotSetStandardFontEmulation);
    FStandardFontEmulation = value;
}

void TPagora::SetActivateProtection(bool value) {
    if (FM->FDocStarted) throw Exception(SCannotSetActivateProtection);
    FProtection = value;
}

void TPagora::SetUserPassword(const std::string& value) {
    if (FM->FDocStarted) throw Exception(SCannotSetUserPassword);
    FUserPassword = value;
}

void TPagora::SetOwnerPassword(const std::string& value) {
    if (FM->FDocStarted) throw Exception(SCannotSetOwnerPassword);
    FOwnerPassword = value;
}

void TPagora::SetCryptKeyLength(TPgrKeyType value) {
    if (FM->FDocStarted) throw Exception(SCannotSetCryptKeyLength);
    detail::CheckEnumValue(value, aes128, SInvalidKeyTypeValue);
    FCryptKeyType = value;
    FM->FRevision = value == k40 ? 2 : 3;
}

void TPagora::SetProtectOptions(TPgrProtectOptions value) {
    if (FM->FDocStarted) throw Exception(SCannotSetProtectOptions);
    detail::CheckEnumSet(value, prAssemble, SInvalidProtectionValue);
    FProtectOption = value;
}

void TPagora::SetPageLayout(TPgrPageLayout value) {
    detail::CheckEnumValue(value, plTwoColumnRight, SInvalidPageLayoutValue);
    FPageLayout = value;
}

void TPagora::SetPageMode(TPgrPageMode value) {
    detail::CheckEnumValue(value, pmUseAttachments, SInvalidPageModeValue);
    FPageMode = value;
}

void TPagora::SetWindowPreferences(TPgrWindowPreferences value) {
    detail::CheckEnumSet(value, vpCenterWindow, SInvalidWindowPreferenceValue);
    FWindowPreferences = value;
    FWindowPreferencesChanged = true;
}

void TPagora::SetVersion(TPDFVersType value) {
    detail::CheckEnumValue(value, pdf17, SInvalidVersionValue);
    FVersion = value;
}

void TPagora::SetNotEmbeddedFonts(std::unique_ptr<TStringList> value) {
    if (!value) return;
    FM->FFormerFontLists.push_back(std::move(FNotEmbeddedFonts));
    FNotEmbeddedFonts = std::move(value);
}

void TPagora::SetResolution(int value) {
    if (value <= 0) throw Exception(SInvalidResolution);
    FResolution = value;
    FM->DocScale = static_cast<long double>(value) / 72.0L;
}

// ---- the pool ----

void TPagora::TMembers::Register(std::unique_ptr<TPgrObject> object) {
    ++FMaxObjNum;
    object->ID = {FMaxObjNum, 0};
    object->IsIndirect = true;
    IndirectObjects.push_back(std::move(object));
}

TPgrDictionaryObject* TPagora::TMembers::NewIndirectDictionary() {
    return AddIndirect(std::make_unique<TPgrDictionaryObject>());
}

TPgrObject* TPagora::TMembers::ResolveLink(const TPgrObjectNumber& id) const {
    if (FIdIndexed > IndirectObjects.size()) {
        FIdIndex.clear();
        FIdIndexed = 0;
    }
    for (; FIdIndexed < IndirectObjects.size(); ++FIdIndexed)
        FIdIndex.emplace(PgrObjectKey(IndirectObjects[FIdIndexed]->ID), FIdIndexed);
    const auto it = FIdIndex.find(PgrObjectKey(id));
    return it == FIdIndex.end() ? nullptr : IndirectObjects[it->second].get();
}

TPgrObject* TPagora::TMembers::ResolveLink(const TPgrLink& link) const { return ResolveLink(link.Value); }

TPgrObject* TPagora::TMembers::Resolve(TPgrObject* value) const {
    if (value && value->ObjectType == otLink) return ResolveLink(static_cast<TPgrLink&>(*value));
    return value;
}

// ---- life cycle ----

void TPagora::BeginDoc(bool /*initial*/) {
    if (FM->FDocStarted) throw Exception(SDocumentAlreadyStarted);
    if (FM->FIsLoaded && FM->FIsEncrypted) throw Exception(SDocumentEncrypted);
    FM->FDocStarted = true;
    FM->DocID = PgrMD5Hex(FFileName + DocIdTime());
    // The protection settings count as they are now, for the whole document.
    FM->FProtectionStarted = FProtection;
    FM->FProtectionKeyType = FCryptKeyType;
    if (FM->FIsLoaded) {
        BeginLoadedDoc();
        FM->FCurrentFontIndex = 0;
        FM->FCurrentImageIndex = 0;
        return;
    }

    FM->PageArr.clear();
    FM->PageArrPosition = 0;
    FPagesCount = 0;
    // Nothing can be added to the tree before the first page: the root, kept if the program
    // already has it, is still empty.
    OutlineRoot();

    TPgrDictionaryObject* catalog = FM->NewIndirectDictionary();
    FM->FRootIndex = static_cast<int>(FM->IndirectObjects.size()) - 1;
    FM->FRootLink = catalog->ID;
    catalog->AddNameValue("Type", "Catalog");
    if (FM->FProtectionStarted) BuildEncryptDictionary();

    TPgrDictionaryObject* info = FM->NewIndirectDictionary();
    FM->FInfoIndex = static_cast<int>(FM->IndirectObjects.size()) - 1;
    FM->FInfoLink = info->ID;
    FillInfo("Pagora VCL library");

    TPgrDictionaryObject* pages = FM->NewIndirectDictionary();
    FM->FPagesIndex = static_cast<int>(FM->IndirectObjects.size()) - 1;
    FM->FPagesLink = pages->ID;
    catalog->AddLink("Pages", *pages);
    FPageLayout = plOneColumn;
    pages->AddNameValue("Type", "Pages");
    pages->AddValue("Kids", std::make_unique<TPgrArrayObject>(pages));
    pages->AddIntegerValue("Count", 0);

    AddPage();
    FM->FCurrentFontIndex = 0;
    FM->FCurrentImageIndex = 0;
}

void TPagora::FillInfo(const std::string& creator) {
    auto* info =
        dynamic_cast<TPgrDictionaryObject*>(FM->IndirectObjects.at(static_cast<std::size_t>(FM->FInfoIndex)).get());
    if (!info) throw Exception("Invalid information dictionary.");
    const bool loaded = FM->FIsLoaded;
    // A new document gets every entry, the properties also when empty. A loaded file keeps its
    // own information: an entry is written over, or added, only by a property the caller set to
    // something other than a new document's default; the file's creation date and creator stay
    // (another program made it, so this library is named as creator nowhere), and only the
    // modification date is new.
    const auto put = [&](const char* key, const std::string& value, const std::string& byDefault) {
        if (loaded && value == byDefault) return;
        info->AddStringValue(key, detail::AnsiTextString(value));
    };
    if (!loaded) info->AddStringValue("CreationDate", PgrCurrentDate());
    if (!loaded) info->AddStringValue("Creator", detail::AnsiTextString(creator));
    put("Author", Author, kPgrDefaultAuthor);
    put("Title", Title, kPgrDefaultTitle);
    put("Keywords", Keywords, kPgrDefaultKeywords);
    put("Subject", Subject, "");
    info->AddStringValue("ModDate", PgrCurrentDate());
}

int TPagora::AddPage() {
    CheckStarted();
    auto* pages =
        dynamic_cast<TPgrDictionaryObject*>(FM->IndirectObjects.at(static_cast<std::size_t>(FM->FPagesIndex)).get());

    TPgrDictionaryObject* page = FM->NewIndirectDictionary();
    page->AddNameValue("Type", "Page");
    if (pages) page->AddLink("Parent", *pages);
    auto box = std::make_unique<TPgrArrayObject>(page);
    for (float v : {0.0f, 0.0f, 595.0f, 842.0f}) box->AddIntegerValue(static_cast<std::int64_t>(v));
    page->AddValue("MediaBox", std::move(box));
    auto resources = std::make_unique<TPgrDictionaryObject>(page);
    auto procSet = std::make_unique<TPgrArrayObject>(resources.get());
    procSet->AddNameValue("PDF");
    procSet->AddNameValue("Text");
    procSet->AddNameValue("ImageC");
    resources->AddValue("ProcSet", std::move(procSet));
    resources->AddValue("XObject", std::make_unique<TPgrDictionaryObject>(resources.get()));
    page->AddValue("Resources", std::move(resources));

    FM->FParentMB[0] = 0;
    FM->FParentMB[1] = 0;
    FM->FParentMB[2] = 595;
    FM->FParentMB[3] = 842;
    FM->FIsParented = false;

    auto content = std::make_unique<TPgrStreamObject>();
    content->Dictionary->AddIntegerValue("Length", 0);
    content->Dictionary->AddValue("Filter", std::make_unique<TPgrArrayObject>(content->Dictionary.get()));
    content->Dictionary->AddValue("DecodeParms", std::make_unique<TPgrArrayObject>(content->Dictionary.get()));
    TPgrStreamObject* stream = FM->AddIndirect(std::move(content));
    FM->FOwnContent.insert(stream);
    page->AddLink("Contents", *stream);

    ++FPagesCount;
    if (pages) {
        if (auto* count = dynamic_cast<TPgrNumericObject*>(pages->ValueOf("Count"))) count->SetInteger(FPagesCount);
    }
    FM->PageArr.push_back(TPgrDictArrItem{page, page->ID, 0, false});
    FM->PageArrPosition = FPagesCount;

    DoSetCurrentPageNumber(FPagesCount - 1);
    if (TPgrPage* current = CurrentPage()) {
        current->SetSize(psA4);
        current->SetFont("Arial", {}, 10, 0, false);
    }
    return FPagesCount - 1;
}

void TPagora::SetCurrentPageNumber(int value) {
    CheckStarted();
    DoSetCurrentPageNumber(value);
}

void TPagora::ReleaseCurrentPage() {
    TPgrPage* page = CurrentPage();
    if (!page) return;
    // Closing may fail (a damaged old content stream); the page stops being current either way
    // so that a half-closed page never stays current.
    struct TLeave {
        TPgrPage& Page;
        ~TLeave() { Page.FCurrent = false; }
    } leave{*page};
    page->ClosePage();
    TPgrPage::TTextState left = page->HeldTextState();
    // Every visit writes the rendering mode first (SelectPage): only the rest carries over.
    left.Render = trFill;
    if (left == TPgrPage::TTextState{})
        FM->FLeftTextStates.erase(page->PageObj);
    else
        FM->FLeftTextStates[page->PageObj] = left;
    // Nothing of the page stays in memory until the next one.
    page->Reset();
}

void TPagora::DoSetCurrentPageNumber(int value) {
    if (FM->FIsEncrypted || value == FCurrentPageNum) return;
    if (value < 0 || value >= FPagesCount) throw Exception(SInvalidPageNumber);
    ReleaseCurrentPage();
    SelectPage(value);
}

void TPagora::SelectPage(int value) {
    if (!FPage) FPage = std::unique_ptr<TPgrPage>(new TPgrPage(*this));
    TPgrPage& page = *FPage;
    // A page whose opening fails does not become current.
    page.BeginVisit(*FM->PageArr[static_cast<std::size_t>(value)].PageObj);
    FCurrentPageNum = value;
    page.SetRGBColor(clBlack);
    page.SetFont("Arial", {}, 16, 0, false);
    page.SetTextRenderingMode(trFill);
    // Each visit appends to the content of the ones before: it starts from the state they leave.
    if (const auto left = FM->FLeftTextStates.find(page.PageObj); left != FM->FLeftTextStates.end())
        page.ResetTextState(left->second);
}

std::unordered_set<std::uint64_t> TPagora::ReferencesOutside(const std::unordered_set<TPgrObject*>& leaving) const {
    // One walk over every live object that stays collects the ids they refer to, so that objects
    // a remaining page still uses (a shared image, say) stay written.
    std::unordered_set<std::uint64_t> ids;
    std::vector<const TPgrObject*> roots;
    for (const auto& obj : FM->IndirectObjects)
        if (!obj->IsDeleted && !leaving.count(obj.get())) roots.push_back(obj.get());
    PgrWalkValues(
        std::move(roots),
        [&ids](const TPgrObject& value) {
            if (value.ObjectType == otLink) ids.insert(PgrObjectKey(static_cast<const TPgrLink&>(value).Value));
        },
        // A page's /Parent and an annotation's /P point back, they do not use.
        [](std::string_view key) { return key != "Parent" && key != "P"; });
    return ids;
}

void TPagora::CollectAnnotationParts(TPgrObject* annotation, std::vector<TPgrObject*>& parts) const {
    // The objects an annotation's entries refer to, also through direct dictionaries (the file
    // of an attachment sits under the /EF of its /FS dictionary), and what those hold in turn.
    // Arrays are not followed: a destination names another page, which stays.
    std::unordered_set<const TPgrObject*> seen{annotation};
    std::vector<TPgrObject*> stack{annotation};
    while (!stack.empty()) {
        auto* dict = dynamic_cast<TPgrDictionaryObject*>(stack.back());
        stack.pop_back();
        if (!dict) continue;
        for (auto& item : dict->Items) {
            if (item.Key == "Parent" || item.Key == "P") continue;
            TPgrObject* value = item.Value.get();
            if (value->ObjectType == otLink) value = FM->ResolveLink(static_cast<TPgrLink&>(*value));
            else if (value->ObjectType != otDictionary) continue;
            if (!value || value->IsDeleted || !seen.insert(value).second) continue;
            if (value->IsIndirect) parts.push_back(value);
            stack.push_back(value);
        }
    }
}

void TPagora::DeletePage(int pageIndex) {
    CheckStarted();
    if (pageIndex < 0 || pageIndex >= FPagesCount) throw Exception(SInvalidPageNumberDelete);
    ReleaseCurrentPage();
    --FPagesCount;

    // The page and its annotations go, whatever refers to them. What they use (content streams,
    // XObjects, the files and streams the annotations hold) goes unless something that stays
    // uses it too. The document's images stay: the document holds them, and may show them again
    // on another page.
    TPgrDictionaryObject* page = FM->PageArr[static_cast<std::size_t>(pageIndex)].PageObj;
    std::unordered_set<TPgrObject*> certain{page};
    std::vector<TPgrObject*> used;
    std::unordered_set<const TPgrObject*> images;
    for (const auto& entry : FM->XImages) images.insert(entry.ImageObject);
    const auto use = [&](TPgrObject* obj) {
        if (obj && obj->IsIndirect && !obj->IsDeleted && !images.count(obj)) used.push_back(obj);
    };
    if (auto* resources = dynamic_cast<TPgrDictionaryObject*>(FM->Resolve(page->ValueOf("Resources"))))
        if (auto* xobjects = dynamic_cast<TPgrDictionaryObject*>(FM->Resolve(resources->ValueOf("XObject"))))
            for (auto& item : xobjects->Items) use(FM->Resolve(item.Value.get()));
    if (TPgrObject* contents = FM->Resolve(page->ValueOf("Contents"))) {
        // An array of streams (a loaded page drawn on is framed that way) goes with its streams.
        if (auto* list = dynamic_cast<TPgrArrayObject*>(contents))
            for (const auto& item : list->Items) use(FM->Resolve(item.get()));
        use(contents);
    }
    if (TPgrObject* annotsValue = FM->Resolve(page->ValueOf("Annots"))) {
        if (annotsValue->IsIndirect) certain.insert(annotsValue);
        if (auto* annots = dynamic_cast<TPgrArrayObject*>(annotsValue)) {
            for (const auto& item : annots->Items) {
                TPgrObject* annot = FM->Resolve(item.get());
                if (!annot || annot->IsDeleted) continue;
                if (annot->IsIndirect) certain.insert(annot);
                CollectAnnotationParts(annot, used);
            }
        }
    }
    std::unordered_set<TPgrObject*> leaving = certain;
    leaving.insert(used.begin(), used.end());
    // Whatever stays and uses one of them keeps it, and with it what it uses in turn.
    for (bool kept = true; kept;) {
        kept = false;
        const std::unordered_set<std::uint64_t> ids = ReferencesOutside(leaving);
        for (TPgrObject* obj : used) {
            if (!certain.count(obj) && leaving.count(obj) && ids.count(PgrObjectKey(obj->ID))) {
                leaving.erase(obj);
                kept = true;
            }
        }
    }
    for (TPgrObject* obj : leaving) obj->IsDeleted = true;
    FM->FDeletedPages.insert(page);

    FM->PageArr.erase(FM->PageArr.begin() + pageIndex);
    FM->PageArrPosition = FPagesCount;
    if (auto* pages = dynamic_cast<TPgrDictionaryObject*>(
            FM->IndirectObjects.at(static_cast<std::size_t>(FM->FPagesIndex)).get()))
        if (auto* count = dynamic_cast<TPgrNumericObject*>(pages->ValueOf("Count"))) count->SetInteger(FPagesCount);

    // The page before the deleted one becomes current when the deleted page was current or came
    // before it; a later page leaves the current page as it was.
    int next = FCurrentPageNum;
    if (pageIndex <= FCurrentPageNum) next = FCurrentPageNum - 1;
    if (next < 0) next = 0;
    FCurrentPageNum = -1;
    if (next < FPagesCount) SelectPage(next);
}

void TPagora::RebuildPageTree() {
    auto* pages =
        dynamic_cast<TPgrDictionaryObject*>(FM->IndirectObjects.at(static_cast<std::size_t>(FM->FPagesIndex)).get());
    if (!pages) throw Exception(SInvalidPagesObject);
    auto* kids = dynamic_cast<TPgrArrayObject*>(pages->ValueOf("Kids"));
    auto* count = dynamic_cast<TPgrNumericObject*>(pages->ValueOf("Count"));
    if (!kids || !count) throw Exception(SInvalidPagesObject);
    kids->Clear();
    for (const auto& entry : FM->PageArr)
        if (!entry.PageObj->IsDeleted) kids->AddLink(*entry.PageObj);
    count->SetInteger(kids->Count());
}

void TPagora::EndDoc() {
    if (!FM->FDocStarted) throw Exception(SDocumentNotStarted);
    if (FM->FDocWritten) throw Exception(SDocumentAlreadyWritten);
    if (FM->FDocCompleted && !FM->FDocCompletionDone) throw Exception(SDocumentNotCompleted);
    CheckWritable();
    if (!FOutputStream && FFileName.empty()) throw Exception(SInvalidFileName);
    // Refused before anything changes, so pages can still be added and EndDoc called again.
    if (FPagesCount == 0) throw Exception(SNoPagesToWrite);
    // The file is made first: one that cannot be made (a folder that does not exist) leaves the
    // document as it was.
    std::optional<TFileReplacement> file;
    if (!FOutputStream) file.emplace(FFileName);

    // Completed once; a save that fails after it can be tried again, to another FileName say.
    if (!FM->FDocCompleted) {
        FM->FDocCompleted = true;
        CompleteCatalog();
        ReleaseCurrentPage();
        FCurrentPageNum = -1;
        RebuildPageTree();
        SettleDestinations();
        FillInfo("Veskor Pagora");
        FM->FDocCompletionDone = true;
    }

    if (FOutputStream) {
        const std::int64_t start = FOutputStream->Position();
        try {
            SaveToStream(*FOutputStream);
        } catch (...) {
            // The next attempt writes over what this one left behind.
            try {
                FOutputStream->SetPosition(start);
            } catch (...) {
            }
            throw;
        }
        FM->FDocWritten = true;
        FOutputStream->SetPosition(0);
    } else {
        SaveToStream(*file);
        file->Commit();
        FM->FDocWritten = true;
        if (FAutoLaunch) ShellOpen(FFileName);
    }
}

// ---- writing ----

void TPagora::CheckWritable() const {
    // Its /Encrypt belongs to a file whose keys the library never had: writing it would give a
    // file that no reader can open.
    if (FM->FIsEncrypted) throw Exception(SEncryptedDocumentNotWritable);
}

void TPagora::SaveToStream(TStream& stream) {
    CheckWritable();
    WriteSharedFonts();
    TPgrWriteJob job;
    job.Pool = &FM->IndirectObjects;
    job.RootIndex = FM->FRootIndex;
    job.InfoIndex = FM->FInfoIndex;
    job.DocID = FM->DocID;
    const std::unique_ptr<IPgrEncryptor> encryptor = NewEncryptor();
    if (encryptor) {
        job.EncryptIndex = FM->FEncryptIndex;
        job.Encryptor = encryptor.get();
    }
    // The writer renumbers the pool: the id index is rebuilt on the next look-up. A write that
    // fails gives the objects their ids back, since references still hold the old numbers and a
    // later attempt renumbers from them.
    FM->FIdIndex.clear();
    FM->FIdIndexed = 0;
    std::vector<TPgrObjectNumber> ids;
    ids.reserve(FM->IndirectObjects.size());
    for (const auto& obj : FM->IndirectObjects) ids.push_back(obj->ID);
    try {
        PgrWriteDocument(stream, job);
    } catch (...) {
        for (std::size_t i = 0; i < ids.size(); ++i) FM->IndirectObjects[i]->ID = ids[i];
        FM->FIdIndex.clear();
        FM->FIdIndexed = 0;
        throw;
    }
    FM->FIdIndex.clear();
    FM->FIdIndexed = 0;
}

void TPagora::SaveToFile(const std::string& fileName) {
    // Written beside the target and renamed over it, so a failed save never destroys an
    // existing file (TFileReplacement).
    TFileReplacement file(fileName);
    SaveToStream(file);
    file.Commit();
    if (FAutoLaunch) ShellOpen(fileName);
}

// ---- decoding ----

bool TPagora::DecodeStream(const std::string& filterName, const std::string& in, std::string& out) const {
    return PgrDecodeFilter(filterName, in, out);
}

}  // namespace pagora
