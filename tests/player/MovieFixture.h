// An edit-mode movie opened on the manual clock and the virtual audio devices.
#pragma once

#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/user.h>
#include <krvid10n.h>

#include <functional>
#include <mutex>
#include <vector>

#include "TestMovie.h"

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
        if (handle.playerThreadId) ASSERT_TRUE(HostWaitForThreadIdle(handle.playerThreadId, 10000));
    }

    void advance(DWORD ms) {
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
