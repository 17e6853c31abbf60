// Loading, creating and freeing edit-mode movies, and what bad input gets.
#include <krkrn10n.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "MovieFixture.h"

namespace {

// Any stat failure counts as absent, and a directory would count as present.
bool fileExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Compares the raw bytes of the whole record, padding included, so it holds after a wipe of the
// full struct but may not after clearing field by field.
bool allZero(const MovieHandle& h) {
    MovieHandle zero;
    std::memset(&zero, 0, sizeof(zero));
    return std::memcmp(&h, &zero, sizeof(zero)) == 0;
}

// The handle's picture size is the stream's frame rectangle, which may be smaller than the
// picture and need not start at the origin.
TEST_F(MovieTest, LoadTakesThePictureSizeFromTheFrameRectangle) {
    struct Case {
        RECT rect;
        int32_t width, height;
    };
    // Sizes are right minus left and bottom minus top: {2, 2, 6, 5} gives 6 - 2 = 4 by 5 - 2 = 3,
    // although the picture itself is 8 by 6.
    const Case cases[] = {{{1, 0, 3, 1}, 2, 1}, {{0, 1, 4, 2}, 4, 1}, {{2, 2, 6, 5}, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rect {" << c.rect.left << ", " << c.rect.top << ", "
                                        << c.rect.right << ", " << c.rect.bottom << "}");
        // This local hides the fixture's shape, so each round starts again from the default
        // values.
        testmovie::MovieShape shape;
        shape.frames = 2;
        shape.width = 8;
        shape.height = 6;
        shape.frameRect = c.rect;
        open(shape);
        EXPECT_EQ(handle.width, c.width);
        EXPECT_EQ(handle.height, c.height);
        // The next round loads into the same handle, so a failed free has to end the test here.
        ASSERT_EQ(K_MMFree(&handle), RC_OK);
    }
}

// The expected numbers are those of the fixture's default movie: 20 frames of 32 by 24 at 10
// frames per second, with one video stream and no sound.
TEST_F(MovieTest, LoadFillsTheRecordAndFreeClearsItAndEndsThePlayer) {
    open();
    EXPECT_EQ(handle.flags, MH_OPEN);
    EXPECT_EQ(handle.mode, 1);
    EXPECT_EQ(handle.width, 32);
    EXPECT_EQ(handle.height, 24);
    EXPECT_EQ(handle.length, 20);
    EXPECT_EQ(handle.clipStart, 0);
    // A fresh load marks the whole movie as the clip, so the end equals the length.
    EXPECT_EQ(handle.clipEnd, 20);
    EXPECT_EQ(handle.streamCount, 1);
    EXPECT_EQ(handle.firstVideoStream, 0);
    EXPECT_EQ(handle.activeVideoStream, 0);
    // -1 stands for no stream of that kind, since 0 is a valid stream index.
    EXPECT_EQ(handle.activeAudioStream, -1);
    EXPECT_EQ(handle.playState, PS_STOPPED);
    EXPECT_EQ(handle.framesPerSecond, 10);
    // Copied out first because K_MMFree zeroes the record, and the window must still be checked
    // after that.
    HWND window = handle.videoWnd;
    EXPECT_TRUE(IsWindow(window));
    char caption[32] = {};
    GetWindowTextA(window, caption, sizeof(caption));
    EXPECT_STREQ(caption, "Video Window");
    EXPECT_FALSE(IsWindowVisible(window));

    ASSERT_EQ(K_MMFree(&handle), RC_OK);
    EXPECT_TRUE(allZero(handle));
    EXPECT_FALSE(IsWindow(window));  // the player thread and its window are gone
    // A cleared record no longer counts as open, so a second free is refused instead of releasing
    // things twice.
    EXPECT_EQ(K_MMFree(&handle), RC_INVALID_PARAM);
    // The record can be loaded again at once.
    ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 1), RC_OK);
}

