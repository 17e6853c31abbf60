// K_MMSaveFile: edited movies saved as AVI (as they are or through a named compressor) and as
// WAV, checked by ffprobe and ffmpeg; refusals; progress and stopped saves; saves over the
// movie's own file.
#include <algorithm>
#include <cmath>

#include "SaveSupport.h"

namespace savetest {
namespace {

using vfwtest::fileSize;
using vfwtest::readBytes;

// The colours of a few pixels of frame `at` of the movie, against frame `original` as written.
void expectGrab(MovieHandle& handle, const testmovie::MovieShape& shape, int at, int original) {
    // A failed ASSERT in this helper returns to the calling test, which goes on with the failure
    // recorded.
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    ASSERT_EQ(K_MMGetBitmap(&handle, &bitmap, at), RC_OK) << at;
    // Two opposite corners and a point on row 20, so `shape` must be more than 20 rows high.
    for (auto [x, y] :
         {std::pair{0, 0}, {shape.width - 1, shape.height - 1}, {shape.width / 2, 20}}) {
        uint32_t colour = 0;
        ASSERT_EQ(KrBitmapGetColour(&bitmap, x, y, &colour), KR_OK);
        // Only the low 24 bits hold the colour being compared; the top byte is masked off.
        EXPECT_EQ(colour & 0xFFFFFF, testmovie::pixelOf(shape, original, x, y))
            << "frame " << at << " at " << x << "," << y << " should be original frame "
            << original;
    }
    KrBitmapFree(&bitmap);
}

TEST_F(SaveTest, AnUncompressedSaveHoldsEveryEditedFrameAndSample) {
    SKIP_WITHOUT_FFMPEG();
    open(withSound());
    // The braces give stream, first sample and count: frames 5..9 leave stream 0, the video, and
    // samples 4000..7999 leave stream 1, the sound.
    ASSERT_TRUE(cutSamples(handle, {0, 5, 5}));
    ASSERT_TRUE(cutSamples(handle, {1, 4000, 4000}));
    const std::string out = folder / "out.avi";
    ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_OK);

    vfwtest::ProbeStream video = probeStream(out, "video");
    EXPECT_EQ(video["codec_name"], "rawvideo");
    // 20 frames less the 5 cut.
    EXPECT_EQ(video["nb_read_packets"], "15");
    expectFrames(out, shape, framesAfterCut(shape.frames, 5, 5));
    vfwtest::ProbeStream audio = probeStream(out, "audio");
    EXPECT_EQ(audio["sample_rate"], "8000");
    // The sound is saved as uncompressed samples with no conversion asked for, so it can be
    // compared byte for byte.
    EXPECT_TRUE(vfwtest::ffmpegDecode(out, "0:a:0", "s16le", false) ==
                expectedTone(samplesOf(shape), 4000, 4000))
        << "the saved sound differs from the edited stream";
    // The movie saved elsewhere stays on its own file and its edits.
    expectGrab(handle, shape, 5, 10);
    // The listing also shows that no working file is left beside the two movies.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"source.avi", "out.avi"}));
}

TEST_F(SaveTest, FramesPastedFromAnotherFileAreSavedWithTheMovie) {
    SKIP_WITHOUT_FFMPEG();
    testmovie::MovieShape other = withSound();
    other.pattern = false;  // flat frames, unlike the movie's own
    const std::string otherFile = folder / "other.avi";
    ASSERT_TRUE(testmovie::write(otherFile, other));
    open(withSound());
    ASSERT_TRUE(pasteSamples(handle, 0, 10, otherFile, 0, 0, 5));
    // The order matters: the save to out.avi leaves the movie on its own file, so the second pass
    // still starts from the pasted edit. The save over `source` comes last because it moves the
    // movie to the new file, which the checks after the loop rely on.
    for (const std::string& out : {folder / "out.avi", source}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_OK);
        const std::vector<std::string> frames = decodedFrames(out, shape);
        ASSERT_EQ(frames.size(), 25u);
        for (int i = 0; i < 25; ++i) {
            // Five frames were pasted at 10, so saved frame 12 is frame 2 of the other movie and
            // saved frame 17 is frame 12 of this one.
            const bool pasted = i >= 10 && i < 15;
            const std::string want =
                pasted ? expectedBgr(other, i - 10) : expectedBgr(shape, i < 10 ? i : i - 5);
            EXPECT_TRUE(frames[size_t(i)] == want) << "frame " << i;
        }
    }
    // Saved over its own file, the movie reads every frame from there, the pasted ones too.
    EXPECT_EQ(handle.length, 25);
    EXPECT_EQ(openDeletedCopies(source), 0);
    // With the other file removed, frame 12 can no longer be opened from it by name when it is
    // grabbed below.
    std::remove(otherFile.c_str());
    KrBitmap bitmap;
    KrBitmapInit(&bitmap, 0, 0, 0);
    ASSERT_EQ(K_MMGetBitmap(&handle, &bitmap, 12), RC_OK);
    uint32_t colour = 0;
    ASSERT_EQ(KrBitmapGetColour(&bitmap, 3, 3, &colour), KR_OK);
    // Frame 12 is the other movie's frame 2, which is one flat colour, so a single pixel is
    // enough.
    EXPECT_EQ(colour & 0xFFFFFF, testmovie::colourOf(2));
    KrBitmapFree(&bitmap);
}

