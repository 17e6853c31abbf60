// Wave output for edit-mode playback on the virtual speaker and the manual clock: what is
// played, how the ring of buffers is fed, the audio clock, and the ends of a playing period.
#include <gtest/gtest.h>

#include <thread>

#include "AudioTestSupport.h"
#include "audio/WaveOutput.h"

namespace {

using namespace audiotest;

class WaveOutputTest : public VirtualAudioTest {
  protected:
    void TearDown() override {
        kmm::stopAudio();
        VirtualAudioTest::TearDown();
    }

    // Plays until the device has closed by itself (or `limitMs` of clock time passed).
    void playToEnd(DWORD stepMs = 20, DWORD limitMs = 60000) {
        for (DWORD t = 0; t < limitMs && HostIsSpeakerOpen(); t += stepMs) advance(stepMs);
    }
};

TEST_F(WaveOutputTest, ARangePlaysExactlyItsSamples) {
    StreamShape shape;
    shape.length = 8000;  // one second of 8000 Hz 16-bit mono
    FakeAudioStream stream(shape);
    ASSERT_EQ(kmm::startAudio(&stream, 1234, 7000), 1);
    EXPECT_TRUE(HostIsSpeakerOpen());
    WAVEFORMATEX played{};
    ASSERT_TRUE(HostGetSpeakerFormat(&played));
    EXPECT_EQ(played.nSamplesPerSec, 8000u);
    EXPECT_EQ(played.nChannels, 1);
    EXPECT_EQ(played.wBitsPerSample, 16);

    playToEnd();
    EXPECT_FALSE(HostIsSpeakerOpen()) << "the natural end closes the device";
    EXPECT_EQ(speakerPlayed(), stream.bytesOf(1234, 7000));
    EXPECT_EQ(HostGetSpeakerUnderruns(), 0u) << "the ring is refilled before the device waits";
    EXPECT_EQ(kmm::audioClock(), -1);
    EXPECT_EQ(stream.references(), 1u) << "the stream is let go at the end";
}

TEST_F(WaveOutputTest, EightBuffersOfTheSuggestedSizeAreQueuedBeforeTheDeviceStarts) {
    struct Case {
        DWORD suggested;
        DWORD expectedBufferBytes;
    } cases[] = {
        {0, 1024},            // none suggested
        {0x80000000u, 1024},  // negative as a signed size
        {2000, 2000},
        {1001, 1000},  // whole samples only: 500 of 2 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suggested);
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
        StreamShape shape;
        shape.suggestedBufferSize = c.suggested;
        shape.length = 40000;
        FakeAudioStream stream(shape);
        ASSERT_EQ(kmm::startAudio(&stream, 0, 40000), 1);
        // Without the notifications handled nothing is refilled: the device plays what was
        // queued at the start and runs dry.
        HostAdvanceClock(5000);
        HostAudioUpdate();
        EXPECT_EQ(HostGetSpeakerPlayedSize(), 8 * c.expectedBufferBytes);
        // Handling them refills the ring, and the rest plays in order.
        pumpMessages();
        playToEnd();
        EXPECT_EQ(speakerPlayed(), stream.bytesOf(0, 40000));
        kmm::stopAudio();
    }
}

TEST_F(WaveOutputTest, AStreamWithoutASampleSizeIsReadOneSampleAtATime) {
    StreamShape shape;
    shape.sampleSize = 0;
    shape.variableBytes = 100;
    shape.length = 50;
    FakeAudioStream stream(shape);
    ASSERT_EQ(kmm::startAudio(&stream, 0, 50), 1);
    HostAdvanceClock(5000);
    HostAudioUpdate();
    EXPECT_EQ(HostGetSpeakerPlayedSize(), 8u * 100u) << "one sample in each of the 8 buffers";
    pumpMessages();
    playToEnd();
    EXPECT_EQ(speakerPlayed(), stream.bytesOf(0, 50));
}

TEST_F(WaveOutputTest, TheClockFollowsTheDevicePositionFromTheRangeStart) {
    StreamShape shape;
    shape.length = 16000;
    FakeAudioStream stream(shape);
    // Sample 800 is 100 ms into the stream.
    ASSERT_EQ(kmm::startAudio(&stream, 800, 16000), 1);
    EXPECT_EQ(kmm::audioClock(), 100);
    advance(250);
    EXPECT_EQ(kmm::audioClock(), 350);
    advance(333);
    EXPECT_EQ(kmm::audioClock(), 683);
    kmm::stopAudio();
    EXPECT_EQ(kmm::audioClock(), -1);
    EXPECT_FALSE(HostIsSpeakerOpen());
    // What played before the stop is the start of the range.
    std::vector<BYTE> played = speakerPlayed();
    std::vector<BYTE> range = stream.bytesOf(800, 16000);
    ASSERT_GE(played.size(), 583u * 16u);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), range.begin()));
}

