// Threads blocked in timed waits, so that clock changes can wake them.
#pragma once

#include <host/kobject.h>

namespace host {

// All three are called with kernelMutex() held.
void addTimedWaiterLocked(WaitBlock* block);
void removeTimedWaiterLocked(WaitBlock* block);
void wakeTimedWaitersLocked();

}  // namespace host
