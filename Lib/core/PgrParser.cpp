#include "core/PgrParser.h"
#include "core/PgrSyntax.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace pagora {

namespace {

constexpr std::int64_t kBufferSize = 1 << 16;
// Bytes searched at once for a line end or the start of a word: enough for most lines, and
// small enough that a byte searched for and not found is not sought through the whole buffer
// again and again.
constexpr std::int64_t kScanStep = 256;
// Keys of a dictionary compared one by one before they are looked up in a table.
constexpr std::size_t kFewKeys = 16;
// A bare token (number or keyword) longer than this cannot be valid.
constexpr std::size_t kMaxTokenLength = 1024;

// Byte classes of PDF syntax, one table look-up per byte: the parser tests every byte it reads
// against them, and a chain of comparisons per byte was most of its work.
enum : unsigned char { kWhite = 1, kDelimiter = 2, kDigit = 4 };

constexpr std::array<unsigned char, 256> MakeClasses() {
    std::array<unsigned char, 256> classes{};
    // The six white-space bytes.
    for (int c : {0, 9, 10, 12, 13, 32}) classes[static_cast<std::size_t>(c)] = kWhite;
    for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
        classes[static_cast<unsigned char>(c)] = kDelimiter;
    for (int c = '0'; c <= '9'; ++c) classes[static_cast<std::size_t>(c)] = kDigit;
    return classes;
}
constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

// The class bits of c; none for -1 (outside the input).
unsigned ClassOf(int c) { return static_cast<unsigned>(c) < 256 ? kClasses[static_cast<std::size_t>(c)] : 0u; }

bool IsWhite(int c) { return (ClassOf(c) & kWhite) != 0; }

// A byte that may belong to a bare token or a name.
bool IsRegular(int c) { return c >= 0 && (ClassOf(c) & (kWhite | kDelimiter)) == 0; }

bool IsDigit(int c) { return (ClassOf(c) & kDigit) != 0; }

int LowerAscii(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsDigit(static_cast<unsigned char>(c)); });
}

}  // namespace

void RaiseFileDamaged() { throw Exception(SFileDamaged); }

TPgrParser::TPgrParser(TStream& input) : FInput(input) {
    try {
        FSize = FInput.Size();
    } catch (const Exception&) {
        RaiseFileDamaged();
    }
    if (FSize < 0) RaiseFileDamaged();
}

void TPgrParser::SetPosition(std::int64_t pos) {
    if (pos < 0 || pos > FSize) RaiseFileDamaged();
    FPos = pos;
    FBackwardDone = false;
}

// ---- buffered input ----

void TPgrParser::Fill(std::int64_t p) {
    // Moving backwards fills the window that ends at p, so line-by-line reading from the end of
    // the input does not refill for every byte.
    std::int64_t start = p;
    if (FBufLen > 0 && p < FBufStart) start = std::max<std::int64_t>(0, p - kBufferSize + 1);
    const std::int64_t want = std::min(kBufferSize, FSize - start);
    // The buffer grows to what is read, so a small input never costs a full-size buffer.
    if (want > 0 && FBuf.size() < static_cast<std::size_t>(want)) FBuf.resize(static_cast<std::size_t>(want));
    std::int64_t got = 0;
    try {
        FInput.Seek(start, soBeginning);
        while (got < want) {
            const std::size_t n = FInput.Read(FBuf.data() + got, static_cast<std::size_t>(want - got));
            if (n == 0) break;
            got += static_cast<std::int64_t>(n);
        }
    } catch (const Exception&) {
        got = 0;
    }
    FBufStart = start;
    FBufLen = got;
    // The stream is shorter than it said it was.
    if (p >= FBufStart + FBufLen) RaiseFileDamaged();
}

