// Test helpers for the host clock in manual mode.
#pragma once

#include <host/hostctl.h>

#include <thread>

// Switches the host clock to manual mode for the scope.
class ManualClockScope {
  public:
    ManualClockScope() { HostSetManualClock(TRUE); }
    ~ManualClockScope() { HostSetManualClock(FALSE); }
    ManualClockScope(const ManualClockScope&) = delete;
    ManualClockScope& operator=(const ManualClockScope&) = delete;
};

// Waits (in real time) until `count` threads are blocked in timed waits.
inline bool waitForTimedWaiters(DWORD count) {
    for (int i = 0; i < 20000; ++i) {
        if (HostTimedWaiterCount() >= count) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}
