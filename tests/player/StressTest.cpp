// Many threads loading, playing, seeking and freeing movies of their own at once.
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <krvid10n.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestMovie.h"

namespace {

TEST(Stress, EightThreadsLoadPlaySeekAndFreeTheirOwnMovies) {
    HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<testmovie::ScratchFile> files;
    files.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        files.emplace_back(("stress" + std::to_string(t) + ".avi").c_str());
        testmovie::MovieShape shape;
        shape.frames = 8;
        shape.width = 16;
        shape.height = 8;
        shape.rate = 100;
        ASSERT_TRUE(testmovie::write(files.back().path, shape));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                MovieHandle handle;
                K_MMInit(&handle);
                if (K_MMLoad(files[t].c_str(), &handle, 1) != RC_OK) {
                    failures++;
                    continue;
                }
                if (K_MMPlay(&handle, nullptr) != RC_OK) failures++;
                if (K_MMSetCurrentPos(&handle, round % 8) != RC_OK) failures++;
                if (round % 3 == 0) K_MMPause(&handle);
                if (K_MMFree(&handle) != RC_OK) failures++;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