int TPgrParser::ByteAt(std::int64_t p) {
    // Every byte read comes through here: a byte inside the buffer costs one comparison (a
    // position before the buffer wraps around to a large offset).
    const std::uint64_t offset = static_cast<std::uint64_t>(p) - static_cast<std::uint64_t>(FBufStart);
    if (offset < static_cast<std::uint64_t>(FBufLen)) return FBuf[static_cast<std::size_t>(offset)];
    if (p < 0 || p >= FSize) return -1;
    Fill(p);
    return FBuf[static_cast<std::size_t>(p - FBufStart)];
}

int TPgrParser::Get() {
    const int c = ByteAt(FPos);
    if (c >= 0) ++FPos;
    return c;
}

void TPgrParser::ReadRaw(unsigned char* dest, std::int64_t count) {
    if (count < 0 || count > FSize - FPos) RaiseFileDamaged();
    while (count > 0) {
        if (FPos >= FBufStart && FPos < FBufStart + FBufLen) {
            const std::int64_t n = std::min(count, FBufStart + FBufLen - FPos);
            std::memcpy(dest, FBuf.data() + (FPos - FBufStart), static_cast<std::size_t>(n));
            dest += n;
            FPos += n;
            count -= n;
        } else if (count >= kBufferSize) {
            // Large data goes straight from the stream into its destination.
            try {
                FInput.Seek(FPos, soBeginning);
                FInput.ReadBuffer(dest, static_cast<std::size_t>(count));
            } catch (const Exception&) {
                RaiseFileDamaged();
            }
            FPos += count;
            count = 0;
        } else {
            Fill(FPos);
        }
    }
}

// ---- lines ----

std::string TPgrParser::ReadHeaderLine() {
    SetPosition(0);
    return ReadLine();
}

std::int64_t TPgrParser::Buffered(std::int64_t limit) {
    ByteAt(FPos);
    return std::min({limit, FBufStart + FBufLen - FPos, FSize - FPos});
}

std::string TPgrParser::ReadLine() {
    std::string line;
    // A step at a time, the line end is found by memchr and the bytes before it appended at once.
    while (FPos < FSize) {
        const std::int64_t n = Buffered(kScanStep);
        const unsigned char* from = FBuf.data() + (FPos - FBufStart);
        const auto* lf = static_cast<const unsigned char*>(std::memchr(from, '\n', static_cast<std::size_t>(n)));
        const std::size_t upTo = lf ? static_cast<std::size_t>(lf - from) : static_cast<std::size_t>(n);
        const auto* cr = static_cast<const unsigned char*>(std::memchr(from, '\r', upTo));
        const std::size_t length = cr ? static_cast<std::size_t>(cr - from) : upTo;
        line.append(reinterpret_cast<const char*>(from), length);
        FPos += static_cast<std::int64_t>(length);
        if (cr) {
            ++FPos;
            if (Peek() == '\n') ++FPos;
            break;
        }
        if (lf) {
            ++FPos;
            break;
        }
    }
    return line;
}

bool TPgrParser::ReadLineBackward(std::string& line) {
    if (FBackwardDone || FSize == 0) return false;
    const std::int64_t p = std::min(FPos, FSize - 1);
    std::int64_t q = p;
    while (q >= 0) {
        const int c = ByteAt(q);
        if (c == '\r' || c == '\n') break;
        --q;
    }
    const std::int64_t lineStart = q + 1;
    FPos = lineStart;
    line = ReadLine();
    std::int64_t before = lineStart - 1;
    while (before >= 0 && ByteAt(before) < 32) --before;
    if (before < 0) {
        FPos = 0;
        FBackwardDone = true;
    } else {
        FPos = before;
    }
    return true;
}

