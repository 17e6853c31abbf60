// Deleting, copying and pasting sound samples, within a movie and between movies.
#include "EditFixture.h"

namespace {

// Edits sound by sample number, then reads the whole stream back and compares it with the samples
// that must be left. A sample's value is computed from its number, so the expected sound is put
// together from ranges of numbers. With `EDIT_AUDIO` positions and counts are samples, with
// `EDIT_VIDEO` they are frames, and one call with both uses the same numbers for each. Tests that
// move sound between movies copy, free the source and only then paste, so they rely on the
// clipboard outliving it.
class SoundEditTest : public EditTest {
  protected:
    // A movie of `frames` frames at 10 per second with 8000 Hz sound: 800 samples a frame.
    void openOther(MovieHandle& movie, testmovie::ScratchFile& path, int frames) {
        // A failed assertion ends only this helper, not the calling test. The caller frees the
        // movie.
        ASSERT_TRUE(testmovie::write(path.path, {.frames = frames, .audioRate = 8000}));
        K_MMInit(&movie);
        ASSERT_EQ(K_MMLoad(path.c_str(), &movie, 1), RC_OK);
    }
    // The active stream is looked up on every call, because an edit may change which one it is.
    std::vector<int16_t> sound() { return samplesOf(stream(handle, handle.activeAudioStream)); }
};

TEST_F(SoundEditTest, DeletingSamplesLeavesTheOthersInOrder) {
    open({.frames = 5, .audioRate = 8000});
    // Samples 1000 to 1499 of the 4000 go, and sample 1500 follows 999.
    ASSERT_EQ(K_MMDeleteFrames(&handle, 1000, 500, EDIT_AUDIO), RC_OK);
    std::vector<int16_t> want = toneSamples(0, 1000);
    std::vector<int16_t> tail = toneSamples(1500, 4000);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(sound(), want);
    // The picture is untouched.
    EXPECT_EQ(handle.length, 5);
    EXPECT_EQ(frameColours(), coloursOf(range(0, 5)));
}

TEST_F(SoundEditTest, CopiedSamplesPasteIntoAnotherMovie) {
    testmovie::ScratchFile otherPath("other.avi");
    MovieHandle other;
    openOther(other, otherPath, 3);
    ASSERT_EQ(K_MMCopyFrames(&other, 200, 300, EDIT_AUDIO), RC_OK);
    // The source is not changed by the copy.
    EXPECT_EQ(samplesOf(stream(other, other.activeAudioStream)), toneSamples(0, 2400));
    K_MMFree(&other);
    // Only the sound bit is set.
    EXPECT_EQ(K_MMIsClipboardReady(), 2);

    open({.frames = 2, .audioRate = 8000});
    // The 300 samples go in before sample 100, so 1600 samples become 1900.
    ASSERT_EQ(K_MMPasteFrames(&handle, 100, -1, EDIT_AUDIO), RC_OK);
    std::vector<int16_t> want = toneSamples(0, 100);
    for (int16_t s : toneSamples(200, 500)) want.push_back(s);
    for (int16_t s : toneSamples(100, 1600)) want.push_back(s);
    EXPECT_EQ(sound(), want);
    EXPECT_EQ(frameColours(), coloursOf(range(0, 2)));
}

TEST_F(SoundEditTest, VideoAndSoundTravelTogether) {
    // Frames 1 and 2 and samples 1 and 2 (the same numbers for both streams).
    testmovie::ScratchFile otherPath("other.avi");
    MovieHandle other;
    openOther(other, otherPath, 4);
    ASSERT_EQ(K_MMCopyFrames(&other, 1, 2, EDIT_VIDEO | EDIT_AUDIO), RC_OK);
    K_MMFree(&other);
    EXPECT_EQ(K_MMIsClipboardReady(), 3);

    open({.frames = 3, .audioRate = 8000});
    // Position 3 is the end of the three-frame movie but lies near the start of its sound: the
    // frames are appended, while the two samples go between samples 2 and 3.
    ASSERT_EQ(K_MMPasteFrames(&handle, 3, -1, EDIT_VIDEO | EDIT_AUDIO), RC_OK);
    EXPECT_EQ(frameColours(), coloursOf({0, 1, 2, 1, 2}));
    std::vector<int16_t> want = toneSamples(0, 3);
    want.push_back(testmovie::sampleOf(1));
    want.push_back(testmovie::sampleOf(2));
    for (int16_t s : toneSamples(3, 2400)) want.push_back(s);
    EXPECT_EQ(sound(), want);
}

TEST_F(SoundEditTest, SelectingOnlyOneKindLeavesTheOtherAlone) {
    open({.frames = 4, .audioRate = 8000});
    ASSERT_EQ(K_MMCopyFrames(&handle, 0, 1, EDIT_VIDEO | EDIT_AUDIO), RC_OK);
    // The clipboard holds both kinds, but only the selected one is pasted.
    ASSERT_EQ(K_MMPasteFrames(&handle, 0, -1, EDIT_VIDEO), RC_OK);
    EXPECT_EQ(sound(), toneSamples(0, 3200));
    EXPECT_EQ(frameColours(), coloursOf({0, 0, 1, 2, 3}));
    // This is one frame's worth of sound, yet the movie keeps all five frames.
    ASSERT_EQ(K_MMDeleteFrames(&handle, 0, 800, EDIT_AUDIO), RC_OK);
    EXPECT_EQ(sound(), toneSamples(800, 3200));
    EXPECT_EQ(frameColours(), coloursOf({0, 0, 1, 2, 3}));
}

}  // namespace
