// The sound a graph-mode movie plays: every sample of its audio stream on the virtual speaker,
// in order, for a movie opened by name and for the same bytes from memory.
#include <host/mmsystem.h>

#include <fstream>
#include <iterator>

#include "GraphFixture.h"

namespace {

class GraphSoundTest : public GraphTest {
  protected:
    // Plays the open movie to its end and returns what the speaker heard as 16-bit samples since
    // the movie opened it.
    std::vector<int16_t> playAndHear() {
        EXPECT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
        EXPECT_TRUE(pumpUntil([&] { return heard.size() >= 3; }));
        std::vector<int16_t> samples(HostGetSpeakerPlayedSize() / 2);
        HostGetSpeakerPlayed(samples.data(), 0, static_cast<DWORD>(samples.size() * 2));
        return samples;
    }

    // "" when `played` holds the movie's `count` samples in order (after any leading silence).
    static std::string holdsTheTone(const std::vector<int16_t>& played, int count) {
        size_t start = 0;
        while (start < played.size() && played[start] != testmovie::sampleOf(0)) ++start;
        if (start + static_cast<size_t>(count) > played.size())
            return "only " + std::to_string(played.size()) + " samples played";
        for (int i = 0; i < count; ++i)
            if (played[start + static_cast<size_t>(i)] != testmovie::sampleOf(i))
                return "sample " + std::to_string(i) + " differs";
        return "";
    }
};

TEST_F(GraphSoundTest, EverySampleReachesTheSpeakerByNameAndFromMemory) {
    open(soundShape());
    std::vector<int16_t> played = playAndHear();
    WAVEFORMATEX format{};
    ASSERT_TRUE(HostGetSpeakerFormat(&format));
    ASSERT_EQ(format.nChannels, 1);
    ASSERT_EQ(format.wBitsPerSample, 16);
    ASSERT_EQ(format.nSamplesPerSec, 8000u);
    EXPECT_EQ(holdsTheTone(played, 8000), "");
    ASSERT_EQ(K_MMFree(&handle), RC_OK);

    std::ifstream in(file.path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    ASSERT_EQ(K_MMLoadMemory(bytes.data(), &handle, static_cast<int32_t>(bytes.size())), RC_OK);
    heard.clear();
    EXPECT_EQ(holdsTheTone(playAndHear(), 8000), "");
}

}  // namespace
