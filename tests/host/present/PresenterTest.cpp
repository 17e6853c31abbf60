// Host windows on a real X server: what the server shows equals what the host composed, damage
// reaches it, and the server's resizes, clicks, keys and close button come back as messages.
#include <host/dib.h>

#include <memory>

#include "../user/WindowTestSupport.h"
#include "XServer.h"

using namespace testwin;

namespace {

// Compares host windows with what an X server really shows. The presenter draws over its own
// connection, while client_ reads pixels and properties and sends input over another. The
// Presenter fixture keeps one server per suite but starts and stops the presenter around each
// test. Tests follow one order: make a change, call HostPresenterSync so that it crosses to the
// other side, call pump() if this thread has to handle messages, then compare.
constexpr DWORD kSyncMs = 10000;

void fill(HWND w, const RECT& area, COLORREF color) {
    HDC dc = GetDC(w);
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &area, brush);
    // FillRect uses the brush without selecting it into the DC, so it can be deleted while the DC
    // is still held.
    DeleteObject(brush);
    ReleaseDC(w, dc);
}

class Presenter : public ::testing::Test {
  protected:
    // Runs once for each suite built on this fixture, so PresenterImages gets a server of its own.
    static void SetUpTestSuite() {
        server_ = new xtest::XServer;
        // An empty string means the server started. Otherwise it holds the reason, which SetUp
        // gives as the skip message.
        problem_ = new std::string(server_->start());
    }
    static void TearDownTestSuite() {
        delete server_;  // stops Xvfb
        server_ = nullptr;
        delete problem_;
        problem_ = nullptr;
    }

    void SetUp() override {
        if (!problem_->empty()) GTEST_SKIP() << *problem_;
        // Must come before HostSetPresenter, which finds its server through this variable.
        setenv("DISPLAY", server_->display().c_str(), 1);
        ASSERT_EQ(HostSetPresenter(HOST_PRESENT_X11), HOST_PRESENT_OK);
        client_ = std::make_unique<xtest::Client>(server_->display());
        ASSERT_TRUE(client_->ok());
    }
    // Also runs after a skipped or failed SetUp, so it relies on nothing that SetUp made. Windows
    // go first, while the presenter can still take their X windows away, and IsWindow passes over
    // those a test has already destroyed.
    void TearDown() override {
        for (HWND w : windows_)
            if (IsWindow(w)) DestroyWindow(w);
        HostSetPresenter(HOST_PRESENT_NONE);
        client_.reset();
    }

    // A visible top-level window painted with a pattern no two neighbouring pixels share.
    HWND showPatterned(int x, int y, int width, int height, const char* caption = "test") {
        HWND w = CreateWindowExA(0, cls_.name(), caption, WS_POPUP, x, y, width, height, nullptr,
                                 nullptr, nullptr, &recorder_);
        // Recorded at once, so that TearDown destroys the window even if the test stops early.
        windows_.push_back(w);
        ShowWindow(w, SW_SHOW);
        std::vector<uint32_t> pattern(static_cast<size_t>(width) * height);
        // Each pixel is built as red, green and blue from the high bits down: column 1 of row 2
        // gets red 7, green 10 and blue 3, so 0x070A03. A shift by one row or column therefore
        // shows up as a difference.
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                pattern[static_cast<size_t>(j) * width + i] =
                    static_cast<uint32_t>((i * 7) << 16 | (j * 5 & 0xFF) << 8 | ((i + j) & 0xFF));
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = width;
        // A negative height makes the bitmap top-down, so the first row of the pattern is the top
        // row of the window.
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        HDC dc = GetDC(w);
        StretchDIBits(dc, 0, 0, width, height, 0, 0, width, height, pattern.data(), &bi,
                      DIB_RGB_COLORS, SRCCOPY);
        ReleaseDC(w, dc);
        return w;
    }

    std::vector<uint32_t> hostPixels(HWND w) {
        int width = 0, height = 0;
        // With a null buffer the call only reports the size, which is needed to allocate room for
        // the second call.
        HostGetClientPixels(w, nullptr, &width, &height);
        std::vector<uint32_t> out(static_cast<size_t>(width) * height);
        HostGetClientPixels(w, reinterpret_cast<DWORD*>(out.data()), &width, &height);
        return out;
    }

