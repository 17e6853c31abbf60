// The pictures a graph-mode movie shows: the video renderer's window, placed in a window of the
// test's own, read through the host's desktop view.
#include "GraphFixture.h"

namespace {

class GraphPictureTest : public GraphTest {
  protected:
    void SetUp() override {
        GraphTest::SetUp();
        static const bool registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = DefWindowProcA;
            wc.lpszClassName = "GRAPH_TEST_OWNER";
            wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        owner = CreateWindowExA(0, "GRAPH_TEST_OWNER", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 160,
                                120, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
    }
    void TearDown() override {
        GraphTest::TearDown();
        DestroyWindow(owner);
    }

    // Opens the patterned movie and puts its video, borderless and at its own size, in the
    // owner's top left corner.
    void openShown() {
        open(patternShape());
        auto* window = static_cast<IVideoWindow*>(handle.videoWindow);
        ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
        ASSERT_EQ(window->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS), S_OK);
        ASSERT_EQ(window->SetWindowPosition(0, 0, 64, 48), S_OK);
        ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
        pump();
    }

    // "" when the owner's corner shows frame `frame`, else the first pixel that differs.
    std::string shown(int frame) {
        pump();
        int width = 0, height = 0;
        if (!HostGetClientPixels(owner, nullptr, &width, &height)) return "no owner";
        std::vector<DWORD> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
        HostGetClientPixels(owner, pixels.data(), &width, &height);
        return testmovie::firstDifference(shape, frame, 64, 48, [&](int x, int y) {
            return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) +
                          static_cast<size_t>(x)];
        });
    }

    HWND owner = nullptr;
};

TEST_F(GraphPictureTest, ASeekOfAStoppedMovieShowsThatFrame) {
    openShown();
    int32_t format = -1;
    ASSERT_EQ(K_MMGetTimeFormat(&handle, &format), RC_OK);
    ASSERT_EQ(format, TF_FRAMES);
    for (int frame : {3, 0, 5, 1}) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(K_MMSetCurrentPos(&handle, frame), RC_OK);
        EXPECT_EQ(shown(frame), "");
    }
}

TEST_F(GraphPictureTest, AMoviePlayedToItsEndShowsItsLastFrame) {
    openShown();
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 3; }));
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_COMPLETE, MMN_STOP}));
    EXPECT_EQ(shown(5), "");
    // A mark moves the stopped movie to the clip's start, which is shown.
    ASSERT_EQ(K_MMMarkClip(&handle, 2, -1), RC_OK);
    EXPECT_EQ(shown(2), "");
}

}  // namespace
