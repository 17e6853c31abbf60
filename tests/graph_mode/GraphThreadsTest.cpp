// Graph-mode movies on many threads at once: each thread loads, plays and frees movies of its
// own, with their events coming to its own event window.
#include <atomic>
#include <thread>

#include "GraphFixture.h"

namespace {

struct ThreadLog {
    int completes = 0;
    int failures = 0;
};

int countCompletes(MovieHandle*, int32_t code, uintptr_t log) {
    if (code == MMN_COMPLETE) ++reinterpret_cast<ThreadLog*>(log)->completes;
    return 1;
}

// Plays each movie for a moment and frees it; every tenth one plays to its end first.
void loadPlayAndFree(const std::string& path, int rounds, ThreadLog* log) {
    K_MMSetEventCallback(countCompletes, reinterpret_cast<uintptr_t>(log));
    for (int i = 0; i < rounds; ++i) {
        MovieHandle handle;
        K_MMInit(&handle);
        if (K_MMLoad(path.c_str(), &handle, 0) != RC_OK || K_MMPlay(&handle, nullptr) != RC_OK) {
            ++log->failures;
            K_MMFree(&handle);
            continue;
        }
        const int before = log->completes;
        const bool toTheEnd = i % 10 == 0;
        for (int step = 0; step < (toTheEnd ? 20000 : 3); ++step) {
            GraphTest::pump();
            if (log->completes > before) break;
            HostAdvanceClock(5);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (toTheEnd && log->completes == before) ++log->failures;
        if (K_MMFree(&handle) != RC_OK) ++log->failures;
        GraphTest::pump();  // events queued for the freed movie are ignored
    }
    K_MMSetEventCallback(nullptr, 0);
}

TEST_F(GraphTest, EightThreadsLoadPlayAndFreeMoviesOfTheirOwn) {
    ASSERT_TRUE(testmovie::write(file.path, soundShape()));
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    ThreadLog logs[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(loadPlayAndFree, file.path, kRounds, &logs[t]);
    for (std::thread& t : threads) t.join();
    for (const ThreadLog& log : logs) {
        EXPECT_EQ(log.failures, 0);
        // The other threads move the one clock too: a short play may reach its end as well.
        EXPECT_GE(log.completes, kRounds / 10);
    }
}

}  // namespace
