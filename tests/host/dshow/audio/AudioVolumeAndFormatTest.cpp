// IBasicAudio of the audio renderer (reached through the graph) scales the samples the speaker
// plays; values out of range are refused. Types the renderer cannot play are refused at
// connection.
#include "AudioGraphFixture.h"

#include <cmath>

namespace {

constexpr DWORD kRate = 8000;

// At -10000 and below the expected factor is exactly zero, where the formula alone would still
// give 0.00001. This also covers a volume and balance that together go below -10000.
double factor(LONG hundredthsDb) {
    return hundredthsDb <= -10000 ? 0.0 : std::pow(10.0, hundredthsDb / 2000.0);
}

}  // namespace

TEST_F(AudioGraphTest, VolumeAndBalanceScaleThePlayedSamples) {
    struct Case {
        LONG volume;
        LONG balance;
        double left;  // factors the speaker's samples show
        double right;
    };
    // Balance only ever lowers one side: negative values lower the right, positive ones the left,
    // and the other keeps the plain volume. With volume -1000 and balance 10000 the left comes to
    // -11000, which is silence, while the right stays at -1000.
    const Case cases[] = {
        {0, 0, 1.0, 1.0},
        {-600, 0, factor(-600), factor(-600)},
        {0, -2000, 1.0, factor(-2000)},
        {0, 3000, factor(-3000), 1.0},
        {-1000, 10000, 0.0, factor(-1000)},
        {-10000, 0, 0.0, 0.0},
    };
    auto audio = query<IBasicAudio>(graph.get(), IID_IBasicAudio);
    ASSERT_TRUE(audio);
    ASSERT_EQ(connect(2, kRate, {{0, 400, 0}}), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " balance " << c.balance);
        // Both are set while the graph is stopped, before prerollAll lets the source push, so the
        // whole stream is played with one pair of factors.
        ASSERT_EQ(audio->put_Volume(c.volume), S_OK);
        ASSERT_EQ(audio->put_Balance(c.balance), S_OK);
        LONG volume = 1, balance = 1;
        EXPECT_EQ(audio->get_Volume(&volume), S_OK);
        EXPECT_EQ(audio->get_Balance(&balance), S_OK);
        EXPECT_EQ(volume, c.volume);
        EXPECT_EQ(balance, c.balance);
        LONGLONG start = 0;
        auto seeking = query<IMediaSeeking>(graph.get(), IID_IMediaSeeking);
        // Each round plays the same 400 frames. Without the seek a later round would go on from
        // where the last one stopped, at the end of the stream.
        seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                              AM_SEEKING_NoPositioning);
        prerollAll();
        ASSERT_EQ(control->Run(), S_OK);
        advance(50);
        const std::vector<int16_t> played = speakerSamples();
        // 50 ms at 8 frames per ms is 400 frames, or 800 samples for two channels. The exact size
        // also shows that nothing from the previous round is still counted.
        ASSERT_EQ(played.size(), 800u);
        for (size_t f = 0; f < 400; ++f) {
            ASSERT_NEAR(played[2 * f], toneAt(f, 0) * c.left, 1.0) << "frame " << f;
            // One step of tolerance leaves the rounding of the scaled sample open.
            ASSERT_NEAR(played[2 * f + 1], toneAt(f, 1) * c.right, 1.0) << "frame " << f;
        }
        ASSERT_EQ(control->Stop(), S_OK);
    }
}

TEST_F(AudioGraphTest, VolumeAndBalanceOutOfRangeAreRefused) {
    auto audio = query<IBasicAudio>(renderer.get(), IID_IBasicAudio);
    ASSERT_TRUE(audio);
    // Values other than zero, so that a refused call that reset or overwrote them would show in
    // the checks below.
    ASSERT_EQ(audio->put_Volume(-2500), S_OK);
    ASSERT_EQ(audio->put_Balance(700), S_OK);
    // Volume runs from -10000 to 0 and cannot amplify, so 1 is already refused, and so is 10000,
    // which is a valid balance.
    for (LONG volume : {1, -10001, 10000})
        EXPECT_EQ(audio->put_Volume(volume), E_INVALIDARG) << volume;
    for (LONG balance : {10001, -10001})
        EXPECT_EQ(audio->put_Balance(balance), E_INVALIDARG) << balance;
    LONG volume = 0, balance = 0;
    EXPECT_EQ(audio->get_Volume(&volume), S_OK);
    EXPECT_EQ(audio->get_Balance(&balance), S_OK);
    EXPECT_EQ(volume, -2500) << "a refused value changes nothing";
    EXPECT_EQ(balance, 700);
    EXPECT_EQ(audio->get_Volume(nullptr), E_POINTER);
    EXPECT_EQ(audio->get_Balance(nullptr), E_POINTER);
}

