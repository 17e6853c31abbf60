// Window placement: frames and client areas, coordinates of children, moving and sizing with
// their messages, parents and the desktop.
#include "WindowTestSupport.h"

using namespace testwin;

namespace {

// Checks where windows end up on the screen and which messages and invalid areas a change of place
// or size causes. The fixture registers one plain class and one that redraws on resizing, and
// hands the same recorder to most windows, so tests clear its log before the step they measure.
// Expected numbers follow from the frame widths: the client area is the window rectangle less its
// frame, and children are placed from their parent's client origin. Tests destroy their windows
// before the fixture ends, because the recorder must outlive them and the classes can't be
// unregistered while windows remain.
class WindowGeometry : public ::testing::Test {
  protected:
    ScopedClass cls{"KrGeometry"};
    ScopedClass redraw{"KrGeometryRedraw", CS_HREDRAW | CS_VREDRAW};
    Recorder r;
};

TEST_F(WindowGeometry, FramesFollowTheStyle) {
    struct Case {
        DWORD style, exStyle;
        RECT frame;  // left, top, right, bottom widths
    } cases[] = {
        {WS_POPUP, 0, {0, 0, 0, 0}},
        {WS_POPUP | WS_BORDER, 0, {1, 1, 1, 1}},
        {WS_POPUP | WS_CAPTION, 0, {3, 23, 3, 3}},
        {WS_POPUP | WS_CAPTION | WS_THICKFRAME, 0, {4, 24, 4, 4}},
        {WS_POPUP | WS_DLGFRAME, 0, {3, 3, 3, 3}},
        {WS_POPUP | WS_BORDER, WS_EX_CLIENTEDGE, {3, 3, 3, 3}},
        {WS_OVERLAPPEDWINDOW, 0, {4, 24, 4, 4}},
        {WS_OVERLAPPED, 0, {3, 23, 3, 3}},  // top-level overlapped windows always get a caption
    };
    for (const Case& c : cases) {
        // For the WS_CAPTION case the frame is 3, 23, 3, 3, so a 200 x 150 window at (100, 50) has
        // a client area of 194 x 124 with its origin at (103, 73).
        HWND hwnd = createWindow(cls.name(), &r, c.style, 100, 50, 200, 150, nullptr, c.exStyle);
        ASSERT_NE(hwnd, nullptr);
        RECT window, client;
        ASSERT_TRUE(GetWindowRect(hwnd, &window));
        ASSERT_TRUE(GetClientRect(hwnd, &client));
        EXPECT_EQ(window.left, 100);
        EXPECT_EQ(window.top, 50);
        EXPECT_EQ(window.right, 300);
        EXPECT_EQ(window.bottom, 200);
        EXPECT_EQ(client.right, 200 - c.frame.left - c.frame.right) << std::hex << c.style;
        EXPECT_EQ(client.bottom, 150 - c.frame.top - c.frame.bottom) << std::hex << c.style;
        POINT origin{0, 0};
        ClientToScreen(hwnd, &origin);
        EXPECT_EQ(origin.x, 100 + c.frame.left);
        EXPECT_EQ(origin.y, 50 + c.frame.top);

        // AdjustWindowRectEx turns the client rectangle back into the window rectangle.
        DWORD style = static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE));
        RECT adjusted{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
        ASSERT_TRUE(AdjustWindowRectEx(&adjusted, style, FALSE, c.exStyle));
        EXPECT_TRUE(EqualRect(&adjusted, &window)) << std::hex << c.style;
        DestroyWindow(hwnd);
    }
}

TEST_F(WindowGeometry, ChildCoordinatesAreRelativeToTheParentClientArea) {
    HWND parent = createWindow(cls.name(), &r, WS_POPUP | WS_CAPTION, 100, 100, 300, 200);
    Recorder childLog;
    HWND child = createWindow(cls.name(), &childLog, WS_CHILD | WS_BORDER, 10, 20, 50, 40, parent);
    ASSERT_TRUE(parent && child);
    // WM_MOVE gives the client origin in the parent's client coordinates.
    auto log = childLog.messages();
    // Creation logs WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE in that order, so index 3 is the
    // move.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[3].message, static_cast<UINT>(WM_MOVE));
    // The child is placed at (10, 20) and its border is 1 wide, which puts its client origin at
    // (11, 21).
    EXPECT_EQ(log[3].lParam, MAKELPARAM(11, 21));

    RECT rc;
    GetWindowRect(child, &rc);
    // Parent position, plus the parent's frame of 3 and 23, plus the child's own offset: 113 and
    // 143. The child's border lies inside this rectangle, so its client origin is one further, at
    // (114, 144).
    EXPECT_EQ(rc.left, 100 + 3 + 10);
    EXPECT_EQ(rc.top, 100 + 23 + 20);
    EXPECT_EQ(rc.right - rc.left, 50);
    POINT p{0, 0};
    ClientToScreen(child, &p);
    EXPECT_EQ(p.x, 114);
    EXPECT_EQ(p.y, 144);
    ScreenToClient(parent, &p);
    // The parent's client origin is (103, 123) on the screen, and 114 - 103 = 11, 144 - 123 = 21.
    EXPECT_EQ(p.x, 11);
    EXPECT_EQ(p.y, 21);

    POINT pts[2] = {{0, 0}, {5, 5}};
    int shift = MapWindowPoints(child, parent, pts, 2);
    // The shift is packed as x in the low word and y in the high word. Each is read as a signed
    // short, since a shift can be negative.
    EXPECT_EQ(static_cast<short>(LOWORD(shift)), 11);
    EXPECT_EQ(static_cast<short>(HIWORD(shift)), 21);
    EXPECT_EQ(pts[1].x, 16);
    EXPECT_EQ(pts[1].y, 26);
    // A RECT is laid out as two POINTs, so it can be mapped with a count of 2. Mapping to null
    // means screen coordinates, and both corners land on the parent's client origin.
    RECT asPoints{0, 0, 0, 0};
    MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&asPoints), 2);
    EXPECT_EQ(asPoints.left, 103);
    EXPECT_EQ(asPoints.bottom, 123);
    DestroyWindow(parent);
}

