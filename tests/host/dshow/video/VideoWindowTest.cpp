// IVideoWindow of the video renderer, through the filter graph: every property read back after
// it was set, and what it does to the window: caption, styles, placement, owner (the window
// becomes its child), message drain (input posted to it), state, full screen, foreground, and
// the user closing the window (EC_USERABORT).
#include "VideoTestSupport.h"

#include <gtest/gtest.h>

#include <host/evcode.h>
#include <host/oleauto.h>

using namespace videotest;

namespace {

// Pauses a connected graph and waits until the pause is complete, which leaves frame 0 held by the
// renderer for the picture checks. Pause may answer with a success code other than S_OK while the
// change is still under way, so its result is only tested for failure and GetState(INFINITE) does
// the waiting. A failed ASSERT leaves this helper alone; the calling test goes on.
void prerolled(RendererGraph& g) {
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
    OAFilterState state;
    ASSERT_EQ(g.control->GetState(INFINITE, &state), S_OK);
}

// Returns left, top, width and height (sizes, not right and bottom edges) as one vector, so a test
// compares all four at once and a mismatch prints them together. EXPECT is used because ASSERT
// cannot return from a function that gives a value.
std::vector<LONG> positionOf(IVideoWindow* w) {
    LONG l = 0, t = 0, width = 0, height = 0;
    EXPECT_EQ(w->GetWindowPosition(&l, &t, &width, &height), S_OK);
    return {l, t, width, height};
}

// The placement the window goes back to, in the same order as positionOf. The two differ while the
// window is maximised or full screen, and the tests use the pair to show that the earlier
// placement is kept.
std::vector<LONG> restoreOf(IVideoWindow* w) {
    LONG l = 0, t = 0, width = 0, height = 0;
    EXPECT_EQ(w->GetRestorePosition(&l, &t, &width, &height), S_OK);
    return {l, t, width, height};
}

// Searches the host's list of top-level windows for the handle. A window that has become a child
// of an owner is expected to drop out of that list, and to return when the owner is taken away.
bool isTopLevel(HWND window) {
    for (HWND w : host::topLevelWindows())
        if (w == window) return true;
    return false;
}

}  // namespace

