/*
 * Turns a pool of PDF objects into the bytes of a file. PgrWriteDocument hands the job to a
 * TWriter, whose Run numbers the live objects in one pass, writes them in a second and ends with
 * the cross-reference table and trailer. The numbering must be complete before the first object is
 * written, because a link may point to an object later in the pool. WriteObject picks a writer by
 * type, and arrays, dictionaries and streams call back into it for what they contain. Writing
 * changes the pool: objects get new IDs and streams a new Length.
 */
#include "core/PgrWriter.h"

#include "core/PgrSyntax.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace pagora {

namespace {

struct TIdHash {
    std::size_t operator()(const TPgrObjectNumber& id) const noexcept {
        return std::hash<std::uint64_t>()(PgrObjectKey(id));
    }
};

// The longest 64-bit value takes 20 characters with its sign, so the buffer always suffices and
// the result code needs no check. to_chars adds no terminator, hence the explicit end pointer.
std::string IntText(std::int64_t v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

class TWriter {
public:
    TWriter(TStream& out, const TPgrWriteJob& job) : FOut(out), FJob(job) {}

    void Run();

private:
    // Each writer returns the length it reports to the array line-breaker.
    std::size_t WriteObject(TPgrObject& obj, bool topLevel);
    std::size_t WriteSimple(TPgrObject& obj, const std::string& text);
    std::size_t WriteArray(TPgrArrayObject& arr);
    std::size_t WriteDictionary(TPgrDictionaryObject& dict, bool topLevel);
    std::size_t WriteStream(TPgrStreamObject& stream);
    std::string StringText(const TPgrStringObject& s);
    std::string LinkText(const TPgrLink& link) const;
    void Raw(const std::string& s) { FOut.WriteString(s); }
    // Gives "3 0" for object 3; callers add "obj" or "R". The text is the new number only once Run
    // has renumbered the pool.
    static std::string IdText(const TPgrObject& obj) {
        return IntText(obj.ID.ObjectNumber) + " " + IntText(obj.ID.GenerationNumber);
    }

    TStream& FOut;
    const TPgrWriteJob& FJob;
    // Maps each live object's old id to its new number. Links still hold old ids, so this is the
    // only way from a link to its target.
    std::unordered_map<TPgrObjectNumber, int, TIdHash> FNewNumbers;
    TPgrObject* FCurrent = nullptr;   // the top-level object being written
    // Stays null when the job names no encryption dictionary. Its strings must remain readable,
    // since a reader needs them before it can decrypt anything.
    TPgrObject* FEncryptDict = nullptr;
};

// The returned length only steers line breaks in arrays. File offsets come from the stream
// position, so they do not depend on it.
std::size_t TWriter::WriteSimple(TPgrObject& obj, const std::string& text) {
    if (!obj.IsIndirect) {
        Raw(text);
        return text.size();
    }
    const std::string idLine = IdText(obj) + " obj\r\n";
    Raw(idLine);
    Raw(text);
    Raw("\r\nendobj\r\n");
    return text.size() + idLine.size() + 8;
}

// If the object with old id (12, 0) is the third live one, a link to it is written as "3 0 R". The
// link object keeps its old value.
std::string TWriter::LinkText(const TPgrLink& link) const {
    const auto it = FNewNumbers.find(link.Value);
    if (it == FNewNumbers.end()) return "null";
    return IntText(it->second) + " 0 R";
}

std::string TWriter::StringText(const TPgrStringObject& s) {
    // FCurrent is the enclosing pooled object, so a string nested in arrays or dictionaries is
    // encrypted under the number of that object, which is the one a reader uses to decrypt it.
    const bool encrypt = FJob.Encryptor && FCurrent && FCurrent != FEncryptDict;
    if (s.IsHexadecimal) {
        if (!encrypt) return "<" + s.Value + ">";
        // Decode the digits (white space skipped, an odd last digit followed by 0), encrypt,
        // and write hexadecimal again, so readers that decrypt every string get the bytes back.
        const std::string bytes = PgrHexToStr(s.Value);
        return "<" + PgrStrToHex(FJob.Encryptor->EncryptString(bytes, FCurrent->ID.ObjectNumber)) + ">";
    }
    if (!encrypt) return "(" + PgrEscapeString(s.Value) + ")";
    // Encryption comes before escaping, because the encrypted bytes may themselves contain
    // parentheses or backslashes.
    return "(" + PgrEscapeString(FJob.Encryptor->EncryptString(s.Value, FCurrent->ID.ObjectNumber)) + ")";
}

std::size_t TWriter::WriteArray(TPgrArrayObject& arr) {
    std::size_t reported = 2;
    std::string idLine;
    if (arr.IsIndirect) {
        idLine = IdText(arr) + " obj\r\n";
        Raw(idLine);
    }
    Raw("[ ");
    std::size_t run = 0;
    const std::size_t n = arr.Items.size();
    for (std::size_t i = 0; i < n; ++i) {
        // run counts the reported lengths since the last break, and the test precedes the item.
        // With lengths 60, 50 and 10 the total is 110 after the second, so the third starts a new
        // line; an item is never split here.
        if (run >= 100) {
            Raw("\r\n");
            reported += 2;
            run = 0;
        }
        TPgrObject& item = *arr.Items[i];
        // A deleted item leaves no null behind, so the items after it move down one position in
        // the written array.
        if (item.IsDeleted) continue;
        const std::size_t len = WriteObject(item, false);
        if (i + 1 < n) Raw(" ");
        run += len;
        reported += len;
    }
    Raw(" ]");
    if (arr.IsIndirect) {
        Raw("\r\nendobj\r\n");
        reported += idLine.size() + 10;
    }
    return reported;
}

std::size_t TWriter::WriteDictionary(TPgrDictionaryObject& dict, bool topLevel) {
    const bool indirect = dict.IsIndirect;
    std::size_t reported = 4;
    std::string idLine;
    if (indirect) {
        idLine = IdText(dict) + " obj\n";
        Raw(idLine);
    }
    Raw(topLevel ? "<< \n" : "<< ");
    for (auto& item : dict.Items) {
        TPgrObject& value = *item.Value;
        if (value.IsDeleted) continue;
        Raw(PgrNameText(item.Key) + " ");
        const std::size_t len = WriteObject(value, false);
        // A string ends with its own delimiter and a dictionary with a blank. The other values
        // need one here, or a number could run into whatever follows.
        if (value.ObjectType != otString && value.ObjectType != otDictionary) Raw(" ");
        if (topLevel) Raw("\n");
        reported += item.Key.size() + 3 + len;
    }
    Raw(">> ");
    if (topLevel && indirect) Raw("\n");
    if (indirect) {
        Raw("endobj\n");
        reported += idLine.size() + 7;
    }
    return reported;
}

// The order matters: the data is fetched, then encrypted, and only then is its size final for the
// dictionary, which is written ahead of the data. spilled and encrypted own the bytes that data
// points to, so both must live until WriteBuffer is done.
std::size_t TWriter::WriteStream(TPgrStreamObject& stream) {
    const unsigned char* data = stream.Stream.Memory();
    std::size_t size = static_cast<std::size_t>(stream.Stream.Size());
    // Spilled data comes back from its file for as long as this object is being written.
    std::vector<unsigned char> spilled;
    if (stream.IsSpilled()) {
        spilled = stream.SpilledData();
        data = spilled.data();
        size = spilled.size();
    }
    std::string encrypted;
    if (FJob.Encryptor && FCurrent && FCurrent != FEncryptDict) {
        encrypted = FJob.Encryptor->EncryptStream(std::string(reinterpret_cast<const char*>(data), size),
                                                  FCurrent->ID.ObjectNumber);
        data = reinterpret_cast<const unsigned char*>(encrypted.data());
        size = encrypted.size();
    }
    // /Length is the number of bytes that stand between "stream" and "endstream".
    if (stream.Dictionary->FindValue("Length") < 0) stream.Dictionary->AddIntegerValue("Length", 0);
    // With encryption this is the size of the encrypted bytes, not of the plain ones.
    stream.SetLength(static_cast<std::int64_t>(size));

    std::size_t reported = 0;
    if (stream.IsIndirect) {
        const std::string idLine = IdText(stream) + " obj\n";
        Raw(idLine);
        reported += idLine.size() + 7;
    }
    reported += WriteDictionary(*stream.Dictionary, false) + 18 + size;
    Raw("\nstream\n");
    if (size > 0) FOut.WriteBuffer(data, size);
    // The line feed before "endstream" is not part of the data and is not counted in size.
    Raw("\nendstream\n");
    if (stream.IsIndirect) Raw("endobj\n");
    return reported;
}

// topLevel affects only the line layout of dictionaries. A type not listed writes nothing and
// reports 0.
std::size_t TWriter::WriteObject(TPgrObject& obj, bool topLevel) {
    switch (obj.ObjectType) {
        case otBoolean:
            return WriteSimple(obj, static_cast<TPgrBooleanObject&>(obj).Value ? "true" : "false");
        case otNumeric:
            return WriteSimple(obj, PgrNumberText(static_cast<TPgrNumericObject&>(obj)));
        case otString:
            return WriteSimple(obj, StringText(static_cast<TPgrStringObject&>(obj)));
        case otName:
            return WriteSimple(obj, PgrNameText(static_cast<TPgrNameObject&>(obj).Value));
        case otNull:
            return WriteSimple(obj, "null");
        case otLink:
            return WriteSimple(obj, LinkText(static_cast<TPgrLink&>(obj)));
        case otArray:
            return WriteArray(static_cast<TPgrArrayObject&>(obj));
        case otDictionary:
            return WriteDictionary(static_cast<TPgrDictionaryObject&>(obj), topLevel);
        case otStream:
            return WriteStream(static_cast<TPgrStreamObject&>(obj));
    }
    return 0;
}

void TWriter::Run() {
    auto& pool = *FJob.Pool;
    const auto at = [&](int index) -> TPgrObject& {
        if (index < 0 || index >= static_cast<int>(pool.size())) throw EListError(index);
        return *pool[static_cast<std::size_t>(index)];
    };
    // Resolved before the first byte goes out, so a bad index raises with the stream untouched.
    if (FJob.EncryptIndex >= 0) FEncryptDict = &at(FJob.EncryptIndex);

    Raw("%PDF-1.4\n%vPlC\n");

    // Renumber the live objects 1..n in pool order.
    int k = 0;
    FNewNumbers.reserve(pool.size());
    for (auto& obj : pool) {
        if (obj->IsDeleted) continue;
        ++k;
        // The old id must be stored before the next statement replaces it. If two live objects
        // share (5, 0) and become 1 and 2, both are written, but links to (5, 0) become "1 0 R".
        FNewNumbers.emplace(obj->ID, k);  // the first pooled object with an id wins
        obj->ID = {k, 0};
    }

    std::vector<std::int64_t> offsets;
    offsets.reserve(pool.size());
    for (auto& obj : pool) {
        if (obj->IsDeleted) continue;
        // Both loops skip the same deleted objects in the same order, so offsets[k - 1] belongs to
        // object k.
        offsets.push_back(FOut.Position());
        FCurrent = obj.get();
        WriteObject(*obj, true);
    }
    FCurrent = nullptr;

    const std::int64_t xref = FOut.Position();
    const std::size_t n = offsets.size();
    // The count includes entry 0, the head of the free list, so three objects give "0 4".
    std::string table = "xref\r\n0 " + IntText(static_cast<std::int64_t>(n + 1)) + "\r\n0000000000 65535 f\r\n";
    table.reserve(table.size() + n * 20);
    for (std::int64_t offset : offsets) {
        char entry[21];
        std::string digits = IntText(offset);
        // Offsets of 10,000,000,000 and up do not fit the ten-digit field. The test must come
        // before the padding, whose unsigned length would otherwise wrap around.
        if (digits.size() > 10) throw Exception("The file is too large for a cross-reference table.");
        std::string padded(10 - digits.size(), '0');
        padded += digits;
        std::copy(padded.begin(), padded.end(), entry);
        std::copy_n(" 00000 n\r\n", 10, entry + 10);
        // Readers find an entry by multiplication, so each takes exactly 20 bytes: offset 1234
        // gives "0000001234 00000 n" and CR LF. The array has no terminator, hence the explicit
        // length.
        table.append(entry, 20);
    }
    Raw(table);

    std::string trailer = "trailer\r\n<<\r\n/Size " + IntText(static_cast<std::int64_t>(n + 1)) + "\r\n";
    // The root and information objects must be live, since a deleted object was not renumbered and
    // would give its old id.
    trailer += "/Root " + IdText(at(FJob.RootIndex)) + " R\r\n";
    trailer += "/Info " + IdText(at(FJob.InfoIndex)) + " R\r\n";
    if (FEncryptDict) {
        trailer += "/Encrypt " + IdText(*FEncryptDict) + " R\r\n";
        trailer += "/ID [<" + FJob.DocID + "> <" + FJob.DocID + ">]\r\n";
    }
    trailer += ">>\r\nstartxref\r\n" + IntText(xref) + "\r\n%%EOF\r\n";
    Raw(trailer);
}

}  // namespace

void PgrWriteDocument(TStream& out, const TPgrWriteJob& job) {
    if (!job.Pool) throw Exception("No objects to write.");
    TWriter(out, job).Run();
}

std::string PgrNumberText(const TPgrNumericObject& number) {
    if (number.IsInteger()) return IntText(number.AsInteger());
    const float v = number.Value();
    if (!std::isfinite(v)) throw Exception(SNotFiniteNumber);
    // A float of magnitude 2^23 or more has no fraction; print its integer value in full.
    if (std::fabs(v) >= 8388608.0f) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 0);
        return std::string(buf, r.ptr);
    }
    // The magnitude is below 2^23 here, so the cast cannot overflow.
    const auto i = static_cast<std::int32_t>(v);  // truncated towards zero
    const float fi = static_cast<float>(i);
    if (v == fi) return IntText(i);
    // Expand the fraction in single precision until it becomes whole, as many digits as that takes.
    float f = (v - fi) * 10.0f;
    int digits = 1;
    // For 2.0625 the fraction goes 0.625, 6.25, 62.5, 625, which makes digits 4. The loop ends
    // because f grows tenfold each time and a float of 2^23 or more is always whole.
    while (f != std::nearbyint(f)) {
        f = f * 10.0f;
        ++digits;
    }
    std::int64_t d = static_cast<std::int64_t>(std::fabs(f));
    std::string ds = IntText(d);
    std::int64_t whole = i;
    if (static_cast<int>(ds.size()) > digits) {
        // The fraction rounded up to a whole unit: carry it into the integer part.
        whole += v < 0 ? -1 : 1;
        return IntText(whole);
    }
    std::string text;
    // For -0.5 the integer part is 0 and carries no sign, so it is added here; for -2.5 it comes
    // from whole.
    if (v < 0 && i == 0) text = "-";
    // Zeros lost from the front of the fraction are put back: 625 with four digits becomes "0625",
    // giving "2.0625".
    text += IntText(whole) + "." + std::string(static_cast<std::size_t>(digits) - ds.size(), '0') + ds;
    return text;
}

// " A/B " becomes "/A#2FB", and a blank inside a name becomes #20. An empty or all-blank name
// gives a lone slash.
std::string PgrNameText(const std::string& name) {
    std::size_t b = 0, e = name.size();
    while (b < e && static_cast<unsigned char>(name[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(name[e - 1]) <= 32) --e;
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "/";
    for (std::size_t i = b; i < e; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // '#' starts an escape itself: written as it stands, readers would take it and the two
        // bytes after it for one byte.
        const bool delimiter = c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' ||
                               c == '{' || c == '}' || c == '/' || c == '%' || c == '#';
        if (c < 0x21 || c > 0x7E || delimiter) {
            out += '#';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace pagora
