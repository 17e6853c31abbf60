// Events, semaphores, mutexes and the wait functions, timed on the manual clock.
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/kernel.h>

#include <atomic>
#include <thread>

#include "ManualClock.h"

namespace {

// Drives events, semaphores, mutexes, critical sections and waits, mostly with a zero timeout, so
// that the object's state alone decides the result. Other threads come in where ownership or
// blocking matters. The tests that hold a ManualClockScope start a thread, let it settle in its
// wait and only then call HostAdvanceClock, because a deadline is counted from the clock's value
// when the wait begins. HandleCloser closes its handle when the test's scope ends, also after a
// failed ASSERT. The last tests use HostWaitForThreadIdle to learn that a thread has finished with
// one wake-up and is blocked again.
struct HandleCloser {
    HANDLE h;
    ~HandleCloser() {
        if (h) CloseHandle(h);
    }
};

TEST(Events, ManualResetStaysSignalledAutoResetReleasesOne) {
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The second argument chooses manual reset and the third the initial state, so this event
    // starts signalled and the first wait takes that signal.
    HANDLE autoReset = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HandleCloser c1{manual}, c2{autoReset};
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);
}

TEST(Events, SetWakesAThreadBlockedForever) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HandleCloser c{event};
    std::atomic<DWORD> result{0xdead};
    std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
    // This may run before or after the waiter blocks. An auto-reset event keeps its signal until a
    // wait takes it, so both orders give WAIT_OBJECT_0.
    SetEvent(event);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST(Semaphores, CountsAndMaximum) {
    HANDLE sem = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    HandleCloser c{sem};
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    // The first wait took the count from 1 to 0, so adding 2 just reaches the maximum, and
    // previous gets the count from before the release.
    EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
    EXPECT_EQ(previous, 0);
    SetLastError(0);
    // 2 + 1 would pass the maximum of 2. The refused release must leave the count alone, which the
    // two successful waits and the timeout after them confirm.
    EXPECT_FALSE(ReleaseSemaphore(sem, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
}

TEST(Semaphores, BadArgumentsAreRefused) {
    // In order: a negative initial count, an initial count above the maximum, and a maximum of
    // zero.
    struct Case {
        LONG initial, maximum;
    } cases[] = {{-1, 1}, {2, 1}, {0, 0}};
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(Mutexes, ReentrantForOwnerRefusedToOthers) {
    // TRUE makes this thread the owner at once. With the wait below the mutex is held twice, so
    // two releases succeed and the third finds no owner.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    HandleCloser c{mutex};
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owner re-enters
    DWORD other = 0;
    // The temporary thread is joined within the statement, so the plain variable can be read
    // afterwards without a race.
    std::thread([&] { other = WaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    std::thread([&] {
        other = WaitForSingleObject(mutex, 0);
        // Only the owning thread can release the mutex, so this has to happen before the thread
        // ends.
        ReleaseMutex(mutex);
    }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
}

TEST(WaitForMultiple, AnyReturnsLowestSignalledIndex) {
    HANDLE events[3];
    for (HANDLE& e : events) e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetEvent(events[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    // Events 1 and 2 are both signalled now, because manual reset kept event 2 set through the
    // wait above. The lower index must win.
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    for (HANDLE e : events) CloseHandle(e);
}

TEST(WaitForMultiple, AllAcquiresTogetherOrNothing) {
    HANDLE a = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE both[] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    // The failed all-wait must not have consumed the signalled auto-reset event.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    // The single wait above consumed this signal, so both events have to be set again before the
    // all-wait can succeed. That success then resets both of them.
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
    CloseHandle(a);
    CloseHandle(b);
}

TEST(WaitForMultiple, BadInputFails) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    // The array has two entries, so the "too many" case also needs the count to be refused before
    // the handles are read.
    HANDLE twice[] = {event, event};
    // The first handle is valid and signalled, yet the call must fail: the handles are checked
    // before a signalled one can satisfy the wait.
    HANDLE withClosed[] = {event, closed};
    // Passing garbage + 1 with a count of 1 tests the null entry alone.
    HANDLE garbage[] = {reinterpret_cast<HANDLE>(0x12345), nullptr};
    struct Case {
        const char* name;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    } cases[] = {
        {"no handles", 0, twice, FALSE, ERROR_INVALID_PARAMETER},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1, twice, FALSE, ERROR_INVALID_PARAMETER},
        {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {"same object twice in an all-wait", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
        {"closed handle", 2, withClosed, FALSE, ERROR_INVALID_HANDLE},
        {"garbage handle", 1, garbage, FALSE, ERROR_INVALID_HANDLE},
        {"null handle", 1, garbage + 1, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    SetLastError(0);
    // The test creates no handle after closing this one, so the old value has not been given to a
    // new object here.
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(closed));
    CloseHandle(event);
}

TEST(ManualClock, TimedWaitEndsOnlyWhenTheClockPassesItsDeadline) {
    ManualClockScope manual;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HandleCloser c{event};
    std::atomic<DWORD> result{0xdead};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        result = WaitForSingleObject(event, 100);
        done = true;
    });
    // The waiter must have its deadline before the clock moves. If it began after the advance of
    // 99, its deadline would be 199 and the last step to 100 would not end the wait.
    ASSERT_TRUE(waitForTimedWaiters(1));
    HostAdvanceClock(99);
    // This is real time, in which a waiter woken too early at 99 of 100 could set done.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    HostAdvanceClock(1);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

TEST(ManualClock, SignalBeforeDeadlineWinsAndTickCountFollowsTheClock) {
    ManualClockScope manual;
    DWORD before = GetTickCount();
    // The standard sleep runs on real time, so a tick count that still followed the real clock
    // would move here.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    EXPECT_EQ(GetTickCount(), before);
    HostAdvanceClock(250);
    EXPECT_EQ(GetTickCount(), before + 250);

    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HandleCloser c{event};
    std::atomic<DWORD> result{0xdead};
    // The clock is not advanced again, so the 1000 ms never pass and only SetEvent can end this
    // wait.
    std::thread waiter([&] { result = WaitForSingleObject(event, 1000); });
    ASSERT_TRUE(waitForTimedWaiters(1));
    SetEvent(event);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST(ManualClock, SleepEndsWithTheClock) {
    ManualClockScope manual;
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        Sleep(40);
        woke = true;
    });
    ASSERT_TRUE(waitForTimedWaiters(1));
    EXPECT_FALSE(woke.load());
    HostAdvanceClock(40);
    sleeper.join();
    EXPECT_TRUE(woke.load());
}

TEST(ManualClock, LeavingManualModeNeverRunsTheClockBackwards) {
    HostSetManualClock(TRUE);
    // Five seconds pass here in almost no real time, so going straight back to the real clock
    // could give a reading below manualNow.
    HostAdvanceClock(5000);
    DWORD manualNow = GetTickCount();
    HostSetManualClock(FALSE);
    EXPECT_GE(GetTickCount(), manualNow);
}

TEST(RealClock, TimeoutElapsesInRealTime) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    // The unsigned subtraction gives the right elapsed time even if the tick count wraps to zero
    // between the two readings.
    EXPECT_GE(GetTickCount() - start, 30u);
    CloseHandle(event);
}

TEST(CriticalSections, ReentrantAndExclusive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    BOOL otherGotIt = TRUE;
    // The try variant returns at once. EnterCriticalSection would block here for good, since this
    // thread holds the section while it joins.
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGotIt);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    // A plain long, so only the critical section keeps increments from being lost: 8 threads times
    // 10000 rounds must give exactly 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnValuesFollowThePlatform) {
    LONG volatile value = 5;
    // Increment and decrement return the new value, while the exchange functions below return the
    // old one: adding 3 to 9 returns 9 and leaves 12.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12);  // no match: unchanged
    EXPECT_EQ(value, 12);
    // The last argument is the value to match. This call returns 12 just as the failed one did, so
    // a caller detects success by comparing the result with that argument.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
    EXPECT_EQ(value, 1);
}

}  // namespace

namespace {

// Shared by the test and idleWorker. The work event is auto-reset, so one signal gives one pass of
// the loop, and done counts the passes.
struct IdleProbe {
    HANDLE work;
    HANDLE quit;
    std::atomic<int> done{0};
};

DWORD WINAPI idleWorker(LPVOID p) {
    auto* probe = static_cast<IdleProbe*>(p);
    // Index 0 is work, so quit or a failed wait ends the loop. When both are signalled the lower
    // index wins, and pending work is counted before the thread leaves.
    HANDLE both[] = {probe->work, probe->quit};
    while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) probe->done++;
    return 0;
}

TEST(ThreadIdle, ReportsAThreadThatHasCaughtUpWithItsSignals) {
    IdleProbe probe;
    probe.work = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    probe.quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, idleWorker, &probe, 0, &id);
    ASSERT_TRUE(HostWaitForThreadIdle(id, 5000));
    for (int i = 1; i <= 3; ++i) {
        SetEvent(probe.work);
        // This must not be satisfied by the sleep from before SetEvent, or done could still be i -
        // 1 below.
        ASSERT_TRUE(HostWaitForThreadIdle(id, 5000));
        EXPECT_EQ(probe.done.load(), i);  // the wake-up's work is done before it counts as idle
    }
    SetEvent(probe.quit);
    WaitForSingleObject(thread, 5000);
    EXPECT_FALSE(HostWaitForThreadIdle(id, 20));  // an ended thread never sleeps again
    CloseHandle(thread);
    CloseHandle(probe.work);
    CloseHandle(probe.quit);
}

TEST(ThreadIdle, ManualClockAdvanceCountsAsAWakeUp) {
    ManualClockScope manual;
    // Static, because a lambda without captures is needed to convert to a thread function. It is
    // reset below in case the test runs more than once in a process.
    static std::atomic<int> ticks{0};
    ticks = 0;
    DWORD id = 0;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            for (int i = 0; i < 3; ++i) {
                Sleep(10);
                ticks++;
            }
            return 0;
        },
        nullptr, 0, &id);
    for (int i = 1; i <= 3; ++i) {
        // The thread must be inside its next Sleep before the clock moves, so that each advance of
        // 10 ends exactly one Sleep. Pass 1 sees 0 ticks, pass 2 sees 1 and pass 3 sees 2.
        ASSERT_TRUE(HostWaitForThreadIdle(id, 5000));
        EXPECT_EQ(ticks.load(), i - 1);
        HostAdvanceClock(10);
    }
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ticks.load(), 3);
    CloseHandle(thread);
}

}  // namespace
