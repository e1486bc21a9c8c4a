// The peer comparison driver. Without --child it runs every workload through every library, each
// run in a child process of its own (so the child's peak resident memory belongs to one library
// alone, and its wall time, from fork to exit, holds start-up, reading the input and writing the
// file), in interleaved rounds, takes the median time of the rounds, checks every output with
// `qpdf --check`, and prints the table. With --child it is that child: it runs one workload
// through one library and prints "<seconds> <bytes>" (used for the zlib floor only).
//
//   pagora_peers [--quick] [--runs N] [--out DIR] [--only WORKLOAD]
//   pagora_peers --child WORKLOAD LIBRARY SCALE FILE
#include "peers.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace peers;

using TRunner = std::function<TResult(int scale, const std::string& file)>;

struct TLibrary {
    std::string Name;
    TRunner Run;
};

struct TWorkload {
    std::string Name;
    std::string What;         // what one unit of scale is
    int FullScale = 0;
    int QuickScale = 0;
    std::string Missing;      // why Pagora cannot run it yet; empty when it can
    std::vector<TLibrary> Libraries;  // Pagora first
    std::function<TResult(int scale)> Floor;  // may be empty
};

std::vector<TWorkload> Workloads() {
    std::vector<TWorkload> w;
    w.push_back({"text-times", "lines", 50000, 5000, "",
                 {{"pagora", PagoraText}, {"libharu", HaruTextStandard}, {"cairo", CairoTextStandard}, {"podofo", PodofoTextStandard}}, FloorText});
    w.push_back({"text-embedded", "lines", 50000, 5000, "",
                 {{"pagora", PagoraTextEmbedded}, {"libharu", HaruTextEmbedded}, {"cairo", CairoTextEmbedded}, {"podofo", PodofoTextEmbedded}}, {}});
    w.push_back({"graphics", "pages", 1000, 100, "",
                 {{"pagora", PagoraGraphics}, {"libharu", HaruGraphics}, {"cairo", CairoGraphics}, {"podofo", PodofoGraphics}},
                 FloorGraphics});
    w.push_back({"images-flate", "pages", 200, 20, "",
                 {{"pagora", PagoraImagesFlate}, {"libharu", HaruImagesFlate}, {"cairo", CairoImagesFlate}, {"podofo", PodofoImagesFlate}}, {}});
    w.push_back({"images-jpeg", "pages", 200, 20, "",
                 {{"pagora", PagoraImagesJpeg}, {"libharu", HaruImagesJpeg}, {"cairo", CairoImagesJpeg}, {"podofo", PodofoImagesJpeg}}, {}});
    w.push_back({"metafile", "pages", 200, 20, "", {{"pagora", PagoraMetafile}, {"emf2svg+rsvg", Emf2svgMetafile}}, {}});
    return w;
}

int Child(const std::string& workload, const std::string& library, int scale, const std::string& file) {
    for (const TWorkload& w : Workloads()) {
        if (w.Name != workload) continue;
        TResult r;
        if (library == "floor" && w.Floor) {
            r = w.Floor(scale);
        } else {
            auto it = std::find_if(w.Libraries.begin(), w.Libraries.end(),
                                   [&](const TLibrary& l) { return l.Name == library; });
            if (it == w.Libraries.end()) break;
            r = it->Run(scale, file);
        }
        std::printf("%.6f %llu\n", r.Seconds, static_cast<unsigned long long>(r.Bytes));
        return 0;
    }
    std::fprintf(stderr, "unknown workload or library: %s %s\n", workload.c_str(), library.c_str());
    return 2;
}

struct TMeasure {
    bool Ok = false;
    double Seconds = 0;
    std::uint64_t Bytes = 0;
    long PeakKiB = 0;
};

