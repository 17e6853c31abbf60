// What callers that do what real programs do get from the player: commands taken in the order
// given, waits that keep serving the caller's windows, frees from the player's own callbacks,
// rate changes and clip marks while playing, and a lost window.
#include <atomic>
#include <string>

#include "MovieFixture.h"

namespace {

using testmovie::colourOf;

// The player's notification path replayed on the states it moves between: false for a
// notification that cannot come from the state the movie is in.
struct StateModel {
    // A fresh model starts stopped, so the log it replays must begin at a point where the movie
    // was stopped.
    int32_t state = PS_STOPPED;
    bool apply(int32_t code) {
        switch (code) {
            case MMN_PLAY:
                // Accepted from every state: a play given to a movie that is already playing is
                // reported again, with no stop in between.
                state = PS_PLAYING;
                return true;
            case MMN_RESUME:
                if (state != PS_PAUSED) return false;
                state = PS_PLAYING;
                return true;
            case MMN_STOP:
                // Two stops in a row are refused here. This is what catches a clip end and a
                // caller's K_MMStop both reporting the same stop.
                if (state == PS_STOPPED) return false;
                state = PS_STOPPED;
                return true;
            case MMN_PAUSE:
                if (state != PS_PLAYING) return false;
                state = PS_PAUSED;
                return true;
            default:
                return false;
        }
    }
};

TEST_F(MovieTest, FreeReturnsWhileInputForTheCallersWindowIsQueued) {
    for (bool throughPlayExtent : {false, true}) {
        SCOPED_TRACE(throughPlayExtent ? "message window from the play extent" : "message window");
        open();
        HWND mine = makePlainWindow(0, 0, 200, 200);
        if (throughPlayExtent) {
            // The parent given to the play extent also becomes the message window, so this pass
            // needs no K_MMSetMessageWin call.
            ASSERT_EQ(K_MMSetPlayExt(&handle, mine, 0, 0, -1, -1, WS_CHILD), RC_OK);
            ASSERT_EQ(handle.messageWnd, mine);
        } else {
            ASSERT_EQ(K_MMSetMessageWin(&handle, mine), RC_OK);
        }
        ASSERT_EQ(K_MMSetWinVisible(&handle, TRUE), RC_OK);
        // Nothing between these moves and the free pumps this thread's messages, so whatever they
        // queue is still waiting when K_MMFree runs. A pumpUntil here would drain the queue and
        // leave nothing to test.
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(HostSendMouse(handle.videoWnd, HOST_MOUSE_MOVE, i, i));
        {
            // The inner scope disarms the watchdog as soon as the free is done. If the free hangs,
            // the whole test program ends with code 3.
            Watchdog dog(10000, "K_MMFree with input queued");
            EXPECT_EQ(K_MMFree(&handle), RC_OK);
        }
        // Cleared flags also let the next pass open the same handle again, and keep TearDown from
        // freeing it twice.
        EXPECT_EQ(handle.flags, 0u);
        // Destroyed after the free because in the second pass the video window is a child of this
        // one and would go with it.
        DestroyWindow(mine);
    }
}

// Shared between the test, which fills it in and waits, and actOnStop, which acts when the movie
// stops. It lives on the test's stack, so it has to outlast each callback that was given its
// address.
struct FromCallback {
    MovieHandle* handle = nullptr;
    const char* reloadName = nullptr;  // null: free on MMN_STOP; else load this file instead
    // -1000 means that the callback has not acted yet; the test waits for it to be replaced by the
    // return code.
    std::atomic<int> result{-1000};
    std::atomic<int> stops{0};
};

// Frees or reloads the movie from inside its own notification, on the first MMN_STOP it sees. The
// result is stored after the call has returned, so a changed result tells the waiting test that
// the handle is settled.
int actOnStop(MovieHandle* handle, int32_t code, uintptr_t data) {
    auto* ctx = reinterpret_cast<FromCallback*>(data);
    // The code is compared first, so other notifications do not use up the count. Later stops,
    // such as one from the test's own free after a reload, find the count above 0 and do nothing.
    if (code != MMN_STOP || ctx->stops++ > 0) return 1;
    ctx->result = ctx->reloadName ? K_MMLoad(ctx->reloadName, handle, 1) : K_MMFree(handle);
    return 1;
}

TEST_F(MovieTest, FreeOrLoadFromTheMoviesOwnStopCallbackCompletes) {
    Watchdog dog(20000, "free or load from a stop callback");
    for (bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "load" : "free");
        FromCallback ctx;
        ctx.handle = &handle;
        ctx.reloadName = reload ? file.c_str() : nullptr;
        // Set before open() because the movie keeps the callback in force when it is loaded. The
        // load made inside the callback then captures the same function and context.
        K_MMSetEventCallback(&actOnStop, reinterpret_cast<uintptr_t>(&ctx));
        open();
        // Window and thread id are remembered now, since the callback clears or replaces them in
        // the handle.
        HWND oldWindow = handle.videoWnd;
        DWORD oldPlayer = handle.playerThreadId;
        play();
        // The clip end stops, and the callback acts; the player may be gone right after, so
        // nothing waits for it to be idle.
        HostAdvanceClock(2000);
        HostAudioUpdate();
        // Polls the atomic result instead of the handle, which the callback may be changing at
        // that moment.
        ASSERT_TRUE(realTimeUntil([&] { return ctx.result.load() != -1000; }));
        EXPECT_EQ(ctx.result.load(), RC_OK);
        // The old player ends by itself once the callback has returned.
        EXPECT_TRUE(realTimeUntil([&] { return !IsWindow(oldWindow); }));
        if (reload) {
            EXPECT_EQ(handle.flags, MH_OPEN);
            // The load ran while the old player was still inside its callback, so the new thread
            // cannot have been given the old id.
            EXPECT_NE(handle.playerThreadId, oldPlayer);
            EXPECT_EQ(handle.playState, PS_STOPPED);
            ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
            idle();
            EXPECT_EQ(handle.playState, PS_PLAYING);
            EXPECT_EQ(K_MMFree(&handle), RC_OK);
        } else {
            EXPECT_EQ(handle.flags, 0u);
            EXPECT_EQ(handle.streams, nullptr);
            EXPECT_EQ(handle.playerThreadId, 0u);
        }
        // The context goes out of scope at the end of this pass, so the global callback must stop
        // pointing to it.
        K_MMSetEventCallback(nullptr, 0);
    }
}

