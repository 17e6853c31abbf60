// The advise requests of a reference clock: one-shot events and periodic semaphores, served by a
// thread of the list's own against the clock's time.
//
// The thread waits with a time-out until the earliest request is due (by the host clock, so on
// the manual clock requests fire when a test moves it past them) and reads the clock's time
// afresh on each turn; a clock whose time can move by other means (a device's position) calls
// wake so that the thread looks again. Every method may be called from any thread.
#pragma once

#include <host/strmif.h>

#include <functional>
#include <mutex>
#include <vector>

class ClockAdvises {
  public:
    // now is the clock's time; it is called on the list's thread and on no lock of the list.
    explicit ClockAdvises(std::function<REFERENCE_TIME()> now);
    // Ends the thread before anything is freed.
    ~ClockAdvises();
    ClockAdvises(const ClockAdvises&) = delete;
    ClockAdvises& operator=(const ClockAdvises&) = delete;

    // IReferenceClock's advise methods, with its argument checks and results.
    HRESULT adviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                       DWORD_PTR* cookie);
    HRESULT advisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                           DWORD_PTR* cookie);
    HRESULT unadvise(DWORD_PTR cookie);
    // The clock's time moved other than with the host clock: requests due now fire.
    void wake();

  private:
    struct Advise {
        DWORD_PTR cookie;
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0 for a one-shot request
        HANDLE target;          // an event (one-shot) or a semaphore (periodic)
    };

    HRESULT add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE target, DWORD_PTR* cookie);
    static DWORD WINAPI threadMain(LPVOID self);
    void serve();

    std::function<REFERENCE_TIME()> now_;
    std::mutex lock_;
    std::vector<Advise> advises_;
    DWORD_PTR nextCookie_ = 1;
    HANDLE wake_ = nullptr;
    HANDLE thread_ = nullptr;
    bool quit_ = false;
};
