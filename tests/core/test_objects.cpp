// The object model: ownership, the link rule and dictionary key handling.
#include "core/PgrObjects.h"

#include <gtest/gtest.h>

using namespace pagora;

namespace {
// Walks the items in stored order, so a test can check order and content in one comparison.
std::vector<std::string> Keys(const TPgrDictionaryObject& d) {
    std::vector<std::string> keys;
    for (const auto& item : d.Items) keys.push_back(item.Key);
    return keys;
}
}  // namespace

TEST(PgrObjsDictionary, KeysKeepTheirCaseAndLookupFallsBackIgnoringCase) {
    TPgrDictionaryObject d;
    d.AddNumericValue("CA", 1);
    d.AddNumericValue("ca", 0.5f);  // a different key in an ExtGState
    ASSERT_EQ(d.Count(), 2);
    EXPECT_EQ(static_cast<TPgrNumericObject*>(d.ValueOf("CA"))->Value(), 1.0f);
    EXPECT_EQ(static_cast<TPgrNumericObject*>(d.ValueOf("ca"))->Value(), 0.5f);
    // CA and ca hold indexes 0 and 1, so Type lands at 2 and must still be there after its value
    // is replaced.
    d.AddNameValue("Type", "Page");
    EXPECT_EQ(d.FindValue("TYPE"), 2);  // no exact key: the case-insensitive match
    d.AddNameValue("Type", "Pages");    // same spelling replaces in place
    EXPECT_EQ(d.FindValue("Type"), 2);
    EXPECT_EQ(static_cast<TPgrNameObject*>(d.ValueOf("Type"))->Value, "Pages");
    EXPECT_EQ(d.FindValue("Missing"), -1);
    EXPECT_EQ(d.ValueOf("Missing"), nullptr);
}

TEST(PgrObjsDictionary, ReplaceMovesToTheEndAddKeepsThePlace) {
    TPgrDictionaryObject d;
    d.AddNameValue("A", "a");
    d.AddNameValue("B", "b");
    d.AddNameValue("C", "c");
    d.AddNameValue("A", "x");
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"A", "B", "C"}));
    // The entry at index 0 is removed and the new one appended, so B and C each move down one
    // place. An index taken before this call may point to another key afterwards.
    d.ReplaceValue("A", std::make_unique<TPgrNameObject>(&d, "y"));
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"B", "C", "A"}));
    // A null replacement removes the key and puts nothing in its place.
    d.ReplaceValue("B", nullptr);
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"C", "A"}));
    d.DeleteValue("Z");
    d.DeleteValue("C");
    EXPECT_EQ(Keys(d), (std::vector<std::string>{"A"}));
    EXPECT_THROW(d.GetIndexedKey(1), EListError);
    // A null value is not stored, so the count stays at 1.
    d.AddValue("N", nullptr);
    EXPECT_EQ(d.Count(), 1);
}

TEST(PgrObjsLinks, IndirectObjectsAreStoredAsLinks) {
    // Declared outside the block below, so it outlives both containers and shows that their
    // destruction leaves it alone.
    auto pooled = std::make_unique<TPgrDictionaryObject>();
    pooled->IsIndirect = true;
    pooled->ID = {7, 0};
    {
        TPgrDictionaryObject a;
        TPgrArrayObject b;
        a.AddLink("X", *pooled);
        b.AddLink(*pooled);
        auto* la = dynamic_cast<TPgrLink*>(a.ValueOf("X"));
        auto* lb = dynamic_cast<TPgrLink*>(b.GetIndexedItem(0));
        ASSERT_TRUE(la && lb);
        // Each container holds a link object of its own, carrying just the number 7 0.
        EXPECT_NE(la, lb);
        EXPECT_EQ(la->Value, (TPgrObjectNumber{7, 0}));
    }
    EXPECT_EQ(pooled->ObjectType, otDictionary);  // still alive after both containers died
}

TEST(PgrObjsArray, SetIndexedItemInserts) {
    TPgrArrayObject arr;
    arr.AddNameValue("a");
    arr.AddNameValue("b");
    arr.SetIndexedItem(0, std::make_unique<TPgrNameObject>(&arr, "x"));
    // After the first insertion the array is x, a, b, so index 3 equals the count and appends.
    // With four items, 5 is then out of range.
    arr.SetIndexedItem(3, std::make_unique<TPgrNameObject>(&arr, "y"));
    std::string names;
    for (const auto& item : arr.Items) names += static_cast<TPgrNameObject*>(item.get())->Value;
    EXPECT_EQ(names, "xaby");
    EXPECT_THROW(arr.SetIndexedItem(5, std::make_unique<TPgrNullObject>()), EListError);
    EXPECT_THROW(arr.GetIndexedItem(-1), EListError);
}

TEST(PgrObjsStream, LengthNeedsItsEntryAndStaysExact) {
    TPgrStreamObject s;
    EXPECT_EQ(s.Dictionary->FParent, &s);
    try {
        s.Length();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "This stream without a length item");
    }
    EXPECT_THROW(s.SetLength(3), Exception);
    s.Dictionary->AddNumericValue("Length", 2.5f);
    EXPECT_EQ(s.Length(), 2);  // halves to even
    // 16777217 is 2^24 + 1, which a float would round to 16777216.
    s.SetLength(16777217);      // not representable in a 32-bit float
    EXPECT_EQ(s.Length(), 16777217);
}
