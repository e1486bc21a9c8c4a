#pragma once
// What the document and its page keep from their users: the one door to the library's inside.
//
// <pagora/PgrDoc.h> shows a program only what a program calls. The rest of a document (its
// object pool, page list, writer's, loader's and copier's state, the file key, the shared fonts,
// the lists of paragraphs, outlines and images) lives in TPagora::TMembers, defined here. The
// library's own units (pages, loader, fonts, images, annotations, the metafile converter) and
// the tests reach it through TPgrInternals and through nothing else, so that a search for
// TPgrInternals finds every place that works on a document from inside.

#include <pagora/PgrDoc.h>
#include "core/PgrObjects.h"
#include "core/PgrSyntax.h"
#include "core/PgrWriter.h"
#include "fonts/PgrFontObj.h"
#include "platform/PgrEnumValues.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pagora {

class TZBufferDeflater;
class TFileStream;

// One entry of the document's page list.
struct TPgrDictArrItem {
    TPgrDictionaryObject* PageObj = nullptr;  // the page dictionary, owned by the pool
    TPgrObjectNumber PageLink;                // its id when the entry was made
    int ItemIndex = 0;
    bool IsIndexed = false;
};

namespace detail {
// v as a 32-bit float; raises SNotFiniteNumber when it is not finite, before or after narrowing.
float CheckedFloat(long double v);
// v as a 32-bit float that can be written: CheckedFloat, and SNumberTooLarge beyond kPgrMaxNumber.
float WritableFloat(long double v);
}  // namespace detail

// One annotation on its way to a page: the front-ends of TPgrPage fill it and call WriteToPage
// once. Points are API coordinates of the page.
class TPgrAnnotation {
public:
    // Raises SNoCurrentPage, before anything is read or added, when the page object has no
    // current page.
    explicit TPgrAnnotation(TPgrPage& page) : FPage(&page) { page.CheckCurrent(); }
    // Adds the annotation dictionary (and the file stream, /Filespec or movie
    // dictionary its kind needs) to the document and appends it to the page's /Annots array.
    // A file to embed is read first: one that cannot be read raises EFOpenError (or
    // EReadError) and leaves the document and the page as they were.
    void WriteToPage();

    TPgrPage* FPage;
    TColor FColor = clBlack;        // 0 or a negative (system) colour is written as black
    TPgrAnnotationSubType FType = asTextNotes;
    std::string FTypeState;         // the stamp name
    std::string FContents;
    int FQuadding = 0;              // free text: 0 left, 1 centred, 2 right
    bool FOpen = false;             // a text note is shown open
    TPgrCurrPoint FLeftTop;         // or the start of a line
    TPgrCurrPoint FRightBottom;     // or the end of a line
    std::string FName;              // the icon of a text note, or the file name
};

// path with every backslash turned into a slash.
std::string PgrSlashPath(const std::string& path);

namespace detail {
// A new stream holding every byte of a file. A file that cannot be opened (a folder among
// them) raises EFOpenError, one that cannot be read EReadError.
std::unique_ptr<TPgrStreamObject> FileStream(const std::string& fileName);
// The part of a file name after its last '/' or '\'.
std::string BareFileName(const std::string& fileName);
// 8-bit text in the system code page (titles, descriptions, annotation text), or UTF-8 text
// (file names), as the bytes of a PDF text string (PgrTextString).
std::string AnsiTextString(const std::string& text);
std::string Utf8TextString(const std::string& text);
}  // namespace detail

// A paragraph format of the document. Lengths are in API units; TopMargin is the y of the top of
// the first line on a page, BottomMargin the height kept free above the page's bottom edge.
struct TPgrParagraph {
    TPgrJustificationType Justification = jtLeft;
    float Indention = 0;
    float LeftMargin = 0;
    float RightMargin = 0;
    float TopMargin = 0;
    float BottomMargin = 0;
};

