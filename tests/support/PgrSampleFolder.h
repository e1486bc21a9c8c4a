#pragma once
// Running a console sample program as a user runs it: in a fresh folder that holds only the
// files it reads (made by tools/make-sample-inputs), with a stand-in xdg-open first on PATH that
// records what the program asks the desktop to open. Only where the samples are built.

#include "support/PgrTestTools.h"

#ifdef PAGORA_SAMPLES_DIR

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pgrtest {

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The samples' input files, made once by the project's own tool.
inline const std::filesystem::path& InputFolder() {
    static const TTempDir dir;
    static const bool made = [] {
        const auto r = RunTool("'" PAGORA_SOURCE_DIR "/tools/make-sample-inputs' '" + dir.Path().string() + "'",
                               {"convert", "gs"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return r.ExitCode == 0;
    }();
    EXPECT_TRUE(made);
    return dir.Path();
}

struct TRunResult {
    int ExitCode = -1;
    std::string Out, Err;
};

// A folder to run one sample in (work/), beside a stand-in xdg-open (stub/) that appends
// "<argument count> <first argument> <its size in bytes>" to a log for every call.
class TSampleFolder {
public:
    TSampleFolder() {
        std::filesystem::create_directory(Work());
        std::filesystem::create_directory(Stub());
        WriteFile((Stub() / "xdg-open").string(),
                           "#!/bin/sh\necho \"$# $1 $(wc -c < \"$1\")\" >> '" + Log() + "'\n");
        using std::filesystem::perms;
        std::filesystem::permissions(Stub() / "xdg-open", perms::owner_all | perms::group_read | perms::group_exec |
                                                              perms::others_read | perms::others_exec);
    }

    std::filesystem::path Work() const { return dir_.Path() / "work"; }
    std::filesystem::path Stub() const { return dir_.Path() / "stub"; }
    std::string Log() const { return (Stub() / "calls.log").string(); }
    std::string File(const std::string& name) const { return (Work() / name).string(); }
    const std::filesystem::path& Root() const { return dir_.Path(); }

    void AddInputs(const std::vector<std::string>& names) const {
        for (const auto& name : names) std::filesystem::copy_file(InputFolder() / name, Work() / name);
    }

    // Runs the sample in work/; prefix goes before the program (such as a user switch).
    TRunResult Run(const std::string& sample, const std::string& prefix = "") const {
        const std::string out = (Root() / "stdout").string(), err = (Root() / "stderr").string();
        const auto r = RunTool("(cd '" + Work().string() + "' && PATH='" + Stub().string() + "':\"$PATH\" " + prefix +
                               "'" PAGORA_SAMPLES_DIR "/" + sample + "' >'" + out + "' 2>'" + err + "')");
        return {r.ExitCode, ReadFile(out), ReadFile(err)};
    }

    // The calls the stand-in recorded. The program does not wait for its viewer, so this waits
    // until `expected` calls are logged (10 s at most), then a little longer for any extra one.
    std::vector<std::string> ShellCalls(std::size_t expected) const {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (Lines(ReadFile(Log())).size() < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(300ms);
        return Lines(ReadFile(Log()));
    }

    std::vector<std::string> PdfFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Work()))
            if (entry.path().extension() == ".pdf") names.push_back(entry.path().filename().string());
        return names;
    }

private:
    TTempDir dir_;
};

}  // namespace pgrtest

#endif  // PAGORA_SAMPLES_DIR
