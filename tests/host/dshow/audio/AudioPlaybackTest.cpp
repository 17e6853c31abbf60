// The audio renderer plays what its source pushes, on the virtual speaker: every frame in
// stream-time order, gaps as silence, overlaps trimmed; pause holds the sound, a seek flushes it
// and plays from the new place; EC_COMPLETE comes once the device has played the last frame.
#include "AudioGraphFixture.h"

#include <cmath>

namespace {

constexpr DWORD kRate = 8000;
constexpr int kFramesPerMs = kRate / 1000;

// The frames the speaker should hold: tone frames [first, first + frames), or silence.
struct Expected {
    int64_t first;  // -1 for silence
    int64_t frames;
};

void expectPlayed(const std::vector<int16_t>& played, const std::vector<Expected>& parts) {
    size_t at = 0;
    for (const Expected& part : parts) {
        for (int64_t f = 0; f < part.frames; ++f, at += 2) {
            ASSERT_LT(at + 1, played.size()) << "the speaker played too little";
            const int16_t left = part.first < 0 ? 0 : toneAt(part.first + f, 0);
            const int16_t right = part.first < 0 ? 0 : toneAt(part.first + f, 1);
            ASSERT_EQ(played[at], left) << "frame " << at / 2;
            ASSERT_EQ(played[at + 1], right) << "frame " << at / 2;
        }
    }
    EXPECT_EQ(played.size(), at) << "the speaker played more than the stream";
}

std::vector<PcmChunk> contiguous(int chunks, int64_t frames) {
    std::vector<PcmChunk> out;
    for (int i = 0; i < chunks; ++i) out.push_back({i * frames, frames, i * frames});
    return out;
}

}  // namespace

TEST_F(AudioGraphTest, PlaysTheStreamWithGapsAsSilenceAndOverlapsTrimmed) {
    const std::vector<PcmChunk> chunks = {
        {0, 400, 0},        // 0 .. 50 ms
        {400, 400, 800},    // starts 50 ms after the last one ended: silence between
        {600, 400, 1000},   // starts 200 frames before the last one ended: those are left out
        {1000, 200, 1403},  // 3 frames late, less than a millisecond: plays on without a gap
    };
    ASSERT_EQ(connect(2, kRate, chunks), S_OK);
    prerollAll();
    EXPECT_EQ(HostGetSpeakerPlayedSize(), 0u) << "a paused renderer plays nothing";
    ASSERT_EQ(control->Run(), S_OK);
    for (int i = 0; i < 20; ++i) advance(10);
    expectPlayed(speakerSamples(), {{0, 400}, {-1, 400}, {400, 400}, {800, 200}, {1000, 200}});
    EXPECT_TRUE(completed());
    EXPECT_EQ(HostGetSpeakerUnderruns(), 0u);
}

TEST_F(AudioGraphTest, CompletesOnlyOnceTheDeviceHasPlayedTheLastFrame) {
    ASSERT_EQ(connect(2, kRate, contiguous(2, 400)), S_OK);  // 100 ms
    prerollAll();
    ASSERT_EQ(control->Run(), S_OK);
    // End of stream came long ago; the sound is still playing.
    advance(99);
    EXPECT_FALSE(completed());
    EXPECT_EQ(HostGetSpeakerPlayedSize(), 99u * kFramesPerMs * 4);
    advance(1);
    EXPECT_TRUE(completed());
    expectPlayed(speakerSamples(), {{0, 800}});
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(0, &code), S_OK);
}

TEST_F(AudioGraphTest, PauseHoldsTheSoundAndRunGoesOnFromThere) {
    ASSERT_EQ(connect(2, kRate, contiguous(3, 400)), S_OK);  // 150 ms
    prerollAll();
    ASSERT_EQ(control->Run(), S_OK);
    advance(50);
    ASSERT_EQ(control->Pause(), S_OK);
    advance(100);
    EXPECT_EQ(HostGetSpeakerPlayedSize(), 400u * 4) << "paused, the device plays nothing";
    EXPECT_FALSE(completed());
    ASSERT_EQ(control->Run(), S_OK);
    advance(100);
    expectPlayed(speakerSamples(), {{0, 1200}});
    EXPECT_TRUE(completed());
}

TEST_F(AudioGraphTest, StopResetsTheDeviceAndAReplayStartsAgain) {
    ASSERT_EQ(connect(2, kRate, contiguous(4, 400)), S_OK);  // 200 ms
    prerollAll();
    ASSERT_EQ(control->Run(), S_OK);
    advance(50);
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(HostIsSpeakerOpen());
    advance(100);
    expectPlayed(speakerSamples(), {{0, 400}});
    EXPECT_FALSE(completed());
    // Stopped at 50 ms, the graph plays on from there.
    prerollAll();
    ASSERT_EQ(control->Run(), S_OK);
    advance(150);
    expectPlayed(speakerSamples(), {{400, 1200}});
    EXPECT_TRUE(completed());
}