    std::vector<uint32_t> screenPixels(HWND w) {
        RECT r;
        GetClientRect(w, &r);
        // A client rectangle starts at 0, 0, so right and bottom are its width and height.
        return client_->image(HostPresenterWindow(w), 0, 0, r.right, r.bottom);
    }

    static xtest::XServer* server_;
    static std::string* problem_;
    std::unique_ptr<xtest::Client> client_;
    ScopedClass cls_{"KrPresented"};
    Recorder recorder_;
    // A member rather than a local of the test, because the child window lives until TearDown
    // destroys its parent.
    Recorder childRecorder_;
    std::vector<HWND> windows_;
};

xtest::XServer* Presenter::server_ = nullptr;
std::string* Presenter::problem_ = nullptr;

TEST(PresenterWithoutDisplay, FailsWithAClearResultAndChangesNothing) {
    const char* saved = std::getenv("DISPLAY");
    // Copied because the setenv and unsetenv calls below may invalidate the pointer that getenv
    // returned.
    std::string keep = saved ? saved : "";
    struct Case {
        const char* display;  // null: unset
        int result;
    };
    // An unset and an empty variable both count as no display. The last value is well formed but
    // names a display that does not answer, which gives the other error.
    const Case cases[] = {{nullptr, HOST_PRESENT_NO_DISPLAY},
                          {"", HOST_PRESENT_NO_DISPLAY},
                          {":65000", HOST_PRESENT_CANNOT_CONNECT}};
    ScopedClass cls("KrUnpresented");
    Recorder r;
    HWND w = createWindow(cls.name(), &r, WS_POPUP | WS_VISIBLE, 0, 0, 8, 8);
    for (const Case& c : cases) {
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(HostSetPresenter(HOST_PRESENT_X11), c.result)
            << (c.display ? c.display : "unset");
        // A failed start must leave no trace: no presenter, no X window for w, and a sync that
        // reports failure.
        EXPECT_EQ(HostGetPresenter(), HOST_PRESENT_NONE);
        EXPECT_EQ(HostPresenterWindow(w), 0u);
        EXPECT_FALSE(HostPresenterSync(100));
    }
    // 7 is not a presenter kind. Turning the presenter off when none is running still counts as
    // success.
    EXPECT_EQ(HostSetPresenter(7), HOST_PRESENT_BAD_KIND);
    EXPECT_EQ(HostSetPresenter(HOST_PRESENT_NONE), HOST_PRESENT_OK);
    // The window system works as before.
    fill(w, RECT{0, 0, 8, 8}, RGB(255, 0, 0));
    // RGB() puts red in the low byte, while pixels read back hold it in bits 16 to 23, so full red
    // comes back as 0x00FF0000.
    EXPECT_EQ(HostGetClientPixel(w, 3, 3), 0x00FF0000u);
    DestroyWindow(w);
    if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

// Both ways of sending pixels show exactly what the host composed, children included.
class PresenterImages : public Presenter, public ::testing::WithParamInterface<bool> {};

TEST_P(PresenterImages, ScreenShowsTheHostsPixels) {
    const bool shared = GetParam();
    // The call returns the mode now in use. Checking it keeps the shared run from passing by way
    // of the plain path.
    EXPECT_EQ(HostPresenterUseSharedMemory(shared ? TRUE : FALSE), shared ? TRUE : FALSE);
    HWND w = showPatterned(40, 30, 203, 117, "Patterned ünïcode");
    // A child drawn over its parent is part of what the desktop shows.
    HWND child =
        createWindow(cls_.name(), &childRecorder_, WS_CHILD | WS_VISIBLE, 10, 12, 30, 20, w);
    fill(child, RECT{0, 0, 30, 20}, RGB(0, 200, 0));
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    const DWORD xid = HostPresenterWindow(w);
    ASSERT_NE(xid, 0u);
    EXPECT_TRUE(client_->mapped(xid));
    xtest::Client::Geometry g;
    ASSERT_TRUE(client_->geometry(xid, g));
    EXPECT_EQ(g.x, 40);
    EXPECT_EQ(g.y, 30);
    EXPECT_EQ(g.width, 203);
    EXPECT_EQ(g.height, 117);
    const std::vector<uint32_t> host = hostPixels(w);
    // Row 15, column 15 of the parent lies inside the child, which covers columns 10 to 39 and
    // rows 12 to 31. 200 is 0xC8, here in the green byte.
    EXPECT_EQ(host[static_cast<size_t>(15) * 203 + 15], 0x0000C800u);  // the child's green
    EXPECT_TRUE(screenPixels(w) == host);
    EXPECT_EQ(client_->property(xid, "_NET_WM_NAME"), "Patterned ünïcode");
    EXPECT_EQ(client_->property(xid, "WM_NAME"), "Patterned ünïcode");
    // A new caption changes no pixels, so this checks that the title crosses without any painting.
    SetWindowTextA(w, "Renamed");
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    EXPECT_EQ(client_->property(xid, "_NET_WM_NAME"), "Renamed");
}

INSTANTIATE_TEST_SUITE_P(SharedAndPlain, PresenterImages, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Shared" : "Plain"; });

TEST_F(Presenter, OnlyTheDamagedAreaIsSentAndReachesTheScreen) {
    HWND w = showPatterned(0, 0, 160, 120);
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    HostPresenterStats before{};
    ASSERT_TRUE(HostGetPresenterStats(&before));
    // At least, not exactly, because parts of the window may have been sent more than once while
    // it was created and painted.
    EXPECT_GE(before.pixels, 160u * 120u);
    // The right and bottom edges are exclusive, so this spot is 60 - 50 = 10 pixels wide and 47 -
    // 40 = 7 high.
    fill(w, RECT{50, 40, 60, 47}, RGB(0, 0, 255));
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    HostPresenterStats after{};
    ASSERT_TRUE(HostGetPresenterStats(&after));
    EXPECT_EQ(after.pixels - before.pixels, 70u);  // the 10 x 7 spot, nothing else
    // The whole window is compared, so the partial update must also have left the pixels around
    // the spot as they were.
    EXPECT_TRUE(screenPixels(w) == hostPixels(w));
    EXPECT_EQ(client_->image(HostPresenterWindow(w), 55, 43, 1, 1).at(0), 0x000000FFu);
}

TEST_F(Presenter, MovesAndResizesGoBothWays) {
    HWND w = showPatterned(10, 10, 100, 80);
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    const DWORD xid = HostPresenterWindow(w);
    ASSERT_NE(xid, 0u);
    // From the X side: the window's thread hears WM_SIZE with the new client size.
    recorder_.clear();
    // The test's own client resizes the X window here, as a window manager would when the user
    // drags it.
    client_->configure(xid, 200, 150, 320, 240);
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    // The sync brings the new size to the host, but the recorder sees WM_SIZE only when this
    // thread handles its messages.
    pump();
    std::vector<LPARAM> sizes;
    for (const Logged& l : recorder_.messages())
        if (l.message == WM_SIZE) sizes.push_back(l.lParam);
    // One resize must give one WM_SIZE. Its lParam holds the width, 320, in the low word and the
    // height, 240, in the high word.
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(LOWORD(sizes[0]), 320);
    EXPECT_EQ(HIWORD(sizes[0]), 240);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 200);
    EXPECT_EQ(r.top, 150);
    // A WS_POPUP window without a border has equal window and client sizes, so the client width of
    // 320 is expected here too.
    EXPECT_EQ(r.right - r.left, 320);
    // From the host side: the X window follows, and is repainted at its new size.
    MoveWindow(w, 5, 6, 64, 48, TRUE);
    pump();
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    xtest::Client::Geometry g;
    ASSERT_TRUE(client_->geometry(xid, g));
    EXPECT_EQ(g.x, 5);
    EXPECT_EQ(g.y, 6);
    EXPECT_EQ(g.width, 64);
    EXPECT_EQ(g.height, 48);
    EXPECT_TRUE(screenPixels(w) == hostPixels(w));
}

TEST_F(Presenter, ClicksAndKeysArriveAsTheHostsMessages) {
    HWND w = showPatterned(100, 100, 120, 90);
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    const DWORD xid = HostPresenterWindow(w);
    // Drops the messages from creating and showing the window, so that the log holds what the
    // input causes.
    recorder_.clear();
    client_->click(xid, 17, 23);
    // Button 3 is the right button in X, so this click must arrive as the WM_RBUTTON messages.
    client_->click(xid, 90, 70, 3);
    ASSERT_TRUE(client_->key(xid, ' '));
    ASSERT_TRUE(client_->key(xid, 0xFF53));  // Right
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    pump();
    // A key of 0 marks a mouse message, for which x and y are compared. For the others only the
    // key code is.
    struct Expected {
        UINT message;
        int x, y;  // for mouse messages
        WPARAM key;
    };
    const Expected expected[] = {{WM_LBUTTONDOWN, 17, 23, 0},  {WM_LBUTTONUP, 17, 23, 0},
                                 {WM_RBUTTONDOWN, 90, 70, 0},  {WM_RBUTTONUP, 90, 70, 0},
                                 {WM_KEYDOWN, 0, 0, VK_SPACE}, {WM_KEYUP, 0, 0, VK_SPACE},
                                 {WM_KEYDOWN, 0, 0, VK_RIGHT}, {WM_KEYUP, 0, 0, VK_RIGHT}};
    std::vector<Logged> got;
    // Keeps the button and key messages and drops the rest. WM_MOUSEMOVE lies just below the range
    // and WM_CHAR is not listed, so neither can upset the count.
    for (const Logged& l : recorder_.messages())
        if ((l.message >= WM_LBUTTONDOWN && l.message <= WM_RBUTTONUP) || l.message == WM_KEYDOWN ||
            l.message == WM_KEYUP)
            got.push_back(l);
    // Must stop the test on a mismatch, since the loop indexes expected by the position in got.
    ASSERT_EQ(got.size(), std::size(expected));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].message, expected[i].message);
        if (expected[i].key) {
            EXPECT_EQ(got[i].wParam, expected[i].key);
        } else {
            EXPECT_EQ(static_cast<int>(LOWORD(got[i].lParam)), expected[i].x);
            EXPECT_EQ(static_cast<int>(HIWORD(got[i].lParam)), expected[i].y);
        }
    }
}

