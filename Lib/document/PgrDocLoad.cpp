// Loading an existing PDF file into the document's pool: cross-reference tables and trailers
// (incremental updates included), every object, and the page tree flattened into the page list.
// Every byte of the file is outside input: sizes, offsets, numbers and the shape of the page tree
// are checked before use, and every failure ends in "The file is damaged.".
#include "document/PgrDocInternals.h"
#include "core/PgrFilters.h"
#include "core/PgrParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

namespace pagora {

namespace {

std::uint64_t IdKey(const TPgrObjectNumber& id) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.ObjectNumber)) << 32) |
           static_cast<std::uint32_t>(id.GenerationNumber);
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

std::vector<std::string> SplitBlanks(const std::string& s) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && IsBlank(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !IsBlank(s[i])) ++i;
        if (i > start) tokens.push_back(s.substr(start, i - start));
    }
    return tokens;
}

// A run of decimal digits as an exact non-negative number; nullopt when it is not one.
std::optional<std::int64_t> DigitsValue(const std::string& s) {
    if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// An exact integer value of a number object, or nullopt.
std::optional<std::int64_t> IntegerOf(const TPgrObject* obj) {
    auto* n = dynamic_cast<const TPgrNumericObject*>(obj);
    if (!n) return std::nullopt;
    if (n->IsInteger()) return n->AsInteger();
    const float v = n->Value();
    if (!std::isfinite(v) || std::trunc(v) != v || std::fabs(v) > 1e15f) return std::nullopt;
    return n->AsInteger();
}

const TPgrLink* LinkOf(const TPgrObject* obj) { return dynamic_cast<const TPgrLink*>(obj); }

// A deep copy of a direct value read from the file (links are copied as links).
TPgrObjectPtr CloneDirect(const TPgrObject& src, TPgrObject* parent) {
    TPgrObjectPtr copy = TPgrInternals::TDocMembers::CopyShell(src, parent);
    if (src.ObjectType == otArray) {
        auto& a = static_cast<TPgrArrayObject&>(*copy);
        for (const auto& item : static_cast<const TPgrArrayObject&>(src).Items) a.AddObject(CloneDirect(*item, &a));
    } else if (src.ObjectType == otDictionary) {
        auto& d = static_cast<TPgrDictionaryObject&>(*copy);
        for (const auto& item : static_cast<const TPgrDictionaryObject&>(src).Items)
            d.AddValue(item.Key, CloneDirect(*item.Value, &d));
    }
    return copy;
}

// What one IsHaveSimpleText call decodes at most, all streams together: far more than the text
// pages of real files hold before their first line of text, and about a fifth of a second of
// inflating.
constexpr std::size_t kSimpleTextBudget = std::size_t{64} << 20;

// Page attributes an inner node of the page tree hands down to the pages below it.
constexpr const char* kInheritable[] = {"Resources", "MediaBox", "CropBox", "Rotate"};
constexpr std::size_t kInheritableCount = sizeof kInheritable / sizeof kInheritable[0];

}  // namespace

int TPagora::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead);
    return LoadFromStream(file);
}

int TPagora::LoadFromStream(TStream& docStream) {
    if (FM->FDocStarted) throw Exception(SLoadBeforeBeginDoc);
    if (FM->FIsLoaded) throw Exception(SDocumentAlreadyLoaded);
    // The file's objects keep their numbers, which would clash with those of objects already
    // made; and a failed load frees the whole pool, which must then hold nothing else.
    if (!FM->IndirectObjects.empty()) throw Exception(SLoadIntoEmptyDocument);
    const TPDFVersType versionBefore = FVersion;
    FM->FIsLoaded = true;
    FM->FMaxObjNum = 0;
    FM->FInStream = &docStream;
    try {
        TPgrParser parser(docStream);
        LoadObjects(parser);
    } catch (const std::exception&) {
        ResetAfterFailedLoad();
        FVersion = versionBefore;
        throw Exception(SFileDamaged);
    }
    FM->FInStream = nullptr;
    FM->FXref.clear();
    return FPagesCount;
}