// Commands are given back to back, without letting the player settle in between. A stop judged by
// the state before the play was handled would count as a stop on a stopped movie and be dropped,
// leaving the movie playing with MMN_PLAY as the sole event. Twenty rounds vary the timing between
// the threads.
TEST_F(MovieTest, StopOrPauseRightAfterPlayOrResumeIsApplied) {
    open();
    struct Case {
        const char* name;
        std::function<void(MovieHandle*)> calls;
        int32_t state;
        std::vector<int32_t> events;
    };
    const std::vector<Case> cases = {
        {"play, stop",
         [](MovieHandle* h) {
             K_MMPlay(h, nullptr);
             K_MMStop(h);
         },
         PS_STOPPED,
         {MMN_PLAY, MMN_STOP}},
        {"play, pause",
         [](MovieHandle* h) {
             K_MMPlay(h, nullptr);
             K_MMPause(h);
         },
         PS_PAUSED,
         {MMN_PLAY, MMN_PAUSE}},
        {"play, pause, resume, pause",
         [](MovieHandle* h) {
             K_MMPlay(h, nullptr);
             K_MMPause(h);
             K_MMResume(h);
             K_MMPause(h);
         },
         PS_PAUSED,
         {MMN_PLAY, MMN_PAUSE, MMN_RESUME, MMN_PAUSE}},
        {"play, pause, resume, stop",
         [](MovieHandle* h) {
             K_MMPlay(h, nullptr);
             K_MMPause(h);
             K_MMResume(h);
             K_MMStop(h);
         },
         PS_STOPPED,
         {MMN_PLAY, MMN_PAUSE, MMN_RESUME, MMN_STOP}},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            {
                // The previous round ended stopped and idle, so no late notification can land in
                // the cleared list. The lock is needed because the callback fills the list from
                // another thread.
                std::lock_guard<std::mutex> guard(eventsMutex);
                loadEvents.clear();
            }
            c.calls(&handle);
            idle();
            ASSERT_EQ(handle.playState, c.state);
            ASSERT_EQ(events(), c.events);
            // Brings a paused movie back to stopped for the next round; the extra MMN_STOP is
            // cleared there.
            K_MMStop(&handle);
            idle();
        }
    }
}