// Runs this program as a child for one workload and library; the child's resource usage comes
// from wait4, so the peak resident size is the child's alone. A library's time is the child's
// whole life, from fork to exit; the floor's is the time its child spent inside zlib.
TMeasure RunChild(const std::string& workload, const std::string& library, int scale, const std::string& file) {
    TMeasure m;
    int fds[2];
    if (pipe(fds) != 0) return m;
    std::fflush(nullptr);
    const double start = Now();
    const pid_t pid = fork();
    if (pid < 0) return m;
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        const std::string scaleText = std::to_string(scale);
        execl("/proc/self/exe", "pagora_peers", "--child", workload.c_str(), library.c_str(), scaleText.c_str(),
              file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return m;
    const double lifetime = Now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return m;
    double seconds = 0;
    unsigned long long bytes = 0;
    if (std::sscanf(text.c_str(), "%lf %llu", &seconds, &bytes) != 2) return m;
    m.Ok = true;
    m.Seconds = seconds;
    m.Bytes = bytes;
    m.PeakKiB = usage.ru_maxrss;
    if (library != "floor") {
        m.Seconds = lifetime;
        struct stat st{};
        if (stat(file.c_str(), &st) != 0) return TMeasure{};
        m.Bytes = static_cast<std::uint64_t>(st.st_size);
    }
    return m;
}

// Runs `qpdf --check` on every file, at most jobs at a time, once all timing is over; true for
// the files that pass (exit status 0: no errors and no warnings).
std::map<std::string, bool> QpdfCheckAll(const std::vector<std::string>& files, int jobs) {
    std::map<std::string, bool> passed;
    std::map<pid_t, std::string> running;
    std::size_t next = 0;
    while (next < files.size() || !running.empty()) {
        while (next < files.size() && static_cast<int>(running.size()) < jobs) {
            const std::string& file = files[next++];
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid < 0) {
                passed[file] = false;
                continue;
            }
            if (pid == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
                execlp("qpdf", "qpdf", "--check", file.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            running[pid] = file;
        }
        int status = 0;
        const pid_t done = wait(&status);
        if (done < 0) break;
        auto it = running.find(done);
        if (it == running.end()) continue;
        passed[it->second] = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        running.erase(it);
    }
    return passed;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

struct TRow {
    std::string Workload;
    std::string Library;  // "floor" for the zlib floor
    TMeasure Measure;     // the median time of the rounds, the highest peak, the last size
    double Fastest = 0, Slowest = 0;
    std::string File;     // empty for the floor
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One workload through every library (and the floor), runs rounds; in each round every library
// runs once, the order turning by one place a round, so that a slow spell of the machine falls
// on all of them alike.
std::vector<TRow> TimeWorkload(const TWorkload& w, int scale, int runs, const std::string& outDir) {
    std::vector<std::string> order;
    for (const TLibrary& lib : w.Libraries) order.push_back(lib.Name);
    if (w.Floor) order.push_back("floor");
    std::vector<std::vector<TMeasure>> measures(order.size());
    std::vector<bool> failed(order.size(), false);
    const auto fileOf = [&](const std::string& name) {
        return name == "floor" ? outDir + "/floor" : outDir + "/" + w.Name + "-" + name + ".pdf";
    };
    for (int r = 0; r < runs; ++r) {
        std::fprintf(stderr, "run-peers: %s, round %d of %d\n", w.Name.c_str(), r + 1, runs);
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(r)) % order.size();
            if (failed[i]) continue;
            // Every run writes a new file, as a program making a document usually does: the
            // last round's output goes first, so no library pays for truncating or replacing it.
            std::error_code ignored;
            std::filesystem::remove(fileOf(order[i]), ignored);
            const TMeasure m = RunChild(w.Name, order[i], scale, fileOf(order[i]));
            if (!m.Ok) failed[i] = true;
            measures[i].push_back(m);
        }
    }
    std::vector<TRow> rows;
    for (std::size_t i = 0; i < order.size(); ++i) {
        TRow row{w.Name, order[i], {}, 0, 0, order[i] == "floor" ? "" : fileOf(order[i])};
        if (!failed[i]) {
            std::vector<double> times;
            for (const TMeasure& m : measures[i]) {
                times.push_back(m.Seconds);
                row.Measure.PeakKiB = std::max(row.Measure.PeakKiB, m.PeakKiB);
            }
            row.Measure.Ok = true;
            row.Measure.Seconds = Median(times);
            row.Measure.Bytes = measures[i].back().Bytes;
            row.Fastest = *std::min_element(times.begin(), times.end());
            row.Slowest = *std::max_element(times.begin(), times.end());
        }
        rows.push_back(row);
    }
    return rows;
}

int Driver(bool quick, int runs, const std::string& outDir, const std::string& only) {
    std::filesystem::create_directories(outDir);
    MakeJpeg(JpegPath(outDir + "/any.pdf"));
    const std::string loadBefore = LoadAverage();

    // Timing first, one child at a time, with nothing else of ours running.
    const std::vector<TWorkload> workloads = Workloads();
    std::vector<TRow> rows;
    std::vector<std::string> files;
    for (const TWorkload& w : workloads) {
        if ((!only.empty() && w.Name != only) || !w.Missing.empty()) continue;
        for (const TRow& row : TimeWorkload(w, quick ? w.QuickScale : w.FullScale, runs, outDir)) {
            rows.push_back(row);
            if (row.Measure.Ok && !row.File.empty()) files.push_back(row.File);
        }
    }
    const std::string loadAfter = LoadAverage();
    std::fprintf(stderr, "run-peers: qpdf --check on %zu files\n", files.size());
    const std::map<std::string, bool> passed =
        QpdfCheckAll(files, static_cast<int>(std::max(4u, std::thread::hardware_concurrency())));

    std::printf("machine: %u logical CPUs, %s; load average %s before, %s after the timed runs\n",
                std::thread::hardware_concurrency(), CpuModel().c_str(), loadBefore.c_str(), loadAfter.c_str());
    std::printf("mode: %s, median wall time of %d interleaved round%s, each run a whole process of its own\n\n",
                quick ? "quick" : "full", runs, runs == 1 ? "" : "s");
    std::printf("%-14s %-13s %10s %17s %10s %12s %12s %12s  %s\n", "workload", "library", "time (s)",
                "fastest-slowest", "peak (MB)", "output (B)", "pagora/this", "pagora/this", "qpdf --check");
    std::printf("%-14s %-13s %10s %17s %10s %12s %12s %12s\n", "", "", "", "", "", "", "time", "size");

    bool allValid = true;
    std::vector<std::string> closing;
    for (const TWorkload& w : workloads) {
        if (!only.empty() && w.Name != only) continue;
        if (!w.Missing.empty()) {
            std::printf("%-14s %-13s not available yet (%s)\n", w.Name.c_str(), "-", w.Missing.c_str());
            closing.push_back(w.Name + " pagora/fastest-peer time ratio n/a (not available yet)");
            continue;
        }
        const TMeasure* mine = nullptr;
        for (const TRow& r : rows)
            if (r.Workload == w.Name && r.Library == "pagora") mine = &r.Measure;
        const TMeasure* fastestPeer = nullptr;
        const TMeasure* leanestPeer = nullptr;
        const TMeasure* smallestPeer = nullptr;
        for (const TRow& r : rows) {
            if (r.Workload != w.Name) continue;
            const TMeasure& m = r.Measure;
            const bool isFloor = r.Library == "floor";
            const std::string label = isFloor ? "zlib-9 floor" : r.Library;
            if (!m.Ok) {
                std::printf("%-14s %-13s FAILED to run\n", w.Name.c_str(), label.c_str());
                allValid = false;
                continue;
            }
            std::string check = "-";
            if (!isFloor) {
                const auto it = passed.find(r.File);
                const bool ok = it != passed.end() && it->second;
                check = ok ? "ok" : "FAILED";
                allValid = allValid && ok;
                if (r.Library != "pagora") {
                    if (!fastestPeer || m.Seconds < fastestPeer->Seconds) fastestPeer = &m;
                    if (!leanestPeer || m.PeakKiB < leanestPeer->PeakKiB) leanestPeer = &m;
                    if (!smallestPeer || m.Bytes < smallestPeer->Bytes) smallestPeer = &m;
                }
            }
            const bool haveMine = mine && mine->Ok;
            const std::string timeRatio = haveMine && m.Seconds > 0 ? Fixed(mine->Seconds / m.Seconds, 2) : "-";
            const std::string sizeRatio =
                haveMine && m.Bytes > 0 ? Fixed(double(mine->Bytes) / double(m.Bytes), 2) : "-";
            const std::string spread = Fixed(r.Fastest, 3) + "-" + Fixed(r.Slowest, 3);
            std::printf("%-14s %-13s %10s %17s %10s %12llu %12s %12s  %s\n", w.Name.c_str(), label.c_str(),
                        Fixed(m.Seconds, 3).c_str(), spread.c_str(),
                        isFloor ? "-" : Fixed(m.PeakKiB / 1024.0, 1).c_str(),
                        static_cast<unsigned long long>(m.Bytes), timeRatio.c_str(), sizeRatio.c_str(),
                        check.c_str());
        }
        std::printf("%-14s %d %s\n", "", quick ? w.QuickScale : w.FullScale, w.What.c_str());
        if (mine && mine->Ok && fastestPeer && fastestPeer->Seconds > 0)
            closing.push_back(w.Name + " pagora/fastest-peer time ratio " +
                              Fixed(mine->Seconds / fastestPeer->Seconds, 2) + "; peak memory " +
                              Fixed(mine->PeakKiB / 1024.0, 1) + " MB (leanest peer " +
                              Fixed(leanestPeer->PeakKiB / 1024.0, 1) + " MB); size " +
                              Fixed(double(mine->Bytes) / double(smallestPeer->Bytes), 2) + "x the smallest peer's");
        else
            closing.push_back(w.Name + " pagora/fastest-peer time ratio n/a (a run failed)");
    }
    std::printf("\n");
    for (const std::string& line : closing) std::printf("%s\n", line.c_str());
    if (!allValid) std::printf("\nSOME RUNS FAILED OR SOME OUTPUTS DID NOT PASS qpdf --check\n");
    return allValid ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 5 && args[0] == "--child") return Child(args[1], args[2], std::stoi(args[3]), args[4]);
        bool quick = false;
        int runs = 5;
        std::string outDir = "peers-out";
        std::string only;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--quick") {
                quick = true;
            } else if (args[i] == "--runs" && i + 1 < args.size()) {
                runs = std::max(1, std::stoi(args[++i]));
            } else if (args[i] == "--out" && i + 1 < args.size()) {
                outDir = args[++i];
            } else if (args[i] == "--only" && i + 1 < args.size()) {
                only = args[++i];
            } else {
                std::fprintf(stderr, "usage: pagora_peers [--quick] [--runs N] [--out DIR] [--only WORKLOAD]\n"
                                     "       pagora_peers --child WORKLOAD LIBRARY SCALE FILE\n");
                return 2;
            }
        }
        return Driver(quick, runs, outDir, only);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pagora_peers: %s\n", e.what());
        return 1;
    }
}