TEST_F(Presenter, CloseButtonSendsWmCloseAndDestroyingTakesTheXWindowAway) {
    HWND w = showPatterned(0, 0, 50, 40);
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    const DWORD xid = HostPresenterWindow(w);
    ASSERT_NE(xid, 0u);
    recorder_.clear();
    client_->close(xid);
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    pump();  // WM_CLOSE reaches the default procedure, which destroys the window
    EXPECT_EQ(recorder_.count(WM_CLOSE), 1);
    EXPECT_FALSE(IsWindow(w));
    // A second sync is needed because the window was destroyed only in pump(), after the first one
    // had returned.
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    EXPECT_EQ(HostPresenterWindow(w), 0u);
    client_->roundTrip();
    EXPECT_FALSE(client_->exists(xid));
}

TEST_F(Presenter, HiddenWindowsAreUnmappedAndWindowsShownBeforeTheStartAppear) {
    HWND w = showPatterned(0, 0, 30, 30);
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    const DWORD xid = HostPresenterWindow(w);
    ShowWindow(w, SW_HIDE);
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    EXPECT_FALSE(client_->mapped(xid));
    ShowWindow(w, SW_SHOW);
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    // The same xid is asked again: hiding unmaps the X window but does not replace it.
    EXPECT_TRUE(client_->mapped(xid));
    // Stopping takes the X windows away; starting again brings the visible ones back.
    ASSERT_EQ(HostSetPresenter(HOST_PRESENT_NONE), HOST_PRESENT_OK);
    EXPECT_EQ(HostGetPresenter(), HOST_PRESENT_NONE);
    client_->roundTrip();
    EXPECT_FALSE(client_->exists(xid));
    ASSERT_EQ(HostSetPresenter(HOST_PRESENT_X11), HOST_PRESENT_OK);
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    // The id is fetched anew because the old X window went away with the presenter.
    ASSERT_NE(HostPresenterWindow(w), 0u);
    // Nothing was repainted after the restart, so these pixels must come from what the host had
    // kept.
    EXPECT_TRUE(screenPixels(w) == hostPixels(w));
}

