#pragma once
// The in-memory form of every PDF object the library builds, loads, copies and writes.
//
// Ownership: a container (array, dictionary, stream) owns its direct values through
// std::unique_ptr. An indirect object belongs to the document's pool and is never held by a
// container: putting one into a container stores a TPgrLink carrying its id instead (AddLink /
// the *Link helpers). FParent is a back reference to the container that created a value; it
// never owns.

#include <pagora/PgrTypes.h>
#include <pagora/PgrClasses.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pagora {

struct TPgrObjectNumber {
    int ObjectNumber = 0;
    int GenerationNumber = 0;
    friend bool operator==(const TPgrObjectNumber&, const TPgrObjectNumber&) = default;
};

// An object id packed into one 64-bit key, for hash look-ups by id.
inline std::uint64_t PgrObjectKey(const TPgrObjectNumber& id) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.ObjectNumber)) << 32) |
           static_cast<std::uint32_t>(id.GenerationNumber);
}

// Object numbers first, then generation numbers; 0 when equal, negative when a < b.
int CompareObjectNumbers(const TPgrObjectNumber& a, const TPgrObjectNumber& b);

enum TPgrObjectType { otBoolean, otNumeric, otString, otName, otArray, otDictionary, otStream, otNull, otLink };

class TPgrObject {
public:
    virtual ~TPgrObject() = default;
    TPgrObject(const TPgrObject&) = delete;
    TPgrObject& operator=(const TPgrObject&) = delete;

    TPgrObjectNumber ID;              // (0, 0) until the object is made indirect
    TPgrObject* FParent = nullptr;    // the container that created this value, never owned
    bool IsIndirect = false;          // owned by the document's pool
    bool IsDeleted = false;           // skipped by the writer; only ever set
    const TPgrObjectType ObjectType;

protected:
    TPgrObject(TPgrObjectType type, TPgrObject* parent) : FParent(parent), ObjectType(type) {}
};

using TPgrObjectPtr = std::unique_ptr<TPgrObject>;

class TPgrNullObject : public TPgrObject {
public:
    TPgrNullObject() : TPgrObject(otNull, nullptr) {}
};

class TPgrBooleanObject : public TPgrObject {
public:
    explicit TPgrBooleanObject(TPgrObject* parent, bool value = false) : TPgrObject(otBoolean, parent), Value(value) {}
    bool Value;
};

// A PDF number. Reals are held as 32-bit floats; a number made from an integer keeps its exact
// 64-bit value, so lengths, sizes and counts are never rounded.
class TPgrNumericObject : public TPgrObject {
public:
    explicit TPgrNumericObject(TPgrObject* parent, float value = 0) : TPgrObject(otNumeric, parent) { SetValue(value); }
    float Value() const { return FValue; }
    void SetValue(float v) {
        FValue = v;
        FIsInteger = false;
        FIntValue = 0;
    }
    void SetInteger(std::int64_t v) {
        FValue = static_cast<float>(v);
        FIsInteger = true;
        FIntValue = v;
    }
    bool IsInteger() const { return FIsInteger; }
    // The value rounded to the nearest integer (halves to even); exact for integer numbers.
    std::int64_t AsInteger() const;

private:
    float FValue = 0;
    bool FIsInteger = false;
    std::int64_t FIntValue = 0;
};

class TPgrStringObject : public TPgrObject {
public:
    explicit TPgrStringObject(TPgrObject* parent, std::string value = {}, bool hex = false)
        : TPgrObject(otString, parent), Value(std::move(value)), IsHexadecimal(hex) {}
    std::string Value;           // the bytes, unescaped; hexadecimal digits when IsHexadecimal
    bool IsHexadecimal;
};

class TPgrNameObject : public TPgrObject {
public:
    explicit TPgrNameObject(TPgrObject* parent, std::string value = {}) : TPgrObject(otName, parent), Value(std::move(value)) {}
    std::string Value;           // without the leading slash
};

class TPgrLink : public TPgrObject {
public:
    explicit TPgrLink(TPgrObjectNumber target = {}) : TPgrObject(otLink, nullptr), Value(target) {}
    TPgrObjectNumber Value;
};

class TPgrArrayObject : public TPgrObject {
public:
    explicit TPgrArrayObject(TPgrObject* parent = nullptr) : TPgrObject(otArray, parent) {}

    int Count() const { return static_cast<int>(Items.size()); }
    // Appends a direct value; nullptr is ignored. An indirect object must go in through AddLink.
    void AddObject(TPgrObjectPtr value);
    // Appends a link to a pooled (indirect) object.
    void AddLink(const TPgrObject& indirect);
    // Inserts before position index (0..Count); nullptr is ignored.
    void SetIndexedItem(int index, TPgrObjectPtr value);
    TPgrObject* GetIndexedItem(int index) const;
    // Removes and frees the item at index.
    void DeleteItem(int index);
    void Clear() { Items.clear(); }

    TPgrNameObject* AddNameValue(const std::string& value);
    TPgrStringObject* AddStringValue(const std::string& value);
    TPgrNumericObject* AddNumericValue(float value);
    TPgrNumericObject* AddIntegerValue(std::int64_t value);
    TPgrBooleanObject* AddBooleanValue(bool value);

