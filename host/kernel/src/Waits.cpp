// The wait machinery: one kernel lock, per-object waiter lists and timed waits on the host
// clock.
#include <host/kobject.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "WaitRegistry.h"

namespace host {
namespace {

// Blocks are raw pointers to locals of waitLocked, which removes its block from these lists before
// it returns. The lists are read and changed with kernelMutex() held.
struct Waiters {
    std::vector<WaitBlock*> timed;
    std::vector<WaitBlock*> all;
    std::condition_variable sleepersChanged;  // a thread went to sleep
};

Waiters& waiters() {
    static Waiters* w = new Waiters;
    return *w;
}

// The flag is cleared here, by the waker, so that waitForThreadIdle does not take a notified
// thread for an idle one before it has run.
void wake(WaitBlock* block) {
    block->sleeping = false;
    block->cv.notify_one();
}

void removeFrom(std::vector<WaitBlock*>& blocks, WaitBlock* block) {
    auto it = std::find(blocks.begin(), blocks.end(), block);
    if (it != blocks.end()) blocks.erase(it);
}

// With waitAll the objects are checked first and acquired after, so a partly signaled set leaves
// them untouched. Otherwise the lowest signaled index wins: if only objects 1 and 2 of three are
// signaled, object 1 is acquired and the result is WAIT_OBJECT_0 + 1. On false, result keeps its
// value.
bool trySatisfy(Waitable* const* objects, DWORD count, bool waitAll, DWORD threadId,
                DWORD& result) {
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i)
            if (!objects[i]->signaledFor(threadId)) return false;
        for (DWORD i = 0; i < count; ++i) objects[i]->acquire(threadId);
        result = WAIT_OBJECT_0;
        return true;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->signaledFor(threadId)) {
            objects[i]->acquire(threadId);
            result = WAIT_OBJECT_0 + i;
            return true;
        }
    }
    return false;
}

}  // namespace

std::mutex& kernelMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Waking hands nothing over: each thread tries again in waitLocked, and one that finds the object
// taken by another sleeps again. The waiters stay listed.
void Waitable::wakeWaiters() {
    for (WaitBlock* block : waiters_) wake(block);
}

void Waitable::addWaiter(WaitBlock* block) {
    waiters_.push_back(block);
}

void Waitable::removeWaiter(WaitBlock* block) {
    auto it = std::find(waiters_.begin(), waiters_.end(), block);
    if (it != waiters_.end()) waiters_.erase(it);
}

void addTimedWaiterLocked(WaitBlock* block) {
    waiters().timed.push_back(block);
}

void removeTimedWaiterLocked(WaitBlock* block) {
    removeFrom(waiters().timed, block);
}

void wakeTimedWaitersLocked() {
    for (WaitBlock* block : waiters().timed) wake(block);
}

DWORD timedWaiterCount() {
    std::lock_guard<std::mutex> guard(kernelMutex());
    return static_cast<DWORD>(waiters().timed.size());
}

// Returns false when the real time runs out first. The wait gives up the kernel lock, which the
// watched thread needs to reach its sleep.
bool waitForThreadIdle(DWORD threadId, DWORD realTimeoutMs) {
    std::unique_lock<std::mutex> lock(kernelMutex());
    auto idle = [threadId] {
        for (WaitBlock* block : waiters().all)
            if (block->threadId == threadId && block->sleeping) return true;
        return false;
    };
    return waiters().sleepersChanged.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), idle);
}

DWORD waitLocked(std::unique_lock<std::mutex>& lock, Waitable* const* objects, DWORD count,
                 bool waitAll, DWORD timeoutMs) {
    const DWORD threadId = GetCurrentThreadId();
    DWORD result = WAIT_TIMEOUT;
    if (trySatisfy(objects, count, waitAll, threadId, result)) return result;
    if (timeoutMs == 0) return WAIT_TIMEOUT;

    const bool infinite = timeoutMs == INFINITE;
    // The deadline is on the host clock: a clock at 1000 and a timeout of 250 give 1250.
    const uint64_t deadline = infinite ? std::numeric_limits<uint64_t>::max()
                                       : clockNow() + static_cast<uint64_t>(timeoutMs);
    WaitBlock block;
    block.timed = !infinite;
    block.threadId = threadId;
    // An object passed twice lists the block twice; the loop at the end removes one entry for each
    // time it was added.
    for (DWORD i = 0; i < count; ++i) objects[i]->addWaiter(&block);
    if (block.timed) addTimedWaiterLocked(&block);
    waiters().all.push_back(&block);
    // Sleeps until notified (or, on the real clock, until `ms` pass); the idle watchers learn
    // that this thread has nothing left to do.
    auto sleep = [&](const uint64_t* ms) {
        block.sleeping = true;
        waiters().sleepersChanged.notify_all();
        if (ms)
            block.cv.wait_for(lock, std::chrono::milliseconds(*ms));
        else
            block.cv.wait(lock);
        block.sleeping = false;
    };

    for (;;) {
        // The objects are tried before the deadline is looked at, so a signal that comes together
        // with the timeout still wins. A spurious wakeup only costs one more turn.
        if (trySatisfy(objects, count, waitAll, threadId, result)) break;
        if (!infinite) {
            uint64_t now = clockNow();
            if (now >= deadline) {
                result = WAIT_TIMEOUT;
                break;
            }
            uint64_t remaining = deadline - now;
            sleep(isManualClock() ? nullptr : &remaining);  // in manual mode the advance wakes us
        } else {
            sleep(nullptr);
        }
    }

    // The block lives on this stack frame, so no list may keep its address after the return.
    for (DWORD i = 0; i < count; ++i) objects[i]->removeWaiter(&block);
    if (block.timed) removeTimedWaiterLocked(&block);
    removeFrom(waiters().all, &block);
    return result;
}

}  // namespace host
