// The object parser: values, strings, nesting, streams, lines, and damaged input.
#include "core/PgrParser.h"

#include "support/PgrLoadTools.h"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <map>

using namespace pagora;
using pgrtest::Describe;

namespace {

// Holds the bytes a parser reads. The tests declare it before the parser, so it is destroyed after
// it.
struct Input {
    explicit Input(const std::string& text) {
        stream.WriteString(text);
        // Rewinds after writing, so a parser made on the stream starts at the first byte of the
        // text.
        stream.SetPosition(0);
    }
    TMemoryStream stream;
};

// Every value's parent is the container that holds it; a stream's dictionary has the stream.
void ExpectParents(const TPgrObject& obj) {
    if (obj.ObjectType == otArray) {
        for (const auto& item : static_cast<const TPgrArrayObject&>(obj).Items) {
            EXPECT_EQ(item->FParent, &obj);
            ExpectParents(*item);
        }
    } else if (obj.ObjectType == otDictionary) {
        for (const auto& item : static_cast<const TPgrDictionaryObject&>(obj).Items) {
            // The key is added to the message because a nested failure would otherwise not tell
            // which entry has the wrong parent.
            EXPECT_EQ(item.Value->FParent, &obj) << item.Key;
            ExpectParents(*item.Value);
        }
    } else if (obj.ObjectType == otStream) {
        const auto& s = static_cast<const TPgrStreamObject&>(obj);
        EXPECT_EQ(s.Dictionary->FParent, &obj);
        ExpectParents(*s.Dictionary);
    }
    // Checked at each level of the recursion, links included. An object parsed behind a header
    // such as 12 0 obj also comes back unmarked, so the parse itself does not set the flag.
    EXPECT_FALSE(obj.IsIndirect);
}

// Classifies and parses the object at the start of text.
struct Parsed {
    // The kind is kept apart from the object because the parser may classify an object and still
    // return null for it, as it does for a dictionary with a Linearized key.
    TPgrObjectType kind;
    TPgrObjectPtr obj;
    std::int64_t end;  // the position after the parse
};
// Classification comes first because its result tells ParseObject what to build. With headerMode
// set, the text must begin with an object header, which ClassifyObject consumes. The input and the
// parser are gone on return, so the object has to stand without them.
Parsed ParseOne(const std::string& text, bool headerMode) {
    Input in(text);
    TPgrParser parser(in.stream);
    Parsed result;
    result.kind = parser.ClassifyObject(headerMode);
    result.obj = parser.ParseObject(result.kind);
    result.end = parser.Position();
    return result;
}

// Passes only if f throws an Exception with exactly the text SFileDamaged. Returning normally or
// throwing another standard exception is recorded as a failure, and ADD_FAILURE lets the caller's
// loop go on to its next input.
void ExpectDamaged(const std::function<void()>& f, const std::string& what) {
    try {
        f();
        ADD_FAILURE() << "no error for " << what;
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), SFileDamaged) << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "foreign error " << e.what() << " for " << what;
    }
}

}  // namespace

