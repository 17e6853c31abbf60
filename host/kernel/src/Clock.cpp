// The host clock: real milliseconds since the host started, or, in manual mode, a value that
// moves only when a test advances it. Every wait, Sleep and tick count reads it.
#include <host/kobject.h>

#include <atomic>
#include <chrono>

#include "WaitRegistry.h"

namespace host {
namespace {

using Steady = std::chrono::steady_clock;

struct ClockState {
    Steady::time_point start = Steady::now();
    // Real mode: now = offset + elapsed real time. Keeping an offset lets the clock continue
    // from the manual value when a test switches back, so it never runs backwards.
    std::atomic<int64_t> offsetMs{0};
    std::atomic<bool> manual{false};
    std::atomic<uint64_t> manualNow{0};
};

ClockState& state() {
    static ClockState* s = new ClockState;
    return *s;
}

uint64_t realElapsed() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - state().start)
            .count());
}

}  // namespace

uint64_t clockNow() {
    ClockState& s = state();
    if (s.manual.load(std::memory_order_acquire))
        return s.manualNow.load(std::memory_order_acquire);
    return static_cast<uint64_t>(s.offsetMs.load(std::memory_order_relaxed) +
                                 static_cast<int64_t>(realElapsed()));
}

bool isManualClock() {
    return state().manual.load(std::memory_order_acquire);
}

void setManualClock(bool manual) {
    ClockState& s = state();
    std::lock_guard<std::mutex> guard(kernelMutex());
    if (manual == s.manual.load()) return;
    if (manual) {
        s.manualNow.store(clockNow());
        s.manual.store(true, std::memory_order_release);
    } else {
        s.offsetMs.store(static_cast<int64_t>(s.manualNow.load()) -
                         static_cast<int64_t>(realElapsed()));
        s.manual.store(false, std::memory_order_release);
    }
    wakeTimedWaitersLocked();
}

void advanceClock(uint64_t ms) {
    ClockState& s = state();
    std::lock_guard<std::mutex> guard(kernelMutex());
    if (!s.manual.load()) return;
    s.manualNow.fetch_add(ms, std::memory_order_acq_rel);
    wakeTimedWaitersLocked();
}

}  // namespace host

extern "C" DWORD GetTickCount(void) {
    return static_cast<DWORD>(host::clockNow());
}

extern "C" ULONGLONG GetTickCount64(void) {
    return host::clockNow();
}

// The performance counter counts host-clock milliseconds, so code that times itself with it
// agrees with waits and tick counts, in manual mode too.
extern "C" BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpFrequency->QuadPart = 1000;
    return TRUE;
}

extern "C" BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(host::clockNow());
    return TRUE;
}