TEST_F(MovieTest, RateChangeWhilePlayingContinuesFromTheFrameShown) {
    open();
    play();
    advance(500);
    ASSERT_EQ(handle.currentFrame, 5);
    // Doubles the first rate of 10 frames a second, so a frame now lasts 50 ms. The 500 ms already
    // played must not be counted again at the new rate, which would give frame 10.
    ASSERT_EQ(K_MMSetRate(&handle, 2.0), RC_OK);
    EXPECT_EQ(handle.currentFrame, 5);
    EXPECT_EQ(handle.playState, PS_PLAYING);
    advance(100);  // 20 frames a second from frame 5
    EXPECT_EQ(handle.currentFrame, 7);
    int32_t previous = handle.currentFrame;
    // From frame 7 to the clip end at 20 there are 13 frames of 50 ms, or 650 ms: 26 steps of 25
    // ms. The limit of 30 leaves a little room and keeps a movie that never stops from looping
    // forever.
    for (int i = 0; i < 30 && handle.playState == PS_PLAYING; ++i) {
        advance(25);
        ASSERT_GE(handle.currentFrame, previous);
        ASSERT_LT(handle.currentFrame, handle.length);
        previous = handle.currentFrame;
    }
    EXPECT_EQ(handle.playState, PS_STOPPED);  // 15 frames at 20 a second: 750 ms
    EXPECT_EQ(handle.currentFrame, 19);

    ASSERT_EQ(K_MMSetRate(&handle, 1.0), RC_OK);
    // The movie is parked on its last frame, so this play starts over at frame 0, and 500 ms at
    // the first rate lead to frame 5.
    play();
    advance(500);
    ASSERT_EQ(handle.currentFrame, 5);
    // Reckoned from the start of playback, 500 ms at 5 frames a second would be frame 2. The
    // position has to be carried over as a frame, not as elapsed time.
    ASSERT_EQ(K_MMSetRate(&handle, 0.5), RC_OK);  // 5 frames a second: no jump back
    EXPECT_EQ(handle.currentFrame, 5);
    advance(200);
    EXPECT_EQ(handle.currentFrame, 6);
    // None of the rate changes adds a notification, whether made while playing or stopped.
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_STOP, MMN_PLAY}));
}

TEST_F(MovieTest, LosingTheWindowWithItsParentStopsAndClosesTheSound) {
    testmovie::MovieShape withSound;
    withSound.audioRate = 8000;
    open(withSound);
    HWND parent = makePlainWindow(0, 0, 100, 100);
    ASSERT_EQ(K_MMSetPlayExt(&handle, parent, 0, 0, -1, -1, WS_CHILD), RC_OK);
    ASSERT_EQ(K_MMSetWinVisible(&handle, TRUE), RC_OK);
    play();
    advance(300);
    ASSERT_TRUE(HostIsSpeakerOpen());
    // The video window is a child of this one and is destroyed with it. No stop is asked for, so
    // the MMN_STOP expected below comes from the loss of the window alone.
    DestroyWindow(parent);
    idle();
    EXPECT_EQ(handle.playState, PS_STOPPED);
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_STOP}));
    EXPECT_FALSE(HostIsSpeakerOpen());
    EXPECT_EQ(HostTimedWaiterCount(), 0u);  // nothing to wake for
    EXPECT_EQ(handle.videoWnd, nullptr);
    // Later calls say there is no window to play in or to place.
    EXPECT_EQ(K_MMStop(&handle), RC_OK);
    EXPECT_EQ(K_MMPlay(&handle, nullptr), RC_FAIL);
    EXPECT_EQ(K_MMResume(&handle), RC_FAIL);
    EXPECT_EQ(K_MMSetWinVisible(&handle, TRUE), RC_FAIL);
    EXPECT_EQ(K_MMSetDstRect(&handle, -1, -1, -1, -1), RC_FAIL);
    // A seek needs no window: the movie is still loaded and its position still moves.
    EXPECT_EQ(K_MMSetCurrentPos(&handle, 3), RC_OK);
    EXPECT_EQ(handle.currentFrame, 3);
    idle();
    EXPECT_EQ(handle.playState, PS_STOPPED);
    // Still the play and the stop from before: neither the refused calls nor the seek reported
    // anything.
    EXPECT_EQ(events().size(), 2u);
    EXPECT_EQ(K_MMFree(&handle), RC_OK);
    EXPECT_FALSE(HostIsSpeakerOpen());
}

