// Play, stop, pause, resume, rate and the notifications of a graph-mode movie.
#include <host/dshow.h>

#include "GraphFixture.h"

namespace {

bool heardComplete(const std::vector<int32_t>& events) {
    for (int32_t e : events)
        if (e == MMN_COMPLETE) return true;
    return false;
}

TEST_F(GraphTest, AMoviePlayedToItsEndReportsCompleteThenStopAndIsLeftStopped) {
    open(soundShape());
    EXPECT_EQ(K_MMIsPlaying(&handle), 0);
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    EXPECT_EQ(K_MMIsPlaying(&handle), 1);
    ASSERT_TRUE(pumpUntil([&] { return heardComplete(heard); }));
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_COMPLETE, MMN_STOP}));
    EXPECT_EQ(K_MMIsPlaying(&handle), 0);
    // Played again, it starts from the clip's start and ends the same way.
    heard.clear();
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    ASSERT_TRUE(pumpUntil([&] { return heardComplete(heard); }));
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_COMPLETE, MMN_STOP}));
}

TEST_F(GraphTest, StopPauseAndResumeReportOnlyWhatTheyChange) {
    open(soundShape());
    // Nothing runs: stop and pause do nothing and say nothing.
    EXPECT_EQ(K_MMStop(&handle), RC_OK);
    EXPECT_EQ(K_MMPause(&handle), RC_OK);
    EXPECT_TRUE(events().empty());
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    EXPECT_EQ(K_MMResume(&handle), RC_OK);  // already running: nothing
    EXPECT_EQ(K_MMPause(&handle), RC_OK);
    EXPECT_EQ(K_MMIsPlaying(&handle), 0);
    EXPECT_EQ(K_MMResume(&handle), RC_OK);
    EXPECT_EQ(K_MMIsPlaying(&handle), 1);
    EXPECT_EQ(K_MMStop(&handle), RC_OK);
    EXPECT_EQ(K_MMIsPlaying(&handle), 0);
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_PAUSE, MMN_RESUME, MMN_STOP}));
    // A stopped graph resumes from where it stands.
    heard.clear();
    EXPECT_EQ(K_MMResume(&handle), RC_OK);
    EXPECT_EQ(K_MMIsPlaying(&handle), 1);
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_RESUME}));
}

TEST_F(GraphTest, TheRateIsTheGraphsAndARefusedRateLeavesTheOldOne) {
    open(soundShape());
    double rate = 0;
    ASSERT_EQ(K_MMGetRate(&handle, &rate), RC_OK);
    EXPECT_EQ(rate, 1.0);
    EXPECT_EQ(K_MMSetRate(&handle, 1.0), RC_OK);
    EXPECT_EQ(K_MMSetRate(&handle, 0.0), RC_INVALID_PARAM);
    ASSERT_EQ(K_MMGetRate(&handle, &rate), RC_OK);
    EXPECT_EQ(rate, 1.0);
    // Another rate is reported back exactly, not cut to whole multiples as in edit mode.
    EXPECT_EQ(K_MMSetRate(&handle, 1.5), RC_OK);
    ASSERT_EQ(K_MMGetRate(&handle, &rate), RC_OK);
    EXPECT_EQ(rate, 1.5);
    EXPECT_EQ(K_MMGetRate(&handle, nullptr), RC_INVALID_PARAM);
}

TEST_F(GraphTest, PlayWithACaptionSetsTheVideoWindowsCaption) {
    open(soundShape());
    ASSERT_EQ(K_MMPlay(&handle, "Holiday"), RC_OK);
    BSTR caption = nullptr;
    HRESULT hr = static_cast<IVideoWindow*>(handle.videoWindow)->get_Caption(&caption);
    if (hr == S_OK) {
        EXPECT_EQ(std::u16string(caption), u"Holiday");
        SysFreeString(caption);
    } else {
        // Without a video renderer there is no window to name.
        EXPECT_EQ(handle.width, 0);
    }
}

TEST_F(GraphTest, FunctionsOnAClosedHandleAreRefused) {
    double rate = 0;
    int32_t value = 0;
    EXPECT_EQ(K_MMPlay(&handle, nullptr), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMStop(&handle), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMPause(&handle), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMResume(&handle), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMIsPlaying(&handle), 0);
    EXPECT_EQ(K_MMSetRate(&handle, 1.0), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMGetRate(&handle, &rate), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMGetCurrentPos(&handle, &value), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMIsPlaying(nullptr), 0);
}

// A callback that frees the movie when it hears the end: the event window must not touch the
// freed graph afterwards.
TEST_F(GraphTest, ACallbackMayFreeTheMovieAtItsEnd) {
    open(soundShape());
    struct Freer {
        MovieHandle* handle;
        std::vector<int32_t> heard;
    } freer{&handle, {}};
    K_MMSetEventCallback(
        [](MovieHandle* h, int32_t code, uintptr_t self) {
            auto* f = reinterpret_cast<Freer*>(self);
            f->heard.push_back(code);
            if (code == MMN_COMPLETE) K_MMFree(h);
            return 1;
        },
        reinterpret_cast<uintptr_t>(&freer));
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    ASSERT_TRUE(pumpUntil([&] { return !(handle.flags & MH_OPEN); }));
    pump();
    EXPECT_EQ(freer.heard, (std::vector<int32_t>{MMN_PLAY, MMN_COMPLETE}));
}

}  // namespace
