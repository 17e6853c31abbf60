// Replacing, inserting, deleting, copying and pasting video frames, checked frame by frame.
#include "EditFixture.h"

namespace {

// Runs each frame edit on a small movie whose frames have one colour per number, then grabs every
// frame and compares the list with one worked out by hand, so a wrong neighbour fails as surely as
// a wrong target. `open` loads the movie into `handle`, and the edits act on its active streams.
// Pasting takes whatever the last copy or picture edit left on the clipboard, which is shared by
// all movies, so the order of those calls decides the result. Later tests check what an edit does
// around the frames: the shown frame, the window and the choice of active streams. Pictures passed
// in stay with the test, which frees them.
TEST_F(EditTest, ReplaceKeepsTheLengthAndChangesOnlyThatFrame) {
    open({.frames = 10});
    KrBitmap red = solid(32, 24, kRed);
    ASSERT_EQ(K_MMReplaceFrame(&handle, 4, &red), RC_OK);
    std::vector<DWORD> want = coloursOf(range(0, 10));
    want[4] = kRed;
    EXPECT_EQ(handle.length, 10);
    EXPECT_EQ(frameColours(), want);
    // The caller's bitmap is not changed.
    uint32_t c = 0;
    // The corner furthest from the origin is read, the last pixel of a 32 x 24 picture.
    KrBitmapGetColour(&red, 31, 23, &c);
    EXPECT_EQ(c, kRed);
    KrBitmapFree(&red);
}

TEST_F(EditTest, ReplaceTheFirstAndTheLastFrame) {
    open({.frames = 6});
    KrBitmap red = solid(32, 24, kRed), blue = solid(32, 24, kBlue);
    ASSERT_EQ(K_MMReplaceFrame(&handle, 0, &red), RC_OK);
    ASSERT_EQ(K_MMReplaceFrame(&handle, 5, &blue), RC_OK);
    std::vector<DWORD> want = coloursOf(range(0, 6));
    want[0] = kRed;
    want[5] = kBlue;
    EXPECT_EQ(frameColours(), want);
    KrBitmapFree(&red);
    KrBitmapFree(&blue);
}

TEST_F(EditTest, InsertPutsTheFrameBeforeTheOneNamedAndAtTheLengthAppends) {
    // The three positions are the start, the middle and the length itself. For 3 the result is 0 1
    // 2 red 3 4 5 6 7; for 8 the red frame comes last.
    for (int at : {0, 3, 8}) {
        SCOPED_TRACE(at);
        open({.frames = 8});
        KrBitmap red = solid(32, 24, kRed);
        ASSERT_EQ(K_MMInsertFrame(&handle, at, &red), RC_OK);
        std::vector<DWORD> want = coloursOf(range(0, 8));
        want.insert(want.begin() + at, kRed);
        EXPECT_EQ(handle.length, 9);
        // The clip covered the whole movie before the insert, and its end must follow the new
        // length.
        EXPECT_EQ(handle.clipEnd, 9);
        EXPECT_EQ(frameColours(), want);
        KrBitmapFree(&red);
        // The next pass opens a new movie into the same handle, so this one is freed first.
        K_MMFree(&handle);
    }
}

TEST_F(EditTest, ABitmapOfAnotherSizeIsResizedToTheMovie) {
    open({.frames = 4});
    // Half the size, red on the left and blue on the right: resized, the halves stay halves.
    KrBitmap small = picture(16, 12, kRed, kBlue);
    ASSERT_EQ(K_MMReplaceFrame(&handle, 1, &small), RC_OK);
    KrBitmap grabbed;
    KrBitmapInit(&grabbed, 0, 0, 0);
    ASSERT_EQ(K_MMGetBitmap(&handle, &grabbed, 1), RC_OK);
    EXPECT_EQ(grabbed.width, 32);
    EXPECT_EQ(grabbed.height, 24);
    for (int y = 0; y < 24; ++y) {
        // Two columns from each half are read, away from the seam at column 16, where resizing may
        // mix the two colours.
        for (int x : {0, 7, 24, 31}) {
            uint32_t c = 0;
            KrBitmapGetColour(&grabbed, x, y, &c);
            EXPECT_EQ(c, x < 16 ? kRed : kBlue) << x << "," << y;
        }
    }
    KrBitmapFree(&grabbed);
    KrBitmapFree(&small);
    // The frame after the replaced one keeps its own colour.
    EXPECT_EQ(frameColours()[2], testmovie::colourOf(2));
}

TEST_F(EditTest, TheClipboardHoldsTheLastBitmapAfterReplaceInsertAndPaste) {
    open({.frames = 6, .audioRate = 8000});
    auto pasteOneInto = [](DWORD& colour) {
        // What the clipboard holds, read back by pasting it into a fresh one-frame movie.
        testmovie::ScratchFile other("other.avi");
        EXPECT_TRUE(testmovie::write(other.path, {.frames = 1}));
        MovieHandle movie;
        K_MMInit(&movie);
        EXPECT_EQ(K_MMLoad(other.c_str(), &movie, 1), RC_OK);
        // Pasting at 0 puts the clipboard's picture in front of the movie's own frame, so the
        // colour wanted is that of frame 0.
        EXPECT_EQ(K_MMPasteFrames(&movie, 0, 1, EDIT_VIDEO), RC_OK);
        colour = frameColoursOf(movie).at(0);
        K_MMFree(&movie);
    };
    ASSERT_EQ(K_MMCopyFrames(&handle, 0, 2, EDIT_VIDEO | EDIT_AUDIO), RC_OK);
    // The answer is a set of bits, 1 for video and 2 for sound, so 3 means both.
    EXPECT_EQ(K_MMIsClipboardReady(), 3);
    KrBitmap red = solid(32, 24, kRed), blue = solid(32, 24, kBlue);
    // The picture takes over the clipboard as a whole: the sound copied above goes too, and the
    // answer drops from 3 to 1.
    ASSERT_EQ(K_MMReplaceFrame(&handle, 2, &red), RC_OK);
    EXPECT_EQ(K_MMIsClipboardReady(), 1);  // a picture, open as a one-frame movie
    DWORD colour = 0;
    pasteOneInto(colour);
    EXPECT_EQ(colour, kRed);
    ASSERT_EQ(K_MMInsertFrame(&handle, 0, &blue), RC_OK);
    pasteOneInto(colour);
    EXPECT_EQ(colour, kBlue);
    // A video paste leaves the last frame it pasted there: frame 4 of the movie, now red.
    ASSERT_EQ(K_MMCopyFrames(&handle, 3, 1, EDIT_VIDEO), RC_OK);
    ASSERT_EQ(K_MMPasteFrames(&handle, 0, 1, EDIT_VIDEO), RC_OK);
    EXPECT_EQ(K_MMIsClipboardReady(), 1);
    pasteOneInto(colour);
    EXPECT_EQ(colour, kRed);
    KrBitmapFree(&red);
    KrBitmapFree(&blue);
}

TEST_F(EditTest, PastingMoreFramesThanTheClipboardHoldsRepeatsThem) {
    open({.frames = 10});
    ASSERT_EQ(K_MMCopyFrames(&handle, 7, 2, EDIT_VIDEO), RC_OK);
    // Frame k of the paste is clipboard frame k mod 2, and the last round is cut short: 7 8, 7 8,
    // 7.
    ASSERT_EQ(K_MMPasteFrames(&handle, 2, 5, EDIT_VIDEO), RC_OK);
    EXPECT_EQ(handle.length, 15);
    EXPECT_EQ(frameColours(),
              coloursOf(range(0, 2) + std::vector<int>{7, 8, 7, 8, 7} + range(2, 10)));
}

TEST_F(EditTest, PasteWithCountMinusOnePastesTheWholeClipboardStream) {
    open({.frames = 10});
    ASSERT_EQ(K_MMCopyFrames(&handle, 5, 3, EDIT_VIDEO), RC_OK);
    // Position 10 is the length, so the three copied frames go to the end.
    ASSERT_EQ(K_MMPasteFrames(&handle, 10, -1, EDIT_VIDEO), RC_OK);
    EXPECT_EQ(frameColours(), coloursOf(range(0, 10) + range(5, 8)));
}

TEST_F(EditTest, PasteBetweenMoviesOfOtherSizesResizesEachFrame) {
    testmovie::ScratchFile bigFile("big.avi");
    ASSERT_TRUE(testmovie::write(bigFile.path, {.frames = 3, .width = 64, .height = 48}));
    MovieHandle big;
    K_MMInit(&big);
    ASSERT_EQ(K_MMLoad(bigFile.c_str(), &big, 1), RC_OK);
    ASSERT_EQ(K_MMCopyFrames(&big, 0, 3, EDIT_VIDEO), RC_OK);
    // The source movie is gone before the paste, so the clipboard must keep its frames alive by
    // itself.
    K_MMFree(&big);
    open({.frames = 2});
    ASSERT_EQ(K_MMPasteFrames(&handle, 1, -1, EDIT_VIDEO), RC_OK);
    // The three frames go in before frame 1. `frameColours` reports a grabbed picture of the wrong
    // size as not solid, so equality here also proves that each one came out at 32 x 24.
    EXPECT_EQ(frameColours(), coloursOf({0, 0, 1, 2, 1}));
}

TEST_F(EditTest, DeleteRemovesTheRangeAndCopyLeavesTheMovie) {
    open({.frames = 10});
    ASSERT_EQ(K_MMCopyFrames(&handle, 2, 3, EDIT_VIDEO), RC_OK);
    EXPECT_EQ(frameColours(), coloursOf(range(0, 10)));
    ASSERT_EQ(K_MMDeleteFrames(&handle, 2, 3, EDIT_VIDEO), RC_OK);
    EXPECT_EQ(handle.length, 7);
    EXPECT_EQ(handle.clipEnd, 7);
    EXPECT_EQ(frameColours(), coloursOf(range(0, 2) + range(5, 10)));
    // A count past the end deletes to the end.
    ASSERT_EQ(K_MMDeleteFrames(&handle, 5, 100, EDIT_VIDEO), RC_OK);
    EXPECT_EQ(frameColours(), coloursOf(range(0, 2) + range(5, 8)));
}

TEST_F(EditTest, DeletingFromTheShownFrameToTheEndMovesTheShownFrame) {
    struct Case {
        int shown, start, count, wantFrame;
    };
    // Deleting 6 to 9 leaves six frames, so the shown frame falls back to the new last one, 5.
    // Deleting all ten leaves 0, and deleting only the last moves it from 9 to 8.
    for (Case c : {Case{6, 6, 4, 5}, Case{0, 0, 10, 0}, Case{9, 9, 1, 8}}) {
        SCOPED_TRACE(c.start);
        open({.frames = 10});
        ASSERT_EQ(K_MMSetCurrentPos(&handle, c.shown), RC_OK);
        ASSERT_EQ(K_MMSetWinVisible(&handle, TRUE), RC_OK);
        idle();
        ASSERT_EQ(K_MMDeleteFrames(&handle, c.start, c.count, EDIT_VIDEO), RC_OK);
        idle();
        EXPECT_EQ(handle.currentFrame, c.wantFrame);
        // The start value of -1 is no valid position, so a call that succeeds without storing one
        // is caught.
        int32_t position = -1;
        EXPECT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
        EXPECT_EQ(position, c.wantFrame);
        // With all ten frames deleted there is no picture to compare the window with.
        if (handle.length > 0) {
            EXPECT_EQ(clientDifference(c.wantFrame), "");
        }
        K_MMFree(&handle);
    }
}

TEST_F(EditTest, ReplacingTheShownFrameRepaintsTheWindow) {
    open({.frames = 5});
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 2), RC_OK);
    ASSERT_EQ(K_MMSetWinVisible(&handle, TRUE), RC_OK);
    idle();
    // The window is known to show the old frame 2 first, so the red found later can only come from
    // the replacement.
    ASSERT_EQ(clientDifference(2), "");
    KrBitmap red = solid(32, 24, kRed);
    ASSERT_EQ(K_MMReplaceFrame(&handle, 2, &red), RC_OK);
    idle();
    int width = 0, height = 0;
    // The first call, without a buffer, asks only for the size; the second fills a buffer made to
    // fit.
    ASSERT_TRUE(HostGetClientPixels(handle.videoWnd, nullptr, &width, &height));
    std::vector<DWORD> pixels(static_cast<size_t>(width * height));
    ASSERT_TRUE(HostGetClientPixels(handle.videoWnd, pixels.data(), &width, &height));
    // The mask drops the top byte, which is not part of the colour.
    for (DWORD p : pixels) ASSERT_EQ(p & 0xFFFFFF, kRed);
    KrBitmapFree(&red);
}

