// Placing the video window: rectangles, centring, style, parent and the message window.
#include "MovieFixture.h"

namespace {

using testmovie::colourOf;

struct InputLog {
    std::vector<MSG> messages;
};
// Lets the window procedure, a plain function, reach the running test's log. It points at a local
// of that test, so it must be null again before the log goes out of scope; while null, nothing is
// recorded.
InputLog* inputLog = nullptr;

// Records only the three kinds of input the tests may send, so painting and activation messages do
// not disturb the indices. Every message still gets its default handling.
LRESULT CALLBACK logInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (inputLog && (message == WM_LBUTTONDOWN || message == WM_KEYDOWN || message == WM_MOUSEMOVE))
        inputLog->messages.push_back(MSG{window, message, wParam, lParam, 0, {0, 0}});
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND makeWindow(int x, int y, int width, int height) {
    // A class name can be registered only once per process, and several tests make windows of it.
    static bool registered = false;
    if (!registered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = logInput;
        wc.lpszClassName = "TEST_PARENT";
        // White, so that a parent's own pixels differ from the black around a picture; a test
        // below reads 0xFFFFFF.
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        RegisterClassA(&wc);
        registered = true;
    }
    // A popup without a border: its client area is the whole window, so the sizes passed in are
    // client sizes too.
    return CreateWindowExA(0, "TEST_PARENT", "parent", WS_POPUP | WS_VISIBLE, x, y, width, height,
                           nullptr, nullptr, nullptr, nullptr);
}

TEST_F(MovieTest, DestinationRectangleDefaultsAndPainting) {
    open();
    // Larger than the 32 by 24 picture, to leave room around it for the black border.
    ASSERT_EQ(K_MMAdjustWin(&handle, 0, 0, 80, 60), RC_OK);
    // -1 takes the picture's own size: 10 + 32 and 20 + 24. Right and bottom are exclusive, so
    // (41, 43) is the last picture pixel and (42, 44) is already black.
    ASSERT_EQ(K_MMSetDstRect(&handle, 10, 20, -1, -1), RC_OK);  // (10, 20, 42, 44)
    ASSERT_EQ(K_MMSetWinVisible(&handle, TRUE), RC_OK);
    idle();
    EXPECT_EQ(HostGetClientPixel(handle.videoWnd, 5, 5), 0u);  // black around the picture
    EXPECT_EQ(HostGetClientPixel(handle.videoWnd, 11, 21), colourOf(0));
    EXPECT_EQ(HostGetClientPixel(handle.videoWnd, 41, 43), colourOf(0));
    EXPECT_EQ(HostGetClientPixel(handle.videoWnd, 42, 44), 0u);
    ASSERT_EQ(K_MMSetSrcRect(&handle, -1, -1, -1, -1), RC_OK);
    idle();
    EXPECT_EQ(HostGetClientPixel(handle.videoWnd, 11, 21), colourOf(0));
}

TEST_F(MovieTest, PlayExtentCentresOnTheParentAndRefusesForbiddenStyles) {
    testmovie::MovieShape shape;
    shape.width = 200;
    shape.height = 100;
    open(shape);
    HWND parent = makeWindow(100, 100, 400, 300);  // window rectangle (100, 100, 500, 400)
    RECT before;
    GetWindowRect(handle.videoWnd, &before);
    // WS_CHILD alone is accepted further down, so WS_VSCROLL is what gets refused. This call
    // answers with the Windows code E_INVALIDARG, not RC_INVALID_PARAM.
    EXPECT_EQ(K_MMSetPlayExt(&handle, parent, -1, -1, -1, -1, WS_CHILD | WS_VSCROLL),
              static_cast<int>(0x80070057));
    RECT after;
    GetWindowRect(handle.videoWnd, &after);
    // A refused call must change nothing: the style is checked before the window is moved or given
    // its parent.
    EXPECT_TRUE(EqualRect(&before, &after));
    EXPECT_EQ(GetParent(handle.videoWnd), nullptr);

    // With -1 throughout, the picture's size is used and the position is worked out from the
    // parent's rectangle.
    ASSERT_EQ(K_MMSetPlayExt(&handle, parent, -1, -1, -1, -1, WS_CHILD), RC_OK);
    EXPECT_EQ(GetParent(handle.videoWnd), parent);
    EXPECT_EQ(handle.messageWnd, parent);  // filled while it was 0
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrA(handle.videoWnd, GWL_STYLE)) & WS_CHILD,
              static_cast<DWORD>(WS_CHILD));
    POINT origin{0, 0};
    // Maps the video window's client corner into the parent's client coordinates, in which a child
    // window is placed.
    MapWindowPoints(handle.videoWnd, parent, &origin, 1);
    EXPECT_EQ(origin.x, 200);  // (100 + 500) / 2 - 200 / 2
    EXPECT_EQ(origin.y, 200);  // (100 + 400) / 2 - 100 / 2
    RECT client;
    GetClientRect(handle.videoWnd, &client);
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(client.bottom, 100);
    DestroyWindow(parent);
}

