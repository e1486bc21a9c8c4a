#pragma once
// The reader's object parser: turns the text of a classic PDF file (header, lines, objects,
// streams) into objects of the object model. The document's loader points it at the start of an
// object, a cross-reference section or a trailer and asks for the next line or object.
//
// The input stream is borrowed and must outlive the parser; its size is taken once, at
// construction, and it must not change while the parser reads it. Reads are buffered: the
// parser keeps its own position, which is what Position() reports and SetPosition() moves, and
// leaves the stream's own position wherever the last buffer refill put it.
//
// Every object made here is direct (IsIndirect false): the loader pools and numbers the
// top-level ones. Every array element and dictionary value is a child (FParent) of its container
// and a stream's dictionary a child of its stream.
//
// The input is treated as hostile: every loop stops at the end of the input, arrays and
// dictionaries nest at most MaxNesting deep, a stream's data is bounded by the input before
// anything is allocated, and every failure raises Exception(SFileDamaged).

#include "core/PgrObjects.h"
#include <pagora/PgrClasses.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagora {

inline constexpr const char* SFileDamaged = "The file is damaged.";

// Raises Exception(SFileDamaged).
[[noreturn]] void RaiseFileDamaged();

class TPgrParser {
public:
    // Deepest nesting of arrays and dictionaries inside one object.
    static constexpr int MaxNesting = 256;
    // Object numbers a reference or an object header may carry.
    static constexpr int MaxObjectNumber = 8388607;
    static constexpr int MaxGeneration = 65535;

    // Finds an indirect object for a stream's /Length reference: the byte offset of its object
    // header, or nullopt when the file holds no such object (damage). The loader supplies it.
    using TLengthResolver = std::function<std::optional<std::int64_t>(const TPgrObjectNumber&)>;

    explicit TPgrParser(TStream& input);
    TPgrParser(const TPgrParser&) = delete;
    TPgrParser& operator=(const TPgrParser&) = delete;

    std::int64_t Size() const { return FSize; }
    std::int64_t Position() const { return FPos; }
    // Any position from 0 to Size(); others are damage.
    void SetPosition(std::int64_t pos);
    bool AtEnd() const { return FPos >= FSize; }
    void SetLengthResolver(TLengthResolver resolver) { FLengthResolver = std::move(resolver); }

    // ---- lines ----

    // The first line of the input; leaves the position after it.
    std::string ReadHeaderLine();
    // The bytes up to the next CR, LF or CR LF, which is consumed; the rest of the input when no
    // line end follows; empty at the end of the input.
    std::string ReadLine();
    // The line that holds the current position. Leaves the position on the last byte before the
    // line-end bytes (and other control bytes) that precede the line, so repeated calls return
    // the lines from the end of the input towards its start. False, with line untouched, once the
    // first line has been returned.
    bool ReadLineBackward(std::string& line);
    // Moves past the next occurrence of word, compared ignoring ASCII case; false, at the end of
    // the input, when there is none.
    bool SkipPastWord(std::string_view word);

    // ---- objects ----

    // The object header "N G obj" at the current position, without moving it. Damage unless both
    // numbers are in range.
    TPgrObjectNumber ReadObjectHeader();

    // The kind of the object that starts at the current position, leaving the position at its
    // first token. With headerMode the position is at an object header, which is skipped, and a
    // dictionary followed by the keyword stream is classified otStream.
    TPgrObjectType ClassifyObject(bool headerMode);

    // Parses an object of the kind ClassifyObject gave. Returns nullptr for the linearization
    // parameter dictionary of a linearized file, which the loader drops.
    TPgrObjectPtr ParseObject(TPgrObjectType type);

    std::unique_ptr<TPgrBooleanObject> ParseBoolean();
    // Integers are held exactly (64-bit); reals as 32-bit floats, from at most 8 decimals.
    std::unique_ptr<TPgrNumericObject> ParseNumber();
    // A literal string (escapes, octal codes, line continuations and balanced parentheses
    // decoded) or a hexadecimal one (its digits, blanks removed, IsHexadecimal set).
    std::unique_ptr<TPgrStringObject> ParseString();
    // A name, without its slash, "#" escapes decoded (a "#" without two hexadecimal digits after
    // it stays as it is): the writer escapes the bytes again, so the name reads back the same.
    std::unique_ptr<TPgrNameObject> ParseName();
    std::unique_ptr<TPgrNullObject> ParseNull();
    std::unique_ptr<TPgrArrayObject> ParseArray();
    std::unique_ptr<TPgrDictionaryObject> ParseDictionary();
    // "N G R": a reference; damage when a number is out of range.
    std::unique_ptr<TPgrLink> ParseLink();
    // A stream: its dictionary, then /Length raw bytes after the keyword stream and its line
    // end. An indirect /Length is read through the length resolver and stored into the
    // dictionary as a direct number (moved to the end of the dictionary). When the keyword
    // endstream does not follow those bytes (after white space), the data is instead everything
    // up to the next endstream, less the line end before it, and /Length is set to its size;
    // with no endstream after the data the file is damaged.
    std::unique_ptr<TPgrStreamObject> ParseStream();

    // Skips white space and comments.
    void SkipBlanks();

private:
    int ByteAt(std::int64_t p);                 // -1 outside the input
    int Peek() { return ByteAt(FPos); }
    int Get();
    void Fill(std::int64_t p);
    void ReadRaw(unsigned char* dest, std::int64_t count);

    // The bytes from the position to at most limit ahead that the buffer holds, at least one
    // when the position is inside the input (the buffer is filled when it does not hold it).
    std::int64_t Buffered(std::int64_t limit);
    std::string ReadToken();                    // a bare token; empty at a delimiter or the end
    std::int64_t TokenEnd(std::int64_t p);      // where the bare token at p ends
    std::string ReadNameText();                 // a name's bytes after its slash, decoded
    bool ReferenceFollows();
    std::int64_t ReadInteger(std::int64_t minValue, std::int64_t maxValue);
    TPgrObjectPtr ParseValue(TPgrObject* parent, int depth);
    TPgrObjectPtr ParseKind(TPgrObjectType type, TPgrObject* parent, int depth);
    std::unique_ptr<TPgrArrayObject> ParseArrayAt(TPgrObject* parent, int depth);
    std::unique_ptr<TPgrDictionaryObject> ParseDictionaryAt(TPgrObject* parent, int depth);
    std::int64_t ReadLengthAt(std::int64_t offset, const TPgrObjectNumber& id);
    bool EndStreamAt(std::int64_t p);          // the keyword endstream, after white space, at p
    std::int64_t FindEndStream(std::int64_t from);  // where endstream next begins; -1: nowhere

    // Searches for endstream made so far: where each started, and what it found (-1: nothing).
    std::map<std::int64_t, std::int64_t> FEndSearches;
    TStream& FInput;
    std::int64_t FSize = 0;
    std::int64_t FPos = 0;
    bool FBackwardDone = false;
    std::vector<unsigned char> FBuf;
    std::int64_t FBufStart = 0;
    std::int64_t FBufLen = 0;
    TLengthResolver FLengthResolver;
    bool FResolvingLength = false;

    // A dictionary that ClassifyObject parsed to look past it; reused by the parse that follows.
    std::unique_ptr<TPgrDictionaryObject> FPendingDict;
    std::int64_t FPendingStart = -1;
    std::int64_t FPendingEnd = -1;
};

}  // namespace pagora
