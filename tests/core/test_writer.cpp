// The file writer: number and name syntax, array line breaks, renumbering and the file layout.
#include "core/PgrWriter.h"

#include "support/PgrTestTools.h"

#include <cmath>
#include <limits>

using namespace pagora;

namespace {

// Checks the bytes the PDF writer produces, first for single numbers and names, then for whole
// files. A layout test fills a pool with numbered objects, writes it to a memory stream and
// searches the result for the fragment it cares about. The pool owns the objects, while the tests
// keep plain pointers to fill them in before writing. Root and info are passed as positions in the
// pool, not as object numbers.
std::string NumberText(float v) {
    TPgrNumericObject n(nullptr, v);
    return PgrNumberText(n);
}

// Writes a pool and returns the file.
std::string WritePool(std::vector<std::unique_ptr<TPgrObject>>& pool, int root, int info, TStream* into = nullptr) {
    TMemoryStream local;
    // A caller that passes its own stream can have bytes in it beforehand; it then reads the file
    // from there, and the returned string is empty.
    TStream& out = into ? *into : local;
    TPgrWriteJob job;
    job.Pool = &pool;
    job.RootIndex = root;
    job.InfoIndex = info;
    PgrWriteDocument(out, job);
    if (into) return {};
    return local.DataString();
}

// The returned pointer stays good while the pool grows, because a growing vector moves the
// unique_ptr and not the object behind it.
template <typename T>
T* Pool(std::vector<std::unique_ptr<TPgrObject>>& pool, std::unique_ptr<T> obj, int number) {
    obj->ID = {number, 0};
    obj->IsIndirect = true;
    T* raw = obj.get();
    pool.push_back(std::move(obj));
    return raw;
}

}  // namespace

TEST(PgrWriterNumbers, RealsShowTheirSinglePrecisionExpansion) {
    // The text shows what the float holds, not the decimal in the source: 1e15f is really
    // 999999986991104. Large values are written out in full, since PDF numbers have no exponent
    // form.
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.5f, "0.5"},       {-0.5f, "-0.5"}, {-2.25f, "-2.25"},         {1.15f, "1.14999999"},
        {595.28f, "595.2800293"}, {0.3f, "0.3"}, {0, "0"},                  {-7, "-7"},
        {1e15f, "999999986991104"},   {-3e9f, "-3000000000"}, {16777216.0f, "16777216"},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.value;
}

TEST(PgrWriterNumbers, IntegersAreExactAndNonFiniteRaises) {
    TPgrNumericObject n(nullptr);
    // 16777217 is 2^24 + 1, the first whole number a float cannot hold, so passing through a float
    // would lose the last digit.
    n.SetInteger(16777217);
    EXPECT_EQ(PgrNumberText(n), "16777217");
    n.SetInteger(-5000000000LL);
    EXPECT_EQ(PgrNumberText(n), "-5000000000");
    EXPECT_THROW(NumberText(std::numeric_limits<float>::infinity()), Exception);
    EXPECT_THROW(NumberText(std::numeric_limits<float>::quiet_NaN()), Exception);
}

