// The message queue of one thread: order of posted, sent, input, quit and paint messages,
// filters, keyboard translation, limits and MsgWaitForMultipleObjects on the manual clock.
#include <atomic>

#include "ManualClock.h"
#include "WindowTestSupport.h"

using namespace testwin;

namespace {

// Fills one thread's queue with posted messages, host input, quit requests and invalid areas, then
// checks what peeking, getting and waiting report. The queue belongs to the thread and not to the
// window, so leftovers would reach the next test; the fixture therefore pumps after creating its
// hidden window and again after destroying it. Tests that only ask what is waiting use drain,
// which takes messages without dispatching, while the recorder shows what reached the window
// procedure. The wait tests bring in other threads that signal or post, and one of them replaces
// real time with a clock the test moves by hand.
class MessageQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 20, 20);
        ASSERT_NE(hwnd, nullptr);
        pump();
        // Pumping can dispatch to the window procedure, so the record is cleared after it, not
        // before.
        r.clear();
    }
    void TearDown() override {
        DestroyWindow(hwnd);
        pump();
    }
    // Takes every message now queued, in order, without dispatching.
    std::vector<UINT> drain() {
        std::vector<UINT> out;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            out.push_back(msg.message);
            // WM_PAINT is produced for as long as the window has an invalid area, even after
            // PM_REMOVE. Without this the loop would never end.
            if (msg.message == WM_PAINT) ValidateRect(msg.hwnd, nullptr);
        }
        return out;
    }
    ScopedClass cls{"KrQueue", CS_DBLCLKS};
    Recorder r;
    HWND hwnd = nullptr;
};

TEST_F(MessageQueue, PeekDoesNotWaitAndPostedMessagesComeInOrder) {
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // Each message carries its number three times: i = 3 gives WM_USER + 3, wParam 3 and lParam
    // 30. A wrong order or swapped fields would show.
    for (UINT i = 0; i < 5; ++i) ASSERT_TRUE(PostMessageA(hwnd, WM_USER + i, i, 10 * i));
    // PM_NOREMOVE leaves the message where it is, so the loop below must meet WM_USER again first.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    for (UINT i = 0; i < 5; ++i) {
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.hwnd, hwnd);
        EXPECT_EQ(msg.message, WM_USER + i);
        EXPECT_EQ(msg.wParam, i);
        EXPECT_EQ(msg.lParam, static_cast<LPARAM>(10 * i));
    }
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueue, FiltersByRangeAndWindow) {
    PostMessageA(hwnd, WM_USER + 1, 0, 0);
    PostMessageA(nullptr, WM_USER + 2, 0, 0);  // a thread message
    PostMessageA(hwnd, WM_USER + 3, 0, 0);
    MSG msg;
    // Both limits are included. Of the three queued messages only WM_USER + 3 lies in the range,
    // and the two older ones are passed over but stay queued.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 3, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 3));
    // As a window filter, -1 accepts only messages without a window, so the older WM_USER + 1 for
    // hwnd is skipped. Two zero limits mean no filter by number.
    ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_FALSE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
}

TEST_F(MessageQueue, PostedThenInputThenQuitThenPaint) {
    ShowWindow(hwnd, SW_SHOW);  // leaves the window invalid
    r.clear();
    // Paint, quit, input and post are set up in exactly the reverse of the order expected at the
    // end, so order of arrival alone cannot pass the test.
    PostQuitMessage(3);
    ASSERT_TRUE(HostSendMouse(hwnd, HOST_MOUSE_MOVE, 4, 5));
    PostMessageA(hwnd, WM_USER, 0, 0);
    MSG msg;
    std::vector<UINT> order;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        order.push_back(msg.message);
        if (msg.message == WM_QUIT) {
            EXPECT_EQ(msg.wParam, 3u);
        }
        if (msg.message == WM_MOUSEMOVE) {
            EXPECT_EQ(msg.lParam, MAKELPARAM(4, 5));
        }
        if (msg.message == WM_PAINT) {
            // WM_PAINT stays until the window is valid again.
            MSG again;
            // msg was already taken with PM_REMOVE, yet the paint is found a second time. This
            // copy is not added to order, which is why one WM_PAINT is expected there.
            ASSERT_TRUE(PeekMessageA(&again, nullptr, 0, 0, PM_REMOVE));
            EXPECT_EQ(again.message, static_cast<UINT>(WM_PAINT));
            DispatchMessageA(&msg);  // DefWindowProcA paints and validates
        }
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_MOUSEMOVE, WM_QUIT, WM_PAINT}));
    EXPECT_EQ(r.count(WM_ERASEBKGND), 1);
}