TEST_F(SaveTest, ANamedCompressorInAnyLetterCaseCompressesEveryFrame) {
    SKIP_WITHOUT_FFMPEG();
    const struct {
        const char* name;
        const char* codec;
    } cases[] = {
        {"motion jpeg", "mjpeg"},
        {"MPEG-4 PART 2", "mpeg4"},
        {"h.264", "h264"},
    };
    open(withSound());
    // With frames 0..3 gone, the first saved frame is original frame 4 and 16 remain. A compressor
    // fed from the uncut stream would give the wrong count and pictures.
    ASSERT_TRUE(cutSamples(handle, {0, 0, 4}));
    // The fields are key frame rate, quality, data rate and audio format, as the tests below use
    // them; -1 stands in those a test does not choose. The options are set once and serve all
    // three saves.
    const CompressionOptions options{-1, 10, -1, -1};
    ASSERT_EQ(K_MMSetCompressionOpts(&options), RC_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder / (std::string(c.codec) + ".avi");
        ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, c.name, nullptr), RC_OK);
        EXPECT_EQ(probeStream(out, "video")["codec_name"], c.codec);
        const std::vector<std::string> frames = decodedFrames(out, shape);
        const std::vector<int> originals = framesAfterCut(shape.frames, 0, 4);
        ASSERT_EQ(frames.size(), originals.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_GT(picturetest::psnr(frames[i], expectedBgr(shape, originals[i])), 30.0)
                << "frame " << i;
        // The compressor is for the video alone: the sound stays uncompressed.
        EXPECT_EQ(probeStream(out, "audio")["codec_name"], "pcm_s16le");
    }
}

TEST_F(SaveTest, TheQualityFactorReachesTheCompressor) {
    SKIP_WITHOUT_FFMPEG();
    open(withSound());
    // The worst frame is kept rather than an average, so one bad frame cannot hide among good
    // ones.
    struct Saved {
        uint64_t bytes;
        double worstPsnr;
    };
    // The checks in here are EXPECTs because an ASSERT returns without a value, which does not
    // compile in a lambda that returns one.
    auto saveAt = [&](int32_t factor) {
        const CompressionOptions options{-1, factor, -1, -1};
        EXPECT_EQ(K_MMSetCompressionOpts(&options), RC_OK);
        const std::string out = folder / ("q" + std::to_string(factor) + ".avi");
        EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, "Motion JPEG", nullptr), RC_OK);
        // Starting from infinity lets the first frame's figure replace it whatever it is.
        Saved saved{fileSize(out), INFINITY};
        const std::vector<std::string> frames = decodedFrames(out, shape);
        EXPECT_EQ(frames.size(), size_t(shape.frames));
        for (size_t i = 0; i < frames.size(); ++i)
            saved.worstPsnr =
                std::min(saved.worstPsnr, picturetest::psnr(frames[i], expectedBgr(shape, int(i))));
        return saved;
    };
    const Saved best = saveAt(2);
    const Saved smallest = saveAt(255);
    // A lower factor means better quality and a larger file, so 2 is the good end and 255 the
    // small one.
    EXPECT_GT(best.bytes, smallest.bytes);
    EXPECT_GT(best.worstPsnr, 38.0) << "the best quality factor gave a poor picture";
    // The margin of 5 dB shows the factor had a real effect: if the worst frame at 255 reached 35
    // dB, the one at 2 would have to pass 40.
    EXPECT_GT(best.worstPsnr, smallest.worstPsnr + 5.0);
}

