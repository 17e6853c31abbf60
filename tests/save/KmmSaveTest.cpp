// kmm save run as a program: the files it writes, read by ffprobe and ffmpeg, and what it says
// when it cannot.
#ifdef KMM_PATH

#include "SaveSupport.h"

namespace savetest {
namespace {

// Puts the program and its save subcommand in front of `args`, so a test lists only what follows
// them; an empty list runs a bare `kmm save`. Each argument is an element of its own, so a name
// with spaces such as MOTION JPEG needs no quoting.
vfwtest::RunResult kmm(const std::vector<std::string>& args) {
    std::vector<std::string> all = {KMM_PATH, "save"};
    all.insert(all.end(), args.begin(), args.end());
    return vfwtest::run(all);
}

class KmmSaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shape = movieWithSound();
        movie = folder / "movie.avi";
        // A fatal failure in SetUp keeps the test body from running, so no test works on a movie
        // that was not written.
        ASSERT_TRUE(testmovie::write(movie, shape));
    }
    vfwtest::ScratchFolder folder;
    testmovie::MovieShape shape;
    std::string movie;
};

TEST_F(KmmSaveTest, SavesAsItIsThroughACompressorAndAsSound) {
    SKIP_WITHOUT_FFMPEG();
    const std::string plain = folder / "plain.avi";
    vfwtest::RunResult r = kmm({movie, plain});
    ASSERT_EQ(r.status, 0) << r.err;
    expectFrames(plain, shape, everyFrame(shape));

    const std::string mjpeg = folder / "mjpeg.avi";
    r = kmm({movie, mjpeg, "--compressor", "MOTION JPEG", "--quality", "2", "--keyframes", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probeStream(mjpeg, "video")["codec_name"], "mjpeg");
    const std::vector<std::string> frames = decodedFrames(mjpeg, shape);
    ASSERT_EQ(frames.size(), size_t(shape.frames));
    // Motion JPEG loses detail, so the frames are compared by likeness rather than byte for byte
    // as the plain save is.
    for (int f = 0; f < shape.frames; ++f)
        EXPECT_GT(picturetest::psnr(frames[size_t(f)], expectedBgr(shape, f)), 38.0) << f;

    const std::string wav = folder / "sound.wav";
    r = kmm({movie, wav, "--wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A WAV stream's time base is one sample, so this duration is a sample count.
    EXPECT_EQ(probeStream(wav, "audio")["duration_ts"], "16000");
    EXPECT_TRUE(vfwtest::ffmpegDecode(wav, "0:a:0", "s16le", false) == expectedTone(16000, 0, 0));
}

TEST_F(KmmSaveTest, SavesOverItsInput) {
    SKIP_WITHOUT_FFMPEG();
    // Input and output are one path, so the program has to finish reading the movie before its
    // file is replaced.
    vfwtest::RunResult r = kmm({movie, movie, "--compressor", "mpeg-4 part 2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The new codec shows that the file was replaced, and the listing that no working file stayed
    // beside it.
    EXPECT_EQ(probeStream(movie, "video")["codec_name"], "mpeg4");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"movie.avi"});
}

TEST_F(KmmSaveTest, AFailureIsOneSentenceNamingTheFile) {
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{movie, folder / "out.avi", "--compressor", "nope"},
         "no installed video compressor is called 'nope'"},
        {{movie, folder / "missing/out.avi"}, "the folder " + folder / "missing/ does not exist"},
        {{movie, folder.path()}, folder.path() + " is a folder"},
        {{folder / "absent.avi", folder / "out.avi"}, "cannot open " + folder / "absent.avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        vfwtest::RunResult r = kmm(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Exactly one line end: a second message or a usage text after the sentence would fail
        // here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"movie.avi"});
}

TEST_F(KmmSaveTest, WrongArgumentsPrintTheUsage) {
    const std::string out = folder / "out.avi";
    // Besides missing, extra and unknown arguments, these fix the limits: quality 1 and 256 are
    // refused, and so is a key frame rate of 0. Quality and key frames are refused without a
    // compressor even when their values are good, and a compressor is refused together with --wav.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {movie},
        {movie, out, "extra"},
        {movie, out, "--quality", "1"},
        {movie, out, "--quality", "256"},
        {movie, out, "--quality", "high"},
        {movie, out, "--keyframes", "0"},
        {movie, out, "--compressor"},
        {movie, out, "--bogus"},
        {movie, out, "--wav", "--compressor", "Motion JPEG"},
        {movie, out, "--quality", "20"},
        {movie, out, "--keyframes", "5"},
    };
    for (const auto& args : cases) {
        vfwtest::RunResult r = kmm(args);
        // Status 2 is for wrong arguments, 1 for a save that was asked for properly and failed.
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_NE(r.err.find("usage: kmm save IN OUT"), std::string::npos) << r.err;
    }
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"movie.avi"});
}

}  // namespace
}  // namespace savetest

#endif  // KMM_PATH
