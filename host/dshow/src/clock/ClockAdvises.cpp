/*
 * Keeps a list of timed requests and fires each one from a worker thread when the clock passes its
 * due time. Callers add and remove entries under lock_; the first successful start in add creates
 * the thread, which runs serve until the destructor sets quit_. Each turn of serve reads the time,
 * fires what is due, works out the shortest remaining wait and sleeps on wake_. Setting wake_ cuts
 * that sleep short after a new request, a clock jump or shutdown.
 */
#include "clock/ClockAdvises.h"

#include <host/kernel.h>

#include <new>

namespace {

constexpr REFERENCE_TIME kUnitsPerMs = 10000;

}  // namespace

ClockAdvises::ClockAdvises(std::function<REFERENCE_TIME()> now) : now_(std::move(now)) {
    // Auto-reset, so a signal set while the thread is still scanning the list stays pending and
    // ends its next wait at once.
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

ClockAdvises::~ClockAdvises() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    if (thread_) {
        // With an empty list the thread sleeps without limit, so it must be woken to see quit_.
        SetEvent(wake_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    if (wake_) CloseHandle(wake_);
}

HRESULT ClockAdvises::adviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                 DWORD_PTR* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!event || baseTime < 0 || streamTime < 0 || baseTime + streamTime < 0) return E_INVALIDARG;
    return add(baseTime + streamTime, 0, reinterpret_cast<HANDLE>(event), cookie);
}

HRESULT ClockAdvises::advisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period,
                                     HSEMAPHORE semaphore, DWORD_PTR* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    // A period of 0 must not get through: it marks a one-shot request in the list, and serve
    // divides by the period of the others.
    if (!semaphore || start < 0 || period <= 0) return E_INVALIDARG;
    return add(start, period, reinterpret_cast<HANDLE>(semaphore), cookie);
}

HRESULT ClockAdvises::unadvise(DWORD_PTR cookie) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = advises_.begin(); it != advises_.end(); ++it) {
        if (it->cookie == cookie) {
            // The thread is not woken; at worst it wakes at the removed request's time, finds
            // nothing due and sleeps again.
            advises_.erase(it);
            return S_OK;
        }
    }
    // Also the answer for a one-shot request that has already fired, since firing erases it.
    return S_FALSE;
}

void ClockAdvises::wake() {
    if (wake_) SetEvent(wake_);
}

HRESULT ClockAdvises::add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE target,
                          DWORD_PTR* cookie) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!wake_) return E_OUTOFMEMORY;
    if (!thread_) {
        thread_ = CreateThread(nullptr, 0, &ClockAdvises::threadMain, this, 0, nullptr);
        if (!thread_) return E_OUTOFMEMORY;
    }
    try {
        advises_.push_back({nextCookie_, due, period, target});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *cookie = nextCookie_++;
    SetEvent(wake_);
    return S_OK;
}

DWORD WINAPI ClockAdvises::threadMain(LPVOID self) {
    static_cast<ClockAdvises*>(self)->serve();
    return 0;
}

// Fires what is due, then sleeps until the next request is due or the list changes.
void ClockAdvises::serve() {
    for (;;) {
        const ULONGLONG tick = GetTickCount64();
        // Read before lock_ is taken, so the callback may take locks of its own.
        const REFERENCE_TIME now = now_();
        DWORD wait = INFINITE;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (quit_) return;
            for (size_t i = 0; i < advises_.size();) {
                Advise& a = advises_[i];
                if (a.due > now) {
                    ++i;
                    continue;
                }
                if (a.period == 0) {
                    SetEvent(a.target);
                    advises_.erase(advises_.begin() + static_cast<ptrdiff_t>(i));
                    continue;
                }
                ReleaseSemaphore(a.target, 1, nullptr);
                // With due 100, period 50 and now 260, due becomes 150 and then 150 + (110 / 50 +
                // 1) * 50 = 300, the first step after now.
                a.due += a.period;
                // A periodic request that fell far behind fires once, not once per period.
                if (a.due <= now) a.due += ((now - a.due) / a.period + 1) * a.period;
                ++i;
            }
            for (const Advise& a : advises_) {
                // Rounded up so that the thread does not wake early: 15000 units left give a wait
                // of 2 ms.
                REFERENCE_TIME ms = (a.due - now + kUnitsPerMs - 1) / kUnitsPerMs;
                if (ms < 1) ms = 1;
                if (static_cast<DWORD>(ms) < wait) wait = static_cast<DWORD>(ms);
            }
        }
        // The wait is relative: a clock that moved while this turn ran is looked at again
        // first, or a request due meanwhile would wait a whole turn more.
        if (wait != INFINITE && GetTickCount64() != tick) continue;
        WaitForSingleObject(wake_, wait);
    }
}
