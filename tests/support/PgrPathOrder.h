#pragma once
// The shape of the path objects in a run of content operators, for tests and for the metafile
// fuzz target: nothing here needs a test framework.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace pgrtest {

// The first operator line that breaks the shape of a path object, described, or "" when every
// path is whole: after its first segment ("m" or "re") only segments may come until the clip or
// paint operator that ends it, a clip is followed by its paint, a line, curve or closepath needs
// a current point, and no path is left open at the end. One operator a line, as written.
inline std::string MisplacedPathOperator(const std::vector<std::string>& lines) {
    const auto among = [](const std::string& op, std::initializer_list<const char*> set) {
        for (const char* s : set)
            if (op == s) return true;
        return false;
    };
    bool open = false, clipped = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t space = line.find_last_of(' ');
        const std::string op = space == std::string::npos ? line : line.substr(space + 1);
        const std::string where = "line " + std::to_string(i + 1) + " \"" + line + "\": ";
        if (op.empty()) continue;
        if (among(op, {"m", "re"})) {
            if (clipped) return where + "a segment after the clip operator";
            open = true;
        } else if (among(op, {"l", "c", "v", "y", "h"})) {
            if (!open) return where + "no current point";
            if (clipped) return where + "a segment after the clip operator";
        } else if (among(op, {"W", "W*"})) {
            clipped = true;
        } else if (among(op, {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "n"})) {
            open = clipped = false;
        } else if (open || clipped) {
            return where + "inside a path";
        }
    }
    return open || clipped ? "a path left open at the end" : "";
}

}  // namespace pgrtest
