// Which graph events the event window turns into notifications.
#include <host/dshow.h>

#include "GraphFixture.h"

namespace {

// One row of the table: the event code posted to the graph and the notifications the callback must
// have heard, in order, after one pump. An empty `heard` means the event is taken from the queue
// but not passed on.
struct EventCase {
    const char* name;
    LONG code;
    std::vector<int32_t> heard;
};

// gtest finds this by argument lookup and prints the case's name when a case fails.
std::ostream& operator<<(std::ostream& os, const EventCase& c) {
    return os << c.name;
}

class GraphEventTest : public GraphTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(GraphEventTest, ReachesTheLoadingThreadsCallback) {
    open(soundShape());
    IMediaEventSink* sink = nullptr;
    ASSERT_EQ(static_cast<IUnknown*>(handle.graphBuilder)
                  ->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)),
              S_OK);
    // Notify only queues the event; the callback hears of it once this thread handles its
    // messages, hence the pump before the comparison.
    ASSERT_EQ(sink->Notify(GetParam().code, 0, 0), S_OK);
    sink->Release();
    pump();
    // This must stay above the local `events`, which hides the fixture's method of that name.
    EXPECT_EQ(events(), GetParam().heard);
    // The event was taken: nothing is left for another message.
    IMediaEvent* events = nullptr;
    static_cast<IUnknown*>(handle.graphBuilder)
        ->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // With a zero timeout GetEvent does not wait, and E_ABORT means the queue is empty.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    events->Release();
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Events, GraphEventTest,
    ::testing::Values(EventCase{"user_abort", EC_USERABORT, {MMN_USERABORT}},
                      EventCase{"error_abort", EC_ERRORABORT, {MMN_ERRORABORT}},
                      EventCase{"size_changed", EC_VIDEO_SIZE_CHANGED, {MMN_SIZECHANGED}},
                      EventCase{"full_screen_lost", EC_FULLSCREEN_LOST, {MMN_FULLSCREENLOST}},
                      EventCase{"other", EC_PAUSED, {}}, EventCase{"application", EC_USER + 5, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphTest, AnEventQueuedBeforeTheFreeIsIgnoredAfterIt) {
    open(soundShape());
    IMediaEventSink* sink = nullptr;
    static_cast<IUnknown*>(handle.graphBuilder)
        ->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink));
    // No pump follows here, so the event is still waiting when the handle is freed.
    sink->Notify(EC_USERABORT, 0, 0);
    sink->Release();
    ASSERT_EQ(K_MMFree(&handle), RC_OK);
    pump();  // the message names a handle that is no longer open
    EXPECT_TRUE(events().empty());
}

TEST_F(GraphTest, AnotherThreadsEventWindowNeverHearsTheMovie) {
    open(soundShape());
    std::vector<int32_t> elsewhere;
    std::thread other([&] {
        K_MMSetEventCallback(
            [](MovieHandle*, int32_t code, uintptr_t list) {
                reinterpret_cast<std::vector<int32_t>*>(list)->push_back(code);
                return 1;
            },
            reinterpret_cast<uintptr_t>(&elsewhere));
        // At least 200 times 200 microseconds, so this thread listens for 40 ms or more.
        for (int i = 0; i < 200; ++i) {
            pump();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        K_MMSetEventCallback(nullptr, 0);
    });
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 3; }));
    // Joining first makes it safe to read `elsewhere`, which the other thread's callback writes.
    other.join();
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_COMPLETE, MMN_STOP}));
    EXPECT_TRUE(elsewhere.empty());
}

}  // namespace
