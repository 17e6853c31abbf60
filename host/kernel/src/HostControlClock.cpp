// The clock part of the control extension.
#include <host/hostctl.h>
#include <host/kobject.h>

// Passes each call straight to the host clock functions and keeps no state here; any nonzero BOOL
// turns manual mode on, and yes-or-no results return as exactly TRUE or FALSE.
extern "C" void HostSetManualClock(BOOL manual) {
    host::setManualClock(manual != FALSE);
}

extern "C" BOOL HostIsManualClock(void) {
    return host::isManualClock() ? TRUE : FALSE;
}

extern "C" void HostAdvanceClock(DWORD milliseconds) {
    host::advanceClock(milliseconds);
}

extern "C" DWORD HostTimedWaiterCount(void) {
    return host::timedWaiterCount();
}

extern "C" BOOL HostWaitForThreadIdle(DWORD threadId, DWORD realTimeoutMs) {
    return host::waitForThreadIdle(threadId, realTimeoutMs) ? TRUE : FALSE;
}
