// The window functions of a graph-mode movie act on every video renderer of its graph: a graph
// of the real filter graph manager holding renderers of the tests' own, which keep what each was
// told.
#include <gtest/gtest.h>
#include <host/objbase.h>
#include <host/user.h>
#include <krvid10n.h>

#include <string>
#include <vector>

#include "FakeVideoRenderer.h"

namespace {

HWND makeWindow(int x, int y, int width, int height) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "GRAPH_WINDOW_TEST";
        RegisterClassA(&wc);
        registered = true;
    }
    return CreateWindowExA(0, "GRAPH_WINDOW_TEST", "owner", WS_POPUP | WS_VISIBLE, x, y, width,
                           height, nullptr, nullptr, nullptr, nullptr);
}

class GraphWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
                  S_OK);
        K_MMInit(&handle);
        // A graph-mode handle as the load leaves it: the graph and its video window.
        handle.graphBuilder = graph;
        graph->QueryInterface(IID_IMediaControl, &handle.mediaControl);
        graph->QueryInterface(IID_IVideoWindow, &handle.videoWindow);
        handle.mode = 0;
        handle.width = 200;
        handle.height = 100;
        handle.flags |= MH_OPEN;
    }
    void TearDown() override {
        if (handle.flags & MH_OPEN) K_MMFree(&handle);
        for (FakeVideoRenderer* r : renderers) r->base()->Release();
        for (HWND w : windows) DestroyWindow(w);
        CoUninitialize();
    }
    IGraphBuilder* graph() { return static_cast<IGraphBuilder*>(handle.graphBuilder); }
    FakeVideoRenderer* addRenderer() {
        FakeVideoRenderer* r = FakeVideoRenderer::create();
        renderers.push_back(r);
        const std::u16string name = u"Renderer " + std::u16string(1, u'0' + renderers.size());
        EXPECT_EQ(graph()->AddFilter(r->base(), name.c_str()), S_OK);
        return r;
    }
    HWND window(int x, int y, int width, int height) {
        HWND w = makeWindow(x, y, width, height);
        windows.push_back(w);
        return w;
    }

    MovieHandle handle{};
    std::vector<FakeVideoRenderer*> renderers;
    std::vector<HWND> windows;
};

// Which renderer shows for each request: only the one at the handle's activeVideoStream, and
// none when hiding.
TEST_F(GraphWindowTest, ShowingMakesOnlyTheActiveRendererVisible) {
    FakeVideoRenderer* first = addRenderer();
    FakeVideoRenderer* second = addRenderer();
    const struct {
        int32_t active;
        BOOL visible;
        LONG first, second;
    } cases[] = {
        {-1, TRUE, OAFALSE, OAFALSE},  // after a first load nothing is shown
        {0, TRUE, OATRUE, OAFALSE},
        {1, TRUE, OAFALSE, OATRUE},
        {1, FALSE, OAFALSE, OAFALSE},
    };
    for (const auto& c : cases) {
        handle.activeVideoStream = c.active;
        first->s.visible = second->s.visible = 7;  // neither value: every renderer is told
        EXPECT_EQ(K_MMSetWinVisible(&handle, c.visible), RC_OK);
        EXPECT_EQ(first->s.visible, c.first) << c.active << " " << c.visible;
        EXPECT_EQ(second->s.visible, c.second) << c.active << " " << c.visible;
    }
    // A failing renderer does not change the answer.
    first->failing = true;
    EXPECT_EQ(K_MMSetWinVisible(&handle, TRUE), RC_OK);
}

TEST_F(GraphWindowTest, FreeingHidesEveryRenderer) {
    FakeVideoRenderer* first = addRenderer();
    FakeVideoRenderer* second = addRenderer();
    first->s.visible = second->s.visible = OATRUE;
    EXPECT_EQ(K_MMFree(&handle), RC_OK);
    EXPECT_EQ(first->s.visible, OAFALSE);
    EXPECT_EQ(second->s.visible, OAFALSE);
}

TEST_F(GraphWindowTest, TheMessageWindowIsEveryRenderersDrain) {
    FakeVideoRenderer* first = addRenderer();
    FakeVideoRenderer* second = addRenderer();
    HWND drain = window(0, 0, 10, 10);
    EXPECT_EQ(K_MMSetMessageWin(&handle, drain), RC_OK);
    EXPECT_EQ(first->s.drain, reinterpret_cast<OAHWND>(drain));
    EXPECT_EQ(second->s.drain, reinterpret_cast<OAHWND>(drain));
    // A window that does not exist is refused before any renderer is told.
    HWND gone = window(0, 0, 10, 10);
    DestroyWindow(gone);
    EXPECT_EQ(K_MMSetMessageWin(&handle, gone), RC_INVALID_PARAM);
    EXPECT_EQ(first->s.drain, reinterpret_cast<OAHWND>(drain));
}

TEST_F(GraphWindowTest, RectanglesTakeEachRenderersOwnDefaults) {
    FakeVideoRenderer* small = addRenderer();
    FakeVideoRenderer* large = addRenderer();
    small->s.srcLeft = 3, small->s.srcTop = 4, small->s.dstLeft = 5, small->s.dstTop = 6;
    large->s.videoWidth = 320, large->s.videoHeight = 240;
    ASSERT_EQ(K_MMSetSrcRect(&handle, -1, -1, -1, -1), RC_OK);
    EXPECT_EQ((std::vector<LONG>{small->s.srcLeft, small->s.srcTop, small->s.srcWidth,
                                 small->s.srcHeight}),
              (std::vector<LONG>{3, 4, 64, 48}));
    EXPECT_EQ((std::vector<LONG>{large->s.srcLeft, large->s.srcTop, large->s.srcWidth,
                                 large->s.srcHeight}),
              (std::vector<LONG>{0, 0, 320, 240}));
    ASSERT_EQ(K_MMSetDstRect(&handle, 10, -1, -1, 20), RC_OK);
    EXPECT_EQ((std::vector<LONG>{small->s.dstLeft, small->s.dstTop, small->s.dstWidth,
                                 small->s.dstHeight}),
              (std::vector<LONG>{10, 6, 64, 20}));
    EXPECT_EQ((std::vector<LONG>{large->s.dstLeft, large->s.dstTop, large->s.dstWidth,
                                 large->s.dstHeight}),
              (std::vector<LONG>{10, 0, 320, 20}));
}

