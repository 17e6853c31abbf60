// The audio renderer's reference clock: the graph takes it as its clock; while the device plays
// it moves with the device's played position, otherwise with the system time; it never goes
// back, across pause, seek, stop and a device position that jumps; its advise requests fire when
// its time comes.
#include "AudioGraphFixture.h"

#include <host/kernel.h>

#include "ManualClock.h"

namespace {

constexpr DWORD kRate = 8000;

std::vector<PcmChunk> stream(int64_t frames) {
    return {{0, frames, 0}};
}

struct Event {
    HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(handle); }
    bool isSet() const { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
};

}  // namespace

TEST_F(AudioGraphTest, TheGraphChoosesTheRenderersClock) {
    ASSERT_EQ(connect(2, kRate, stream(800)), S_OK);
    prerollAll();
    auto filter = query<IMediaFilter>(graph.get(), IID_IMediaFilter);
    Ref<IReferenceClock> chosen;
    ASSERT_EQ(filter->GetSyncSource(chosen.put()), S_OK);
    auto own = query<IReferenceClock>(renderer.get(), IID_IReferenceClock);
    ASSERT_TRUE(own);
    EXPECT_EQ(chosen.get(), own.get());
    // The clock is the filter: it answers for the filter's interfaces.
    auto back = query<IBaseFilter>(own.get(), IID_IBaseFilter);
    EXPECT_EQ(back.get(), renderer.get());
}

TEST_F(AudioGraphTest, ARendererAddedAfterARunBecomesTheClockAtTheNextRun) {
    ASSERT_EQ(graph->RemoveFilter(renderer.get()), S_OK);
    // Played once without sound: the system clock.
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    auto filter = query<IMediaFilter>(graph.get(), IID_IMediaFilter);
    Ref<IReferenceClock> chosen;
    ASSERT_EQ(filter->GetSyncSource(chosen.put()), S_OK);
    ASSERT_TRUE(chosen);
    auto own = query<IReferenceClock>(renderer.get(), IID_IReferenceClock);
    EXPECT_NE(chosen.get(), own.get());
    ASSERT_EQ(graph->AddFilter(renderer.get(), u"Audio Renderer"), S_OK);
    ASSERT_EQ(connect(2, kRate, stream(80)), S_OK);
    prerollAll();
    ASSERT_EQ(filter->GetSyncSource(chosen.put()), S_OK);
    EXPECT_EQ(chosen.get(), own.get());
    // A clock the caller chose stays chosen.
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
    prerollAll();
    ASSERT_EQ(filter->GetSyncSource(chosen.put()), S_OK);
    EXPECT_FALSE(chosen);
}

TEST_F(AudioGraphTest, ClockFollowsTheDevicePositionWhilePlayingAndTheSystemOtherwise) {
    ASSERT_EQ(connect(2, kRate, stream(1600)), S_OK);  // 200 ms
    auto clock = query<IReferenceClock>(renderer.get(), IID_IReferenceClock);
    REFERENCE_TIME t0 = 0, t = 0;
    ASSERT_EQ(clock->GetTime(&t0), S_OK);
    // Stopped: the system time.
    advance(10);
    clock->GetTime(&t);
    EXPECT_EQ(t, t0 + 10 * kMs);
    prerollAll();
    ASSERT_EQ(control->Run(), S_OK);
    advance(20);
    clock->GetTime(&t);
    EXPECT_EQ(t, t0 + 30 * kMs);
    // A device whose position runs ahead: the clock goes with it, though the host clock stands.
    ASSERT_TRUE(HostSetSpeakerPositionLead(15));
    clock->GetTime(&t);
    EXPECT_EQ(t, t0 + 45 * kMs);
    // The position falls back again: the clock does not go back, and waits for the position.
    ASSERT_TRUE(HostSetSpeakerPositionLead(0));
    clock->GetTime(&t);
    EXPECT_EQ(t, t0 + 45 * kMs);
    advance(10);
    clock->GetTime(&t);
    EXPECT_EQ(t, t0 + 45 * kMs);
    advance(10);
    clock->GetTime(&t);
    EXPECT_EQ(t, t0 + 50 * kMs);
    // Paused: the system time goes on from there.
    ASSERT_EQ(control->Pause(), S_OK);
    advance(30);
    clock->GetTime(&t);
    EXPECT_EQ(t, t0 + 80 * kMs);
    ASSERT_EQ(control->Run(), S_OK);
    advance(20);
    clock->GetTime(&t);
    EXPECT_EQ(t, t0 + 100 * kMs);
    // Played to its end, the device has nothing more: the system time takes over.
    advance(200);
    clock->GetTime(&t);
    EXPECT_EQ(t, t0 + 300 * kMs);
    EXPECT_TRUE(completed());
}

