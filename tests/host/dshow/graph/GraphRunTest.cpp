// Running graphs: the order in which filters change state, completion, events and their window
// messages, the wait for completion, and positions in both time formats on the manual clock.
#include <host/user.h>

#include <ManualClock.h>

#include <chrono>
#include <thread>

#include "GraphFixture.h"

namespace {

// Real time, bounded: for conditions another thread brings about.
template <class Condition>
bool eventually(Condition condition) {
    // Sleeps 4000 times for at least 1 ms, so it gives up after four seconds or more. The
    // condition is called many times and may have side effects, as the event-draining ones below
    // do.
    for (int i = 0; i < 4000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One more look after the last sleep, so a condition that came true during it still counts.
    return condition();
}

// Holds the chain's filters and the graph interfaces the tests use. The interface pointers are
// borrowed, since as() drops its reference, and are valid only until the base TearDown releases
// the graph.
class RunTest : public GraphTest {
  protected:
    // source -> transform -> renderer
    void buildChain(LONG frames = 10) {
        source = add(TestSource::create("source", frames), u"Source");
        transform = add(TestTransform::create(), u"Transform");
        renderer = add(TestRenderer::create(), u"Renderer");
        ASSERT_EQ(S_OK, graph->ConnectDirect(pinOf(source->base(), u"Out"),
                                             pinOf(transform->base(), u"In"), nullptr));
        ASSERT_EQ(S_OK, graph->ConnectDirect(pinOf(transform->base(), u"Out"),
                                             pinOf(renderer->base(), u"In"), nullptr));
        control = as<IMediaControl>(IID_IMediaControl);
        events = as<IMediaEventEx>(IID_IMediaEventEx);
        seeking = as<IMediaSeeking>(IID_IMediaSeeking);
    }
    void TearDown() override {
        // The graph is stopped while its filters and interfaces still exist. control stays null in
        // a test that never asked for it.
        if (control) control->Stop();
        GraphTest::TearDown();
    }

    TestSource* source = nullptr;
    TestTransform* transform = nullptr;
    TestRenderer* renderer = nullptr;
    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    IMediaSeeking* seeking = nullptr;
};

TEST_F(RunTest, StateChangesReachReceiversBeforeTheirSources) {
    buildChain();
    renderer->holdEndOfStream = true;
    // take() returns the log and empties it; this call drops whatever building the chain may have
    // logged.
    callLog().take();
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    // Pause and Stop work from the renderer back to the source, so a receiver is ready before
    // anything is sent to it. Run goes the other way, source first.
    EXPECT_EQ((std::vector<std::string>{"renderer.Pause", "transform.Pause", "source.Pause"}),
              callLog().take());
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_EQ((std::vector<std::string>{"source.Run", "transform.Run", "renderer.Run"}),
              callLog().take());
    // -1 is none of the filter states, so the check below fails if GetState writes nothing.
    OAFilterState state = -1;
    EXPECT_EQ(S_OK, control->GetState(0, &state));
    EXPECT_EQ(State_Running, state);
    ASSERT_EQ(S_OK, control->Stop());
    EXPECT_EQ((std::vector<std::string>{"renderer.Stop", "transform.Stop", "source.Stop"}),
              callLog().take());
    // Run from stopped goes through paused.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_EQ((std::vector<std::string>{"renderer.Pause", "transform.Pause", "source.Pause",
                                        "source.Run", "transform.Run", "renderer.Run"}),
              callLog().take());
    EXPECT_EQ(S_OK, control->GetState(0, &state));
    EXPECT_EQ(State_Running, state);
}

TEST_F(RunTest, GetStateSaysWhenARendererHasNotFinishedPausing) {
    renderer = add(TestRenderer::create(), u"Renderer");
    // The renderer stands alone in the graph, so no sample ever arrives and its pause stays
    // unfinished until Stop.
    renderer->intermediateUntilSample = true;
    control = as<IMediaControl>(IID_IMediaControl);
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    OAFilterState state = -1;
    // With a timeout of 0 the call only asks. It returns a success code of its own, while the
    // state given is already the one being moved to.
    EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, control->GetState(0, &state));
    EXPECT_EQ(State_Paused, state);
    EXPECT_EQ(E_POINTER, control->GetState(0, nullptr));
    ASSERT_EQ(S_OK, control->Stop());
    EXPECT_EQ(S_OK, control->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
}

