// Wave output on the virtual speaker and the manual clock.
#include <gtest/gtest.h>

#include <host/hostctl.h>
#include <host/mmsystem.h>
#include <host/user.h>

#include <atomic>
#include <string>
#include <thread>

#include "ManualClock.h"
#include "WaveTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Checks the waveOut calls for timing, notification, buffer ownership and error codes without
// depending on real sound hardware or real time. The fixture selects the virtual speaker, open()
// gives it a format, the event log and prepared buffers, writeAll() queues them, and advance()
// moves time so that played buffers come back. Tests then compare the logged headers, the device
// position and the bytes the speaker recorded. The open device is shared through device_: whoever
// closes it must set it to null, otherwise TearDown uses the closed handle again. Parameterised
// cases reuse the fixture for several formats, and two tests at the end run without it.
class WaveOutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
    }

    // The order matters: a queued header cannot be unprepared and a device with queued buffers
    // cannot be closed, so the reset first takes back whatever a test left playing. This also
    // covers tests that stop early on a failed ASSERT.
    void TearDown() override {
        if (device_) {
            waveOutReset(device_);
            for (auto& b : buffers_) waveOutUnprepareHeader(device_, &b->header, sizeof(WAVEHDR));
            waveOutClose(device_);
        }
    }

    // Opens the speaker with the event log as callback and makes `count` prepared buffers.
    void open(const WAVEFORMATEX& format, size_t count, size_t bytes) {
        // ASSERT macros return from the enclosing function, which is why these helpers must return
        // void. A failure here ends the helper only, and the calling test goes on.
        ASSERT_EQ(waveOutOpen(&device_, WAVE_MAPPER, &format, events_.callbackAddress(),
                              events_.instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        // A count of 0 is allowed and just opens the device, for tests that bring their own
        // headers.
        buffers_ = makeBuffers(count, bytes);
        for (auto& b : buffers_)
            ASSERT_EQ(waveOutPrepareHeader(device_, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }

    // Queues in index order without moving the clock, so the buffers follow each other with no gap
    // between them. Tests rely on that order when they compare returned headers.
    void writeAll() {
        for (auto& b : buffers_)
            ASSERT_EQ(waveOutWrite(device_, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }

    // Reads the union through u.sample whichever unit was asked for, because the sample, byte and
    // millisecond counts are DWORDs in the same storage. The unit in the answer is not returned,
    // so a test that cares about it must call waveOutGetPosition itself.
    DWORD position(UINT type) {
        MMTIME t = {};
        t.wType = type;
        EXPECT_EQ(waveOutGetPosition(device_, &t, sizeof t), MMSYSERR_NOERROR);
        return t.u.sample;
    }

    // Moving the clock alone leaves the work to the device thread. The explicit update handles the
    // elapsed time before returning, so a test can check counts and flags on the next line without
    // waiting.
    void advance(DWORD ms) {
        HostAdvanceClock(ms);
        HostAudioUpdate();
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    ManualClockScope clock_;
    WaveEvents events_;
    HWAVEOUT device_ = nullptr;
    std::vector<std::unique_ptr<WaveBuffer>> buffers_;
};

TEST_F(WaveOutTest, BuffersAreConsumedAtTheRateOfTheClock) {
    // Four buffers of 100 ms at 44.1 kHz stereo 16-bit.
    open(pcmFormat(2, 44100, 16), 4, 4410 * 4);
    writeAll();
    EXPECT_EQ(events_.count(MM_WOM_DONE), 0u);

    // 99 ms is 4365.9 frames, which the integer arithmetic cuts to 4365. That is short of the
    // buffer's 4410, so the buffer must still be in the queue.
    advance(99);
    EXPECT_EQ(events_.count(MM_WOM_DONE), 0u);
    EXPECT_EQ(position(TIME_SAMPLES), 99u * 441 / 10);
    EXPECT_TRUE(buffers_[0]->header.dwFlags & WHDR_INQUEUE);

    // The hundredth millisecond reaches frame 4410 exactly, and a buffer is returned at its last
    // frame, not one step later. By then the done flag must have replaced the queue flag.
    advance(1);
    ASSERT_EQ(events_.count(MM_WOM_DONE), 1u);
    EXPECT_EQ(events_.headers(MM_WOM_DONE)[0], &buffers_[0]->header);
    EXPECT_EQ(buffers_[0]->header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), DWORD(WHDR_DONE));
    EXPECT_EQ(position(TIME_SAMPLES), 4410u);

    // 350 ms in total is 15435 frames, or 3.5 buffers: three are returned and the fourth is half
    // played.
    advance(250);
    EXPECT_EQ(
        events_.headers(MM_WOM_DONE),
        (std::vector<WAVEHDR*>{&buffers_[0]->header, &buffers_[1]->header, &buffers_[2]->header}));
    EXPECT_EQ(position(TIME_SAMPLES), 350u * 441 / 10);

    advance(50);
    EXPECT_EQ(events_.count(MM_WOM_DONE), 4u);
    // Nothing more to play: the position stays at the end.
    advance(500);
    EXPECT_EQ(position(TIME_SAMPLES), 4u * 4410);

    // The speaker kept what it played, in order, in the format it was opened with.
    ASSERT_EQ(HostGetSpeakerPlayedSize(), 4u * 4410 * 4);
    std::vector<BYTE> played(HostGetSpeakerPlayedSize());
    ASSERT_EQ(HostGetSpeakerPlayed(played.data(), 0, static_cast<DWORD>(played.size())),
              played.size());
    // Looks at the first byte of each 17640-byte stretch and expects 1, 2, 3, 4, one value per
    // buffer. A lost, repeated or swapped buffer would break the sequence.
    for (size_t i = 0; i < played.size(); i += 4410 * 4) EXPECT_EQ(played[i], i / (4410 * 4) + 1);
    WAVEFORMATEX format = {};
    ASSERT_TRUE(HostGetSpeakerFormat(&format));
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.wBitsPerSample, 16);
}

TEST_F(WaveOutTest, DeviceThreadReturnsBuffersWithoutBeingAsked) {
    open(pcmFormat(1, 8000, 8), 2, 800);  // 100 ms each
    writeAll();
    // Calls HostAdvanceClock directly instead of advance(), so no update is requested from the
    // test thread. The wait is in real time, and 5 s is only the limit before the test fails.
    HostAdvanceClock(100);
    EXPECT_TRUE(events_.waitFor(MM_WOM_DONE, 1, 5s));
    HostAdvanceClock(100);
    EXPECT_TRUE(events_.waitFor(MM_WOM_DONE, 2, 5s));
    EXPECT_EQ(events_.headers(MM_WOM_DONE),
              (std::vector<WAVEHDR*>{&buffers_[0]->header, &buffers_[1]->header}));
}

// One format and the time after which to ask for the position. The test writes two seconds of
// sound, so afterMs must stay at or below 2000; beyond that the position would stop at the end of
// the buffer.
struct PositionCase {
    WORD channels;
    DWORD rate;
    WORD bits;
    DWORD afterMs;
};

class WavePositionTest : public WaveOutTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(WavePositionTest, PositionInSamplesBytesAndMilliseconds) {
    const PositionCase c = GetParam();
    const WAVEFORMATEX format = pcmFormat(c.channels, c.rate, c.bits);
    open(format, 1, format.nAvgBytesPerSec * 2);
    writeAll();
    advance(c.afterMs);
    // Only whole frames count, and the other units are derived from them. With 333 ms at 11025 Hz,
    // 3671.3 becomes 3671 frames, and converting back gives 332 ms, not 333. With 1 ms at 44100 Hz
    // it is 44 frames and 0 ms.
    const DWORD samples = static_cast<DWORD>(uint64_t(c.afterMs) * c.rate / 1000);
    EXPECT_EQ(position(TIME_SAMPLES), samples);
    EXPECT_EQ(position(TIME_BYTES), samples * format.nBlockAlign);
    EXPECT_EQ(position(TIME_MS), uint64_t(samples) * 1000 / c.rate);
    // A unit the device does not count in is answered in bytes.
    MMTIME t = {};
    // The device overwrites wType with the unit it really used, so a caller must look at it before
    // reading the union.
    t.wType = TIME_SMPTE;
    ASSERT_EQ(waveOutGetPosition(device_, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.wType, UINT(TIME_BYTES));
    EXPECT_EQ(t.u.cb, samples * format.nBlockAlign);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavePositionTest,
                         ::testing::Values(PositionCase{1, 11025, 8, 333},
                                           PositionCase{2, 22050, 16, 1000},
                                           PositionCase{2, 44100, 16, 1},
                                           PositionCase{1, 48000, 24, 1999},
                                           PositionCase{6, 48000, 16, 250}),
                         [](const ::testing::TestParamInfo<PositionCase>& info) {
                             // Builds names such as 1ch_11025Hz_8bit_333ms. GoogleTest accepts
                             // only letters, digits and underscores here, and names within a suite
                             // must differ, so two cases may not share all four values.
                             const PositionCase& c = info.param;
                             return std::to_string(c.channels) + "ch_" + std::to_string(c.rate) +
                                    "Hz_" + std::to_string(c.bits) + "bit_" +
                                    std::to_string(c.afterMs) + "ms";
                         });

TEST_F(WaveOutTest, PositionCountsFromTheOpenAndOnlyWhatWasPlayed) {
    open(pcmFormat(1, 1000, 8), 1, 100);
    // The 500 ms before the first write must not count: after 40 ms more, the position is 40 and
    // not 540.
    advance(500);  // nothing written: nothing played
    EXPECT_EQ(position(TIME_SAMPLES), 0u);
    writeAll();
    advance(40);
    EXPECT_EQ(position(TIME_SAMPLES), 40u);
}

TEST_F(WaveOutTest, PauseHoldsThePositionAndRestartGoesOn) {
    // At 1000 Hz, mono, 8 bits, one millisecond is one frame and one byte, so times, positions and
    // buffer sizes can be compared directly. Many of the tests below use this format.
    open(pcmFormat(1, 1000, 8), 2, 100);
    writeAll();
    advance(50);
    ASSERT_EQ(waveOutPause(device_), MMSYSERR_NOERROR);
    // Long enough to finish both buffers if the pause did not hold them.
    advance(1000);
    EXPECT_EQ(position(TIME_SAMPLES), 50u);
    EXPECT_EQ(events_.count(MM_WOM_DONE), 0u);
    ASSERT_EQ(waveOutRestart(device_), MMSYSERR_NOERROR);
    // 50 frames were played before the pause, so 49 more reach frame 99 and the next millisecond
    // completes the first buffer. The paused second adds nothing.
    advance(49);
    EXPECT_EQ(events_.count(MM_WOM_DONE), 0u);
    advance(1);
    EXPECT_EQ(events_.count(MM_WOM_DONE), 1u);
    EXPECT_EQ(position(TIME_SAMPLES), 100u);
}

TEST_F(WaveOutTest, BuffersQueuedWhilePausedStartTogetherOnRestart) {
    open(pcmFormat(1, 1000, 8), 3, 100);
    // Pausing before anything is queued must hold later writes too. The 300 ms spent paused would
    // otherwise play all three buffers.
    ASSERT_EQ(waveOutPause(device_), MMSYSERR_NOERROR);
    writeAll();
    advance(300);
    EXPECT_EQ(position(TIME_SAMPLES), 0u);
    ASSERT_EQ(waveOutRestart(device_), MMSYSERR_NOERROR);
    advance(300);
    EXPECT_EQ(events_.count(MM_WOM_DONE), 3u);
    // Time spent paused is not a gap in the sound, even with buffers waiting.
    EXPECT_EQ(HostGetSpeakerUnderruns(), 0u);
}

TEST_F(WaveOutTest, ResetReturnsEveryQueuedBufferAsDone) {
    open(pcmFormat(2, 44100, 16), 4, 4410 * 4);
    writeAll();
    // One and a half buffers: the first has been returned and the second is half played when the
    // reset comes.
    advance(150);
    ASSERT_EQ(events_.count(MM_WOM_DONE), 1u);
    ASSERT_EQ(waveOutReset(device_), MMSYSERR_NOERROR);
    std::vector<WAVEHDR*> expected;
    for (auto& b : buffers_) expected.push_back(&b->header);
    // The reset hands back the remaining three in queue order and does not report the first one
    // again.
    EXPECT_EQ(events_.headers(MM_WOM_DONE), expected);
    // Compares the whole flag word, so the queue flag must be gone while the prepared flag stays
    // until the header is unprepared.
    for (auto& b : buffers_) EXPECT_EQ(b->header.dwFlags, DWORD(WHDR_DONE | WHDR_PREPARED));
    // The reset sets the position back to zero but leaves the speaker's record alone: 6615 frames
    // of 4 bytes, 26460 bytes, remain readable.
    EXPECT_EQ(position(TIME_SAMPLES), 0u);
    // The reset stopped the sound where it was.
    EXPECT_EQ(HostGetSpeakerPlayedSize(), 150u * 441 / 10 * 4);
    for (auto& b : buffers_)
        EXPECT_EQ(waveOutUnprepareHeader(device_, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device_), MMSYSERR_NOERROR);
    // Keeps TearDown away from the handle that was just closed.
    device_ = nullptr;
    EXPECT_FALSE(HostIsSpeakerOpen());
}

TEST_F(WaveOutTest, QueuedBuffersKeepTheDeviceAndTheirHeadersBusy) {
    open(pcmFormat(1, 1000, 8), 2, 100);
    WAVEHDR& first = buffers_[0]->header;
    ASSERT_EQ(waveOutWrite(device_, &first, sizeof first), MMSYSERR_NOERROR);
    // While a header is queued, the device owns it: unprepare, prepare and a second write are
    // refused, and the device cannot be closed. Each call must fail without disturbing the queue,
    // since the buffer still has to finish after 100 ms.
    EXPECT_EQ(waveOutUnprepareHeader(device_, &first, sizeof first), UINT(WAVERR_STILLPLAYING));
    EXPECT_EQ(waveOutPrepareHeader(device_, &first, sizeof first), UINT(WAVERR_STILLPLAYING));
    EXPECT_EQ(waveOutWrite(device_, &first, sizeof first), UINT(WAVERR_STILLPLAYING));
    EXPECT_EQ(waveOutClose(device_), UINT(WAVERR_STILLPLAYING));
    advance(100);
    EXPECT_EQ(waveOutUnprepareHeader(device_, &first, sizeof first), MMSYSERR_NOERROR);
    // An unprepared header cannot be written.
    EXPECT_EQ(waveOutWrite(device_, &first, sizeof first), UINT(WAVERR_UNPREPARED));
    // The second buffer is still prepared but was never written. Only queued buffers keep the
    // device from closing.
    EXPECT_EQ(waveOutClose(device_), MMSYSERR_NOERROR);
    device_ = nullptr;
}

TEST_F(WaveOutTest, AGapInTheSoundIsAnUnderrun) {
    open(pcmFormat(1, 1000, 8), 3, 100);
    ASSERT_EQ(waveOutWrite(device_, &buffers_[0]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    advance(100);
    // Written exactly as the first one ends: no gap.
    ASSERT_EQ(waveOutWrite(device_, &buffers_[1]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // The second buffer ends at 200 ms and the clock stops at 250. Running dry is not yet an
    // underrun, because the sound might simply be over; the next write is what turns the 50 ms of
    // silence into one.
    advance(150);
    EXPECT_EQ(HostGetSpeakerUnderruns(), 0u);
    ASSERT_EQ(waveOutWrite(device_, &buffers_[2]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(HostGetSpeakerUnderruns(), 1u);
    // The position stood still during the gap and goes on from there.
    EXPECT_EQ(position(TIME_SAMPLES), 200u);
    advance(100);
    EXPECT_EQ(position(TIME_SAMPLES), 300u);
}

TEST_F(WaveOutTest, ShortAndOddBuffersPlayWholeFrames) {
    // 7 bytes of 16-bit mono: 3 frames, the odd byte is not a frame.
    open(pcmFormat(1, 1000, 16), 0, 0);
    // The empty buffer still gets one byte of storage, because preparing a header without a data
    // pointer is refused. Setting its length to 0 afterwards makes it a valid buffer with nothing
    // to play.
    WaveBuffer shortOne(7, 0x11), empty(1);
    empty.header.dwBufferLength = 0;
    for (WaveBuffer* b : {&shortOne, &empty}) {
        ASSERT_EQ(waveOutPrepareHeader(device_, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device_, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // 3 ms play the three whole frames. The zero-length buffer takes no time, so it is returned in
    // the same update, still after the one queued before it.
    advance(3);
    EXPECT_EQ(events_.headers(MM_WOM_DONE),
              (std::vector<WAVEHDR*>{&shortOne.header, &empty.header}));
    EXPECT_EQ(HostGetSpeakerPlayedSize(), 6u);
    // These buffers are locals that TearDown does not know, so they must be released here while
    // the device is open and their memory still exists.
    for (WaveBuffer* b : {&shortOne, &empty})
        waveOutUnprepareHeader(device_, &b->header, sizeof(WAVEHDR));
}

TEST_F(WaveOutTest, CallbackMayWriteTheNextBufferAndCannotClose) {
    struct Feeder {
        HWAVEOUT device = nullptr;
        WAVEHDR* next = nullptr;
        MMRESULT closeResult = MMSYSERR_NOERROR;
        static void CALLBACK callback(HANDLE, UINT message, DWORD_PTR instance, DWORD_PTR,
                                      DWORD_PTR) {
            auto* self = reinterpret_cast<Feeder*>(instance);
            // The open notification also comes through this callback, at a time when the device
            // member is not yet set.
            if (message != MM_WOM_DONE) return;
            // The only queued buffer has just been returned and the next one is not written yet,
            // so the refusal comes from being inside the callback, not from a busy queue.
            self->closeResult = waveOutClose(self->device);
            if (self->next) {
                waveOutWrite(self->device, self->next, sizeof(WAVEHDR));
                // Cleared so that the return of the second buffer does not write it once more.
                self->next = nullptr;
            }
        }
    } feeder;
    const WAVEFORMATEX format = pcmFormat(1, 1000, 8);
    ASSERT_EQ(waveOutOpen(&device_, 0, &format, reinterpret_cast<DWORD_PTR>(&Feeder::callback),
                          reinterpret_cast<DWORD_PTR>(&feeder), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // Must be set before the first write, because the callback uses it as soon as a buffer comes
    // back.
    feeder.device = device_;
    buffers_ = makeBuffers(2, 100);
    for (auto& b : buffers_) waveOutPrepareHeader(device_, &b->header, sizeof(WAVEHDR));
    feeder.next = &buffers_[1]->header;
    ASSERT_EQ(waveOutWrite(device_, &buffers_[0]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    advance(100);
    EXPECT_EQ(feeder.closeResult, MMSYSERR_HANDLEBUSY);
    advance(100);
    // The second buffer followed the first without a gap.
    EXPECT_EQ(position(TIME_SAMPLES), 200u);
    EXPECT_EQ(HostGetSpeakerUnderruns(), 0u);
    EXPECT_TRUE(buffers_[1]->header.dwFlags & WHDR_DONE);
}

TEST_F(WaveOutTest, ConcurrentCallersKeepTheSoundInOrder) {
    // A callback refills each returned buffer with the next frame numbers while one thread moves
    // the clock and another reads the position and pauses and restarts: what the speaker played
    // must still be every frame once, in order.
    constexpr DWORD kFrames = 3000, kPerBuffer = 10;
    struct Feeder {
        HWAVEOUT device = nullptr;
        std::atomic<DWORD> next{0};
        // Writes the next frame numbers as sample values, so the recording itself shows what was
        // played and in which order. When fewer than kPerBuffer numbers remain, the buffer is
        // shortened; when none remain, it is not written again and drops out of the cycle.
        void fill(WAVEHDR* h) {
            auto* samples = reinterpret_cast<uint16_t*>(h->lpData);
            DWORD n = 0;
            for (; n < kPerBuffer && next < kFrames; ++n)
                samples[n] = static_cast<uint16_t>(next++);
            h->dwBufferLength = n * 2;
            if (n > 0) waveOutWrite(device, h, sizeof(WAVEHDR));
        }
        static void CALLBACK callback(HANDLE, UINT message, DWORD_PTR instance, DWORD_PTR header,
                                      DWORD_PTR) {
            if (message == MM_WOM_DONE)
                reinterpret_cast<Feeder*>(instance)->fill(reinterpret_cast<WAVEHDR*>(header));
        }
    } feeder;
    const WAVEFORMATEX format = pcmFormat(1, 1000, 16);
    ASSERT_EQ(waveOutOpen(&device_, 0, &format, reinterpret_cast<DWORD_PTR>(&Feeder::callback),
                          reinterpret_cast<DWORD_PTR>(&feeder), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    feeder.device = device_;
    buffers_ = makeBuffers(4, kPerBuffer * 2);
    // The clock has not moved yet, so no buffer can come back while these first four are filled.
    // The callback therefore does not draw numbers at the same time as this loop.
    for (auto& b : buffers_) {
        waveOutPrepareHeader(device_, &b->header, sizeof(WAVEHDR));
        feeder.fill(&b->header);
    }
    std::atomic<bool> stop{false};
    // 800 steps of 5 ms make 4 s for 3 s of sound. The reader's pauses use up some of that, so the
    // sound may not be finished when this thread ends.
    std::thread mover([&] {
        for (int i = 0; i < 800 && !stop; ++i) HostAdvanceClock(5);
    });
    std::thread reader([&] {
        for (int i = 0; !stop; ++i) {
            MMTIME t = {};
            t.wType = TIME_SAMPLES;
            waveOutGetPosition(device_, &t, sizeof t);
            // In each round of seven the device is paused at step 0 and restarted at step 3, so
            // position reads fall into both states.
            if (i % 7 == 0) waveOutPause(device_);
            if (i % 7 == 3) waveOutRestart(device_);
            std::this_thread::yield();
        }
    });
    // The mover is joined before stop is set, so all its steps run while the reader keeps
    // interfering.
    mover.join();
    stop = true;
    reader.join();
    // The reader may have stopped between a pause and its restart. Without this call the loop
    // below could move the clock without playing anything.
    waveOutRestart(device_);
    // Plays the rest. The limit of 1000 rounds makes a lost buffer show up as a wrong size below
    // instead of an endless loop.
    for (int i = 0; i < 1000 && HostGetSpeakerPlayedSize() < kFrames * 2; ++i) advance(10);
    std::vector<uint16_t> played(HostGetSpeakerPlayedSize() / 2);
    HostGetSpeakerPlayed(played.data(), 0, static_cast<DWORD>(played.size() * 2));
    ASSERT_EQ(played.size(), kFrames);
    for (DWORD f = 0; f < kFrames; ++f) ASSERT_EQ(played[f], f) << "at frame " << f;
}

TEST_F(WaveOutTest, TheSpeakerTakesSeveralStreamsEachWithItsOwnRecord) {
    open(pcmFormat(1, 1000, 8), 0, 0);
    const WAVEFORMATEX format = pcmFormat(1, 1000, 8);
    HWAVEOUT second = nullptr;
    ASSERT_EQ(waveOutOpen(&second, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(HostGetSpeakerStreamCount(), 2u);
    // Different fill values, so that mixed or swapped streams would show in the records.
    std::vector<BYTE> a(100, 0x11), b(100, 0x22);
    WAVEHDR ha{}, hb{};
    ha.lpData = reinterpret_cast<LPSTR>(a.data());
    ha.dwBufferLength = 100;
    hb.lpData = reinterpret_cast<LPSTR>(b.data());
    hb.dwBufferLength = 100;
    ASSERT_EQ(waveOutPrepareHeader(device_, &ha, sizeof ha), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPrepareHeader(second, &hb, sizeof hb), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device_, &ha, sizeof ha), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(second, &hb, sizeof hb), MMSYSERR_NOERROR);
    advance(100);
    // Both play at once, each into its own record.
    std::vector<BYTE> first(100), other(100);
    // The call without a stream number reads the first stream, while the Stream variants take an
    // index and 1 is the second.
    EXPECT_EQ(HostGetSpeakerPlayed(first.data(), 0, 100), 100u);
    EXPECT_EQ(HostGetSpeakerStreamPlayedSize(1), 100u);
    EXPECT_EQ(HostGetSpeakerStreamPlayed(1, other.data(), 0, 100), 100u);
    EXPECT_EQ(first, a);
    EXPECT_EQ(other, b);
    // An index with no stream answers a size of 0.
    EXPECT_EQ(HostGetSpeakerStreamPlayedSize(7), 0u);
    waveOutUnprepareHeader(second, &hb, sizeof hb);
    EXPECT_EQ(waveOutClose(second), MMSYSERR_NOERROR);
    // A stream opened while the first still plays takes the free second record again.
    ASSERT_EQ(waveOutOpen(&second, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // The count stays at 2 because the freed record is reused, and the new stream starts with an
    // empty one instead of the 100 bytes of its predecessor.
    EXPECT_EQ(HostGetSpeakerStreamCount(), 2u);
    EXPECT_EQ(HostGetSpeakerStreamPlayedSize(1), 0u);
    EXPECT_EQ(waveOutClose(second), MMSYSERR_NOERROR);
    // The header lives on this stack frame, so it has to be released before the test returns;
    // TearDown only handles buffers_.
    waveOutUnprepareHeader(device_, &ha, sizeof ha);
}

TEST_F(WaveOutTest, EventCallbackIsSetForEachNotification) {
    // An auto-reset event, not signalled at first: each successful wait consumes one signal, so
    // the waits below can tell the notifications apart.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const WAVEFORMATEX format = pcmFormat(1, 1000, 8);
    ASSERT_EQ(
        waveOutOpen(&device_, 0, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
        MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // the open
    buffers_ = makeBuffers(1, 10);
    waveOutPrepareHeader(device_, &buffers_[0]->header, sizeof(WAVEHDR));
    waveOutWrite(device_, &buffers_[0]->header, sizeof(WAVEHDR));
    // A write does not notify, and this also shows that the signal from the open was consumed.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    advance(10);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST_F(WaveOutTest, WindowCallbackGetsOpenDoneAndCloseInOrder) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "WaveOutTestWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "WaveOutTestWindow", "", 0, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    const WAVEFORMATEX format = pcmFormat(1, 1000, 8);
    // Uses its own handle instead of device_, because the test must close the device before it can
    // look for the close message.
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(window), 0,
                          CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    auto buffers = makeBuffers(2, 50);
    for (auto& b : buffers) {
        waveOutPrepareHeader(device, &b->header, sizeof(WAVEHDR));
        waveOutWrite(device, &b->header, sizeof(WAVEHDR));
    }
    advance(100);
    // Both buffers have finished after 100 ms, so they can be unprepared and the close is not
    // refused.
    for (auto& b : buffers) waveOutUnprepareHeader(device, &b->header, sizeof(WAVEHDR));
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    // The close message has a value between the open and done messages, so the filter range takes
    // in all three kinds. Removing them in turn keeps the order in which they were posted.
    std::vector<MSG> messages;
    MSG msg;
    while (PeekMessageA(&msg, window, MM_WOM_OPEN, MM_WOM_DONE, PM_REMOVE)) messages.push_back(msg);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].message, UINT(MM_WOM_OPEN));
    EXPECT_EQ(messages[1].message, UINT(MM_WOM_DONE));
    EXPECT_EQ(messages[1].lParam, reinterpret_cast<LPARAM>(&buffers[0]->header));
    EXPECT_EQ(messages[2].lParam, reinterpret_cast<LPARAM>(&buffers[1]->header));
    EXPECT_EQ(messages[3].message, UINT(MM_WOM_CLOSE));
    // The device is already closed here; the handle is only compared as a value.
    for (const MSG& m : messages) EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(device));
    DestroyWindow(window);
}

// ---- bad input
// ------------------------------------------------------------------------------------
TEST_F(WaveOutTest, OpenRefusesBadArguments) {
    const WAVEFORMATEX good = pcmFormat(2, 44100, 16);
    WAVEFORMATEX unknownTag = good;
    unknownTag.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    WAVEFORMATEX badAlign = good;
    // Two channels of 16 bits make 4 bytes per frame, so 3 contradicts the other fields. The
    // changed byte rate below is the same kind of conflict: 44100 frames of 4 bytes are 176400 per
    // second.
    badAlign.nBlockAlign = 3;
    WAVEFORMATEX badRate = good;
    badRate.nAvgBytesPerSec = 1;
    WAVEFORMATEX bits12 = pcmFormat(1, 8000, 8);
    bits12.wBitsPerSample = 12;
    // What the library builds for a PCM code outside its table.
    WAVEFORMATEX empty = {};
    empty.wFormatTag = WAVE_FORMAT_PCM;

    // Starts as a non-null value, so the null check below proves that a refused open clears the
    // handle.
    HWAVEOUT h = reinterpret_cast<HWAVEOUT>(1);
    // A real open needs somewhere to put the handle. A format query opens nothing, so further down
    // it passes null for it and is still accepted.
    EXPECT_EQ(waveOutOpen(nullptr, 0, &good, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&h, 0, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(waveOutOpen(&h, 1, &good, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(&h, 0, &good, 0, 0, 0x00800000), MMSYSERR_INVALFLAG);
    EXPECT_EQ(waveOutOpen(&h, 0, &good, 0, 0, 0x00070000), MMSYSERR_INVALFLAG);
    EXPECT_EQ(waveOutOpen(&h, 0, &good, 0x12345678, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
    // Each bad format goes through a real open and a query, which must agree.
    for (const WAVEFORMATEX* bad : {&unknownTag, &badAlign, &badRate, &bits12, &empty}) {
        EXPECT_EQ(waveOutOpen(&h, 0, bad, 0, 0, CALLBACK_NULL), UINT(WAVERR_BADFORMAT));
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, bad, 0, 0, WAVE_FORMAT_QUERY),
                  UINT(WAVERR_BADFORMAT));
    }
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &good, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_FALSE(HostIsSpeakerOpen());
}

TEST_F(WaveOutTest, ClosedAndForeignHandlesAreInvalid) {
    open(pcmFormat(1, 8000, 8), 1, 80);
    HWAVEOUT closed = device_;
    WAVEHDR& header = buffers_[0]->header;
    // The header stays unprepared from here on, so a write that looked at it first would answer
    // WAVERR_UNPREPARED. The loop expects the handle error, which means the handle is checked
    // before the header.
    ASSERT_EQ(waveOutUnprepareHeader(closed, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(closed), MMSYSERR_NOERROR);
    device_ = nullptr;
    MMTIME t = {};
    for (HWAVEOUT h :
         {closed, static_cast<HWAVEOUT>(nullptr), reinterpret_cast<HWAVEOUT>(0x1234)}) {
        EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutPrepareHeader(h, &header, sizeof header), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutUnprepareHeader(h, &header, sizeof header), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutWrite(h, &header, sizeof header), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutPause(h), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutRestart(h), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutReset(h), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_INVALHANDLE);
    }
    // A wave input handle is not a wave output handle.
    const WAVEFORMATEX format = pcmFormat(1, 8000, 8);
    HWAVEIN input = nullptr;
    ASSERT_EQ(waveInOpen(&input, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // This handle is open and valid, just of the wrong kind. The refused reset must leave the
    // input usable, as the close after it confirms.
    EXPECT_EQ(waveOutReset(reinterpret_cast<HWAVEOUT>(input)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(input), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, BadHeadersAndPositionArguments) {
    open(pcmFormat(1, 8000, 8), 1, 80);
    WAVEHDR& header = buffers_[0]->header;
    EXPECT_EQ(waveOutPrepareHeader(device_, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    // One byte less than the structure is already too small.
    EXPECT_EQ(waveOutPrepareHeader(device_, &header, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutWrite(device_, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutWrite(device_, &header, 8), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutUnprepareHeader(device_, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    // No data pointer at all, unlike a zero-length buffer that has one, which is accepted.
    WAVEHDR noData = {};
    EXPECT_EQ(waveOutPrepareHeader(device_, &noData, sizeof noData), MMSYSERR_INVALPARAM);
    MMTIME t = {};
    EXPECT_EQ(waveOutGetPosition(device_, nullptr, sizeof t), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetPosition(device_, &t, sizeof t - 1), MMSYSERR_INVALPARAM);
}

TEST_F(WaveOutTest, CapabilitiesOfTheSpeakerAndTheMapper) {
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    WAVEOUTCAPSA caps = {};
    ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Virtual Speaker");
    EXPECT_EQ(caps.wChannels, 2);
    EXPECT_EQ(caps.dwFormats, 0xFFFu);  // every standard format
    ASSERT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Wave Mapper");
    EXPECT_EQ(waveOutGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
    // A short structure gets what fits.
    WAVEOUTCAPSA part = {};
    // A marker value. The size passed below ends right before this field, so it must survive while
    // the name in front of it is filled in.
    part.dwFormats = 0xDEAD;
    ASSERT_EQ(waveOutGetDevCapsA(0, &part, offsetof(WAVEOUTCAPSA, dwFormats)), MMSYSERR_NOERROR);
    EXPECT_STREQ(part.szPname, "Virtual Speaker");
    EXPECT_EQ(part.dwFormats, 0xDEADu);
}

TEST(WaveOutNoDevices, EveryOpenFailsAndCountsAreZero) {
    // The setter answers with the backend now in use. The choice outlives the test, which is why
    // the virtual speaker is put back at the end.
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_NONE), HOST_AUDIO_NONE);
    const WAVEFORMATEX format = pcmFormat(2, 44100, 16);
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(auxGetNumDevs(), 0u);
    EXPECT_EQ(mixerGetNumDevs(), 0u);
    // With no devices the mapper reports a missing driver, while a device number is simply out of
    // range.
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(waveOutOpen(&h, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    // Stopping a sound that is not playing works all the same.
    EXPECT_TRUE(sndPlaySoundA(nullptr, 0));
    EXPECT_FALSE(sndPlaySoundA("ding.wav", SND_ASYNC));
    // An unknown backend is refused with -1 and the current one stays selected.
    EXPECT_EQ(HostSetAudioBackend(42), -1);
    EXPECT_EQ(HostGetAudioBackend(), HOST_AUDIO_NONE);
    HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
}

TEST(MultimediaClock, FollowsTheHostClock) {
    ManualClockScope clock;
    const DWORD before = timeGetTime();
    // Exact equality is possible because the manual clock stands still between the two calls.
    EXPECT_EQ(before, GetTickCount());
    HostAdvanceClock(1234);
    // Compares the difference, so the test does not depend on the value the clock starts from.
    EXPECT_EQ(timeGetTime() - before, 1234u);
}

}  // namespace