TEST_F(MovieTest, LengthStaysInMillisecondsAcrossARefresh) {
    open();
    ASSERT_EQ(K_MMSetTimeFormat(&handle, TF_MILLISECONDS), RC_OK);
    // 20 frames of 100 ms each.
    ASSERT_EQ(handle.length, 2000);
    // A refresh that took the length afresh from the stream without converting it would leave 20
    // here.
    ASSERT_EQ(K_MMSetRate(&handle, 1.0), RC_OK);  // refreshes the streams
    EXPECT_EQ(handle.length, 2000);
    // 1500 ms is exactly the start of frame 15, so it reads back unchanged although the position
    // is kept as a frame.
    EXPECT_EQ(K_MMSetCurrentPos(&handle, 1500), RC_OK);
    int32_t position = 0;
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
    EXPECT_EQ(position, 1500);
    ASSERT_EQ(K_MMSetTimeFormat(&handle, TF_FRAMES), RC_OK);
    EXPECT_EQ(handle.length, 20);
}

TEST_F(MovieTest, ClipEndAndTheCallersStopPauseOrSeekEachHappenOnce) {
    open();
    const std::vector<std::pair<const char*, std::function<void()>>> callers = {
        {"stop", [this] { K_MMStop(&handle); }},
        {"pause", [this] { K_MMPause(&handle); }},
        {"seek", [this] { K_MMSetCurrentPos(&handle, 3); }},
    };
    for (const auto& [name, call] : callers) {
        for (int round = 0; round < 15; ++round) {
            SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
            // Earlier rounds may end at the clip end, paused or at frame 3. Stopping and rewinding
            // gives each round the same start, and the idle wait lets the resulting notifications
            // arrive before the list is cleared.
            K_MMStop(&handle);
            K_MMSetCurrentPos(&handle, 0);
            idle();
            {
                std::lock_guard<std::mutex> guard(eventsMutex);
                loadEvents.clear();
            }
            play();
            // Leaves the movie on frame 19, 10 ms short of its end at 2000 ms.
            advance(1990);
            // The last 10 ms pass on another thread while this one makes its call, so either the
            // clip end or the caller may come first.
            std::thread clock([] {
                HostAdvanceClock(10);
                HostAudioUpdate();
            });
            call();
            clock.join();
            idle();
            // Both orders are valid, so the log is checked for consistency and not against a fixed
            // list. Play, stop passes whichever side stopped the movie, while play, stop, stop
            // fails at the second stop.
            StateModel model;
            for (int32_t code : events()) ASSERT_TRUE(model.apply(code)) << code;
            // A seek restarts only a movie that was still playing when it was applied.
            ASSERT_EQ(handle.playState, model.state);
            if (model.state == PS_PLAYING) {
                K_MMStop(&handle);
                idle();
            }
            // Takes the movie out of the pause; the next round's stop ends this playback before
            // the list is cleared.
            if (handle.playState == PS_PAUSED) K_MMPlay(&handle, nullptr);
        }
    }
}

TEST_F(MovieTest, PlayAtTheLastFrameWhilePlayingRestartsTheSoundToo) {
    testmovie::MovieShape withSound;
    withSound.audioRate = 8000;
    open(withSound);
    play();
    // 19 steps of 100 ms and one of 50 ms reach 1950 ms: the last frame is showing, but the clip
    // has not ended.
    for (int i = 0; i < 19; ++i) advance(100);
    advance(50);
    ASSERT_EQ(handle.currentFrame, 19);
    play();
    EXPECT_EQ(handle.currentFrame, 0);
    EXPECT_TRUE(HostIsSpeakerOpen());
    advance(100);
    EXPECT_EQ(handle.currentFrame, 1);
    // The device was opened again for the new range: what it played since is the start.
    ASSERT_EQ(HostGetSpeakerPlayedSize(), 2u * 800);
    std::vector<int16_t> heard(800);
    HostGetSpeakerPlayed(heard.data(), 0, 2 * 800);
    // Sound that had merely run on would not begin with sample 0 here, as frame 19 starts at
    // sample 15200.
    for (int i = 0; i < 800; ++i) ASSERT_EQ(heard[static_cast<size_t>(i)], testmovie::sampleOf(i));
    // The restart shows up as a second play with no stop between the two.
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_PLAY}));
}

