// kmm play --show on an X server of the test's own: the movie's frames on the screen at the
// movie's size, space pausing, and the close button ending playback with MMN_STOP.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "XServer.h"

namespace {

#ifdef KMM_PATH

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = xtest::ChildProcess::kPatience;

TEST(PlayShow, ShowsTheMovieAndTheCloseButtonStopsIt) {
    xtest::XServer server;
    const std::string problem = server.start();
    if (!problem.empty()) GTEST_SKIP() << problem;
    if (!xtest::onPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kmm_show_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string movie = (dir / "red.avi").string();
    // Long enough to be playing when the test closes it.
    const std::string make =
        "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=96x64:r=10:d=60 "
        "-c:v rawvideo -pix_fmt bgr24 " +
        movie;
    ASSERT_EQ(std::system(make.c_str()), 0);

    xtest::ChildProcess kmm({KMM_PATH, "play", "--show", movie},
                            {{"DISPLAY", server.display().c_str()}});
    ASSERT_TRUE(kmm.waitFor("MMN_PLAY")) << kmm.output();
    xtest::Client client(server.display());
    ASSERT_TRUE(client.ok());
    // The window is there once kmm has shown it; its pixels follow the first painted frame.
    std::vector<xcb_window_t> windows;
    std::vector<uint32_t> pixels;
    const auto deadline = Clock::now() + kPatience;
    bool red = false;
    while (!red && Clock::now() < deadline) {
        windows = client.windowsTitled("kmm: red.avi");
        if (windows.size() == 1 && client.mapped(windows[0])) {
            pixels = client.image(windows[0], 0, 0, 96, 64);
            red = !pixels.empty() && std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) {
                return ((p >> 16) & 0xFF) > 0xF0 && ((p >> 8) & 0xFF) < 0x10 && (p & 0xFF) < 0x10;
            });
        }
    }
    ASSERT_TRUE(red) << "no red window titled after the movie";
    xtest::Client::Geometry g;
    ASSERT_TRUE(client.geometry(windows[0], g));
    EXPECT_EQ(g.width, 96);
    EXPECT_EQ(g.height, 64);

    ASSERT_TRUE(client.key(windows[0], ' '));
    EXPECT_TRUE(kmm.waitFor("MMN_PAUSE")) << kmm.output();
    ASSERT_TRUE(client.key(windows[0], ' '));
    EXPECT_TRUE(kmm.waitFor("MMN_RESUME")) << kmm.output();
    // Right pauses and steps; then a frame each way, and up seeks a tenth of the 600 frames.
    ASSERT_TRUE(client.key(windows[0], 0xFF53));
    ASSERT_TRUE(kmm.waitFor("MMN_PAUSE", 2)) << kmm.output();
    ASSERT_TRUE(kmm.waitFor(" of 600\n")) << kmm.output();
    const size_t at = kmm.output().rfind("at frame ");
    ASSERT_NE(at, std::string::npos);
    const int first = std::atoi(kmm.output().c_str() + at + 9);
    struct Step {
        uint32_t keysym;
        int frame;
    };
    const Step steps[] = {
        {0xFF53, first + 1}, {0xFF51, first}, {0xFF52, first + 60}, {0xFF54, first}};
    for (const Step& step : steps) {
        const std::string line = "at frame " + std::to_string(step.frame) + " of 600\n";
        const size_t before = kmm.count(line);
        ASSERT_TRUE(client.key(windows[0], step.keysym));
        EXPECT_TRUE(kmm.waitFor(line, before + 1)) << kmm.output();
    }
    client.close(windows[0]);
    EXPECT_TRUE(kmm.waitFor("MMN_STOP")) << kmm.output();
    EXPECT_EQ(kmm.exitStatus(), 0) << kmm.output();
    std::filesystem::remove_all(dir);
}

TEST(PlayShow, WithoutADisplayItSaysSoAndFails) {
    const std::string cmd =
        std::string("env -u DISPLAY ") + KMM_PATH + " play --show nothing.avi 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    const int status = pclose(p);
    EXPECT_STREQ(line, "kmm: cannot show nothing.avi: no X display (DISPLAY is not set)\n");
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

#endif  // KMM_PATH

}  // namespace