bool TPgrParser::SkipPastWord(std::string_view word) {
    const auto len = static_cast<std::int64_t>(word.size());
    // The word's first byte in either case, found by memchr a step at a time; the rest is compared
    // only where it matches.
    const int lower = len > 0 ? LowerAscii(static_cast<unsigned char>(word[0])) : -1;
    const int upper = lower >= 'a' && lower <= 'z' ? lower - 32 : lower;
    while (FPos + len <= FSize) {
        if (len > 0) {
            const std::int64_t n = Buffered(std::min(kScanStep, FSize - len + 1 - FPos));
            const unsigned char* from = FBuf.data() + (FPos - FBufStart);
            const auto* hit = static_cast<const unsigned char*>(std::memchr(from, lower, static_cast<std::size_t>(n)));
            const std::size_t upTo = hit ? static_cast<std::size_t>(hit - from) : static_cast<std::size_t>(n);
            if (const void* other = upper != lower ? std::memchr(from, upper, upTo) : nullptr)
                hit = static_cast<const unsigned char*>(other);
            if (!hit) {
                FPos += n;
                continue;
            }
            FPos += hit - from;
        }
        std::int64_t i = 0;
        while (i < len && LowerAscii(ByteAt(FPos + i)) == LowerAscii(static_cast<unsigned char>(word[static_cast<std::size_t>(i)])))
            ++i;
        if (i == len) {
            FPos += len;
            return true;
        }
        ++FPos;
    }
    FPos = FSize;
    return false;
}

// ---- tokens ----

void TPgrParser::SkipBlanks() {
    for (;;) {
        const int c = Peek();
        if (IsWhite(c)) {
            ++FPos;
        } else if (c == '%') {
            // A comment runs to the end of its line.
            for (int d = Get(); d >= 0 && d != '\r' && d != '\n'; d = Get()) {
            }
        } else {
            return;
        }
    }
}

std::int64_t TPgrParser::TokenEnd(std::int64_t p) {
    const std::int64_t start = p;
    while (IsRegular(ByteAt(p))) {
        if (p - start >= static_cast<std::int64_t>(kMaxTokenLength)) RaiseFileDamaged();
        ++p;
    }
    return p;
}

std::string TPgrParser::ReadToken() {
    std::string token;
    while (IsRegular(Peek())) {
        if (token.size() >= kMaxTokenLength) RaiseFileDamaged();
        token.push_back(static_cast<char>(Get()));
    }
    return token;
}

std::int64_t TPgrParser::ReadInteger(std::int64_t minValue, std::int64_t maxValue) {
    SkipBlanks();
    const std::string token = ReadToken();
    if (!AllDigits(token)) RaiseFileDamaged();
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size() || value < minValue || value > maxValue)
        RaiseFileDamaged();
    return value;
}

// Two numbers and the keyword R, read ahead without moving the input. The first token may carry
// a sign or a point so that a malformed reference is reported as damage instead of being read as
// two loose numbers.
// Every number of an array is looked at here before it is parsed, so the tokens are checked in
// place instead of being copied out.
bool TPgrParser::ReferenceFollows() {
    const std::int64_t start = FPos;
    bool result = false;
    const std::int64_t firstEnd = TokenEnd(start);
    bool numberLike = firstEnd > start;
    for (std::int64_t p = start; p < firstEnd && numberLike; ++p) {
        const int c = ByteAt(p);
        numberLike = IsDigit(c) || c == '-' || c == '+' || c == '.';
    }
    if (numberLike) {
        FPos = firstEnd;
        SkipBlanks();
        const std::int64_t secondStart = FPos;
        const std::int64_t secondEnd = TokenEnd(secondStart);
        bool digits = secondEnd > secondStart;
        for (std::int64_t p = secondStart; p < secondEnd && digits; ++p) digits = IsDigit(ByteAt(p));
        if (digits) {
            FPos = secondEnd;
            SkipBlanks();
            result = Peek() == 'R' && !IsRegular(ByteAt(FPos + 1));
        }
    }
    FPos = start;
    return result;
}

// ---- objects ----

TPgrObjectNumber TPgrParser::ReadObjectHeader() {
    const std::int64_t start = FPos;
    TPgrObjectNumber id;
    id.ObjectNumber = static_cast<int>(ReadInteger(1, MaxObjectNumber));
    id.GenerationNumber = static_cast<int>(ReadInteger(0, MaxGeneration));
    SkipBlanks();
    if (!(Get() == 'o' && Get() == 'b' && Get() == 'j') || IsRegular(Peek())) RaiseFileDamaged();
    FPos = start;
    return id;
}

