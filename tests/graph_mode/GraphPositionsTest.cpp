// Time formats, positions and clip marking of a graph-mode movie.
#include <host/dshow.h>

#include "GraphFixture.h"

namespace {

IMediaSeeking* seekingOf(const MovieHandle& handle) {
    IMediaSeeking* seeking = nullptr;
    static_cast<IUnknown*>(handle.graphBuilder)
        ->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    return seeking;
}

TEST_F(GraphTest, PositionsOfAMovieWithoutVideoAreMillisecondsTruncatedTowardZero) {
    open(soundShape());
    int32_t format = -1;
    ASSERT_EQ(K_MMGetTimeFormat(&handle, &format), RC_OK);
    EXPECT_EQ(format, TF_MILLISECONDS);
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 250), RC_OK);
    int32_t position = -1;
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
    EXPECT_EQ(position, 250);
    // One and a half milliseconds in the graph's units read back as one.
    IMediaSeeking* seeking = seekingOf(handle);
    ASSERT_NE(seeking, nullptr);
    LONGLONG here = 15000, stop = 0;
    seeking->GetStopPosition(&stop);
    ASSERT_EQ(seeking->SetPositions(&here, AM_SEEKING_AbsolutePositioning, &stop,
                                    AM_SEEKING_AbsolutePositioning),
              S_OK);
    seeking->Release();
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(K_MMGetCurrentPos(&handle, nullptr), RC_INVALID_PARAM);
}

TEST_F(GraphTest, ConvertTimeChecksItsFormatsBeforeWritingAnything) {
    open(soundShape());
    int32_t out = 77;
    EXPECT_EQ(K_MMConvertTime(&handle, &out, 2, 5, TF_FRAMES), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMConvertTime(&handle, &out, TF_FRAMES, 5, -1), RC_INVALID_PARAM);
    EXPECT_EQ(out, 77);
    EXPECT_EQ(K_MMConvertTime(&handle, nullptr, TF_FRAMES, 5, TF_FRAMES), RC_INVALID_PARAM);
    // Milliseconds to milliseconds through the graph's units.
    ASSERT_EQ(K_MMConvertTime(&handle, &out, TF_MILLISECONDS, 1234, TF_MILLISECONDS), RC_OK);
    EXPECT_EQ(out, 1234);
    EXPECT_EQ(K_MMSetTimeFormat(&handle, 2), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMSetTimeFormat(&handle, TF_MILLISECONDS), RC_OK);
}

TEST_F(GraphTest, ClipMarkingIsRefusedWhileRunningAndPlaysTheMarkedRangeOtherwise) {
    open(soundShape());
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    EXPECT_EQ(K_MMMarkClip(&handle, 200, 600), RC_FAIL);
    EXPECT_EQ(handle.clipStart, 0);
    ASSERT_EQ(K_MMStop(&handle), RC_OK);
    EXPECT_EQ(K_MMMarkClip(&handle, -2, 600), RC_INVALID_PARAM);
    ASSERT_EQ(K_MMMarkClip(&handle, 200, 600), RC_OK);
    EXPECT_EQ(handle.clipStart, 200);  // milliseconds: the movie has no video
    int32_t position = -1;
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
    EXPECT_EQ(position, 200);
    // Playing covers the clip: from its start to its end, then complete and stop.
    heard.clear();
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 3; }));
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_COMPLETE, MMN_STOP}));
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
    EXPECT_EQ(position, 600);
    // The whole movie again: -1 for both ends seeks to the start and records it.
    ASSERT_EQ(K_MMMarkClip(&handle, -1, -1), RC_OK);
    EXPECT_EQ(handle.clipStart, 0);
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
    EXPECT_EQ(position, 0);
}

std::vector<int32_t> registered;

int recordRegistered(MovieHandle* handle, int32_t code, uintptr_t) {
    registered.push_back(code);
    if (runningGraphTest)
        GraphTest::recordEvent(handle, code, reinterpret_cast<uintptr_t>(runningGraphTest));
    return 1;
}

class RegisteredGraphTest : public GraphTest {
  protected:
    void SetUp() override {
        GraphTest::SetUp();
        static const bool once = [] {
            MovieHandle unopened;
            K_MMInit(&unopened);
            return K_MMOCXEventCallback(&unopened, recordRegistered, 0) == RC_OK;
        }();
        ASSERT_TRUE(once);
        registered.clear();
    }
};

TEST_F(RegisteredGraphTest, ARunningMovieMovedElsewherePlaysOnAndTellsOnlyTheRegistration) {
    open(soundShape());
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 500), RC_OK);
    EXPECT_EQ(K_MMIsPlaying(&handle), 1);
    EXPECT_EQ(registered, (std::vector<int32_t>{MMN_PLAY, MMN_NONE}));
    // A stopped movie moved elsewhere stays stopped and says nothing.
    ASSERT_EQ(K_MMStop(&handle), RC_OK);
    registered.clear();
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 100), RC_OK);
    EXPECT_EQ(K_MMIsPlaying(&handle), 0);
    EXPECT_TRUE(registered.empty());
}

}  // namespace

namespace {

// 15 frames per second: a frame lasts 66 2/3 ms, so conversions show how they round.
testmovie::MovieShape fifteenFramesPerSecond() {
    testmovie::MovieShape movie;
    movie.width = 64;
    movie.height = 48;
    movie.frames = 9;
    movie.rate = 15;
    return movie;
}

TEST_F(GraphTest, AVideoMovieCountsInFramesAndConvertsTruncatingTowardZero) {
    open(fifteenFramesPerSecond());
    EXPECT_EQ(handle.length, 9);
    int32_t out = 0;
    ASSERT_EQ(K_MMConvertTime(&handle, &out, TF_MILLISECONDS, 1, TF_FRAMES), RC_OK);
    EXPECT_EQ(out, 66);
    ASSERT_EQ(K_MMConvertTime(&handle, &out, TF_MILLISECONDS, -1, TF_FRAMES), RC_OK);
    EXPECT_EQ(out, -66);
    ASSERT_EQ(K_MMConvertTime(&handle, &out, TF_FRAMES, 200, TF_MILLISECONDS), RC_OK);
    EXPECT_EQ(out, 3);
    // Frames in force: positions are frames.
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 4), RC_OK);
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &out), RC_OK);
    EXPECT_EQ(out, 4);
    // Milliseconds in force: the same position reads as 266, and the clip's start set in
    // milliseconds is kept in frames.
    ASSERT_EQ(K_MMSetTimeFormat(&handle, TF_MILLISECONDS), RC_OK);
    int32_t format = -1;
    ASSERT_EQ(K_MMGetTimeFormat(&handle, &format), RC_OK);
    EXPECT_EQ(format, TF_MILLISECONDS);
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &out), RC_OK);
    EXPECT_EQ(out, 266);
    ASSERT_EQ(K_MMMarkClip(&handle, 200, -1), RC_OK);
    EXPECT_EQ(handle.clipStart, 3);
    // Played from the clip's start in milliseconds, to the end.
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 3; }));
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_COMPLETE, MMN_STOP}));
}

}  // namespace