TEST_F(WaveOutputTest, ARangeShorterThanABufferPlaysAsOneShortBufferAndCloses) {
    StreamShape shape;
    FakeAudioStream stream(shape);
    ASSERT_EQ(kmm::startAudio(&stream, 400, 500), 1);  // 200 bytes, 12.5 ms
    EXPECT_EQ(stream.reads(), 1);
    EXPECT_GE(kmm::audioClock(), 50);
    advance(13);
    EXPECT_FALSE(HostIsSpeakerOpen());
    EXPECT_EQ(speakerPlayed(), stream.bytesOf(400, 500));
    EXPECT_EQ(kmm::audioClock(), -1);
    // A new range opens the device again.
    ASSERT_EQ(kmm::startAudio(&stream, 0, 80), 1);
    EXPECT_TRUE(HostIsSpeakerOpen());
    advance(20);
    EXPECT_EQ(speakerPlayed(), stream.bytesOf(0, 80));
}

TEST_F(WaveOutputTest, AnEmptyRangeOpensNothing) {
    StreamShape shape;
    FakeAudioStream stream(shape);
    EXPECT_EQ(kmm::startAudio(&stream, 300, 300), 0);
    EXPECT_EQ(kmm::startAudio(&stream, 500, 300), 0);
    EXPECT_FALSE(HostIsSpeakerOpen());
    EXPECT_EQ(kmm::audioClock(), -1);
    EXPECT_EQ(stream.references(), 1u);
}

TEST_F(WaveOutputTest, NegativeBoundsMeanTheStreamsStartAndEnd) {
    StreamShape shape;
    shape.start = 100;
    shape.length = 600;
    FakeAudioStream stream(shape);
    ASSERT_EQ(kmm::startAudio(&stream, -1, -1), 1);
    EXPECT_EQ(kmm::audioClock(), 13) << "sample 100 of 8000 Hz, rounded up";
    playToEnd();
    EXPECT_EQ(speakerPlayed(), stream.bytesOf(100, 700));
}

TEST_F(WaveOutputTest, StartingAgainWhilePlayingMovesOnlyTheEnd) {
    StreamShape shape;
    shape.length = 8000;
    FakeAudioStream stream(shape);
    ASSERT_EQ(kmm::startAudio(&stream, 0, 2000), 1);
    advance(100);
    ASSERT_EQ(kmm::audioClock(), 100);
    // Another start while playing: the range now ends at 6000; the base stays at sample 0.
    ASSERT_EQ(kmm::startAudio(&stream, 4000, 6000), 1);
    EXPECT_EQ(kmm::audioClock(), 100);
    advance(100);
    EXPECT_EQ(kmm::audioClock(), 200);
    playToEnd();
    EXPECT_EQ(speakerPlayed(), stream.bytesOf(0, 6000));
}

TEST_F(WaveOutputTest, StopWithNothingOpenDoesNothing) {
    kmm::stopAudio();
    kmm::stopAudio();
    EXPECT_EQ(kmm::audioClock(), -1);
    EXPECT_FALSE(HostIsSpeakerOpen());
}

TEST_F(WaveOutputTest, StopSilencesAtOnceAndTheClockEnds) {
    StreamShape shape;
    shape.length = 8000;
    FakeAudioStream stream(shape);
    ASSERT_EQ(kmm::startAudio(&stream, 0, 8000), 1);
    advance(200);
    kmm::stopAudio();
    const DWORD played = HostGetSpeakerPlayedSize();
    EXPECT_EQ(played, 200u * 16u);
    advance(500);
    EXPECT_EQ(HostGetSpeakerPlayedSize(), played);
    EXPECT_EQ(kmm::audioClock(), -1);
    EXPECT_EQ(stream.references(), 1u);
}

