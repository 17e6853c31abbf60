// The notification rule and the per-thread state behind it.
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/user.h>
#include <krvid10n.h>

#include <thread>
#include <vector>

#include "frame/CallbackRegistry.h"
#include "frame/ThreadState.h"

namespace {

// Checks who is told of a movie event: first the callback registered for the handle's videoWnd,
// then the callback handed in or set for the thread, and otherwise nobody. The callback used here
// is record, which appends to the shared vector calls, so the user data shows which registration
// was chosen, and the vector must be cleared before a new report is counted. Registrations are not
// removed between cases or tests, which makes their order matter. The remaining tests cover the
// per-thread state block with its event window, and the window classes.
struct Call {
    MovieHandle* handle;
    int32_t code;
    uintptr_t userData;
};
std::vector<Call> calls;

int record(MovieHandle* handle, int32_t code, uintptr_t userData) {
    calls.push_back({handle, code, userData});
    return 1;
}

HWND fakeWindow(uintptr_t n) {
    // These values serve only as distinct keys, 0x100010 for n = 1 and 0x100020 for n = 2; no
    // window stands behind them.
    return reinterpret_cast<HWND>(0x100000 + n * 16);
}

TEST(NotifyEvent, RuleTable) {
    struct Case {
        const char* name;
        HWND registerKey;  // null: no registration made in this case
        uintptr_t registerData;
        bool threadCallback;  // K_MMSetEventCallback(record, 900) before reporting
        HWND handleVideoWnd;
        bool expectCall;
        uintptr_t expectedData;
    } cases[] = {
        {"registration for the video window wins", fakeWindow(1), 1, true, fakeWindow(1), true, 1},
        {"first registration for a key wins", fakeWindow(1), 2, true, fakeWindow(1), true, 1},
        {"thread callback when no key matches", fakeWindow(3), 3, true, fakeWindow(4), true, 900},
        {"nothing when neither", nullptr, 0, false, fakeWindow(5), false, 0},
        {"cleared thread callback reports nothing", nullptr, 0, false, fakeWindow(6), false, 0},
        // Key 0 last: from here on every handle without a video window matches it.
        {"graph-mode handle matches a key-0 registration", reinterpret_cast<HWND>(0), 7, true,
         nullptr, true, 7},
    };
    bool keyZeroRegistered = false;
    // Rows build on each other: the second registers window 1 again with data 2 and still expects
    // 1, because the first row's registration is in place.
    for (const Case& c : cases) {
        calls.clear();
        // The key-0 row has a null key just like the rows that register nothing, so its data, 7,
        // tells it apart.
        if (c.registerKey || c.registerData == 7) {
            ASSERT_TRUE(kmm::addCallbackRegistration(c.registerKey, record, c.registerData));
            keyZeroRegistered |= c.registerKey == nullptr;
        }
        ASSERT_EQ(K_MMSetEventCallback(c.threadCallback ? record : nullptr, 900), RC_OK);
        MovieHandle handle;
        K_MMInit(&handle);
        // Set after K_MMInit, which would clear it again.
        handle.videoWnd = c.handleVideoWnd;
        kmm::notifyEvent(&handle, MMN_PLAY);
        if (!c.expectCall) {
            EXPECT_TRUE(calls.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].handle, &handle) << c.name;
        EXPECT_EQ(calls[0].code, MMN_PLAY) << c.name;
        EXPECT_EQ(calls[0].userData, c.expectedData) << c.name;
    }
    // Fails if an edit to the table makes the key-0 row stop registering.
    EXPECT_TRUE(keyZeroRegistered);
}

TEST(NotifyEvent, ClearingTheThreadCallbackClearsItsUserData) {
    ASSERT_EQ(K_MMSetEventCallback(record, 41), RC_OK);
    kmm::ThreadState* state = kmm::currentThreadState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->eventUserData, 41u);
    ASSERT_EQ(K_MMSetEventCallback(nullptr, 42), RC_OK);
    // The pointer fetched before the call is read again, so the change has to be made in the same
    // state block.
    EXPECT_EQ(state->eventCallback, nullptr);
    EXPECT_EQ(state->eventUserData, 0u);
}