// Refreshes the streams over and over while another thread moves the clock. The clock covers 1500
// ms of a 2000 ms movie, so the clip end is never reached and any stop must come from a refresh.
TEST_F(MovieTest, StreamRefreshesNeverStopAPlayingMovie) {
    open();
    play();
    std::atomic<bool> clockDone{false};
    std::thread clock([&] {
        for (int ms = 0; ms < 1500; ++ms) {
            HostAdvanceClock(1);
            HostAudioUpdate();
        }
        clockDone = true;
    });
    int refreshes = 0;
    while (!clockDone) {
        ASSERT_EQ(K_MMSetRate(&handle, 1.0), RC_OK);
        ++refreshes;
        // Leaves the loop early but still reaches the join below; the checks after it then report
        // the stopped movie.
        if (K_MMIsPlaying(&handle) != 1) break;
    }
    clock.join();
    // The clock moved while the player was busy: one more frame time settles it wherever its
    // last wait began.
    advance(100);
    EXPECT_GT(refreshes, 0);
    EXPECT_EQ(handle.playState, PS_PLAYING);
    // 1500 ms plus the final 100 ms is frame 16. Refreshes that lost part of the running frame
    // each time would end up lower.
    EXPECT_EQ(handle.currentFrame, 16);
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY}));
}

TEST_F(MovieTest, MarkClipRefusesBoundsOutsideTheMovieAndKeepsThePositionInside) {
    open();
    struct Case {
        // The two bounds passed in, the expected return code, then the clip and current frame
        // expected in the handle, both in frames.
        int32_t start, end, result, clipStart, clipEnd, frame;
    };
    // -1 stands for the movie's own start or end; other negative bounds are refused. The end is
    // exclusive, so 19 to -1 becomes 19..20 and holds just frame 19. The refused rows come before
    // those that move the position, so the frame 0 they expect is the one left by loading; keep
    // that order when adding rows.
    const Case cases[] = {
        {5, 25, RC_INVALID_PARAM, 0, 20, 0},   // past the end
        {12, 8, RC_INVALID_PARAM, 0, 20, 0},   // inverted
        {21, -1, RC_INVALID_PARAM, 0, 20, 0},  // starts past the end
        {-2, 5, RC_INVALID_PARAM, 0, 20, 0},
        {-1, 20, RC_OK, 0, 20, 0},
        {3, 3, RC_OK, 3, 3, 3},  // empty: plays nothing
        {19, -1, RC_OK, 19, 20, 19},
        {4, 9, RC_OK, 4, 9, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        // Opens the clip to the whole movie, so a refused mark is seen to leave 0..20 untouched.
        ASSERT_EQ(K_MMMarkClip(&handle, -1, -1), RC_OK);
        EXPECT_EQ(K_MMMarkClip(&handle, c.start, c.end), c.result);
        EXPECT_EQ(handle.clipStart, c.clipStart);
        EXPECT_EQ(handle.clipEnd, c.clipEnd);
        EXPECT_EQ(handle.currentFrame, c.frame);
    }
    // With milliseconds in force the bounds are milliseconds, like every other position.
    ASSERT_EQ(K_MMSetTimeFormat(&handle, TF_MILLISECONDS), RC_OK);
    ASSERT_EQ(K_MMMarkClip(&handle, 500, 1000), RC_OK);
    // The handle keeps the clip in frames whatever the time format: 500 and 1000 ms at 100 ms a
    // frame are 5 and 10.
    EXPECT_EQ(handle.clipStart, 5);
    EXPECT_EQ(handle.clipEnd, 10);
    EXPECT_EQ(handle.currentFrame, 5);
    int32_t position = 0;
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
    EXPECT_EQ(position, 500);
    EXPECT_EQ(K_MMMarkClip(&handle, 500, 2500), RC_INVALID_PARAM);
    EXPECT_EQ(handle.clipEnd, 10);
    play();
    // The clip lasts five frames, or 500 ms. At 499 ms its last frame, 9, is showing, and 1 ms
    // later it stops and stays on that frame.
    advance(499);
    EXPECT_EQ(handle.currentFrame, 9);
    advance(1);
    EXPECT_EQ(handle.playState, PS_STOPPED);
    EXPECT_EQ(handle.currentFrame, 9);
}

TEST_F(MovieTest, AParentOnAThreadThatDoesNotPumpNeverStallsPlayback) {
    open();
    std::mutex mutex;
    std::condition_variable changed;
    HWND parent = nullptr;
    bool release = false;
    // The window belongs to the thread that creates it, so the parent has to be made here to have
    // an owner that takes no messages.
    std::thread owner([&] {
        HWND window = makePlainWindow(0, 0, 100, 100);
        {
            std::lock_guard<std::mutex> guard(mutex);
            parent = window;
        }
        changed.notify_all();
        std::unique_lock<std::mutex> lock(mutex);  // blocks without taking any message
        changed.wait(lock, [&] { return release; });
        // The mutex is released before the window is destroyed, so no lock is held while its
        // messages are handled. The destruction stays on this thread because Windows lets only the
        // creating thread destroy a window.
        lock.unlock();
        DestroyWindow(window);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return parent != nullptr; });
    }
    {
        // A message sent to the parent and waited for would not be answered until the release
        // further down, which this thread reaches after the block. Such a wait would be a
        // deadlock, and the watchdog turns it into a failure.
        Watchdog dog(20000, "playback inside a parent whose thread does not pump");
        ASSERT_EQ(K_MMSetPlayExt(&handle, parent, 0, 0, -1, -1, WS_CHILD), RC_OK);
        ASSERT_EQ(K_MMSetWinVisible(&handle, TRUE), RC_OK);
        play();
        advance(300);
        EXPECT_EQ(handle.currentFrame, 3);
        EXPECT_EQ(HostGetClientPixel(handle.videoWnd, 16, 12), colourOf(3));
        K_MMStop(&handle);
        EXPECT_EQ(handle.playState, PS_STOPPED);
        // Freed while the owner is still blocked, so closing the movie is shown not to need the
        // parent's thread either.
        EXPECT_EQ(K_MMFree(&handle), RC_OK);
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        release = true;
    }
    changed.notify_all();
    owner.join();
}

