// Messages sent across threads: they run on the window's thread when it takes its messages,
// before its posted messages; senders handle what is sent to them while they wait, so threads
// that send to each other never deadlock; a thread that ends answers with 0.
#include <atomic>
#include <barrier>

#include "WindowTestSupport.h"

using namespace testwin;

namespace {

// GoogleTest builds a new fixture for each test, so cls is constructed before the test body runs
// and destroyed after it ends.
class SendMessage : public ::testing::Test {
  protected:
    ScopedClass cls{"KrSend"};
};

TEST_F(SendMessage, WaitsUntilTheWindowsThreadTakesItsMessages) {
    Recorder r;
    std::atomic<bool> pumping{false}, queued{false}, senderDone{false};
    std::atomic<bool> ranWhilePumping{false};
    // The handler reads pumping at the moment it runs, so a call made too early, before the owner
    // enters its message loop, leaves ranWhilePumping false. It answers w + 1, which turns the 41
    // sent below into 42 and proves the result came from here.
    r.handler = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER) {
            ranWhilePumping = pumping.load();
            return static_cast<LRESULT>(w + 1);
        }
        return std::nullopt;
    };
    // Manual reset and initially unsignalled: the owner stays parked until SetEvent, whichever
    // side gets there first.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWND hwnd = nullptr;
    DWORD owner = 0;
    // hwnd and owner are plain variables. Setting the promise after writing them, and waiting on
    // its future before reading them, is what orders the two threads.
    std::promise<void> made;
    std::thread windowThread([&] {
        owner = GetCurrentThreadId();
        hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
        made.set_value();
        // Sees the message arrive without taking it, then stays away until told.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE);
        // Set only once the wait has seen a sent message, so the main thread's check of senderDone
        // happens while the send is really pending.
        queued = true;
        WaitForSingleObject(go, INFINITE);
        // Must come before the first GetMessageA, because the sent message runs inside that call.
        pumping = true;
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    });
    made.get_future().wait();
    std::atomic<LRESULT> result{0};
    std::thread sender([&] {
        result = SendMessageA(hwnd, WM_USER, 41, 0);
        senderDone = true;
    });
    while (!queued) std::this_thread::yield();
    EXPECT_FALSE(senderDone.load());  // the owner has not taken its messages yet
    SetEvent(go);
    sender.join();
    EXPECT_EQ(result.load(), 42);
    EXPECT_TRUE(ranWhilePumping.load());
    EXPECT_EQ(r.messages().back().thread, owner);
    // WM_QUIT makes GetMessageA return 0, which ends the owner's loop. Without it the join below
    // would wait forever.
    PostThreadMessageA(owner, WM_QUIT, 0, 0);
    windowThread.join();
    CloseHandle(go);
}

TEST_F(SendMessage, SentMessagesAreHandledBeforePostedOnes) {
    Recorder r;
    HWND hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
    // Drops what was logged during creation, so ids() can be compared with an exact list later.
    r.clear();
    // Posted before the sender thread even starts, so plain arrival order would favour this
    // message. Only the priority of sent messages can put WM_USER + 2 first.
    PostMessageA(hwnd, WM_USER + 1, 0, 0);
    // The send has to come from another thread: a send from the window's own thread would call the
    // window procedure directly and never wait in a queue.
    std::thread sender([&] { SendMessageA(hwnd, WM_USER + 2, 0, 0); });
    // Wait until the sent message is in our queue.
    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE),
              WAIT_OBJECT_0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // The sent one ran inside PeekMessageA, before the posted one came out.
    EXPECT_EQ(r.ids(), std::vector<UINT>{WM_USER + 2});
    // The posted message was only taken out, not dispatched, which is why the recorder has not
    // logged it.
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    sender.join();
    DestroyWindow(hwnd);
}

