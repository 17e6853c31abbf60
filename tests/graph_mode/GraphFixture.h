// A graph-mode movie on the manual clock and the virtual audio devices, and the notifications
// this thread's callback heard.
#pragma once

#include <gtest/gtest.h>
#include <host/dshow.h>
#include <host/hostctl.h>
#include <host/objbase.h>
#include <host/user.h>
#include <krvid10n.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FallbackRenderer.h"
#include "TestMovie.h"

// One second of 8 kHz sound and no video.
inline testmovie::MovieShape soundShape() {
    testmovie::MovieShape sound;
    sound.video = false;
    sound.frames = 10;  // at 10 frames per second
    sound.audioRate = 8000;
    return sound;
}

// Six 64 x 48 frames at 10 per second, each with corner marks and a gradient over its colour.
inline testmovie::MovieShape patternShape() {
    testmovie::MovieShape movie;
    movie.width = 64;
    movie.height = 48;
    movie.frames = 6;
    movie.pattern = true;
    return movie;
}

class GraphTest;
// The test running now: a callback registration (which cannot be removed, and keyed by no window
// hears every graph-mode movie) hands what it hears on to it.
inline GraphTest* runningGraphTest = nullptr;

class GraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runningGraphTest = this;
        static const bool fallback = registerFallbackRenderer();
        ASSERT_TRUE(fallback);
        HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
        HostSetManualClock(TRUE);
        K_MMInit(&handle);
        K_MMSetEventCallback(&GraphTest::recordEvent, reinterpret_cast<uintptr_t>(this));
    }

    void TearDown() override {
        if (handle.flags & MH_OPEN) K_MMFree(&handle);
        K_MMSetEventCallback(nullptr, 0);
        HostSetManualClock(FALSE);
        runningGraphTest = nullptr;
    }

    // Writes an AVI movie of uncompressed frames and loads it in graph mode.
    void open(const testmovie::MovieShape& movie = {}) {
        shape = movie;
        ASSERT_TRUE(testmovie::write(file.path, shape));
        ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 0), RC_OK);
    }

    // Handles this thread's messages (the graph's events come to its event window) until `done`
    // holds, moving the manual clock by `stepMs` between rounds. The graph's streaming threads
    // get a moment of real time each round to take their samples to the renderers; whatever
    // they lag, the clock only moves on and the end still comes.
    bool pumpUntil(const std::function<bool()>& done, DWORD stepMs = 10, int rounds = 5000) {
        for (int i = 0; i < rounds; ++i) {
            pump();
            if (done()) return true;
            HostAdvanceClock(stepMs);
            HostAudioUpdate();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }

  public:
    // Handles every message waiting for this thread.
    static void pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }

  protected:
    std::vector<int32_t> events() const { return heard; }

  public:
    static int recordEvent(MovieHandle*, int32_t code, uintptr_t self) {
        reinterpret_cast<GraphTest*>(self)->heard.push_back(code);
        return 1;
    }

  protected:
    MovieHandle handle{};
    testmovie::MovieShape shape;
    testmovie::ScratchFile file{"graph.avi"};
    std::vector<int32_t> heard;  // only this thread reports to it
};
