// The virtual speaker on the real clock: 20 seconds of 44.1 kHz stereo with every core kept busy
// by other threads. ctest runs it alone (RUN_SERIAL); by hand: ctest -R RealTimeSpeaker.
#include <gtest/gtest.h>

#include <host/hostctl.h>
#include <host/mmsystem.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "WaveTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps fractions of a millisecond, since the drift limit below is only 20 ms. The steady clock
// never jumps backwards, so a change of the system time during the run cannot look like drift.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(RealTimeSpeaker, TwentySecondsUnderLoadWithoutUnderrunOrDrift) {
    ASSERT_FALSE(HostIsManualClock());
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);

    constexpr DWORD kRate = 44100;
    // 882000 frames do not fit in 16 bits, which is why a frame's number is spread over both of
    // its channels.
    constexpr DWORD kTotalFrames = 20 * kRate;
    constexpr DWORD kFramesPerBuffer = 2048;  // 46 ms
    // Eight buffers of 2048 frames queue 16384 frames, about 372 ms of sound. That is how late
    // this thread may be in refilling before the queue runs dry.
    constexpr int kBuffers = 8;               // the library's largest ring
    const WAVEFORMATEX format = pcmFormat(2, kRate, 16);

    // Every core busy for the whole run.
    std::atomic<bool> stopLoad{false};
    std::vector<std::thread> load;
    // hardware_concurrency may return 0 when the count is unknown; the run still needs one load
    // thread then.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i)
        load.emplace_back([&] {
            // volatile keeps the compiler from dropping a loop whose result nobody reads.
            volatile double x = 0;
            while (!stopLoad.load(std::memory_order_relaxed))
                for (int k = 1; k < 10000; ++k) x = x + std::sqrt(double(k));
        });

    // An auto-reset event: each successful wait clears it, and several signals before a wait merge
    // into one. A wake therefore does not say how many buffers came back.
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(done), 0,
                          CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    std::vector<std::unique_ptr<WaveBuffer>> buffers;
    for (int i = 0; i < kBuffers; ++i) {
        buffers.push_back(std::make_unique<WaveBuffer>(kFramesPerBuffer * 4));
        waveOutPrepareHeader(device, &buffers.back()->header, sizeof(WAVEHDR));
    }
    // Each frame carries its own number, so the record shows any frame lost or repeated.
    DWORD nextFrame = 0;
    // Call only for a buffer the device does not hold, with frames still left to play. 882000 is
    // 430 x 2048 + 1360, so the 431st and last write carries 1360 frames, or 5440 bytes.
    auto fill = [&](WaveBuffer& b) {
        const DWORD frames = std::min(kFramesPerBuffer, kTotalFrames - nextFrame);
        auto* samples = reinterpret_cast<uint16_t*>(b.data.data());
        for (DWORD f = 0; f < frames; ++f) {
            // The left sample holds the low 16 bits and the right the high ones: frame 70000
            // becomes 4464 and 1.
            samples[2 * f] = static_cast<uint16_t>(nextFrame + f);
            samples[2 * f + 1] = static_cast<uint16_t>((nextFrame + f) >> 16);
        }
        b.header.dwBufferLength = frames * 4;
        nextFrame += frames;
        EXPECT_EQ(waveOutWrite(device, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    };

    // Paused while the ring is filled, so that playing starts with all eight buffers queued and
    // `start` is taken just before the sound begins.
    waveOutPause(device);
    for (auto& b : buffers) fill(*b);
    const Clock::time_point start = Clock::now();
    waveOutRestart(device);

    double maxDrift = 0, sumDrift = 0;
    int samples = 0;
    bool stalled = false;
    for (;;) {
        // A buffer lasts 46 ms, so two seconds without a signal is a stall. It only leaves the
        // loop here; the failure is reported after the threads are joined and the device is
        // closed.
        if (WaitForSingleObject(done, 2000) != WAIT_OBJECT_0) {
            stalled = true;
            break;
        }
        MMTIME t = {};
        t.wType = TIME_SAMPLES;
        waveOutGetPosition(device, &t, sizeof t);
        // Positive when the audio clock lags: sample 44100 read after 1003 ms gives +3 ms.
        const double drift = msSince(start) - t.u.sample * 1000.0 / kRate;
        // At the end the position stands still while the wall clock runs on, so those readings
        // would count as false drift.
        if (t.u.sample < kTotalFrames) {
            maxDrift = std::max(maxDrift, std::fabs(drift));
            sumDrift += drift;
            ++samples;
        }
        bool allDone = true;
        // Looks at every buffer, because one wake may stand for several finished ones. A refilled
        // buffer is pending again, so it clears allDone; once the last frame is written, finished
        // buffers are left as they are.
        for (auto& b : buffers) {
            if (!(b->header.dwFlags & WHDR_DONE)) {
                allDone = false;
            } else if (nextFrame < kTotalFrames) {
                fill(*b);
                allDone = false;
            }
        }
        if (allDone && nextFrame == kTotalFrames) break;
    }
    const double elapsed = msSince(start);
    stopLoad = true;
    for (auto& t : load) t.join();

    MMTIME end = {};
    end.wType = TIME_SAMPLES;
    waveOutGetPosition(device, &end, sizeof end);
    const DWORD underruns = HostGetSpeakerUnderruns();
    // The size is in bytes and the record is read as 16-bit samples, two to a frame.
    std::vector<uint16_t> played(HostGetSpeakerPlayedSize() / 2);
    HostGetSpeakerPlayed(played.data(), 0, static_cast<DWORD>(played.size() * 2));
    for (auto& b : buffers) waveOutUnprepareHeader(device, &b->header, sizeof(WAVEHDR));
    waveOutClose(device);
    CloseHandle(done);

    std::printf(
        "[ figures  ] %u load threads; %u frames played in %.1f ms of wall time (20000 ms of "
        "sound); underruns %u; drift of the audio clock from the wall clock over %d readings: "
        "max |drift| %.2f ms, mean %.2f ms\n",
        cores, end.u.sample, elapsed, underruns, samples, maxDrift,
        samples ? sumDrift / samples : 0.0);
    ::testing::Test::RecordProperty("underruns", static_cast<int>(underruns));
    ::testing::Test::RecordProperty("max_drift_us", static_cast<int>(maxDrift * 1000));

    ASSERT_FALSE(stalled) << "no buffer came back for 2 s";
    EXPECT_EQ(underruns, 0u);
    EXPECT_LT(maxDrift, 20.0);
    EXPECT_EQ(end.u.sample, kTotalFrames);
    // Fatal on a mismatch, since the loop below indexes the record up to 2 x kTotalFrames - 1.
    ASSERT_EQ(played.size(), size_t(kTotalFrames) * 2);
    // Bad frames are counted and reported once; a check per frame could print 882000 failures.
    DWORD wrong = 0;
    for (DWORD f = 0; f < kTotalFrames; ++f)
        wrong += played[2 * f] != uint16_t(f) || played[2 * f + 1] != uint16_t(f >> 16);
    EXPECT_EQ(wrong, 0u) << "frames out of place in what the speaker played";
}

}  // namespace