TEST_F(RunTest, PlaysToTheEndAndCompletesOnce) {
    buildChain(10);
    LONG code = -1;
    // A stopped graph can never complete, so the wait is refused instead of timing out.
    EXPECT_EQ(VFW_E_WRONG_STATE, events->WaitForCompletion(0, &code));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_EQ(S_OK, events->WaitForCompletion(10000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    std::vector<REFERENCE_TIME> times = renderer->received();
    // Frame i is stamped i * kFrameTime, counted from zero. At 40 ms a frame the last of the ten
    // is stamped 360 ms, or 3,600,000 units of 100 ns.
    ASSERT_EQ(10u, times.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(static_cast<REFERENCE_TIME>(i) * kFrameTime, times[i]);
    LONG_PTR p1 = -1, p2 = -1;
    // WaitForCompletion leaves the event in the queue, so it can still be fetched here. Its first
    // parameter carries the result of the playback.
    ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(S_OK, p1);
    EXPECT_EQ(S_OK, events->FreeEventParams(code, p1, p2));
    // The queue is empty after one EC_COMPLETE, which shows that completion was reported once.
    EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(E_POINTER, events->GetEvent(nullptr, &p1, &p2, 0));
}

TEST_F(RunTest, ARendererLeftUnconnectedDoesNotHoldBackCompletion) {
    buildChain(3);
    // With no connection this renderer never receives an end of stream. If the graph counted it,
    // the wait below would time out.
    add(TestRenderer::create("idle"), u"Idle");
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    ASSERT_EQ(S_OK, events->WaitForCompletion(5000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
}

TEST_F(RunTest, ConnectionsAreRefusedWhileRunning) {
    buildChain();
    // Left unconnected so that Render gets a free output pin, and the running state is the reason
    // for the refusal.
    TestSource* spare = add(TestSource::create("spare"), u"Spare");
    renderer->holdEndOfStream = true;
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_EQ(VFW_E_NOT_STOPPED, graph->Disconnect(pinOf(renderer->base(), u"In")));
    EXPECT_EQ(VFW_E_NOT_STOPPED, graph->Render(pinOf(spare->base(), u"Out")));
    IMediaFilter* filter = as<IMediaFilter>(IID_IMediaFilter);
    EXPECT_EQ(VFW_E_NOT_STOPPED, filter->SetSyncSource(nullptr));
    // The graph chose a clock and gave it to every filter.
    IReferenceClock* graphClock = nullptr;
    IReferenceClock* filterClock = nullptr;
    ASSERT_EQ(S_OK, filter->GetSyncSource(&graphClock));
    ASSERT_NE(nullptr, graphClock);
    ASSERT_EQ(S_OK, renderer->GetSyncSource(&filterClock));
    EXPECT_EQ(graphClock, filterClock);
    // GetSyncSource returns a new reference each time, so both pointers are released even though
    // they are the same clock.
    graphClock->Release();
    if (filterClock) filterClock->Release();
}

// One way of handling EC_COMPLETE, and the total number of such events the application should then
// see from two renderers.
struct CompletionCase {
    bool defaultHandling;
    int expectedCompletes;
};

class CompletionTest : public RunTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionTest, CompleteComesOnceEveryRendererFinished) {
    TestSource* a = add(TestSource::create("a", 3), u"A");
    TestSource* b = add(TestSource::create("b", 3), u"B");
    TestRenderer* ra = add(TestRenderer::create("ra"), u"RA");
    TestRenderer* rb = add(TestRenderer::create("rb"), u"RB");
    // rb holds back its report, so the moment when only ra has finished can be observed.
    rb->holdEndOfStream = true;
    ASSERT_EQ(S_OK,
              graph->ConnectDirect(pinOf(a->base(), u"Out"), pinOf(ra->base(), u"In"), nullptr));
    ASSERT_EQ(S_OK,
              graph->ConnectDirect(pinOf(b->base(), u"Out"), pinOf(rb->base(), u"In"), nullptr));
    control = as<IMediaControl>(IID_IMediaControl);
    events = as<IMediaEventEx>(IID_IMediaEventEx);
    if (!GetParam().defaultHandling) ASSERT_EQ(S_OK, events->CancelDefaultHandling(EC_COMPLETE));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // A renderer counts its end of stream even while holding the report, so both counts reach 1
    // although rb has reported nothing.
    ASSERT_TRUE(eventually([&] { return ra->endOfStreams() == 1 && rb->endOfStreams() == 1; }));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    int completes = 0;
    // Empties the queue and adds up the EC_COMPLETE events across calls; other codes are taken out
    // and ignored.
    auto take = [&] {
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) completes += code == EC_COMPLETE;
    };
    // Without default handling each renderer's own report passes; with it, nothing yet. A
    // renderer counts its end of stream before it reports it, so the report is waited for.
    if (!GetParam().defaultHandling)
        EXPECT_TRUE(eventually([&] { return take(), completes == 1; }));
    take();
    EXPECT_EQ(GetParam().defaultHandling ? 0 : 1, completes);
    // Now the second renderer reports. With default handling the graph gives a single event for
    // both, so the count goes from 0 to 1; without it, from 1 to 2.
    rb->releaseEndOfStream();
    EXPECT_TRUE(eventually([&] { return take(), completes == GetParam().expectedCompletes; }));
    // And no more come.
    take();
    EXPECT_EQ(GetParam().expectedCompletes, completes);
}

INSTANTIATE_TEST_SUITE_P(Handling, CompletionTest,
                         ::testing::Values(CompletionCase{true, 1}, CompletionCase{false, 2}));

// ---- the notify window ---------------------------------------------------------------------

constexpr UINT kGraphNotify = WM_APP + 5;

LRESULT CALLBACK plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// The window belongs to the thread that calls this, and only that thread can fetch its posted
// messages or answer sent ones. It has no visible style, so nothing appears on screen.
HWND makeWindow(const char* className, WNDPROC proc = plainProc) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    RegisterClassA(&wc);
    return CreateWindowExA(0, className, "graph test", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
}

// Takes just the graph's notifications from the queue, without waiting, and checks that each
// carries the instance value given to SetNotifyWindow.
int drainNotifications(HWND window, LPARAM expectedInstance) {
    int count = 0;
    MSG msg;
    while (PeekMessageA(&msg, window, kGraphNotify, kGraphNotify, PM_REMOVE)) {
        EXPECT_EQ(expectedInstance, msg.lParam);
        ++count;
    }
    return count;
}

TEST_F(RunTest, NotifyWindowGetsOneMessagePerQueuedEvent) {
    HWND window = makeWindow("KrGraphNotify");
    ASSERT_NE(nullptr, window);
    events = as<IMediaEventEx>(IID_IMediaEventEx);
    IMediaEventSink* sink = as<IMediaEventSink>(IID_IMediaEventSink);
    // No window here has this handle value, and a handle that names no window is refused.
    EXPECT_EQ(E_INVALIDARG,
              events->SetNotifyWindow(reinterpret_cast<OAHWND>(HWND(0x7FFF0)), kGraphNotify, 0));
    // Queued before the window is named: announced once it is.
    ASSERT_EQ(S_OK, sink->Notify(EC_USER + 1, 10, 11));
    ASSERT_EQ(S_OK, events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), kGraphNotify, 77));
    ASSERT_EQ(S_OK, sink->Notify(EC_USER + 2, 20, 21));
    ASSERT_EQ(S_OK, sink->Notify(EC_PAUSED, 0, 0));
    // One message for the event queued before the window was named and one for each of the two
    // after it.
    EXPECT_EQ(3, drainNotifications(window, 77));

    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Messages only announce events. The events are still in the queue, in the order they were
    // notified, with their parameters unchanged.
    const LONG expected[][3] = {{EC_USER + 1, 10, 11}, {EC_USER + 2, 20, 21}, {EC_PAUSED, 0, 0}};
    for (const auto& e : expected) {
        ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
        EXPECT_EQ(e[0], code);
        EXPECT_EQ(e[1], p1);
        EXPECT_EQ(e[2], p2);
    }
    EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 0));

    // No messages while asked for none; the events are still queued.
    ASSERT_EQ(S_OK, events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY));
    ASSERT_EQ(S_OK, sink->Notify(EC_USER + 3, 0, 0));
    EXPECT_EQ(0, drainNotifications(window, 77));
    EXPECT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
    // An unknown flag is refused, and messages stay switched off for the rest of the test.
    EXPECT_EQ(E_INVALIDARG, events->SetNotifyFlags(0x10));
    // The event handle is set exactly while events are queued.
    OAEVENT handle = 0;
    ASSERT_EQ(S_OK, events->GetEventHandle(&handle));
    // GetEvent has just taken the last event, so the handle is not signalled. It becomes signalled
    // below although window messages are off.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0));
    sink->Notify(EC_USER + 4, 0, 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0));
    DestroyWindow(window);
}

