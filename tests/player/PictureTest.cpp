// The whole pictures a movie shows, grabbed and in its window: patterned frames of odd sizes and
// of every depth, so a flipped, shifted, cut or colour-swapped picture fails.
#include <string>

#include "MovieFixture.h"

namespace {

struct PictureCase {
    const char* name;
    int width, height, bitCount, frames;
};

const PictureCase kPictures[] = {
    {"33x17, 8 bits", 33, 17, 8, 4},       {"33x17, 16 bits", 33, 17, 16, 4},
    {"33x17, 24 bits", 33, 17, 24, 4},     {"33x17, 32 bits", 33, 17, 32, 4},
    {"640x480, 8 bits", 640, 480, 8, 3},   {"640x480, 16 bits", 640, 480, 16, 3},
    {"640x480, 24 bits", 640, 480, 24, 3}, {"640x480, 32 bits", 640, 480, 32, 3},
};

testmovie::MovieShape shapeOf(const PictureCase& c) {
    testmovie::MovieShape shape;
    shape.width = c.width;
    shape.height = c.height;
    shape.bitCount = c.bitCount;
    shape.frames = c.frames;
    shape.pattern = true;
    return shape;
}

TEST_F(MovieTest, EveryFrameGrabbedIsTheWholePicture) {
    for (const PictureCase& c : kPictures) {
        SCOPED_TRACE(c.name);
        open(shapeOf(c));
        for (int f = 0; f < c.frames; ++f) EXPECT_EQ(grabDifference(f), "");
        ASSERT_EQ(K_MMFree(&handle), RC_OK);
    }
}

// The still picture after loading and after a seek, and the frames painted while playing,
// down to the last rows (a large picture is painted in bands).
TEST_F(MovieTest, TheWindowShowsTheWholePicture) {
    for (const PictureCase& c : kPictures) {
        SCOPED_TRACE(c.name);
        open(shapeOf(c));
        ASSERT_EQ(K_MMSetWinVisible(&handle, TRUE), RC_OK);
        idle();
        ASSERT_TRUE(pumpUntil([&] { return clientDifference(0).empty(); })) << clientDifference(0);
        const int last = c.frames - 1;
        ASSERT_EQ(K_MMSetCurrentPos(&handle, last), RC_OK);
        ASSERT_TRUE(pumpUntil([&] { return clientDifference(last).empty(); }))
            << clientDifference(last);
        ASSERT_EQ(K_MMSetCurrentPos(&handle, 0), RC_OK);
        play();
        advance(100);
        ASSERT_EQ(handle.currentFrame, 1);
        ASSERT_TRUE(pumpUntil([&] { return clientDifference(1).empty(); })) << clientDifference(1);
        // Played to its end it parks on the last frame's still picture.
        for (int step = 0; step < 10 && handle.playState == PS_PLAYING; ++step) advance(100);
        ASSERT_EQ(handle.playState, PS_STOPPED);
        ASSERT_TRUE(pumpUntil([&] { return clientDifference(last).empty(); }))
            << clientDifference(last);
        ASSERT_EQ(K_MMFree(&handle), RC_OK);
    }
}

}  // namespace
