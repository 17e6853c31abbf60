// An edit-mode movie opened on the manual clock and the virtual audio devices.
#pragma once

#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/user.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "TestMovie.h"

// Ends the test program when the guarded calls do not return within `ms` of real time: a hang
// is reported as a failure instead of stopping the whole suite.
class Watchdog {
  public:
    Watchdog(int ms, const char* what)
        : thread_([this, ms, what] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return disarmed_; })) {
                  std::fprintf(stderr, "HANG: %s did not return within %d ms\n", what, ms);
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            disarmed_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;
    std::thread thread_;
};

// A visible top-level window of the calling thread that paints white and logs nothing.
inline HWND makePlainWindow(int x = 0, int y = 0, int width = 120, int height = 90) {
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "TEST_PLAIN";
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    return CreateWindowExA(0, "TEST_PLAIN", "plain", WS_POPUP | WS_VISIBLE, x, y, width, height,
                           nullptr, nullptr, nullptr, nullptr);
}

// Waits, up to `realMs` of real time, until `done` holds (for work that ends on another thread
// without anything to wait on).
inline bool realTimeUntil(const std::function<bool()>& done, int realMs = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class MovieTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
        HostSetManualClock(TRUE);
        K_MMInit(&handle);
        K_MMSetEventCallback(&MovieTest::recordEvent, reinterpret_cast<uintptr_t>(this));
    }

    void TearDown() override {
        if (handle.flags & MH_OPEN) K_MMFree(&handle);
        K_MMSetEventCallback(nullptr, 0);
        HostSetManualClock(FALSE);
    }

    // Writes and loads a movie in edit mode.
    void open(const testmovie::MovieShape& shape = {}) {
        this->shape = shape;
        ASSERT_TRUE(testmovie::write(file.path, shape));
        ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 1), RC_OK);
        idle();
    }

    // The player thread has handled everything it was given.
    void idle() {
        if (handle.playerThreadId) {
            ASSERT_TRUE(HostWaitForThreadIdle(handle.playerThreadId, 10000));
        }
    }

    // The player first settles into its wait: a command that returned before the player went
    // to sleep would otherwise have it measure its wait from before the clock moved.
    void advance(DWORD ms) {
        idle();
        HostAdvanceClock(ms);
        HostAudioUpdate();
        idle();
    }

    void play() {
        ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
        idle();
    }

    // Handles this thread's messages until `done` holds (the player may send to windows of this
    // thread, which answer only while it pumps).
    bool pumpUntil(const std::function<bool()>& done, int rounds = 2000) {
        for (int i = 0; i < rounds; ++i) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            if (done()) return true;
            if (handle.playerThreadId) HostWaitForThreadIdle(handle.playerThreadId, 5);
        }
        return false;
    }

    DWORD centrePixel() {
        return HostGetClientPixel(handle.videoWnd, shape.width / 2, shape.height / 2);
    }

    // "" when the video window's whole client area shows frame `frame`; else the first pixel
    // that differs.
    std::string clientDifference(int frame) {
        int width = 0, height = 0;
        if (!HostGetClientPixels(handle.videoWnd, nullptr, &width, &height)) return "no window";
        std::vector<DWORD> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
        if (!pixels.empty() &&
            !HostGetClientPixels(handle.videoWnd, pixels.data(), &width, &height))
            return "no window";
        return testmovie::firstDifference(shape, frame, width, height, [&](int x, int y) {
            return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) +
                          static_cast<size_t>(x)];
        });
    }

    // The same for frame `frame` grabbed as a bitmap.
    std::string grabDifference(int frame) {
        KrBitmap bitmap;
        KrBitmapInit(&bitmap, 0, 0, 0);
        const int rc = K_MMGetBitmap(&handle, &bitmap, frame);
        std::string result =
            rc != RC_OK ? "grab returned " + std::to_string(rc)
                        : testmovie::firstDifference(shape, frame, bitmap.width, bitmap.height,
                                                     [&](int x, int y) {
                                                         uint32_t colour = 0xFFFFFFFF;
                                                         KrBitmapGetColour(&bitmap, x, y, &colour);
                                                         return static_cast<DWORD>(colour);
                                                     });
        KrBitmapFree(&bitmap);
        return result;
    }

    std::vector<int32_t> events() {
        std::lock_guard<std::mutex> guard(eventsMutex);
        return loadEvents;
    }

    static int recordEvent(MovieHandle*, int32_t code, uintptr_t self) {
        auto* test = reinterpret_cast<MovieTest*>(self);
        std::lock_guard<std::mutex> guard(test->eventsMutex);
        test->loadEvents.push_back(code);
        return 1;
    }

    MovieHandle handle{};
    testmovie::MovieShape shape;
    testmovie::ScratchFile file{"movie.avi"};
    std::mutex eventsMutex;
    std::vector<int32_t> loadEvents;  // reported to the callback captured at load
};