// Global because a window procedure has no other way to reach the test's data, and atomic because
// the waiting thread writes it while the test thread reads it.
std::atomic<int> sentToWaiter{0};

LRESULT CALLBACK countingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP + 9) {
        ++sentToWaiter;
        // The value that SendMessageA returns to the sender, by which the test knows that this
        // procedure ran.
        return 42;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(RunTest, WaitForCompletionServesMessagesSentToTheWaitingThread) {
    // The counter outlives a single test, so it is reset before use.
    sentToWaiter = 0;
    buildChain(2);
    renderer->holdEndOfStream = true;
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // From here the stream has ended but its report is withheld, so the wait cannot finish until
    // releaseEndOfStream.
    ASSERT_TRUE(eventually([&] { return renderer->endOfStreams() == 1; }));
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> waited{false};
    LONG code = 0;
    HRESULT waitResult = E_FAIL;
    // The window is made on the waiting thread, because a message sent from another thread is
    // handled by the thread that owns the window. The handle is published before the wait begins.
    std::thread waiter([&] {
        HWND w = makeWindow("KrGraphWaiter", countingProc);
        window = w;
        waitResult = events->WaitForCompletion(INFINITE, &code);
        waited = true;
        DestroyWindow(w);
    });
    ASSERT_TRUE(eventually([&] { return window.load() != nullptr; }));
    std::atomic<LRESULT> answer{0};
    // SendMessageA blocks until it is answered, so it gets a thread of its own. The test thread
    // stays free to notice a missing answer.
    std::thread sender([&] { answer = SendMessageA(window.load(), WM_APP + 9, 0, 0); });
    // The waiter answers while it still waits.
    EXPECT_TRUE(eventually([&] { return answer.load() == 42; }));
    // The answer is in while the wait has not returned, so the message was served from inside
    // WaitForCompletion.
    EXPECT_FALSE(waited.load());
    renderer->releaseEndOfStream();
    // code and waitResult are plain variables written by the waiter; they may be read only after
    // the join.
    waiter.join();
    sender.join();
    EXPECT_EQ(S_OK, waitResult);
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(1, sentToWaiter.load());
}

TEST_F(RunTest, WaitForCompletionTimesOut) {
    buildChain(2);
    renderer->holdEndOfStream = true;
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = -1;
    EXPECT_EQ(E_ABORT, events->WaitForCompletion(0, &code));
    // The timeout overwrites the initial -1, so a caller finds 0 and not a stale event code.
    EXPECT_EQ(0, code);
    EXPECT_EQ(E_POINTER, events->WaitForCompletion(0, nullptr));
}

// ---- positions ------------------------------------------------------------------------------

TEST_F(RunTest, SeekingInMediaTimeAndFrames) {
    buildChain(10);
    LONGLONG value = 0;
    ASSERT_EQ(S_OK, seeking->GetDuration(&value));
    EXPECT_EQ(10 * kFrameTime, value);
    EXPECT_EQ(S_OK, seeking->IsFormatSupported(&TIME_FORMAT_FRAME));
    EXPECT_EQ(S_FALSE, seeking->IsFormatSupported(&TIME_FORMAT_BYTE));
    // From here durations and positions are counted in frames: the 400 ms seen above read as 10.
    ASSERT_EQ(S_OK, seeking->SetTimeFormat(&TIME_FORMAT_FRAME));
    EXPECT_EQ(S_OK, seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME));
    ASSERT_EQ(S_OK, seeking->GetDuration(&value));
    EXPECT_EQ(10, value);

    // Arguments and result of ConvertTimeFormat, which takes the target format before the value
    // and its own format. In the second row 3 * 400,000 - 1 = 1,199,999 units is just short of
    // three frames and gives 2.
    struct {
        const GUID* to;
        LONGLONG source;
        const GUID* from;
        LONGLONG expected;
    } conversions[] = {
        {&TIME_FORMAT_MEDIA_TIME, 3, &TIME_FORMAT_FRAME, 3 * kFrameTime},
        {&TIME_FORMAT_FRAME, 3 * kFrameTime - 1, &TIME_FORMAT_MEDIA_TIME, 2},  // toward zero
        {&TIME_FORMAT_FRAME, 7, nullptr, 7},  // null: the format in use
        {nullptr, 5 * kFrameTime, &TIME_FORMAT_MEDIA_TIME, 5},
    };
    for (const auto& c : conversions) {
        ASSERT_EQ(S_OK, seeking->ConvertTimeFormat(&value, c.to, c.source, c.from));
        EXPECT_EQ(c.expected, value);
    }

    LONGLONG current = 5, stop = 8;
    ASSERT_EQ(S_OK, seeking->SetPositions(&current,
                                          AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime,
                                          &stop, AM_SEEKING_AbsolutePositioning));
    EXPECT_EQ(5, current);
    // The application seeks in frames, but the source receives media time: frame 5 arrives as
    // 2,000,000.
    EXPECT_EQ(5 * kFrameTime, source->lastSeek());
    ASSERT_EQ(S_OK, seeking->GetStopPosition(&value));
    EXPECT_EQ(8, value);
    // Relative to the position set above, so 5 + 2 = 7. The stop position is not touched.
    current = 2;
    ASSERT_EQ(S_OK, seeking->SetPositions(&current, AM_SEEKING_RelativePositioning, nullptr,
                                          AM_SEEKING_NoPositioning));
    ASSERT_EQ(S_OK, seeking->GetCurrentPosition(&value));
    EXPECT_EQ(7, value);
    EXPECT_EQ(E_POINTER,
              seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0));

    // A format a filter refuses leaves the one in use.
    EXPECT_TRUE(FAILED(seeking->SetTimeFormat(&TIME_FORMAT_BYTE)));
    EXPECT_EQ(S_OK, seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME));
    // Seconds of media time whatever the format.
    IMediaPosition* position = as<IMediaPosition>(IID_IMediaPosition);
    REFTIME seconds = 0;
    ASSERT_EQ(S_OK, position->get_Duration(&seconds));
    // Ten frames of 40 ms. The position below is frame 7, or 0.28 s, although the graph's format
    // is still frames.
    EXPECT_DOUBLE_EQ(0.4, seconds);
    ASSERT_EQ(S_OK, position->get_CurrentPosition(&seconds));
    EXPECT_DOUBLE_EQ(0.28, seconds);
    ASSERT_EQ(S_OK, position->put_CurrentPosition(0.12));
    EXPECT_EQ(3 * kFrameTime, source->lastSeek());

    renderer->holdEndOfStream = true;
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // The time format can be changed only while the graph is stopped.
    EXPECT_EQ(VFW_E_WRONG_STATE, seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));
}