TEST_F(AudioGraphTest, ClockNeverGoesBackAcrossStateChangesAndSeeks) {
    ASSERT_EQ(connect(2, kRate, {{0, 800, 0}, {800, 800, 800}}), S_OK);
    auto clock = query<IReferenceClock>(renderer.get(), IID_IReferenceClock);
    auto seeking = query<IMediaSeeking>(graph.get(), IID_IMediaSeeking);
    REFERENCE_TIME last = 0;
    clock->GetTime(&last);
    auto check = [&](const char* step) {
        REFERENCE_TIME now = 0;
        ASSERT_EQ(clock->GetTime(&now), S_OK);
        EXPECT_GE(now, last) << step;
        last = now;
    };
    prerollAll();
    check("paused");
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(control->Run(), S_OK);
        check("run");
        advance(7);
        check("playing");
        LONGLONG to = (round * 30) * kMs;
        ASSERT_EQ(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                        AM_SEEKING_NoPositioning),
                  S_OK);
        check("seek");
        ASSERT_TRUE(eventually([&] { return source->finished(); }));
        advance(3);
        check("after the seek");
        ASSERT_EQ(control->Pause(), S_OK);
        check("pause");
        advance(5);
        check("paused");
    }
    ASSERT_EQ(control->Stop(), S_OK);
    check("stop");
    advance(5);
    check("stopped");
}

TEST_F(AudioGraphTest, AdviseRequestsFireWhenTheClockReachesThem) {
    auto clock = query<IReferenceClock>(renderer.get(), IID_IReferenceClock);
    ASSERT_TRUE(clock);
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    Event once;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(now, 10 * kMs, reinterpret_cast<HEVENT>(once.handle), &cookie),
              S_OK);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 100, nullptr);
    DWORD_PTR periodic = 0;
    ASSERT_EQ(clock->AdvisePeriodic(now + 5 * kMs, 5 * kMs, reinterpret_cast<HSEMAPHORE>(semaphore),
                                    &periodic),
              S_OK);
    Event cancelled;
    DWORD_PTR cancelCookie = 0;
    ASSERT_EQ(
        clock->AdviseTime(now, 8 * kMs, reinterpret_cast<HEVENT>(cancelled.handle), &cancelCookie),
        S_OK);
    EXPECT_EQ(clock->Unadvise(cancelCookie), S_OK);
    EXPECT_EQ(clock->Unadvise(cancelCookie), S_FALSE);

    // The clock's advise thread is the only one here that waits with a time-out.
    ASSERT_TRUE(waitForTimedWaiters(1));
    advance(9);
    // The periodic request fired once (at 5 ms); the one-shot waits for 10 ms.
    ASSERT_TRUE(eventually([&] { return WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0; }));
    EXPECT_FALSE(once.isSet());
    ASSERT_TRUE(waitForTimedWaiters(1));
    advance(1);
    ASSERT_TRUE(eventually([&] { return WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0; }));
    ASSERT_TRUE(eventually([&] { return once.isSet(); }));
    EXPECT_FALSE(cancelled.isSet());
    EXPECT_EQ(clock->Unadvise(periodic), S_OK);
    CloseHandle(semaphore);

    for (HRESULT hr : {clock->GetTime(nullptr),
                       clock->AdviseTime(0, 0, reinterpret_cast<HEVENT>(once.handle), nullptr)})
        EXPECT_EQ(hr, E_POINTER);
    DWORD_PTR unused = 0;
    EXPECT_EQ(clock->AdviseTime(0, 0, 0, &unused), E_INVALIDARG);
    EXPECT_EQ(clock->AdvisePeriodic(0, 0, reinterpret_cast<HSEMAPHORE>(once.handle), &unused),
              E_INVALIDARG);
}