void TPagora::ResetAfterFailedLoad() {
    // Nothing of a damaged file stays: the document is as it was before the load, so BeginDoc
    // starts a new document. The pool held nothing before the load (LoadFromStream refuses
    // otherwise), so no image, page or font of the document's lists points into what goes.
    FM->FInStream = nullptr;
    FM->FXref.clear();
    FM->PageArr.clear();
    FM->PageArrPosition = 0;
    FPagesCount = 0;
    FM->IndirectObjects.clear();
    FM->FSharedFonts.clear();
    FM->FSharedFontIndex.clear();
    FM->FIdIndex.clear();
    FM->FIdIndexed = 0;
    FM->FMaxObjNum = 0;
    FM->FRootIndex = FM->FInfoIndex = FM->FPagesIndex = -1;
    FM->FRootLink = FM->FInfoLink = FM->FPagesLink = {};
    FM->FIsParented = false;
    FM->FIsEncrypted = false;
    FM->FIsLoaded = false;
}

TPgrObjectNumber TPagora::ReadObjectHeader(TPgrParser& parser) { return parser.ReadObjectHeader(); }

void TPagora::ReadXrefSection(TPgrParser& parser) {
    // Subsection headers ("first count") and entries ("offset generation n|f") up to the keyword
    // trailer. Object numbers are taken from the objects' own headers, so a table whose
    // subsection numbers are off still loads.
    for (;;) {
        if (parser.AtEnd()) RaiseFileDamaged();
        const std::int64_t lineStart = parser.Position();
        const std::string line = parser.ReadLine();
        const std::vector<std::string> tokens = SplitBlanks(line);
        if (tokens.empty()) continue;
        if (Lower(tokens[0]).rfind("trailer", 0) == 0) {
            parser.SetPosition(lineStart);
            return;
        }
        if (tokens.size() == 2 && DigitsValue(tokens[0]) && DigitsValue(tokens[1])) continue;
        if (tokens.size() != 3 || (tokens[2] != "n" && tokens[2] != "f")) RaiseFileDamaged();
        const auto offset = DigitsValue(tokens[0]);
        if (!offset || !DigitsValue(tokens[1])) RaiseFileDamaged();
        if (tokens[2] == "n" && *offset > 0) {
            if (*offset >= parser.Size()) RaiseFileDamaged();
            FM->FXref.push_back(TMembers::XRefItem{false, *offset, {}});
        }
    }
}

