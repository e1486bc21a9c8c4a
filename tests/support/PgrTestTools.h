#pragma once
// Helpers shared by the test suites: temporary folders, running the independent PDF tools on
// what the library writes, and a fixed clock.

#include <pagora/PgrSystem.h>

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