// Builds one operator line in place at the end of the page's content buffer: the arguments are
// appended as they are computed, with no text of their own. A line not finished with End (an
// argument raised on the way) is taken back when the builder goes.
class TPgrPage::TContentLine {
public:
    explicit TContentLine(TPgrPage& page) : FPage(page), FOut(page.FContent), FStart(FOut.size()) {
        page.CheckCurrent();
    }
    ~TContentLine() {
        if (!FDone) FOut.resize(FStart);
    }
    TContentLine(const TContentLine&) = delete;
    TContentLine& operator=(const TContentLine&) = delete;

    // A number as PgrFloatToStr writes it, then a blank.
    TContentLine& Num(long double v) {
        PgrAppendFloat(FOut, v);
        FOut += ' ';
        return *this;
    }
    // A number as PgrFormatFloat writes it, then a blank.
    TContentLine& Fixed(long double v) {
        PgrAppendFormatFloat(FOut, v);
        FOut += ' ';
        return *this;
    }
    TContentLine& Text(std::string_view s) {
        FOut += s;
        return *this;
    }
    TContentLine& Escaped(std::string_view s) {
        PgrAppendEscaped(FOut, s);
        return *this;
    }
    // A name with its slash, escaped as the file's names are, so that it matches the resource
    // dictionary's key and nothing in it ends the name early.
    // A zero byte has no escape in a name: such a name is refused.
    TContentLine& Name(const std::string& name) {
        if (name.find('\0') != std::string::npos) throw Exception(SNameWithZeroByte);
        FOut += PgrNameText(name);
        return *this;
    }
    TContentLine& Hex(std::string_view s) {
        PgrAppendHex(FOut, s);
        return *this;
    }
    // Appends the operator and ends the line.
    void End(std::string_view op) {
        FOut += op;
        FPage.EndContentLine();
        FDone = true;
    }

private:
    TPgrPage& FPage;
    std::string& FOut;
    std::size_t FStart;
    bool FDone = false;
};

// Takes back, when the call it guards raises, the lines that call wrote and the page state they
// changed, so that a failed call leaves the page as it was. Every drawing or text call that
// writes more than one line, or changes state before it may raise, holds one.
class TPgrPage::TContentRollback {
public:
    explicit TContentRollback(TPgrPage& page);
    ~TContentRollback();
    TContentRollback(const TContentRollback&) = delete;
    TContentRollback& operator=(const TContentRollback&) = delete;

private:
    TPgrPage& FPage;
    std::size_t FLines;
    int FSaves;
    std::size_t FSavedStates;
    bool FTextBegin;
    TColor FFill, FStroke;
    TTextState FText;
    // The current font's selection: whether it is selected, for which kind of text, and the
    // resource names the document had given.
    bool FFontInUse, FFontUnicode;
    std::size_t FFontNames;
    int FFontIndex;
    // The saved font the current one stands for, its resource name and the single-byte codes it
    // holds, and how many fonts the page had saved: a text call changes them when it selects
    // the font's resource, before it may raise.
    bool FFontSaved;
    int FFontEntry;
    std::string FFontResource;
    std::array<bool, 256> FFontCodes;
    std::size_t FSavedFonts;
    int FRaising;
};

// The document's own state.
struct TPagora::TMembers {
    // ---- the object pool ----
    // Every indirect object of the file, in the order they are written; the pool owns them.
    std::vector<std::unique_ptr<TPgrObject>> IndirectObjects;
    int FMaxObjNum = 0;
    // Creates an empty dictionary, numbers it and appends it to the pool.
    TPgrDictionaryObject* NewIndirectDictionary();
    // Numbers an object and appends it to the pool, which owns it from then on.
    template <typename T>
    T* AddIndirect(std::unique_ptr<T> object) {
        T* raw = object.get();
        Register(std::move(object));
        return raw;
    }
    void Register(std::unique_ptr<TPgrObject> object);
    // The first pooled object with the link's id, or nullptr.
    TPgrObject* ResolveLink(const TPgrLink& link) const;
    TPgrObject* ResolveLink(const TPgrObjectNumber& id) const;
    // A value with references followed (one step), or nullptr.
    TPgrObject* Resolve(TPgrObject* value) const;
    // Pool positions by object id, filled lazily as the pool grows; the first object with an id
    // wins. Cleared when the writer renumbers the pool.
    mutable std::unordered_map<std::uint64_t, std::size_t> FIdIndex;
    mutable std::size_t FIdIndexed = 0;