void TPagora::LoadObjects(TPgrParser& parser) {
    // The header: the number after the point is the minor version.
    const std::string header = Trim(parser.ReadHeaderLine());
    const std::size_t point = header.find('.');
    if (point == std::string::npos) RaiseFileDamaged();
    std::size_t digitsEnd = point + 1;
    while (digitsEnd < header.size() && header[digitsEnd] >= '0' && header[digitsEnd] <= '9') ++digitsEnd;
    const auto minor = DigitsValue(header.substr(point + 1, digitsEnd - point - 1));
    if (!minor) RaiseFileDamaged();
    SetVersion(static_cast<TPDFVersType>(std::min<std::int64_t>(*minor, pdf17)));

    // The newest cross-reference section: the first number on the line before %%EOF.
    parser.SetPosition(parser.Size());
    std::string line;
    bool found = false;
    while (parser.ReadLineBackward(line)) {
        if (Lower(line).find("%%eof") != std::string::npos) {
            found = true;
            break;
        }
    }
    if (!found || !parser.ReadLineBackward(line)) RaiseFileDamaged();
    const std::size_t d0 = line.find_first_of("0123456789");
    if (d0 == std::string::npos) RaiseFileDamaged();
    const std::size_t d1 = line.find_first_not_of("0123456789", d0);
    std::optional<std::int64_t> sectionOffset = DigitsValue(line.substr(d0, d1 == std::string::npos ? d1 : d1 - d0));
    if (!sectionOffset || *sectionOffset >= parser.Size()) RaiseFileDamaged();

    // Every section and its trailer, newest first, along /Prev.
    FM->FXref.clear();
    std::unordered_set<std::int64_t> visitedSections;
    std::int64_t highest = 0;  // the highest object number the file uses anywhere
    bool haveRoot = false, haveInfo = false;
    while (sectionOffset) {
        if (!visitedSections.insert(*sectionOffset).second) RaiseFileDamaged();
        parser.SetPosition(*sectionOffset);
        parser.SkipBlanks();
        // A cross-reference stream stands here in place of a table: not read.
        if (Trim(parser.ReadLine()).rfind("xref", 0) != 0) RaiseFileDamaged();
        ReadXrefSection(parser);
        if (!parser.SkipPastWord("trailer")) RaiseFileDamaged();
        const auto trailer = parser.ParseDictionary();
        if (trailer->FindValue("Encrypt") >= 0) {
            // Nothing of an encrypted file is loaded.
            FM->FIsEncrypted = true;
            FM->FXref.clear();
            FM->FInStream = nullptr;
            FPagesCount = 0;
            return;
        }
        if (TPgrObject* root = trailer->ValueOf("Root"); root && !haveRoot) {
            if (!LinkOf(root)) RaiseFileDamaged();
            FM->FRootLink = LinkOf(root)->Value;
            haveRoot = true;
        }
        if (TPgrObject* info = trailer->ValueOf("Info"); info && !haveInfo) {
            if (!LinkOf(info)) RaiseFileDamaged();
            FM->FInfoLink = LinkOf(info)->Value;
            haveInfo = true;
        }
        if (TPgrObject* size = trailer->ValueOf("Size")) {
            const auto n = IntegerOf(size);
            if (!n || *n < 0 || *n > TPgrParser::MaxObjectNumber + 1) RaiseFileDamaged();
            highest = std::max(highest, *n - 1);
        }
        sectionOffset.reset();
        if (TPgrObject* prev = trailer->ValueOf("Prev")) {
            const auto n = IntegerOf(prev);
            if (!n || *n < 0 || *n >= parser.Size()) RaiseFileDamaged();
            sectionOffset = n;
        }
    }
    if (!haveRoot) RaiseFileDamaged();

    // Object headers: the first entry with a given number and generation is the newest version;
    // older ones are loaded as deleted objects.
    std::unordered_set<std::uint64_t> seen;
    std::unordered_map<std::uint64_t, std::int64_t> offsetOf;
    for (auto& entry : FM->FXref) {
        parser.SetPosition(entry.Offset);
        const TPgrObjectNumber id = ReadObjectHeader(parser);
        highest = std::max<std::int64_t>(highest, id.ObjectNumber);
        if (seen.insert(IdKey(id)).second) {
            entry.ObjNumber = id;
            offsetOf.emplace(IdKey(id), entry.Offset);
        }
    }
    parser.SetLengthResolver([&offsetOf](const TPgrObjectNumber& id) -> std::optional<std::int64_t> {
        const auto it = offsetOf.find(IdKey(id));
        if (it == offsetOf.end()) return std::nullopt;
        return it->second;
    });

    // The objects, in entry order.
    for (auto& entry : FM->FXref) {
        if (entry.Loaded) continue;
        parser.SetPosition(entry.Offset);
        TPgrObjectPtr obj = parser.ParseObject(parser.ClassifyObject(true));
        entry.Loaded = true;
        if (!obj) continue;  // the linearization parameters
        obj->IsIndirect = true;
        if (entry.ObjNumber.ObjectNumber == 0) obj->IsDeleted = true;
        else obj->ID = entry.ObjNumber;
        FM->IndirectObjects.push_back(std::move(obj));
    }

    // Every reference counts towards the numbers already used.
    std::vector<const TPgrObject*> roots;
    for (const auto& obj : FM->IndirectObjects) roots.push_back(obj.get());
    PgrWalkValues(std::move(roots), [&highest](const TPgrObject& value) {
        if (value.ObjectType == otLink)
            highest = std::max<std::int64_t>(highest, static_cast<const TPgrLink&>(value).Value.ObjectNumber);
    });
    // Leaves room for the new page tree root.
    if (highest >= TPgrParser::MaxObjectNumber) RaiseFileDamaged();
    FM->FMaxObjNum = static_cast<int>(highest);

    const auto poolIndex = [this](const TPgrObject* obj) -> int {
        for (std::size_t i = FM->IndirectObjects.size(); i-- > 0;)
            if (FM->IndirectObjects[i].get() == obj) return static_cast<int>(i);
        return -1;
    };

    // The catalog, the information dictionary and the page tree root.
    auto* catalog = dynamic_cast<TPgrDictionaryObject*>(FM->ResolveLink(FM->FRootLink));
    if (!catalog || catalog->IsDeleted) RaiseFileDamaged();
    FM->FRootIndex = poolIndex(catalog);
    FM->FInfoIndex = -1;
    if (haveInfo) {
        if (TPgrObject* info = FM->ResolveLink(FM->FInfoLink)) {
            if (info->ObjectType != otDictionary || info->IsDeleted) RaiseFileDamaged();
            FM->FInfoIndex = poolIndex(info);
        }
    }
    const TPgrLink* pagesLink = LinkOf(catalog->ValueOf("Pages"));
    if (!pagesLink) RaiseFileDamaged();
    FM->FPagesLink = pagesLink->Value;
    auto* pagesRoot = dynamic_cast<TPgrDictionaryObject*>(FM->ResolveLink(FM->FPagesLink));
    if (!pagesRoot || pagesRoot->IsDeleted) RaiseFileDamaged();

    // The MediaBox of the root, for pages that have none anywhere above them.
    FM->FIsParented = false;
    if (auto* box = dynamic_cast<TPgrArrayObject*>(FM->Resolve(pagesRoot->ValueOf("MediaBox")))) {
        if (box->Count() != 4) RaiseFileDamaged();
        for (int i = 0; i < 4; ++i) {
            auto* n = dynamic_cast<TPgrNumericObject*>(FM->Resolve(box->Items[static_cast<std::size_t>(i)].get()));
            if (!n || !std::isfinite(n->Value())) RaiseFileDamaged();
            FM->FParentMB[i] = n->Value();
        }
        FM->FIsParented = true;
    }

    LoadPageTree(*pagesRoot, FM->FPagesLink);

    // A new page tree root takes the place of the file's inner nodes; EndDoc fills its /Kids.
    TPgrDictionaryObject* newRoot = FM->NewIndirectDictionary();
    FM->FPagesIndex = static_cast<int>(FM->IndirectObjects.size()) - 1;
    newRoot->AddNameValue("Type", "Pages");
    newRoot->AddIntegerValue("Count", FPagesCount);
    newRoot->AddValue("Kids", std::make_unique<TPgrArrayObject>(newRoot));
    for (const auto& entry : FM->PageArr) {
        auto parent = std::make_unique<TPgrLink>(newRoot->ID);
        parent->FParent = entry.PageObj;
        entry.PageObj->ReplaceValue("Parent", std::move(parent));
    }
    auto pagesRef = std::make_unique<TPgrLink>(newRoot->ID);
    pagesRef->FParent = catalog;
    catalog->ReplaceValue("Pages", std::move(pagesRef));
    FM->FPagesLink = newRoot->ID;
}

