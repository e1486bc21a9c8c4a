/*
 * Edits and looks up the values that PDF containers own, and moves stream data between memory and
 * a file. In arrays and dictionaries, the typed Add helpers build a value, keep a raw pointer to
 * it and pass ownership to AddObject or AddValue, while AddLink stores just an id. Dictionary
 * reads and removals by key go through FindValue, whose matching is looser than that of AddValue.
 * Stream lengths live in the stream's dictionary, so Length and SetLength need an entry there
 * first.
 */
#include "core/PgrObjects.h"

#include <cmath>

namespace pagora {

int CompareObjectNumbers(const TPgrObjectNumber& a, const TPgrObjectNumber& b) {
    // Comparing instead of subtracting avoids integer overflow. (7, 0) against (5, 9) gives 1
    // here, before generations are looked at; (5, 0) against (5, 2) is settled by the next line as
    // -1.
    if (a.ObjectNumber != b.ObjectNumber) return a.ObjectNumber < b.ObjectNumber ? -1 : 1;
    if (a.GenerationNumber != b.GenerationNumber) return a.GenerationNumber < b.GenerationNumber ? -1 : 1;
    return 0;
}

bool SameTextAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Just A to Z are folded, 'L' (76) becoming 'l' (108), so the result does not depend on
        // the locale and bytes above 127 must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::int64_t TPgrNumericObject::AsInteger() const {
    if (FIsInteger) return FIntValue;
    // Infinities and NaN have no integer counterpart, and casting one would be undefined, so they
    // read as 0.
    if (!std::isfinite(FValue)) return 0;
    return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(FValue)));
}

// ---- arrays ----

void TPgrArrayObject::AddObject(TPgrObjectPtr value) {
    if (value) Items.push_back(std::move(value));
}

// The id is copied now, so the object must already have its number: one still at (0, 0) yields a
// link to (0, 0).
void TPgrArrayObject::AddLink(const TPgrObject& indirect) {
    Items.push_back(std::make_unique<TPgrLink>(indirect.ID));
}

void TPgrArrayObject::SetIndexedItem(int index, TPgrObjectPtr value) {
    // Index Count() is accepted here, unlike in the other index checks, and appends. A bad index
    // raises even when value is null.
    if (index < 0 || index > Count()) throw EListError(index);
    if (value) Items.insert(Items.begin() + index, std::move(value));
}

TPgrObject* TPgrArrayObject::GetIndexedItem(int index) const {
    if (index < 0 || index >= Count()) throw EListError(index);
    return Items[static_cast<std::size_t>(index)].get();
}

void TPgrArrayObject::DeleteItem(int index) {
    if (index < 0 || index >= Count()) throw EListError(index);
    Items.erase(Items.begin() + index);
}

TPgrNameObject* TPgrArrayObject::AddNameValue(const std::string& value) {
    auto obj = std::make_unique<TPgrNameObject>(this, value);
    // Taken before the move empties obj. The object itself stays where it is, so the pointer is
    // valid until the array drops the item.
    auto* raw = obj.get();
    AddObject(std::move(obj));
    return raw;
}

TPgrStringObject* TPgrArrayObject::AddStringValue(const std::string& value) {
    auto obj = std::make_unique<TPgrStringObject>(this, value);
    auto* raw = obj.get();
    AddObject(std::move(obj));
    return raw;
}

TPgrNumericObject* TPgrArrayObject::AddNumericValue(float value) {
    auto obj = std::make_unique<TPgrNumericObject>(this, value);
    auto* raw = obj.get();
    AddObject(std::move(obj));
    return raw;
}

TPgrNumericObject* TPgrArrayObject::AddIntegerValue(std::int64_t value) {
    auto obj = std::make_unique<TPgrNumericObject>(this);
    // Set separately because the constructor takes a float, which would turn 16777217 into
    // 16777216.
    obj->SetInteger(value);
    auto* raw = obj.get();
    AddObject(std::move(obj));
    return raw;
}

TPgrBooleanObject* TPgrArrayObject::AddBooleanValue(bool value) {
    auto obj = std::make_unique<TPgrBooleanObject>(this, value);
    auto* raw = obj.get();
    AddObject(std::move(obj));
    return raw;
}

// ---- dictionaries ----

void TPgrDictionaryObject::AddValue(const std::string& key, TPgrObjectPtr value) {
    if (!value) return;
    for (auto& item : Items) {
        // Exact spelling only: with just "CA" stored, adding "ca" appends a second entry. A match
        // frees the old value, so pointers to it dangle.
        if (item.Key == key) {
            item.Value = std::move(value);
            return;
        }
    }
    Items.push_back(TPgrDictionaryItem{key, std::move(value)});
}

void TPgrDictionaryObject::AddLink(const std::string& key, const TPgrObject& indirect) {
    AddValue(key, std::make_unique<TPgrLink>(indirect.ID));
}

TPgrNameObject* TPgrDictionaryObject::AddNameValue(const std::string& key, const std::string& value) {
    auto obj = std::make_unique<TPgrNameObject>(this, value);
    auto* raw = obj.get();
    AddValue(key, std::move(obj));
    return raw;
}

TPgrStringObject* TPgrDictionaryObject::AddStringValue(const std::string& key, const std::string& value) {
    auto obj = std::make_unique<TPgrStringObject>(this, value);
    auto* raw = obj.get();
    AddValue(key, std::move(obj));
    return raw;
}

