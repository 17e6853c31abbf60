// Random commands from two caller threads against one movie on the manual clock, each step
// checked against a small model of the player's states: the state, the position, the clip and
// the notifications must agree after every step, and every call must return promptly.
#include <atomic>
#include <chrono>
#include <random>
#include <string>

#include "MovieFixture.h"

namespace {

// 20 frames; the rate factor gives 5, 10 or 20 frames a second, so every frame time is a whole
// number of milliseconds and the model needs no rounding rule.
struct PlayerModel {
    int32_t state = PS_STOPPED;
    int32_t frame = 0;
    int32_t clipStart = 0;
    // Exclusive: the last frame shown is clipEnd - 1, and a play ends when the media time reaches
    // msOf(clipEnd), so that last frame gets its full time.
    int32_t clipEnd = 20;
    int32_t fps = 10;
    // While playing: the media time the play started from and the clock then.
    int64_t startMs = 0;
    int64_t startTick = 0;
    std::vector<int32_t> events;

    // Exact, because 5, 10 and 20 all divide 1000: frame 7 is at 1400, 700 or 350 ms.
    int64_t msOf(int32_t f) const { return int64_t{f} * 1000 / fps; }
    int32_t frameAt(int64_t ms) const { return static_cast<int32_t>(ms * fps / 1000); }

    void begin(int64_t now) {
        startMs = msOf(frame);
        startTick = now;
    }
    // A code of -1 starts without a notification, which seek() relies on. The step at the end
    // matters for an empty clip: with 3..3 at 10 frames a second the media time 300 has already
    // reached the end, so a stop follows the start at once.
    void start(int32_t code, int64_t now) {
        // From the clip's last frame, or from outside the clip, a play begins again at the clip's
        // start: with 3..8, frames 7 and 2 become 3 while 6 stays.
        if (frame >= clipEnd - 1 || frame < clipStart) frame = clipStart;
        begin(now);
        state = PS_PLAYING;
        if (code != -1) events.push_back(code);
        step(now);
    }
    // A stop shows the clip's last frame, not the one reached: 19 for 0..20. The max keeps an
    // empty clip 3..3 on frame 3 instead of 2.
    void stop(bool report) {
        state = PS_STOPPED;
        frame = std::max(clipEnd - 1, clipStart);
        if (report) events.push_back(MMN_STOP);
    }
    // The player's timing step at clock `now`.
    void step(int64_t now) {
        if (state != PS_PLAYING) return;
        // Measured from where the play began rather than summed step by step, so uneven advances
        // cannot build up an error.
        int64_t media = startMs + (now - startTick);
        if (media >= msOf(clipEnd)) {
            stop(true);
            return;
        }
        frame = std::max(frame, frameAt(media));
    }
    // A stopped or paused movie only changes its frame and keeps its state. A playing one goes
    // through start(), so with the full clip a seek to 19 or 20 plays on from frame 0.
    void seek(int32_t to, int64_t now) {
        bool wasPlaying = state == PS_PLAYING;
        if (wasPlaying) state = PS_STOPPED;
        frame = to;
        if (wasPlaying) start(-1, now);
    }
};

class PropertyTest : public MovieTest {
  protected:
    // One step of one caller: a random command, applied, then compared with the model.
    void step(std::mt19937& random, HWND ownWindow, int thread) {
        // Held for the command and its comparison together; otherwise the other caller could
        // change the movie between the call and the checks.
        std::lock_guard<std::mutex> guard(stepMutex);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        // Kinds 10 and 11 both advance the clock, so time moves in about one step of six.
        const int kind = static_cast<int>(random() % 12);
        std::string what;
        int result = RC_OK;
        int expected = RC_OK;
        // Taken after the lock, so waiting for the other caller does not count as a slow call.
        auto started = std::chrono::steady_clock::now();
        switch (kind) {
            case 0:
                what = "play";
                result = K_MMPlay(&handle, nullptr);
                // Unconditional: a play during a play reports MMN_PLAY again and times itself anew
                // from the current frame.
                model.start(MMN_PLAY, clock);
                break;
            case 1:
                what = "stop";
                result = K_MMStop(&handle);
                // Stopping a paused or stopped movie succeeds but changes nothing: no
                // notification, and the frame stays.
                if (model.state == PS_PLAYING) model.stop(true);
                break;
            case 2:
                what = "pause";
                result = K_MMPause(&handle);
                if (model.state == PS_PLAYING) {
                    model.state = PS_PAUSED;
                    model.events.push_back(MMN_PAUSE);
                }
                break;
            case 3:
                what = "resume";
                result = K_MMResume(&handle);
                // Resuming on the clip's last frame starts over from the clip's start, as a play
                // would, but reports MMN_RESUME.
                if (model.state == PS_PAUSED) model.start(MMN_RESUME, clock);
                break;
            case 4: {
                int32_t to = static_cast<int32_t>(random() % 23) - 1;  // -1 .. 21
                what = "seek " + std::to_string(to);
                result = K_MMSetCurrentPos(&handle, to);
                // The length itself, 20, is a valid position, and so is a frame outside the clip.
                // A refused seek leaves the model untouched.
                if (to < 0 || to > 20) {
                    expected = RC_INVALID_PARAM;
                } else {
                    model.seek(to, clock);
                }
                break;
            }
            case 5: {
                const double rates[] = {0.5, 1.0, 2.0};
                double rate = rates[random() % 3];
                what = "rate " + std::to_string(rate);
                result = K_MMSetRate(&handle, rate);
                int32_t fps = static_cast<int32_t>(10 * rate);
                bool changed = fps != model.fps;
                model.step(clock);
                model.fps = fps;
                // Setting a rate puts the clip back to the whole movie, even when the rate is the
                // one already in use.
                model.clipStart = 0;
                model.clipEnd = 20;
                if (model.state == PS_PLAYING) {
                    // A frame's media time depends on the rate: frame 8 is at 800 ms with 10
                    // frames a second and at 400 ms with 20. An unchanged rate keeps the old
                    // start, and with it the part of the current frame already played.
                    if (changed) model.begin(clock);
                    model.step(clock);
                }
                break;
            }
            case 6: {
                int32_t start = static_cast<int32_t>(random() % 24) - 2;  // -2 .. 21
                int32_t end = static_cast<int32_t>(random() % 24) - 2;
                what = "clip " + std::to_string(start) + ".." + std::to_string(end);
                result = K_MMMarkClip(&handle, start, end);
                // -1 stands for the movie's own bound, so 5..-1 becomes 5..20; -2 is refused.
                // Equal bounds are accepted and make an empty clip.
                int32_t s = start == -1 ? 0 : start;
                int32_t e = end == -1 ? 20 : end;
                if (start < -1 || end < -1 || s < 0 || e > 20 || s > e) {
                    expected = RC_INVALID_PARAM;
                } else {
                    model.clipStart = s;
                    model.clipEnd = e;
                    // After the bounds are set, because a playing movie restarts here and start()
                    // reads them.
                    model.seek(s, clock);
                }
                break;
            }
            case 7:
                what = "show";
                result = K_MMSetWinVisible(&handle, TRUE);
                break;
            case 8:
                what = "hide";
                result = K_MMSetWinVisible(&handle, FALSE);
                break;
            case 9:
                what = "input";
                // Showing, hiding and input have no counterpart in the model: the checks below
                // prove that they leave the playback alone.
                HostSendMouse(handle.videoWnd, static_cast<int>(random() % 3), 3, 4);
                HostSendKey(handle.videoWnd, 'K', random() % 2 == 0);
                break;
            default: {
                DWORD ms = 1 + random() % 150;
                what = "advance " + std::to_string(ms);
                HostAdvanceClock(ms);
                HostAudioUpdate();
                // Starts at 0 whatever the host's clock reads, since the model uses only
                // differences.
                clock += ms;
                break;
            }
        }
        idle();
        model.step(clock);
        auto took = std::chrono::steady_clock::now() - started;
        history.push_back(std::to_string(thread) + ":" + what);
        if (history.size() > 12) history.erase(history.begin());
        std::string trail;
        for (const std::string& h : history) trail += h + " ";
        // A failed assertion returns from this function only; the caller's loop has to look for
        // it.
        ASSERT_LT(took, std::chrono::seconds(1)) << what;
        ASSERT_EQ(result, expected) << trail;
        ASSERT_EQ(handle.playState, model.state) << trail;
        ASSERT_EQ(handle.currentFrame, model.frame) << trail;
        ASSERT_EQ(handle.clipStart, model.clipStart) << trail;
        ASSERT_EQ(handle.clipEnd, model.clipEnd) << trail;
        // The whole list since the start is compared, so a missing, doubled or misplaced
        // notification shows at the step that caused it.
        ASSERT_EQ(events(), model.events) << trail;
        int32_t position = -1;
        ASSERT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
        ASSERT_EQ(position, model.frame) << trail;
        double rate = -1;
        ASSERT_EQ(K_MMGetRate(&handle, &rate), RC_OK);
        // The division is in integers: 20 gives 2, 10 gives 1, and 5 gives 0.
        ASSERT_EQ(rate, static_cast<double>(model.fps / 10)) << trail;  // whole multiples only
        (void)ownWindow;
    }

