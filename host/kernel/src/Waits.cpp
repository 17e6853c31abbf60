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

struct TimedWaiters {
    std::vector<WaitBlock*> blocks;
};

TimedWaiters& timedWaiters() {
    static TimedWaiters* t = new TimedWaiters;
    return *t;
}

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

void Waitable::wakeWaiters() {
    for (WaitBlock* block : waiters_) block->cv.notify_one();
}

void Waitable::addWaiter(WaitBlock* block) {
    waiters_.push_back(block);
}

void Waitable::removeWaiter(WaitBlock* block) {
    auto it = std::find(waiters_.begin(), waiters_.end(), block);
    if (it != waiters_.end()) waiters_.erase(it);
}

void addTimedWaiterLocked(WaitBlock* block) {
    timedWaiters().blocks.push_back(block);
}

void removeTimedWaiterLocked(WaitBlock* block) {
    auto& blocks = timedWaiters().blocks;
    auto it = std::find(blocks.begin(), blocks.end(), block);
    if (it != blocks.end()) blocks.erase(it);
}

void wakeTimedWaitersLocked() {
    for (WaitBlock* block : timedWaiters().blocks) block->cv.notify_one();
}

DWORD timedWaiterCount() {
    std::lock_guard<std::mutex> guard(kernelMutex());
    return static_cast<DWORD>(timedWaiters().blocks.size());
}

DWORD waitLocked(std::unique_lock<std::mutex>& lock, Waitable* const* objects, DWORD count,
                 bool waitAll, DWORD timeoutMs) {
    const DWORD threadId = GetCurrentThreadId();
    DWORD result = WAIT_TIMEOUT;
    if (trySatisfy(objects, count, waitAll, threadId, result)) return result;
    if (timeoutMs == 0) return WAIT_TIMEOUT;

    const bool infinite = timeoutMs == INFINITE;
    const uint64_t deadline = infinite ? std::numeric_limits<uint64_t>::max()
                                       : clockNow() + static_cast<uint64_t>(timeoutMs);
    WaitBlock block;
    block.timed = !infinite;
    for (DWORD i = 0; i < count; ++i) objects[i]->addWaiter(&block);
    if (block.timed) addTimedWaiterLocked(&block);

    for (;;) {
        if (trySatisfy(objects, count, waitAll, threadId, result)) break;
        if (!infinite) {
            uint64_t now = clockNow();
            if (now >= deadline) {
                result = WAIT_TIMEOUT;
                break;
            }
            if (isManualClock()) {
                block.cv.wait(lock);  // the clock's advance wakes us
            } else {
                block.cv.wait_for(lock, std::chrono::milliseconds(deadline - now));
            }
        } else {
            block.cv.wait(lock);
        }
    }

    for (DWORD i = 0; i < count; ++i) objects[i]->removeWaiter(&block);
    if (block.timed) removeTimedWaiterLocked(&block);
    return result;
}

}  // namespace host