TEST_F(SaveTest, TheKeyFrameRateReachesTheCompressor) {
    SKIP_WITHOUT_FFMPEG();
    open(withSound());
    const CompressionOptions options{5, -1, -1, -1};
    ASSERT_EQ(K_MMSetCompressionOpts(&options), RC_OK);
    const std::string out = folder / "keys.avi";
    ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, "mpeg-4 part 2", nullptr), RC_OK);
    // ffprobe prints one line of flags for each video packet, and p=0 drops the section name, so a
    // key frame's line begins with K.
    vfwtest::RunResult r =
        vfwtest::run({vfwtest::ffprobePath(), "-v", "error", "-select_streams", "v:0",
                      "-show_entries", "packet=flags", "-of", "csv=p=0", out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> keys;
    std::istringstream lines(r.out);
    std::string line;
    // The line number serves as the frame number, so it counts lines that are not key frames too.
    for (int i = 0; std::getline(lines, line); ++i)
        if (!line.empty() && line[0] == 'K') keys.push_back(i);
    // A rate of 5 over 20 frames puts key frames at 0, 5, 10 and 15. The whole list is compared,
    // so an extra key frame fails as well as a missing one.
    EXPECT_EQ(keys, (std::vector<int>{0, 5, 10, 15})) << r.out;
}

TEST_F(SaveTest, TheDataRateReachesTheCompressor) {
    SKIP_WITHOUT_FFMPEG();
    open(withSound());
    // Each rate saves to a file of its own, and the count of 20 packets makes sure that a low rate
    // was not met by dropping frames.
    auto sizeAt = [&](int32_t rate) {
        const CompressionOptions options{-1, -1, rate, -1};
        EXPECT_EQ(K_MMSetCompressionOpts(&options), RC_OK);
        const std::string out = folder / ("rate" + std::to_string(rate) + ".avi");
        EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, "MPEG-4 Part 2", nullptr), RC_OK);
        EXPECT_EQ(probeStream(out, "video")["nb_read_packets"], "20");
        // The packet sizes are added up instead of taking the file's size, since the uncompressed
        // sound and the AVI's own structure would swamp the few kilobytes of video.
        vfwtest::RunResult r =
            vfwtest::run({vfwtest::ffprobePath(), "-v", "error", "-select_streams", "v:0",
                          "-show_entries", "packet=size", "-of", "csv=p=0", out});
        uint64_t bytes = 0;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) bytes += std::stoull(line);
        return bytes;
    };
    // Two seconds of video at a rate the picture needs more than: the saved frames grow with
    // the rate asked for (as the codec's default would not), and stay near it.
    const uint64_t low = sizeAt(500);
    const uint64_t high = sizeAt(1500);
    // The rate triples, but a growth of more than half is enough: if the low save took 1000 bytes,
    // the high one must pass 1500.
    EXPECT_GT(high, low * 3 / 2) << "500 bytes a second gave " << low << " bytes, 1500 " << high;
    // Two seconds at 1500 bytes a second is 3000 bytes, and up to twice that, 6000, is allowed.
    EXPECT_LT(high, 2 * 2 * 1500u);
}

