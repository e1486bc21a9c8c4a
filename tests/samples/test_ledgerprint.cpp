// The LedgerPrint sample and its database fixture. The fixture of tools/make-customer-mdb.py is
// read by two readers nobody here wrote (mdbtools and the npm package mdb-reader) and must give
// the generator's CSV; the sample's report is then checked against the same CSV with poppler,
// mupdf and qpdf, page by page and line by line.
#include "document/PgrDocInternals.h"
#include <pagora/PgrCodePage.h>

#include "support/PgrCustomerFixture.h"
#include "support/PgrSampleFolder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

using pgrtest::MakeCustomerFiles;
using pgrtest::RunTool;
using pgrtest::TTempDir;

namespace {

const std::string kSourceDir = PAGORA_SOURCE_DIR;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Installs the pinned mdb-reader (tests/fixtures/mdb-reader) into the build tree once; a lock
// keeps test processes that run side by side from installing it together.
std::string MdbReaderDir() {
    const std::string source = kSourceDir + "/tests/fixtures/mdb-reader";
    const std::string target = std::string(PAGORA_BINARY_DIR) + "/mdb-reader";
    const std::string script =
        "if ! cmp -s package-lock.json \"$1/package-lock.json\" || [ ! -d node_modules/mdb-reader ]; then "
        "cp \"$1\"/* . && npm ci --no-audit --no-fund --loglevel=error; fi";
    const auto r = RunTool("mkdir -p " + Quote(target) + " && cd " + Quote(target) + " && flock .lock sh -c " +
                           Quote(script) + " sh " + Quote(source),
                           {"npm"});
    EXPECT_EQ(r.ExitCode, 0) << "installing mdb-reader failed: " << r.Output;
    return target;
}

}  // namespace

class CustomerDatabase : public ::testing::TestWithParam<int> {};

TEST_P(CustomerDatabase, BothReadersGiveTheGeneratorsRows) {
    PGR_REQUIRE_TOOLS("mdb-tables", "mdb-schema", "mdb-export", "node", "npm");
    const int rows = GetParam();
    TTempDir dir;
    MakeCustomerFiles(dir.Path(), rows);
    const std::string mdb = Quote(dir.File("Customer.mdb"));
    const std::string csv = pgrtest::ReadFile(dir.File("Customer.csv"));
    ASSERT_EQ(pgrtest::ReadCustomerCsv(dir.File("Customer.csv")).size(), static_cast<std::size_t>(rows));

    const auto tables = RunTool("mdb-tables -1 " + mdb);
    EXPECT_EQ(tables.ExitCode, 0);
    EXPECT_EQ(tables.Output, "Customer\n");
    const auto schema = RunTool("mdb-schema " + mdb);
    EXPECT_TRUE(std::regex_search(schema.Output,
                                  std::regex(R"(\[CustNo\]\s+Double,\s*\[Company\]\s+Text \(60\),\s*)"
                                             R"(\[Addr1\]\s+Text \(60\),\s*\[Addr2\]\s+Text \(60\),\s*)"
                                             R"(\[City\]\s+Text \(40\)\s*\);)")))
        << schema.Output;
    const auto exported = RunTool("mdb-export " + mdb + " Customer");
    EXPECT_EQ(exported.ExitCode, 0);
    EXPECT_EQ(exported.Output, csv);

    const auto read = RunTool("node " + Quote(MdbReaderDir() + "/to-csv.mjs") + " " + mdb + " Customer");
    EXPECT_EQ(read.ExitCode, 0);
    EXPECT_EQ(read.Output, csv);
}

INSTANTIATE_TEST_SUITE_P(RowCounts, CustomerDatabase, ::testing::Values(0, 32, 33, 55));

#ifdef PAGORA_SAMPLES_DIR

using pgrtest::TRunResult;
using pgrtest::TSampleFolder;

