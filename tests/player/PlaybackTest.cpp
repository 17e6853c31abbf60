// Playing an edit-mode movie on the manual clock: the frame shown follows the media time,
// the end of the clip stops and parks, pause and resume continue where they were.
#include <host/mmreg.h>

#include "MovieFixture.h"

namespace {

using testmovie::colourOf;

TEST_F(MovieTest, PaintsTheFrameOfTheMediaTimeAndSkipsFramesBetweenSteps) {
    open();
    ASSERT_EQ(K_MMSetWinVisible(&handle, TRUE), RC_OK);
    idle();
    EXPECT_EQ(centrePixel(), colourOf(0));  // the still picture of frame 0
    play();
    EXPECT_EQ(handle.playState, PS_PLAYING);
    EXPECT_EQ(handle.currentFrame, 0);
    advance(100);
    EXPECT_EQ(handle.currentFrame, 1);
    EXPECT_EQ(centrePixel(), colourOf(1));
    advance(99);
    EXPECT_EQ(handle.currentFrame, 1);
    advance(251);  // 450 ms: frames 2 and 3 fall between the steps
    EXPECT_EQ(handle.currentFrame, 4);
    EXPECT_EQ(centrePixel(), colourOf(4));
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY}));
}

TEST_F(MovieTest, EndOfClipStopsParksOnTheLastFrameAndReportsStop) {
    open();
    K_MMSetWinVisible(&handle, TRUE);
    play();
    advance(1999);
    EXPECT_EQ(handle.playState, PS_PLAYING);
    EXPECT_EQ(handle.currentFrame, 19);
    advance(1);
    EXPECT_EQ(handle.playState, PS_STOPPED);
    EXPECT_EQ(handle.currentFrame, 19);
    EXPECT_EQ(centrePixel(), colourOf(19));  // the still picture of the parked frame
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_STOP}));  // never MMN_COMPLETE
    EXPECT_EQ(K_MMIsPlaying(&handle), 0);

    play();  // from the last frame playback starts over
    EXPECT_EQ(handle.currentFrame, 0);
    EXPECT_EQ(handle.playState, PS_PLAYING);
}

TEST_F(MovieTest, PlayBelowTheClipStartsAtTheClipStart) {
    open();
    ASSERT_EQ(K_MMMarkClip(&handle, 5, 10), RC_OK);
    handle.currentFrame = 2;
    play();
    EXPECT_EQ(handle.currentFrame, 5);
    advance(499);
    EXPECT_EQ(handle.currentFrame, 9);
    advance(1);
    EXPECT_EQ(handle.playState, PS_STOPPED);
    EXPECT_EQ(handle.currentFrame, 9);
}

TEST_F(MovieTest, EmptyClipPlaysNoFrame) {
    open();
    ASSERT_EQ(K_MMMarkClip(&handle, 5, 5), RC_OK);
    play();
    EXPECT_EQ(handle.playState, PS_STOPPED);
    EXPECT_EQ(handle.currentFrame, 5);
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_STOP}));
}

TEST_F(MovieTest, StopPauseAndResumeRules) {
    open();
    EXPECT_EQ(K_MMStop(&handle), RC_OK);    // not playing: nothing happens
    EXPECT_EQ(K_MMResume(&handle), RC_OK);  // stopped, not paused: nothing happens
    idle();
    EXPECT_EQ(handle.playState, PS_STOPPED);
    EXPECT_TRUE(events().empty());

    play();
    advance(500);
    ASSERT_EQ(handle.currentFrame, 5);
    ASSERT_EQ(K_MMPause(&handle), RC_OK);
    EXPECT_EQ(handle.playState, PS_PAUSED);  // the pause is done when the call returns
    EXPECT_EQ(handle.currentFrame, 5);
    advance(1000);
    EXPECT_EQ(handle.currentFrame, 5);
    ASSERT_EQ(K_MMResume(&handle), RC_OK);
    idle();
    EXPECT_EQ(handle.playState, PS_PLAYING);
    EXPECT_EQ(handle.currentFrame, 5);
    advance(100);
    EXPECT_EQ(handle.currentFrame, 6);
    ASSERT_EQ(K_MMStop(&handle), RC_OK);
    EXPECT_EQ(handle.playState, PS_STOPPED);
    EXPECT_EQ(handle.currentFrame, 19);
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_PAUSE, MMN_RESUME, MMN_STOP}));
}

TEST_F(MovieTest, SoundPlaysTheSamplesOfTheRangeAndRestartsAtThePausedSample) {
    testmovie::MovieShape withSound;
    withSound.audioRate = 8000;  // 800 samples a frame
    open(withSound);
    play();
    advance(300);
    EXPECT_TRUE(HostIsSpeakerOpen());
    ASSERT_EQ(K_MMPause(&handle), RC_OK);
    EXPECT_FALSE(HostIsSpeakerOpen());  // stopped at once and closed
    DWORD played = HostGetSpeakerPlayedSize();
    ASSERT_GE(played, 2u * 2400);
    std::vector<int16_t> heard(played / 2);
    HostGetSpeakerPlayed(heard.data(), 0, played);
    for (int i = 0; i < 2400; ++i)
        ASSERT_EQ(heard[static_cast<size_t>(i)], testmovie::sampleOf(i)) << i;

    ASSERT_EQ(K_MMResume(&handle), RC_OK);
    idle();
    advance(100);
    ASSERT_GE(HostGetSpeakerPlayedSize(), 2u * 800);
    std::vector<int16_t> resumed(800);
    HostGetSpeakerPlayed(resumed.data(), 0, 2 * 800);
    // Frame 3 starts at sample 2400: the sound after resuming starts there too.
    for (int i = 0; i < 800; ++i)
        ASSERT_EQ(resumed[static_cast<size_t>(i)], testmovie::sampleOf(2400 + i)) << i;
}

