// kmm edit as a person runs it: the file it writes read back by ffmpeg, and its failures.
#include <gtest/gtest.h>
#include <krkrn10n.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "../host/vfw/ExternalTools.h"
#include "../host/vfw/VfwTestSupport.h"
#include "EditFixture.h"

namespace {

using vfwtest::RunResult;

// Puts the path of the program in front of `args` and runs it. The tests judge the result by its
// exit status and by what it wrote to its two output streams.
RunResult kmm(const std::vector<std::string>& args) {
    std::vector<std::string> all = {KMM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return vfwtest::run(all);
}

// Works only through files and the command line, so it keeps no movie open and does not build on
// `EditTest`. Every test starts with two movies and two pictures in a folder of its own; `out` is
// only a name until the program writes it.
class KmmEditTest : public ::testing::Test {
  protected:
    // The movies differ in length on purpose of the checks: `in` has 8 frames and 6400 samples,
    // `other` 12 frames and 9600 samples. Frames 10 and 11 and samples from 8000 on exist only in
    // `other`, so finding them in the output proves where they came from.
    void SetUp() override {
        in = folder / "in.avi";
        other = folder / "other.avi";
        out = folder / "out.avi";
        ASSERT_TRUE(testmovie::write(in, {.frames = 8, .audioRate = 8000}));
        ASSERT_TRUE(testmovie::write(other, {.frames = 12, .audioRate = 8000}));
        for (auto [name, colour] : {std::pair{"red.bmp", kRed}, std::pair{"blue.bmp", kBlue}}) {
            KrBitmap bitmap = solid(32, 24, colour);
            ASSERT_EQ(KrBitmapSaveBmp(&bitmap, (folder / name).c_str()), KR_OK);
            KrBitmapFree(&bitmap);
        }
    }

    // The colour of every frame of `file` as ffmpeg decodes it; kNotSolid for a frame that is
    // not one colour.
    static std::vector<DWORD> decodedColours(const std::string& file) {
        // The decoder returns bare pixels, three bytes each, with nothing between frames, so a
        // frame is 32 * 24 * 3 = 2304 bytes and the text can be cut at multiples of that.
        std::string bytes = vfwtest::ffmpegDecode(file, "0:v:0", "rgb24", true);
        const size_t frameBytes = 32 * 24 * 3;
        std::vector<DWORD> out;
        // The condition needs a whole frame, so empty output gives an empty list and an incomplete
        // frame at the end is not counted.
        for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
            auto pixel = [&](size_t i) {
                const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at + i * 3);
                // The bytes arrive as red, green, blue and are joined in the order the colour
                // constants use: E0 10 10 gives 0xE01010, which is `kRed`.
                return static_cast<DWORD>(p[0] << 16 | p[1] << 8 | p[2]);
            };
            DWORD colour = pixel(0);
            // Once set, `kNotSolid` stays: it has bits in the top byte, which no pixel value has,
            // so no later pixel can equal it.
            for (size_t i = 1; i < 32 * 24; ++i)
                if (pixel(i) != colour) colour = kNotSolid;
            out.push_back(colour);
        }
        return out;
    }

    static std::vector<int16_t> decodedSound(const std::string& file) {
        // Samples come as two bytes each, low byte first, and are copied unchanged, which relies
        // on the host storing numbers the same way.
        std::string bytes = vfwtest::ffmpegDecode(file, "0:a:0", "s16le", false);
        std::vector<int16_t> out(bytes.size() / 2);
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }

    vfwtest::ScratchFolder folder;
    std::string in, other, out;
};

TEST_F(KmmEditTest, EditsApplyInOrderAndTheWrittenMovieHasThem) {
    SKIP_WITHOUT_FFMPEG();
    // Each option's numbers refer to the movie as the options before it left it, so changing their
    // order changes the result. The three numbers after the pasted file are the first frame, the
    // count and the position to paste at.
    RunResult r =
        kmm({"edit", in, out, "--delete", "2", "3", "--insert", "0", folder / "red.bmp",
             "--replace", "4", folder / "blue.bmp", "--paste-from", other, "10", "2", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("out.avi"), std::string::npos) << r.out;
    // Deleted 2 3 4: 0 1 5 6 7; red before 0; frame 4 (the 6) blue; 10 11 of the other movie
    // pasted before frame 1.
    const std::vector<DWORD> want = {kRed,
                                     testmovie::colourOf(10),
                                     testmovie::colourOf(11),
                                     testmovie::colourOf(0),
                                     testmovie::colourOf(1),
                                     testmovie::colourOf(5),
                                     kBlue,
                                     testmovie::colourOf(7)};
    EXPECT_EQ(decodedColours(out), want);
    // Video edits leave the sound alone.
    EXPECT_EQ(decodedSound(out), toneSamples(0, 6400));
}

TEST_F(KmmEditTest, AudioSelectionEditsTheSoundInSamples) {
    SKIP_WITHOUT_FFMPEG();
    // With `--audio` the same options count samples: the first 800 go, then 100 samples from 8000
    // on in the other movie are put in front.
    RunResult r = kmm({"edit", in, out, "--audio", "--delete", "0", "800", "--paste-from", other,
                       "8000", "100", "0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<int16_t> want = toneSamples(8000, 8100);
    // The 5600 samples that are left follow the 100 pasted ones, 5700 in all.
    for (int16_t s : toneSamples(800, 6400)) want.push_back(s);
    EXPECT_EQ(decodedSound(out), want);
    EXPECT_EQ(decodedColours(out), coloursOf(range(0, 8)));
}

TEST_F(KmmEditTest, FailuresNameTheCauseAndTheFile) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string mention;
    };
    const std::string missing = folder / "missing.avi";
    const std::string noPicture = folder / "none.bmp";
    // Status 1 is for a command that was understood but could not be carried out, and must name
    // the file; status 2 is for arguments that do not parse, and must show the usage. So -1 reads
    // as a number and fails with 1, while x fails with 2.
    const std::vector<Case> cases = {
        {{"edit", missing, out, "--delete", "0", "1"}, 1, missing},
        {{"edit", in, out, "--insert", "0", noPicture}, 1, noPicture},
        {{"edit", in, out, "--delete", "-1", "2"}, 1, in},
        {{"edit", in, out, "--paste-from", missing, "0", "1", "0"}, 1, missing},
        {{"edit", in, folder / "no-folder/out.avi", "--delete", "0", "1"}, 1, "out.avi"},
        {{"edit", in, out}, 2, "usage"},
        {{"edit", in, out, "--delete", "1"}, 2, "usage"},
        {{"edit", in, out, "--delete", "x", "1"}, 2, "usage"},
        {{"edit", in, out, "--shuffle"}, 2, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult r = kmm(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
        // A failure is one sentence.
        if (c.status == 1) {
            // Exactly one line break means the message is a single, finished line.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        // All cases share `out`, so a file left by one would also fail those after it.
        EXPECT_FALSE(std::filesystem::exists(out)) << "no output on failure";
    }
}

}  // namespace
