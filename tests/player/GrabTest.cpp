// Frame grabs of edit-mode movies.
#include <krkrn10n.h>

#include "MovieFixture.h"

namespace {

// colourOf depends on the frame number alone, so a frame is one flat colour, and a grab that
// returned a neighbouring frame would show the wrong one.
TEST_F(MovieTest, EveryFrameGrabbedEqualsTheFilesFrame) {
    open();
    for (int f = 0; f < shape.frames; ++f) {
        KrBitmap bitmap;
        KrBitmapInit(&bitmap, 0, 0, 0);
        ASSERT_EQ(K_MMGetBitmap(&handle, &bitmap, f), RC_OK) << f;
        EXPECT_EQ(bitmap.width, shape.width);
        EXPECT_EQ(bitmap.height, shape.height);
        uint32_t colour = 0;
        // Opposite corners and an inner point together catch a picture that is shifted or only
        // partly filled.
        for (auto [x, y] : {std::pair{0, 0}, {shape.width - 1, shape.height - 1}, {5, 17}}) {
            ASSERT_EQ(KrBitmapGetColour(&bitmap, x, y, &colour), KR_OK);
            // The mask drops the top byte, so just the 24 colour bits are compared.
            EXPECT_EQ(colour & 0xFFFFFF, testmovie::colourOf(f)) << f << " at " << x << "," << y;
        }
        KrBitmapFree(&bitmap);
    }
}

TEST_F(MovieTest, GrabWhilePlayingLeavesTheBitmapAndPastTheEndFails) {
    open();
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    // Frames count from 0, so shape.frames is the first index past the end.
    EXPECT_EQ(K_MMGetBitmap(&handle, &bitmap, shape.frames), RC_FAIL);
    EXPECT_EQ(K_MMGetBitmap(&handle, nullptr, 0), RC_INVALID_PARAM);
    play();
    // RC_OK does not promise a picture: during playback the bitmap stays as KrBitmapInit left it.
    EXPECT_EQ(K_MMGetBitmap(&handle, &bitmap, 3), RC_OK);
    EXPECT_EQ(bitmap.flags & KR_BITMAP_ALLOCATED, 0);
    EXPECT_EQ(bitmap.width, 0);
    // Nothing was grabbed, so nothing can be copied.
    EXPECT_EQ(K_MMCopyToClipboard(&handle, 3, 3), RC_FAIL);
    KrBitmapFree(&bitmap);
}

TEST_F(MovieTest, CopyToClipboardPutsTheFrameThere) {
    open();
    ASSERT_EQ(K_MMCopyToClipboard(&handle, 4, 3), RC_OK);
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE dib = GetClipboardData(CF_DIB);
    ASSERT_NE(dib, nullptr);
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    // The clipboard owns this handle, so it is read before CloseClipboard and not freed here.
    ASSERT_EQ(KrBitmapFromPackedDib(&bitmap, dib), KR_OK);
    CloseClipboard();
    uint32_t colour = 0;
    KrBitmapGetColour(&bitmap, 1, 1, &colour);
    EXPECT_EQ(colour & 0xFFFFFF, testmovie::colourOf(4));
    KrBitmapFree(&bitmap);
    EXPECT_EQ(K_MMIsClipboardReady(), 1);  // a picture opens as a one-frame video
}

}  // namespace