TEST_F(AudioGraphTest, SeekFlushesWhatWasQueuedAndPlaysFromTheNewPosition) {
    ASSERT_EQ(connect(2, kRate, contiguous(6, 400)), S_OK);  // 300 ms
    prerollAll();
    ASSERT_EQ(control->Run(), S_OK);
    advance(50);
    auto seeking = query<IMediaSeeking>(graph.get(), IID_IMediaSeeking);
    ASSERT_TRUE(seeking);
    auto clock = query<IReferenceClock>(renderer.get(), IID_IReferenceClock);
    REFERENCE_TIME before = 0, after = 0;
    clock->GetTime(&before);
    LONGLONG to = 200 * kMs;
    ASSERT_EQ(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                    AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_TRUE(eventually([&] { return source->finished(); }));
    clock->GetTime(&after);
    EXPECT_GE(after, before);
    advance(100);
    // The 50 ms before the seek, then the stream from 200 ms to its end.
    expectPlayed(speakerSamples(), {{0, 400}, {1600, 800}});
    EXPECT_TRUE(completed());
}

TEST_F(AudioGraphTest, RenderChoosesTheAudioRendererForPcm) {
    ASSERT_EQ(graph->RemoveFilter(renderer.get()), S_OK);
    source = new PcmSource(2, kRate, contiguous(1, 400));
    ASSERT_EQ(graph->AddFilter(source->filter(), u"source"), S_OK);
    ASSERT_EQ(graph->Render(source->pin()), S_OK);
    IPin* peer = nullptr;
    ASSERT_EQ(source->pin()->ConnectedTo(&peer), S_OK);
    PIN_INFO info{};
    peer->QueryPinInfo(&info);
    peer->Release();
    ASSERT_TRUE(info.pFilter);
    CLSID id = GUID_NULL;
    info.pFilter->GetClassID(&id);
    info.pFilter->Release();
    EXPECT_TRUE(IsEqualCLSID(id, CLSID_DSoundRender));
}

TEST_F(AudioGraphTest, AGapOfHoursIsHeardAsTenSecondsOfSilenceAndTheStreamGoesOn) {
    // The second sample's time stamp is an hour late, as a damaged file's may be; the third
    // follows it.
    const int64_t hour = int64_t{3600} * kRate;
    ASSERT_EQ(connect(2, kRate, {{0, 400, 0}, {400, 400, hour}, {800, 400, hour + 400}}), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    ASSERT_EQ(control->Run(), S_OK);
    bool done = false;
    for (int i = 0; i < 400 && !done; ++i) {
        // The renderer refills the device as it plays: give its thread a moment each step.
        advance(50);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        done = completed();
    }
    EXPECT_TRUE(done);
    expectPlayed(speakerSamples(), {{0, 400}, {-1, 10 * kRate}, {400, 800}});
}

// At a rate other than 1 the sound lasts its span of stream time: at 2 every other frame plays,
// at 0.5 every frame and, between each two, the middle of them, joined smoothly across samples.
struct RateCase {
    double rate;
    int64_t played;  // frames the speaker should hold
};

class AudioRateTest : public AudioGraphTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AudioRateTest, TheSoundIsResampledToLastItsStreamTime) {
    const RateCase c = GetParam();
    ASSERT_EQ(connect(2, kRate, contiguous(4, 400)), S_OK);  // 1600 frames, 200 ms
    source->setRate(c.rate);
    prerollAll();
    ASSERT_EQ(control->Run(), S_OK);
    for (int i = 0; i < 60; ++i) advance(10);
    const std::vector<int16_t> played = speakerSamples();
    ASSERT_EQ(static_cast<int64_t>(played.size()), 2 * c.played);
    for (int64_t j = 0; j < c.played; ++j) {
        const double x = static_cast<double>(j) * c.rate;
        const auto i = static_cast<int64_t>(x);
        for (int ch = 0; ch < 2; ++ch) {
            const double a = toneAt(i, ch), b = toneAt(i + 1, ch);
            const auto want = static_cast<int16_t>(std::lround(a + (b - a) * (x - i)));
            ASSERT_EQ(played[2 * j + ch], want) << "frame " << j << " channel " << ch;
        }
    }
    EXPECT_TRUE(completed());
    EXPECT_EQ(HostGetSpeakerUnderruns(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioRateTest,
                         ::testing::Values(RateCase{2.0, 800}, RateCase{0.5, 3199}));