TEST_F(SaveTest, WithoutACompressorACompressedStreamIsCopiedAsItIs) {
    SKIP_WITHOUT_FFMPEG();
    open(withSound());
    const std::string mjpeg = folder / "mjpeg.avi";
    ASSERT_EQ(K_MMSaveFile(mjpeg.c_str(), &handle, MM_FILE_AVI, "Motion JPEG", nullptr), RC_OK);
    // The handle now stands on the compressed file, so the next save starts from a Motion JPEG
    // stream.
    ASSERT_EQ(K_MMLoad(mjpeg.c_str(), &handle, 1), RC_OK);
    // A quality chosen on the thread does not recompress a stream saved with its own handler.
    const CompressionOptions options{-1, 255, -1, -1};
    ASSERT_EQ(K_MMSetCompressionOpts(&options), RC_OK);
    const std::string copy = folder / "copy.avi";
    ASSERT_EQ(K_MMSaveFile(copy.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_OK);
    std::string before, after;
    // With -c copy, framemd5 hashes the stored packets without decoding them. Equal lists
    // therefore mean the same compressed bytes with the same timing, where a second compression
    // could pass a comparison of pictures.
    ASSERT_TRUE(vfwtest::ffmpeg({"-i", mjpeg, "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"},
                                &before));
    ASSERT_TRUE(
        vfwtest::ffmpeg({"-i", copy, "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"}, &after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(probeStream(copy, "video")["nb_read_packets"], "20");
}

TEST_F(SaveTest, AnAudioFormatCodeConvertsTheSavedSound) {
    SKIP_WITHOUT_FFMPEG();
    open(withSound());
    // The audio format is the only option chosen, and no compressor is named in the save, so the
    // sound is converted while the video should keep its frames.
    const CompressionOptions options{-1, -1, -1, 2048};  // 44100 Hz, stereo, 16 bits
    ASSERT_EQ(K_MMSetCompressionOpts(&options), RC_OK);
    const std::string out = folder / "converted.avi";
    ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_OK);
    vfwtest::ProbeStream audio = probeStream(out, "audio");
    EXPECT_EQ(audio["sample_rate"], "44100");
    EXPECT_EQ(audio["channels"], "2");
    // Two seconds of sound at the new rate, give or take the converter's edge.
    const std::string pcm = vfwtest::ffmpegDecode(out, "0:a:0", "s16le", false);
    // One moment of stereo 16-bit sound takes 4 bytes, so the byte count over 4 is compared with
    // 88200, within 100.
    EXPECT_NEAR(double(pcm.size()) / 4, 2 * 44100.0, 100.0);
    EXPECT_EQ(probeStream(out, "video")["nb_read_packets"], "20");
}

TEST_F(SaveTest, AnUnknownCompressorIsRefusedAndNothingIsWritten) {
    open(withSound());
    const std::string out = folder / "out.avi";
    // A longer name and one with a leading space are refused: only letter case is forgiven, and a
    // name is neither trimmed nor matched by its beginning.
    for (const char* name : {"No Such Codec", "Motion JPEG2", " motion jpeg"}) {
        EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, name, nullptr), RC_COMPRESSOR)
            << name;
    }
    // An empty name asks for no compressor.
    EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, "", nullptr), RC_OK);
    // The save with the empty name did write its file; it is removed so that the listing shows
    // whatever else was left.
    std::remove(out.c_str());
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"source.avi"});
}

TEST_F(SaveTest, FileTypesOtherThanAviAndWavAreRefused) {
    open(withSound());
    const std::string out = folder / "out.avi";
    // The handle and the name are good here, so the type alone is the reason for the refusal.
    for (int32_t type : {61, 58, 0, -1}) {
        EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, type, nullptr, nullptr), RC_BAD_FORMAT)
            << type;
    }
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"source.avi"});
}

