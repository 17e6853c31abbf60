// A graph with two sources, a tee and three renderers driven from several threads at once: run,
// pause, seek and stop on one, events and positions read on others (under tsan for races).
#include <atomic>
#include <thread>

#include "GraphFixture.h"

namespace {

// Only the test's own thread changes the graph's state; the two helper threads read from it and
// report through an atomic count checked after they are joined.
TEST_F(GraphTest, TwoSourcesATeeAndThreeRenderersUnderConcurrentControl) {
    TestSource* a = add(TestSource::create("a", 20), u"A");
    TestSource* b = add(TestSource::create("b", 12), u"B");
    TestTransform* tee = add(TestTransform::create("tee", 2, CLSID_TestTee), u"Tee");
    TestRenderer* r1 = add(TestRenderer::create("r1"), u"R1");
    TestRenderer* r2 = add(TestRenderer::create("r2"), u"R2");
    TestRenderer* r3 = add(TestRenderer::create("r3"), u"R3");
    // Source a feeds both r1 and r2 through the tee, while b feeds r3 directly, so the graph
    // carries two separate streams.
    ASSERT_EQ(S_OK,
              graph->ConnectDirect(pinOf(a->base(), u"Out"), pinOf(tee->base(), u"In"), nullptr));
    ASSERT_EQ(S_OK,
              graph->ConnectDirect(pinOf(tee->base(), u"Out1"), pinOf(r1->base(), u"In"), nullptr));
    ASSERT_EQ(S_OK,
              graph->ConnectDirect(pinOf(tee->base(), u"Out2"), pinOf(r2->base(), u"In"), nullptr));
    ASSERT_EQ(S_OK,
              graph->ConnectDirect(pinOf(b->base(), u"Out"), pinOf(r3->base(), u"In"), nullptr));
    IMediaControl* control = as<IMediaControl>(IID_IMediaControl);
    IMediaEventEx* events = as<IMediaEventEx>(IID_IMediaEventEx);
    IMediaSeeking* seeking = as<IMediaSeeking>(IID_IMediaSeeking);

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread reader([&] {
        LONG code;
        LONG_PTR p1, p2;
        while (!done) {
            // The 1 ms timeout lets the loop look at done again when no event comes. Parameters of
            // an event taken from the queue have to be freed.
            if (events->GetEvent(&code, &p1, &p2, 1) == S_OK) events->FreeEventParams(code, p1, p2);
        }
    });
    std::thread watcher([&] {
        while (!done) {
            LONGLONG at = 0;
            OAFilterState state;
            if (FAILED(seeking->GetCurrentPosition(&at)) || at < 0) ++failures;
            if (FAILED(control->GetState(0, &state))) ++failures;
            IEnumFilters* e = nullptr;
            if (SUCCEEDED(graph->EnumFilters(&e))) {
                // Each filter handed out by Next carries a reference, given back at once.
                IBaseFilter* f = nullptr;
                while (e->Next(1, &f, nullptr) == S_OK) f->Release();
                e->Release();
            }
        }
    });
    for (int round = 0; round < 40; ++round) {
        // Run and Pause may answer S_FALSE while the change is still under way, so only failure
        // codes count.
        if (FAILED(control->Run())) ++failures;
        if (FAILED(control->Pause())) ++failures;
        // Targets cycle through frames 0 to 4: round 7 seeks to 2 * 400000, which is 80 ms.
        LONGLONG to = (round % 5) * kFrameTime;
        if (FAILED(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning)))
            ++failures;
        if (FAILED(control->Run())) ++failures;
        // Rounds 0, 3, 6 and so on end stopped; after the others the next Run meets a running
        // graph.
        if (round % 3 == 0 && FAILED(control->Stop())) ++failures;
    }
    // Round 39 already stopped the graph, so this also expects S_OK from a repeated Stop.
    ASSERT_EQ(S_OK, control->Stop());
    done = true;
    reader.join();
    watcher.join();
    EXPECT_EQ(0, failures.load());

    // Afterwards the graph still plays to one completion of all three renderers.
    LONG code;
    LONG_PTR p1, p2;
    // Completions left from the rounds above would spoil the count below.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    }
    LONGLONG start = 0;
    ASSERT_EQ(S_OK, seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_EQ(S_OK, events->WaitForCompletion(20000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    int completes = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) completes += code == EC_COMPLETE;
    // Three renderers finish, yet one EC_COMPLETE is expected, still queued after
    // WaitForCompletion.
    EXPECT_EQ(1, completes);
    control->Stop();
}

}  // namespace
