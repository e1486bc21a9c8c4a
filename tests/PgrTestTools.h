#pragma once
// Helpers shared by the test suites: temporary folders, running the independent PDF tools on
// what the library writes, and a fixed clock.

#include <pagora/platform/PgrSystem.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pgrtest {

struct TToolResult {
    int ExitCode = -1;
    std::string Output;  // standard output and standard error together
};

// Runs a shell command line (test-side only, with arguments the test itself builds).
inline TToolResult RunTool(const std::string& commandLine) {
    TToolResult result;
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) result.Output.append(buf.data(), n);
    const int status = pclose(pipe);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool HaveTool(const std::string& name) {
    return RunTool("command -v " + name + " >/dev/null").ExitCode == 0;
}

// A fresh folder for one test, removed when the object goes.
class TTempDir {
public:
    TTempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pagora-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// qpdf --check must pass without a warning.
inline void ExpectQpdfClean(const std::string& pdfPath) {
    ASSERT_TRUE(HaveTool("qpdf")) << "qpdf is not installed (scripts/install-deps installs it)";
    const TToolResult r = RunTool("qpdf --check '" + pdfPath + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("WARNING"), std::string::npos) << r.Output;
}

// The message of the library error that f raises, or "(no error)".
inline std::string ErrorMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Prints values of a PDF file that qpdf has read, one per path given on the command line,
// separated by a record-separator byte. A path is a chain of keys and array indexes starting at
// the trailer ("Root/Outlines/First/Title"); references on the way are followed. Text strings
// come out as their characters (UTF-8), names with their slash, references as "n 0 R", other
// values as compact JSON; "(absent)" for a path that leads nowhere.
inline constexpr const char* kQpdfQueryScript = R"PY(
import json, sys
objs = json.load(sys.stdin)["qpdf"][1]
def deref(v):
    for _ in range(100):
        if not (isinstance(v, str) and v.endswith(" R") and ("obj:" + v) in objs):
            break
        o = objs["obj:" + v]
        v = o["value"] if "value" in o else o["stream"]["dict"]
    return v
out = []
for path in sys.argv[1:]:
    v = objs["trailer"]["value"]
    for step in [s for s in path.split("/") if s]:
        v = deref(v)
        if isinstance(v, list):
            i = int(step)
            v = v[i] if i < len(v) else None
        elif isinstance(v, dict):
            v = v.get("/" + step)
        else:
            v = None
        if v is None:
            break
    if v is None:
        out.append("(absent)")
    elif isinstance(v, str) and v[:2] == "u:":
        out.append(v[2:])
    elif isinstance(v, str):
        out.append(v)
    else:
        out.append(json.dumps(v, separators=(",", ":")))
sys.stdout.buffer.write("\x1e".join(out).encode("utf-8"))
)PY";

// Values of a PDF file as qpdf reads them, one per path (see kQpdfQueryScript).
inline std::vector<std::string> QpdfValues(const std::string& pdfPath, const std::vector<std::string>& paths) {
    const TTempDir dir;
    WriteFile(dir.File("query.py"), kQpdfQueryScript);
    std::string command = "qpdf --json=2 --json-key=qpdf '" + pdfPath + "' | /usr/bin/python3 '" + dir.File("query.py") + "'";
    for (const auto& p : paths) command += " '" + p + "'";
    const auto r = RunTool(command);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<std::string> values;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = r.Output.find('\x1e', start);
        values.push_back(r.Output.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return values;
}

// Sets a fixed local time for the life of the object.
class TFixedClockScope {
public:
    explicit TFixedClockScope(int year = 2026, int month = 3, int day = 5, int hour = 9, int minute = 7, int second = 2)
        : clock_(Make(year, month, day, hour, minute, second)) {
        pagora::SetClock(&clock_);
    }
    ~TFixedClockScope() { pagora::SetClock(nullptr); }

private:
    static pagora::TLocalTime Make(int y, int mo, int d, int h, int mi, int s) {
        pagora::TLocalTime t;
        t.Year = y; t.Month = mo; t.Day = d; t.Hour = h; t.Minute = mi; t.Second = s; t.DayOfWeek = 4;
        return t;
    }
    pagora::TFixedClock clock_;
};

}  // namespace pgrtest
