#pragma once
// The Customer database fixture of the LedgerPrint sample, made by tools/make-customer-mdb.py,
// and the CSV of its rows that the generator writes beside it.

#include "support/PgrTestTools.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pgrtest {

// Writes Customer.mdb and Customer.csv into folder: the first `rows` records, in a table so named.
inline void MakeCustomerFiles(const std::filesystem::path& folder, int rows, const std::string& table = "Customer") {
    const TToolResult r = RunTool("/usr/bin/python3 '" + std::string(PAGORA_SOURCE_DIR) +
                                  "/tools/make-customer-mdb.py' --rows " + std::to_string(rows) + " --table '" +
                                  table + "' --mdb '" + (folder / "Customer.mdb").string() + "' --csv '" +
                                  (folder / "Customer.csv").string() + "'");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

using TCsvRecord = std::vector<std::optional<std::string>>;

// The records of the generator's CSV (UTF-8), past its line of column names: a quoted field is
// text (quotes doubled inside), an empty unquoted field is null, anything else a number as
// written.
inline std::vector<TCsvRecord> ReadCustomerCsv(const std::string& path) {
    const std::string text = ReadFile(path);
    std::vector<TCsvRecord> records;
    TCsvRecord record;
    std::string field;
    bool quoted = false, wasQuoted = false;
    for (std::size_t i = text.find('\n') + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            wasQuoted = true;
        } else if (!quoted && (c == ',' || c == '\n')) {
            record.push_back(field.empty() && !wasQuoted ? std::nullopt : std::optional<std::string>(field));
            field.clear();
            wasQuoted = false;
            if (c == '\n') records.push_back(std::move(record)), record.clear();
        } else {
            field += c;
        }
    }
    return records;
}

}  // namespace pgrtest
