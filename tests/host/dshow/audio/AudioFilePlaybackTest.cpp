// A file's sound through the stock filters: an AVI file of PCM sound made by ffmpeg, rendered by
// the graph (file source, AVI splitter, audio renderer), plays on the virtual speaker exactly as
// ffmpeg decodes it, and completes.
#include <filesystem>

#include "AudioGraphFixture.h"
#include "ExternalTools.h"
#include "TestMovie.h"

TEST_F(AudioGraphTest, AnAviFilesSoundPlaysAsFfmpegDecodesIt) {
    SKIP_WITHOUT_FFMPEG();
    const std::string movie = testmovie::scratchPath("sound.avi");
    const std::string raw = testmovie::scratchPath("sound.raw");
    auto made = vfwtest::run({vfwtest::ffmpegPath(), "-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=11025", "-t", "0.3", "-ac", "2",
                              "-c:a", "pcm_s16le", movie});
    ASSERT_EQ(made.status, 0) << made.err;
    auto decoded =
        vfwtest::run({vfwtest::ffmpegPath(), "-v", "error", "-y", "-i", movie, "-f", "s16le", raw});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    std::vector<int16_t> expected(std::filesystem::file_size(raw) / 2);
    FILE* f = std::fopen(raw.c_str(), "rb");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fread(expected.data(), 2, expected.size(), f), expected.size());
    std::fclose(f);
    ASSERT_FALSE(expected.empty());

    // The graph makes its own renderer.
    ASSERT_EQ(graph->RemoveFilter(renderer.get()), S_OK);
    const std::u16string name(movie.begin(), movie.end());
    ASSERT_EQ(graph->RenderFile(name.c_str(), nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    OAFilterState state = 0;
    ASSERT_EQ(control->GetState(INFINITE, &state), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // The splitter reads on its own thread: time moves in small steps until the end.
    bool done = false;
    for (int i = 0; i < 200 && !done; ++i) {
        advance(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done = completed();
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(speakerSamples(), expected);
    std::filesystem::remove(movie);
    std::filesystem::remove(raw);
}