TPgrNumericObject* TPgrDictionaryObject::AddNumericValue(const std::string& key, float value) {
    auto obj = std::make_unique<TPgrNumericObject>(this, value);
    auto* raw = obj.get();
    AddValue(key, std::move(obj));
    return raw;
}

TPgrNumericObject* TPgrDictionaryObject::AddIntegerValue(const std::string& key, std::int64_t value) {
    auto obj = std::make_unique<TPgrNumericObject>(this);
    obj->SetInteger(value);
    auto* raw = obj.get();
    AddValue(key, std::move(obj));
    return raw;
}

TPgrBooleanObject* TPgrDictionaryObject::AddBooleanValue(const std::string& key, bool value) {
    auto obj = std::make_unique<TPgrBooleanObject>(this, value);
    auto* raw = obj.get();
    AddValue(key, std::move(obj));
    return raw;
}

int TPgrDictionaryObject::FindValue(const std::string& key) const {
    // The exact pass must finish before case is ignored. With "CA" at 0 and "ca" at 1, "ca" gives
    // 1, while "Ca" falls through to the second pass and gives 0.
    for (std::size_t i = 0; i < Items.size(); ++i)
        if (Items[i].Key == key) return static_cast<int>(i);
    for (std::size_t i = 0; i < Items.size(); ++i)
        if (SameTextAscii(Items[i].Key, key)) return static_cast<int>(i);
    return -1;
}

TPgrObject* TPgrDictionaryObject::ValueOf(const std::string& key) const {
    const int i = FindValue(key);
    return i < 0 ? nullptr : Items[static_cast<std::size_t>(i)].Value.get();
}

TPgrObject* TPgrDictionaryObject::GetIndexedItem(int index) const {
    if (index < 0 || index >= Count()) throw EListError(index);
    return Items[static_cast<std::size_t>(index)].Value.get();
}

const std::string& TPgrDictionaryObject::GetIndexedKey(int index) const {
    if (index < 0 || index >= Count()) throw EListError(index);
    return Items[static_cast<std::size_t>(index)].Key;
}

void TPgrDictionaryObject::ReplaceValue(const std::string& key, TPgrObjectPtr value) {
    const int i = FindValue(key);
    // The entry removed may differ in case: replacing "length" where just "Length" exists drops
    // that one and appends "length". Later entries move down, so indexes held by callers go stale.
    if (i >= 0) Items.erase(Items.begin() + i);
    if (value) Items.push_back(TPgrDictionaryItem{key, std::move(value)});
}

void TPgrDictionaryObject::DeleteValue(const std::string& key) {
    const int i = FindValue(key);
    if (i >= 0) Items.erase(Items.begin() + i);
}

TPgrObjectPtr TPgrDictionaryObject::TakeValue(int index) {
    if (index < 0 || index >= Count()) throw EListError(index);
    // Moved out before the erase, which would otherwise destroy it. Its FParent still points to
    // this dictionary.
    TPgrObjectPtr value = std::move(Items[static_cast<std::size_t>(index)].Value);
    Items.erase(Items.begin() + index);
    return value;
}

// ---- streams ----

TPgrStreamObject::TPgrStreamObject(TPgrObject* parent)
    : TPgrObject(otStream, parent), Dictionary(std::make_unique<TPgrDictionaryObject>(this)) {}

std::int64_t TPgrStreamObject::Length() const {
    // The cast gives null for a missing entry and for one that is not a number, so a length held
    // as a TPgrLink raises too.
    auto* n = dynamic_cast<TPgrNumericObject*>(Dictionary->ValueOf("Length"));
    if (!n) throw Exception(SStreamWithoutLength);
    return n->AsInteger();
}

bool TPgrStreamObject::SpillTo(TStream& file) {
    const auto size = static_cast<std::size_t>(Stream.Size());
    const std::int64_t offset = file.Seek(0, soEnd);
    // The spill fields are set after a complete write, so on a short write the object still counts
    // as unspilled and keeps its data.
    if (file.Write(Stream.Memory(), size) != size) return false;
    FSpillFile = &file;
    FSpillOffset = offset;
    FSpillSize = size;
    Stream.TakeData();
    return true;
}

std::vector<unsigned char> TPgrStreamObject::SpilledData() const {
    if (!FSpillFile) {
        // The const_cast is there for the call to Size() from a const method; the data is just
        // copied.
        const auto size = static_cast<std::size_t>(const_cast<TMemoryStream&>(Stream).Size());
        return std::vector<unsigned char>(Stream.Memory(), Stream.Memory() + size);
    }
    std::vector<unsigned char> data(FSpillSize);
    // Several objects may share the file, so its position is set before each read; SpillTo
    // likewise seeks to the end before it writes.
    FSpillFile->Seek(FSpillOffset, soBeginning);
    FSpillFile->ReadBuffer(data.data(), data.size());
    return data;
}

void TPgrStreamObject::SetLength(std::int64_t value) {
    const int i = Dictionary->FindValue("Length");
    if (i < 0) throw Exception(SStreamWithoutLength);
    auto number = std::make_unique<TPgrNumericObject>(Dictionary.get());
    number->SetInteger(value);
    // Swapping the value in place keeps the entry's position and key spelling, and works whatever
    // type the old value had. Pointers to the old value dangle afterwards.
    Dictionary->Items[static_cast<std::size_t>(i)].Value = std::move(number);
}

}  // namespace pagora
