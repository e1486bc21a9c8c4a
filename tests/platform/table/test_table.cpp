// The Jet table reader against the files of tools/make-customer-mdb.py: every value of every
// record equals the generator's CSV (checked against mdb-export and mdb-reader in the LedgerPrint
// tests), nulls stay apart from text, and each failure has its own message.
#include <pagora/PgrCodePage.h>
#include "platform/PgrTable.h"

#include "support/PgrCustomerFixture.h"

#include <optional>
#include <string>
#include <vector>

using namespace pagora;
using pgrtest::ErrorMessage;
using pgrtest::MakeCustomerFiles;
using pgrtest::TTempDir;

namespace {

// Position matters here: entry c names the field compared with column c of each CSV record, so a
// reordering has to follow the generator's columns.
const char* const kColumns[] = {"CustNo", "Company", "Addr1", "Addr2", "City"};

}  // namespace

TEST(PgrTable, EveryValueEqualsTheGeneratorsRowsInTableOrder) {
    TTempDir dir;
    MakeCustomerFiles(dir.Path(), 55);
    const std::vector<pgrtest::TCsvRecord> expected = pgrtest::ReadCustomerCsv(dir.File("Customer.csv"));
    // Without this count, an empty CSV and an empty table would agree and the test would pass on
    // nothing.
    ASSERT_EQ(expected.size(), 55u);

    TPgrTable table;
    table.Open(dir.File("Customer.mdb"), "Customer");
    std::size_t n = 0;
    // Table and CSV advance in step, which checks the order as well as the values. The size check
    // inside stops an extra record from indexing past the vector, and the count after the loop
    // catches a table that ends early.
    for (; !table.Eof(); table.Next(), ++n) {
        ASSERT_LT(n, expected.size());
        for (std::size_t c = 0; c < std::size(kColumns); ++c) {
            std::optional<std::string> want = expected[n][c];
            // The CSV holds UTF-8 while the table returns system code page text. A null skips the
            // conversion and stays nullopt, so it can't compare equal to an empty string.
            if (want) want = Utf8ToCodePage(CP_SYSTEM, *want);
            EXPECT_EQ(table.FieldByName(kColumns[c]), want) << "record " << n + 1 << " " << kColumns[c];
        }
    }
    EXPECT_EQ(n, expected.size());
}

TEST(PgrTable, ValuesBecomeSystemCodePageTextAndNullStaysNull) {
    TTempDir dir;
    MakeCustomerFiles(dir.Path(), 55);
    TPgrTable table;
    table.Open(dir.File("Customer.mdb"), "customer");  // table names ignore case
    std::vector<pgrtest::TCsvRecord> seen;
    // Mixed-case names show that field lookup ignores case. Addr2 is left out, so City is index 3
    // here, not 4 as in kColumns.
    for (; !table.Eof(); table.Next())
        seen.push_back({table.FieldByName("CustNo"), table.FieldByName("company"), table.FieldByName("ADDR1"),
                        table.FieldByName("City")});
    ASSERT_EQ(seen.size(), 55u);
    EXPECT_EQ(seen[0][0], "1221");
    EXPECT_EQ(seen[1][0], "1231.5");                               // shortest form of a fraction
    EXPECT_EQ(seen[24][0], "1461.25");
    // A hex escape runs on through every hex digit after it; these end properly because a space,
    // r, w or t follows.
    EXPECT_EQ(seen[5][1], "Caf\xE9 Lumi\xE8re");                   // e acute, e grave in 1252
    EXPECT_EQ(seen[34][1], "Wei\xDFwasser Glash\xFCtte GmbH");     // sharp s, u umlaut
    EXPECT_EQ(seen[39][3], "Gda?sk");                              // n acute: not in 1252
    EXPECT_EQ(seen[38][2], std::nullopt);                          // the null Addr1
    EXPECT_EQ(seen[38][3], "Newquay");
    EXPECT_EQ(seen[42][1]->size(), 60u);
}

TEST(PgrTable, FirstStartsOverAndAnEmptyTableIsAtItsEnd) {
    TTempDir dir;
    MakeCustomerFiles(dir.Path(), 33);
    TPgrTable table;
    table.Open(dir.File("Customer.mdb"), "Customer");
    while (!table.Eof()) table.Next();
    table.Next();  // past the end stays at the end
    EXPECT_TRUE(table.Eof());
    table.First();
    ASSERT_FALSE(table.Eof());
    EXPECT_EQ(table.FieldByName("CustNo"), "1221");

    TTempDir empty;
    MakeCustomerFiles(empty.Path(), 0);
    table.Open(empty.File("Customer.mdb"), "Customer");  // reopening closes the first file
    EXPECT_TRUE(table.Eof());
    // An open table at its end has no record to read, so the field access raises an error instead
    // of returning null.
    EXPECT_EQ(ErrorMessage([&] { table.FieldByName("City"); }), "Customer: no current record.");
}

TEST(PgrTable, FailuresHaveTheirOwnMessages) {
    TTempDir dir;
    MakeCustomerFiles(dir.Path(), 1);
    pgrtest::WriteFile(dir.File("notes.mdb"), std::string(8192, 'x'));
    // The explicit length keeps the embedded zero bytes: 4 + 15 for the name + 1 = 20. The
    // signature is right but the file stops there, while notes.mdb is long with a wrong start.
    pgrtest::WriteFile(dir.File("short.mdb"), std::string("\0\1\0\0Standard Jet DB\0", 20));
    TPgrTable table;
    struct {
        std::string File, Table, Message;
    } const cases[] = {
        {dir.File("missing.mdb"), "Customer",
         "Cannot open database \"" + dir.File("missing.mdb") + "\": No such file or directory."},
        {dir.File("notes.mdb"), "Customer", "\"" + dir.File("notes.mdb") + "\" is not a Jet database."},
        {dir.File("short.mdb"), "Customer", "\"" + dir.File("short.mdb") + "\" is not a Jet database."},
        {dir.File("Customer.mdb"), "Orders",
         "Table \"Orders\" not found in \"" + dir.File("Customer.mdb") + "\"."},
    };
    // One table object serves all cases, so each failed Open must leave it closed, at its end and
    // able to try again. In the last case the file itself is a good database and only the table
    // name fails.
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorMessage([&] { table.Open(c.File, c.Table); }), c.Message);
        EXPECT_FALSE(table.Active());
        EXPECT_TRUE(table.Eof());
    }
    EXPECT_EQ(ErrorMessage([&] { table.First(); }), "Table is not open.");
    table.Open(dir.File("Customer.mdb"), "Customer");
    EXPECT_EQ(ErrorMessage([&] { table.FieldByName("Phone"); }), "Customer: Field 'Phone' not found.");
    table.Close();
    EXPECT_FALSE(table.Active());
}