    // ---- pages and the document's dictionaries ----
    std::vector<TPgrDictArrItem> PageArr;
    int PageArrPosition = 0;
    int FRootIndex = -1, FInfoIndex = -1, FPagesIndex = -1, FEncryptIndex = -1;
    TPgrObjectNumber FRootLink, FInfoLink, FPagesLink, FEncryptLink;
    bool FDocStarted = false;
    bool FIsLoaded = false;
    bool FBufStream = false;
    std::string DocID;
    long double DocScale = 1;
    float FParentMB[4] = {0, 0, 595, 842};
    bool FIsParented = false;
    bool FDocWritten = false;
    // EndDoc has begun completing the document (catalog, pages, information), and has done so.
    bool FDocCompleted = false;
    bool FDocCompletionDone = false;
    // Content streams this document created for its pages (by AddPage, or when a page's loaded
    // content was framed). Only these are ever decoded and extended when a page is visited again.
    std::unordered_set<const TPgrStreamObject*> FOwnContent;
    // The text state that a page's content ends in, for the pages whose content does not end in
    // the state a new page object starts from: the next visit writes what brings it back.
    std::unordered_map<const TPgrDictionaryObject*, TPgrPage::TTextState> FLeftTextStates;

    // ---- fonts ----
    // The font resource names in use, each once, in the order of first use; FontNameIndex finds
    // one without regard to ASCII case (it maps the lower-case name to its place in FontNames).
    std::vector<std::string> FontNames;
    std::unordered_map<std::string, int> FontNameIndex;
    void AddFontName(const std::string& name);
    void ClearFontNames();
    // Forgets the names after the first count.
    void TruncateFontNames(std::size_t count);
    // The place of name in FontNames, compared without regard to ASCII case; -1 when absent.
    int FindFontName(const std::string& name) const;
    // The document's font resources: one font dictionary for each face, style, character set,
    // direction and kind of text, named by every page that draws in it. A page's closing links
    // its fonts to these and adds the characters it used; EndDoc (or saving) fills each
    // dictionary and writes one descriptor and one subset of the face for all of them, so that
    // a face is read and embedded once however many pages use it.
    struct TPgrSharedFont {
        TPgrFontObj Font;                    // the font's description and every character used
        TPgrDictionaryObject* Dict = nullptr;  // pooled when first named, so pages can refer to it
        std::vector<TPgrObject*> Parts;      // descriptor, font file, descendant, map as written
        bool Written = false;                // the parts hold every character of Font
    };
    std::vector<std::unique_ptr<TPgrSharedFont>> FSharedFonts;  // in order of first use
    std::unordered_map<std::string, std::size_t> FSharedFontIndex;
    // The shared font whose dictionary is object, or nullptr.
    const TPgrSharedFont* SharedFontOf(const TPgrObject* object) const;
    int FCurrentFontIndex = 0;
    // The NotEmbeddedFonts lists replaced by SetNotEmbeddedFonts, kept for the document's life
    // so that no reference to one the program took ever dangles.
    std::vector<std::unique_ptr<TStringList>> FFormerFontLists;