TEST_F(SaveTest, BadHandlesAndNamesAreRefused) {
    open(withSound());
    const std::string out = folder / "out.avi";
    MovieHandle cleared;
    K_MMInit(&cleared);
    // Type 61 is in the list on purpose: with a good handle and name it gives RC_BAD_FORMAT, so
    // RC_INVALID_PARAM here shows that handle and name are checked before the type.
    for (int32_t type : {int32_t(MM_FILE_AVI), int32_t(MM_FILE_WAV), 61}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(K_MMSaveFile(out.c_str(), nullptr, type, nullptr, nullptr), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMSaveFile(out.c_str(), &cleared, type, nullptr, nullptr), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMSaveFile(nullptr, &handle, type, nullptr, nullptr), RC_INVALID_PARAM);
        EXPECT_EQ(K_MMSaveFile("", &handle, type, nullptr, nullptr), RC_INVALID_PARAM);
    }
    // Unlike `cleared`, this record did hold an open movie, so it shows that K_MMFree leaves
    // nothing a save would accept.
    MovieHandle freed;
    K_MMInit(&freed);
    ASSERT_EQ(K_MMLoad(source.c_str(), &freed, 1), RC_OK);
    ASSERT_EQ(K_MMFree(&freed), RC_OK);
    EXPECT_EQ(K_MMSaveFile(out.c_str(), &freed, MM_FILE_AVI, nullptr, nullptr), RC_INVALID_PARAM);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"source.avi"});
}

TEST_F(SaveTest, AFolderThatCannotTakeTheFileFailsAndLeavesNothing) {
    open(withSound());
    // The parent folder does not exist, and the listing at the end shows that the save did not
    // create it. One cause gives two codes: RC_FAIL for an AVI and RC_FILE_WRITE for a WAV.
    const std::string missing = folder / "missing/out";
    EXPECT_EQ(K_MMSaveFile((missing + ".avi").c_str(), &handle, MM_FILE_AVI, nullptr, nullptr),
              RC_FAIL);
    EXPECT_EQ(K_MMSaveFile((missing + ".wav").c_str(), &handle, MM_FILE_WAV, nullptr, nullptr),
              RC_FILE_WRITE);
    // A target that is a folder cannot be replaced: the folder stays, no temporary file stays.
    const std::string taken = folder / "taken";
    ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
    EXPECT_EQ(K_MMSaveFile(taken.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_FAIL);
    EXPECT_EQ(K_MMSaveFile(taken.c_str(), &handle, MM_FILE_WAV, nullptr, nullptr), RC_FILE_WRITE);
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"source.avi", "taken"}));
}

TEST_F(SaveTest, AGraphModeHandleIsRefused) {
    open(withSound());
    const std::string out = folder / "out.avi";
    // No graph-mode movie can be opened yet; the record is switched to see the mode's answers.
    handle.mode = 0;
    // In mode 0 each file type has its own answer, and type 61 still gives RC_BAD_FORMAT, so an
    // unsupported type outranks the mode.
    EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_GRAPH_FAILED);
    EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_WAV, nullptr, nullptr), RC_WRONG_MODE);
    EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, 61, nullptr, nullptr), RC_BAD_FORMAT);
    handle.mode = 2;
    EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_INVALID_PARAM);
    // Mode 1 is set before the test ends, so the teardown does not meet the handle in mode 2.
    handle.mode = 1;
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"source.avi"});
}

TEST_F(SaveTest, ProgressGoesFromZeroToOneHundred) {
    open(withSound());
    // The probe has to exist before the save starts; what it collects is read through its static
    // `seen`.
    ProgressProbe progress;
    const std::string out = folder / "out.avi";
    ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_OK);
    const std::vector<int32_t>& seen = ProgressProbe::seen;
    // Two reports at least, so that the first and the last checked below are not the same one.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    // Sorted order allows a value to repeat but never to go back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(SaveTest, AStoppedSaveLeavesNoFileAndAnOldFileAsItWas) {
    open(withSound());
    const std::string out = folder / "out.avi";
    const std::vector<uint8_t> old = {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'};
    // 0 stops at the first report and 100 at the last, when the work is all but done: even then
    // the target must not appear or change.
    for (int32_t stopAt : {0, 50, 100}) {
        SCOPED_TRACE(stopAt);
        // From the second round on, the old file of the round before is still there, and the first
        // half needs a folder without a target.
        std::remove(out.c_str());
        {
            // The inner block ends this probe before the second half makes its own.
            ProgressProbe progress(stopAt);
            EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_FAIL);
            const std::vector<int32_t>& seen = ProgressProbe::seen;
            ASSERT_FALSE(seen.empty());
            // The first answer to stop is the last question.
            EXPECT_GE(seen.back(), stopAt);
            // Reports do not go down, so a single value at or above `stopAt` means none followed
            // it. For 50, a run might end 45, 50; one ending 45, 50, 55 would count two and fail.
            EXPECT_EQ(
                std::count_if(seen.begin(), seen.end(), [&](int32_t p) { return p >= stopAt; }), 1);
        }
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"source.avi"});
        // The second half repeats the stop with a file already at the target, whose bytes must
        // survive.
        vfwtest::writeBytes(out, old);
        {
            ProgressProbe progress(stopAt);
            EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_FAIL);
        }
        EXPECT_EQ(readBytes(out), old);
        EXPECT_EQ(namesIn(folder), (std::set<std::string>{"source.avi", "out.avi"}));
    }
}

