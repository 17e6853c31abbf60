// The video renderer between threads: a Stop from the owner window's thread while the stream
// keeps sending to the renderer's window, and run, pause and stop from another thread while
// the test's thread moves, paints and grabs the window. Run under tsan as well.
#include "VideoTestSupport.h"

#include <gtest/gtest.h>

using namespace videotest;

TEST(VideoThreads, AStopFromTheOwnersThreadWaitsForAStreamThatTalksToTheWindow) {
    ManualClockScope manual;
    TestWindow owner;
    RendererGraph g(Shape(), 1000);
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_EQ(g.window->put_Owner(owner.handle()), S_OK);
    auto own = query<IVideoWindow>(g.renderer.get(), IID_IVideoWindow);
    ASSERT_TRUE(own);
    std::atomic<int> sent{0};
    // An upstream filter that asks the window things while it streams: each ask is a message
    // the renderer's thread serves, whatever the owner's thread is doing.
    g.source->beforeEach = [&] {
        SendMessageA(g.hwnd, WM_NULL, 0, 0);
        own->SetWindowPosition(0, 0, 64 + sent.load() % 3, 48);
        sent.fetch_add(1);
    };
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    for (int i = 0; i < 5; ++i) {
        HostAdvanceClock(40);
        ASSERT_TRUE(eventually([&] { return framesDrawn(g.renderer.get()) >= i + 1; }));
    }
    // The stream waits for frame 6's time, in the renderer, with the owner's thread stopping.
    ASSERT_EQ(g.control->Stop(), S_OK);
    EXPECT_GE(sent.load(), 5);
    EXPECT_EQ(g.source->streamingThread(), 0u);
    // The owner's thread goes on taking its messages.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    EXPECT_TRUE(IsWindow(g.hwnd));
}

TEST(VideoThreads, RunPauseAndStopFromAnotherThreadWhileTheWindowIsUsed) {
    ManualClockScope manual;
    RendererGraph g(Shape(), 1000);
    ASSERT_EQ(g.connected, S_OK);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread controller([&] {
        for (int i = 0; i < 25; ++i) {
            if (FAILED(g.control->Run())) failures.fetch_add(1);
            if (FAILED(g.control->Pause())) failures.fetch_add(1);
            OAFilterState state;
            g.control->GetState(0, &state);
            if (FAILED(g.control->Stop())) failures.fetch_add(1);
        }
        done = true;
    });
    int round = 0;
    while (!done) {
        ++round;
        HostAdvanceClock(7);
        g.window->SetWindowPosition(round % 50, 10, 64 + round % 20, 48);
        LONG size = 0;
        g.video->GetCurrentImage(&size, nullptr);
        LONG visible = 0;
        g.window->get_Visible(&visible);
        InvalidateRect(g.hwnd, nullptr, TRUE);
        UpdateWindow(g.hwnd);
        HostGetClientPixel(g.hwnd, 3, 3);
    }
    controller.join();
    EXPECT_EQ(failures.load(), 0);
    OAFilterState state = State_Running;
    ASSERT_EQ(g.control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}
