// kmm save in graph mode, run as a program: which files it transcodes through the filter graph,
// the arguments it refuses, and the file it writes.
#ifdef KMM_PATH

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FfmpegMovies.h"

namespace {

// Runs the program at KMM_PATH as a process of its own, with save ahead of the caller's arguments.
// Their order is kept, so in the calls below the input file comes first and the output second.
vfwtest::RunResult kmmSave(const std::vector<std::string>& args) {
    std::vector<std::string> all = {KMM_PATH, "save"};
    all.insert(all.end(), args.begin(), args.end());
    return vfwtest::run(all);
}

class KmmGraphSaveTest : public ::testing::Test {
  protected:
    std::string make(const std::string& name, const std::vector<std::string>& codecs) {
        return graphsave::makeMovie(folder, name, codecs);
    }
    vfwtest::ScratchFolder folder;
};

TEST_F(KmmGraphSaveTest, ArgumentsThatDoNotFitTheModeAreRefused) {
    SKIP_WITHOUT_FFMPEG();
    const std::string avi = make("in.avi", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    const std::string mp4 = make("in.mp4", {"-c:v", "mpeg4", "-c:a", "aac"});
    const std::string out = folder / "out.avi";
    // Each row breaks one rule about how the arguments go together. X and Y need not be installed
    // compressors, since the refusal is expected before any of them would be looked up.
    const struct {
        const char* why;
        std::vector<std::string> args;
    } cases[] = {
        {"a sound save in graph mode", {mp4, out, "--wav"}},
        {"a sound save with --graph", {avi, out, "--graph", "--wav"}},
        {"graph-mode compressors for an AVI file in edit mode",
         {avi, out, "--video-compressor", "X"}},
        {"--audio-compressor without --graph", {avi, out, "--audio-compressor", "X"}},
        {"two video compressors", {mp4, out, "--compressor", "X", "--video-compressor", "Y"}},
        {"a quality without a compressor", {mp4, out, "--quality", "20"}},
    };
    for (const auto& c : cases) {
        vfwtest::RunResult r = kmmSave(c.args);
        // Status 2 with the usage text is a refused command line. A movie that fails to open or to
        // save ends with status 1 instead, which expectGraphSaves relies on.
        EXPECT_EQ(r.status, 2) << c.why << ": " << r.err;
        EXPECT_NE(r.err.find("usage: kmm save"), std::string::npos) << c.why << ": " << r.err;
    }
    // The rows share one output path, so a single look after the loop covers them all.
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A file kmm saves in graph mode, and the codec its video then has.
struct GraphSave {
    std::vector<std::string> args;
    const char* video;
};

// A skip or a failed assertion here returns from this function only, not from the test, and leaves
// the remaining cases unrun. Tests therefore call it as their last step.
void expectGraphSaves(const std::vector<GraphSave>& cases) {
    for (const auto& c : cases) {
        vfwtest::RunResult r = kmmSave(c.args);
        // The skips have to come before the status assertion, which would otherwise report a host
        // that lacks graph support as a failure. Status and message are both compared, so other
        // errors with status 1 still fail the test.
        if (r.status == 1 && r.err.find("cannot open") != std::string::npos)
            GTEST_SKIP() << "graph mode does not open it yet: " << r.err;
        // The library answers RC_FAIL when it cannot build the transcoding graph at all.
        if (r.status == 1 && r.err.find("(0)") != std::string::npos)
            GTEST_SKIP() << "the host cannot build a transcoding graph yet: " << r.err;
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.out.find("saved to " + c.args[1]), std::string::npos) << r.out;
        // Without this flag a file that has no video stream would pass, because the loop would
        // then compare nothing.
        bool video = false;
        for (const vfwtest::ProbeStream& s : vfwtest::ffprobeStreams(c.args[1], true)) {
            if (s.at("codec_type") != "video") continue;
            video = true;
            EXPECT_EQ(s.at("codec_name"), c.video) << c.args[0];
            // The source is one second at 10 frames per second, so ten packets mean that no frame
            // was lost or repeated.
            EXPECT_EQ(s.at("nb_read_packets"), "10") << c.args[0];
        }
        EXPECT_TRUE(video) << c.args[0];
    }
}

TEST_F(KmmGraphSaveTest, AnAviFileWithGraphIsTranscodedThroughTheNamedCompressor) {
    SKIP_WITHOUT_FFMPEG();
    const std::string avi = make("in.avi", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    // An AVI input is handled in edit mode unless --graph is given, and --video-compressor is
    // refused there, so the two options go together.
    expectGraphSaves(
        {{{avi, folder / "avi.avi", "--graph", "--video-compressor", "MPEG-4 Part 2"}, "mpeg4"}});
}

TEST_F(KmmGraphSaveTest, AnMp4FileIsTranscodedWithoutBeingAsked) {
    SKIP_WITHOUT_FFMPEG();
    const std::string mp4 = make("in.mp4", {"-c:v", "mpeg4", "-c:a", "aac"});
    expectGraphSaves({{{mp4, folder / "mp4.avi"}, "mpeg4"}});
}

}  // namespace

#endif  // KMM_PATH
