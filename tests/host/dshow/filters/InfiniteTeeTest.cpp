// The Infinite-Pin Tee: pins and types, and a source feeding two renderers through it that runs,
// pauses, seeks, flushes and stops (also under tsan).
#include "FilterTestSupport.h"

#include <gtest/gtest.h>

namespace {

int countPins(IBaseFilter* filter) {
    Ref<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put()))) return -1;
    int n = 0;
    IPin* pin = nullptr;
    ULONG fetched = 0;
    while (pins->Next(1, &pin, &fetched) == S_OK) {
        pin->Release();
        ++n;
    }
    return n;
}

// source -> tee -> two renderers (recording ones, or the stock Null Renderer), all on one test
// clock.
struct TeeGraph {
    explicit TeeGraph(bool nullRenderers = false) : source(new PushSource(MEDIATYPE_Audio)) {
        tee = createFilter(CLSID_InfTee);
        for (int i = 0; i < 2; ++i) {
            if (nullRenderers) {
                CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 reinterpret_cast<void**>(&renderers[i]));
                if (!renderers[i]) return;
            } else {
                recorders[i] = new RecordingRenderer;
                recorders[i]->clock = &clock;
                renderers[i] = recorders[i]->filter();
            }
            renderers[i]->SetSyncSource(&clock);
            renderers[i]->JoinFilterGraph(&graph, u"renderer");
            rendererPins[i] = findPin(renderers[i], u"In");
        }
        if (!tee) return;
        tee->SetSyncSource(&clock);
        source->filter()->SetSyncSource(&clock);
        Ref<IPin> input = findPin(tee.get(), u"Input");
        connected = source->pin()->Connect(input.get(), nullptr);
        if (FAILED(connected)) return;
        connected = findPin(tee.get(), u"Output1")->Connect(rendererPins[0].get(), nullptr);
        if (FAILED(connected)) return;
        connected = findPin(tee.get(), u"Output2")->Connect(rendererPins[1].get(), nullptr);
    }
    ~TeeGraph() {
        stop();
        // Connected pins hold their peers' filters: the connections go first.
        source->pin()->Disconnect();
        if (tee) {
            for (const char16_t* name : {u"Input", u"Output1", u"Output2"}) {
                if (Ref<IPin> pin = findPin(tee.get(), name)) pin->Disconnect();
            }
        }
        for (auto& pin : rendererPins) {
            if (pin) pin->Disconnect();
            pin.reset();
        }
        for (auto* r : renderers) {
            if (!r) continue;
            r->JoinFilterGraph(nullptr, nullptr);
            r->SetSyncSource(nullptr);
            r->Release();
        }
        if (tee) tee->SetSyncSource(nullptr);
        source->filter()->SetSyncSource(nullptr);
        source->filter()->Release();
    }
    // Downstream first, as the graph does.
    void stop() {
        for (auto* r : renderers) {
            if (r) r->Stop();
        }
        if (tee) tee->Stop();
        source->filter()->Stop();
    }
    void pause() {
        for (auto* r : renderers) ASSERT_EQ(r->Pause(), S_OK);
        ASSERT_EQ(tee->Pause(), S_OK);
        ASSERT_EQ(source->filter()->Pause(), S_OK);
    }
    void run(REFERENCE_TIME start) {
        for (auto* r : renderers) ASSERT_EQ(r->Run(start), S_OK);
        ASSERT_EQ(tee->Run(start), S_OK);
        ASSERT_EQ(source->filter()->Run(start), S_OK);
    }
    bool bothPaused() {
        for (auto* r : renderers) {
            FILTER_STATE state;
            if (r->GetState(20000, &state) != S_OK || state != State_Paused) return false;
        }
        return true;
    }
    // Moves the clock to each sample's time once both renderers wait for it.
    void playThrough(REFERENCE_TIME base, int first, int last) {
        for (int i = first; i <= last; ++i) {
            ASSERT_TRUE(clock.waitForPending(2)) << "sample " << i;
            clock.setTime(base + sampleStart(i));
        }
    }

    TestClock clock;
    EventGraph graph;
    PushSource* source;
    Ref<IBaseFilter> tee;
    IBaseFilter* renderers[2] = {};
    RecordingRenderer* recorders[2] = {};
    Ref<IPin> rendererPins[2];
    HRESULT connected = E_FAIL;
};

}  // namespace

