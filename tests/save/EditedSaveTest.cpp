// Movies edited through the library's own editing functions, then saved: what ffprobe and ffmpeg
// read from the saved AVI and WAV files is the edited movie, frame for frame and sample for sample.
#include "SaveSupport.h"

namespace savetest {
namespace {

// The samples of the tone, i from `first` to `last` (exclusive), as s16le bytes.
std::string toneBytes(int first, int last) {
    std::string out;
    for (int i = first; i < last; ++i) {
        const int16_t s = testmovie::sampleOf(i);
        out += static_cast<char>(s & 0xFF);
        out += static_cast<char>((s >> 8) & 0xFF);
    }
    return out;
}

class EditedSaveTest : public SaveTest {
  protected:
    void TearDown() override {
        if (other.flags & MH_OPEN) K_MMFree(&other);
        SaveTest::TearDown();
    }

    // Cuts frames 5..9 and samples 4000..7999, then pastes frames 0 and 1 of a movie of flat
    // frames at 3 and its samples 0..799 at 0. Frame i of the result comes from `frameSource`.
    void edit() {
        testmovie::MovieShape flat = withSound();
        flat.pattern = false;
        otherShape = flat;
        const std::string otherFile = folder / "other.avi";
        ASSERT_TRUE(testmovie::write(otherFile, flat));
        open(withSound());
        K_MMInit(&other);
        ASSERT_EQ(K_MMLoad(otherFile.c_str(), &other, 1), RC_OK);

        ASSERT_EQ(K_MMDeleteFrames(&handle, 5, 5, EDIT_VIDEO), RC_OK);
        ASSERT_EQ(K_MMDeleteFrames(&handle, 4000, 4000, EDIT_AUDIO), RC_OK);
        ASSERT_EQ(K_MMCopyFrames(&other, 0, 2, EDIT_VIDEO), RC_OK);
        ASSERT_EQ(K_MMPasteFrames(&handle, 3, 2, EDIT_VIDEO), RC_OK);
        ASSERT_EQ(K_MMCopyFrames(&other, 0, 800, EDIT_AUDIO), RC_OK);
        ASSERT_EQ(K_MMPasteFrames(&handle, 0, 800, EDIT_AUDIO), RC_OK);
        ASSERT_EQ(handle.length, 17);
    }

    // (from the other movie, original frame number) of frame i of the edited movie.
    static std::pair<bool, int> frameSource(int i) {
        if (i < 3) return {false, i};
        if (i < 5) return {true, i - 3};
        return {false, i < 7 ? i - 2 : i + 3};  // 3, 4, then 10..19
    }

    std::string editedSound() const {
        return toneBytes(0, 800) + expectedTone(samplesOf(shape), 4000, 4000);
    }

    MovieHandle other{};
    testmovie::MovieShape otherShape;
};

TEST_F(EditedSaveTest, UncompressedAviAndWavHoldTheEditedFramesAndSamples) {
    SKIP_WITHOUT_FFMPEG();
    edit();
    const std::string avi = folder / "edited.avi";
    const std::string wav = folder / "edited.wav";
    ASSERT_EQ(K_MMSaveFile(avi.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_OK);
    ASSERT_EQ(K_MMSaveFile(wav.c_str(), &handle, MM_FILE_WAV, nullptr, nullptr), RC_OK);

    EXPECT_EQ(probeStream(avi, "video")["nb_read_packets"], "17");
    const std::vector<std::string> frames = decodedFrames(avi, shape);
    ASSERT_EQ(frames.size(), 17u);
    for (int i = 0; i < 17; ++i) {
        auto [fromOther, original] = frameSource(i);
        EXPECT_TRUE(frames[size_t(i)] == expectedBgr(fromOther ? otherShape : shape, original))
            << "frame " << i << " should be frame " << original << " of the "
            << (fromOther ? "other" : "edited") << " movie";
    }
    const std::string sound = editedSound();
    const size_t samples = sound.size() / 2;
    EXPECT_EQ(samples, 16000u - 4000u + 800u);
    EXPECT_TRUE(vfwtest::ffmpegDecode(avi, "0:a:0", "s16le", false) == sound)
        << "the AVI's sound is not the edited sound";
    const vfwtest::ProbeStream wavAudio = probeStream(wav, "audio");
    EXPECT_EQ(wavAudio.at("duration_ts"), std::to_string(samples));
    EXPECT_TRUE(vfwtest::ffmpegDecode(wav, "0:a:0", "s16le", false) == sound)
        << "the WAV's sound is not the edited sound";
}

TEST_F(EditedSaveTest, ANamedCompressorCompressesTheEditedFrames) {
    SKIP_WITHOUT_FFMPEG();
    edit();
    const CompressionOptions options{-1, 10, -1, -1};
    ASSERT_EQ(K_MMSetCompressionOpts(&options), RC_OK);
    const std::string out = folder / "edited-mjpeg.avi";
    ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, "MOTION jpeg", nullptr), RC_OK);
    EXPECT_EQ(probeStream(out, "video")["codec_name"], "mjpeg");
    const std::vector<std::string> frames = decodedFrames(out, shape);
    ASSERT_EQ(frames.size(), 17u);
    for (int i = 0; i < 17; ++i) {
        auto [fromOther, original] = frameSource(i);
        const std::string want = expectedBgr(fromOther ? otherShape : shape, original);
        const std::string wrong = expectedBgr(fromOther ? shape : otherShape, original);
        // Close to the frame that belongs there, and closer to it than to its counterpart.
        EXPECT_GT(picturetest::psnr(frames[size_t(i)], want), 30.0) << "frame " << i;
        EXPECT_GT(picturetest::psnr(frames[size_t(i)], want),
                  picturetest::psnr(frames[size_t(i)], wrong))
            << "frame " << i;
    }
    EXPECT_TRUE(vfwtest::ffmpegDecode(out, "0:a:0", "s16le", false) == editedSound());
}

}  // namespace
}  // namespace savetest
