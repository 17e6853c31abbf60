// The audio renderer driven from several threads at once: state changes of the graph from one
// thread, the clock and IBasicAudio from others, while the source streams and the device plays.
#include "AudioGraphFixture.h"

#include <atomic>

TEST_F(AudioGraphTest, StateChangesFromAnotherThreadWhileTheClockAndVolumeAreUsed) {
    std::vector<PcmChunk> chunks;
    for (int i = 0; i < 40; ++i) chunks.push_back({i * 400, 400, i * 400});  // 2 s in 50 ms
    ASSERT_EQ(connect(2, 8000, chunks), S_OK);
    auto clock = query<IReferenceClock>(renderer.get(), IID_IReferenceClock);
    auto audio = query<IBasicAudio>(renderer.get(), IID_IBasicAudio);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> backwards{0};

    std::thread controller([&] {
        for (int round = 0; round < 30; ++round) {
            const HRESULT results[] = {control->Run(), control->Pause(), control->Run(),
                                       round % 3 == 0 ? control->Stop() : control->Pause()};
            for (HRESULT hr : results)
                if (FAILED(hr)) ++failures;
        }
        if (FAILED(control->Stop())) ++failures;
        done = true;
    });
    std::thread reader([&] {
        REFERENCE_TIME last = 0;
        while (!done) {
            REFERENCE_TIME now = 0;
            if (FAILED(clock->GetTime(&now))) ++failures;
            if (now < last) ++backwards;
            last = now;
            LONG volume = 0;
            if (FAILED(audio->put_Volume(-100)) || FAILED(audio->get_Volume(&volume))) ++failures;
        }
    });
    while (!done) {
        advance(5);
        std::this_thread::yield();
    }
    controller.join();
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_FALSE(HostIsSpeakerOpen());
    OAFilterState state = -1;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}