TEST_F(WindowGeometry, SetWindowPosSendsSizeAndMoveOnlyForWhatChanged) {
    HWND hwnd = createWindow(cls.name(), &r, WS_POPUP | WS_BORDER, 0, 0, 100, 80);
    ASSERT_NE(hwnd, nullptr);
    // The steps act on one window, so each starts from where the last one left it. The third
    // repeats the current rectangle and must send nothing; the fourth changes both size and place
    // and must send WM_SIZE before WM_MOVE. Client sizes are 2 less than the window's because of
    // the border: 60 x 50 gives 58 x 48.
    struct Step {
        int x, y, cx, cy;
        UINT flags;
        std::vector<Logged> expected;
    } steps[] = {
        {10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER, {{WM_MOVE, 0, MAKELPARAM(11, 21), 0}}},
        {0,
         0,
         60,
         50,
         SWP_NOMOVE | SWP_NOZORDER,
         {{WM_SIZE, SIZE_RESTORED, MAKELPARAM(58, 48), 0}}},
        {10, 20, 60, 50, SWP_NOZORDER, {}},
        {-5,
         -6,
         30,
         40,
         SWP_NOZORDER,
         {{WM_SIZE, SIZE_RESTORED, MAKELPARAM(28, 38), 0}, {WM_MOVE, 0, MAKELPARAM(-4, -5), 0}}},
    };
    for (const Step& s : steps) {
        r.clear();
        EXPECT_TRUE(SetWindowPos(hwnd, nullptr, s.x, s.y, s.cx, s.cy, s.flags));
        auto log = r.messages();
        // Fatal, because the loop below indexes both lists by the same position.
        ASSERT_EQ(log.size(), s.expected.size());
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].message, s.expected[i].message);
            EXPECT_EQ(log[i].wParam, s.expected[i].wParam);
            EXPECT_EQ(log[i].lParam, s.expected[i].lParam);
        }
    }
    // The log still holds the last step. Its y of -5 is packed as the 16-bit word 0xFFFB and only
    // becomes negative again through the cast to short.
    EXPECT_EQ(static_cast<short>(HIWORD(r.messages().back().lParam)), -5);
    RECT rc;
    GetWindowRect(hwnd, &rc);
    EXPECT_EQ(rc.left, -5);
    // Top -6 plus height 40.
    EXPECT_EQ(rc.bottom, 34);

    r.clear();
    EXPECT_TRUE(MoveWindow(hwnd, 1, 2, 3, 4, TRUE));
    EXPECT_EQ(r.ids(), (std::vector<UINT>{WM_SIZE, WM_MOVE}));
    GetWindowRect(hwnd, &rc);
    EXPECT_EQ(rc.right, 4);
    EXPECT_EQ(rc.bottom, 6);
    DestroyWindow(hwnd);
}

TEST_F(WindowGeometry, SetWindowPosShowsAndHides) {
    HWND hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, 10, 10);
    // With SWP_NOMOVE and SWP_NOSIZE the four zeros are ignored, so the call changes nothing but
    // visibility.
    EXPECT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                             SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                             SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    DestroyWindow(hwnd);
}

