// Every window function given no window, a destroyed one or a made-up handle fails the way the
// platform does, with ERROR_INVALID_WINDOW_HANDLE, and crashes nothing.
#include "WindowTestSupport.h"

using namespace testwin;

namespace {

// Runs a table of window calls against four bad handles: null, a destroyed window's handle, a
// made-up number and -1. Each table entry wraps one call in a lambda that says whether it gave its
// own failure value, so one double loop can check the result and the last error of every pair.
// Where null or -1 has a meaning of its own, HWND(0x40) goes in instead; filterOrBad does this for
// the two calls that fetch messages and passes other handles through. A second test turns this
// round and gives a live window, or none, together with null pointers.
HWND filterOrBad(HWND h) {
    return h && h != reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)) ? h : HWND(0x40);
}

// The failure value differs from call to call (FALSE, 0, null or -1), so each entry compares its
// own and the loop sees only a bool. The name goes into the failure text, because the same EXPECT
// lines serve the whole table.
struct Call {
    const char* name;
    std::function<bool(HWND)> failed;  // runs the call, true when it gave the failure result
};

TEST(BadWindowHandles, EveryCallFailsWithInvalidWindowHandle) {
    ScopedClass cls("KrBadHandle");
    Recorder r;
    HWND destroyed = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
    ASSERT_TRUE(DestroyWindow(destroyed));
    // Lambdas that capture by reference write into these locals, so they have to stay in scope for
    // as long as the table is used.
    RECT rc;
    POINT pt{};
    MSG msg;
    PAINTSTRUCT ps;
    char text[8];
    const Call calls[] = {
        {"DestroyWindow", [](HWND h) { return !DestroyWindow(h); }},
        {"ShowWindow", [](HWND h) { return !ShowWindow(h, SW_SHOW); }},
        {"SetWindowPos", [](HWND h) { return !SetWindowPos(h, nullptr, 0, 0, 1, 1, 0); }},
        {"MoveWindow", [](HWND h) { return !MoveWindow(h, 0, 0, 1, 1, TRUE); }},
        {"GetWindowRect", [&](HWND h) { return !GetWindowRect(h, &rc); }},
        {"GetClientRect", [&](HWND h) { return !GetClientRect(h, &rc); }},
        {"ClientToScreen", [&](HWND h) { return !ClientToScreen(h, &pt); }},
        {"ScreenToClient", [&](HWND h) { return !ScreenToClient(h, &pt); }},
        {"PostMessageA", [](HWND h) { return !PostMessageA(h ? h : HWND(0x40), WM_USER, 0, 0); }},
        {"SendMessageA", [](HWND h) { return SendMessageA(h, WM_USER, 0, 0) == 0; }},
        {"SetWindowTextA", [](HWND h) { return !SetWindowTextA(h, "x"); }},
        {"GetWindowTextA", [&](HWND h) { return GetWindowTextA(h, text, 8) == 0; }},
        {"GetWindowLongPtrA", [](HWND h) { return GetWindowLongPtrA(h, GWL_STYLE) == 0; }},
        {"SetWindowLongPtrA", [](HWND h) { return SetWindowLongPtrA(h, GWL_STYLE, 0) == 0; }},
        {"SetParent", [](HWND h) { return SetParent(h, nullptr) == nullptr; }},
        {"GetParent", [](HWND h) { return GetParent(h) == nullptr; }},
        {"UpdateWindow", [](HWND h) { return !UpdateWindow(h); }},
        {"ValidateRect", [](HWND h) { return !ValidateRect(h ? h : HWND(0x40), nullptr); }},
        {"InvalidateRect", [](HWND h) { return !InvalidateRect(h ? h : HWND(0x40), nullptr, 1); }},
        {"BeginPaint", [&](HWND h) { return BeginPaint(h, &ps) == nullptr; }},
        {"GetDC", [](HWND h) { return GetDC(h ? h : HWND(0x40)) == nullptr; }},
        {"GetWindowThreadProcessId",
         [](HWND h) { return GetWindowThreadProcessId(h, nullptr) == 0; }},
        // For these two, null and -1 are filters (any window, thread messages only).
        {"PeekMessageA",
         [&](HWND h) { return !PeekMessageA(&msg, filterOrBad(h), 0, 0, PM_REMOVE); }},
        {"GetMessageA", [&](HWND h) { return GetMessageA(&msg, filterOrBad(h), 0, 0) == -1; }},
        {"DispatchMessageA",
         [&](HWND h) {
             // Here the handle travels inside the message instead of as an argument. Null is
             // replaced because a message without a window is a thread message, which has nowhere
             // to be dispatched to.
             MSG m{};
             m.hwnd = h ? h : HWND(0x40);
             m.message = WM_USER;
             return DispatchMessageA(&m) == 0;
         }},
        {"MapWindowPoints",
         [&](HWND h) { return MapWindowPoints(h ? h : HWND(0x40), nullptr, &pt, 1) == 0; }},
        {"GetClassNameA", [&](HWND h) { return GetClassNameA(h, text, 8) == 0; }},
        {"HostGetClientPixels",
         [](HWND h) { return !HostGetClientPixels(h, nullptr, nullptr, nullptr); }},
    };
    const HWND bad[] = {nullptr, destroyed, reinterpret_cast<HWND>(0x12345678),
                        reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))};
    for (const Call& c : calls) {
        for (HWND h : bad) {
            // Cleared for each pair, so that an error left by the call before cannot satisfy the
            // check.
            SetLastError(0);
            EXPECT_TRUE(c.failed(h)) << c.name << " " << h;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE))
                << c.name << " " << h;
        }
    }
    // These are checked by result alone. 0xFFFFFFFF means no pixel and cannot be mistaken for a
    // colour, since colours come back as 0xRRGGBB with the top byte zero.
    for (HWND h : bad) {
        EXPECT_FALSE(IsWindow(h));
        EXPECT_FALSE(IsWindowVisible(h));
        EXPECT_EQ(HostGetClientPixel(h, 0, 0), 0xFFFFFFFFu);
        EXPECT_FALSE(HostSendMouse(h, HOST_MOUSE_MOVE, 0, 0));
    }
}

TEST(BadWindowHandles, NullPointersAreRefused) {
    ScopedClass cls("KrBadPointer");
    Recorder r;
    // A live window, so the null pointer is the only thing wrong in the calls that take both.
    HWND hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 5, 5);
    SetLastError(0);
    EXPECT_FALSE(GetWindowRect(hwnd, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GetClientRect(hwnd, nullptr));
    EXPECT_FALSE(ClientToScreen(hwnd, nullptr));
    EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
    // -1 is the error result, distinct from the FALSE that stands for WM_QUIT. A loop that only
    // tests for nonzero would carry on after it.
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(BeginPaint(hwnd, nullptr), nullptr);
    EXPECT_FALSE(EndPaint(hwnd, nullptr));
    EXPECT_EQ(DispatchMessageA(nullptr), 0);
    EXPECT_FALSE(TranslateMessage(nullptr));
    EXPECT_FALSE(AdjustWindowRectEx(nullptr, 0, FALSE, 0));
    EXPECT_EQ(GetWindowTextA(hwnd, nullptr, 10), 0);
    EXPECT_FALSE(SetRect(nullptr, 0, 0, 1, 1));
    EXPECT_FALSE(IntersectRect(nullptr, nullptr, nullptr));
    EXPECT_EQ(GetDC(nullptr) != nullptr, true);  // null is the desktop
    DestroyWindow(hwnd);
}

}  // namespace