namespace {

// UTF-8 text as it comes back from a page in code page 1252: characters the code page lacks
// become "?".
std::string ThroughCodePage(const std::string& utf8) {
    return pagora::detail::FaceNameUtf8(pagora::Utf8ToCodePage(pagora::CP_SYSTEM, utf8));
}

// The text without white space.
std::string Unspaced(const std::string& s) {
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Runs of white space as one blank, none at either end.
std::string Squeeze(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The shaded rectangles of a page as mutool trace reports them: the bottom edge in PDF space.
struct TFill {
    float Y = 0;
    std::string Color;
};

struct TTracedPage {
    std::vector<TFill> Fills;
    std::vector<std::pair<std::string, std::string>> Texts;  // colour and font of each text run
};

std::vector<TTracedPage> Trace(const std::string& pdf) {
    const auto r = RunTool("mutool trace " + Quote(pdf) + " 2>/dev/null");
    std::vector<TTracedPage> pages;
    const std::regex attr("color=\"([^\"]*)\"");
    std::size_t pos = 0;
    std::string text = r.Output;
    for (;;) {
        const std::size_t page = text.find("<page", pos), fill = text.find("<fill_path", pos),
                          run = text.find("<fill_text", pos);
        const std::size_t next = std::min({page, fill, run});
        if (next == std::string::npos) break;
        const std::size_t lineEnd = text.find('\n', next);
        const std::string line = text.substr(next, lineEnd - next);
        std::smatch m;
        if (next == page) {
            pages.emplace_back();
        } else if (!pages.empty() && std::regex_search(line, m, attr)) {
            if (next == fill) {
                const std::size_t y = text.find("y=\"", text.find("<moveto", lineEnd));
                pages.back().Fills.push_back({std::stof(text.substr(y + 3)), m[1]});
            } else {
                const std::size_t font = text.find("font=\"", lineEnd) + 6;
                pages.back().Texts.emplace_back(m[1], text.substr(font, text.find('"', font) - font));
            }
        }
        pos = lineEnd;
    }
    return pages;
}

}  // namespace

class LedgerPrintRows : public ::testing::TestWithParam<int> {};

// The whole report against the CSV: pages, every line of text in drawing order, the shading of
// every second record across pages, the colours and fonts, the file's structure and the viewer.
TEST_P(LedgerPrintRows, ReportShowsEveryRecordInTableOrder) {
    PGR_REQUIRE_TOOLS("pdfinfo", "pdffonts", "pdftotext", "mutool", "qpdf");
    const int rows = GetParam();
    const TSampleFolder folder;
    MakeCustomerFiles(folder.Work(), rows);
    const TRunResult run = folder.Run("LedgerPrint", "LC_ALL=C ");
    const std::string pdf = folder.File("LedgerPrint.pdf");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(folder.ShellCalls(1),
              std::vector<std::string>{"1 " + pdf + " " + std::to_string(std::filesystem::file_size(pdf))});
    pgrtest::ExpectQpdfClean(pdf);

    const int pages = std::max(1, (rows + 31) / 32);
    EXPECT_NE(RunTool("pdfinfo " + Quote(pdf)).Output.find("Pages:           " + std::to_string(pages) + "\n"),
              std::string::npos);
    const auto records = pgrtest::ReadCustomerCsv(folder.File("Customer.csv"));
    const std::regex header(R"(^(Customer report )?customer\.db Page(\d+) (.*?) No Company Addr City)");
    const std::regex cDate(R"([A-Z][a-z]{2} [A-Z][a-z]{2} +\d{1,2} \d\d:\d\d:\d\d \d{4})");
    for (int p = 1; p <= pages; ++p) {
        const std::string text = Squeeze(RunTool("pdftotext -raw -f " + std::to_string(p) + " -l " +
                                                 std::to_string(p) + " " + Quote(pdf) + " -").Output);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, header)) << text;
        EXPECT_EQ(m[1].matched, p == 1) << "the title is on page 1 only";
        EXPECT_EQ(m[2], std::to_string(p));
        EXPECT_TRUE(std::regex_match(m[3].str(), cDate)) << m[3];
        // The record lines follow in table order, white space aside (a long number or company
        // runs into the next column, and extraction then sees no gap).
        std::string expected;
        for (int k = (p - 1) * 32; k < std::min(rows, p * 32); ++k) {
            const auto& r = records[k];
            for (int f : {0, 1, 2, 4})  // CustNo, Company, Addr1, City; Addr2 is not printed
                expected += ThroughCodePage(r[f].value_or(""));
        }
        EXPECT_EQ(Unspaced(m.suffix()), Unspaced(expected)) << "page " << p;
    }
    // The page number follows two blanks in the content itself (text extraction squeezes them).
    const auto qdf = RunTool("qpdf --qdf --object-streams=disable " + Quote(pdf) + " -");
    EXPECT_NE(qdf.Output.find("(customer.db  Page1) Tj"), std::string::npos);

