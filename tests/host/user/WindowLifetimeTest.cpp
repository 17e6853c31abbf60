// Creating and destroying windows: message order, failed creation, trees of children and owned
// windows, stale handles and windows that end with their thread.
#include <algorithm>

#include "WindowTestSupport.h"

using namespace testwin;

namespace {

// Checks the life of windows from creation to destruction, judged by the messages they receive,
// the handles that stay valid and the thread each message arrives on. The fixture registers one
// class per test; recorders are local to the tests and are passed in at creation, so they must
// outlive their windows. Handlers set on a recorder observe or refuse single messages. In the
// tests with threads, a window is destroyed by the thread that created it, and results are read
// after a join or after the thread has reported ready.
class WindowLifetime : public ::testing::Test {
  protected:
    ScopedClass cls{"KrLifetime"};
};

TEST_F(WindowLifetime, CreationSendsItsMessagesInOrderWithTheCreateParameters) {
    Recorder r;
    void* seenParams = nullptr;
    r.handler = [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_CREATE) seenParams = reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams;
        // An empty result passes the message on to the default procedure, so watching it doesn't
        // change the outcome.
        return std::nullopt;
    };
    HWND hwnd = CreateWindowExA(0, cls.name(), "Caption", WS_POPUP | WS_VISIBLE, 5, 6, 70, 40,
                                nullptr, nullptr, nullptr, &r);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(seenParams, &r);
    // WM_SHOWWINDOW comes from WS_VISIBLE. Text messages are missing from the list because the
    // recorder ignores them by default.
    const std::vector<UINT> expected{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW};
    EXPECT_EQ(r.ids(), expected);
    auto log = r.messages();
    // A plain popup has no frame, so the client size and origin equal the window's: 70 x 40 at (5,
    // 6).
    EXPECT_EQ(log[2].lParam, MAKELPARAM(70, 40));
    EXPECT_EQ(log[3].lParam, MAKELPARAM(5, 6));
    EXPECT_EQ(log[4].wParam, static_cast<WPARAM>(TRUE));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    char text[32];
    EXPECT_EQ(GetWindowTextA(hwnd, text, sizeof text), 7);
    EXPECT_STREQ(text, "Caption");

