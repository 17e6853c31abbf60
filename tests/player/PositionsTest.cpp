// Time formats, positions and clip marking of edit-mode movies.
#include "MovieFixture.h"

namespace {

TEST_F(MovieTest, PositionsInFramesAndMilliseconds) {
    open();
    // A value no format has, so a call that wrote nothing would be noticed.
    int32_t value = -5;
    EXPECT_EQ(K_MMGetTimeFormat(&handle, &value), RC_OK);
    EXPECT_EQ(value, TF_FRAMES);
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 7), RC_OK);
    EXPECT_EQ(handle.currentFrame, 7);

    ASSERT_EQ(K_MMSetTimeFormat(&handle, TF_MILLISECONDS), RC_OK);
    EXPECT_EQ(K_MMGetTimeFormat(&handle, &value), RC_OK);
    EXPECT_EQ(value, TF_MILLISECONDS);
    // The length follows the time format: 20 frames at 10 a second are 2000 ms.
    EXPECT_EQ(handle.length, 2000);
    ASSERT_EQ(K_MMGetCurrentPos(&handle, &value), RC_OK);
    EXPECT_EQ(value, 700);
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 1250), RC_OK);
    // 1250 ms is 12.5 frames; the position rounds down to the frame being shown then.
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
    // The two refused seeks left the accepted position in place.
    EXPECT_EQ(handle.currentFrame, 20);
}

TEST_F(MovieTest, ConvertTimeReadsMillisecondsForFramesAndChecksFormats) {
    open();
    int32_t out = 77;
    // Format 2 is refused as the target here and as the source in the second call below.
    EXPECT_EQ(K_MMConvertTime(&handle, &out, 2, 5, 0), RC_INVALID_PARAM);
    EXPECT_EQ(out, 77);  // nothing written
    EXPECT_EQ(K_MMConvertTime(&handle, &out, 0, 5, 2), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMConvertTime(&handle, nullptr, 0, 5, 0), RC_INVALID_PARAM);
    // With equal formats the target decides how the value is read, so it is still converted: 500
    // ms at 10 frames a second is frame 5.
    ASSERT_EQ(K_MMConvertTime(&handle, &out, TF_FRAMES, 500, TF_FRAMES), RC_OK);
    EXPECT_EQ(out, 5);  // the value is read as milliseconds
    // The other way round, 5 is read as a frame and gives 5 * 100 ms.
    ASSERT_EQ(K_MMConvertTime(&handle, &out, TF_MILLISECONDS, 5, TF_MILLISECONDS), RC_OK);
    EXPECT_EQ(out, 500);
}

TEST_F(MovieTest, FramesPerSecondIsWholeFramesOfTheRate) {
    testmovie::MovieShape shape;
    shape.rate = 15;
    shape.scale = 2;
    open(shape);
    // 15 / 2 is 7.5, cut to 7, while baseRate keeps the undivided 15.
    EXPECT_EQ(handle.framesPerSecond, 7);
    EXPECT_EQ(handle.baseRate, 15u);
}

// Milliseconds become frames through the stream's own rate, not its whole frames a second.
TEST_F(MovieTest, MillisecondPositionsFollowTheStreamsExactRate) {
    struct Case {
        DWORD rate, scale;
        int frames;
        int32_t ms;          // asked for
        int32_t frame;       // the frame that millisecond falls in
        // Rounded up: frame 299 at 30000/1001 begins at 9976.6 ms, and 9976 would still fall in
        // frame 298. Reading a position and seeking to it therefore stays on the same frame.
        int32_t frameStart;  // that frame's first millisecond, as read back
        // Rounded up as well: 40 frames at 7.5 a second last 5333.3 ms, giving 5334.
        int32_t lengthMs;
    };
    const Case cases[] = {
        {10, 1, 20, 1250, 12, 1200, 2000},
        {15, 2, 40, 2000, 15, 2000, 5334},            // 7.5 a second; the whole number 7 gives 14
        {30000, 1001, 400, 10000, 299, 9977, 13347},  // 29.97 a second; 29 would give 290
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.scale));
        testmovie::MovieShape shape;
        shape.rate = c.rate;
        shape.scale = c.scale;
        shape.frames = c.frames;
        shape.width = 8;
        shape.height = 6;
        open(shape);
        ASSERT_EQ(K_MMSetTimeFormat(&handle, TF_MILLISECONDS), RC_OK);
        EXPECT_EQ(handle.length, c.lengthMs);
        ASSERT_EQ(K_MMSetCurrentPos(&handle, c.ms), RC_OK);
        idle();
        EXPECT_EQ(handle.currentFrame, c.frame);
        int32_t position = -1;
        ASSERT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
        EXPECT_EQ(position, c.frameStart);
        int32_t converted = -1;
        ASSERT_EQ(K_MMConvertTime(&handle, &converted, TF_FRAMES, c.ms, TF_MILLISECONDS), RC_OK);
        // The conversion must agree with the seek above, or a caller converting first would land
        // on another frame.
        EXPECT_EQ(converted, c.frame);
        // The next case loads into the same handle, so this movie has to be released first.
        ASSERT_EQ(K_MMFree(&handle), RC_OK);
    }
}

TEST_F(MovieTest, MarkClip) {
    open();
    // Set directly to a frame outside the coming clip, so that the 3 read below can only come from
    // the marking.
    handle.currentFrame = 9;
    ASSERT_EQ(K_MMMarkClip(&handle, 3, 8), RC_OK);
    EXPECT_EQ(handle.clipStart, 3);
    EXPECT_EQ(handle.clipEnd, 8);
    EXPECT_EQ(handle.currentFrame, 3);
    // -1 restores the movie's own bound at either end, and the position moves to the new start
    // again.
    ASSERT_EQ(K_MMMarkClip(&handle, -1, -1), RC_OK);
    EXPECT_EQ(handle.clipStart, 0);
    EXPECT_EQ(handle.clipEnd, 20);
    EXPECT_EQ(handle.currentFrame, 0);
    // Only -1 has that meaning; other negative bounds are refused at either end.
    EXPECT_EQ(K_MMMarkClip(&handle, -2, 4), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMMarkClip(&handle, 0, -2), RC_INVALID_PARAM);
}

TEST_F(MovieTest, SeekingWhilePlayingRestartsSilentlyFromTheNewPosition) {
    open();
    play();
    // Three frames in, so the seek to 10 is a real jump and the play has time behind it.
    advance(300);
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 10), RC_OK);
    idle();
    EXPECT_EQ(handle.playState, PS_PLAYING);
    EXPECT_EQ(handle.currentFrame, 10);
    advance(100);
    // One frame time after the seek: the play is timed from frame 10, and the 300 ms played before
    // no longer count.
    EXPECT_EQ(handle.currentFrame, 11);
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY}));  // the stop and restart are silent
}

}  // namespace