TEST_F(AudioGraphTest, TypesThatCannotPlayAreRefused) {
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        size_t bytes;
    };
    // Starts from a stereo 16-bit format and changes one field. A change may break more than one
    // rule: with no channels, the block align no longer agrees either.
    auto with = [](auto change) {
        WAVEFORMATEX wf = pcmFormat(2, kRate);
        change(wf);
        return wf;
    };
    const Case cases[] = {
        {"12-bit samples", with([](WAVEFORMATEX& f) { f.wBitsPerSample = 12; }),
         sizeof(WAVEFORMATEX)},
        {"block align not channels times sample size",
         with([](WAVEFORMATEX& f) { f.nBlockAlign = 3; }), sizeof(WAVEFORMATEX)},
        {"no channels", with([](WAVEFORMATEX& f) { f.nChannels = 0; }), sizeof(WAVEFORMATEX)},
        {"no rate", with([](WAVEFORMATEX& f) { f.nSamplesPerSec = 0; }), sizeof(WAVEFORMATEX)},
        {"byte rate that disagrees", with([](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 1; }),
         sizeof(WAVEFORMATEX)},
        {"format block cut short", pcmFormat(2, kRate), sizeof(WAVEFORMATEX) - 4},
        {"extra bytes beyond the block", with([](WAVEFORMATEX& f) { f.cbSize = 40; }),
         sizeof(WAVEFORMATEX)},
        {"compressed sound", with([](WAVEFORMATEX& f) { f.wFormatTag = WAVE_FORMAT_MPEGLAYER3; }),
         sizeof(WAVEFORMATEX)},
        {"float of 16 bits", with([](WAVEFORMATEX& f) { f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT; }),
         sizeof(WAVEFORMATEX)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept out of the fixture's source member, so TearDown does not release it; the loop does
        // so itself at its end.
        auto* src = new PcmSource(2, kRate, {{0, 80, 0}});
        src->setType(c.format, c.bytes);
        ASSERT_EQ(graph->AddFilter(src->filter(), u"refused"), S_OK);
        EXPECT_TRUE(FAILED(graph->ConnectDirect(src->pin(), rendererPin(), nullptr)));
        IPin* peer = nullptr;
        // A failed connection must leave the renderer's pin free, or the next case would be
        // refused for being connected already and prove nothing about its format.
        EXPECT_EQ(rendererPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
        graph->RemoveFilter(src->filter());
        src->filter()->Release();
    }
}

TEST_F(AudioGraphTest, NoDeviceRefusesTheConnection) {
    // The renderer was already created in SetUp with the virtual device, so it is the connection
    // that has to notice there is no device. TearDown restores the backend.
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_NONE), HOST_AUDIO_NONE);
    EXPECT_TRUE(FAILED(connect(2, kRate, {{0, 80, 0}})));
}

TEST_F(AudioGraphTest, EightBitMonoIsScaledAboutItsMiddleValueAndCompletesAfterItPlayed) {
    // The source has no chunks and serves only as the connected peer; the test hands over the data
    // itself. Storing it in source leaves its release to TearDown.
    auto* src = new PcmSource(1, kRate, {});
    src->setType(pcmFormat(1, kRate, 8));
    source = src;
    ASSERT_EQ(graph->AddFilter(src->filter(), u"8-bit"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(src->pin(), rendererPin(), nullptr), S_OK);
    auto audio = query<IBasicAudio>(renderer.get(), IID_IBasicAudio);
    ASSERT_EQ(audio->put_Volume(-600), S_OK);
    ASSERT_EQ(audio->put_Balance(-10000), S_OK);  // no second channel to lower
    // The renderer alone, fed one sample by the test.
    auto input = query<IMemInputPin>(rendererPin(), IID_IMemInputPin);
    ASSERT_EQ(renderer->Pause(), S_OK);
    FILTER_STATE state = State_Stopped;
    // With a time-out of 0 the call reports at once that the pause is not complete, yet already
    // names Paused as the state. The first sample completes it, as the second GetState below
    // shows.
    EXPECT_EQ(renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE) << "no sample yet";
    EXPECT_EQ(state, State_Paused);
    Ref<IMemAllocator> allocator;
    ASSERT_EQ(input->GetAllocator(allocator.put()), S_OK);
    // The allocator hands out buffers only once it is committed.
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The middle value, both extremes and one value on each side. At -600, 28 becomes about 128 -
    // 100 * 0.501 = 77.9, while 128 has to stay as it is.
    const BYTE values[] = {128, 255, 0, 200, 28};
    for (int i = 0; i < 80; ++i) data[i] = values[i % 5];
    // One byte is one frame here, so 80 bytes last 10 ms at 8000 frames per second, matching the
    // stop time set below.
    sample->SetActualDataLength(80);
    REFERENCE_TIME start = 0, stop = 10 * kMs;
    sample->SetTime(&start, &stop);
    EXPECT_EQ(input->Receive(sample), S_OK);
    sample->Release();
    EXPECT_EQ(renderer->GetState(0, &state), S_OK);
    // The end of the stream comes while paused: completion waits for the device to play it.
    EXPECT_EQ(rendererPin()->EndOfStream(), S_OK);
    ASSERT_EQ(renderer->Run(0), S_OK);
    // After 9 ms 72 of the 80 frames have played, so completion must not have come; the next
    // millisecond plays the rest.
    advance(9);
    EXPECT_FALSE(completed());
    advance(1);
    EXPECT_TRUE(completed());
    // Read as bytes, since speakerSamples would join two 8-bit samples into one value.
    std::vector<BYTE> played(HostGetSpeakerPlayedSize());
    HostGetSpeakerPlayed(played.data(), 0, static_cast<DWORD>(played.size()));
    ASSERT_EQ(played.size(), 80u);
    for (int i = 0; i < 80; ++i)
        ASSERT_NEAR(played[i], 128 + (values[i % 5] - 128) * factor(-600), 1.0) << i;
    // The test paused and ran the renderer directly, not through the graph's control, so it stops
    // it directly too.
    ASSERT_EQ(renderer->Stop(), S_OK);
}