TPgrObjectType TPgrParser::ClassifyObject(bool headerMode) {
    FPendingDict.reset();
    if (headerMode) {
        ReadObjectHeader();
        // The header was checked; step over it.
        ReadInteger(1, MaxObjectNumber);
        ReadInteger(0, MaxGeneration);
        SkipBlanks();
        FPos += 3;
    }
    SkipBlanks();
    const std::int64_t start = FPos;
    const int c = Peek();
    switch (c) {
        case -1:
            RaiseFileDamaged();
        case '/':
            return otName;
        case '(':
            return otString;
        case '[':
            return otArray;
        case '<':
            if (ByteAt(FPos + 1) != '<') return otString;
            if (headerMode) {
                // Only what follows the dictionary tells a stream from a dictionary. The parsed
                // dictionary is kept for the ParseObject call that comes next.
                auto dict = ParseDictionaryAt(nullptr, 0);
                const std::int64_t end = FPos;
                SkipBlanks();
                static constexpr char kStream[] = "stream";
                bool isStream = true;
                for (std::int64_t i = 0; i < 6; ++i)
                    if (ByteAt(FPos + i) != kStream[i]) isStream = false;
                if (isStream && IsRegular(ByteAt(FPos + 6))) isStream = false;
                FPendingDict = std::move(dict);
                FPendingStart = start;
                FPendingEnd = end;
                FPos = start;
                return isStream ? otStream : otDictionary;
            }
            return otDictionary;
        default:
            break;
    }
    if (ReferenceFollows()) return otLink;
    // The keywords below start with a letter; a number is told by its first byte without
    // reading its token once more.
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') return otNumeric;
    const std::string token = ReadToken();
    FPos = start;
    if (token == "null") return otNull;
    if (token == "true" || token == "false") return otBoolean;
    // An object with nothing between its header and endobj is the null object.
    if (headerMode && token == "endobj") return otNull;
    return otNumeric;
}

TPgrObjectPtr TPgrParser::ParseObject(TPgrObjectType type) {
    if (type == otStream) return ParseStream();
    if (type == otDictionary) {
        auto dict = ParseDictionary();
        // The linearization parameters describe the file's old layout; the loader drops them.
        for (const auto& item : dict->Items)
            if (SameTextAscii(item.Key, "Linearized")) return nullptr;
        return dict;
    }
    return ParseKind(type, nullptr, 0);
}

TPgrObjectPtr TPgrParser::ParseKind(TPgrObjectType type, TPgrObject* parent, int depth) {
    switch (type) {
        case otBoolean: return ParseBoolean();
        case otNumeric: return ParseNumber();
        case otString: return ParseString();
        case otName: return ParseName();
        case otArray: return ParseArrayAt(parent, depth);
        case otDictionary: return ParseDictionaryAt(parent, depth);
        case otNull: return ParseNull();
        case otLink: return ParseLink();
        case otStream: break;
    }
    RaiseFileDamaged();
}

TPgrObjectPtr TPgrParser::ParseValue(TPgrObject* parent, int depth) {
    TPgrObjectPtr value = ParseKind(ClassifyObject(false), parent, depth);
    value->FParent = parent;
    return value;
}

std::unique_ptr<TPgrBooleanObject> TPgrParser::ParseBoolean() {
    SkipBlanks();
    const std::string token = ReadToken();
    if (token != "true" && token != "false") RaiseFileDamaged();
    return std::make_unique<TPgrBooleanObject>(nullptr, token == "true");
}

std::unique_ptr<TPgrNullObject> TPgrParser::ParseNull() {
    SkipBlanks();
    const std::int64_t start = FPos;
    const std::string token = ReadToken();
    if (token == "endobj") FPos = start;  // an empty object: endobj stays for its reader
    else if (token != "null") RaiseFileDamaged();
    return std::make_unique<TPgrNullObject>();
}

