// The system reference clock on the host's manual clock: its time, one-shot and periodic advise
// requests, and their cancellation.
#include <host/kernel.h>

#include <ManualClock.h>

#include <chrono>
#include <thread>

#include "GraphFixture.h"

namespace {

// Real time, bounded: the clock's thread signals after the host clock moved.
bool signalledSoon(HANDLE h) {
    // A zero timeout only tests the handle, and the pause between tries is real time, at least two
    // seconds over all tries. A successful test takes one count from a semaphore but leaves a
    // manual-reset event set.
    for (int i = 0; i < 2000; ++i) {
        if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The manual clock scope is a member, so it is in place before SetUp makes the clock and outlasts
// its release in TearDown.
class ClockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IReferenceClock, reinterpret_cast<void**>(&clock)));
    }
    void TearDown() override {
        // The interface has to go while COM is still initialised.
        clock->Release();
        CoUninitialize();
    }
    ManualClockScope manual;
    IReferenceClock* clock = nullptr;
};

TEST_F(ClockTest, TimeMovesWithTheHostClock) {
    REFERENCE_TIME a = 0, b = 0;
    ASSERT_EQ(S_OK, clock->GetTime(&a));
    HostAdvanceClock(25);
    ASSERT_EQ(S_OK, clock->GetTime(&b));
    // Reference time counts units of 100 ns, 10000 to the millisecond, so 25 ms gives 250000.
    EXPECT_EQ(25 * 10000, b - a);
    EXPECT_EQ(E_POINTER, clock->GetTime(nullptr));
}

TEST_F(ClockTest, AdviseTimeFiresWhenDueAndNotBefore) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    DWORD_PTR cookie = 0;
    // The due time is the sum of the first two arguments, 50 ms after now.
    ASSERT_EQ(S_OK, clock->AdviseTime(now, 50 * 10000, reinterpret_cast<HEVENT>(event), &cookie));
    EXPECT_NE(0u, cookie);
    ASSERT_TRUE(waitForTimedWaiters(1));
    HostAdvanceClock(49);
    // Waiting for a timed waiter again before the check gives the clock's thread its chance to
    // react to the 49 ms.
    ASSERT_TRUE(waitForTimedWaiters(1));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    HostAdvanceClock(1);
    EXPECT_TRUE(signalledSoon(event));
    // Fired requests are gone.
    EXPECT_EQ(S_FALSE, clock->Unadvise(cookie));
    CloseHandle(event);
}

TEST_F(ClockTest, AdvisePeriodicFiresEachPeriodUntilCancelled) {
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 100, nullptr);
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    DWORD_PTR cookie = 0;
    // The first argument is the absolute time of the first firing, the second the period: due at
    // 10, 30 and 50 ms after now, which the steps of 10, 20 and 20 reach.
    ASSERT_EQ(S_OK, clock->AdvisePeriodic(now + 10 * 10000, 20 * 10000,
                                          reinterpret_cast<HSEMAPHORE>(semaphore), &cookie));
    for (int period = 0; period < 3; ++period) {
        ASSERT_TRUE(waitForTimedWaiters(1));
        HostAdvanceClock(period == 0 ? 10 : 20);
        EXPECT_TRUE(signalledSoon(semaphore)) << "period " << period;
    }
    ASSERT_EQ(S_OK, clock->Unadvise(cookie));
    // Five periods pass here. The semaphore must stay at zero, which also shows that each earlier
    // period released it just once.
    HostAdvanceClock(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
    CloseHandle(semaphore);
}

TEST_F(ClockTest, BadRequestsAreRefused) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD_PTR cookie = 0;
    HEVENT h = reinterpret_cast<HEVENT>(event);
    EXPECT_EQ(E_POINTER, clock->AdviseTime(0, 0, h, nullptr));
    EXPECT_EQ(E_INVALIDARG, clock->AdviseTime(0, 10, 0, &cookie));
    // Base and offset add up to -4, a time before zero.
    EXPECT_EQ(E_INVALIDARG, clock->AdviseTime(-5, 1, h, &cookie));
    EXPECT_EQ(E_INVALIDARG, clock->AdvisePeriodic(0, 0, h, &cookie));
    EXPECT_EQ(E_INVALIDARG, clock->AdvisePeriodic(-1, 10, h, &cookie));
    // An unknown cookie gets S_FALSE, as a fired request's does, not an error.
    EXPECT_EQ(S_FALSE, clock->Unadvise(12345));
    IUnknown* aggregated = nullptr;
    // Aggregation requires asking for IID_IUnknown, so the interface asked for is not the reason
    // for the refusal.
    IUnknown* outer = clock;
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(CLSID_SystemClock, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&aggregated)));
    CloseHandle(event);
}

}  // namespace