TEST_F(SaveTest, ASaveOverItsOwnFileReplacesItAndTheMovieGoesOnFromTheNewFile) {
    SKIP_WITHOUT_FFMPEG();
    open(withSound());
    ASSERT_TRUE(cutSamples(handle, {0, 5, 5}));
    ASSERT_TRUE(cutSamples(handle, {1, 4000, 4000}));
    // The position is set after the cuts and is not 0, so a movie that was merely reopened at its
    // start would fail the check below.
    ASSERT_EQ(K_MMSetCurrentPos(&handle, 3), RC_OK);
    ASSERT_EQ(K_MMSaveFile(source.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_OK);

    EXPECT_EQ(namesIn(folder), std::set<std::string>{"source.avi"});
    expectFrames(source, shape, framesAfterCut(shape.frames, 5, 5));
    EXPECT_TRUE(vfwtest::ffmpegDecode(source, "0:a:0", "s16le", false) ==
                expectedTone(samplesOf(shape), 4000, 4000));
    // Open, where it stood, on the saved file: the old file is no longer held.
    ASSERT_TRUE(handle.flags & MH_OPEN);
    // Starting from -1 keeps a call that writes nothing from passing as a position.
    int32_t position = -1;
    EXPECT_EQ(K_MMGetCurrentPos(&handle, &position), RC_OK);
    EXPECT_EQ(position, 3);
    // The active streams must be chosen again after the reopening, with the same numbers as
    // before.
    EXPECT_EQ(handle.activeVideoStream, 0);
    EXPECT_EQ(handle.activeAudioStream, 1);
    EXPECT_EQ(handle.length, 15);
    EXPECT_EQ(openDeletedCopies(source), 0);
    // The cut took out frames 5..9, so frame 7 is original frame 12.
    expectGrab(handle, shape, 7, 12);

    // The reopened streams edit and save like any others.
    ASSERT_TRUE(cutSamples(handle, {0, 0, 2}));
    // A second save over the same file shows that the first left the movie able to replace its
    // file again.
    ASSERT_EQ(K_MMSaveFile(source.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_OK);
    std::vector<int> remaining = framesAfterCut(shape.frames, 5, 5);
    // The first cut left 0..4 and 10..19; without the first two that is 2, 3, 4 and 10..19, 13
    // frames.
    remaining.erase(remaining.begin(), remaining.begin() + 2);
    expectFrames(source, shape, remaining);
    EXPECT_EQ(handle.length, 13);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"source.avi"});
}