TEST_F(RunTest, PositionFollowsTheClockAndTheRate) {
    // Time moves only when HostAdvanceClock is called, so positions can be compared exactly. It is
    // declared first so that it is in force before the graph is built and run.
    ManualClockScope manual;
    buildChain(10);
    renderer->holdEndOfStream = true;
    LONGLONG at = -1;
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_EQ(S_OK, seeking->GetCurrentPosition(&at));
    EXPECT_EQ(0, at);
    HostAdvanceClock(100);
    seeking->GetCurrentPosition(&at);
    // The clock advances in milliseconds, and positions are in units of 100 ns, 10,000 to the
    // millisecond.
    EXPECT_EQ(100 * 10000, at);
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    HostAdvanceClock(100);
    seeking->GetCurrentPosition(&at);
    // The 100 ms that passed while paused are not counted. After the next Run the position goes on
    // from 100 ms, so 50 ms more give 150.
    EXPECT_EQ(100 * 10000, at);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    HostAdvanceClock(50);
    seeking->GetCurrentPosition(&at);
    EXPECT_EQ(150 * 10000, at);
    ASSERT_EQ(S_OK, seeking->SetRate(2.0));
    double rate = 0;
    EXPECT_EQ(S_OK, seeking->GetRate(&rate));
    EXPECT_EQ(2.0, rate);
    // The refused rate leaves 2.0 in force: the next 50 ms of clock add 100 ms of media, from 150
    // to 250.
    EXPECT_EQ(E_INVALIDARG, seeking->SetRate(0.0));
    HostAdvanceClock(50);
    seeking->GetCurrentPosition(&at);
    EXPECT_EQ(250 * 10000, at);
    // Never past the end.
    HostAdvanceClock(1000);
    seeking->GetCurrentPosition(&at);
    // 1000 ms at rate 2 would lead to 2250 ms, but the position is held at the duration of 400 ms.
    EXPECT_EQ(10 * kFrameTime, at);

    // A seek while running starts the position again from there.
    LONGLONG to = 2 * kFrameTime;
    // The number of seeks is compared before and after, so the check shows that this call reached
    // the source.
    int seeksBefore = source->seeks.load();
    ASSERT_EQ(S_OK, seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning));
    EXPECT_GT(source->seeks.load(), seeksBefore);
    seeking->GetCurrentPosition(&at);
    // The clock has not moved since the seek, so the position is exactly the target of 80 ms.
    EXPECT_EQ(2 * kFrameTime, at);
    OAFilterState state;
    control->GetState(0, &state);
    EXPECT_EQ(State_Running, state);

    // Stopping keeps the position, and the next run starts the source there.
    HostAdvanceClock(20);  // 40 ms of media at rate 2
    ASSERT_EQ(S_OK, control->Stop());
    seeking->GetCurrentPosition(&at);
    // The seek to 80 ms plus 40 ms of media gives 120 ms, which is three frames.
    EXPECT_EQ(3 * kFrameTime, at);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_EQ(3 * kFrameTime, source->lastSeek());
}

}  // namespace
