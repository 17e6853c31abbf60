// What the desktop shows of a window: children drawn over their parent, and mouse input that
// lands on the window under the pointer.
#include "WindowTestSupport.h"

using namespace testwin;

namespace {

void fill(HWND hwnd, COLORREF color) {
    HDC dc = GetDC(hwnd);
    RECT rc;
    GetClientRect(hwnd, &rc);
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
    ReleaseDC(hwnd, dc);
}

class Composition : public ::testing::Test {
  protected:
    void SetUp() override {
        parent = createWindow(cls.name(), &rp, WS_POPUP | WS_VISIBLE, 50, 50, 40, 30);
        fill(parent, RGB(255, 255, 255));
    }
    void TearDown() override { DestroyWindow(parent); }
    HWND child(Recorder* r, DWORD style, int x, int y, int w, int h, HWND in = nullptr) {
        HWND c = createWindow(cls.name(), r, WS_CHILD | style, x, y, w, h, in ? in : parent);
        EXPECT_NE(c, nullptr);
        return c;
    }
    ScopedClass cls{"KrCompose"};
    ScopedClass dbl{"KrComposeDbl", CS_DBLCLKS};
    Recorder rp, rc1, rc2, rc3;
    HWND parent = nullptr;
};

TEST_F(Composition, VisibleChildrenShowInsideTheirParent) {
    HWND a = child(&rc1, WS_VISIBLE, 5, 5, 10, 10);
    HWND b = child(&rc2, WS_VISIBLE, 10, 8, 10, 10);  // made later: on top of a
    HWND hidden = child(&rc3, 0, 0, 0, 40, 30);
    fill(a, RGB(255, 0, 0));
    fill(b, RGB(0, 0, 255));
    fill(hidden, RGB(0, 255, 0));
    int w = 0, h = 0;
    auto pixels = clientPixels(parent, &w, &h);
    ASSERT_EQ(w, 40);
    ASSERT_EQ(h, 30);
    auto expected = [](int x, int y) -> DWORD {
        if (x >= 10 && x < 20 && y >= 8 && y < 18) return 0x0000FF;
        if (x >= 5 && x < 15 && y >= 5 && y < 15) return 0xFF0000;
        return 0xFFFFFF;
    };
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            wrong += pixels[y * w + x] != expected(x, y);
            // One pixel at a time gives the same picture.
            wrong += HostGetClientPixel(parent, x, y) != expected(x, y);
        }
    EXPECT_EQ(wrong, 0);
    // The hidden child still has its own pixels.
    EXPECT_EQ(HostGetClientPixel(hidden, 0, 0), 0x00FF00u);
    // The parent's own pixels under a child are its own.
    HDC dc = GetDC(parent);
    EXPECT_EQ(GetPixel(dc, 12, 12), RGB(255, 255, 255));
    ReleaseDC(parent, dc);