TEST_F(MovieTest, LoadModes) {
    open();
    EXPECT_EQ(K_MMLoad(file.c_str(), &handle, 2), RC_INVALID_PARAM);
    EXPECT_EQ(handle.flags, 0u);  // the open movie was freed first
    // Mode 0 is a graph-mode load (the graph-mode tests check it); whatever renderers are
    // installed, it never leaves the handle half open.
    if (K_MMLoad(file.c_str(), &handle, 0) == RC_OK) {
        EXPECT_EQ(handle.mode, 0);
        EXPECT_EQ(K_MMFree(&handle), RC_OK);
    }
    // Both outcomes meet here: a successful load was freed just above, and a failed one must have
    // left the flags at 0 itself.
    EXPECT_EQ(handle.flags, 0u);
    EXPECT_EQ(K_MMLoad(nullptr, &handle, 1), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMLoad(file.c_str(), nullptr, 1), RC_INVALID_PARAM);
    // A path that cannot be opened gives RC_FILE_OPEN, while a file that opens but holds no usable
    // movie gives RC_BAD_FORMAT.
    EXPECT_EQ(K_MMLoad("/nonexistent/movie.avi", &handle, 1), RC_FILE_OPEN);
    EXPECT_EQ(handle.flags, 0u);
}

TEST_F(MovieTest, AudioOnlyFileIsRefusedInEditMode) {
    testmovie::MovieShape shape;
    shape.video = false;
    shape.audioRate = 8000;
    shape.audioSamples = 4000;
    // Written directly instead of through open(), because the load itself is expected to fail. The
    // file holds 4000 samples at 8000 per second, half a second of sound, so what it lacks is a
    // video stream.
    ASSERT_TRUE(testmovie::write(file.path, shape));
    EXPECT_EQ(K_MMLoad(file.c_str(), &handle, 1), RC_BAD_FORMAT);
    EXPECT_EQ(handle.flags & MH_OPEN, 0u);
}

TEST_F(MovieTest, NotAMovieIsABadFormat) {
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("this is not a movie at all, just some text", f);
    std::fclose(f);
    EXPECT_EQ(K_MMLoad(file.c_str(), &handle, 1), RC_BAD_FORMAT);
    EXPECT_EQ(handle.flags, 0u);
}

TEST_F(MovieTest, CreateMakesAnEmptyMovieInATemporaryFileThatFreeDeletes) {
    ASSERT_EQ(K_MMCreate(&handle), RC_OK);
    // The refusal must leave the first movie untouched; the checks that follow still describe it.
    EXPECT_EQ(K_MMCreate(&handle), RC_INVALID_PARAM);  // already open
    EXPECT_EQ(handle.flags, MH_OPEN | MH_TEMPFILE);
    EXPECT_EQ(handle.width, -1);
    EXPECT_EQ(handle.height, -1);
    EXPECT_EQ(handle.streamCount, 0);
    EXPECT_EQ(handle.activeVideoStream, -1);
    EXPECT_EQ(handle.playState, PS_STOPPED);
    ASSERT_NE(handle.tempFileName, nullptr);
    // A copy, because freeing clears tempFileName along with the rest of the record, and the name
    // is needed afterwards to look for the file.
    std::string name = handle.tempFileName;
    EXPECT_EQ(name.substr(name.size() - 4), ".AVI");
    EXPECT_NE(name.find("KR"), std::string::npos);

    // Without a stream there is nothing to play, convert or grab.
    EXPECT_EQ(K_MMPlay(&handle, nullptr), RC_BAD_FORMAT);
    // Starts at a value that is neither 0 nor -1, so the check below proves that the failing call
    // wrote -1.
    int32_t out = 5;
    EXPECT_EQ(K_MMConvertTime(&handle, &out, TF_MILLISECONDS, 3, TF_FRAMES), RC_BAD_FORMAT);
    EXPECT_EQ(out, -1);
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    EXPECT_EQ(K_MMGetBitmap(&handle, &bitmap, 0), RC_BAD_FORMAT);
    EXPECT_EQ(K_MMCopyToClipboard(&handle, 0, 3), RC_BAD_FORMAT);
    double rate = 0;
    EXPECT_EQ(K_MMSetRate(&handle, 2.0), RC_BAD_FORMAT);
    EXPECT_EQ(K_MMGetRate(&handle, &rate), RC_BAD_FORMAT);
    EXPECT_EQ(K_MMMarkClip(&handle, -1, -1), RC_BAD_FORMAT);
    // Unlike the calls above, moving to position 0 succeeds even without a stream.
    EXPECT_EQ(K_MMSetCurrentPos(&handle, 0), RC_OK);

    ASSERT_EQ(K_MMFree(&handle), RC_OK);
    EXPECT_FALSE(fileExists(name.c_str()));
    EXPECT_TRUE(allZero(handle));
}