std::unique_ptr<TPgrNumericObject> TPgrParser::ParseNumber() {
    SkipBlanks();
    const std::string token = ReadToken();
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    const std::size_t digitsStart = i;
    std::size_t point = std::string::npos;
    for (; i < token.size(); ++i) {
        if (token[i] == '.' && point == std::string::npos) point = i;
        else if (!IsDigit(static_cast<unsigned char>(token[i]))) RaiseFileDamaged();
    }
    auto number = std::make_unique<TPgrNumericObject>(nullptr);
    if (point == std::string::npos) {
        // An integer: exact, so that lengths and offsets keep every digit.
        if (digitsStart == token.size()) RaiseFileDamaged();
        std::int64_t value = 0;
        const char* first = token.data() + digitsStart;
        const char* last = token.data() + token.size();
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end != last) RaiseFileDamaged();
        number->SetInteger(negative ? -value : value);
        return number;
    }
    // A real: the integer part and at most eight decimals.
    double whole = 0;
    for (std::size_t k = digitsStart; k < point; ++k) whole = whole * 10 + (token[k] - '0');
    double fraction = 0, scale = 1;
    for (std::size_t k = point + 1; k < token.size() && k <= point + 8; ++k) {
        fraction = fraction * 10 + (token[k] - '0');
        scale *= 10;
    }
    double value = whole + fraction / scale;
    if (negative) value = -value;
    if (!(std::fabs(value) <= FLT_MAX)) RaiseFileDamaged();
    number->SetValue(static_cast<float>(value));
    return number;
}

std::unique_ptr<TPgrStringObject> TPgrParser::ParseString() {
    SkipBlanks();
    const int open = Get();
    std::string value;
    if (open == '<') {
        for (;;) {
            const int c = Get();
            if (c == '>') break;
            if (IsWhite(c)) continue;
            if (PgrHexDigit(c) < 0) RaiseFileDamaged();  // also the end of the input
            value.push_back(static_cast<char>(c));
        }
        return std::make_unique<TPgrStringObject>(nullptr, std::move(value), true);
    }
    if (open != '(') RaiseFileDamaged();
    std::int64_t depth = 1;
    for (;;) {
        int c = Get();
        switch (c) {
            case -1:
                RaiseFileDamaged();
            case '(':
                ++depth;
                break;
            case ')':
                if (--depth == 0) return std::make_unique<TPgrStringObject>(nullptr, std::move(value), false);
                break;
            case '\r':
                // An end of line inside a string reads as one LF, whatever its bytes.
                if (Peek() == '\n') ++FPos;
                c = '\n';
                break;
            case '\\':
                c = Get();
                switch (c) {
                    case -1: RaiseFileDamaged();
                    case 'n': c = '\n'; break;
                    case 'r': c = '\r'; break;
                    case 't': c = '\t'; break;
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    case '\r':
                        if (Peek() == '\n') ++FPos;
                        continue;  // a line continuation adds nothing
                    case '\n':
                        continue;
                    default:
                        if (c >= '0' && c <= '7') {
                            int code = c - '0';
                            for (int k = 0; k < 2 && Peek() >= '0' && Peek() <= '7'; ++k) code = code * 8 + (Get() - '0');
                            c = code & 0xFF;
                        }
                        // Any other escaped byte stands for itself.
                        break;
                }
                break;
            default:
                break;
        }
        value.push_back(static_cast<char>(c));
    }
}

std::unique_ptr<TPgrNameObject> TPgrParser::ParseName() { return std::make_unique<TPgrNameObject>(nullptr, ReadNameText()); }

std::string TPgrParser::ReadNameText() {
    SkipBlanks();
    if (Get() != '/') RaiseFileDamaged();
    std::string value;
    while (IsRegular(Peek())) value.push_back(static_cast<char>(Get()));
    // "#" and two hexadecimal digits stand for the byte they spell, so a name holds the same
    // bytes however its writer escaped them, and is written back with the writer's escapes. A
    // "#" without two digits after it stands for itself.
    if (value.find('#') == std::string::npos) return value;
    std::string decoded;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const bool escape = value[i] == '#' && i + 2 < value.size();
        const int high = escape ? PgrHexDigit(static_cast<unsigned char>(value[i + 1])) : -1;
        const int low = escape ? PgrHexDigit(static_cast<unsigned char>(value[i + 2])) : -1;
        if (high >= 0 && low >= 0) {
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            decoded.push_back(value[i]);
        }
    }
    return decoded;
}