TEST_F(MessageQueue, GetMessageEndsWithQuitAfterPostedMessages) {
    PostQuitMessage(9);
    PostMessageA(hwnd, WM_USER, 0, 0);
    MSG msg;
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    // FALSE is how GetMessageA reports WM_QUIT, with the exit code in wParam. The request came
    // first but waited for the posted message, and taking it uses it up, as the last peek shows.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 9u);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueue, HiddenWindowsAreNotPaintedFromTheQueue) {
    // The area is recorded as invalid, but a hidden window gets no WM_PAINT from the queue. It
    // appears once the window is shown.
    InvalidateRect(hwnd, nullptr, TRUE);
    EXPECT_EQ(drain(), std::vector<UINT>{});
    ShowWindow(hwnd, SW_SHOW);
    EXPECT_EQ(drain(), std::vector<UINT>{WM_PAINT});
}

TEST_F(MessageQueue, KeysTranslateToCharactersThatComeNext) {
    PostMessageA(hwnd, WM_USER, 0, 0);
    // A character of 0 marks a key that makes no WM_CHAR, so its key-up must follow the key-down
    // directly. VK_RETURN does make one, the carriage return.
    struct Step {
        UINT key;
        bool shift;
        WPARAM character;  // 0: none
    } steps[] = {{'A', false, 'a'},
                 {'A', true, 'A'},
                 {'7', false, '7'},
                 {VK_RETURN, false, '\r'},
                 {VK_LEFT, false, 0}};
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // WM_USER out of the way
    for (const Step& s : steps) {
        if (s.shift) HostSendKey(hwnd, VK_SHIFT, TRUE);
        // Down and up are both queued before anything is translated, so the WM_CHAR made later has
        // to overtake a WM_KEYUP that is already waiting. With shift the queue holds shift down, A
        // down, A up.
        ASSERT_TRUE(HostSendKey(hwnd, s.key, TRUE));
        ASSERT_TRUE(HostSendKey(hwnd, s.key, FALSE));
        if (s.shift) {
            ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // shift down
            EXPECT_EQ(msg.wParam, static_cast<WPARAM>(VK_SHIFT));
        }
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
        EXPECT_EQ(msg.wParam, s.key);
        // TRUE says that this was a key message, not that a character came of it, so it holds for
        // VK_LEFT as well.
        EXPECT_TRUE(TranslateMessage(&msg));
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        // If a character is due, the message just taken is the WM_CHAR and one more peek fetches
        // the key-up. Otherwise that message is the key-up already.
        if (s.character) {
            EXPECT_EQ(msg.message, static_cast<UINT>(WM_CHAR));
            EXPECT_EQ(msg.wParam, s.character);
            ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        }
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYUP));
        // Bit 31 of lParam is set when a key is released and clear when it is pressed.
        EXPECT_NE(msg.lParam & static_cast<LPARAM>(0x80000000u), 0);
        if (s.shift) {
            // Shift goes up and its message is taken, so the next step starts unshifted with an
            // empty queue.
            HostSendKey(hwnd, VK_SHIFT, FALSE);
            ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        }
    }
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    MSG mouse{};
    mouse.message = WM_MOUSEMOVE;
    EXPECT_FALSE(TranslateMessage(&mouse));
}

TEST_F(MessageQueue, MessagesForADestroyedWindowLeaveTheQueue) {
    Recorder other;
    HWND second = createWindow(cls.name(), &other, WS_POPUP, 0, 0, 5, 5);
    PostMessageA(second, WM_USER + 1, 0, 0);
    HostSendMouse(second, HOST_MOUSE_LEFT_DOWN, 1, 1);
    PostMessageA(hwnd, WM_USER + 2, 0, 0);
    // Both the posted message and the mouse input of second have to go, while the message for
    // hwnd, queued after them, stays.
    DestroyWindow(second);
    EXPECT_EQ(drain(), std::vector<UINT>{WM_USER + 2});
}

TEST_F(MessageQueue, ThreadMessagesNeedAQueue) {
    DWORD bare = 0;
    // This thread does nothing that would give it a message queue, and it has ended by the time
    // its id is used.
    std::thread([&] { bare = GetCurrentThreadId(); }).join();
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(bare, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    EXPECT_FALSE(PostThreadMessageA(0, WM_USER, 0, 0));

    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 5, 1, 2));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));
    EXPECT_EQ(DispatchMessageA(&msg), 0);  // nothing to dispatch to
}