TEST_F(MovieTest, VideoInsideAParentShowsInTheParentsPixels) {
    open();
    HWND parent = makeWindow(50, 50, 120, 90);
    ASSERT_EQ(K_MMSetPlayExt(&handle, parent, 10, 10, -1, -1, WS_CHILD), RC_OK);
    HWND other = makeWindow(0, 0, 10, 10);
    // Moved to another parent and back: the message window stays the one filled in by the first
    // placement.
    ASSERT_EQ(K_MMSetParentWin(&handle, other), RC_OK);
    EXPECT_EQ(handle.messageWnd, parent);  // the parent change leaves the message window
    ASSERT_EQ(K_MMSetParentWin(&handle, parent), RC_OK);
    ASSERT_EQ(K_MMSetWinVisible(&handle, TRUE), RC_OK);
    // The picture covers (10, 10) to (42, 34) of the parent, so (20, 20) lies inside it and (5, 5)
    // outside. The painting may come after the call returns, hence the wait.
    EXPECT_TRUE(pumpUntil([&] { return HostGetClientPixel(parent, 20, 20) == colourOf(0); }));
    EXPECT_EQ(HostGetClientPixel(parent, 5, 5), 0xFFFFFFu);  // the parent's own background
    DestroyWindow(other);
    DestroyWindow(parent);
}

TEST_F(MovieTest, MessageWindowReceivesTheVideoWindowsInput) {
    open();
    InputLog log;
    inputLog = &log;
    HWND receiver = makeWindow(0, 0, 10, 10);
    // A value that is no window's handle is refused.
    EXPECT_EQ(K_MMSetMessageWin(&handle, reinterpret_cast<HWND>(0x7777)), RC_INVALID_PARAM);
    ASSERT_EQ(K_MMSetMessageWin(&handle, receiver), RC_OK);
    ASSERT_TRUE(HostSendMouse(handle.videoWnd, HOST_MOUSE_LEFT_DOWN, 3, 4));
    ASSERT_TRUE(HostSendKey(handle.videoWnd, 'A', TRUE));
    // The input is sent to the video window and reaches the receiver through messages that this
    // thread has to take, so the log fills only while pumping.
    EXPECT_TRUE(pumpUntil([&] { return log.messages.size() >= 2; }));
    // Ends the test before the entries are indexed if fewer than two arrived.
    ASSERT_GE(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
    // The coordinates arrive as sent, relative to the video window and not converted for the
    // receiver.
    EXPECT_EQ(log.messages[0].lParam, MAKELPARAM(3, 4));
    EXPECT_EQ(log.messages[1].message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(log.messages[1].wParam, static_cast<WPARAM>('A'));
    inputLog = nullptr;
    DestroyWindow(receiver);
}

}  // namespace