TEST(InfiniteTeeTest, OffersAFreeOutputAndTheInputsTypeOnly) {
    Ref<IBaseFilter> tee = createFilter(CLSID_InfTee);
    ASSERT_TRUE(tee);
    EXPECT_EQ(countPins(tee.get()), 2);
    auto* source = new PushSource(MEDIATYPE_Video);
    Ref<IBaseFilter> renderer = createFilter(CLSID_NullRenderer);
    ASSERT_TRUE(renderer);
    Ref<IPin> output = findPin(tee.get(), u"Output1");
    Ref<IPin> rendererPin = findPin(renderer.get(), u"In");
    ASSERT_TRUE(output);
    ASSERT_TRUE(rendererPin);
    // Nothing to pass on yet.
    EXPECT_EQ(output->Connect(rendererPin.get(), nullptr), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(source->pin()->Connect(findPin(tee.get(), u"Input").get(), nullptr), S_OK);
    AM_MEDIA_TYPE video = {};
    initMediaTypeRecord(&video);
    video.majortype = MEDIATYPE_Video;
    AM_MEDIA_TYPE audio = video;
    audio.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(output->QueryAccept(&video), S_OK);
    EXPECT_EQ(output->QueryAccept(&audio), S_FALSE);
    ASSERT_EQ(output->Connect(rendererPin.get(), nullptr), S_OK);
    AM_MEDIA_TYPE agreed;
    ASSERT_EQ(rendererPin->ConnectionMediaType(&agreed), S_OK);
    EXPECT_TRUE(IsEqualGUID(agreed.majortype, MEDIATYPE_Video));
    clearMediaType(&agreed);
    // A connected output leaves a new free one.
    EXPECT_EQ(countPins(tee.get()), 3);
    EXPECT_TRUE(findPin(tee.get(), u"Output2"));
    output->Disconnect();
    rendererPin->Disconnect();
    source->pin()->Disconnect();
    findPin(tee.get(), u"Input")->Disconnect();
    source->filter()->Release();
}

TEST(InfiniteTeeTest, TwoRenderersRunPauseSeekAndStop) {
    TeeGraph g;
    ASSERT_TRUE(g.tee);
    ASSERT_EQ(g.connected, S_OK);
    // Both renderers get the first sample while paused: one holding it does not starve the other.
    g.pause();
    g.source->play(0, 6);
    ASSERT_TRUE(g.bothPaused());
    g.run(0);
    g.playThrough(0, 1, 6);
    ASSERT_TRUE(g.graph.waitFor(EC_COMPLETE, 2));
    for (auto* r : g.recorders) {
        EXPECT_EQ(g.graph.count(EC_COMPLETE, r->filter()), 1);
        auto rendered = r->rendered();
        ASSERT_EQ(rendered.size(), 6u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(rendered[i].value, i);
            EXPECT_EQ(rendered[i].clockTime, sampleStart(i));
        }
    }
    // The same buffer reaches both: the tee passes samples on without copying.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(g.recorders[0]->rendered()[i].buffer, g.recorders[1]->rendered()[i].buffer);
    }

    // A seek while paused: flush, then samples 2.. again, the stream restarting at its time.
    g.pause();
    g.source->seek(2, 6);
    ASSERT_TRUE(g.bothPaused());
    const REFERENCE_TIME base = 60 * kMs - sampleStart(2);
    g.run(base);
    g.playThrough(base, 3, 6);
    ASSERT_TRUE(g.graph.waitFor(EC_COMPLETE, 4));
    for (auto* r : g.recorders) {
        auto rendered = r->rendered();
        ASSERT_EQ(rendered.size(), 10u);
        for (int i = 2; i < 6; ++i) {
            EXPECT_EQ(rendered[6 + i - 2].value, i);
            EXPECT_EQ(rendered[6 + i - 2].clockTime, base + sampleStart(i));
        }
    }

    // A seek while running (the stream time is 60 ms: samples up to 6 are due at once) and a
    // stop in the middle of the stream: nothing hangs.
    g.source->seek(0, 20);
    ASSERT_TRUE(g.clock.waitForPending(2));
    EXPECT_EQ(g.clock.nextDue(), base + sampleStart(7));
    g.stop();
    EXPECT_EQ(g.graph.count(EC_COMPLETE), 4);
    // And it plays again after the stop.
    g.clock.setTime(1000 * kMs);
    g.pause();
    g.source->play(0, 2);
    ASSERT_TRUE(g.bothPaused());
    g.run(1000 * kMs);
    g.playThrough(1000 * kMs, 1, 2);
    ASSERT_TRUE(g.graph.waitFor(EC_COMPLETE, 6));
}

TEST(InfiniteTeeTest, NullRenderersCountEveryFrameWhileOtherThreadsAsk) {
    TeeGraph g(true);
    ASSERT_TRUE(g.tee);
    ASSERT_EQ(g.connected, S_OK);
    // Another thread asks the filters about themselves all along, as a player's window does.
    std::atomic<bool> done{false};
    std::atomic<int> asked{0};
    std::thread asker([&] {
        while (!done.load()) {
            for (IBaseFilter* r : g.renderers) {
                FILTER_STATE state;
                r->GetState(0, &state);
                auto prop = query<IQualProp>(r, IID_IQualProp);
                int n = 0;
                prop->get_FramesDrawn(&n);
            }
            FILTER_INFO info;
            if (g.tee->QueryFilterInfo(&info) == S_OK && info.pGraph) info.pGraph->Release();
            asked.fetch_add(1);
        }
    });
    g.pause();
    g.source->play(0, 8);
    ASSERT_TRUE(g.bothPaused());
    g.run(0);
    g.playThrough(0, 1, 8);
    ASSERT_TRUE(g.graph.waitFor(EC_COMPLETE, 2));
    for (IBaseFilter* r : g.renderers) {
        auto prop = query<IQualProp>(r, IID_IQualProp);
        int drawn = 0, dropped = -1;
        ASSERT_EQ(prop->get_FramesDrawn(&drawn), S_OK);
        ASSERT_EQ(prop->get_FramesDroppedInRenderer(&dropped), S_OK);
        EXPECT_EQ(drawn, 8);
        EXPECT_EQ(dropped, 0);
        EXPECT_EQ(g.graph.count(EC_COMPLETE, r), 1);
    }
    g.stop();
    done.store(true);
    asker.join();
    EXPECT_GT(asked.load(), 0);
}