    // Moving a to the top of the Z order puts it over b.
    SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(HostGetClientPixel(parent, 12, 12), 0xFF0000u);
    SetWindowPos(a, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(HostGetClientPixel(parent, 12, 12), 0x0000FFu);
    ShowWindow(b, SW_HIDE);
    EXPECT_EQ(HostGetClientPixel(parent, 12, 12), 0xFF0000u);
}

TEST_F(Composition, GrandchildrenAndFramesAreClippedToTheirParents) {
    HWND framed = child(&rc1, WS_VISIBLE | WS_BORDER, 30, 20, 20, 20);  // runs off the parent
    HWND inner = child(&rc2, WS_VISIBLE, -3, 2, 6, 4, framed);
    fill(framed, RGB(0, 0, 255));
    fill(inner, RGB(255, 0, 0));
    const DWORD border = 0xFFFFFFFFu;  // any colour but the others
    (void)border;
    // The border row and column, then the client area starting at (31, 21).
    const DWORD frame = HostGetClientPixel(parent, 30, 20);
    EXPECT_NE(frame, 0x0000FFu);
    EXPECT_NE(frame, 0xFFFFFFu);
    EXPECT_EQ(HostGetClientPixel(parent, 31, 20), frame);
    EXPECT_EQ(HostGetClientPixel(parent, 30, 25), frame);
    EXPECT_EQ(HostGetClientPixel(parent, 39, 29), 0x0000FFu);
    // The grandchild starts left of framed's client area: only its right part shows.
    EXPECT_EQ(HostGetClientPixel(parent, 31, 23), 0xFF0000u);
    EXPECT_EQ(HostGetClientPixel(parent, 33, 26), 0xFF0000u);
    EXPECT_EQ(HostGetClientPixel(parent, 34, 23), 0x0000FFu);
    EXPECT_EQ(HostGetClientPixel(parent, 29, 23), 0xFFFFFFu);  // not over the border
    // Outside the client area there is no pixel.
    EXPECT_EQ(HostGetClientPixel(parent, 40, 0), 0xFFFFFFFFu);
    EXPECT_EQ(HostGetClientPixel(parent, -1, 0), 0xFFFFFFFFu);
}

TEST_F(Composition, TopLevelWindowsShowOnTheDesktop) {
    EXPECT_EQ(HostGetClientPixel(GetDesktopWindow(), 60, 60), 0xFFFFFFu);
    ShowWindow(parent, SW_HIDE);
    EXPECT_NE(HostGetClientPixel(GetDesktopWindow(), 60, 60), 0xFFFFFFu);
}

TEST_F(Composition, MouseInputGoesToTheWindowUnderThePointer) {
    HWND c = child(&rc1, WS_VISIBLE | WS_BORDER, 10, 10, 12, 12);
    pump();
    rp.clear();
    rc1.clear();
    ASSERT_TRUE(HostSendMouse(parent, HOST_MOUSE_LEFT_DOWN, 15, 14));   // over c's client area
    ASSERT_TRUE(HostSendMouse(parent, HOST_MOUSE_LEFT_UP, 2, 3));       // over the parent
    ASSERT_TRUE(HostSendMouse(parent, HOST_MOUSE_RIGHT_DOWN, 10, 12));  // on c's border
    pump();
    auto childLog = rc1.messages();
    ASSERT_EQ(childLog.size(), 2u);
    EXPECT_EQ(childLog[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(childLog[0].lParam, MAKELPARAM(15 - 11, 14 - 11));
    EXPECT_EQ(childLog[0].wParam, static_cast<WPARAM>(MK_LBUTTON));
    EXPECT_EQ(childLog[1].message, static_cast<UINT>(WM_NCRBUTTONDOWN));
    EXPECT_EQ(childLog[1].wParam, static_cast<WPARAM>(HTBORDER));
    EXPECT_EQ(childLog[1].lParam, MAKELPARAM(50 + 10, 50 + 12));  // screen coordinates
    auto parentLog = rp.messages();
    ASSERT_EQ(parentLog.size(), 1u);
    EXPECT_EQ(parentLog[0].message, static_cast<UINT>(WM_LBUTTONUP));
    EXPECT_EQ(parentLog[0].lParam, MAKELPARAM(2, 3));
    EXPECT_EQ(parentLog[0].wParam, 0u);                // the button is up now
    HostSendMouse(parent, HOST_MOUSE_RIGHT_UP, 2, 3);  // buttons are the desktop's state
    pump();
}

TEST_F(Composition, DoubleClicksNeedTheClassStyle) {
    Recorder plainLog, dblLog;
    HWND plain = createWindow(cls.name(), &plainLog, WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
    HWND withDbl = createWindow(dbl.name(), &dblLog, WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
    pump();
    plainLog.clear();
    dblLog.clear();
    HostSendMouse(plain, HOST_MOUSE_LEFT_DOUBLE, 1, 1);
    HostSendMouse(withDbl, HOST_MOUSE_LEFT_DOUBLE, 1, 1);
    HostSendMouse(withDbl, HOST_MOUSE_LEFT_UP, 1, 1);
    pump();
    EXPECT_EQ(plainLog.ids(), std::vector<UINT>{WM_LBUTTONDOWN});
    EXPECT_EQ(dblLog.ids(), (std::vector<UINT>{WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
    EXPECT_FALSE(HostSendMouse(plain, 99, 0, 0));
    DestroyWindow(plain);
    DestroyWindow(withDbl);
    EXPECT_FALSE(HostSendMouse(plain, HOST_MOUSE_MOVE, 0, 0));
    EXPECT_FALSE(HostSendKey(plain, 'A', TRUE));
}

}  // namespace
