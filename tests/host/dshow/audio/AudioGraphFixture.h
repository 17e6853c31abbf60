// The audio renderer tests' graph: a PCM source and the stock audio renderer in a filter graph,
// on the virtual speaker and the host's manual clock, with helpers to move time and read back
// what the speaker played.
#pragma once

#include <gtest/gtest.h>
#include <host/dshow.h>
#include <host/hostctl.h>
#include <host/objbase.h>

#include <chrono>
#include <thread>
#include <vector>

#include "PcmTestSource.h"

// Polls in real time, up to a bound only a hang reaches.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 20000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return condition();
}

// The speaker's frames as 16-bit samples.
inline std::vector<int16_t> speakerSamples() {
    std::vector<int16_t> out(HostGetSpeakerPlayedSize() / 2);
    HostGetSpeakerPlayed(out.data(), 0, static_cast<DWORD>(out.size() * 2));
    return out;
}

class AudioGraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
        HostSetManualClock(TRUE);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.putVoid()),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, renderer.putVoid()),
                  S_OK);
        ASSERT_EQ(graph->AddFilter(renderer.get(), u"Audio Renderer"), S_OK);
        control = query<IMediaControl>(graph.get(), IID_IMediaControl);
        events = query<IMediaEvent>(graph.get(), IID_IMediaEvent);
        ASSERT_TRUE(control && events);
    }

    void TearDown() override {
        if (control) control->Stop();
        control.reset();
        events.reset();
        graph.reset();
        renderer.reset();
        if (source) source->filter()->Release();
        HostSetManualClock(FALSE);
        HostSetAudioBackend(HOST_AUDIO_AUTO);
        CoUninitialize();
    }

    IPin* rendererPin() {
        IPin* pin = nullptr;
        renderer->FindPin(u"Audio Input pin (rendered)", &pin);
        if (pin) pin->Release();  // the filter keeps it
        return pin;
    }

    // Adds a source of those chunks and connects it to the renderer.
    HRESULT connect(WORD channels, DWORD rate, std::vector<PcmChunk> chunks) {
        source = new PcmSource(channels, rate, std::move(chunks));
        graph->AddFilter(source->filter(), u"source");
        return graph->ConnectDirect(source->pin(), rendererPin(), nullptr);
    }

    // Pauses the graph and waits until the source has handed over its whole stream (tests keep
    // their streams shorter than the sound the renderer queues ahead).
    void prerollAll() {
        ASSERT_TRUE(SUCCEEDED(control->Pause()));
        ASSERT_TRUE(eventually([&] { return source->finished(); }));
        OAFilterState state = 0;
        ASSERT_EQ(control->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Paused);
    }

    // Moves the host clock and brings the virtual devices up to it.
    static void advance(DWORD ms) {
        HostAdvanceClock(ms);
        HostAudioUpdate();
    }

    // Events queued by the graph so far.
    std::vector<LONG> takeEvents() {
        std::vector<LONG> codes;
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            codes.push_back(code);
            events->FreeEventParams(code, p1, p2);
        }
        return codes;
    }
    bool completed() {
        for (LONG code : takeEvents())
            if (code == EC_COMPLETE) return true;
        return false;
    }

    Ref<IGraphBuilder> graph;
    Ref<IBaseFilter> renderer;
    Ref<IMediaControl> control;
    Ref<IMediaEvent> events;
    PcmSource* source = nullptr;
};