    r.clear();
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_EQ(r.ids(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowLifetime, RefusedCreationLeavesNoWindow) {
    struct Case {
        // WM_NCCREATE refuses with 0 and WM_CREATE with -1. WM_DESTROY is sent only in the second
        // case, while WM_NCDESTROY closes both.
        UINT refuse;
        LRESULT result;
        std::vector<UINT> expected;
    } cases[] = {
        {WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
        {WM_CREATE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
    };
    for (const Case& c : cases) {
        Recorder r;
        HWND seen = nullptr;
        r.handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            // The failed call returns null, so the handler is the one place where the short-lived
            // handle can be picked up.
            seen = h;
            if (m == c.refuse) return c.result;
            return std::nullopt;
        };
        EXPECT_EQ(createWindow(cls.name(), &r, WS_POPUP, 0, 0, 10, 10), nullptr);
        EXPECT_EQ(r.ids(), c.expected);
        EXPECT_FALSE(IsWindow(seen));
    }
    // Nothing of the class is left behind.
    WNDCLASSA wc{};
    // The class itself must still be registered after both refusals.
    EXPECT_TRUE(GetClassInfoA(nullptr, cls.name(), &wc));
}

TEST_F(WindowLifetime, DestroyingATreeTakesOwnedWindowsThenChildrenFirst) {
    std::vector<std::pair<std::string, UINT>> order;
    std::mutex m;
    auto note = [&](const char* who) {
        // The name is captured by copy because the parameter ends with this call. The list and the
        // mutex are captured by reference and live as long as the test.
        return [&, who](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (msg == WM_DESTROY || msg == WM_NCDESTROY) {
                std::lock_guard<std::mutex> g(m);
                order.emplace_back(who, msg);
            }
            return std::nullopt;
        };
    };
    // Each window has its own recorder, so its handler can log under its own name into the common
    // list.
    Recorder rp, rc1, rc2, rg, ro;
    rp.handler = note("parent");
    rc1.handler = note("child1");
    rc2.handler = note("child2");
    rg.handler = note("grandchild");
    ro.handler = note("owned");
    HWND parent = createWindow(cls.name(), &rp, WS_POPUP, 0, 0, 100, 100);
    HWND child1 = createWindow(cls.name(), &rc1, WS_CHILD, 0, 0, 10, 10, parent);
    HWND child2 = createWindow(cls.name(), &rc2, WS_CHILD, 0, 0, 10, 10, parent);
    HWND grandchild = createWindow(cls.name(), &rg, WS_CHILD, 0, 0, 5, 5, child1);
    HWND owned = createWindow(cls.name(), &ro, WS_POPUP, 0, 0, 10, 10, parent);
    ASSERT_TRUE(parent && child1 && child2 && grandchild && owned);
    EXPECT_EQ(GetParent(owned), parent);  // a popup's parent is its owner

    // While the parent hears WM_DESTROY its children are still there.
    bool childAliveDuringDestroy = false;
    // The old handler is copied into the capture before the new one replaces it. Calling
    // rp.handler from inside would call this lambda again without end.
    rp.handler = [&, inner = rp.handler](HWND h, UINT msg, WPARAM w,
                                         LPARAM l) -> std::optional<LRESULT> {
        if (msg == WM_DESTROY) childAliveDuringDestroy = IsWindow(child1) && IsWindow(grandchild);
        return inner(h, msg, w, l);
    };
    EXPECT_TRUE(DestroyWindow(parent));
    EXPECT_TRUE(childAliveDuringDestroy);
    for (HWND h : {parent, child1, child2, grandchild, owned}) EXPECT_FALSE(IsWindow(h));

    // Gives the position of an event in the common list. A missing event fails the check and
    // yields the list's size.
    auto at = [&](const char* who, UINT msg) {
        auto it = std::find(order.begin(), order.end(), std::make_pair(std::string(who), msg));
        EXPECT_NE(it, order.end()) << who;
        return it - order.begin();
    };
    // Five windows with two messages each.
    EXPECT_EQ(order.size(), 10u);
    // The owned window is completely gone before the parent hears WM_DESTROY. After that
    // WM_DESTROY runs down the tree and WM_NCDESTROY runs back up, which leaves the parent's as
    // the last of the ten, at index 9.
    EXPECT_LT(at("owned", WM_NCDESTROY), at("parent", WM_DESTROY));
    EXPECT_LT(at("parent", WM_DESTROY), at("child1", WM_DESTROY));
    EXPECT_LT(at("child1", WM_DESTROY), at("grandchild", WM_DESTROY));
    EXPECT_LT(at("grandchild", WM_NCDESTROY), at("child1", WM_NCDESTROY));
    EXPECT_LT(at("child1", WM_NCDESTROY), at("parent", WM_NCDESTROY));
    EXPECT_LT(at("child2", WM_NCDESTROY), at("parent", WM_NCDESTROY));
    EXPECT_EQ(at("parent", WM_NCDESTROY), 9);
}

TEST_F(WindowLifetime, StaleHandlesStayInvalidWhenSlotsAreReused) {
    Recorder r;
    HWND first = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 1, 1);
    ASSERT_NE(first, nullptr);
    DestroyWindow(first);
    std::vector<HWND> made;
    for (int i = 0; i < 300; ++i) {
        HWND h = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 1, 1);
        ASSERT_NE(h, nullptr);
        EXPECT_NE(h, first);
        made.push_back(h);
        // Every second round also destroys the oldest window, so handles are freed while new ones
        // are made. After 300 rounds 150 windows are left, and none may have been given the first
        // handle again.
        if (i % 2) {
            DestroyWindow(made.front());
            made.erase(made.begin());
        }
    }
    EXPECT_FALSE(IsWindow(first));
    SetLastError(0);
    // The old handle must be refused, not taken for a window that was made later.
    EXPECT_FALSE(DestroyWindow(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    for (HWND h : made) DestroyWindow(h);
}

TEST_F(WindowLifetime, WindowsEndWithTheirThread) {
    Recorder parentLog, childLog;
    HWND parent = nullptr, child = nullptr;
    DWORD threadId = 0;
    // The thread returns without destroying anything, so its end must do it. The join also makes
    // the captured variables ready to read without a lock.
    std::thread([&] {
        threadId = GetCurrentThreadId();
        parent = createWindow(cls.name(), &parentLog, WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
        child = createWindow(cls.name(), &childLog, WS_CHILD, 0, 0, 5, 5, parent);
    }).join();
    ASSERT_NE(parent, nullptr);
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    // They were destroyed properly, on their own thread.
    ASSERT_EQ(parentLog.count(WM_NCDESTROY), 1);
    EXPECT_EQ(childLog.count(WM_DESTROY), 1);
    // The recorder notes the thread of each message, so the last entry tells where the destruction
    // ran.
    EXPECT_EQ(parentLog.messages().back().thread, threadId);
    // The thread's queue went with it.
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(threadId, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(WindowLifetime, OnlyTheOwningThreadDestroysAWindow) {
    Recorder r;
    HWND hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
    // Starts as TRUE so that a FALSE afterwards must come from the call in the thread.
    BOOL result = TRUE;
    DWORD error = 0;
    std::thread([&] {
        result = DestroyWindow(hwnd);
        // The last error belongs to the thread that made the call, so it has to be read there.
        error = GetLastError();
    }).join();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(hwnd));
    SetLastError(0);
    // The desktop refuses with the same error as a window of another thread.
    EXPECT_FALSE(DestroyWindow(GetDesktopWindow()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST_F(WindowLifetime, AnotherThreadsChildGoesWhenItsThreadTakesMessages) {
    Recorder parentLog, childLog;
    HWND parent = createWindow(cls.name(), &parentLog, WS_POPUP, 0, 0, 100, 100);
    ASSERT_NE(parent, nullptr);
    HWND child = nullptr;
    DWORD childThread = 0;
    {
        // The constructor returns only after the setup has run, so the child and its thread id are
        // set when the checks begin.
        PumpThread other([&] {
            childThread = GetCurrentThreadId();
            child =
                createWindow(cls.name(), &childLog, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent);
        });
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetParent(child), parent);
        // The parent goes at once on this thread, but its child belongs to the other one and can
        // only be asked to go.
        EXPECT_TRUE(DestroyWindow(parent));
        EXPECT_FALSE(IsWindow(parent));
        // Its own thread destroys it; a message sent there is handled after that request.
        SendMessageA(child, WM_NULL, 0, 0);
        EXPECT_FALSE(IsWindow(child));
    }
    // Leaving the block stopped and joined the other thread, so its log is complete.
    ASSERT_EQ(childLog.count(WM_NCDESTROY), 1);
    EXPECT_EQ(childLog.messages().back().thread, childThread);
}

TEST_F(WindowLifetime, ChildAndOwnerArgumentsAreChecked) {
    Recorder r;
    SetLastError(0);
    EXPECT_EQ(createWindow(cls.name(), &r, WS_CHILD, 0, 0, 5, 5, nullptr), nullptr);
    // A child style needs a parent; without one this would be a top-level window with WS_CHILD.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
    HWND gone = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
    DestroyWindow(gone);
    SetLastError(0);
    // A destroyed handle serves as the invalid parent here and as the invalid owner for the popup
    // below.
    EXPECT_EQ(createWindow(cls.name(), &r, WS_CHILD, 0, 0, 5, 5, gone), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    SetLastError(0);
    EXPECT_EQ(createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5, gone), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowLifetime, WindowTextRoundTripsAndTruncates) {
    Recorder r;
    HWND hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
    EXPECT_TRUE(SetWindowTextA(hwnd, "Video Window"));
    EXPECT_EQ(GetWindowTextLengthA(hwnd), 12);
    char small[6];
    // Six bytes hold five characters and the terminator, so "Video Window" is cut to "Video" and
    // the count is 5.
    EXPECT_EQ(GetWindowTextA(hwnd, small, sizeof small), 5);
    EXPECT_STREQ(small, "Video");
    // A null text empties the caption.
    EXPECT_TRUE(SetWindowTextA(hwnd, nullptr));
    EXPECT_EQ(GetWindowTextLengthA(hwnd), 0);
    // A size of 0 leaves no room even for the terminator, so nothing is copied.
    EXPECT_EQ(GetWindowTextA(hwnd, small, 0), 0);
    DestroyWindow(hwnd);
}

}  // namespace