    std::vector<TPgrObjectPtr> Items;
};

struct TPgrDictionaryItem {
    std::string Key;             // without the slash, spelled as stored
    TPgrObjectPtr Value;
};

class TPgrDictionaryObject : public TPgrObject {
public:
    explicit TPgrDictionaryObject(TPgrObject* parent = nullptr) : TPgrObject(otDictionary, parent) {}

    int Count() const { return static_cast<int>(Items.size()); }
    // Stores value under key. A key already present with exactly this spelling gets the new
    // value in place; otherwise the entry is appended. Keys differing only in case stay
    // distinct (/CA and /ca are different keys). nullptr is ignored.
    void AddValue(const std::string& key, TPgrObjectPtr value);
    // Stores a link to a pooled (indirect) object under key.
    void AddLink(const std::string& key, const TPgrObject& indirect);
    TPgrNameObject* AddNameValue(const std::string& key, const std::string& value);
    TPgrStringObject* AddStringValue(const std::string& key, const std::string& value);
    TPgrNumericObject* AddNumericValue(const std::string& key, float value);
    TPgrNumericObject* AddIntegerValue(const std::string& key, std::int64_t value);
    TPgrBooleanObject* AddBooleanValue(const std::string& key, bool value);

    // Index of the entry with exactly this key, or else of the first whose key matches ignoring
    // ASCII case; -1 when absent.
    int FindValue(const std::string& key) const;
    // The value stored under key (see FindValue), or nullptr.
    TPgrObject* ValueOf(const std::string& key) const;
    TPgrObject* GetIndexedItem(int index) const;
    const std::string& GetIndexedKey(int index) const;
    // Removes the key's entry and appends the new value at the end, spelled as passed.
    // A nullptr value only removes the entry.
    void ReplaceValue(const std::string& key, TPgrObjectPtr value);
    void DeleteValue(const std::string& key);
    // Removes the entry at index and hands its value to the caller.
    TPgrObjectPtr TakeValue(int index);

    std::vector<TPgrDictionaryItem> Items;
};

class TPgrStreamObject : public TPgrObject {
public:
    explicit TPgrStreamObject(TPgrObject* parent = nullptr);

    // The /Length entry of the stream's dictionary, rounded to an integer. Raises
    // "This stream without a length item" when the entry is missing.
    std::int64_t Length() const;
    void SetLength(std::int64_t value);

    std::unique_ptr<TPgrDictionaryObject> Dictionary;
    TMemoryStream Stream;        // the (possibly encoded) data; empty while the data is spilled

    // Moves the data to the end of file and frees its memory, so that a document keeps large
    // finished data (its pictures) on disk, not in memory, until it is written. The file is
    // borrowed and must outlive the object. Returns false, leaving the data in memory, when the
    // file does not take all of it.
    bool SpillTo(TStream& file);
    bool IsSpilled() const { return FSpillFile != nullptr; }
    // The spilled data read back from its file (a copy of the data in memory when it was not
    // spilled); raises EReadError when the file does not give it back.
    std::vector<unsigned char> SpilledData() const;

private:
    TStream* FSpillFile = nullptr;
    std::int64_t FSpillOffset = 0;
    std::size_t FSpillSize = 0;
};

inline constexpr const char* SStreamWithoutLength = "This stream without a length item";

// ASCII-only case folding used for key comparison.
bool SameTextAscii(const std::string& a, const std::string& b);

// Walks the values held below the objects on stack, depth first with a stack of its own, so a
// nest of any depth cannot overflow the call stack. visit(value) sees each value before the
// values it holds are taken, so it may change them; then the items of an array, the values of a
// dictionary whose key follow(key) accepts, and a stream's dictionary are walked in turn. A
// reference is visited, not followed. Obj is TPgrObject or const TPgrObject.
template <class Obj, class Visit, class Follow>
void PgrWalkValues(std::vector<Obj*> stack, Visit&& visit, Follow&& follow) {
    constexpr bool isConst = std::is_const_v<Obj>;
    using TArray = std::conditional_t<isConst, const TPgrArrayObject, TPgrArrayObject>;
    using TDictionary = std::conditional_t<isConst, const TPgrDictionaryObject, TPgrDictionaryObject>;
    using TStream = std::conditional_t<isConst, const TPgrStreamObject, TPgrStreamObject>;
    while (!stack.empty()) {
        Obj* cur = stack.back();
        stack.pop_back();
        visit(*cur);
        switch (cur->ObjectType) {
            case otArray:
                for (const auto& item : static_cast<TArray*>(cur)->Items) stack.push_back(item.get());
                break;
            case otDictionary:
                for (const auto& item : static_cast<TDictionary*>(cur)->Items)
                    if (follow(std::string_view(item.Key))) stack.push_back(item.Value.get());
                break;
            case otStream: stack.push_back(static_cast<TStream*>(cur)->Dictionary.get()); break;
            default: break;
        }
    }
}

template <class Obj, class Visit>
void PgrWalkValues(std::vector<Obj*> stack, Visit&& visit) {
    PgrWalkValues(std::move(stack), std::forward<Visit>(visit), [](std::string_view) { return true; });
}

}  // namespace pagora
