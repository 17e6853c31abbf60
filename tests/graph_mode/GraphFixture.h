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
#include <vector>

#include "TestMovie.h"

// Lets the graph end every video and audio stream it has no better renderer for in the stock
// Null Renderer, so that movies play through the graph whatever renderers are installed. Below
// the merit of real renderers, which win wherever they take a stream.
inline void registerFallbackRenderer() {
    static const bool registered = [] {
        IFilterMapper2* mapper = nullptr;
        if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IFilterMapper2, reinterpret_cast<void**>(&mapper))))
            return false;
        const REGPINTYPES types[] = {{&MEDIATYPE_Video, &GUID_NULL},
                                     {&MEDIATYPE_Audio, &GUID_NULL}};
        REGFILTERPINS2 pin{};
        pin.dwFlags = REG_PINFLAG_B_RENDERER;
        pin.nMediaTypes = 2;
        pin.lpMediaType = types;
        REGFILTER2 data{};
        data.dwVersion = 2;
        data.dwMerit = MERIT_UNLIKELY;
        data.cPins2 = 1;
        data.rgPins2 = &pin;
        HRESULT hr = mapper->RegisterFilter(CLSID_NullRenderer, u"Null Renderer", nullptr, nullptr,
                                            nullptr, &data);
        mapper->Release();
        return SUCCEEDED(hr);
    }();
    ASSERT_TRUE(registered);
}

// One second of 8 kHz sound and no video.
inline testmovie::MovieShape soundShape() {
    testmovie::MovieShape sound;
    sound.video = false;
    sound.frames = 10;  // at 10 frames per second
    sound.audioRate = 8000;
    return sound;
}

class GraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registerFallbackRenderer();
        HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
        HostSetManualClock(TRUE);
        K_MMInit(&handle);
        K_MMSetEventCallback(&GraphTest::recordEvent, reinterpret_cast<uintptr_t>(this));
    }

    void TearDown() override {
        if (handle.flags & MH_OPEN) K_MMFree(&handle);
        K_MMSetEventCallback(nullptr, 0);
        HostSetManualClock(FALSE);
    }

    // Writes an AVI movie of uncompressed frames and loads it in graph mode.
    void open(const testmovie::MovieShape& movie = {}) {
        shape = movie;
        ASSERT_TRUE(testmovie::write(file.path, shape));
        ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 0), RC_OK);
    }

    // Handles this thread's messages (the graph's events come to its event window) until `done`
    // holds, moving the manual clock by `stepMs` between rounds.
    bool pumpUntil(const std::function<bool()>& done, DWORD stepMs = 10, int rounds = 3000) {
        for (int i = 0; i < rounds; ++i) {
            pump();
            if (done()) return true;
            HostAdvanceClock(stepMs);
            HostAudioUpdate();
            Sleep(0);
        }
        return false;
    }

    static void pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }

    std::vector<int32_t> events() const { return heard; }

    static int recordEvent(MovieHandle*, int32_t code, uintptr_t self) {
        reinterpret_cast<GraphTest*>(self)->heard.push_back(code);
        return 1;
    }

    MovieHandle handle{};
    testmovie::MovieShape shape;
    testmovie::ScratchFile file{"graph.avi"};
    std::vector<int32_t> heard;  // only this thread reports to it
};