    // ---- compression and large data ----
    // data compressed in the zlib format at the highest level, through one compressor that the
    // document keeps for every whole buffer it compresses (page content, font files, maps).
    std::string Deflate(const std::string& data);
    // Moves the data of stream to the document's spill file when it is large; keeps it in
    // memory when it is small or the file cannot be made or written.
    void SpillLargeData(TPgrStreamObject& stream);
    std::unique_ptr<TZBufferDeflater> FDeflater;
    // Large finished data (pictures) waits in this unnamed file until the document is written,
    // so that memory holds one picture at a time, not all of them.
    std::unique_ptr<TFileStream> FSpillFile;
    bool FSpillFileFailed = false;

    // ---- paragraphs ----
    std::vector<TPgrParagraph> FParas;
    int FParaLen = 0;
    int FActivePara = 0;          // 1-based; 0 when no format is active
    float FCurrentParaLine = 0;   // y of the top of the current line
    float FPrevParaOffset = 0;    // x where left-justified text goes on, 0 when it does not
    bool FNewParaLine = false;    // the next line starts a paragraph (indented)

    // ---- outlines, attachments and actions ----
    // The document's JavaScript actions; empty means none.
    std::string FastOpen, FastClose, FastWillSave, FastDidSave, FastWillPrint, FastDidPrint;
    std::unique_ptr<TPgrDocOutlineObject> FOutlineRoot;
    // Every outline item made by AddChild, in creation order (so parents come before children).
    // The root and the items stay until the document goes.
    std::vector<std::unique_ptr<TPgrDocOutlineObject>> OutlineEnsemble;

    // ---- protection ----
    int FRevision = 2;
    bool FIsEncrypted = false;
    // Permission value P, owner entry O, user entry U and the file key (first 5 or 16 bytes).
    std::int32_t ProtectFlags = 0;
    std::array<std::uint8_t, 32> OwUsPass{};
    std::array<std::uint8_t, 32> UsPassStr{};
    std::array<std::uint8_t, 16> FCurrentKey{};
    // ActivateProtection and CryptKeyLength as BeginDoc found them.
    bool FProtectionStarted = false;
    TPgrKeyType FProtectionKeyType = k40;
    int FileKeyLength() const { return FProtectionKeyType == k40 ? 5 : 16; }
    // The bytes written for a string or for stream data of the object with this (written)
    // number. Without protection the value comes back unchanged. Under RC4 the result has the
    // length of the value; under AES it is a random 16-byte IV followed by the padded cipher
    // text, for empty values too.
    std::string EncryptString(const std::string& value, int objectNumber) const;
    std::string EncryptStreamData(const std::string& data, int objectNumber) const;

    // ---- loading and page copy ----
    struct XRefItem {
        bool Loaded = false;
        std::int64_t Offset = 0;
        TPgrObjectNumber ObjNumber;  // from the object's header; (0, 0) for an older version
    };
    std::vector<XRefItem> FXref;   // in-use entries, newest section first; only during a load
    TStream* FInStream = nullptr;  // the input, only during a load
    // Copies made during one CopyPageFromDocument call, keyed by the source object's id.
    std::unordered_map<std::uint64_t, TPgrObject*> CSArray;
    // The copy memo lives for one copy call, also when an error escapes.
    struct TMemoGuard {
        std::unordered_map<std::uint64_t, TPgrObject*>& Memo;
        explicit TMemoGuard(std::unordered_map<std::uint64_t, TPgrObject*>& memo) : Memo(memo) { Memo.clear(); }
        ~TMemoGuard() { Memo.clear(); }
    };
    // A new object of src's kind holding src's own value (a stream also its data); arrays and
    // dictionaries come back empty.
    static TPgrObjectPtr CopyShell(const TPgrObject& src, TPgrObject* parent);
    mutable std::uint64_t FSerial = 0;
    // The first copy of each page copied from another document, by its serial and the page's id.
    std::map<std::pair<std::uint64_t, std::uint64_t>, TPgrDictionaryObject*> FPageCopies;
    bool FHasPendingPages = false;
    // The pages DeletePage took away: destinations that lead to them are taken away at EndDoc.
    std::unordered_set<const TPgrObject*> FDeletedPages;

