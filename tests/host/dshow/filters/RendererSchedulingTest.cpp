// The renderer base on a clock the test moves: samples rendered at their start times, late video
// samples dropped, a pause held on the first sample, flushes and stops freeing a waiting sample,
// EC_COMPLETE once when the last sample's time has come.
#include "FilterTestSupport.h"

#include <gtest/gtest.h>

#include <future>

namespace {

// A source pushing into a renderer, both joined to an event graph and on the test clock.
template <typename Renderer>
struct Chain {
    // The Chain takes over one reference to the renderer, which the destructor gives back. Fatal
    // assertions cannot be used in a constructor, so the result of Connect is kept in connected,
    // and a test asserts on it before going on.
    explicit Chain(Renderer* renderer, const GUID& major = MEDIATYPE_Audio)
        : source(new PushSource(major)), renderer(renderer) {
        source->filter()->SetSyncSource(&clock);
        rendererFilter()->SetSyncSource(&clock);
        rendererFilter()->JoinFilterGraph(&graph, u"renderer");
        rendererPin = findPin(rendererFilter(), u"In");
        connected = source->pin()->Connect(rendererPin.get(), nullptr);
    }
    // Both filters are stopped before the pins are parted, the renderer first, since its Stop
    // frees a sample still waiting in Receive. Each pin is disconnected on its own. The clock and
    // the graph are members of this object, so both must be taken away from the filters before
    // those members are destroyed.
    ~Chain() {
        rendererFilter()->Stop();
        source->filter()->Stop();
        source->pin()->Disconnect();
        rendererPin->Disconnect();
        // Dropped by hand because members are destroyed after this body, when the renderer has
        // already been released.
        rendererPin.reset();
        rendererFilter()->JoinFilterGraph(nullptr, nullptr);
        rendererFilter()->SetSyncSource(nullptr);
        source->filter()->SetSyncSource(nullptr);
        source->filter()->Release();
        release(renderer);
    }
    // The overloads let the same Chain hold a RecordingRenderer, reached through filter(), or a
    // bare IBaseFilter such as the null renderer.
    IBaseFilter* rendererFilter() { return asFilter(renderer); }
    static IBaseFilter* asFilter(RecordingRenderer* r) { return r->filter(); }
    static IBaseFilter* asFilter(IBaseFilter* f) { return f; }
    static void release(RecordingRenderer* r) { r->filter()->Release(); }
    static void release(IBaseFilter* f) { f->Release(); }
    // The renderer goes first, so that it is ready before the source's state changes. The
    // assertions sit in a void helper, so a failing one leaves this function but not the test that
    // called it.
    void pause() {
        ASSERT_EQ(rendererFilter()->Pause(), S_OK);
        ASSERT_EQ(source->filter()->Pause(), S_OK);
    }
    // start is the clock time at which stream time zero falls: with start at 1000 ms, a sample
    // stamped 20 ms is due at 1020 ms.
    void run(REFERENCE_TIME start) {
        ASSERT_EQ(rendererFilter()->Run(start), S_OK);
        ASSERT_EQ(source->filter()->Run(start), S_OK);
    }

    TestClock clock;
    EventGraph graph;
    PushSource* source;
    Renderer* renderer;
    Ref<IPin> rendererPin;
    HRESULT connected;
};

// Gives -1 when the filter has no IQualProp, a value no expected count can match.
int framesDrawn(IBaseFilter* filter) {
    auto prop = query<IQualProp>(filter, IID_IQualProp);
    int n = -1;
    if (prop) prop->get_FramesDrawn(&n);
    return n;
}

// Here -1 matters most: the audio case expects zero drops, and a missing interface must not pass
// for that.
int framesDropped(IBaseFilter* filter) {
    auto prop = query<IQualProp>(filter, IID_IQualProp);
    int n = -1;
    if (prop) prop->get_FramesDroppedInRenderer(&n);
    return n;
}

}  // namespace

