#pragma once
// Serialises a document's object pool into the bytes of a PDF file in one pass: header, every
// live pooled object in pool order, a classic cross-reference table, the trailer.
//
// The writer knows objects, not pages. Before writing it renumbers the live objects 1..n in
// pool order (their IDs change to (k, 0)) and rewrites every reference through a table keyed by
// the old (number, generation); a reference to an object that is not written becomes null.

#include "core/PgrObjects.h"

#include <memory>
#include <string>
#include <vector>

namespace pagora {

// Encrypts the strings and stream data of one object, keyed by that object's (new) number.
// Implemented by the security handler; the writer calls it for every string and stream of every
// object except the encryption dictionary itself.
class IPgrEncryptor {
public:
    virtual ~IPgrEncryptor() = default;
    virtual std::string EncryptString(const std::string& plain, int objectNumber) = 0;
    virtual std::string EncryptStream(const std::string& plain, int objectNumber) = 0;
};

struct TPgrWriteJob {
    std::vector<std::unique_ptr<TPgrObject>>* Pool = nullptr;
    int RootIndex = -1;         // pool positions of the trailer's objects
    int InfoIndex = -1;
    int EncryptIndex = -1;      // -1: no /Encrypt entry and no /ID
    std::string DocID;          // 32 hexadecimal digits, written in /ID with /Encrypt
    IPgrEncryptor* Encryptor = nullptr;
};

// Writes the file at the stream's current position; offsets are the stream's own positions.
void PgrWriteDocument(TStream& out, const TPgrWriteJob& job);

// The text of a number, exactly as written into a dictionary or array: integers in full,
// reals with the decimal expansion of their 32-bit value, never an exponent. Raises Exception
// for a value that is not finite.
std::string PgrNumberText(const TPgrNumericObject& number);
// The text of a name with its slash: blanks and control bytes at both ends dropped, every byte
// outside 0x21..0x7E, every delimiter and '#' written as #xx. Names read from files hold their
// bytes unescaped (the parser decodes #xx), so they are written back as they were read.
std::string PgrNameText(const std::string& name);

}  // namespace pagora
