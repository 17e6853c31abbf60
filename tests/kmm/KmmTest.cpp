// kmm as a person runs it: movies made by ffmpeg while the test runs, the tool's exit status and
// the sentences it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "KmmSupport.h"

namespace {

using kmmtest::kmm;
using vfwtest::RunResult;

class KmmTest : public ::testing::Test {
  protected:
    // A short MPEG-4 movie, and copies of it with an unknown codec code and with noise frames.
    void SetUp() override {
        if (!vfwtest::haveFfmpeg()) return;
        movie = folder / "movie.avi";
        ASSERT_TRUE(vfwtest::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=80x60:rate=25", "-frames:v",
                                     "12", "-c:v", "mpeg4", movie}));
        std::vector<uint8_t> bytes = vfwtest::readBytes(movie);
        std::vector<uint8_t> unknown = bytes;
        for (size_t at = 0; (at = vfwtest::findFourcc(unknown, "FMP4", at)) != std::string::npos;)
            std::memcpy(&unknown[at], "QQQQ", 4);
        vfwtest::writeBytes(folder / "unknown.avi", unknown);
        std::vector<uint8_t> noise = bytes;
        size_t at = vfwtest::findFourcc(noise, "movi");
        ASSERT_NE(at, std::string::npos);
        while ((at = vfwtest::findFourcc(noise, "00dc", at + 4)) != std::string::npos &&
               at + 8 <= noise.size()) {
            uint32_t size = vfwtest::rd32(&noise[at + 4]);
            for (uint32_t i = 0; i < size && at + 8 + i < noise.size(); ++i)
                noise[at + 8 + i] = static_cast<uint8_t>(i * 37 + 11);
        }
        vfwtest::writeBytes(folder / "noise.avi", noise);
    }
    vfwtest::ScratchFolder folder;
    std::string movie;
};

TEST_F(KmmTest, PlayCountsThePicturesPainted) {
    SKIP_WITHOUT_FFMPEG();
    RunResult r = kmm({"play", movie});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string marker = "the window showed ";
    size_t at = r.out.find(marker);
    ASSERT_NE(at, std::string::npos) << r.out;
    int shown = std::atoi(r.out.c_str() + at + marker.size());
    // Played in real time, late pictures are dropped: on a busy machine any number of the 12 may
    // be, except the first (the player's smoothness is measured by the benchmarks, not here).
    EXPECT_GE(shown, 1) << r.out;
    EXPECT_LE(shown, 12) << r.out;
}

TEST_F(KmmTest, AMovieThatCannotBeDecodedFailsNamingItsCodec) {
    SKIP_WITHOUT_FFMPEG();
    RunResult unknown = kmm({"play", folder / "unknown.avi"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no installed codec decompresses its video, 'QQQQ'"),
              std::string::npos)
        << unknown.err;
    RunResult noise = kmm({"play", folder / "noise.avi"});
    EXPECT_EQ(noise.status, 1);
    EXPECT_NE(noise.err.find("cannot be decoded by 'FMP4' (MPEG-4 Part 2)"), std::string::npos)
        << noise.err;
    RunResult grab = kmm({"grab", folder / "unknown.avi", "3", folder / "out.bmp"});
    EXPECT_EQ(grab.status, 1);
    EXPECT_NE(grab.err.find("'QQQQ'"), std::string::npos) << grab.err;
    RunResult thumbs = kmm({"thumbs", folder / "unknown.avi", folder / "sheet.png"});
    EXPECT_EQ(thumbs.status, 1);
    EXPECT_NE(thumbs.err.find("no installed codec decompresses its video, 'QQQQ'"),
              std::string::npos)
        << thumbs.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "sheet.png")) << "no sheet of missing pictures";
}

TEST_F(KmmTest, ADamagedAviFileGivesTheLibrarysResultAsASentence) {
    // Looks like an AVI file (RIFF, AVI ) but holds nothing a reader can use.
    std::vector<uint8_t> damaged = {'R', 'I', 'F', 'F', 200, 0, 0, 0, 'A', 'V', 'I', ' '};
    damaged.resize(208, 0x5A);
    vfwtest::writeBytes(folder / "damaged.avi", damaged);
    RunResult grab = kmm({"grab", folder / "damaged.avi", "0", folder / "out.bmp"});
    EXPECT_EQ(grab.status, 1);
    EXPECT_TRUE(std::regex_match(kmmtest::firstLine(grab.err),
                                 std::regex("kmm: cannot open .*damaged\\.avi: [a-z][a-z ,]+")))
        << "a sentence, not a code: " << grab.err;
    RunResult info = kmm({"info", folder / "damaged.avi"});
    EXPECT_EQ(info.status, 1);
    EXPECT_TRUE(std::regex_search(kmmtest::firstLine(info.err),
                                  std::regex("kmm: cannot open .*damaged\\.avi: ")))
        << info.err;
}

TEST_F(KmmTest, CodecsListsTheVideoCodecs) {
    RunResult r = kmm({"codecs"});
    ASSERT_EQ(r.status, 0);
    for (const char* line : {"  MJPG  Motion JPEG\n", "  H264  H.264\n",
                             "  ZMBV  Zip Motion Blocks\n", "  mrle  Microsoft RLE\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    // The audio codec manager's tags after the video codecs.
    EXPECT_NE(r.out.find("audio codecs ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  0x0011  "), std::string::npos) << "IMA ADPCM\n" << r.out;
    EXPECT_GT(r.out.find("audio codecs"), r.out.find("mrle"));
    // Decode-only codes come after the compressors.
    EXPECT_LT(r.out.find("MJPG"), r.out.find("decompress only"));
    EXPECT_GT(r.out.find("mrle"), r.out.find("decompress only"));
}

}  // namespace
