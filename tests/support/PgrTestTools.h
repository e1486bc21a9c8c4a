#pragma once
// Helpers shared by the test suites: the outside tools and the policy for a missing one,
// temporary folders, files, and a fixed clock.

#include <pagora/PgrSystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace pgrtest {

// ---- Outside tools ----
// The tests judge what the library writes with readers nobody here wrote (qpdf, poppler, mupdf,
// Ghostscript, ImageMagick, zbar, fontTools, ...). A test names every tool it runs before it runs
// it, with PGR_REQUIRE_TOOLS("qpdf", "pdftotext") at the top of its body or in its fixture's
// SetUp; a helper that only checks, and gives nothing back, names its own (TCheckTools). A tool
// that is not installed fails the test when the environment variable CI is set (the CI run must
// judge everything) and skips it elsewhere, with a message naming the tool. RunTool fails a test
// that runs one of these tools without having named it, so no check can come to depend on a tool
// outside this policy, or be dropped quietly when the tool is missing.

// The programs of the packages scripts/install-deps installs for the tests.
inline constexpr std::string_view kOutsideTools[] = {
    "qpdf", "pdftotext", "pdftoppm", "pdffonts", "pdfinfo", "pdfimages", "pdfdetach", "pdftocairo", "pdfseparate",
    "pdfunite", "mutool", "gs", "zbarimg", "zint", "ttx", "pyftsubset", "tiffinfo", "tiffcp", "tiffdump", "convert",
    "compare", "identify", "magick", "Xvfb", "xdotool", "emf2svg-conv", "rsvg-convert", "wmf2gd", "wmf2svg",
    "mdb-export", "mdb-tables", "mdb-schema", "mdb-ver", "node", "npm", "soffice", "libreoffice", "inkscape"};

// Whether CI is set: a missing tool then fails instead of skipping.
inline bool UnderCi() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