    const std::vector<TTracedPage> traced = Trace(pdf);
    ASSERT_EQ(traced.size(), static_cast<std::size_t>(pages));
    int shadedTotal = 0;
    for (int p = 0; p < pages; ++p) {
        // Record k (from 0) sits in line j of its page, at API y 105 + 20 j; a shaded line's
        // rectangle is 20 high, so its bottom edge lies at 842 - 125 - 20 j in PDF space.
        std::multiset<float> expected, actual;
        for (int k = p * 32; k < std::min(rows, (p + 1) * 32); ++k)
            if (k % 2 == 1) expected.insert(717.0f - 20.0f * static_cast<float>(k - p * 32));
        for (const TFill& f : traced[p].Fills) {
            actual.insert(f.Y);
            float r = 0, g = 0, b = 0;
            ASSERT_EQ(std::sscanf(f.Color.c_str(), "%f %f %f", &r, &g, &b), 3) << f.Color;
            // (221, 243, 255), written as fractions with two decimals
            EXPECT_NEAR(r * 255, 221, 1.3);
            EXPECT_NEAR(g * 255, 243, 1.3);
            EXPECT_NEAR(b * 255, 255, 1.3);
        }
        EXPECT_EQ(actual, expected) << "page " << p + 1;
        shadedTotal += static_cast<int>(actual.size());
        int navy = 0;
        for (const auto& [color, font] : traced[p].Texts) {
            if (font != "Times-BoldItalic") continue;
            if (color == "0 0 .5") ++navy;
            else EXPECT_EQ(color, "0 0 0");
        }
        EXPECT_EQ(navy, 4) << "the column titles of page " << p + 1;
    }
    EXPECT_EQ(shadedTotal, rows / 2);
    EXPECT_NE(RunTool("pdffonts " + Quote(pdf)).Output.find("Times-BoldItalic"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(RowCounts, LedgerPrintRows, ::testing::Values(0, 32, 33, 55));

// The header of every page ends where the rules end (x 570), however long the locale writes the
// date and time: the C locale's "Thu Dec 17 23:09:15 2026" would run past the page's edge from
// the column at 480.
TEST(LedgerPrint, PageHeaderEndsWithTheRules) {
    PGR_REQUIRE_TOOLS("pdftotext");
    const TSampleFolder folder;
    MakeCustomerFiles(folder.Work(), 33);
    const TRunResult run = folder.Run("LedgerPrint", "LC_ALL=C ");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string bbox = RunTool("pdftotext -bbox " + Quote(folder.File("LedgerPrint.pdf")) + " -").Output;
    const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    int pages = 0;
    std::size_t at = 0;
    while ((at = bbox.find("<page ", at)) != std::string::npos) {
        ++pages;
        const std::size_t end = bbox.find("</page>", at);
        const std::string page = bbox.substr(at, end - at);
        at = end;
        float rightmost = 0;
        for (auto it = std::sregex_iterator(page.begin(), page.end(), word); it != std::sregex_iterator(); ++it) {
            // The title and the header line lie above the first rule (y 75).
            if (std::stof((*it)[4]) > 75) continue;
            rightmost = std::max(rightmost, std::stof((*it)[3]));
        }
        EXPECT_GT(rightmost, 560) << "page " << pages << ": the year ends near the rules";
        EXPECT_LE(rightmost, 570.5) << "page " << pages;
    }
    EXPECT_EQ(pages, 2);
}

TEST(LedgerPrint, FailsBeforeTheDocumentExists) {
    struct {
        const char* Name;
        int Rows;  // -1: no database file; -2: a text file in its place
        const char* Table;
        const char* Message;
    } const cases[] = {
        {"missing file", -1, "", "Cannot open database \"Customer.mdb\": No such file or directory."},
        {"not a Jet file", -2, "", "\"Customer.mdb\" is not a Jet database."},
        {"missing table", 3, "Orders", "Table \"Customer\" not found in \"Customer.mdb\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSampleFolder folder;
        if (c.Rows >= 0) MakeCustomerFiles(folder.Work(), c.Rows, c.Table);
        if (c.Rows == -2) pgrtest::WriteFile(folder.File("Customer.mdb"), "CustNo,Company\n1221,\"Harbour\"\n");
        const TRunResult run = folder.Run("LedgerPrint");
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Err, "Exception pagora::Exception: " + std::string(c.Message) + "\n");
        EXPECT_FALSE(std::filesystem::exists(folder.File("LedgerPrint.pdf")));
        EXPECT_EQ(folder.ShellCalls(0), std::vector<std::string>{});
    }
}

// libmdb (and glib through it) reach the one program that reads a database, and no other.
TEST(LedgerPrint, OnlyItLinksLibmdb) {
    EXPECT_NE(RunTool("ldd '" PAGORA_SAMPLES_DIR "/LedgerPrint'").Output.find("libmdb.so.3"), std::string::npos);
    std::vector<std::string> others = {std::filesystem::read_symlink("/proc/self/exe").string(),
                                       std::string(PAGORA_BINARY_DIR) + "/first_page"};
    for (const auto& entry : std::filesystem::directory_iterator(PAGORA_SAMPLES_DIR))
        if (entry.path().filename() != "LedgerPrint") others.push_back(entry.path().string());
    for (const auto& program : others) {
        const auto r = RunTool("ldd " + Quote(program));
        EXPECT_EQ(r.Output.find("libmdb"), std::string::npos) << program;
        EXPECT_EQ(r.Output.find("libglib"), std::string::npos) << program;
    }
}

#endif  // PAGORA_SAMPLES_DIR