// Depths 40, 38, ..., 0 land on B (21 calls) and 39, 37, ..., 1 on A (20 calls). Depth 0 answers 0
// and each level above adds 1, so the outermost send returns 40.
TEST_F(SendMessage, NestedSendsBetweenTwoThreadsComplete) {
    // A sends to B's window; B's handler sends back to A's window, which sends to B again, and
    // so on for a depth of 40: every level is handled by the waiting thread.
    Recorder ra, rb;
    HWND wa = createWindow(cls.name(), &ra, WS_POPUP, 0, 0, 5, 5);
    HWND wb = nullptr;
    const DWORD threadA = GetCurrentThreadId();
    std::atomic<DWORD> threadB{0};
    // The target is passed as a pointer because wb is still null when A's handler is built. An
    // expectedThread of 0 means "read threadB when called", since B's id is not known yet either.
    auto bounce = [&](HWND* other, DWORD expectedThread) {
        // other and expectedThread are parameters of bounce and end when it returns, so the
        // returned handler must copy them. The reference capture is for threadB, which outlives
        // it.
        return [&, other, expectedThread](HWND, UINT m, WPARAM depth,
                                          LPARAM) -> std::optional<LRESULT> {
            if (m != WM_USER) return std::nullopt;
            EXPECT_EQ(GetCurrentThreadId(), expectedThread ? expectedThread : threadB.load());
            if (depth == 0) return 0;
            return 1 + SendMessageA(*other, WM_USER, depth - 1, 0);
        };
    };
    ra.handler = bounce(&wb, threadA);
    rb.handler = bounce(&wa, 0);
    PumpThread b([&] {
        threadB = GetCurrentThreadId();
        wb = createWindow(cls.name(), &rb, WS_POPUP, 0, 0, 5, 5);
    });
    EXPECT_EQ(SendMessageA(wb, WM_USER, 40, 0), 40);
    EXPECT_EQ(ra.count(WM_USER), 20);
    EXPECT_EQ(rb.count(WM_USER), 21);
    b.stop();
    DestroyWindow(wa);
}

TEST_F(SendMessage, TwoThreadsSendingToEachOtherAtOnceNeverDeadlock) {
    Recorder r1, r2;
    auto answer = [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER) return static_cast<LRESULT>(w * 3);
        return std::nullopt;
    };
    // Both handlers are in place before the threads start, so they need no locking.
    r1.handler = answer;
    r2.handler = answer;
    HWND w1 = nullptr, w2 = nullptr;
    constexpr int kRounds = 300;
    // Neither thread may send until both handles are written. The barrier also makes each thread's
    // write to its handle visible to the other.
    std::barrier sync(2);
    std::atomic<int> wrong{0};
    HANDLE done1 = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done2 = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto run = [&](HWND* mine, Recorder* rec, HWND* theirs, HANDLE myDone, HANDLE theirDone) {
        *mine = createWindow(cls.name(), rec, WS_POPUP, 0, 0, 5, 5);
        sync.arrive_and_wait();  // both windows exist
        for (int i = 0; i < kRounds; ++i) {
            // The round number makes each answer distinct: round 299 must return 897. An answer
            // delivered to the wrong send would be counted.
            if (SendMessageA(*theirs, WM_USER, static_cast<WPARAM>(i), 0) != 3 * i) ++wrong;
        }
        SetEvent(myDone);
        // Keep answering until the other thread has finished sending too.
        while (MsgWaitForMultipleObjects(1, &theirDone, FALSE, INFINITE, QS_ALLINPUT) !=
               WAIT_OBJECT_0)
            pump();
        // A window can only be destroyed by the thread that created it, so this happens here and
        // not after the joins.
        DestroyWindow(*mine);
    };
    // The two calls swap windows and events: each thread sends to the other's window and waits for
    // the other's event.
    std::thread t1(run, &w1, &r1, &w2, done1, done2);
    std::thread t2(run, &w2, &r2, &w1, done2, done1);
    t1.join();
    t2.join();
    CloseHandle(done1);
    CloseHandle(done2);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(r1.count(WM_USER), kRounds);
    EXPECT_EQ(r2.count(WM_USER), kRounds);
}