TEST_F(SaveTest, ASaveOverItsOwnFileUnderAnotherSpellingIsASaveOverItself) {
    SKIP_WITHOUT_FFMPEG();
    open(withSound());
    ASSERT_TRUE(cutSamples(handle, {0, 0, 10}));
    // The extra ./ makes a different string for the same file, so comparing the names as text
    // would not see that the movie is being saved over itself.
    const std::string respelled = folder / "./source.avi";
    ASSERT_EQ(K_MMSaveFile(respelled.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_OK);
    EXPECT_EQ(openDeletedCopies(source), 0) << "the movie still holds the replaced file";
    EXPECT_EQ(handle.length, 10);
    // The first ten frames were cut, so frame 0 is original frame 10.
    expectGrab(handle, shape, 0, 10);
    expectFrames(source, shape, framesAfterCut(shape.frames, 0, 10));
}

TEST_F(SaveTest, ANewMovieWithoutStreamsHasNothingToSave) {
    // The movie is created without open(), so no source file is written and the folder must still
    // be empty at the end.
    ASSERT_EQ(K_MMCreate(&handle), RC_OK);
    const std::string out = folder / "out.avi";
    // The same empty movie gives RC_FAIL as an AVI, but RC_INVALID_PARAM as a WAV, the code a
    // movie without an audio stream also gets.
    EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_FAIL);
    EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_WAV, nullptr, nullptr), RC_INVALID_PARAM);
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST_F(SaveTest, AStoppedSaveOverItsOwnFileLeavesItByteForByte) {
    open(withSound());
    // Read before the cut, so the comparison below covers both the edit and the stopped save.
    const std::vector<uint8_t> before = readBytes(source);
    ASSERT_TRUE(cutSamples(handle, {0, 5, 5}));
    {
        // Stopping halfway means part of the new movie has been handled when the save is given up.
        ProgressProbe progress(50);
        EXPECT_EQ(K_MMSaveFile(source.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_FAIL);
    }
    EXPECT_TRUE(readBytes(source) == before) << "the movie's own file changed";
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"source.avi"});
    // Still the edited movie.
    expectGrab(handle, shape, 5, 10);
}

TEST_F(SaveTest, APlayingMovieIsStoppedBeforeItIsSaved) {
    SKIP_WITHOUT_FFMPEG();
    open(withSound());
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    // The test moves the clock by hand. It waits for the player thread to settle, advances the
    // clock, updates the audio, then waits again, so that the checks on playing see a finished
    // step and not one in progress.
    ASSERT_TRUE(HostWaitForThreadIdle(handle.playerThreadId, 10000));
    HostAdvanceClock(300);
    HostAudioUpdate();
    ASSERT_TRUE(HostWaitForThreadIdle(handle.playerThreadId, 10000));
    ASSERT_EQ(K_MMIsPlaying(&handle), 1);
    // The movie must have left frame 0, or the full list of frames below would not show that a
    // save starts from the beginning and not from the playing position.
    ASSERT_GT(handle.currentFrame, 0);
    const std::string out = folder / "out.avi";
    ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_AVI, nullptr, nullptr), RC_OK);
    EXPECT_EQ(K_MMIsPlaying(&handle), 0);
    EXPECT_EQ(handle.playState, PS_STOPPED);
    expectFrames(out, shape, everyFrame(shape));
}

TEST_F(SaveTest, AWavSaveHoldsTheEditedSound) {
    SKIP_WITHOUT_FFMPEG();
    open(withSound());
    ASSERT_TRUE(cutSamples(handle, {1, 1000, 2000}));
    const std::string out = folder / "out.wav";
    vfwtest::writeBytes(out, {'o', 'l', 'd'});  // replaced by the save
    ASSERT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_WAV, nullptr, nullptr), RC_OK);
    const vfwtest::ProbeStream audio = probeStream(out, "audio");
    EXPECT_EQ(audio.at("sample_rate"), "8000");
    // 16000 samples less the 2000 cut leaves 14000.
    EXPECT_EQ(audio.at("duration_ts"), std::to_string(samplesOf(shape) - 2000));
    EXPECT_TRUE(vfwtest::ffmpegDecode(out, "0:a:0", "s16le", false) ==
                expectedTone(samplesOf(shape), 1000, 2000));
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"source.avi", "out.wav"}));
    // The mode any new file gets, not the owner-only mode of a temporary name.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // With a mask of 022 this is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(SaveTest, AWavSaveNeedsAnAudioStream) {
    testmovie::MovieShape silent = withSound();
    // A rate of 0 makes a movie with no sound, so the handle is good and only the audio stream is
    // missing.
    silent.audioRate = 0;
    open(silent);
    const std::string out = folder / "out.wav";
    EXPECT_EQ(K_MMSaveFile(out.c_str(), &handle, MM_FILE_WAV, nullptr, nullptr), RC_INVALID_PARAM);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"source.avi"});
}

}  // namespace
}  // namespace savetest