void TPagora::LoadPageTree(TPgrDictionaryObject& root, TPgrObjectNumber rootId) {
    // Iterative, depth first in /Kids order, with a visited set: a cycle, a page listed twice or
    // a tree deeper than the stack cannot hang or crash the walk.
    struct Frame {
        TPgrDictionaryObject* Node;
        TPgrObjectNumber Id;
        const TPgrObject* Inherited[kInheritableCount];
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&root, rootId, {}});
    std::unordered_set<std::uint64_t> visited;
    FM->PageArr.clear();
    FM->PageArrPosition = 0;
    FPagesCount = 0;

    const auto expected = IntegerOf(FM->Resolve(root.ValueOf("Count")));
    if (!expected || *expected < 0) RaiseFileDamaged();

    while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        TPgrDictionaryObject& node = *frame.Node;
        if (!visited.insert(IdKey(frame.Id)).second) RaiseFileDamaged();
        auto* type = dynamic_cast<TPgrNameObject*>(FM->Resolve(node.ValueOf("Type")));
        if (!type) RaiseFileDamaged();

        if (Lower(type->Value).find("pages") != std::string::npos) {
            // An inner node: its inheritable attributes pass to the kids, and it is dropped.
            node.IsDeleted = true;
            for (std::size_t k = 0; k < kInheritableCount; ++k)
                if (TPgrObject* v = node.ValueOf(kInheritable[k])) frame.Inherited[k] = v;
            auto* kids = dynamic_cast<TPgrArrayObject*>(FM->Resolve(node.ValueOf("Kids")));
            if (!kids) RaiseFileDamaged();
            for (std::size_t i = kids->Items.size(); i-- > 0;) {
                const TPgrLink* link = LinkOf(kids->Items[i].get());
                if (!link) RaiseFileDamaged();
                auto* kid = dynamic_cast<TPgrDictionaryObject*>(FM->ResolveLink(*link));
                if (!kid || kid->IsDeleted) RaiseFileDamaged();
                Frame child = frame;
                child.Node = kid;
                child.Id = link->Value;
                stack.push_back(child);
            }
            continue;
        }

        // A page: it receives what it does not hold itself.
        for (std::size_t k = 0; k < kInheritableCount; ++k)
            if (frame.Inherited[k] && node.FindValue(kInheritable[k]) < 0)
                node.AddValue(kInheritable[k], CloneDirect(*frame.Inherited[k], &node));
        if (node.FindValue("Resources") < 0) node.AddValue("Resources", std::make_unique<TPgrDictionaryObject>(&node));
        if (TPgrObject* mb = node.ValueOf("MediaBox")) {
            auto* box = dynamic_cast<TPgrArrayObject*>(FM->Resolve(mb));
            if (!box || box->Count() != 4) RaiseFileDamaged();
            for (const auto& item : box->Items)
                if (!dynamic_cast<TPgrNumericObject*>(FM->Resolve(item.get()))) RaiseFileDamaged();
        }
        if (!dynamic_cast<TPgrDictionaryObject*>(FM->Resolve(node.ValueOf("Resources")))) RaiseFileDamaged();
        if (FPagesCount >= *expected) RaiseFileDamaged();
        FM->PageArr.push_back(TPgrDictArrItem{&node, frame.Id, 0, false});
        ++FPagesCount;
    }
    if (FPagesCount != *expected) RaiseFileDamaged();
    FM->PageArrPosition = FPagesCount;
}

