// KRHOST_PRESENT=x11 puts a program's windows on the X server without the program asking;
// without it (or with another value) the windows stay in-process.
#include <gtest/gtest.h>

#include <algorithm>

#include "ChildProcess.h"
#include "XServer.h"

namespace {

#ifdef ENV_PROBE_PATH

using Clock = std::chrono::steady_clock;

struct Case {
    const char* value;  // KRHOST_PRESENT; null: unset
    bool presented;
};

class EnvironmentRequest : public ::testing::TestWithParam<Case> {};

TEST_P(EnvironmentRequest, DecidesWhetherWindowsReachTheServer) {
    xtest::XServer server;
    const std::string problem = server.start();
    if (!problem.empty()) GTEST_SKIP() << problem;
    xtest::ChildProcess probe({ENV_PROBE_PATH}, {{"DISPLAY", server.display().c_str()},
                                                 {"KRHOST_PRESENT", GetParam().value}});
    ASSERT_TRUE(probe.waitFor("shown\n")) << probe.output();
    xtest::Client client(server.display());
    ASSERT_TRUE(client.ok());
    std::vector<xcb_window_t> windows = client.windowsTitled("env probe");
    if (!GetParam().presented) {
        EXPECT_TRUE(windows.empty());
        return;  // the probe is killed with its ChildProcess
    }
    // The presenter starts on a thread of its own after the first window change.
    bool blue = false;
    const auto deadline = Clock::now() + xtest::ChildProcess::kPatience;
    while (!blue && Clock::now() < deadline) {
        windows = client.windowsTitled("env probe");
        if (windows.size() == 1 && client.mapped(windows[0])) {
            const std::vector<uint32_t> pixels = client.image(windows[0], 0, 0, 48, 32);
            blue = !pixels.empty() && std::all_of(pixels.begin(), pixels.end(),
                                                  [](uint32_t p) { return p == 0x0000FFu; });
        }
    }
    ASSERT_TRUE(blue);
    client.close(windows[0]);
    EXPECT_TRUE(probe.waitFor("closed\n")) << probe.output();
    EXPECT_EQ(probe.exitStatus(), 0) << probe.output();
}

INSTANTIATE_TEST_SUITE_P(
    Values, EnvironmentRequest,
    ::testing::Values(Case{"x11", true}, Case{nullptr, false}, Case{"X11-please", false}),
    [](const auto& info) {
        return std::string(info.param.value ? (info.param.presented ? "x11" : "Other") : "Unset");
    });

#endif  // ENV_PROBE_PATH

}  // namespace