    // ---- images ----
    struct TPgrImageObject {
        int Index = 0;           // the number in the image's name
        std::string Name;        // "Im" + Index
        TPgrImage* ImageObject = nullptr;  // owned by the pool
        int Width = 0, Height = 0;
    };
    struct TPgr_SIZES {
        int width = 0, height = 0;
    };
    std::vector<TPgrImageObject> XImages;
    std::vector<TPgr_SIZES> FSizes;
    int FCurrentImageIndex = 0;
};

// The one door to the inside of a document and its pages, for the library's own units and for
// the tests. Each function hands out what the public classes keep private; nothing else in the
// library or its tests reaches that state.
class TPgrInternals {
public:
    using TDocMembers = TPagora::TMembers;
    using TTextState = TPgrPage::TTextState;

    static TDocMembers& Doc(TPagora& doc) { return *doc.FM; }
    static const TDocMembers& Doc(const TPagora& doc) { return *doc.FM; }

    // The document's steps that only the library and its tests take on their own.
    static void CompleteCatalog(TPagora& doc) { doc.CompleteCatalog(); }
    static void SaveToStream(TPagora& doc, TStream& stream) { doc.SaveToStream(stream); }
    static void SaveToFile(TPagora& doc, const std::string& fileName) { doc.SaveToFile(fileName); }
    static bool DecodeStream(const TPagora& doc, const std::string& filterName, const std::string& in,
                             std::string& out) {
        return doc.DecodeStream(filterName, in, out);
    }
    static TPgrObjectPtr CopyObject(TPagora& doc, const TPagora& sourceDoc, const TPgrObject& obj) {
        return doc.CopyObject(sourceDoc, obj);
    }
    static std::array<std::uint8_t, 32> PadPassword(const std::string& password) {
        return TPagora::PadPassword(password);
    }
    static TPgrDictionaryObject& ShareFont(TPagora& doc, const TPgrFontObj& font) { return doc.ShareFont(font); }
    // A page's document (nullptr for none), its dictionary, its current font with the last
    // selection applied, and the text state it holds.
    static TPagora* Document(const TPgrPage& page) { return page.FParent; }
    // Raises SNoCurrentPage unless the page object draws on a current page.
    static void CheckCurrent(const TPgrPage& page) { page.CheckCurrent(); }
    static TPgrDictionaryObject* PageDictionary(const TPgrPage& page) { return page.PageObj; }
    static TPgrFontObj& CurrentFont(TPgrPage& page) { return page.CurrentFont(); }
    static TTextState TextState(const TPgrPage& page) { return page.HeldTextState(); }
    // The colours, save depth and open text object the page's content holds.
    static TColor FillColor(const TPgrPage& page) { return page.FFillColor; }
    static TColor StrokeColor(const TPgrPage& page) { return page.FStrokeColor; }
    static int SaveDepth(const TPgrPage& page) { return page.ISStated; }
    static bool TextObjectOpen(const TPgrPage& page) { return page.STextBegin; }
    // The page's resource dictionaries as the page found them, its saved fonts and /Annots.
    static TPgrObject* XObjectResources(const TPgrPage& page) { return page.XObjectObj; }
    static TPgrObject* FontResources(const TPgrPage& page) { return page.FontObjectObj; }
    static const std::vector<std::unique_ptr<TPgrFontObj>>& SavedFonts(const TPgrPage& page) { return page.FontArr; }
    static TPgrArrayObject& AnnotsArray(TPgrPage& page) { return page.AnnotsArray(); }
    static void ProcessFont(TPgrPage& page, bool unicoded) { page.ProcessFont(unicoded); }

    // An outline item's number of descendants and its destination in points.
    static int OutlineCount(const TPgrDocOutlineObject& item) { return item.FCount; }
    static int OutlineLeft(const TPgrDocOutlineObject& item) { return item.FLeft; }
    static int OutlineTop(const TPgrDocOutlineObject& item) { return item.FTop; }
};

}  // namespace pagora