// A window of another thread: its WM_SIZE comes on that thread, while this one waits.
TEST_F(Presenter, ResizeFromTheServerReachesAWindowOfAnotherThread) {
    // This and other are declared before thread because its lambda captures them by reference, and
    // the window uses other for as long as it lives.
    HWND w = nullptr;
    Recorder other;
    PumpThread thread([&] {
        w = CreateWindowExA(0, cls_.name(), "other", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr,
                            nullptr, nullptr, &other);
    });
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    const DWORD xid = HostPresenterWindow(w);
    ASSERT_NE(xid, 0u);
    client_->configure(xid, 0, 0, 77, 55);
    // No pump() follows, since the window's own thread handles the message. The checks below rely
    // on the new size having reached that thread by the time the sync returns.
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    RECT r;
    GetClientRect(w, &r);
    EXPECT_EQ(r.right, 77);
    EXPECT_EQ(r.bottom, 55);
    bool heard = false;
    for (const Logged& l : other.messages())
        heard = heard || (l.message == WM_SIZE && LOWORD(l.lParam) == 77 && HIWORD(l.lParam) == 55);
    EXPECT_TRUE(heard);
    thread.stop();
}

// Every presenter call from several threads at once, each with windows of its own.
TEST_F(Presenter, ThreadsPaintAndWaitAtOnce) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed, and the results are read
    // after the joins.
    std::vector<int> matched(kThreads, 0);
    const std::string display = server_->display();
    std::mutex connecting;  // libXau's lookup of the authority file is not thread-safe
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::unique_lock<std::mutex> connectingNow(connecting);
            xtest::Client client(display);
            // Only connecting is serialised. From here on the threads paint and sync in parallel,
            // which is what the test is about.
            connectingNow.unlock();
            Recorder r;
            // Windows 50 wide placed every 60 pixels do not overlap, so no thread's window covers
            // another's pixels on the screen.
            HWND w = CreateWindowExA(0, cls_.name(), "thread", WS_POPUP | WS_VISIBLE, t * 60, 0, 50,
                                     40, nullptr, nullptr, nullptr, &r);
            for (int round = 0; round < 20; ++round) {
                fill(w, RECT{round, round, round + 10, round + 8}, RGB(t * 40, round * 10, 200));
                // Compares only in rounds 4, 9, 14 and 19, which is where the expected 4 matches
                // per thread come from. The rounds between let damage pile up.
                if (round % 5 != 4) continue;
                HostPresenterStats stats{};
                // A failed call skips the comparison and so shows up as a missing match in the
                // final check.
                if (!HostPresenterSync(kSyncMs) || !HostGetPresenterStats(&stats)) continue;
                int width = 0, height = 0;
                std::vector<DWORD> host = clientPixels(w, &width, &height);
                std::vector<uint32_t> shown =
                    client.image(HostPresenterWindow(w), 0, 0, width, height);
                // Giving both ends makes equal compare the lengths too, so an empty or short image
                // counts as a mismatch.
                if (std::equal(host.begin(), host.end(), shown.begin(), shown.end())) ++matched[t];
            }
            // Only the thread that created a window can destroy it, and it has to go before its
            // recorder does.
            DestroyWindow(w);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(matched[t], 4) << "thread " << t;
}