namespace detail {

inline std::string RunningTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// The tools the running test has named.
inline std::set<std::string, std::less<>>& NamedTools() {
    static std::string test;
    static std::set<std::string, std::less<>> named;
    if (std::string now = RunningTestName(); now != test) {
        test = std::move(now);
        named.clear();
    }
    return named;
}

// A python module is named "python3:MODULE".
constexpr std::string_view kPythonModule = "python3:";

// The tool as its message names it.
inline std::string Describe(const std::string& tool) {
    if (tool.starts_with(kPythonModule)) return "the python3 module " + tool.substr(kPythonModule.size());
    return tool;
}

inline int RunQuietly(const std::string& commandLine) {
    const int status = std::system((commandLine + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool Installed(const std::string& tool) {
    static std::map<std::string, bool, std::less<>> known;
    if (const auto it = known.find(tool); it != known.end()) return it->second;
    const bool installed =
        tool.starts_with(kPythonModule)
            ? RunQuietly("/usr/bin/python3 -c 'import " + tool.substr(kPythonModule.size()) + "'") == 0
            : RunQuietly("command -v '" + tool + "'") == 0;
    return known[tool] = installed;
}

// Fails or skips the running test for a missing tool (a function of its own: both return).
inline void ReportMissing(const std::string& tool) {
    const std::string message = Describe(tool) + " is not installed (scripts/install-deps installs it)";
    if (UnderCi()) FAIL() << message << "; under CI every tool must be there";
    GTEST_SKIP() << message;
}

// The programs a shell command line starts: the first word of each of its commands, past any
// variable assignments, without its folder.
inline std::vector<std::string> StartedPrograms(const std::string& commandLine) {
    std::vector<std::string> programs;
    std::size_t i = 0;
    const std::size_t n = commandLine.size();
    const auto isSeparator = [](char c) { return c == '|' || c == '&' || c == ';' || c == '(' || c == '{' || c == '\n'; };
    while (i < n) {
        // At the start of a command: read words until one is not an assignment.
        for (;;) {
            while (i < n && (commandLine[i] == ' ' || isSeparator(commandLine[i]))) ++i;
            std::string word;
            while (i < n && commandLine[i] != ' ' && !isSeparator(commandLine[i])) {
                if (commandLine[i] != '\'' && commandLine[i] != '"') word += commandLine[i];
                ++i;
            }
            if (word.empty()) break;
            if (word.find('=') != std::string::npos && word.find('/') > word.find('=')) continue;
            const std::size_t slash = word.rfind('/');
            programs.push_back(slash == std::string::npos ? word : word.substr(slash + 1));
            break;
        }
        // The rest of the command, up to the next separator outside quotes.
        char quote = 0;
        while (i < n && (quote || !isSeparator(commandLine[i]))) {
            const char c = commandLine[i++];
            if (quote && c == quote) quote = 0;
            else if (!quote && (c == '\'' || c == '"')) quote = c;
        }
    }
    return programs;
}

}  // namespace detail

// Names the tools the running test uses: programs on the PATH, or "python3:MODULE" for a module
// the system's python3 must import (a list, or a helper's list of the tools it runs). Returns whether all are installed; when one is not, the test
// has already failed (under CI) or been skipped, with a message naming the tool.
[[nodiscard]] inline bool RequireTools(const std::vector<std::string>& tools) {
    for (const std::string& tool : tools) detail::NamedTools().insert(tool);
    for (const std::string& tool : tools)
        if (!detail::Installed(tool)) {
            detail::ReportMissing(tool);
            return false;
        }
    return true;
}

// A check that gives nothing back (no later check of the test depends on it) names the tools it
// runs for its own runs only: the test's later runs of them still need the test to name them.
class TCheckTools {
public:
    explicit TCheckTools(const std::vector<std::string>& tools) {
        for (const std::string& tool : tools)
            if (detail::NamedTools().insert(tool).second) added_.push_back(tool);
        installed_ = RequireTools(tools);
    }
    ~TCheckTools() {
        for (const std::string& tool : added_) detail::NamedTools().erase(tool);
    }
    TCheckTools(const TCheckTools&) = delete;
    TCheckTools& operator=(const TCheckTools&) = delete;
    bool Installed() const { return installed_; }

private:
    std::vector<std::string> added_;
    bool installed_ = false;
};

// Names the tools of a test, and leaves the test or its SetUp when one is missing.
#define PGR_REQUIRE_TOOLS(...)                                       \
    do {                                                             \
        if (!::pgrtest::RequireTools({__VA_ARGS__})) return;         \
    } while (0)

struct TToolResult {
    int ExitCode = -1;
    std::string Output;  // standard output and standard error together
};

// Runs a shell command line (test-side only, with arguments the test itself builds). Every
// outside tool the line starts, and those it runs through a script of ours (`alsoRuns`), must
// have been named by the running test.
inline TToolResult RunTool(const std::string& commandLine, std::initializer_list<std::string> alsoRuns = {}) {
    std::vector<std::string> used = detail::StartedPrograms(commandLine);
    used.insert(used.end(), alsoRuns.begin(), alsoRuns.end());
    for (const std::string& tool : used) {
        const bool outside = tool.starts_with(detail::kPythonModule) ||
                             std::find(std::begin(kOutsideTools), std::end(kOutsideTools), tool) != std::end(kOutsideTools);
        if (outside && !detail::NamedTools().contains(tool))
            ADD_FAILURE() << "the test runs " << detail::Describe(tool)
                          << " without naming it first (PGR_REQUIRE_TOOLS): " << commandLine;
    }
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
    const TCheckTools tools({"qpdf"});
    if (!tools.Installed()) return;
    const TToolResult r = RunTool("qpdf --check '" + pdfPath + "'");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("WARNING"), std::string::npos) << r.Output;
}

// A renderer's messages without the note about its own build that Debian's mutool prints for
// every file, and without mutool's "page N" progress lines.
inline std::string RendererMessages(const std::string& output) {
    std::string out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line != "warning: ICC support is not available" && !line.starts_with("page ")) out += line + "\n";
    return out;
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
