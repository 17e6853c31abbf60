// Kernel objects, the handle table and the wait machinery, shared by the host layers.
//
// Every waitable object's state is guarded by one lock, kernelMutex(). A thread that waits
// registers a WaitBlock with each object it waits on; whoever changes an object's state so that
// it may satisfy a wait calls wakeWaiters() with the lock held. Timed waits read the host clock,
// so in manual mode they end only when the clock is advanced past their deadline.
//
// This header is for the host's own layers (the window system builds its message queues on it);
// the library uses the C functions of kernel.h.
#pragma once

#include <host/kernel.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace host {

std::mutex& kernelMutex();

struct WaitBlock {
    std::condition_variable cv;
    bool timed = false;
    DWORD threadId = 0;
    // True while the thread sleeps with nothing to wake it; cleared by whoever wakes it, so a
    // woken thread counts as busy until it has looked at its objects again.
    bool sleeping = false;
};

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

class Waitable : public KernelObject {
public:
    // Both are called with kernelMutex() held. `threadId` is the waiting thread (mutexes are
    // signalled for their owner).
    virtual bool signaledFor(DWORD threadId) const = 0;
    virtual void acquire(DWORD threadId) {}

    // Wakes every thread waiting on this object; call with kernelMutex() held.
    void wakeWaiters();

    void addWaiter(WaitBlock* block);
    void removeWaiter(WaitBlock* block);

private:
    std::vector<WaitBlock*> waiters_;
};

// Waits with kernelMutex() held through `lock` (released while blocked). Returns
// WAIT_OBJECT_0 + i for the satisfied object (with waitAll, WAIT_OBJECT_0 once every object
// was signalled at the same time and all were acquired together) or WAIT_TIMEOUT.
DWORD waitLocked(std::unique_lock<std::mutex>& lock, Waitable* const* objects, DWORD count,
                 bool waitAll, DWORD timeoutMs);

// ---- handle table ----------------------------------------------------------------------------
// Handles are small, never null, multiples of four, and carry a generation so that a closed
// handle stays invalid after its slot is reused.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);
// Removes the handle; the object lives on while other references hold it.
bool removeHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(lookupHandle(handle));
}

// ---- clock -----------------------------------------------------------------------------------
// Milliseconds on the host clock.
uint64_t clockNow();
void setManualClock(bool manual);
bool isManualClock();
void advanceClock(uint64_t ms);
// Number of threads now blocked in a wait with a time-out.
DWORD timedWaiterCount();
// Waits, for at most `realTimeoutMs` of real time, until the thread is asleep in a wait that
// nothing has woken since it began sleeping: it has done all it can with what it was given.
bool waitForThreadIdle(DWORD threadId, DWORD realTimeoutMs);

// ---- threads ---------------------------------------------------------------------------------
// Runs on a thread that ends, after the loaded modules saw its thread detach. The window system
// uses it to destroy the thread's windows and queue.
using ThreadExitHook = void (*)(DWORD threadId);
void addThreadExitHook(ThreadExitHook hook);

}  // namespace host