TEST(RendererSchedulingTest, RendersEachSampleAtItsStartTime) {
    Chain<RecordingRenderer> chain(new RecordingRenderer);
    ASSERT_EQ(chain.connected, S_OK);
    chain.renderer->clock = &chain.clock;
    // A start other than zero shows that due times are counted from the start given to Run and not
    // from the clock's own zero.
    const REFERENCE_TIME base = 1000 * kMs;
    chain.clock.setTime(base);
    chain.run(base);
    chain.source->play(0, 4);
    // Sample 0 is due at once; each later one waits for its advise.
    ASSERT_TRUE(chain.renderer->waitForRendered(1));
    for (int i = 1; i < 4; ++i) {
        // The samples are pushed while the test goes on, so the clock may move only after the
        // renderer has asked for its wake-up. For sample 1 that advise is due at 1010 ms, for
        // sample 3 at 1030 ms.
        ASSERT_TRUE(chain.clock.waitForPending(1));
        EXPECT_EQ(chain.clock.nextDue(), base + sampleStart(i));
        EXPECT_EQ(chain.renderer->rendered().size(), static_cast<size_t>(i));
        // Short of the time nothing more is rendered.
        chain.clock.setTime(base + sampleStart(i) - 1);
        // The clock now stands one unit of 100 ns before the start time, the closest it can come
        // without reaching it.
        EXPECT_EQ(chain.renderer->rendered().size(), static_cast<size_t>(i));
        chain.clock.setTime(base + sampleStart(i));
        ASSERT_TRUE(chain.renderer->waitForRendered(i + 1));
    }
    auto rendered = chain.renderer->rendered();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rendered[i].value, i);
        // The times can be compared exactly, since the clock moves only when the test moves it,
        // and the loop waits for the sample to be rendered before moving it again.
        EXPECT_EQ(rendered[i].clockTime, base + sampleStart(i)) << "sample " << i;
    }
    // End of stream completes when the last sample's stop time comes, not before.
    ASSERT_TRUE(chain.clock.waitForPending(1));
    // Sample 3 lasts from 30 to 40 ms of stream time, so completion is due at 1040 ms, one sample
    // length after the last render.
    EXPECT_EQ(chain.clock.nextDue(), base + sampleStart(4));
    EXPECT_EQ(chain.graph.count(EC_COMPLETE), 0);
    chain.clock.setTime(base + sampleStart(4));
    ASSERT_TRUE(chain.graph.waitFor(EC_COMPLETE, 1));
    // The source has to finish first, so that a surplus event would already be in the list when
    // its size is compared with one.
    chain.source->join();
    auto events = chain.graph.events();
    ASSERT_EQ(events.size(), 1u);
    // EC_COMPLETE carries the status in its first parameter and the renderer that finished in its
    // second.
    EXPECT_EQ(events[0].param1, S_OK);
    EXPECT_EQ(events[0].param2, reinterpret_cast<LONG_PTR>(chain.rendererFilter()));
}

// Both cases push the same five samples of 10 ms into the same class of renderer, and only the
// major type differs. Video loses samples 0 and 1 and draws 2, 3 and 4; audio draws all five,
// however late.
TEST(RendererSchedulingTest, DropsLateVideoButNotLateAudio) {
    struct Case {
        const GUID* major;
        int drawn;
        int dropped;
    };
    // Running at 25 ms: samples 0 and 1 ended before they came, sample 2 is inside its time.
    for (const Case& c : {Case{&MEDIATYPE_Video, 3, 2}, Case{&MEDIATYPE_Audio, 5, 0}}) {
        Ref<IBaseFilter> renderer = createFilter(CLSID_NullRenderer);
        ASSERT_TRUE(renderer);
        IBaseFilter* raw = renderer.get();
        // The Chain releases the renderer in its destructor and the Ref releases it too, so a
        // second reference is needed.
        raw->AddRef();
        Chain<IBaseFilter> chain(raw, *c.major);
        ASSERT_EQ(chain.connected, S_OK);
        // The clock is set before the stream starts at zero, so the first samples are late from
        // the moment they arrive.
        chain.clock.setTime(25 * kMs);
        chain.run(0);
        chain.source->play(0, 5);
        // Samples 3 and 4 wait for their times.
        ASSERT_TRUE(chain.clock.waitForPending(1));
        // This frees sample 3, which starts at 30 ms. The wait that follows makes sure the next
        // advise is in place before the clock jumps on; otherwise sample 4 could arrive late and
        // upset the video counts.
        chain.clock.setTime(30 * kMs);
        ASSERT_TRUE(chain.clock.waitForPending(1));
        // 50 ms passes both the start of sample 4 at 40 ms and its end, so one step renders it and
        // lets the stream complete.
        chain.clock.setTime(50 * kMs);
        ASSERT_TRUE(chain.graph.waitFor(EC_COMPLETE, 1));
        EXPECT_EQ(framesDrawn(raw), c.drawn);
        EXPECT_EQ(framesDropped(raw), c.dropped);
    }
}