std::unique_ptr<TPgrLink> TPgrParser::ParseLink() {
    TPgrObjectNumber id;
    id.ObjectNumber = static_cast<int>(ReadInteger(1, MaxObjectNumber));
    id.GenerationNumber = static_cast<int>(ReadInteger(0, MaxGeneration));
    SkipBlanks();
    if (ReadToken() != "R") RaiseFileDamaged();
    return std::make_unique<TPgrLink>(id);
}

std::unique_ptr<TPgrArrayObject> TPgrParser::ParseArray() { return ParseArrayAt(nullptr, 0); }

std::unique_ptr<TPgrArrayObject> TPgrParser::ParseArrayAt(TPgrObject* parent, int depth) {
    if (depth > MaxNesting) RaiseFileDamaged();
    SkipBlanks();
    if (Get() != '[') RaiseFileDamaged();
    auto array = std::make_unique<TPgrArrayObject>(parent);
    for (;;) {
        SkipBlanks();
        if (Peek() == ']') {
            ++FPos;
            return array;
        }
        array->AddObject(ParseValue(array.get(), depth + 1));
    }
}

std::unique_ptr<TPgrDictionaryObject> TPgrParser::ParseDictionary() {
    SkipBlanks();
    if (FPendingDict && FPos == FPendingStart) {
        FPos = FPendingEnd;
        return std::move(FPendingDict);
    }
    FPendingDict.reset();
    return ParseDictionaryAt(nullptr, 0);
}

std::unique_ptr<TPgrDictionaryObject> TPgrParser::ParseDictionaryAt(TPgrObject* parent, int depth) {
    if (depth > MaxNesting) RaiseFileDamaged();
    SkipBlanks();
    if (Get() != '<' || Get() != '<') RaiseFileDamaged();
    auto dict = std::make_unique<TPgrDictionaryObject>(parent);
    // A repeated key replaces its earlier value in place. The few keys of most dictionaries are
    // compared one by one; past kFewKeys their positions go into a table, so that a dictionary
    // of many keys is still read in linear time.
    std::unordered_map<std::string, std::size_t> seen;
    for (;;) {
        SkipBlanks();
        const int c = Peek();
        if (c == '>') {
            ++FPos;
            if (Get() != '>') RaiseFileDamaged();
            return dict;
        }
        if (c != '/') RaiseFileDamaged();
        std::string key = ReadNameText();
        TPgrObjectPtr value = ParseValue(dict.get(), depth + 1);
        if (!value) continue;
        std::vector<TPgrDictionaryItem>& items = dict->Items;
        std::size_t at = items.size();
        if (items.size() <= kFewKeys) {
            for (std::size_t i = 0; i < items.size() && at == items.size(); ++i)
                if (items[i].Key == key) at = i;
        } else {
            if (seen.empty())
                for (std::size_t i = 0; i < items.size(); ++i) seen.emplace(items[i].Key, i);
            at = seen.emplace(key, items.size()).first->second;
        }
        if (at == items.size())
            items.push_back(TPgrDictionaryItem{std::move(key), std::move(value)});
        else
            items[at].Value = std::move(value);
    }
}

std::int64_t TPgrParser::ReadLengthAt(std::int64_t offset, const TPgrObjectNumber& id) {
    const std::int64_t back = FPos;
    SetPosition(offset);
    if (!(ReadObjectHeader() == id)) RaiseFileDamaged();
    if (ClassifyObject(true) != otNumeric) RaiseFileDamaged();
    auto number = ParseNumber();
    if (!number->IsInteger()) RaiseFileDamaged();
    SetPosition(back);
    return number->AsInteger();
}

