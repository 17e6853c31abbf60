// The graph-mode grab: the picture the video renderer shows, and the copy of it.
#include <krkrn10n.h>

#include "GraphFixture.h"

namespace {

TEST_F(GraphTest, AMovieWithoutAVideoRendererHasNoPictureToGrabOrCopy) {
    open(soundShape());
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    EXPECT_EQ(K_MMGetBitmap(&handle, &bitmap, 0), RC_BAD_FORMAT);
    EXPECT_FALSE(bitmap.flags & KR_BITMAP_ALLOCATED);
    EXPECT_EQ(K_MMGetBitmap(&handle, nullptr, 0), RC_INVALID_PARAM);
    // The copy takes the picture on screen whatever range and streams it is given.
    EXPECT_EQ(K_MMCopyFrames(&handle, 0, 1, EDIT_VIDEO), RC_BAD_FORMAT);
    EXPECT_EQ(K_MMCopyFrames(&handle, -5, 0, 0), RC_BAD_FORMAT);
}

TEST_F(GraphTest, TheGrabIsTheFrameShownAfterASeekOfAStoppedMovie) {
    open(patternShape());
    // The middle of frame 3, at 10 frames per second.
    ASSERT_EQ(K_MMSetTimeFormat(&handle, TF_MILLISECONDS), RC_OK);
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 350), RC_OK);
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    ASSERT_EQ(K_MMGetBitmap(&handle, &bitmap, 0), RC_OK);
    EXPECT_EQ(testmovie::firstDifference(shape, 3, bitmap.width, bitmap.height,
                                         [&](int x, int y) {
                                             uint32_t colour = 0;
                                             KrBitmapGetColour(&bitmap, x, y, &colour);
                                             return static_cast<DWORD>(colour);
                                         }),
              "");
    KrBitmapFree(&bitmap);
    // The copy of the picture is a movie of one video frame on the clipboard.
    ASSERT_EQ(K_MMCopyFrames(&handle, 0, 0, 0), RC_OK);
    EXPECT_EQ(K_MMIsClipboardReady() & 1, 1);
}

}  // namespace