TEST_F(EditTest, TheFirstStreamsAreActiveAgainAfterEveryEdit) {
    // A second video and a second sound stream, chosen before each edit.
    open({.frames = 4, .audioRate = 11025});
    BITMAPINFOHEADER format = videoFormat(32, 24, 32);
    // `open` made streams 0 and 1, so the added video stream becomes 2 and the added sound stream
    // 3, both empty.
    ASSERT_EQ(K_MMAddStream(&handle, ST_VIDEO, &format, nullptr, 10), RC_OK);
    // The sound format here is a small number carried in the pointer argument, not the address of
    // a structure.
    ASSERT_EQ(
        K_MMAddStream(&handle, ST_AUDIO, reinterpret_cast<const void*>(uintptr_t{4}), nullptr, 0),
        RC_OK);
    ASSERT_EQ(handle.streamCount, 4);
    KrBitmap red = solid(32, 24, kRed);
    // The order matters: the insert gives the empty video stream the one frame that the replace
    // then changes and the delete removes, and the paste supplies the sound that the delete
    // shortens.
    std::vector<std::pair<const char*, std::function<int()>>> edits = {
        {"insert", [&] { return K_MMInsertFrame(&handle, 0, &red); }},
        {"replace", [&] { return K_MMReplaceFrame(&handle, 0, &red); }},
        {"paste",
         [&] {
             // From the first sound stream: copying reads the active one.
             EXPECT_EQ(K_MMCopyFrames(&handle, 0, 100, EDIT_AUDIO), RC_OK);
             EXPECT_EQ(K_MMSetActive(&handle, 3), RC_OK);
             return K_MMPasteFrames(&handle, 0, -1, EDIT_AUDIO);
         }},
        {"delete", [&] { return K_MMDeleteFrames(&handle, 0, 1, EDIT_VIDEO | EDIT_AUDIO); }},
    };
    for (auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // Each edit ends with streams 0 and 1 active, so the second pair has to be chosen again
        // before the next one.
        ASSERT_EQ(K_MMSetActive(&handle, 2), RC_OK);
        ASSERT_EQ(K_MMSetActive(&handle, 3), RC_OK);
        EXPECT_EQ(handle.activeVideoStream, 2);
        EXPECT_EQ(handle.activeAudioStream, 3);
        // The copy needs the sound stream that has samples. The edit itself switches back to
        // stream 3 before it pastes.
        if (std::string(name) == "paste") {
            ASSERT_EQ(K_MMSetActive(&handle, 1), RC_OK);
        }
        EXPECT_EQ(edit(), RC_OK);
        EXPECT_EQ(handle.activeVideoStream, 0);
        EXPECT_EQ(handle.activeAudioStream, 1);
    }
    // Every edit went to the streams that were active: the first ones are as they were.
    EXPECT_EQ(frameColours(), coloursOf(range(0, 4)));
    EXPECT_EQ(AVIStreamLength(stream(handle, 2)), 0);  // inserted one, cut one
    // Four frames at 10 per second last 0.4 s, which is 4410 samples at 11025 Hz.
    EXPECT_EQ(samplesOf(stream(handle, 1)), toneSamples(0, 4410));
    // The paste brought samples 0 to 99 and the delete took the first, leaving 1 to 99.
    EXPECT_EQ(samplesOf(stream(handle, 3)), toneSamples(1, 100));
    KrBitmapFree(&red);
}

}  // namespace