// The functions whose renderers' failures count: one failing renderer, or none at all, is a
// failure (0); the other renderers are still placed.
TEST_F(GraphWindowTest, PlacingFailsWhenARendererFailsOrThereIsNone) {
    HWND owner = window(0, 0, 50, 50);
    const struct {
        const char* name;
        int (*call)(MovieHandle*, HWND);
    } calls[] = {
        {"source", [](MovieHandle* h, HWND) { return K_MMSetSrcRect(h, 1, 2, 3, 4); }},
        {"destination", [](MovieHandle* h, HWND) { return K_MMSetDstRect(h, 1, 2, 3, 4); }},
        {"adjust", [](MovieHandle* h, HWND) { return K_MMAdjustWin(h, 1, 2, 3, 4); }},
        {"parent", [](MovieHandle* h, HWND w) { return K_MMSetParentWin(h, w); }},
    };
    for (const auto& c : calls) EXPECT_EQ(c.call(&handle, owner), RC_FAIL) << c.name << " none";
    FakeVideoRenderer* good = addRenderer();
    FakeVideoRenderer* bad = addRenderer();
    for (const auto& c : calls) EXPECT_EQ(c.call(&handle, owner), RC_OK) << c.name;
    bad->failing = true;
    for (const auto& c : calls) EXPECT_EQ(c.call(&handle, owner), RC_FAIL) << c.name;
    EXPECT_EQ((std::vector<LONG>{good->s.left, good->s.top, good->s.width, good->s.height}),
              (std::vector<LONG>{1, 2, 3, 4}));
    EXPECT_EQ((std::vector<LONG>{good->s.srcLeft, good->s.dstTop}), (std::vector<LONG>{1, 2}));
    EXPECT_EQ(good->s.owner, reinterpret_cast<OAHWND>(owner));
    EXPECT_EQ(good->s.drain, reinterpret_cast<OAHWND>(owner));
}

TEST_F(GraphWindowTest, PlayExtentCentresEveryRendererOnTheParent) {
    FakeVideoRenderer* first = addRenderer();
    FakeVideoRenderer* second = addRenderer();
    HWND parent = window(100, 100, 400, 300);  // window rectangle (100, 100, 500, 400)
    const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | 0x0200;  // 0x0200: an extended style bit
    ASSERT_EQ(K_MMSetPlayExt(&handle, parent, -1, -1, -1, -1, style), RC_OK);
    for (FakeVideoRenderer* r : {first, second}) {
        EXPECT_EQ((std::vector<LONG>{r->s.left, r->s.top, r->s.width, r->s.height}),
                  (std::vector<LONG>{200, 200, 200, 100}));
        EXPECT_EQ(r->s.owner, reinterpret_cast<OAHWND>(parent));
        EXPECT_EQ(r->s.drain, reinterpret_cast<OAHWND>(parent));
        EXPECT_EQ(static_cast<DWORD>(r->s.style), WS_CHILD | WS_CLIPSIBLINGS);
        EXPECT_EQ(r->s.styleEx, 0x0200);
    }
    // Without a parent the desktop is the reference, the owner stays and style 0 changes none.
    RECT desktop;
    GetWindowRect(GetDesktopWindow(), &desktop);
    ASSERT_EQ(K_MMSetPlayExt(&handle, nullptr, -1, 7, 40, 30, 0), RC_OK);
    EXPECT_EQ(first->s.left, (desktop.left + desktop.right) / 2 - 20);
    EXPECT_EQ(first->s.top, 7);
    EXPECT_EQ(first->s.owner, reinterpret_cast<OAHWND>(parent));
    EXPECT_EQ(static_cast<DWORD>(first->s.style), WS_CHILD | WS_CLIPSIBLINGS);
    // A forbidden style is the edit-mode window's limit; the renderers are told as asked.
    EXPECT_EQ(K_MMSetPlayExt(&handle, nullptr, 0, 0, 10, 10, WS_VSCROLL), RC_OK);
}

// A graph that cannot give its renderers (here an object that is no filter graph at all).
TEST_F(GraphWindowTest, WithoutTheGraphExtensionTheRenderersCannotBeReached) {
    FakeVideoRenderer* stranger = FakeVideoRenderer::create();
    MovieHandle other{};
    K_MMInit(&other);
    other.graphBuilder = stranger->base();
    other.mode = 0;
    other.flags = MH_OPEN;
    HWND drain = window(0, 0, 10, 10);
    EXPECT_EQ(K_MMSetMessageWin(&other, drain), RC_GRAPH_FAILED);
    EXPECT_EQ(K_MMSetWinVisible(&other, TRUE), RC_OK);
    EXPECT_EQ(K_MMSetSrcRect(&other, -1, -1, -1, -1), RC_FAIL);
    EXPECT_EQ(K_MMSetPlayExt(&other, nullptr, 0, 0, 10, 10, 0), RC_OK);
    EXPECT_EQ(stranger->s.drain, 0);
    EXPECT_EQ(stranger->s.visibleCalls, 0);
    stranger->base()->Release();
}

}  // namespace