// A server that goes away leaves the windows in-process, as if there had been no presenter.
TEST(PresenterServerLost, WindowsStayInProcessAndSyncFails) {
    // A server of its own, because the test stops it partway through.
    xtest::XServer server;
    const std::string problem = server.start();
    if (!problem.empty()) GTEST_SKIP() << problem;
    setenv("DISPLAY", server.display().c_str(), 1);
    ASSERT_EQ(HostSetPresenter(HOST_PRESENT_X11), HOST_PRESENT_OK);
    ScopedClass cls("KrLostServer");
    Recorder r;
    HWND w = createWindow(cls.name(), &r, WS_POPUP | WS_VISIBLE, 0, 0, 20, 20);
    ASSERT_TRUE(HostPresenterSync(kSyncMs));
    ASSERT_NE(HostPresenterWindow(w), 0u);
    server.stop();
    fill(w, RECT{0, 0, 20, 20}, RGB(9, 8, 7));  // damage the presenter can no longer send
    EXPECT_FALSE(HostPresenterSync(kSyncMs));
    // The presenter has to turn itself off when the connection is lost, as nothing here has called
    // HostSetPresenter to stop it.
    EXPECT_EQ(HostGetPresenter(), HOST_PRESENT_NONE);
    EXPECT_EQ(HostPresenterWindow(w), 0u);
    // The paint came after the server had stopped, yet the host's own pixels must hold it: red 9,
    // green 8 and blue 7 read as 0x090807.
    EXPECT_EQ(HostGetClientPixel(w, 5, 5), 0x00090807u);
    // Asking again names the cause; taking it away is harmless.
    EXPECT_EQ(HostSetPresenter(HOST_PRESENT_X11), HOST_PRESENT_CANNOT_CONNECT);
    EXPECT_EQ(HostSetPresenter(HOST_PRESENT_NONE), HOST_PRESENT_OK);
    DestroyWindow(w);
}

}  // namespace
