// Feeds arbitrary bytes to the object parser: lines from both ends, then every object found
// from its header, in both classification modes at the start of the input. A body whose header
// is damaged is parsed again from after its "obj" keyword; a sound one is not parsed twice. Any
// error other than the parser's own damage report is a finding.
#include "core/PgrParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace pagora;

namespace {

// False when the parser reported damage.
bool ParseAt(TPgrParser& parser, std::int64_t pos, bool headerMode) {
    try {
        parser.SetPosition(pos);
        const TPgrObjectType kind = parser.ClassifyObject(headerMode);
        parser.ParseObject(kind);
        return true;
    } catch (const Exception& e) {
        if (std::strcmp(e.what(), SFileDamaged) != 0) __builtin_trap();
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMemoryStream input;
    input.WriteBuffer(data, size);
    input.SetPosition(0);
    TPgrParser parser(input);
    // Indirect stream lengths lead to the first object header with that number, if any.
    const std::string text(reinterpret_cast<const char*>(data), size);
    parser.SetLengthResolver([&](const TPgrObjectNumber& id) -> std::optional<std::int64_t> {
        const std::size_t at = text.find(std::to_string(id.ObjectNumber) + " " + std::to_string(id.GenerationNumber) + " obj");
        if (at == std::string::npos) return std::nullopt;
        return static_cast<std::int64_t>(at);
    });

    parser.ReadHeaderLine();
    while (!parser.AtEnd()) parser.ReadLine();
    parser.SetPosition(parser.Size());
    std::string line;
    for (int i = 0; i < 64 && parser.ReadLineBackward(line); ++i) {
    }

    ParseAt(parser, 0, false);
    ParseAt(parser, 0, true);
    // Every object header in the input, at most a few hundred of them, each from where the
    // previous object's parse stopped: a header inside bytes already parsed (an unclosed array
    // runs over every object after it) would only parse the same bytes again, and on a damaged
    // input of many headers that made the work grow with the square of its size.
    int objects = 0;
    std::size_t reached = 0;
    for (std::size_t at = text.find("obj"); at != std::string::npos && objects < 256;
         at = text.find("obj", std::max(at + 3, reached))) {
        // The keyword endobj ends an object; it heads none, and parsing it as a header would
        // only end in the parser's damage report once more.
        if (at >= 3 && text.compare(at - 3, 3, "end") == 0) continue;
        std::size_t start = at;
        while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r' && at - start < 24) --start;
        if (!ParseAt(parser, static_cast<std::int64_t>(start), true)) ParseAt(parser, static_cast<std::int64_t>(at + 3), false);
        reached = static_cast<std::size_t>(parser.Position());
        ++objects;
    }
    try {
        parser.SetPosition(0);
        if (parser.SkipPastWord("trailer")) parser.ParseDictionary();
    } catch (const Exception& e) {
        if (std::strcmp(e.what(), SFileDamaged) != 0) __builtin_trap();
    }
    return 0;
}