TEST_F(MovieTest, ClearedAndNullHandlesGetInvalidParam) {
    MovieHandle cleared;
    K_MMInit(&cleared);
    int32_t value = 0;
    double rate = 0;
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    // The cast gives both list elements the same pointer type; a bare nullptr would keep the
    // list's type from being deduced.
    for (MovieHandle* h : {static_cast<MovieHandle*>(nullptr), &cleared}) {
        EXPECT_EQ(K_MMFree(h), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMPlay(h, nullptr), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMStop(h), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMPause(h), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMResume(h), RC_INVALID_PARAM);
        // Answers no instead of giving an error code, so for a null or cleared handle the result
        // still reads as a plain yes or no.
        EXPECT_EQ(K_MMIsPlaying(h), 0);
        EXPECT_EQ(K_MMSetRate(h, 1.0), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMGetRate(h, &rate), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMSetTimeFormat(h, 0), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMGetTimeFormat(h, &value), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMConvertTime(h, &value, 0, 0, 0), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMGetCurrentPos(h, &value), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMSetCurrentPos(h, 0), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMMarkClip(h, -1, -1), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMSetSrcRect(h, -1, -1, -1, -1), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMSetDstRect(h, -1, -1, -1, -1), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMSetPlayExt(h, nullptr, -1, -1, -1, -1, 0), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMAdjustWin(h, 0, 0, 1, 1), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMSetParentWin(h, nullptr), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMSetWinVisible(h, TRUE), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMSetMessageWin(h, nullptr), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMGetBitmap(h, &bitmap, 0), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMCopyToClipboard(h, 0, 0), RC_INVALID_PARAM);
    }
}

TEST_F(MovieTest, UnknownModesFollowEachFunctionsRule) {
    open();
    // The handle is open and valid apart from its mode, which is neither 0 nor 1, so the results
    // below come from how each function treats the mode.
    handle.mode = 7;
    double rate = 0;
    // An open handle with an unknown mode gets an error here, whereas a cleared one gets 0.
    EXPECT_EQ(K_MMIsPlaying(&handle), RC_INVALID_PARAM);
    // Stopping and moving the window accept an unknown mode and report success.
    EXPECT_EQ(K_MMStop(&handle), RC_OK);
    EXPECT_EQ(K_MMAdjustWin(&handle, 0, 0, 5, 5), RC_OK);
    EXPECT_EQ(K_MMSetParentWin(&handle, nullptr), RC_INVALID_PARAM);
    EXPECT_EQ(K_MMGetRate(&handle, &rate), RC_INVALID_PARAM);
    // The one call here that answers RC_WRONG_MODE instead of RC_INVALID_PARAM.
    EXPECT_EQ(K_MMSetMessageWin(&handle, handle.videoWnd), RC_WRONG_MODE);
    // Restores the mode the movie was loaded with, so that later use of the handle, such as
    // freeing it, sees a known mode again.
    handle.mode = 1;
}

}  // namespace