// One value at the start of the input: its kind, its object, and what the parse leaves unread.
TEST(PgrParseValues, ReadsEveryKindAndStopsRightAfterIt) {
    // The object column is the text Describe gives, where a leading r marks a real: 4. becomes r4,
    // while +7 becomes plain 7. A reference needs lookahead, and the parser must give it back when
    // it fails: 12 0 Rx yields the number 12 and leaves " 0 Rx" unread, and in [12 0 R 5 6 7 R]
    // the 5 stays a number while 6 7 R is a link.
    const struct {
        std::string input;
        TPgrObjectType kind;
        std::string object;
        std::string rest;
    } cases[] = {
        {"true ", otBoolean, "true", " "},
        {"false]", otBoolean, "false", "]"},
        {"null/A", otNull, "null", "/A"},
        {"+7 ", otNumeric, "7", " "},
        {"-3.62/X", otNumeric, "r-3.62", "/X"},
        {"0.123456789", otNumeric, "r0.12345678", ""},
        {".5", otNumeric, "r0.5", ""},
        {"4.", otNumeric, "r4", ""},
        {"-.25", otNumeric, "r-0.25", ""},
        // Integers are exact beyond what a float holds: lengths and offsets depend on it.
        {"9007199254740993", otNumeric, "9007199254740993", ""},
        {"-2147483649", otNumeric, "-2147483649", ""},
        // Escapes are decoded, in either case; a '#' without two hexadecimal digits stands for itself.
        {"/Name#20x(", otName, "/Name x", "("},
        {"/a#2fb#2F#25 ", otName, "/a/b/%", " "},
        {"/Odd#2x#4", otName, "/Odd#2x#4", ""},
        {"/A\tB", otName, "/A", "\tB"},
        {"/ ", otName, "/", " "},
        {"/Type/Page", otName, "/Type", "/Page"},
        {"12 0 R]", otLink, "12 0 R", "]"},
        {"12 0 %note\n R/X", otLink, "12 0 R", "/X"},
        {"12 0 Rx", otNumeric, "12", " 0 Rx"},
        {"[12 0 R 5 6 7 R]", otArray, "[12 0 R 5 6 7 R]", ""},
        {"[1 2 3]x", otArray, "[1 2 3]", "x"},
        {"[]", otArray, "[]", ""},
        {"[[][[]]]", otArray, "[[] [[]]]", ""},
        {"[/a(b)<0A>[true]<</K 1>>null]", otArray, "[/a (b) <0A> [true] <</K 1>> null]", ""},
        {"<<>>", otDictionary, "<<>>", ""},
        {"<< \r\n >> ", otDictionary, "<<>>", " "},
        {"<</A null>>/B", otDictionary, "<</A null>>", "/B"},
        {"<</A 1/A 2/B 3>>", otDictionary, "<</A 2 /B 3>>", ""},
        {"<</CA 1/ca 0.5/CA 3>>", otDictionary, "<</CA 3 /ca r0.5>>", ""},
        {"<</Type/Page/Kids[1 0 R 2 0 R]/Count 2>>", otDictionary, "<</Type /Page /Kids [1 0 R 2 0 R] /Count 2>>", ""},
        {"<</A 1 % a comment >> (\n/B 2>>", otDictionary, "<</A 1 /B 2>>", ""},
        {"%comment\r\n  /N", otName, "/N", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Parsed p = ParseOne(c.input, false);
        EXPECT_EQ(p.kind, c.kind);
        // ASSERT rather than EXPECT, since the next line dereferences the pointer.
        ASSERT_NE(p.obj, nullptr);
        EXPECT_EQ(Describe(*p.obj), c.object);
        // Turns the end position into the unread text, so one byte too many or too few shows up in
        // the message. At the very end substr gives an empty string.
        EXPECT_EQ(c.input.substr(static_cast<std::size_t>(p.end)), c.rest);
        ExpectParents(*p.obj);
    }
}

// A repeated key replaces its value in place, in a dictionary of a few keys as in one of many.
TEST(PgrParseValues, RepeatedKeysReplaceInPlace) {
    // Runs from a few keys to many, with 16 and 17 as neighbours, because the result must not
    // depend on the size. For 3 keys the input is <</K0 0/K1 1/K2 2/K0 100/K2 102>> and the
    // expected text <</K0 100 /K1 1 /K2 102>>.
    for (const int keys : {3, 16, 17, 40}) {
        SCOPED_TRACE(keys);
        std::string text = "<<", expected = "<<";
        for (int i = 0; i < keys; ++i) {
            text += "/K" + std::to_string(i) + " " + std::to_string(i);
            // The first and last keys are the ones repeated below, so they expect 100 + i. The
            // last is written there as 99 + keys, which is the same number because i is keys - 1.
            expected += (i ? " /K" : "/K") + std::to_string(i) + " " + std::to_string(i == 0 || i == keys - 1 ? 100 + i : i);
        }
        text += "/K0 100/K" + std::to_string(keys - 1) + " " + std::to_string(99 + keys) + ">>";
        EXPECT_EQ(Describe(*ParseOne(text, false).obj), expected + ">>");
    }
}

// Strings as other programs write them, so a round trip keeps their text.
TEST(PgrParseValues, DecodesLiteralAndHexadecimalStrings) {
    // Describe shows unprintable bytes as \x and two digits. An octal escape takes at most three
    // digits, so \0053 is byte 5 followed by the character 3, and \400, which is 256, keeps its
    // low eight bits and gives 0. A bare line end of either kind becomes one 0A, while a line end
    // after a backslash disappears. Hexadecimal strings keep their digits as written, odd counts
    // included, and lose just the white space.
    const struct {
        std::string input;
        std::string value;
    } cases[] = {
        {"(a\\\\)", "(a\\)"},
        {"(a\\)b)", "(a)b)"},
        {"(a(b)c)", "(a(b)c)"},
        {"(((x)))", "(((x)))"},
        {"(\\(only\\))", "((only))"},
        {"(\\351t\\351)", "(\\xE9t\\xE9)"},
        {"(\\0053)", "(\\x053)"},
        {"(\\53x)", "(+x)"},
        {"(\\7)", "(\\x07)"},
        {"(\\400)", "(\\x00)"},
        {"(\\n\\r\\t\\b\\f)", "(\\x0A\\x0D\\x09\\x08\\x0C)"},
        {"(ab\\\ncd)", "(abcd)"},
        {"(ab\\\r\ncd)", "(abcd)"},
        {"(ab\\\rcd)", "(abcd)"},
        {"(a\r\nb\rc\nd)", "(a\\x0Ab\\x0Ac\\x0Ad)"},
        {"(\\q\\%)", "(q%)"},
        {"(%not a comment)", "(%not a comment)"},
        {"()", "()"},
        {"<4a 4B\r\n>", "<4a4B>"},
        {"<>", "<>"},
        {"<abc>", "<abc>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The extra text proves that the string ends at its own closing delimiter and not at the
        // end of the input.
        Input in(c.input + " /next");
        TPgrParser parser(in.stream);
        ASSERT_EQ(parser.ClassifyObject(false), otString);
        // ParseString is called directly, which works because ClassifyObject leaves the string
        // itself unread.
        auto s = parser.ParseString();
        EXPECT_EQ(Describe(*s), c.value);
        EXPECT_EQ(parser.Position(), static_cast<std::int64_t>(c.input.size()));
    }
}

TEST(PgrParseValues, MalformedInputIsDamage) {
    // The brackets balance, so depth is the one thing wrong with this input.
    const std::string deep = std::string(TPgrParser::MaxNesting + 2, '[') + std::string(TPgrParser::MaxNesting + 2, ']');
    std::string deepDict;
    for (int i = 0; i < TPgrParser::MaxNesting + 2; ++i) deepDict += "<</A ";
    // Besides broken syntax, the list covers numbers out of range: 0 and 8388608 are refused as
    // object numbers, 65536 as a generation, and twenty nines as an integer. Exponents such as 1e5
    // are refused too.
    const std::string cases[] = {
        "", "   ", "% only a comment", ")", "]", ">", "{", "<</A 1 >", "<</A 1", "<</A>>", "<<1 2>>",
        "[1 2", "[1 2 0 r]", "(abc", "(a\\", "((a)", "<4G>", "<12", "1.2.3", "--5", "+", "-", "1e5", "abc",
        "endobj", "99999999999999999999", "0 0 R", "8388608 0 R", "1 65536 R", "-3 0 R", "1.5 0 R",
        "<</A 1.5 0 R>>", deep, deepDict, std::string(5000, '1'),
    };
    for (const auto& input : cases) {
        // The label is cut to 40 characters because some inputs run to thousands.
        ExpectDamaged([&] { ParseOne(input, false); }, input.substr(0, 40));
    }
    // Nesting just inside the limit is fine.
    const std::string ok = std::string(TPgrParser::MaxNesting + 1, '[') + std::string(TPgrParser::MaxNesting + 1, ']');
    // The outermost array is not counted against the limit: MaxNesting + 1 brackets parse, and one
    // more is damage.
    EXPECT_NE(ParseOne(ok, false).obj, nullptr);
}

// Objects at an offset from the cross-reference table: the header is stepped over, and a
// dictionary followed by the keyword stream is a stream.
TEST(PgrParseObjects, HeaderModeClassifiesAndParses) {
    // One line end after the keyword stream belongs to the keyword, and the rest is data: in
    // stream\n\r\nab with length 4 the data starts with \r\n. A lone \r counts as that line end as
    // well. An object with nothing before endobj is null, and a length of 3.0 comes back as the
    // integer 3.
    const struct {
        std::string input;
        TPgrObjectType kind;
        std::string object;  // empty: the parser drops the object
    } cases[] = {
        {"12 0 obj 5 endobj", otNumeric, "5"},
        {"12 0 obj\n12 0 R\nendobj", otLink, "12 0 R"},
        {"3 1 obj<</Type/Catalog>>endobj", otDictionary, "<</Type /Catalog>>"},
        {" \r\n4 0 obj [1 0 R] endobj", otArray, "[1 0 R]"},
        {"5 0 obj endobj", otNull, "null"},
        {"6 0 obj (streamy) endobj", otString, "(streamy)"},
        {"7 0 obj <</Length 3>>\nstream\nabc\nendstream endobj", otStream, "<</Length 3>> stream abc"},
        {"7 0 obj <</Length 3>> % note\r\nstream\r\nabc\r\nendstream", otStream, "<</Length 3>> stream abc"},
        {"7 0 obj <</Length 4>>stream\n\r\nab\nendstream", otStream, "<</Length 4>> stream \r\nab"},
        {"7 0 obj <</Length 3>>stream\rabc\rendstream", otStream, "<</Length 3>> stream abc"},
        {"7 0 obj <</Length 3.0>>stream\nabc endstream", otStream, "<</Length 3>> stream abc"},
        {"7 0 obj <</Length 0>>stream\nendstream", otStream, "<</Length 0>> stream "},
        {"7 0 obj <</Length 3 /Kind /streams>> endobj", otDictionary, "<</Length 3 /Kind /streams>>"},
        {"8 0 obj <</Linearized 1/L 4000/N 2>> endobj", otDictionary, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Parsed p = ParseOne(c.input, true);
        EXPECT_EQ(p.kind, c.kind);
        if (c.object.empty()) {
            // The kind has been checked above, so the dictionary was recognised and then dropped
            // on purpose. The loop must go on here, because Describe would dereference null.
            EXPECT_EQ(p.obj, nullptr);
            continue;
        }
        ASSERT_NE(p.obj, nullptr);
        EXPECT_EQ(Describe(*p.obj), c.object);
        ExpectParents(*p.obj);
    }
}

TEST(PgrParseObjects, ObjectHeaderIsReadWithoutMoving) {
    Input in("xx\n 17 3 obj<<>>");
    TPgrParser parser(in.stream);
    // Offset 3 is the space in front of 17, so the header reader has to pass white space and still
    // report 3 as its position afterwards.
    parser.SetPosition(3);
    EXPECT_EQ(parser.ReadObjectHeader(), (TPgrObjectNumber{17, 3}));
    EXPECT_EQ(parser.Position(), 3);
    // In header mode the header is required, so a well-formed stream object without one fails, as
    // does a complete header with nothing behind it.
    for (const std::string bad : {"0 0 obj 1", "x 0 obj 1", "1 0 ob 1", "1 0 objx 1", "8388608 0 obj 1",
                                  "1 -1 obj 1", "1 0", "", "1 0 obj", "<</Length 1>>stream\na"}) {
        ExpectDamaged([&] { ParseOne(bad, true); }, bad);
    }
}

TEST(PgrParseObjects, IndirectLengthIsResolvedAndStoredDirect) {
    const std::string text = "1 0 obj <</Length 2 0 R/Filter/X>> stream\nabcdef\nendstream endobj\n2 0 obj 6 endobj\n";
    Input in(text);
    TPgrParser parser(in.stream);
    std::vector<TPgrObjectNumber> asked;
    // The parser asks for the offset of an object and reads the number there itself. An empty
    // optional means that the object has no known place.
    parser.SetLengthResolver([&](const TPgrObjectNumber& id) -> std::optional<std::int64_t> {
        asked.push_back(id);
        return static_cast<std::int64_t>(text.find("2 0 obj"));
    });
    ASSERT_EQ(parser.ClassifyObject(true), otStream);
    auto obj = parser.ParseObject(otStream);
    ASSERT_NE(obj, nullptr);
    // Length moves behind Filter, as when ReplaceValue removes an entry and appends the new one.
    // The link is gone, so the dictionary no longer depends on object 2.
    EXPECT_EQ(Describe(*obj), "<</Filter /X /Length 6>> stream abcdef");
    EXPECT_EQ(asked, (std::vector<TPgrObjectNumber>{{2, 0}}));
    // Reading object 2 takes the parser away from the stream, and it must come back. It ends right
    // after the six data bytes, with endstream still unread.
    EXPECT_EQ(text.substr(static_cast<std::size_t>(parser.Position()), 10), "\nendstream");
    ExpectParents(*obj);
}

TEST(PgrParseObjects, BadStreamLengthsAreDamage) {
    // None of these texts contains endstream, so a search for that word cannot rescue a bad length
    // and each case has to end in an error.
    const struct {
        std::string text;
        const char* target;  // where the resolver sends a reference; nullptr: nowhere
    } cases[] = {
        {"1 0 obj <</Filter/X>> stream\nabc", nullptr},
        {"1 0 obj <</Length/Three>> stream\nabc", nullptr},
        {"1 0 obj <</Length -1>> stream\nabc", nullptr},
        {"1 0 obj <</Length 4>> stream\nabc", nullptr},
        {"1 0 obj <</Length 9000000000000000>> stream\nabc", nullptr},
        {"1 0 obj <</Length 3>> streams\nabc", nullptr},
        {"1 0 obj <</Length 3>> endobj", nullptr},
        {"1 0 obj <</Length 3>> stream\nabcdef endobj", nullptr},  // no endstream anywhere
        {"1 0 obj <</Length 2 0 R>> stream\nabc", nullptr},
        {"1 0 obj <</Length 2 0 R>> stream\nabc 3 0 obj 3 endobj", "3 0 obj"},  // another object
        {"1 0 obj <</Length 2 0 R>> stream\nabc 2 0 obj /X endobj", "2 0 obj"},
        {"1 0 obj <</Length 2 0 R>> stream\nabc 2 0 obj 2.5 endobj", "2 0 obj"},
        {"1 0 obj <</Length 2 0 R>> stream\nabc 2 0 obj 1 0 R endobj", "2 0 obj"},
        {"1 0 obj <</Length 2 0 R>> stream\nabc 2 0 obj 3 endobj", "missing"},  // past the end
    };
    for (const auto& c : cases) {
        ExpectDamaged([&] {
            Input in(c.text);
            TPgrParser parser(in.stream);
            parser.SetLengthResolver([&](const TPgrObjectNumber&) -> std::optional<std::int64_t> {
                if (!c.target) return std::nullopt;
                const std::size_t at = c.text.find(c.target);
                // A target that is not in the text becomes offset 2^40, far beyond the input, so
                // the jump itself must be reported as damage.
                return at == std::string::npos ? std::int64_t{1} << 40 : static_cast<std::int64_t>(at);
            });
            parser.ClassifyObject(true);
            // Calls ParseStream whatever the classification said, so it must itself refuse text
            // where the keyword is absent or reads streams.
            parser.ParseStream();
        }, c.text);
    }
}

// A /Length that does not end at endstream: the data runs to the next endstream instead, less
// the line end in front of it, and /Length tells its size. A /Length that does end there is
// trusted, even when the data holds the word.
TEST(PgrParseObjects, StreamLengthNotEndingAtEndstreamIsRecovered) {
    // Recovery removes a single line end: ab\n\n keeps its first \n and gets length 3. A length of
    // 20 would run into the next object and is cut back to abc. White space between the data and
    // endstream does not count as a mismatch, so abc \r\n keeps length 3. In the last case x
    // endstream y is 13 bytes, as stated, so the word inside it does not end the data.
    const struct {
        std::string input;
        std::string object;
    } cases[] = {
        {"7 0 obj <</Length 3>>stream\nabcdef\nendstream endobj", "<</Length 6>> stream abcdef"},
        {"7 0 obj <</Length 20>>stream\nabc\nendstream endobj 8 0 obj (more) endobj", "<</Length 3>> stream abc"},
        {"7 0 obj <</Length 99>>stream\nabc\r\nendstream", "<</Length 3>> stream abc"},
        {"7 0 obj <</Length 1>>stream\r\nab\rc\rendstream", "<</Length 4>> stream ab\rc"},
        {"7 0 obj <</Length 1>>stream\nab\n\nendstream", "<</Length 3>> stream ab\n"},
        {"7 0 obj <</Length 0>>stream\nendstream", "<</Length 0>> stream "},
        {"7 0 obj <</Length 3>>stream\nabc \r\n endstream", "<</Length 3>> stream abc"},
        {"7 0 obj <</Length 13>>stream\nx endstream y\nendstream", "<</Length 13>> stream x endstream y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Parsed p = ParseOne(c.input, true);
        ASSERT_NE(p.obj, nullptr);
        EXPECT_EQ(Describe(*p.obj), c.object);
        ExpectParents(*p.obj);
    }

    // Searches remembered from one stream never answer for another, nor for the same one again.
    const std::string text = "1 0 obj <</Length 1>>stream\nab\nendstream endobj 2 0 obj <</Length 1>>stream\ncd\nendstream endobj";
    Input in(text);
    TPgrParser parser(in.stream);
    // Both lengths are one byte short, so each visit has to search for endstream. Going back to
    // offset 0 after the second object shows that a later search result is not used for an earlier
    // stream.
    for (const auto& [at, data] : {std::pair<std::size_t, const char*>{0, "ab"}, {text.find("2 0 obj"), "cd"}, {0, "ab"}}) {
        parser.SetPosition(static_cast<std::int64_t>(at));
        auto obj = parser.ParseObject(parser.ClassifyObject(true));
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(static_cast<TPgrStreamObject&>(*obj).Stream.DataString(), data);
    }
}

// Data larger than the parser's read buffer, and objects that straddle buffer refills.
TEST(PgrParseObjects, LargeInputKeepsExactPositions) {
    std::string data(300000, '\0');
    // Since 7 is odd, i * 7 alone would repeat every 256 bytes. The term i / 251 shifts each later
    // stretch, so a block read twice or from the wrong place does not match.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    // The header starts six bytes before offset 65536, so the j of obj falls exactly on it.
    std::string text = std::string(65530, ' ') + "9 0 obj <</Length " + std::to_string(data.size()) + ">>stream\r\n" +
                       data + "\r\nendstream endobj\n[";
    for (int i = 0; i < 40000; ++i) text += std::to_string(i) + (i % 3 ? " " : "\n");
    text += "]";
    Input in(text);
    TPgrParser parser(in.stream);
    parser.SetPosition(65530);
    auto stream = parser.ParseObject(parser.ClassifyObject(true));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(static_cast<TPgrStreamObject&>(*stream).Stream.DataString(), data);
    // The search starts after the data and ignores case. It stops right behind endobj, and
    // ParseArray then passes the line end in front of the bracket.
    ASSERT_TRUE(parser.SkipPastWord("ENDOBJ"));
    auto array = parser.ParseArray();
    ASSERT_EQ(array->Count(), 40000);
    // Samples 41 of the 40000 items, up to index 39880. One number lost or split at a refill would
    // shift the items after it.
    for (int i = 0; i < 40000; i += 997)
        EXPECT_EQ(static_cast<TPgrNumericObject*>(array->GetIndexedItem(i))->AsInteger(), i);
    // The closing bracket is the last byte, so the array parse must not stop short of it.
    EXPECT_TRUE(parser.AtEnd());
}

TEST(PgrParseLines, ForwardLinesEndAtCrLfOrCrLf) {
    Input in("%PDF-1.4\r\n%\xE2\xE3\r\na\nb\rc\r\n\nlast");
    TPgrParser parser(in.stream);
    parser.SetPosition(5);
    // Returns the whole first line although the position was 5, so it reads from the start of the
    // input. ReadLine then carries on with the second line.
    EXPECT_EQ(parser.ReadHeaderLine(), "%PDF-1.4");
    std::vector<std::string> lines;
    while (!parser.AtEnd()) lines.push_back(parser.ReadLine());
    // \r\n is one line end, so c\r\n\nlast has one empty line between c and last.
    EXPECT_EQ(lines, (std::vector<std::string>{"%\xE2\xE3", "a", "b", "c", "", "last"}));
    // Reading at the end gives an empty string and no error, the same as an empty line, so callers
    // must test AtEnd to tell them apart.
    EXPECT_EQ(parser.ReadLine(), "");
}

TEST(PgrParseLines, BackwardLinesRunFromTheEndToTheStart) {
    // A line end at the very end of the text yields an empty first line. Further in, adjacent line
    // ends are passed over together: a\r\rb gives b and a with nothing between, and \n\nz gives
    // just z.
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"x\nstartxref\n123\n%%EOF\n", {"", "%%EOF", "123", "startxref", "x"}},
        {"x\r\nstartxref\r\n123\r\n%%EOF", {"%%EOF", "123", "startxref", "x"}},
        {"a\r\rb", {"b", "a"}},
        {"only", {"only"}},
        {"\n\nz", {"z"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Input in(c.text);
        TPgrParser parser(in.stream);
        parser.SetPosition(parser.Size());
        std::vector<std::string> lines;
        std::string line;
        while (parser.ReadLineBackward(line)) {
            lines.push_back(line);
            // Stops the test if ReadLineBackward never returns false, which would otherwise loop
            // forever.
            ASSERT_LE(lines.size(), 10u);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(PgrParseLines, BackwardReadingCrossesBufferRefills) {
    std::string text;
    // The lines add up to 348890 bytes, more than five times 64 KB, so the backward reader has to
    // refill several times.
    for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i) + "\r\n";
    Input in(text);
    TPgrParser parser(in.stream);
    parser.SetPosition(parser.Size());
    std::string line;
    // The text ends in a line end, so the first read gives the empty line behind it and the
    // numbered lines follow.
    ASSERT_TRUE(parser.ReadLineBackward(line));
    EXPECT_EQ(line, "");
    for (int i = 29999; i >= 0; --i) {
        ASSERT_TRUE(parser.ReadLineBackward(line));
        ASSERT_EQ(line, "line " + std::to_string(i));
    }
    EXPECT_FALSE(parser.ReadLineBackward(line));
}

// Line ends and words are sought a few hundred bytes at a time within a 64 KB buffer: one that
// straddles a step or the buffer's edge is still found whole, and a word's first letter repeated
// without the word is passed over.
TEST(PgrParseLines, LinesAndWordsAcrossReadSteps) {
    // The lengths lie on both sides of 256 and 65536, so that the \r\n and the word after it cross
    // those offsets at different points.
    for (const std::size_t before : {0, 1, 254, 255, 256, 257, 65534, 65535, 65536, 65537}) {
        SCOPED_TRACE(before);
        const std::string first(before, 'x');
        const std::string second = "TraIler" + std::string(before, 't');
        Input in(first + "\r\n" + second + "\rend");
        TPgrParser parser(in.stream);
        EXPECT_EQ(parser.ReadLine(), first);
        EXPECT_EQ(parser.ReadLine(), second);
        EXPECT_EQ(parser.ReadLine(), "end");
        EXPECT_TRUE(parser.AtEnd());
        parser.SetPosition(0);
        ASSERT_TRUE(parser.SkipPastWord("trailer"));
        // The position is just behind the match: before characters, 2 for \r\n and 7 for the word.
        // With before at 0 that is 9.
        EXPECT_EQ(parser.Position(), static_cast<std::int64_t>(before + 2 + 7));
        // Goes on from behind the first match through a run of the letter t, which must not be
        // taken for the word.
        EXPECT_FALSE(parser.SkipPastWord("trailer"));
        // The failed search left the parser at the end, so it has to be set back before the next
        // one. This offset is the \r that closes the first line.
        parser.SetPosition(static_cast<std::int64_t>(before));
        ASSERT_TRUE(parser.SkipPastWord("END"));
        EXPECT_TRUE(parser.AtEnd());
    }
}

TEST(PgrParseLines, SkipPastWordIgnoresCaseAndStopsAtTheEnd) {
    Input in("0000 n\r\nTRAILER\n<</Size 3>>");
    TPgrParser parser(in.stream);
    ASSERT_TRUE(parser.SkipPastWord("trailer"));
    // The dictionary is parsed straight from where the search stopped, with the line end still in
    // front of it.
    EXPECT_EQ(Describe(*parser.ParseDictionary()), "<</Size 3>>");
    parser.SetPosition(0);
    EXPECT_FALSE(parser.SkipPastWord("startxref"));
    // A word that is not found leaves the parser at the end and not where it began, so a caller
    // that wants to go on must set the position again.
    EXPECT_TRUE(parser.AtEnd());
    // The size itself is a valid position, used above to read backwards, so one more is the first
    // that is refused.
    ExpectDamaged([&] { parser.SetPosition(parser.Size() + 1); }, "position past the end");
    ExpectDamaged([&] { parser.SetPosition(-1); }, "negative position");
}