TEST_F(WaveOutputTest, ARangePastTheStreamsEndPlaysToItsLastSample) {
    // 0.6 s of sound asked for up to 2 s (a picture longer than its sound), with buffers smaller
    // and larger than the whole sound.
    for (DWORD bufferSize : {1024u, 16000u}) {
        for (LONG first : {0, 3000}) {
            SCOPED_TRACE(std::to_string(bufferSize) + " byte buffers from " +
                         std::to_string(first));
            StreamShape shape;
            shape.length = 4800;
            shape.suggestedBufferSize = bufferSize;
            FakeAudioStream stream(shape);
            ASSERT_EQ(kmm::startAudio(&stream, first, 16000), 1);
            playToEnd();
            EXPECT_EQ(speakerPlayed(), stream.bytesOf(first, 4800));
            EXPECT_FALSE(HostIsSpeakerOpen());
            EXPECT_EQ(kmm::audioClock(), -1);
            EXPECT_EQ(stream.references(), 1u);
        }
    }
    StreamShape shape;
    FakeAudioStream stream(shape);
    EXPECT_EQ(kmm::startAudio(&stream, 8000, 9000), 0) << "nothing of the stream is in range";
    EXPECT_FALSE(HostIsSpeakerOpen());
}

TEST_F(WaveOutputTest, AFailedReadEndsTheRangeOnceTheQueuedSoundHasPlayed) {
    StreamShape shape;
    shape.length = 8000;
    FakeAudioStream stream(shape);
    stream.failReadsFrom(3000);  // in the 6th buffer of 512 samples
    ASSERT_EQ(kmm::startAudio(&stream, 0, 8000), 1);
    for (int i = 0; i < 100; ++i) advance(20);
    // The five buffers before the failing read played; then the device closed by itself, so
    // the clock gives way to the system clock instead of standing still for good.
    EXPECT_EQ(speakerPlayed(), stream.bytesOf(0, 5 * 512));
    EXPECT_FALSE(HostIsSpeakerOpen());
    EXPECT_EQ(kmm::audioClock(), -1);
    EXPECT_EQ(stream.references(), 1u);
    kmm::stopAudio();  // nothing open: nothing happens
    EXPECT_FALSE(HostIsSpeakerOpen());
}

TEST_F(WaveOutputTest, StreamsThatCannotPlayGiveZeroAndOpenNothing) {
    StreamShape video;
    video.fccType = streamtypeVIDEO;
    StreamShape compressed;
    compressed.format.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    StreamShape noFormat;
    noFormat.formatBytes = 0;
    for (const StreamShape& shape : {video, compressed, noFormat}) {
        FakeAudioStream stream(shape);
        EXPECT_EQ(kmm::startAudio(&stream, 0, 100), 0);
        EXPECT_FALSE(HostIsSpeakerOpen());
        EXPECT_EQ(kmm::audioClock(), -1);
        EXPECT_EQ(stream.references(), 1u);
    }
    EXPECT_EQ(kmm::startAudio(nullptr, 0, 100), 0);
}

TEST_F(WaveOutputTest, WithoutAWaveDeviceThereIsNoSound) {
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_NONE), HOST_AUDIO_NONE);
    StreamShape shape;
    FakeAudioStream stream(shape);
    EXPECT_EQ(kmm::startAudio(&stream, 0, 100), 0);
    EXPECT_EQ(kmm::audioClock(), -1);
    kmm::stopAudio();
}

TEST_F(WaveOutputTest, EachThreadHasItsOwnOutput) {
    StreamShape shape;
    shape.length = 8000;
    FakeAudioStream first(shape, 1);
    FakeAudioStream second(shape, 2);
    ASSERT_EQ(kmm::startAudio(&first, 0, 8000), 1);
    advance(100);

    // Another thread sees nothing playing, its stop does not touch this thread's sound, and its
    // own sound plays at the same time on a stream of its own, following its own clock.
    int32_t otherStart = -2;
    int32_t otherClock = -2;
    int32_t otherLater = -2;
    std::thread other([&] {
        otherClock = kmm::audioClock();
        kmm::stopAudio();
        otherStart = kmm::startAudio(&second, 0, 800);
        advance(50);
        otherLater = kmm::audioClock();
        for (int i = 0; i < 20 && kmm::audioClock() != -1; ++i) advance(20);
    });
    other.join();
    EXPECT_EQ(otherClock, -1);
    EXPECT_EQ(otherStart, 1);
    EXPECT_EQ(otherLater, 50);
    EXPECT_TRUE(HostIsSpeakerOpen());
    EXPECT_GE(kmm::audioClock(), 150);
    playToEnd();
    EXPECT_EQ(speakerPlayed(), first.bytesOf(0, 8000));
    std::vector<BYTE> heard(HostGetSpeakerStreamPlayedSize(1));
    HostGetSpeakerStreamPlayed(1, heard.data(), 0, static_cast<DWORD>(heard.size()));
    EXPECT_EQ(heard, second.bytesOf(0, 800));
}

}  // namespace