TEST(PgrWriterNames, EscapesEverythingThatCouldEndTheName) {
    // Outer blanks are dropped, while inner ones become #20. The # is escaped too, or a reader
    // would take "Hash#20" for "Hash" and a space. Unescaped, "x>>/OpenAction" would close the
    // dictionary around it.
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {"Arial Bold", "/Arial#20Bold"},
        {" Trim\t", "/Trim"},
        {"A/B", "/A#2FB"},
        {"x>>/OpenAction", "/x#3E#3E#2FOpenAction"},
        {"(%)[]{}<", "/#28#25#29#5B#5D#7B#7D#3C"},
        {"\xE9t\xE9", "/#E9t#E9"},
        {"Hash#20", "/Hash#2320"},
        {"#", "/#23"},
        {"", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(PgrNameText(c.value), c.text);
}

TEST(PgrWriterLayout, LongArraysBreakAfterAHundredBytes) {
    std::vector<std::unique_ptr<TPgrObject>> pool;
    auto* root = Pool(pool, std::make_unique<TPgrArrayObject>(), 1);
    for (int i = 0; i < 40; ++i) root->AddIntegerValue(100 + i);
    Pool(pool, std::make_unique<TPgrDictionaryObject>(), 2);
    const std::string file = WritePool(pool, 0, 1);
    std::string expected = "1 0 obj\r\n[ ";
    for (int i = 0; i < 40; ++i) {
        // The spaces do not count towards the hundred: 33 numbers make 99 digits and 34 make 102,
        // so the break comes before the 35th.
        if (i == 34) expected += "\r\n";
        expected += std::to_string(100 + i);
        if (i < 39) expected += " ";
    }
    expected += " ]\r\nendobj\r\n";
    EXPECT_NE(file.find(expected), std::string::npos) << file;
}

TEST(PgrWriterLayout, NestedDictionariesAndStrings) {
    std::vector<std::unique_ptr<TPgrObject>> pool;
    auto* root = Pool(pool, std::make_unique<TPgrDictionaryObject>(), 1);
    auto action = std::make_unique<TPgrDictionaryObject>(root);
    action->AddNameValue("S", "JavaScript");
    action->AddStringValue("JS", "x");
    root->AddValue("A", std::move(action));
    root->AddValue("E", std::make_unique<TPgrArrayObject>(root));
    Pool(pool, std::make_unique<TPgrDictionaryObject>(), 2);
    const std::string file = WritePool(pool, 0, 1);
    // A nested dictionary stays on one line, while the outer one gives each key its own. The empty
    // array has two spaces, one from each bracket.
    EXPECT_NE(file.find("1 0 obj\n<< \n/A << /S /JavaScript /JS (x)>> \n/E [  ] \n>> \nendobj\n"), std::string::npos)
        << file;
}

TEST(PgrWriterLayout, RenumbersAndNullsReferencesToUnwrittenObjects) {
    std::vector<std::unique_ptr<TPgrObject>> pool;
    auto* gone = Pool(pool, std::make_unique<TPgrDictionaryObject>(), 10);
    gone->IsDeleted = true;
    auto* root = Pool(pool, std::make_unique<TPgrDictionaryObject>(), 11);
    auto* info = Pool(pool, std::make_unique<TPgrDictionaryObject>(), 12);
    root->AddLink("Info", *info);
    root->AddLink("Gone", *gone);
    root->AddValue("Never", std::make_unique<TPgrLink>(TPgrObjectNumber{99, 0}));
    // The deleted object still takes position 0 in the pool, so root and info are at 1 and 2.
    const std::string file = WritePool(pool, 1, 2);
    EXPECT_NE(file.find("1 0 obj\n<< \n/Info 2 0 R \n/Gone null \n/Never null \n>> \nendobj\n"), std::string::npos)
        << file;
    // The size is the two written objects plus entry 0 of the table.
    EXPECT_NE(file.find("/Size 3\r\n/Root 1 0 R\r\n/Info 2 0 R\r\n"), std::string::npos);
}

TEST(PgrWriterLayout, OffsetsCountBytesAlreadyInTheStream) {
    std::vector<std::unique_ptr<TPgrObject>> pool;
    auto* root = Pool(pool, std::make_unique<TPgrDictionaryObject>(), 1);
    auto* stream = Pool(pool, std::make_unique<TPgrStreamObject>(), 2);
    root->AddLink("S", *stream);
    Pool(pool, std::make_unique<TPgrDictionaryObject>(), 3);
    TMemoryStream out;
    out.WriteString("0123456789");
    WritePool(pool, 0, 2, &out);
    const std::string file = out.DataString();
    // The ten bytes already there are counted, so the entry says 25 and not 15.
    EXPECT_NE(file.find("0000000025 00000 n\r\n"), std::string::npos);
    EXPECT_NE(file.find("2 0 obj\n<< /Length 0 >> \nstream\n\nendstream\nendobj\n"), std::string::npos) << file;
    // The cross-reference table points at each object.
    const std::size_t xref = file.find("xref\r\n");
    const std::string startxref = "startxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n";
    EXPECT_EQ(file.substr(file.size() - startxref.size()), startxref);
}