TEST(NotifyEvent, PlayerFallbackReplacesTheThreadsCallback) {
    calls.clear();
    ASSERT_EQ(K_MMSetEventCallback(record, 1), RC_OK);
    MovieHandle handle;
    K_MMInit(&handle);
    // The window must be one without a registration. A null one could match the key-0 registration
    // that the rule table leaves behind.
    handle.videoWnd = fakeWindow(99);
    // The thread's own callback would report 1; getting 55 shows that the one passed in took its
    // place.
    kmm::notifyEventWith(&handle, MMN_STOP, record, 55);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].userData, 55u);
    calls.clear();
    // A null fallback means silence, even though the thread's callback is still set.
    kmm::notifyEventWith(&handle, MMN_STOP, nullptr, 0);
    EXPECT_TRUE(calls.empty());
}

TEST(ThreadState, EveryThreadHasItsOwnHiddenEventWindowThatEndsWithIt) {
    kmm::ThreadState* mine = kmm::currentThreadState();
    ASSERT_NE(mine, nullptr);
    ASSERT_TRUE(IsWindow(mine->eventWnd));
    EXPECT_FALSE(IsWindowVisible(mine->eventWnd));
    char className[64] = {};
    GetClassNameA(mine->eventWnd, className, sizeof(className));
    EXPECT_STREQ(className, "KORA_EVENT_WIN");

    HWND theirs = nullptr;
    kmm::ThreadState* theirState = nullptr;
    std::thread([&] {
        theirState = kmm::currentThreadState();
        ASSERT_NE(theirState, nullptr);
        theirs = theirState->eventWnd;
        EXPECT_TRUE(IsWindow(theirs));
        // Compared while both threads live, since a block's address could be used again once its
        // thread has ended.
        EXPECT_NE(theirState, mine);
    }).join();
    EXPECT_NE(theirs, mine->eventWnd);
    EXPECT_FALSE(IsWindow(theirs));  // gone with its thread, with the state block
}

TEST(WindowClasses, BackgroundsAsRegistered) {
    struct Case {
        const char* className;
        DWORD background;
    } cases[] = {{"KORA_WAV_WIN", 0xC0C0C0}, {"KORA_EVENT_WIN", 0xC0C0C0}, {"KORA_VIDEO_WIN", 0}};
    for (const Case& c : cases) {
        // A popup without a border has a client area of the full 16 by 8, which the rectangle
        // painted below covers.
        HWND window = CreateWindowExA(0, c.className, "", WS_POPUP, 0, 0, 16, 8, nullptr, nullptr,
                                      kmm::moduleHandle, nullptr);
        ASSERT_NE(window, nullptr) << c.className;
        // Paint over the background first so the erase is seen to write it.
        HDC dc = GetDC(window);
        RECT all{0, 0, 16, 8};
        // A COLORREF keeps red in its low byte, so this is pure red and differs from both expected
        // backgrounds.
        HBRUSH red = CreateSolidBrush(0x0000FF);
        FillRect(dc, &all, red);
        DeleteObject(red);
        ReleaseDC(window, dc);
        InvalidateRect(window, nullptr, TRUE);
        // Sends the paint at once, so the erase requested above happens without a message loop.
        UpdateWindow(window);
        EXPECT_EQ(HostGetClientPixel(window, 3, 3), c.background) << c.className;
        WNDCLASSA info{};
        ASSERT_TRUE(GetClassInfoA(kmm::moduleHandle, c.className, &info)) << c.className;
        UINT styles = CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
        // The class with background 0, the video window's, also keeps a device context of its own
        // for each window.
        if (c.background == 0) styles |= CS_OWNDC;
        EXPECT_EQ(info.style, styles) << c.className;
        // Each window has room for exactly one pointer-sized value of its own.
        EXPECT_EQ(info.cbWndExtra, static_cast<int>(sizeof(LONG_PTR))) << c.className;
        DestroyWindow(window);
    }
}

}  // namespace
