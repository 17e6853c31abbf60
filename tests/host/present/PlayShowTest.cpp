// kmm play --show on an X server of the test's own: the movie's frames on the screen at the
// movie's size, space pausing, and the close button ending playback with MMN_STOP.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "XServer.h"

namespace {

#ifdef KMM_PATH

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);

// kmm running with its standard output read back.
class Kmm {
  public:
    Kmm(const std::string& display, const std::string& movie) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], 1);
            dup2(out[1], 2);
            setenv("DISPLAY", display.c_str(), 1);
            execl(KMM_PATH, "kmm", "play", "--show", movie.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~Kmm() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // Reads until the output holds `text`; false at the deadline or its end.
    bool waitFor(const std::string& text) {
        const auto deadline = Clock::now() + kPatience;
        while (output_.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[512];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // The exit status, or -1 when it does not end in time.
    int exitStatus() {
        const auto deadline = Clock::now() + kPatience;
        int status = 0;
        while (Clock::now() < deadline) {
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            waitFor("\x01never");  // drains the output while it runs; returns at its end
        }
        return -1;
    }
    const std::string& output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string output_;
};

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

    Kmm kmm(server.display(), movie);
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
