#include "PgrTable.h"

#include <pagora/PgrCodePage.h>

#include <mdbtools.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <vector>

namespace pagora {
namespace {

// The first bytes of every Jet 3 and Jet 4 file (and of the later ACE files libmdb also reads):
// the page type of the header page, then the engine's name.
bool HasJetSignature(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    char head[20] = {};
    in.read(head, sizeof head);
    if (in.gcount() != sizeof head) return false;
    static const char kJet[] = "\x00\x01\x00\x00Standard Jet DB";
    static const char kAce[] = "\x00\x01\x00\x00Standard ACE DB";
    return std::memcmp(head, kJet, 19) == 0 || std::memcmp(head, kAce, 19) == 0;
}

// A number as a variant's text conversion gives it: the shortest form of at most `digits`
// significant digits, "." as the separator, an exponent only where the plain form grows long.
std::string NumberText(double value, int digits) {
    if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    std::string text(buf, r.ptr);
    for (char& c : text)
        if (c == 'e') c = 'E';
    return text;
}

}  // namespace

struct TPgrTable::TImpl {
    MdbHandle* mdb = nullptr;
    MdbTableDef* table = nullptr;
    std::string name;
    std::vector<std::vector<char>> buffers;  // one bound text buffer a column
    std::vector<int> lengths;
    std::vector<MdbField> fields;            // the current record, split into its columns
    bool eof = true;

    ~TImpl() { Release(); }

    void Release() {
        if (table) mdb_free_tabledef(table);
        if (mdb) mdb_close(mdb);
        table = nullptr;
        mdb = nullptr;
        buffers.clear();
        lengths.clear();
        fields.clear();
        eof = true;
    }

    MdbColumn* Column(unsigned i) const { return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i)); }

    // Reads the next row; its columns are split with the page it lies on still loaded, so the
    // null flags and the raw numbers are read before another page replaces it.
    void Fetch() {
        eof = !mdb_fetch_row(table);
        if (eof) return;
        int start = 0;
        size_t size = 0;
        fields.assign(table->num_cols, MdbField{});
        if (mdb_find_row(mdb, static_cast<int>(table->cur_row) - 1, &start, &size) != 0 ||
            mdb_crack_row(table, start, size, fields.data()) != static_cast<int>(table->num_cols))
            eof = true;
    }

    std::optional<std::string> Value(unsigned i) const {
        const MdbField& f = fields[i];
        if (f.is_null) return std::nullopt;
        const MdbColumn* col = Column(i);
        const unsigned char* raw = static_cast<const unsigned char*>(f.value);
        switch (col->col_type) {
        case MDB_BYTE:
            if (f.siz >= 1) return std::to_string(raw[0]);
            break;
        case MDB_INT:
            if (f.siz >= 2) return std::to_string(static_cast<std::int16_t>(mdb_get_int16(f.value, 0)));
            break;
        case MDB_LONGINT:
            if (f.siz >= 4) return std::to_string(static_cast<std::int32_t>(mdb_get_int32(f.value, 0)));
            break;
        case MDB_FLOAT:
            if (f.siz >= 4) return NumberText(mdb_get_single(f.value, 0), 7);
            break;
        case MDB_DOUBLE:
            if (f.siz >= 8) return NumberText(mdb_get_double(f.value, 0), 15);
            break;
        default:
            break;
        }
        // Text (UTF-8 from libmdb) and every other type as libmdb writes it.
        return Utf8ToCodePage(SystemCodePage(), std::string(buffers[i].data(), static_cast<std::size_t>(
                                                                                     std::max(lengths[i], 0))));
    }
};

TPgrTable::TPgrTable() : FImpl(std::make_unique<TImpl>()) {}

TPgrTable::~TPgrTable() = default;

void TPgrTable::Open(const std::string& fileName, const std::string& tableName) {
    Close();
    {
        std::ifstream probe(fileName, std::ios::binary);
        if (!probe) throw Exception(Format(STableCannotOpenFile, {fileName, std::strerror(errno)}));
    }
    if (!HasJetSignature(fileName)) throw Exception(Format(STableNotJet, {fileName}));
    TImpl& d = *FImpl;
    d.mdb = mdb_open(fileName.c_str(), MDB_NOFLAGS);
    if (!d.mdb || !mdb_read_catalog(d.mdb, MDB_TABLE)) {
        d.Release();
        throw Exception(Format(STableNotJet, {fileName}));
    }
    std::string name = tableName;
    d.table = mdb_read_table_by_name(d.mdb, name.data(), MDB_TABLE);
    if (!d.table || !mdb_read_columns(d.table)) {
        d.Release();
        throw Exception(Format(STableNotFound, {tableName, fileName}));
    }
    d.name = tableName;
    d.buffers.assign(d.table->num_cols, std::vector<char>(d.mdb->bind_size));
    d.lengths.assign(d.table->num_cols, 0);
    for (unsigned i = 0; i < d.table->num_cols; ++i)
        mdb_bind_column(d.table, static_cast<int>(i) + 1, d.buffers[i].data(), &d.lengths[i]);
    First();
}

void TPgrTable::Close() { FImpl->Release(); }

bool TPgrTable::Active() const { return FImpl->table != nullptr; }

void TPgrTable::First() {
    if (!Active()) throw Exception(STableNotOpen);
    mdb_rewind_table(FImpl->table);
    FImpl->Fetch();
}

void TPgrTable::Next() {
    if (!Active()) throw Exception(STableNotOpen);
    if (!FImpl->eof) FImpl->Fetch();
}

bool TPgrTable::Eof() const { return FImpl->eof; }

std::optional<std::string> TPgrTable::FieldByName(const std::string& fieldName) const {
    const TImpl& d = *FImpl;
    if (!Active()) throw Exception(STableNotOpen);
    for (unsigned i = 0; i < d.table->num_cols; ++i) {
        if (strcasecmp(d.Column(i)->name, fieldName.c_str()) != 0) continue;
        if (d.eof) throw Exception(Format(STableNoRecord, {d.name}));
        return d.Value(i);
    }
    throw Exception(Format(STableFieldNotFound, {d.name, fieldName}));
}

}  // namespace pagora