TEST_F(WindowGeometry, ResizingInvalidatesNewPartsOrAllWithRedrawStyles) {
    struct Case {
        const char* cls;
        RECT grown;   // invalid after growing to 60 x 30
        RECT shrunk;  // invalid after shrinking to 60 x 20
    } cases[] = {{cls.name(), {40, 0, 60, 30}, {0, 0, 0, 0}},
                 {redraw.name(), {0, 0, 60, 30}, {0, 0, 60, 20}}};
    for (const Case& c : cases) {
        HWND hwnd = createWindow(c.cls, &r, WS_POPUP, 0, 0, 40, 30);
        // Clears whatever creation left invalid, so the checks see only what resizing adds. The
        // window is never shown, but its update area is still expected to be tracked.
        ValidateRect(hwnd, nullptr);
        RECT update;
        EXPECT_FALSE(GetUpdateRect(hwnd, &update, FALSE));
        // Width goes from 40 to 60 at the same height. The plain class keeps its old pixels valid
        // and gets only the strip from x = 40 to 60; the redraw class gets the whole client area.
        SetWindowPos(hwnd, nullptr, 0, 0, 60, 30, SWP_NOMOVE | SWP_NOZORDER);
        EXPECT_TRUE(GetUpdateRect(hwnd, &update, FALSE));
        EXPECT_TRUE(EqualRect(&update, &c.grown)) << c.cls << " " << update.left;
        // Shrinking uncovers nothing, but CS_VREDRAW repaints on any change of height.
        ValidateRect(hwnd, nullptr);
        SetWindowPos(hwnd, nullptr, 0, 0, 60, 20, SWP_NOMOVE | SWP_NOZORDER);
        EXPECT_EQ(GetUpdateRect(hwnd, &update, FALSE), !IsRectEmpty(&c.shrunk));
        // When nothing is invalid, the returned rectangle itself must be empty too.
        EXPECT_TRUE(IsRectEmpty(&c.shrunk) ? IsRectEmpty(&update) : EqualRect(&update, &c.shrunk));
        DestroyWindow(hwnd);
    }
}

TEST_F(WindowGeometry, ParentsOwnersAndTheDesktop) {
    HWND desktop = GetDesktopWindow();
    ASSERT_TRUE(IsWindow(desktop));
    RECT rc;
    GetWindowRect(desktop, &rc);
    EXPECT_EQ(rc.right, 1920);
    EXPECT_EQ(rc.bottom, 1080);
    EXPECT_TRUE(IsWindowVisible(desktop));

    HWND a = createWindow(cls.name(), &r, WS_POPUP | WS_VISIBLE, 100, 100, 400, 300);
    HWND b = createWindow(cls.name(), &r, WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
    // GetParent gives null for a top-level window without an owner, while SetParent below names
    // the desktop as the previous parent.
    EXPECT_EQ(GetParent(b), nullptr);
    EXPECT_EQ(SetParent(b, a), desktop);  // a top-level window's parent was the desktop
    EXPECT_EQ(GetParent(b), a);
    EXPECT_TRUE(IsChild(a, b));
    // The window stays at (0, 0), but this now counts from the new parent's client origin. That
    // parent has no frame, so the result is (100, 100).
    GetWindowRect(b, &rc);  // same numbers, now inside a
    EXPECT_EQ(rc.left, 100);
    EXPECT_EQ(rc.top, 100);
    ShowWindow(a, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(b));  // hidden with its parent
    // The child kept its own visible style while hidden, so showing the parent is enough to bring
    // it back.
    ShowWindow(a, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(b));

    SetLastError(0);
    EXPECT_EQ(SetParent(a, b), nullptr);  // no cycles
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Null makes the window top-level again. This has to come before the other window is
    // destroyed, or this one would go with it as a child.
    EXPECT_EQ(SetParent(b, nullptr), a);
    EXPECT_FALSE(IsChild(a, b));
    DestroyWindow(a);
    EXPECT_TRUE(IsWindow(b));
    DestroyWindow(b);
}

TEST_F(WindowGeometry, DesktopSizeCanBeSet) {
    // The desktop size is shared by the whole process. It is put back at the end because another
    // test expects 1920 x 1080.
    HostSetDesktopSize(800, 600);
    RECT rc;
    GetClientRect(GetDesktopWindow(), &rc);
    EXPECT_EQ(rc.right, 800);
    EXPECT_EQ(rc.bottom, 600);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    // Default sizes of overlapped windows follow it.
    HWND hwnd = CreateWindowExA(0, cls.name(), "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, &r);
    GetWindowRect(hwnd, &rc);
    // The default size is three quarters of the desktop: 800 gives 600 and 600 gives 450. The
    // height passed as 0 is ignored because the width asks for the default.
    EXPECT_EQ(rc.right - rc.left, 600);
    EXPECT_EQ(rc.bottom - rc.top, 450);
    DestroyWindow(hwnd);
    HostSetDesktopSize(1920, 1080);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
}

TEST_F(WindowGeometry, DefaultPlacementOfPopupsAndSizeLimits) {
    HWND popup = CreateWindowExA(0, cls.name(), "", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, 320,
                                 240, nullptr, nullptr, nullptr, &r);
    RECT rc;
    GetWindowRect(popup, &rc);
    // A popup gets no default position: CW_USEDEFAULT turns into 0, and the given size is kept.
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.top, 0);
    EXPECT_EQ(rc.right, 320);
    SetWindowPos(popup, nullptr, 0, 0, 1 << 30, -5, SWP_NOZORDER);
    GetClientRect(popup, &rc);
    // Sizes are held between 0 and 32767, the largest signed 16-bit value. This popup has no
    // frame, so the client area shows the limits directly.
    EXPECT_EQ(rc.right, 32767);
    EXPECT_EQ(rc.bottom, 0);
    DestroyWindow(popup);
}

}  // namespace