TEST_F(MovieTest, ClosingTheWindowStopsReportsAndHidesButKeepsTheMovie) {
    open();
    K_MMSetWinVisible(&handle, TRUE);
    play();
    advance(300);
    SendMessageA(handle.videoWnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(handle.playState, PS_STOPPED);
    EXPECT_FALSE(IsWindowVisible(handle.videoWnd));
    EXPECT_TRUE(IsWindow(handle.videoWnd));
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_STOP}));
    handle.currentFrame = 3;
    SendMessageA(handle.videoWnd, WM_CLOSE, 0, 0);  // also while stopped
    EXPECT_EQ(handle.currentFrame, 19);
    EXPECT_EQ(events().size(), 3u);
    play();
    EXPECT_EQ(handle.playState, PS_PLAYING);
}

TEST_F(MovieTest, RateScalesTheFirstRate) {
    open();
    double rate = -1;
    ASSERT_EQ(K_MMSetRate(&handle, 2.0), RC_OK);
    ASSERT_EQ(K_MMGetRate(&handle, &rate), RC_OK);
    EXPECT_EQ(rate, 2.0);
    ASSERT_EQ(K_MMSetRate(&handle, 2.0), RC_OK);  // twice: still twice the first rate
    ASSERT_EQ(K_MMGetRate(&handle, &rate), RC_OK);
    EXPECT_EQ(rate, 2.0);
    play();
    advance(100);
    EXPECT_EQ(handle.currentFrame, 2);
    K_MMStop(&handle);
    ASSERT_EQ(K_MMSetRate(&handle, 0.5), RC_OK);
    ASSERT_EQ(K_MMGetRate(&handle, &rate), RC_OK);
    EXPECT_EQ(rate, 0.0);  // whole multiples only
    struct {
        double rate;
    } refused[] = {{0.0}, {-1.0}, {1e12}};
    for (auto c : refused) EXPECT_EQ(K_MMSetRate(&handle, c.rate), RC_INVALID_PARAM) << c.rate;
}

TEST_F(MovieTest, AnOpenMovieSleepsWhileStoppedAndBetweenFrames) {
    open();
    // Stopped: no timed wait at all, the thread waits for messages.
    EXPECT_EQ(HostTimedWaiterCount(), 0u);
    play();
    EXPECT_EQ(HostTimedWaiterCount(), 1u);  // waiting for the next frame
    DWORD before = GetTickCount();
    advance(50);
    EXPECT_EQ(handle.currentFrame, 0);
    EXPECT_EQ(GetTickCount(), before + 50);
}

}  // namespace

namespace {

TEST_F(MovieTest, FramesFollowTheAudioPositionWhenItRunsAheadOfTheClock) {
    testmovie::MovieShape withSound;
    withSound.audioRate = 8000;
    open(withSound);
    ASSERT_TRUE(HostSetSpeakerPositionLead(250));
    play();
    // The clock stands at the start, but the device says 250 ms have been heard.
    EXPECT_EQ(handle.currentFrame, 2);
    advance(100);
    EXPECT_EQ(handle.currentFrame, 3);
    HostSetSpeakerPositionLead(0);
}

}  // namespace

namespace {

TEST_F(MovieTest, TwoMoviesSoundAtTheSameTimeEachOnItsOwnStream) {
    testmovie::MovieShape withSound;
    withSound.audioRate = 8000;
    open(withSound);
    testmovie::ScratchFile otherFile("other.avi");
    testmovie::MovieShape slower = withSound;
    slower.rate = 5;  // 200 ms a frame, 1600 samples
    ASSERT_TRUE(testmovie::write(otherFile.path, slower));
    MovieHandle other;
    K_MMInit(&other);
    ASSERT_EQ(K_MMLoad(otherFile.c_str(), &other, 1), RC_OK);
    play();
    ASSERT_EQ(K_MMPlay(&other, nullptr), RC_OK);
    ASSERT_TRUE(HostWaitForThreadIdle(other.playerThreadId, 10000));
    advance(400);
    ASSERT_TRUE(HostWaitForThreadIdle(other.playerThreadId, 10000));
    EXPECT_EQ(handle.currentFrame, 4);
    EXPECT_EQ(other.currentFrame, 2);
    EXPECT_EQ(HostGetSpeakerStreamCount(), 2u);
    for (DWORD stream = 0; stream < 2; ++stream) {
        DWORD size = HostGetSpeakerStreamPlayedSize(stream);
        ASSERT_GE(size, 2u * 3200) << stream;
        std::vector<int16_t> heard(size / 2);
        HostGetSpeakerStreamPlayed(stream, heard.data(), 0, size);
        for (int i = 0; i < 3200; ++i)
            ASSERT_EQ(heard[static_cast<size_t>(i)], testmovie::sampleOf(i)) << stream << " " << i;
    }
    K_MMFree(&other);
}

}  // namespace