TEST_F(MessageQueue, AFullQueueRefusesMorePosts) {
    // Counts accepted posts only, because the refused one ends the loop before the increment.
    // 20000 merely stops the loop if no limit takes effect.
    int posted = 0;
    while (PostMessageA(hwnd, WM_USER, 0, 0) && posted < 20000) ++posted;
    EXPECT_EQ(posted, 10000);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    MSG msg;
    // Taking one message makes room for one more: 10000 - 1 + 1 leaves the 10000 that drain finds.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(PostMessageA(hwnd, WM_USER, 0, 0));
    EXPECT_EQ(drain().size(), 10000u);
}

TEST_F(MessageQueue, DispatchCallsTheProcedureAndReturnsItsResult) {
    // Answers WM_USER with twice its wParam, so 21 comes back as 42, a result that shows the
    // procedure's own value is passed through. Other messages are left unanswered here by nullopt.
    r.handler = [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER) return static_cast<LRESULT>(w * 2);
        return std::nullopt;
    };
    PostMessageA(hwnd, WM_USER, 21, 0);
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(DispatchMessageA(&msg), 42);
    EXPECT_EQ(r.count(WM_USER), 1);
}

// ---- MsgWaitForMultipleObjects --------------------------------------------------------------

TEST_F(MessageQueue, MsgWaitReturnsForAnEventAndForQueuedMessages) {
    // Manual reset and signalled from the start, so a successful wait does not clear it and
    // ResetEvent is needed. The timeout of 0 turns each wait in this test into a poll.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    PostMessageA(hwnd, WM_USER, 0, 0);
    // One past the last handle stands for the queue: with one handle that is WAIT_OBJECT_0 + 1.
    // The wait does not take the message out.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    // Only the kinds asked for count.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_KEY), WAIT_TIMEOUT);
    HostSendKey(hwnd, 'K', TRUE);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_KEY), WAIT_OBJECT_0 + 1);
    drain();
    // With a count of 0 a null array is accepted and only the queue is watched; drain has just
    // emptied it.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(MessageQueue, MsgWaitWakesWhenAnotherThreadSignalsOrPosts) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // It does not matter which side is first, since the event stays signalled until a wait takes
    // it. Being auto-reset it is then clear again, so the second wait can end only through the
    // post.
    std::thread setter([&] { SetEvent(event); });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
    setter.join();
    std::thread poster([&] { PostMessageA(hwnd, WM_USER + 7, 0, 0); });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_POSTMESSAGE),
              WAIT_OBJECT_0 + 1);
    poster.join();
    EXPECT_EQ(drain(), std::vector<UINT>{WM_USER + 7});
    CloseHandle(event);
}

TEST_F(MessageQueue, MsgWaitTimesOutOnTheManualClock) {
    ManualClockScope manual;
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // 0xdead differs from both expected results, so a wait that never stored one would be noticed.
    std::atomic<DWORD> waiterId{0}, first{0xdead}, second{0xdead};
    std::atomic<bool> secondWait{false};
    std::thread waiter([&] {
        waiterId = GetCurrentThreadId();
        first = MsgWaitForMultipleObjects(1, &event, FALSE, 100, QS_ALLINPUT);
        // Empties the queue, because the message that ended the first wait would otherwise end the
        // second at once too.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        // Set before the second wait begins, so seeing it is not enough: the main thread must
        // still wait for a timed waiter before moving the clock.
        secondWait = true;
        second = MsgWaitForMultipleObjects(1, &event, FALSE, 100, QS_ALLINPUT);
    });
    // 99 ms into the first wait it is still waiting: a message posted then ends it.
    ASSERT_TRUE(waitForTimedWaiters(1));
    HostAdvanceClock(99);
    // The id was stored before the wait started, so it is known once a timed waiter has been seen.
    ASSERT_TRUE(PostThreadMessageA(waiterId, WM_USER, 0, 0));
    while (!secondWait) std::this_thread::yield();
    // The second wait ends when the clock reaches its deadline.
    ASSERT_TRUE(waitForTimedWaiters(1));
    // The second wait began at 99 ms with a timeout of 100, so its deadline is 199, which this
    // step reaches exactly.
    HostAdvanceClock(100);
    waiter.join();
    EXPECT_EQ(first.load(), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(second.load(), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(MessageQueue, MsgWaitRefusesBadArguments) {
    HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(closed);
    SetLastError(0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &closed, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_EQ(MsgWaitForMultipleObjects(2, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE many[MAXIMUM_WAIT_OBJECTS] = {};
    // The queue takes up one place in the wait, so at most MAXIMUM_WAIT_OBJECTS - 1 handles fit,
    // 63 of 64. This count is one too many.
    EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0, QS_ALLINPUT),
              WAIT_FAILED);
}

}  // namespace
