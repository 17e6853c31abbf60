// Many threads loading, playing, seeking and freeing movies of their own at once; some movies are
// freed from their own notification callbacks, some with input queued for the caller's window.
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/user.h>
#include <krvid10n.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "TestMovie.h"

namespace {

// How a round ends its movie.
enum class Ending { ByTheCaller, FromThePlayCallback, FromTheStopCallback };

struct Round {
    Ending ending = Ending::ByTheCaller;
    std::atomic<bool> freed{false};
    std::atomic<int> freeResult{0};
};

int freeFromCallback(MovieHandle* handle, int32_t code, uintptr_t data) {
    auto* round = reinterpret_cast<Round*>(data);
    bool now = (round->ending == Ending::FromThePlayCallback && code == MMN_PLAY) ||
               (round->ending == Ending::FromTheStopCallback && code == MMN_STOP);
    if (now && !round->freed) {
        round->freeResult = K_MMFree(handle);
        round->freed = true;
    }
    return 1;
}

LRESULT CALLBACK ignoreInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(Stress, EightThreadsLoadPlaySeekAndFreeTheirOwnMovies) {
    HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
    WNDCLASSA wc{};
    wc.lpfnWndProc = ignoreInput;
    wc.lpszClassName = "STRESS_INPUT";
    RegisterClassA(&wc);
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
            // Input forwarded to this window waits in this thread's queue, which is never taken.
            HWND mine = CreateWindowExA(0, "STRESS_INPUT", "", WS_POPUP, 0, 0, 10, 10, nullptr,
                                        nullptr, nullptr, nullptr);
            for (int round = 0; round < kRounds; ++round) {
                Round state;
                state.ending = static_cast<Ending>(round % 3);
                K_MMSetEventCallback(&freeFromCallback, reinterpret_cast<uintptr_t>(&state));
                MovieHandle handle;
                K_MMInit(&handle);
                if (K_MMLoad(files[t].c_str(), &handle, 1) != RC_OK) {
                    failures++;
                    continue;
                }
                if (round % 2 == 0) {
                    K_MMSetMessageWin(&handle, mine);
                    for (int i = 0; i < 5; ++i)
                        HostSendMouse(handle.videoWnd, HOST_MOUSE_MOVE, i, i);
                }
                if (state.ending != Ending::ByTheCaller) {
                    // The movie belongs to its callback from here on: the caller only waits.
                    if (K_MMPlay(&handle, nullptr) != RC_OK) failures++;
                    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (!state.freed && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (!state.freed || state.freeResult != RC_OK) failures++;
                    continue;
                }
                if (K_MMPlay(&handle, nullptr) != RC_OK) failures++;
                if (K_MMSetCurrentPos(&handle, round % 8) != RC_OK) failures++;
                if (round % 3 == 0) K_MMPause(&handle);
                if (K_MMFree(&handle) != RC_OK) failures++;
            }
            K_MMSetEventCallback(nullptr, 0);
            DestroyWindow(mine);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