TEST_F(SendMessage, ASenderGetsZeroWhenTheWindowsThreadEnds) {
    Recorder r;
    HWND hwnd = nullptr;
    std::promise<void> made;
    std::thread owner([&] {
        hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
        made.set_value();
        // Wait until something is sent, then end without taking it.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE);
        // Should the pending message reach the handler after all, the sender would get 5 instead
        // of 0. It is installed after the wait, so window creation is not affected.
        r.handler = [](HWND, UINT, WPARAM, LPARAM) -> std::optional<LRESULT> { return 5; };
    });
    made.get_future().wait();
    EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 0);
    owner.join();
    EXPECT_EQ(r.count(WM_USER), 0);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(SendMessage, ShowWindowSendsWmShowWindowToTheOwningThread) {
    Recorder r;
    HWND hwnd = nullptr;
    DWORD owner = 0;
    PumpThread t([&] {
        owner = GetCurrentThreadId();
        hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
    });
    r.clear();
    // ShowWindow returns whether the window was visible before the call, not whether the call
    // succeeded.
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));  // was hidden
    // Handled before ShowWindow returned, on the window's thread.
    auto log = r.messages();
    ASSERT_EQ(r.count(WM_SHOWWINDOW), 1);
    // Showing a window may log other messages too, so the checks pick out WM_SHOWWINDOW instead of
    // relying on positions.
    for (const Logged& l : log) {
        if (l.message != WM_SHOWWINDOW) continue;
        EXPECT_EQ(l.wParam, static_cast<WPARAM>(TRUE));
        EXPECT_EQ(l.thread, owner);
    }
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(ShowWindow(hwnd, SW_SHOWNORMAL));  // already visible: no message
    EXPECT_EQ(r.count(WM_SHOWWINDOW), 1);
    EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
    ASSERT_EQ(r.count(WM_SHOWWINDOW), 2);
    // 99 is neither TRUE nor FALSE, so a loop that finds nothing cannot pass the check below.
    WPARAM lastShow = 99;
    for (const Logged& l : r.messages())  // the window may be painting meanwhile
        if (l.message == WM_SHOWWINDOW) lastShow = l.wParam;
    EXPECT_EQ(lastShow, static_cast<WPARAM>(FALSE));
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

TEST_F(SendMessage, UpdateWindowPaintsAnotherThreadsWindowBeforeReturning) {
    Recorder r;
    HWND hwnd = nullptr;
    DWORD owner = 0;
    std::atomic<DWORD> paintedOn{0};
    r.handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        PAINTSTRUCT ps;
        // BeginPaint validates the update region. Without it the window would stay invalid and the
        // later check for no further WM_PAINT would fail.
        HDC dc = BeginPaint(h, &ps);
        HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
        FillRect(dc, &ps.rcPaint, brush);
        DeleteObject(brush);
        EndPaint(h, &ps);
        paintedOn = GetCurrentThreadId();
        return 0;
    };
    PumpThread t([&] {
        owner = GetCurrentThreadId();
        hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 8, 8);
    });
    InvalidateRect(hwnd, nullptr, FALSE);
    ASSERT_TRUE(UpdateWindow(hwnd));
    EXPECT_EQ(paintedOn.load(), owner);
    // RGB(10, 20, 30) is 0A, 14, 1E in hex, and the host reports red in the high byte. Pixel (7,
    // 7) is the last one of the 8 x 8 client area, so the fill reached the far corner.
    EXPECT_EQ(HostGetClientPixel(hwnd, 7, 7), 0x0A141Eu);
    // Nothing invalid: nothing painted.
    r.clear();
    ASSERT_TRUE(UpdateWindow(hwnd));
    EXPECT_EQ(r.count(WM_PAINT), 0);
}

TEST_F(SendMessage, MovingAnotherThreadsWindowTellsItOnItsThread) {
    Recorder r;
    HWND hwnd = nullptr;
    DWORD owner = 0;
    PumpThread t([&] {
        owner = GetCurrentThreadId();
        hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 8, 8);
    });
    r.clear();
    // SWP_NOZORDER makes the null insert-after handle ignored. Both position and size differ from
    // the creation values, so both messages are due.
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 30, 40, 64, 48, SWP_NOZORDER));
    auto log = r.messages();  // both handled before SetWindowPos returned
    // The exact count matters: an extra message would shift the indexes used below.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].message, static_cast<UINT>(WM_SIZE));
    EXPECT_EQ(log[0].lParam, MAKELPARAM(64, 48));
    EXPECT_EQ(log[1].message, static_cast<UINT>(WM_MOVE));
    EXPECT_EQ(log[1].lParam, MAKELPARAM(30, 40));
    for (const Logged& l : log) EXPECT_EQ(l.thread, owner);
}

TEST_F(SendMessage, SendingToABadWindowFails) {
    Recorder r;
    HWND hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
    DestroyWindow(hwnd);
    // A null handle, one whose window has been destroyed, and a value that CreateWindow did not
    // return here.
    for (HWND bad : {static_cast<HWND>(nullptr), hwnd, reinterpret_cast<HWND>(0x12345)}) {
        // Reset on each pass, so an error left by the previous handle cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(SendMessageA(bad, WM_USER, 0, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
}

}  // namespace
