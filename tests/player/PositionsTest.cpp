// Time formats, positions and clip marking of edit-mode movies.
#include "MovieFixture.h"

namespace {

TEST_F(MovieTest, PositionsInFramesAndMilliseconds) {
    open();
    int32_t value = -5;
    EXPECT_EQ(K_MMGetTimeFormat(&handle, &value), RC_OK);
    EXPECT_EQ(value, TF_FRAMES);
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 7), RC_OK);
    EXPECT_EQ(handle.currentFrame, 7);

    ASSERT_EQ(K_MMSetTimeFormat(&handle, TF_MILLISECONDS), RC_OK);
    EXPECT_EQ(K_MMGetTimeFormat(&handle, &value), RC_OK);
    EXPECT_EQ(value, TF_MILLISECONDS);
    EXPECT_EQ(handle.length, 2000);
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &value), RC_OK);
    EXPECT_EQ(value, 700);
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 1250), RC_OK);
    EXPECT_EQ(handle.currentFrame, 12);
    ASSERT_EQ(K_MMSetTimeFormat(&handle, TF_MILLISECONDS), RC_OK);  // again: length stays
    EXPECT_EQ(handle.length, 2000);
    ASSERT_EQ(K_MMSetTimeFormat(&handle, TF_FRAMES), RC_OK);
    EXPECT_EQ(handle.length, 20);
}

TEST_F(MovieTest, SetCurrentPosBounds) {
    open();
    EXPECT_EQ(K_MMSetCurrentPos(&handle, 20), RC_OK);  // equal to the length is accepted
    EXPECT_EQ(K_MMSetCurrentPos(&handle, 21), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMSetCurrentPos(&handle, -1), RC_INVALID_PARAM);
    EXPECT_EQ(handle.currentFrame, 20);
}

TEST_F(MovieTest, ConvertTimeReadsMillisecondsForFramesAndChecksFormats) {
    open();
    int32_t out = 77;
    EXPECT_EQ(K_MMConvertTime(&handle, &out, 2, 5, 0), RC_INVALID_PARAM);
    EXPECT_EQ(out, 77);  // nothing written
    EXPECT_EQ(K_MMConvertTime(&handle, &out, 0, 5, 2), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMConvertTime(&handle, nullptr, 0, 5, 0), RC_INVALID_PARAM);
    ASSERT_EQ(K_MMConvertTime(&handle, &out, TF_FRAMES, 500, TF_FRAMES), RC_OK);
    EXPECT_EQ(out, 5);  // the value is read as milliseconds
    ASSERT_EQ(K_MMConvertTime(&handle, &out, TF_MILLISECONDS, 5, TF_MILLISECONDS), RC_OK);
    EXPECT_EQ(out, 500);
}

TEST_F(MovieTest, FramesPerSecondIsWholeFramesOfTheRate) {
    testmovie::MovieShape shape;
    shape.rate = 15;
    shape.scale = 2;
    open(shape);
    EXPECT_EQ(handle.framesPerSecond, 7);
    EXPECT_EQ(handle.baseRate, 15u);
}

TEST_F(MovieTest, MarkClip) {
    open();
    handle.currentFrame = 9;
    ASSERT_EQ(K_MMMarkClip(&handle, 3, 8), RC_OK);
    EXPECT_EQ(handle.clipStart, 3);
    EXPECT_EQ(handle.clipEnd, 8);
    EXPECT_EQ(handle.currentFrame, 3);
    ASSERT_EQ(K_MMMarkClip(&handle, -1, -1), RC_OK);
    EXPECT_EQ(handle.clipStart, 0);
    EXPECT_EQ(handle.clipEnd, 20);
    EXPECT_EQ(handle.currentFrame, 0);
    EXPECT_EQ(K_MMMarkClip(&handle, -2, 4), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMMarkClip(&handle, 0, -2), RC_INVALID_PARAM);
}

TEST_F(MovieTest, SeekingWhilePlayingRestartsSilentlyFromTheNewPosition) {
    open();
    play();
    advance(300);
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 10), RC_OK);
    idle();
    EXPECT_EQ(handle.playState, PS_PLAYING);
    EXPECT_EQ(handle.currentFrame, 10);
    advance(100);
    EXPECT_EQ(handle.currentFrame, 11);
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY}));  // the stop and restart are silent
}

}  // namespace