TEST(RendererSchedulingTest, PauseCompletesOnTheFirstSampleAndHoldsItUntilRun) {
    Chain<RecordingRenderer> chain(new RecordingRenderer);
    ASSERT_EQ(chain.connected, S_OK);
    chain.renderer->clock = &chain.clock;
    chain.pause();
    FILTER_STATE state = State_Stopped;
    // With a timeout of zero GetState does not wait. The state written is already the paused one,
    // and the return code alone tells that the pause still lacks its first sample.
    EXPECT_EQ(chain.rendererFilter()->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);
    chain.source->play(0, 2);
    // The timeout is an upper limit in milliseconds: the call returns once the first sample has
    // arrived.
    EXPECT_EQ(chain.rendererFilter()->GetState(20000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    // The held sample is counted as shown in pause, but does not yet count as rendered.
    EXPECT_EQ(chain.renderer->pausedShown(), 1);
    EXPECT_TRUE(chain.renderer->rendered().empty());
    // Moving the clock must not free the held sample, because stream time has no start until Run
    // gives it one.
    chain.clock.setTime(500 * kMs);
    EXPECT_TRUE(chain.renderer->rendered().empty());
    // Run with the stream starting now: sample 0 is due at once, sample 1 10 ms later.
    chain.run(500 * kMs);
    ASSERT_TRUE(chain.renderer->waitForRendered(1));
    ASSERT_TRUE(chain.clock.waitForPending(1));
    EXPECT_EQ(chain.clock.nextDue(), 510 * kMs);
    // 520 ms is the end of sample 1, so this one step covers its start at 510 ms and the
    // completion as well.
    chain.clock.setTime(520 * kMs);
    ASSERT_TRUE(chain.graph.waitFor(EC_COMPLETE, 1));
    EXPECT_EQ(chain.renderer->rendered().size(), 2u);
}

// Receive is called straight on the pin from a second thread instead of through the source, so
// that the test sees the code with which the waiting call returns.
TEST(RendererSchedulingTest, FlushAndStopFreeAWaitingSample) {
    struct Case {
        const char* name;
        bool flush;
        HRESULT expected;
    };
    for (const Case& c : {Case{"flush", true, S_FALSE}, Case{"stop", false, VFW_E_WRONG_STATE}}) {
        SCOPED_TRACE(c.name);
        Chain<RecordingRenderer> chain(new RecordingRenderer);
        ASSERT_EQ(chain.connected, S_OK);
        chain.run(0);
        auto input = query<IMemInputPin>(chain.rendererPin.get(), IID_IMemInputPin);
        ASSERT_TRUE(input);
        IMemAllocator* allocator = chain.source->output().allocator();
        IMediaSample* sample = nullptr;
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        // The start lies ahead of the clock, which has not been moved, so Receive has to block on
        // an advise.
        REFERENCE_TIME start = 100 * kMs, stop = 110 * kMs;
        sample->SetTime(&start, &stop);
        // The lambda holds input and sample by reference, so both must stay valid until
        // result.get() has returned.
        auto result = std::async(std::launch::async, [&] { return input->Receive(sample); });
        ASSERT_TRUE(chain.clock.waitForPending(1));
        // A wait of zero only asks whether Receive has returned; with launch::async the answer
        // cannot be deferred.
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        if (c.flush) {
            // Called while the other thread is still inside Receive. BeginFlush, like Stop below,
            // must free that wait before it waits for anything the blocked call holds, or both
            // threads would hang.
            chain.rendererPin->BeginFlush();
        } else {
            chain.rendererFilter()->Stop();
        }
        EXPECT_EQ(result.get(), c.expected);
        EXPECT_TRUE(chain.renderer->rendered().empty());
        if (c.flush) {
            // During the flush samples are refused; after it they render again.
            EXPECT_EQ(input->Receive(sample), S_FALSE);
            chain.rendererPin->EndFlush();
            // The same sample, still stamped 100 ms, is sent again from this thread. The clock
            // must reach that time first, or Receive would block the test itself.
            chain.clock.setTime(100 * kMs);
            EXPECT_EQ(input->Receive(sample), S_OK);
            EXPECT_EQ(chain.renderer->rendered().size(), 1u);
        }
        sample->Release();
        // No end of stream was sent, and neither a flush nor a stop may report one.
        EXPECT_EQ(chain.graph.count(EC_COMPLETE), 0);
    }
}

TEST(RendererSchedulingTest, RefusesSamplesWhenStoppedAndAfterEndOfStream) {
    Chain<RecordingRenderer> chain(new RecordingRenderer);
    ASSERT_EQ(chain.connected, S_OK);
    auto input = query<IMemInputPin>(chain.rendererPin.get(), IID_IMemInputPin);
    ASSERT_TRUE(input);
    auto prop = query<IQualProp>(chain.rendererFilter(), IID_IQualProp);
    ASSERT_TRUE(prop);
    LONG processed = 0;
    // The list is built in full before the first check, so the calls run one after another while
    // the renderer is stopped. Receive must answer E_POINTER here and not VFW_E_WRONG_STATE: the
    // pointer is checked before the state.
    for (HRESULT hr :
         {input->Receive(nullptr), input->ReceiveMultiple(nullptr, 1, &processed),
          input->GetAllocator(nullptr), input->NotifyAllocator(nullptr, FALSE),
          input->GetAllocatorRequirements(nullptr), chain.rendererFilter()->GetState(0, nullptr),
          prop->get_FramesDrawn(nullptr), prop->get_FramesDroppedInRenderer(nullptr)}) {
        EXPECT_EQ(hr, E_POINTER);
    }
    chain.run(0);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(chain.source->output().allocator()->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // An untimed sample renders at once.
    EXPECT_EQ(input->Receive(sample), S_OK);
    EXPECT_EQ(chain.rendererPin->EndOfStream(), S_OK);
    EXPECT_EQ(input->Receive(sample), VFW_E_SAMPLE_REJECTED_EOS);
    // Counted without waiting: the untimed sample leaves no stop time to wait for, so the event is
    // out by the time EndOfStream returns.
    EXPECT_EQ(chain.graph.count(EC_COMPLETE), 1);
    // A second end of stream reports nothing more.
    EXPECT_EQ(chain.rendererPin->EndOfStream(), VFW_E_SAMPLE_REJECTED_EOS);
    EXPECT_EQ(chain.graph.count(EC_COMPLETE), 1);
    sample->Release();
    chain.rendererFilter()->Stop();
    chain.source->filter()->Stop();
    // With both filters stopped, the test commits the allocator itself, because GetBuffer fails on
    // one that is not committed. The Decommit at the end matches this call.
    ASSERT_EQ(chain.source->output().allocator()->Commit(), S_OK);
    ASSERT_EQ(chain.source->output().allocator()->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(input->Receive(sample), VFW_E_WRONG_STATE);
    sample->Release();
    chain.source->output().allocator()->Decommit();
}

TEST(RendererSchedulingTest, EndOfStreamWhilePausedCompletesOnRun) {
    Ref<IBaseFilter> renderer = createFilter(CLSID_NullRenderer);
    ASSERT_TRUE(renderer);
    // One reference for the Ref and one for the Chain, which releases the renderer when it is
    // destroyed.
    renderer->AddRef();
    Chain<IBaseFilter> chain(renderer.get());
    ASSERT_EQ(chain.connected, S_OK);
    chain.pause();
    FILTER_STATE state;
    EXPECT_EQ(renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    // An empty stream: end of stream completes the pause too.
    EXPECT_EQ(chain.rendererPin->EndOfStream(), S_OK);
    EXPECT_EQ(renderer->GetState(0, &state), S_OK);
    // The end of stream has finished the pause, but the completion is held back until the graph
    // runs.
    EXPECT_EQ(chain.graph.count(EC_COMPLETE), 0);
    chain.run(0);
    // Checked straight after Run without a wait, since no sample's stop time is outstanding: the
    // event has to be sent before Run returns.
    EXPECT_EQ(chain.graph.count(EC_COMPLETE), 1);
}
