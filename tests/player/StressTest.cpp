// Many threads loading, playing, seeking and freeing movies of their own at once; some movies are
// freed from their own notification callbacks, some with input queued for the caller's window.
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/user.h>
#include <krvid10n.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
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

// A field the player thread may be writing at the same time.
int32_t fieldOf(int32_t& field) {
    return std::atomic_ref<int32_t>(field).load();
}
uint32_t fieldOf(uint32_t& field) {
    return std::atomic_ref<uint32_t>(field).load();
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
    std::mutex firstMutex;
    std::string first;  // the first check that failed, with its thread and round
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Input forwarded to this window waits in this thread's queue, which is never taken.
            HWND mine = CreateWindowExA(0, "STRESS_INPUT", "", WS_POPUP, 0, 0, 10, 10, nullptr,
                                        nullptr, nullptr, nullptr);
            for (int round = 0; round < kRounds; ++round) {
                auto check = [&](bool ok, const char* what) {
                    if (ok) return;
                    if (failures++ == 0) {
                        std::lock_guard<std::mutex> guard(firstMutex);
                        first = std::string(what) + " (thread " + std::to_string(t) + ", round " +
                                std::to_string(round) + ")";
                    }
                };
                Round state;
                state.ending = static_cast<Ending>(round % 3);
                K_MMSetEventCallback(&freeFromCallback, reinterpret_cast<uintptr_t>(&state));
                MovieHandle handle;
                K_MMInit(&handle);
                if (K_MMLoad(files[t].c_str(), &handle, 1) != RC_OK) {
                    check(false, "load");
                    continue;
                }
                // Loaded: open, stopped on the first frame, its window there.
                const HWND video = handle.videoWnd;
                check(fieldOf(handle.flags) & MH_OPEN, "open after load");
                check(fieldOf(handle.playState) == PS_STOPPED, "stopped after load");
                check(fieldOf(handle.currentFrame) == 0, "first frame after load");
                check(handle.length == 8, "length after load");
                check(IsWindow(video), "video window after load");
                if (round % 2 == 0) {
                    K_MMSetMessageWin(&handle, mine);
                    for (int i = 0; i < 5; ++i)
                        HostSendMouse(handle.videoWnd, HOST_MOUSE_MOVE, i, i);
                }
                if (state.ending != Ending::ByTheCaller) {
                    // The movie belongs to its callback from here on: the caller only waits.
                    check(K_MMPlay(&handle, nullptr) == RC_OK, "play");
                    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (!state.freed && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    check(state.freed && state.freeResult == RC_OK, "free from the callback");
                    // Freed at once: the handle no longer holds a movie.
                    check(state.freed && !(fieldOf(handle.flags) & MH_OPEN),
                          "closed after the callback's free");
                    continue;
                }
                check(K_MMPlay(&handle, nullptr) == RC_OK, "play");
                // Applied on return: the movie shows the frame asked for, or plays on from it.
                // The last frame of a movie still playing restarts it from the first, as a play
                // from there does.
                check(K_MMSetCurrentPos(&handle, round % 8) == RC_OK, "seek");
                const int32_t frame = fieldOf(handle.currentFrame);
                check(frame >= (round % 8 == 7 ? 0 : round % 8) && frame < 8,
                      "frame after the seek");
                const int32_t seeked = fieldOf(handle.playState);
                check(seeked == PS_PLAYING || seeked == PS_STOPPED,
                      "playing or stopped after the seek");
                // Paused, or already stopped at the end of its 80 ms.
                check(K_MMPause(&handle) == RC_OK, "pause");
                const int32_t paused = fieldOf(handle.playState);
                check(paused == PS_PAUSED || paused == PS_STOPPED, "paused or stopped after pause");
                check(K_MMFree(&handle) == RC_OK, "free");
                check(fieldOf(handle.flags) == 0 && handle.playState == 0 && !IsWindow(video),
                      "cleared and its window gone after free");
            }
            K_MMSetEventCallback(nullptr, 0);
            DestroyWindow(mine);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0) << "first: " << first;
}

}  // namespace