// Carries the window made on the player thread back to the test, which reads it after play() has
// waited for the player to be idle.
struct Probe {
    HWND window = nullptr;
};
std::atomic<int> probesDestroyed{0};

// Destroyed with the thread that made it, as that thread ends. It takes its time, so that a
// free that returned before the thread had ended would find it still there.
LRESULT CALLBACK slowProbe(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++probesDestroyed;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Makes a window on the player thread, which goes away only when that thread ends.
int makeProbeOnPlay(MovieHandle*, int32_t code, uintptr_t data) {
    // The static makes the registration happen once for all rounds, since registering the same
    // class name again would fail.
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = slowProbe;
        wc.lpszClassName = "TEST_SLOW_PROBE";
        return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    auto* probe = reinterpret_cast<Probe*>(data);
    if (code == MMN_PLAY)
        probe->window = CreateWindowExA(0, "TEST_SLOW_PROBE", "", WS_POPUP, 0, 0, 4, 4, nullptr,
                                        nullptr, nullptr, nullptr);
    return 1;
}

TEST_F(MovieTest, FreeReturnsAfterThePlayerThreadHasEnded) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Probe probe;
        // Set before open(), as the movie keeps the callback it was loaded with.
        K_MMSetEventCallback(&makeProbeOnPlay, reinterpret_cast<uintptr_t>(&probe));
        open();
        play();
        ASSERT_TRUE(IsWindow(probe.window));
        const int before = probesDestroyed;
        ASSERT_EQ(K_MMFree(&handle), RC_OK);
        // Checked straight after the free, with no wait in between: waiting here would hide a free
        // that returned before the thread had ended. The counter runs on across rounds, hence the
        // comparison with the earlier value.
        EXPECT_EQ(probesDestroyed, before + 1);
        EXPECT_FALSE(IsWindow(probe.window));
    }
    // The last round's probe no longer exists, so its address must not stay registered.
    K_MMSetEventCallback(nullptr, 0);
}

}  // namespace