bool TPgrParser::EndStreamAt(std::int64_t p) {
    while (IsWhite(ByteAt(p))) ++p;
    for (const char c : std::string_view("endstream"))
        if (ByteAt(p++) != static_cast<unsigned char>(c)) return false;
    return true;
}

std::int64_t TPgrParser::FindEndStream(std::int64_t from) {
    // A search that started at s and found the word at e (or -1: not before the end) tells that
    // no occurrence starts in [s, e); a later search from inside that span has the same answer,
    // and one from before it stops where it begins. So however many objects lead into the same
    // bytes, each byte is searched once.
    auto next = FEndSearches.upper_bound(from);
    if (next != FEndSearches.begin()) {
        const auto& [start, found] = *std::prev(next);
        if (found < 0 || from <= found) return found;
    }
    const std::int64_t limit = next == FEndSearches.end() ? FSize : next->first;
    static constexpr std::string_view kWord = "endstream";
    std::int64_t found = next == FEndSearches.end() ? -1 : next->second;
    for (std::int64_t p = from; p < limit; ++p) {
        std::size_t i = 0;
        while (i < kWord.size() && ByteAt(p + static_cast<std::int64_t>(i)) == static_cast<unsigned char>(kWord[i])) ++i;
        if (i == kWord.size()) {
            found = p;
            break;
        }
    }
    FEndSearches.emplace(from, found);
    return found;
}

std::unique_ptr<TPgrStreamObject> TPgrParser::ParseStream() {
    auto dict = ParseDictionary();
    auto stream = std::make_unique<TPgrStreamObject>(nullptr);
    dict->FParent = stream.get();
    stream->Dictionary = std::move(dict);
    TPgrDictionaryObject& d = *stream->Dictionary;

    std::int64_t length = -1;
    TPgrObject* lengthValue = d.ValueOf("Length");
    if (auto* link = dynamic_cast<TPgrLink*>(lengthValue)) {
        if (!FLengthResolver) RaiseFileDamaged();
        const TPgrObjectNumber id = link->Value;
        const std::optional<std::int64_t> offset = FLengthResolver(id);
        if (!offset) RaiseFileDamaged();
        length = ReadLengthAt(*offset, id);
        auto number = std::make_unique<TPgrNumericObject>(&d);
        number->SetInteger(length);
        d.ReplaceValue("Length", std::move(number));
    } else if (auto* number = dynamic_cast<TPgrNumericObject*>(lengthValue)) {
        if (!number->IsInteger() && !(std::fabs(number->Value()) < 9e15f)) RaiseFileDamaged();
        length = number->AsInteger();
    } else {
        RaiseFileDamaged();
    }
    if (length < 0) RaiseFileDamaged();

    // The keyword stream, then its end of line: CR LF, LF, or a lone CR.
    SkipBlanks();
    static constexpr char kStream[] = "stream";
    for (int i = 0; i < 6; ++i)
        if (Get() != kStream[i]) RaiseFileDamaged();
    if (IsRegular(Peek())) RaiseFileDamaged();
    while (Peek() == ' ' || Peek() == '\t') ++FPos;
    if (Peek() == '\r') {
        ++FPos;
        if (Peek() == '\n') ++FPos;
    } else if (Peek() == '\n') {
        ++FPos;
    }

    // A /Length that does not end at the keyword endstream (cut in half by a careless editor,
    // say) would lose data or swallow what follows: the data then runs up to the next
    // endstream, without the line end in front of it. Without one the file is damaged.
    const std::int64_t start = FPos;
    if (length > FSize - start || !EndStreamAt(start + length)) {
        const std::int64_t end = FindEndStream(start);
        if (end < 0) RaiseFileDamaged();
        length = end - start;
        if (length > 0 && ByteAt(start + length - 1) == '\n') --length;
        if (length > 0 && ByteAt(start + length - 1) == '\r') --length;
    }
    stream->SetLength(length);
    stream->Stream.SetSize(length);
    ReadRaw(stream->Stream.Memory(), length);
    stream->Stream.SetPosition(0);
    return stream;
}

}  // namespace pagora