void TPagora::BeginLoadedDoc() {
    // The information dictionary: a loaded file without one gets a new one.
    if (FM->FInfoIndex < 0) {
        TPgrDictionaryObject* info = FM->NewIndirectDictionary();
        FM->FInfoIndex = static_cast<int>(FM->IndirectObjects.size()) - 1;
        FM->FInfoLink = info->ID;
    }
    FCurrentPageNum = -1;
    if (FPagesCount > 0) DoSetCurrentPageNumber(0);
    if (FM->FProtectionStarted) BuildEncryptDictionary();
    FillInfo("Veskor Pagora");
}

// ---- reading content back ----

namespace {

// Looks through decoded content, handed over a piece at a time, for a line that shows a
// non-empty string with Tj: a line (lines end at CR or LF) that contains "Tj" and whose trimmed
// text begins with "<" or, from its second byte on and past any blanks, does not go on with ")".
// Only the first two non-blank bytes of the line and whether "Tj" was met are kept, so a line of
// any length costs no memory, and the answer is given as soon as it is known.
class TSimpleTextScan {
public:
    // Takes the next piece; true once a line shows simple text.
    bool Feed(std::string_view piece) {
        for (const char ch : piece) {
            const auto c = static_cast<unsigned char>(ch);
            if (c <= ' ') {
                if (c == '\r' || c == '\n') FSeen = 0, FHasTj = false;
                FAfterT = false;
                continue;
            }
            if (!FHasTj) {
                FHasTj = FAfterT && c == 'j';
                FAfterT = c == 'T';
            }
            if (FSeen < 2) (FSeen++ == 0 ? FFirst : FSecond) = ch;
            // "Tj" makes two non-blank bytes, so both are known here.
            if (FHasTj && (FFirst == '<' || FSecond != ')')) return true;
        }
        return false;
    }

private:
    int FSeen = 0;  // non-blank bytes of the line met so far, up to two
    char FFirst = 0, FSecond = 0;
    bool FHasTj = false;
    bool FAfterT = false;  // the last byte was "T"
};

}  // namespace

