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

TEST_F(GraphRecordingTest, AClosedHandleOpensTheRecordingInGraphModeAndOwnsItsFile) {
    record(&handle);
    ASSERT_EQ(K_MMStopRecord(), RC_OK);
    ASSERT_TRUE(handle.flags & MH_TEMPFILE);
    const std::string wav = handle.tempFileName;
    EXPECT_EQ(handle.mode, 0);
    EXPECT_TRUE(handle.flags & MH_OPEN);
    EXPECT_EQ(handle.width, 0);
    EXPECT_NEAR(handle.length, 500, 50);  // milliseconds of sound
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 3; }));
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_COMPLETE, MMN_STOP}));
    K_MMFree(&handle);
    EXPECT_EQ(GetFileAttributesA(wav.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(GraphRecordingTest, AGraphModeHandleTakesTheRecordingAsOneMoreSource) {
    open(soundShape());
    const int before = graphFilterCount(handle);
    testmovie::ScratchFile wav{"recorded.wav"};
    record(&handle, wav.c_str());
    ASSERT_EQ(K_MMStopRecord(), RC_OK);
    EXPECT_TRUE(handle.flags & MH_OPEN);
    EXPECT_FALSE(handle.flags & MH_TEMPFILE);  // a named recording is the caller's
    EXPECT_GT(graphFilterCount(handle), before);
    // Both sources play to the end together.
    ASSERT_EQ(K_MMPlay(&handle, nullptr), RC_OK);
    ASSERT_TRUE(pumpUntil([&] { return heard.size() >= 3; }));
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PLAY, MMN_COMPLETE, MMN_STOP}));
}

}  // namespace