// Runs one set of checks over a table of setter and getter pairs. The lambdas hold w by reference
// and hide that the cursor pair does not follow the put_/get_ naming of the others.
TEST(VideoWindow, BooleanPropertiesReadBackAndRefuseOtherValues) {
    RendererGraph g;
    ASSERT_EQ(g.connected, S_OK);
    IVideoWindow* w = g.window.get();
    struct Case {
        const char* name;
        std::function<HRESULT(LONG)> put;
        std::function<HRESULT(LONG*)> get;
        // Value the getter must give before the first put, so a case must not be disturbed by the
        // cases run before it.
        LONG initial;
    };
    const Case cases[] = {
        {"AutoShow", [&](LONG v) { return w->put_AutoShow(v); },
         [&](LONG* v) { return w->get_AutoShow(v); }, OATRUE},
        {"BackgroundPalette", [&](LONG v) { return w->put_BackgroundPalette(v); },
         [&](LONG* v) { return w->get_BackgroundPalette(v); }, OAFALSE},
        {"Visible", [&](LONG v) { return w->put_Visible(v); },
         [&](LONG* v) { return w->get_Visible(v); }, OAFALSE},
        {"HideCursor", [&](LONG v) { return w->HideCursor(v); },
         [&](LONG* v) { return w->IsCursorHidden(v); }, OAFALSE},
        {"FullScreenMode", [&](LONG v) { return w->put_FullScreenMode(v); },
         [&](LONG* v) { return w->get_FullScreenMode(v); }, OAFALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 7 is neither OATRUE (-1) nor OAFALSE (0), so a getter that returns S_OK without writing
        // its result is caught.
        LONG value = 7;
        ASSERT_EQ(c.get(&value), S_OK);
        EXPECT_EQ(value, c.initial);
        // Ending on OAFALSE changes the value at least once for each property, also for AutoShow,
        // which starts at OATRUE.
        for (LONG set : {OATRUE, OAFALSE}) {
            ASSERT_EQ(c.put(set), S_OK);
            ASSERT_EQ(c.get(&value), S_OK);
            EXPECT_EQ(value, set);
        }
        // Automation's true is -1, so the C value 1 is refused instead of being taken as true.
        EXPECT_EQ(c.put(1), E_INVALIDARG);
        EXPECT_EQ(c.get(nullptr), E_POINTER);
    }
    // Visible is the window's own visibility.
    ASSERT_EQ(w->put_Visible(OATRUE), S_OK);
    EXPECT_TRUE(IsWindowVisible(g.hwnd));
    ASSERT_EQ(w->put_Visible(OAFALSE), S_OK);
    EXPECT_FALSE(IsWindowVisible(g.hwnd));
    // The cursor setting answers the window's cursor question.
    ASSERT_EQ(w->HideCursor(OATRUE), S_OK);
    // wParam names the window under the cursor and HTCLIENT says the cursor is in its client area.
    // TRUE means the message was handled, so default handling does not go on to set a cursor.
    EXPECT_EQ(SendMessageA(g.hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(g.hwnd), HTCLIENT), TRUE);
}

// Each value gets a graph of its own, since a window shown in one round would spoil the next.
// AutoShow has to be set before the pause, because the pause is the moment it acts.
TEST(VideoWindow, AutoShowShowsTheWindowWhenTheGraphPausesUnlessTurnedOff) {
    for (LONG autoShow : {OATRUE, OAFALSE}) {
        RendererGraph g;
        ASSERT_EQ(g.connected, S_OK);
        ASSERT_EQ(g.window->put_AutoShow(autoShow), S_OK);
        prerolled(g);
        // IsWindowVisible gives a BOOL, where any non-zero value is true, so it is turned into a
        // bool before the comparison.
        EXPECT_EQ(IsWindowVisible(g.hwnd) != FALSE, autoShow == OATRUE);
        // Shown or not, the window holds the picture.
        EXPECT_EQ(showsFrame(g.hwnd, 0), "");
    }
}

TEST(VideoWindow, CaptionAndStyles) {
    RendererGraph g;
    ASSERT_EQ(g.connected, S_OK);
    IVideoWindow* w = g.window.get();
    // One accented letter and one character outside Latin-1: a conversion through a single-byte
    // code page would lose the second.
    std::u16string caption = u"Vid\u00e9o \u2713";
    ASSERT_EQ(w->put_Caption(caption.data()), S_OK);
    char text[64] = {};
    GetWindowTextA(g.hwnd, text, sizeof(text));
    // The narrow call gives UTF-8: U+00E9 becomes C3 A9 and U+2713 becomes E2 9C 93.
    EXPECT_STREQ(text, "Vid\xc3\xa9o \xe2\x9c\x93");
    BSTR back = nullptr;
    ASSERT_EQ(w->get_Caption(&back), S_OK);
    EXPECT_EQ(std::u16string(back), caption);
    // The string a getter hands out belongs to the caller, who has to free it.
    SysFreeString(back);

    // Each bit is joined to WS_POPUP, a style accepted below, so the refusal must come from the
    // added bit.
    for (LONG refused : {WS_DISABLED, WS_HSCROLL, WS_VSCROLL, WS_MAXIMIZE, WS_MINIMIZE})
        EXPECT_EQ(w->put_WindowStyle(WS_POPUP | refused), E_INVALIDARG);
    ASSERT_EQ(w->put_WindowStyle(WS_POPUP | WS_BORDER), S_OK);
    LONG style = 0;
    ASSERT_EQ(w->get_WindowStyle(&style), S_OK);
    EXPECT_EQ(style, static_cast<LONG>(WS_POPUP | WS_BORDER));
    // The frame follows: one pixel of border on each side.
    RECT window{}, client{};
    GetWindowRect(g.hwnd, &window);
    GetClientRect(g.hwnd, &client);
    // A client rectangle starts at 0, so its right edge is its width, while the window rectangle
    // is in screen coordinates and needs the subtraction.
    EXPECT_EQ((window.right - window.left) - client.right, 2);
    ASSERT_EQ(w->put_WindowStyleEx(WS_EX_CLIENTEDGE), S_OK);
    ASSERT_EQ(w->get_WindowStyleEx(&style), S_OK);
    EXPECT_EQ(style, static_cast<LONG>(WS_EX_CLIENTEDGE));
    GetClientRect(g.hwnd, &client);
    // The client edge adds two pixels on each side to the border: 2 + 4 = 6. The window rectangle
    // read earlier is used again, so this also expects the outer size to stay the same when the
    // style changes.
    EXPECT_EQ((window.right - window.left) - client.right, 6);
    // Setting the style keeps the window shown.
    ASSERT_EQ(w->put_Visible(OATRUE), S_OK);
    // The new style carries no WS_VISIBLE bit; taken literally it would hide the window.
    ASSERT_EQ(w->put_WindowStyle(WS_POPUP), S_OK);
    EXPECT_TRUE(IsWindowVisible(g.hwnd));
}

TEST(VideoWindow, PlacementAndThePictureFillingIt) {
    RendererGraph g;
    prerolled(g);
    IVideoWindow* w = g.window.get();
    ASSERT_EQ(w->put_WindowStyle(WS_POPUP), S_OK);  // no frame: window and client agree
    ASSERT_EQ(w->SetWindowPosition(10, 20, 128, 96), S_OK);
    EXPECT_EQ(positionOf(w), (std::vector<LONG>{10, 20, 128, 96}));
    // The four single setters run before any value is read back, so one that disturbs another
    // coordinate shows up: 10, 20, 128, 96 becomes 30, 40, 160, 120.
    ASSERT_EQ(w->put_Left(30), S_OK);
    ASSERT_EQ(w->put_Top(40), S_OK);
    ASSERT_EQ(w->put_Width(160), S_OK);
    ASSERT_EQ(w->put_Height(120), S_OK);
    LONG value = 0;
    ASSERT_EQ(w->get_Left(&value), S_OK);
    EXPECT_EQ(value, 30);
    ASSERT_EQ(w->get_Top(&value), S_OK);
    EXPECT_EQ(value, 40);
    ASSERT_EQ(w->get_Width(&value), S_OK);
    EXPECT_EQ(value, 160);
    ASSERT_EQ(w->get_Height(&value), S_OK);
    EXPECT_EQ(value, 120);
    // Negative sizes are refused, and the 160 by 120 picture checked below shows that the refused
    // calls left the size alone.
    EXPECT_EQ(w->put_Width(-1), E_INVALIDARG);
    EXPECT_EQ(w->SetWindowPosition(0, 0, 10, -1), E_INVALIDARG);
    EXPECT_EQ(w->GetWindowPosition(nullptr, &value, &value, &value), E_POINTER);
    // The default destination follows the client area: the picture is stretched over it.
    EXPECT_EQ(showsFrame(g.hwnd, 0, 160, 120), "");
    // Nothing on the window's thread holds the picture back from a repaint.
    InvalidateRect(g.hwnd, nullptr, TRUE);
    // UpdateWindow has the pending paint done before it returns, so the pixels can be read at once
    // without polling.
    UpdateWindow(g.hwnd);
    EXPECT_EQ(showsFrame(g.hwnd, 0, 160, 120), "");
}

// The owner is declared before the graph and so destroyed after it: the renderer is torn down
// while its parent window still exists.
TEST(VideoWindow, AnOwnerMakesTheWindowItsChild) {
    TestWindow owner;
    ASSERT_TRUE(owner.hwnd);
    RendererGraph g;
    ASSERT_EQ(g.connected, S_OK);
    IVideoWindow* w = g.window.get();
    // A handle value that names no window has to be refused, not stored.
    EXPECT_EQ(w->put_Owner(reinterpret_cast<OAHWND>(reinterpret_cast<HWND>(0x7FF0))), E_INVALIDARG);
    ASSERT_EQ(w->put_Owner(owner.handle()), S_OK);
    OAHWND got = 0;
    ASSERT_EQ(w->get_Owner(&got), S_OK);
    EXPECT_EQ(got, owner.handle());
    // Asks for the new parent in several ways, since the style bit, the parent link and the
    // top-level list could disagree.
    EXPECT_TRUE(GetWindowLongA(g.hwnd, GWL_STYLE) & WS_CHILD);
    EXPECT_EQ(GetParent(g.hwnd), owner.hwnd);
    EXPECT_TRUE(IsChild(owner.hwnd, g.hwnd));
    EXPECT_FALSE(isTopLevel(g.hwnd));
    // As applications place it: a frameless child inside the owner's client area.
    ASSERT_EQ(w->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS), S_OK);
    // For a child window the position counts from the owner's client area, not from the screen.
    ASSERT_EQ(w->SetWindowPosition(50, 40, 64, 48), S_OK);
    EXPECT_EQ(positionOf(w), (std::vector<LONG>{50, 40, 64, 48}));
    prerolled(g);
    // The owner's picture, as the desktop shows it, has the video in it.
    EXPECT_EQ(showsFrame(owner.hwnd, 0, RECT{50, 40, 114, 88}), "");
    // No owner: top-level again, not a child.
    ASSERT_EQ(w->put_Owner(0), S_OK);
    // WS_CHILD was also set explicitly through put_WindowStyle, so releasing the owner has to
    // clear the bit as well as the parent link.
    EXPECT_FALSE(GetWindowLongA(g.hwnd, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(isTopLevel(g.hwnd));
    ASSERT_EQ(w->get_Owner(&got), S_OK);
    EXPECT_EQ(got, 0);
}

TEST(VideoWindow, TheDrainReceivesMouseAndKeyMessages) {
    TestWindow drain;
    RendererGraph g;
    ASSERT_EQ(g.connected, S_OK);
    IVideoWindow* w = g.window.get();
    EXPECT_EQ(w->put_MessageDrain(reinterpret_cast<OAHWND>(reinterpret_cast<HWND>(0x7FF0))),
              E_INVALIDARG);
    ASSERT_EQ(w->put_MessageDrain(drain.handle()), S_OK);
    OAHWND got = 0;
    ASSERT_EQ(w->get_MessageDrain(&got), S_OK);
    EXPECT_EQ(got, drain.handle());
    // Waits for one kind of message in the drain's queue. With the same value as lower and upper
    // bound, PeekMessageA passes over other messages, and polling allows for the renderer's thread
    // posting it a little later.
    auto next = [&](UINT message, MSG* msg) {
        return eventually(
            [&] { return PeekMessageA(msg, drain.hwnd, message, message, PM_REMOVE) != FALSE; });
    };
    MSG msg{};
    ASSERT_TRUE(HostSendMouse(g.hwnd, HOST_MOUSE_LEFT_DOWN, 5, 6));
    ASSERT_TRUE(next(WM_LBUTTONDOWN, &msg));
    // The point is still in the renderer window's client coordinates; it is not converted to the
    // drain's.
    EXPECT_EQ(GET_X_LPARAM(msg.lParam), 5);
    EXPECT_EQ(GET_Y_LPARAM(msg.lParam), 6);
    EXPECT_TRUE(msg.wParam & MK_LBUTTON);
    ASSERT_TRUE(HostSendKey(g.hwnd, VK_SPACE, TRUE));
    ASSERT_TRUE(next(WM_KEYDOWN, &msg));
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(VK_SPACE));
    // Without a drain the window keeps its input.
    ASSERT_EQ(w->put_MessageDrain(0), S_OK);
    ASSERT_TRUE(HostSendMouse(g.hwnd, HOST_MOUSE_LEFT_UP, 5, 6));
    // A message that must not come cannot be polled for. Once the window's thread is idle, it has
    // dealt with the button release and would have forwarded it by now.
    ASSERT_TRUE(HostWaitForThreadIdle(GetWindowThreadProcessId(g.hwnd, nullptr), 5000));
    // Looks at the whole mouse range, so a release forwarded as some other mouse message would
    // fail the test too.
    EXPECT_FALSE(PeekMessageA(&msg, drain.hwnd, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
}

// The clock is manual and never advanced here, so the stream should not play to its end and
// complete before the close is seen.
TEST(VideoWindow, ClosingTheWindowReportsUserAbort) {
    ManualClockScope manual;
    RendererGraph g;
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(eventually([&] { return IsWindowVisible(g.hwnd) != FALSE; }));
    // SendMessageA returns after the window has handled the message, so the state below needs no
    // polling.
    SendMessageA(g.hwnd, WM_CLOSE, 0, 0);
    // Hidden, not destroyed: the graph decides what happens next.
    EXPECT_TRUE(IsWindow(g.hwnd));
    EXPECT_FALSE(IsWindowVisible(g.hwnd));
    // Kept outside the lambda because takeEvents removes what it returns; events from earlier
    // polls would otherwise be lost.
    std::vector<LONG> events;
    EXPECT_TRUE(eventually([&] {
        for (LONG e : takeEvents(g.events.get())) events.push_back(e);
        for (LONG e : events)
            if (e == EC_USERABORT) return true;
        return false;
    }));
    LONG code = 0;
    // A timeout of 0 asks without waiting. The abort has to count as completion even though its
    // event was already taken from the queue above.
    EXPECT_EQ(g.events->WaitForCompletion(0, &code), S_OK);
    EXPECT_EQ(code, EC_USERABORT);
}

// A small desktop gives the maximised placement known numbers. The inner block destroys the graph
// before the desktop gets its usual size back for the tests that follow.
TEST(VideoWindow, MaximiseMinimiseAndRestore) {
    HostSetDesktopSize(800, 600);
    {
        RendererGraph g;
        prerolled(g);
        IVideoWindow* w = g.window.get();
        ASSERT_EQ(w->put_WindowStyle(WS_POPUP), S_OK);
        ASSERT_EQ(w->SetWindowPosition(10, 10, 100, 80), S_OK);
        LONG state = -1;
        ASSERT_EQ(w->put_WindowState(SW_MAXIMIZE), S_OK);
        ASSERT_EQ(w->get_WindowState(&state), S_OK);
        EXPECT_EQ(state, SW_SHOWMAXIMIZED);
        // With a frameless WS_POPUP window, maximising covers exactly the 800 by 600 desktop,
        // while the restore position keeps the old placement.
        EXPECT_EQ(positionOf(w), (std::vector<LONG>{0, 0, 800, 600}));
        EXPECT_EQ(restoreOf(w), (std::vector<LONG>{10, 10, 100, 80}));
        EXPECT_EQ(showsFrame(g.hwnd, 0, 800, 600), "");
        ASSERT_EQ(w->put_WindowState(SW_RESTORE), S_OK);
        ASSERT_EQ(w->get_WindowState(&state), S_OK);
        // SW_RESTORE is a command, not a state; the state reported after it is SW_SHOWNORMAL.
        EXPECT_EQ(state, SW_SHOWNORMAL);
        EXPECT_EQ(positionOf(w), (std::vector<LONG>{10, 10, 100, 80}));
        ASSERT_EQ(w->put_WindowState(SW_MINIMIZE), S_OK);
        ASSERT_EQ(w->get_WindowState(&state), S_OK);
        EXPECT_EQ(state, SW_SHOWMINIMIZED);
        EXPECT_EQ(restoreOf(w), (std::vector<LONG>{10, 10, 100, 80}));
        // Leaves the minimised state by SW_SHOWNORMAL, where the maximised one was left by
        // SW_RESTORE, so both ways back are covered.
        ASSERT_EQ(w->put_WindowState(SW_SHOWNORMAL), S_OK);
        EXPECT_EQ(positionOf(w), (std::vector<LONG>{10, 10, 100, 80}));
        ASSERT_EQ(w->put_WindowState(SW_HIDE), S_OK);
        ASSERT_EQ(w->get_WindowState(&state), S_OK);
        EXPECT_EQ(state, SW_HIDE);
        EXPECT_EQ(w->put_WindowState(99), E_INVALIDARG);
    }
    HostSetDesktopSize(1920, 1080);
}

TEST(VideoWindow, FullScreenCoversTheDesktopAndComesBackToItsOwner) {
    HostSetDesktopSize(640, 480);
    {
        TestWindow owner;
        RendererGraph g;
        prerolled(g);
        IVideoWindow* w = g.window.get();
        ASSERT_EQ(w->put_Owner(owner.handle()), S_OK);
        ASSERT_EQ(w->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS), S_OK);
        ASSERT_EQ(w->SetWindowPosition(5, 5, 64, 48), S_OK);
        // A child is clipped to its owner, so covering the desktop means becoming a top-level
        // popup for the time being. The old placement, in the owner's coordinates, must survive
        // for the way back.
        ASSERT_EQ(w->put_FullScreenMode(OATRUE), S_OK);
        EXPECT_TRUE(isTopLevel(g.hwnd));
        EXPECT_TRUE(IsWindowVisible(g.hwnd));
        // Masks both bits at once: WS_POPUP has to be set and WS_CHILD cleared.
        EXPECT_EQ(GetWindowLongA(g.hwnd, GWL_STYLE) & static_cast<LONG>(WS_CHILD | WS_POPUP),
                  static_cast<LONG>(WS_POPUP));
        EXPECT_EQ(positionOf(w), (std::vector<LONG>{0, 0, 640, 480}));
        EXPECT_EQ(restoreOf(w), (std::vector<LONG>{5, 5, 64, 48}));
        EXPECT_EQ(showsFrame(g.hwnd, 0, 640, 480), "");
        ASSERT_EQ(w->put_FullScreenMode(OAFALSE), S_OK);
        // Leaving full screen has to bring back the parent, the child style, the placement and the
        // owner property, not just the size.
        EXPECT_EQ(GetParent(g.hwnd), owner.hwnd);
        EXPECT_TRUE(GetWindowLongA(g.hwnd, GWL_STYLE) & WS_CHILD);
        EXPECT_EQ(positionOf(w), (std::vector<LONG>{5, 5, 64, 48}));
        OAHWND got = 0;
        ASSERT_EQ(w->get_Owner(&got), S_OK);
        EXPECT_EQ(got, owner.handle());
        EXPECT_EQ(showsFrame(owner.hwnd, 0, RECT{5, 5, 69, 53}), "");
    }
    HostSetDesktopSize(1920, 1080);
}

TEST(VideoWindow, ForegroundIdealSizesAndOwnerMessages) {
    RendererGraph g;
    ASSERT_EQ(g.connected, S_OK);
    IVideoWindow* w = g.window.get();
    TestWindow later;  // made last: above the renderer's window
    // The list runs from front to back. This confirms that the renderer's window is not in front
    // yet, so the next check proves a change.
    ASSERT_EQ(host::topLevelWindows().front(), later.hwnd);
    ASSERT_EQ(w->SetWindowForeground(OATRUE), S_OK);
    EXPECT_EQ(host::topLevelWindows().front(), g.hwnd);
    EXPECT_EQ(w->SetWindowForeground(2), E_INVALIDARG);

    LONG width = 0, height = 0;
    ASSERT_EQ(w->GetMinIdealImageSize(&width, &height), S_OK);
    EXPECT_EQ((std::vector<LONG>{width, height}), (std::vector<LONG>{64, 48}));
    ASSERT_EQ(w->GetMaxIdealImageSize(&width, &height), S_OK);
    // The largest size that keeps the 64 by 48 shape on a 1920 by 1080 desktop: 1080 * 64 / 48 =
    // 1440. It relies on other tests putting that desktop size back.
    EXPECT_EQ((std::vector<LONG>{width, height}), (std::vector<LONG>{1440, 1080}));
    EXPECT_EQ(w->NotifyOwnerMessage(reinterpret_cast<OAHWND>(later.hwnd), WM_SYSCOLORCHANGE, 0, 0),
              S_OK);
}

// The owner is held by pointer so that it can be destroyed in the middle of the test, while the
// renderer still has its window inside it.
TEST(VideoWindow, AWindowDestroyedWithItsOwnerIsReplaced) {
    auto owner = std::make_unique<TestWindow>();
    RendererGraph g;
    prerolled(g);
    IVideoWindow* w = g.window.get();
    ASSERT_EQ(w->put_Owner(owner->handle()), S_OK);
    // g.hwnd is not updated when the renderer makes a new window, so from here on it names the
    // destroyed one.
    HWND old = g.hwnd;
    owner.reset();  // takes the child along, on the renderer's thread
    ASSERT_TRUE(eventually([&] { return !IsWindow(old); }));
    // The renderer goes on with a new top-level window of its own, showing the same picture.
    HWND replacement = nullptr;
    // The lookup repeats until a window is found, and the handle that ended the polling is the one
    // examined below.
    ASSERT_TRUE(eventually([&] {
        replacement = windowOf(w);
        return replacement != nullptr;
    }));
    // Starts at 1, so a getter that writes nothing cannot pass for one that reports no owner.
    OAHWND got = 1;
    ASSERT_EQ(w->get_Owner(&got), S_OK);
    EXPECT_EQ(got, 0);
    // The graph is still paused, so the new window has to be painted from the frame already held.
    EXPECT_EQ(showsFrame(replacement, 0), "");
    LONG size = 0;
    // A null buffer asks only for the size; the call shows that IBasicVideo still works after the
    // change of window.
    EXPECT_EQ(g.video->GetCurrentImage(&size, nullptr), S_OK);
}
