// A recording loaded at its stop into a closed handle and into one open in graph mode.
#include <host/mmsystem.h>

#include "GraphFixture.h"

namespace {

class GraphRecordingTest : public GraphTest {
  protected:
    void TearDown() override {
        K_MMStopRecord();
        GraphTest::TearDown();
    }

    // Half a second of the microphone's tone into `name` (null: a temporary file) for `target`.
    void record(MovieHandle* target, const char* name = nullptr) {
        ASSERT_TRUE(HostSetMicrophoneTone(440, 8000));
        ASSERT_EQ(K_MMStartRecord(name, target, 0, WAVE_FORMAT_4M16), RC_OK);
        for (int i = 0; i < 10; ++i) {
            HostAdvanceClock(50);
            HostAudioUpdate();
            pump();
        }
    }

    static int graphFilterCount(const MovieHandle& movie) {
        IEnumFilters* filters = nullptr;
        if (FAILED(static_cast<IGraphBuilder*>(movie.graphBuilder)->EnumFilters(&filters)))
            return -1;
        int count = 0;
        IBaseFilter* filter = nullptr;
        while (filters->Next(1, &filter, nullptr) == S_OK) {
            ++count;
            filter->Release();
        }
        filters->Release();
        return count;
    }
};

// Whether a WAV file opens in graph mode at all: the result a recording's load must give.
int32_t graphLoadOfWav(const char* path) {
    MovieHandle probe;
    K_MMInit(&probe);
    const int32_t result = K_MMLoad(path, &probe, 0);
    if (probe.flags & MH_OPEN) K_MMFree(&probe);
    return result;
}

TEST_F(GraphRecordingTest, AClosedHandleOpensTheRecordingInGraphModeAndOwnsItsFile) {
    record(&handle);
    const int32_t result = K_MMStopRecord();
    ASSERT_TRUE(handle.flags & MH_TEMPFILE);
    const std::string wav = handle.tempFileName;
    EXPECT_EQ(result, graphLoadOfWav(wav.c_str()));
    if (result == RC_OK) {
        EXPECT_EQ(handle.mode, 0);
        EXPECT_EQ(handle.width, 0);
        EXPECT_GT(handle.length, 0);  // milliseconds of sound
    } else {
        EXPECT_FALSE(handle.flags & MH_OPEN);
    }
    K_MMFree(&handle);
    EXPECT_EQ(GetFileAttributesA(wav.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(GraphRecordingTest, AGraphModeHandleTakesTheRecordingAsOneMoreSource) {
    open(soundShape());
    const int before = graphFilterCount(handle);
    testmovie::ScratchFile wav{"recorded.wav"};
    record(&handle, wav.c_str());
    const int32_t result = K_MMStopRecord();
    EXPECT_TRUE(handle.flags & MH_OPEN);       // the movie stays open whatever the recording gives
    EXPECT_FALSE(handle.flags & MH_TEMPFILE);  // a named recording is the caller's
    EXPECT_EQ(result, graphLoadOfWav(wav.c_str()));
    if (result == RC_OK) {
        EXPECT_GT(graphFilterCount(handle), before);
        // Both sources play to the end together.
        ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
        ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 3; }));
        EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_COMPLETE, MMN_STOP}));
    } else {
        // Nothing joined the graph, and the movie still plays.
        EXPECT_EQ(graphFilterCount(handle), before);
        ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
        EXPECT_EQ(K_MMIsPlaying(&handle), 1);
    }
}

}  // namespace