bool TPagora::ShowsSimpleText(const TPgrStreamObject& stream, TPgrDecodeBudget& budget) const {
    std::vector<std::string> names;
    if (TPgrObject* filter = FM->Resolve(stream.Dictionary->ValueOf("Filter"))) {
        if (auto* name = dynamic_cast<TPgrNameObject*>(filter)) {
            names.push_back(name->Value);
        } else if (auto* arr = dynamic_cast<TPgrArrayObject*>(filter)) {
            for (const auto& item : arr->Items) {
                auto* n = dynamic_cast<TPgrNameObject*>(FM->Resolve(item.get()));
                if (!n) return false;
                names.push_back(n->Value);
            }
        } else {
            return false;
        }
    }
    std::vector<unsigned char> spilled;
    std::string_view data;
    if (stream.IsSpilled()) {
        spilled = stream.SpilledData();
        data = std::string_view(reinterpret_cast<const char*>(spilled.data()), spilled.size());
    } else {
        auto& memory = const_cast<TMemoryStream&>(stream.Stream);
        data = std::string_view(reinterpret_cast<const char*>(memory.Memory()), static_cast<std::size_t>(memory.Size()));
    }
    TSimpleTextScan scan;
    bool found = false;
    try {
        PgrDecodeChain(names, data, budget, [&scan, &found](std::string_view piece) {
            found = scan.Feed(piece);
            return !found;
        });
    } catch (const Exception&) {
        // Damaged data, or more than is left to decode: what was read before shows no text.
    }
    return found;
}

bool TPagora::IsHaveSimpleText() const {
    CheckReadable(*this);
    // One budget for the whole call, so that the answer takes a fraction of a second whatever
    // the file: its streams together decode to at most kSimpleTextBudget bytes, and a stream
    // that several pages share is decoded once.
    TPgrDecodeBudget budget(kSimpleTextBudget);
    std::unordered_set<const TPgrStreamObject*> looked;
    for (const auto& entry : FM->PageArr) {
        if (!entry.PageObj || entry.PageObj->IsDeleted) continue;
        std::vector<const TPgrStreamObject*> streams;
        TPgrObject* contents = entry.PageObj->ValueOf("Contents");
        if (auto* arr = dynamic_cast<TPgrArrayObject*>(FM->Resolve(contents))) {
            for (const auto& item : arr->Items)
                if (auto* s = dynamic_cast<TPgrStreamObject*>(FM->Resolve(item.get()))) streams.push_back(s);
        } else if (auto* s = dynamic_cast<TPgrStreamObject*>(FM->Resolve(contents))) {
            streams.push_back(s);
        }
        for (const TPgrStreamObject* s : streams)
            if (looked.insert(s).second && ShowsSimpleText(*s, budget)) return true;
        // Nothing is left to decode: the streams still to come, read from memory or disk for
        // nothing, cannot show text.
        if (budget.Left() == 0) return false;
    }
    return false;
}

}  // namespace pagora
