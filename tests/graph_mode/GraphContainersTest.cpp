// Files of every kind ffmpeg makes, opened in graph mode by name and from memory: the size and
// length they report and a play to their end.
#include <fstream>
#include <iterator>

#include "../host/vfw/ExternalTools.h"
#include "GraphFixture.h"

namespace {

struct ContainerCase {
    const char* name;
    const char* extension;
    bool video;
    bool fromMemory;  // one of the stream kinds a movie in memory is offered as
    std::vector<std::string> encode;
};

std::ostream& operator<<(std::ostream& os, const ContainerCase& c) {
    return os << c.name;
}

const ContainerCase kContainers[] = {
    {"mp4_h264_aac", "mp4", true, true, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
    {"mkv_mpeg4_vorbis", "mkv", true, false, {"-c:v", "mpeg4", "-c:a", "libvorbis"}},
    // Offered as an MPEG-1 system stream, a program stream of MPEG-2 opens too.
    {"mpeg2_program",
     "mpg",
     true,
     true,
     {"-c:v", "mpeg2video", "-r", "25", "-c:a", "mp2", "-f", "vob"}},
    {"mpeg1_system",
     "mpg",
     true,
     true,
     {"-c:v", "mpeg1video", "-r", "25", "-c:a", "mp2", "-ar", "44100", "-f", "mpeg"}},
    {"avi_mjpeg_pcm", "avi", true, true, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}},
    {"mp3", "mp3", false, true, {"-c:a", "libmp3lame"}},
    {"wav", "wav", false, true, {"-c:a", "pcm_s16le"}},
};

class GraphContainerTest : public GraphTest, public ::testing::WithParamInterface<ContainerCase> {
  protected:
    // Half a second of 64 x 48 pictures and of sound.
    bool make(const std::string& path) {
        std::vector<std::string> args = {vfwtest::ffmpegPath(), "-v", "error", "-y"};
        if (GetParam().video) {
            args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10"});
        }
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "0.5"});
        args.insert(args.end(), GetParam().encode.begin(), GetParam().encode.end());
        args.push_back(path);
        return vfwtest::run(args).status == 0;
    }

    void checkOpened() {
        EXPECT_EQ(handle.mode, 0);
        EXPECT_TRUE(handle.flags & MH_OPEN);
        if (GetParam().video) {
            EXPECT_EQ(handle.width, 64);
            EXPECT_EQ(handle.height, 48);
            // Frames: 5 at 10 per second; about 13 for the MPEG kinds, which take 25 and whose
            // length comes from time stamps of reordered pictures.
            const bool mpeg = std::string(GetParam().extension) == "mpg";
            EXPECT_NEAR(handle.length, mpeg ? 13 : 5, mpeg ? 3 : 1);
        } else {
            EXPECT_EQ(handle.width, 0);
            EXPECT_NEAR(handle.length, 500, 100);  // milliseconds, with an encoder's padding
        }
    }

    void playToTheEnd() {
        heard.clear();
        ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
        ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 3; }));
        EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_COMPLETE, MMN_STOP}));
    }
};

TEST_P(GraphContainerTest, OpensByNameAndFromMemoryAndPlaysToItsEnd) {
    SKIP_WITHOUT_FFMPEG();
    testmovie::ScratchFile media{(std::string("media.") + GetParam().extension).c_str()};
    ASSERT_TRUE(make(media.path));
    ASSERT_EQ(K_MMLoad(media.c_str(), &handle, 0), RC_OK);
    checkOpened();
    const int32_t byName = handle.length;
    playToTheEnd();
    ASSERT_EQ(K_MMFree(&handle), RC_OK);

    std::ifstream in(media.path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    const int32_t fromMemory =
        K_MMLoadMemory(bytes.data(), &handle, static_cast<int32_t>(bytes.size()));
    if (!GetParam().fromMemory) {
        // No stream kind a movie in memory is offered as names this container.
        EXPECT_EQ(fromMemory, RC_BAD_FORMAT);
        return;
    }
    ASSERT_EQ(fromMemory, RC_OK);
    checkOpened();
    EXPECT_EQ(handle.length, byName);
    playToTheEnd();
}

INSTANTIATE_TEST_SUITE_P(Files, GraphContainerTest, ::testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