    std::mutex stepMutex;
    PlayerModel model;
    int64_t clock = 0;
    std::vector<std::string> history;
};

TEST_F(PropertyTest, TenThousandRandomCommandsFromTwoThreadsAgreeWithTheModel) {
    Watchdog dog(600000, "the random commands");
    open();
    constexpr int kSteps = 5000;  // per thread
    std::atomic<bool> failed{false};
    auto caller = [&](int thread, HWND window) {
        // Fixed seeds, so each caller draws the same commands in every run; only the interleaving
        // of the two differs.
        std::mt19937 random(1234u + static_cast<unsigned>(thread));
        for (int i = 0; i < kSteps && !failed; ++i) {
            step(random, window, thread);
            if (::testing::Test::HasFatalFailure()) failed = true;
        }
    };
    // The first caller's window receives the video window's input; it takes its messages at
    // each of its steps.
    HWND mine = makePlainWindow(0, 0, 10, 10);
    // Asserted before the second thread exists: returning past a joinable std::thread would end
    // the process.
    ASSERT_EQ(K_MMSetMessageWin(&handle, mine), RC_OK);
    std::thread other([&] {
        // Created and destroyed on this thread, because a window's messages go to the thread that
        // made it and only that thread may destroy it.
        HWND theirs = makePlainWindow(0, 0, 10, 10);
        caller(1, theirs);
        DestroyWindow(theirs);
    });
    caller(0, mine);
    other.join();
    EXPECT_FALSE(failed.load());
    DestroyWindow(mine);
}

}  // namespace
