#pragma once
// The outline (bookmark) tree of a document.
//
// A document has one root, TPagora::OutlineRoot(); AddChild on the root or on any item makes a
// new last child that points at the current page. The document owns the root and every item:
// the pointers that OutlineRoot() and AddChild return stay valid as long as the document.
// Each item's outline dictionary lives in the document's pool from AddChild on; the root's own
// dictionary is private and never written (the document writes an /Outlines dictionary in its
// place). Titles, open states, counts and parents are written when EndDoc completes the
// document, so setting Title or Opened at any time before shows in the file; from then on
// AddChild, SetTitle and SetOpened raise SDocumentCompleted (<pagora/PgrDoc.h>), since the
// change could no longer reach the file.

#include <memory>
#include <string>

namespace pagora {

class TPagora;
class TPgrDictionaryObject;

// Raised by AddChild when the document has no current page to point at.
inline constexpr const char* SOutlineWithoutPage = "An outline item needs a current page.";

class TPgrDocOutlineObject {
public:
    TPgrDocOutlineObject();
    ~TPgrDocOutlineObject();
    TPgrDocOutlineObject(const TPgrDocOutlineObject&) = delete;
    TPgrDocOutlineObject& operator=(const TPgrDocOutlineObject&) = delete;

    // Appends a new last child pointing at the current page at (x, y), in the page's API
    // coordinates. Raises SOutlineWithoutPage when the document has no current page, and
    // SDocumentCompleted once EndDoc has completed the document.
    TPgrDocOutlineObject* AddChild(const std::string& title, float x, float y);

    TPgrDocOutlineObject* Parent() const { return FParent; }
    TPgrDocOutlineObject* Next() const { return FNext; }
    TPgrDocOutlineObject* Prev() const { return FPrev; }
    TPgrDocOutlineObject* First() const { return FFirst; }
    TPgrDocOutlineObject* Last() const { return FLast; }
    const std::string& Title() const { return FTitle; }
    // Raises SDocumentCompleted once EndDoc has completed the document.
    void SetTitle(const std::string& value);
    // Whether a viewer shows the item's children; false for new items.
    bool Opened() const { return FOpened; }
    // Raises SDocumentCompleted once EndDoc has completed the document.
    void SetOpened(bool value);

private:
    // The document writes the tree: it makes the root and reads each item's dictionary,
    // count and destination.
    friend class TPagora;
    friend class TPgrInternals;
    // Makes this object an empty root of the document's tree: no parent, siblings or children,
    // a count of 0 and a private dictionary.
    void Init(TPagora* document);
    // Raises SDocumentCompleted once the tree has been written into the document's catalog.
    void CheckChangeable() const;

    TPagora* FDoc = nullptr;
    // The item's outline dictionary (pooled), or the root's private one.
    TPgrDictionaryObject* LinkedObj = nullptr;
    int FCount = 0;              // number of descendants
    int FLeft = 0, FTop = 0;     // the destination in points
    TPgrDocOutlineObject* FParent = nullptr;
    TPgrDocOutlineObject* FNext = nullptr;
    TPgrDocOutlineObject* FPrev = nullptr;
    TPgrDocOutlineObject* FFirst = nullptr;
    TPgrDocOutlineObject* FLast = nullptr;
    std::string FTitle;
    bool FOpened = false;
    std::unique_ptr<TPgrDictionaryObject> FOwnDictionary;  // the root's private dictionary
};

}  // namespace pagora
