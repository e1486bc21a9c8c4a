#pragma once
// What the library takes from the machine beyond files: the local clock, the reference screen
// device, random bytes and the desktop's "open" action. Clock, device and random source are
// process-wide and can be replaced, so tests produce the same bytes on every run.

#include <cstddef>
#include <functional>
#include <string>

namespace pagora {

// A local date and time, as the clock reports it.
struct TLocalTime {
    int Year = 0;
    int Month = 1;      // 1..12
    int Day = 1;        // 1..31
    int Hour = 0;       // 0..23
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
    int DayOfWeek = 0;  // 0 = Sunday
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual TLocalTime Now() const = 0;
};

// The clock every date of the library comes from: the system's local time unless replaced.
const IClock& Clock();
// Replaces the clock (nullptr restores the system clock). The clock is borrowed.
void SetClock(const IClock* clock);

// A clock that always tells the same time.
class TFixedClock : public IClock {
public:
    explicit TFixedClock(const TLocalTime& t) : FTime(t) {}
    TLocalTime Now() const override { return FTime; }

private:
    TLocalTime FTime;
};

// The date and time as the user's locale writes them (strftime "%c" under the locale that the
// environment names for dates: LC_ALL, else LC_TIME, else LANG; "C" when that locale is not
// installed), converted to UTF-8.
std::string LocaleDateTimeText(const TLocalTime& t);

// The reference screen device: the pixel density and size that canvases and metafiles are
// scaled by. Fixed at 96 pixels per inch on a 1920 x 1080 screen unless a test sets another.
struct TReferenceDevice {
    int PixelsPerInchX = 96;
    int PixelsPerInchY = 96;
    int HorzRes = 1920;   // pixels
    int VertRes = 1080;
    int HorzSize = 508;   // millimetres
    int VertSize = 286;
};
const TReferenceDevice& ReferenceDevice();
void SetReferenceDevice(const TReferenceDevice& device);

// Fills buffer with random bytes from the system's random source, or from the replacement a
// test installed. Raises Exception when the system source fails.
void RandomBytes(void* buffer, std::size_t count);
using TRandomSource = std::function<void(void* buffer, std::size_t count)>;
void SetRandomSource(TRandomSource source);  // an empty function restores the system source

// Asks the desktop to open a file with its viewer: runs "xdg-open" (looked up on PATH) with the
// absolute file name as its one argument, without a shell, detached, with its output discarded.
// Whether a viewer appears is not examined.
void ShellOpen(const std::string& fileName);

}  // namespace pagora
