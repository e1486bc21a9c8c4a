#pragma once
// A read-only reader of one table of a Jet database file (the .mdb files of Jet 3 and Jet 4),
// record by record in the table's own order. Values come back as 8-bit text in the system code
// page, or as no value for a null field. The reader opens the file read-only and never writes.
// Built as its own library (pagora_table, over mdbtools' libmdb), so only the programs that read
// a database carry libmdb and glib. One reader is used from one thread.

#include <pagora/PgrClasses.h>

#include <memory>
#include <optional>
#include <string>

namespace pagora {

inline constexpr const char* STableCannotOpenFile = "Cannot open database \"%s\": %s.";
inline constexpr const char* STableNotJet = "\"%s\" is not a Jet database.";
inline constexpr const char* STableNotFound = "Table \"%s\" not found in \"%s\".";
inline constexpr const char* STableFieldNotFound = "%s: Field '%s' not found.";
inline constexpr const char* STableNotOpen = "Table is not open.";
inline constexpr const char* STableNoRecord = "%s: no current record.";

class TPgrTable {
public:
    TPgrTable();
    ~TPgrTable();
    TPgrTable(const TPgrTable&) = delete;
    TPgrTable& operator=(const TPgrTable&) = delete;

    // Opens the table tableName of the database file fileName (UTF-8 names; the table name is
    // compared without regard to case) and moves to its first record. Raises Exception with
    // STableCannotOpenFile when the file cannot be read, STableNotJet when it does not start
    // like a Jet database or its catalog cannot be read, STableNotFound for a missing table. An
    // open table is closed first.
    void Open(const std::string& fileName, const std::string& tableName);
    // Releases the file; a closed reader may be opened again.
    void Close();
    bool Active() const;

    void First();     // moves to the first record, or to the end of data when there is none
    void Next();      // moves to the next record, or to the end of data after the last one
    bool Eof() const; // true at the end of data (also for a closed reader)

    // The value of the named field (compared without regard to case) in the current record,
    // as text in the system code page: text converted from the file's characters ("?" for a
    // character the code page lacks), numbers in their shortest form with "." as the decimal
    // separator (1221, 1231.5; at most 15 significant digits, 7 for single precision),
    // other types as libmdb writes them. No value for a null field. Raises Exception with
    // STableFieldNotFound for an unknown field and STableNoRecord at the end of data.
    std::optional<std::string> FieldByName(const std::string& fieldName) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace pagora
