/*
 * Supplies the platform services on Linux: wall-clock time, date text in the user's locale, random
 * bytes, the reference device and opening a file in the desktop's viewer. The clock, the device
 * and the random source are process-wide variables that a program can replace through the setters;
 * Clock and RandomBytes turn to the system while nothing has been set. Date text is formatted in
 * the locale's own character set first and passes through ToUtf8 unless it is UTF-8 already.
 */
#include <pagora/PgrSystem.h>

#include <pagora/PgrClasses.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pagora {

namespace {

class TSystemClock : public IClock {
public:
    // Seconds and milliseconds come from one reading of the clock, so they belong together;
    // 987654321 ns becomes 987 ms.
    TLocalTime Now() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::tm tm{};
        const time_t secs = ts.tv_sec;
        localtime_r(&secs, &tm);
        TLocalTime t;
        t.Year = tm.tm_year + 1900;
        t.Month = tm.tm_mon + 1;
        t.Day = tm.tm_mday;
        t.Hour = tm.tm_hour;
        t.Minute = tm.tm_min;
        // struct tm may report a leap second as 60, which is held at 59 to keep the range 0 to 59.
        t.Second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
        t.Millisecond = static_cast<int>(ts.tv_nsec / 1000000);
        t.DayOfWeek = tm.tm_wday;
        return t;
    }
};

const TSystemClock systemClock;
// Not owned. Null stands for systemClock; a clock given to SetClock must stay alive until another
// one, or null, replaces it.
const IClock* currentClock = nullptr;
TReferenceDevice referenceDevice;
TRandomSource randomSource;

// The name of the locale the environment chooses for dates, by the POSIX order of precedence.
std::string TimeLocaleName() {
    // An empty variable counts as unset, so an empty LC_ALL lets LC_TIME decide.
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) return value;
    }
    return "C";
}

// Text in the character set `codeset` as UTF-8; bytes iconv cannot convert become "?".
std::string ToUtf8(const std::string& text, const char* codeset) {
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string result;
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    while (inLeft > 0) {
        // E2BIG only means that this piece of output is full, so the loop resumes where iconv left
        // the input. Any other failure consumes one input byte, which keeps the loop moving
        // forward.
        char out[256];
        char* dst = out;
        std::size_t outLeft = sizeof out;
        const std::size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
        result.append(out, static_cast<std::size_t>(dst - out));
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            result += '?';
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return result;
}

}  // namespace

std::string LocaleDateTimeText(const TLocalTime& t) {
    std::tm tm{};
    tm.tm_year = t.Year - 1900;
    tm.tm_mon = t.Month - 1;
    tm.tm_mday = t.Day;
    tm.tm_hour = t.Hour;
    tm.tm_min = t.Minute;
    tm.tm_sec = t.Second;
    tm.tm_wday = t.DayOfWeek;
    tm.tm_isdst = -1;
    // LC_CTYPE is loaded from the same name as LC_TIME so that CODESET below describes the bytes
    // strftime_l writes. A locale that is not installed gives way to "C".
    locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, TimeLocaleName().c_str(), locale_t{});
    if (!loc) loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", locale_t{});
    char buf[256];
    const std::size_t n = strftime_l(buf, sizeof buf, "%c", &tm, loc);
    // Copied before freelocale, because the returned pointer belongs to the locale.
    const std::string codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    const std::string text(buf, n);
    return codeset == "UTF-8" ? text : ToUtf8(text, codeset.c_str());
}

const IClock& Clock() { return currentClock ? *currentClock : systemClock; }
void SetClock(const IClock* clock) { currentClock = clock; }

const TReferenceDevice& ReferenceDevice() { return referenceDevice; }
void SetReferenceDevice(const TReferenceDevice& device) { referenceDevice = device; }

void SetRandomSource(TRandomSource source) { randomSource = std::move(source); }

void RandomBytes(void* buffer, std::size_t count) {
    if (randomSource) {
        randomSource(buffer, count);
        return;
    }
    auto* p = static_cast<unsigned char*>(buffer);
    // getrandom may deliver fewer bytes than asked for, so the rest is requested from where it
    // stopped.
    while (count > 0) {
        const ssize_t n = getrandom(p, count, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception("No random bytes available.");
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

void ShellOpen(const std::string& fileName) {
    std::error_code ec;
    // An absolute path also keeps a name such as "-a.txt" from reaching xdg-open as an option.
    std::string path = std::filesystem::absolute(fileName, ec).string();
    if (ec) path = fileName;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Its own session, so the viewer outlives a console program and ignores its terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    std::string prog = "xdg-open";
    char* argv[] = {prog.data(), path.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // pid has a meaning only after a successful spawn, so otherwise no thread is started to wait
    // for it.
    if (rc != 0) return;
    // Reap the child when it ends so it does not linger as a zombie; its result is not used.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace pagora
