// Wave input on the virtual microphone and the manual clock, and the auxiliary devices.
#include <gtest/gtest.h>

#include <host/hostctl.h>
#include <host/mmsystem.h>
#include <host/user.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ManualClock.h"
#include "WaveTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Records from a virtual microphone whose time moves only when a test advances it, so the bytes in
// each buffer can be worked out exactly. A test opens the device, queues prepared buffers, starts
// it and advances the clock; filled buffers then come back in the order they were queued, as
// events or window messages. The fixture holds the open handle, the buffers and the event log, and
// its teardown takes back whatever is still queued. A test that closes the device itself must set
// the handle to null, or teardown would use it again. The last test stands outside the fixture and
// looks at the auxiliary CD device.
class WaveInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
    }

    // The order matters: reset hands back the queued buffers, and only then can they be unprepared
    // and the device closed, since both calls answer WAVERR_STILLPLAYING for buffers in the queue.
    // This also cleans up after a test that stopped at a failed ASSERT.
    void TearDown() override {
        if (device_) {
            waveInReset(device_);
            for (auto& b : buffers_) waveInUnprepareHeader(device_, &b->header, sizeof(WAVEHDR));
            waveInClose(device_);
        }
    }

    // Opens through the mapper and prepares count buffers without queueing them, so a test can
    // decide when recording has somewhere to go. A count of 0 just opens the device. The old
    // buffers are replaced here, so on a second call they must already be unprepared. A failed
    // ASSERT leaves this helper, not the test that called it.
    void open(const WAVEFORMATEX& format, size_t count, size_t bytes) {
        ASSERT_EQ(waveInOpen(&device_, WAVE_MAPPER, &format, events_.callbackAddress(),
                             events_.instance(), CALLBACK_FUNCTION | WAVE_ALLOWSYNC),
                  MMSYSERR_NOERROR);
        buffers_ = makeBuffers(count, bytes);
        for (auto& b : buffers_)
            ASSERT_EQ(waveInPrepareHeader(device_, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }

    // Queues in vector order, which is the order in which the tests expect the buffers to be
    // filled and returned.
    void addAll() {
        for (auto& b : buffers_)
            ASSERT_EQ(waveInAddBuffer(device_, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }

    void advance(DWORD ms) {
        HostAdvanceClock(ms);
        HostAudioUpdate();
    }

    // Takes only the recorded part, not the whole capacity. It is a copy, so it keeps its content
    // when the buffer is queued again and overwritten.
    std::vector<BYTE> bytesOf(const WaveBuffer& b) {
        return std::vector<BYTE>(b.data.begin(), b.data.begin() + b.header.dwBytesRecorded);
    }

    ManualClockScope clock_;
    WaveEvents events_;
    HWAVEIN device_ = nullptr;
    std::vector<std::unique_ptr<WaveBuffer>> buffers_;
};

// i * 7 alone would repeat every 256 bytes; the i / 251 term breaks that. Byte 0 is 0, while byte
// 256 is 1792 + 1, which is 1 after the cut to a byte. Data taken from the wrong offset therefore
// does not match.
std::vector<BYTE> pattern(size_t n) {
    std::vector<BYTE> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<BYTE>(i * 7 + i / 251);
    return p;
}

TEST_F(WaveInTest, BuffersFillAtTheRateOfTheClockWithTheFedSamples) {
    // 22050 Hz 16-bit mono: 100 ms is 2205 frames, 4410 bytes.
    const std::vector<BYTE> fed = pattern(3 * 4410);
    ASSERT_TRUE(HostFeedMicrophone(fed.data(), static_cast<DWORD>(fed.size())));
    open(pcmFormat(1, 22050, 16), 2, 4410);
    addAll();
    ASSERT_EQ(waveInStart(device_), MMSYSERR_NOERROR);

    // One millisecond short of a full buffer: 99 * 2205 / 100 is 2182 whole frames of 2205, so no
    // buffer may come back yet, though the position already counts them.
    advance(99);
    EXPECT_EQ(events_.count(MM_WIM_DATA), 0u);
    MMTIME t = {};
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveInGetPosition(device_, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.sample, 99u * 2205 / 100);

    advance(1);
    ASSERT_EQ(events_.count(MM_WIM_DATA), 1u);
    EXPECT_EQ(events_.headers(MM_WIM_DATA)[0], &buffers_[0]->header);
    EXPECT_EQ(events_.events().back().bytesRecorded, 4410u);
    // Both flags are masked so that the test sees done set and in-queue cleared at the same time.
    EXPECT_EQ(buffers_[0]->header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), DWORD(WHDR_DONE));
    // This has to be compared before the buffer is queued again, because the third stretch of
    // sound overwrites it.
    EXPECT_EQ(bytesOf(*buffers_[0]), std::vector<BYTE>(fed.begin(), fed.begin() + 4410));

    // The caller re-queues the filled buffer, as a recorder does.
    ASSERT_EQ(waveInAddBuffer(device_, &buffers_[0]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // The next 200 ms fill buffer 1 and then buffer 0 for the second time, since it was queued
    // behind buffer 1. They hold bytes 4410 to 8819 and 8820 to 13229 of the fed data.
    advance(200);
    EXPECT_EQ(
        events_.headers(MM_WIM_DATA),
        (std::vector<WAVEHDR*>{&buffers_[0]->header, &buffers_[1]->header, &buffers_[0]->header}));
    EXPECT_EQ(bytesOf(*buffers_[1]), std::vector<BYTE>(fed.begin() + 4410, fed.begin() + 8820));
    EXPECT_EQ(bytesOf(*buffers_[0]), std::vector<BYTE>(fed.begin() + 8820, fed.end()));
}

TEST_F(WaveInTest, AfterTheFedSamplesComesTheToneOrSilence) {
    const std::vector<BYTE> fed(100, 0x42);  // 50 frames of 16-bit mono
    HostFeedMicrophone(fed.data(), static_cast<DWORD>(fed.size()));
    ASSERT_TRUE(HostSetMicrophoneTone(1000, 10000));
    open(pcmFormat(1, 8000, 16), 1, 1600);  // 100 ms
    addAll();
    waveInStart(device_);
    advance(100);
    ASSERT_EQ(events_.count(MM_WIM_DATA), 1u);
    const auto bytes = bytesOf(*buffers_[0]);
    ASSERT_EQ(bytes.size(), 1600u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 100, [](BYTE b) { return b == 0x42; }));
    // A 1 kHz sine at 8 kHz: peaks of about the amplitude, eight samples a period.
    std::vector<int16_t> samples((1600 - 100) / 2);
    std::memcpy(samples.data(), bytes.data() + 100, samples.size() * 2);
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    // With eight samples a period the sine is read every 45 degrees, so the peak is met only if
    // the steps fall right on it. Shifted by 22.5 degrees, the highest sample would be about 9239
    // and fail.
    EXPECT_NEAR(*hi, 10000, 10);
    EXPECT_NEAR(*lo, -10000, 10);
    // Four samples are half a period, so the two must be opposite, whatever the phase at which the
    // tone begins.
    EXPECT_NEAR(samples[0], -samples[4], 2);

    // Silence in 8-bit is the midpoint.
    waveInReset(device_);
    waveInUnprepareHeader(device_, &buffers_[0]->header, sizeof(WAVEHDR));
    waveInClose(device_);
    device_ = nullptr;
    HostSetMicrophoneTone(0, 0);
    open(pcmFormat(2, 11025, 8), 1, 200);
    addAll();
    waveInStart(device_);
    // 10 ms at 11025 Hz is 110 frames, and the 200-byte buffer takes 100 frames of two 8-bit
    // channels, so it is full.
    advance(10);
    ASSERT_EQ(events_.count(MM_WIM_DATA), 2u);  // one from each open
    const auto quiet = bytesOf(*buffers_[0]);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](BYTE b) { return b == 0x80; }));
}

TEST_F(WaveInTest, FramesHeardWithNoBufferQueuedAreLost) {
    const std::vector<BYTE> fed = pattern(300);
    HostFeedMicrophone(fed.data(), static_cast<DWORD>(fed.size()));
    open(pcmFormat(1, 1000, 8), 1, 100);
    waveInStart(device_);
    // At 1000 Hz in 8-bit mono, one millisecond is one byte. The microphone runs for 50 ms with
    // nothing queued, so bytes 0 to 49 are dropped and the buffer starts at byte 50. The 300 fed
    // bytes last beyond the 150 ms of the test.
    advance(50);
    addAll();
    advance(100);
    ASSERT_EQ(events_.count(MM_WIM_DATA), 1u);
    EXPECT_EQ(bytesOf(*buffers_[0]), std::vector<BYTE>(fed.begin() + 50, fed.begin() + 150));
}

TEST_F(WaveInTest, ResetReturnsEveryBufferWithWhatItHolds) {
    open(pcmFormat(1, 1000, 8), 3, 100);
    addAll();
    waveInStart(device_);
    // 130 ms fill the first buffer with 100 bytes and put 30 in the second, while the third stays
    // empty. Reset must return the last two as well, the empty one with a count of 0.
    advance(130);
    ASSERT_EQ(events_.count(MM_WIM_DATA), 1u);
    ASSERT_EQ(waveInReset(device_), MMSYSERR_NOERROR);
    const auto events = events_.events();
    ASSERT_EQ(events.size(), 4u);  // open, then the three buffers in order
    EXPECT_EQ(events[1].header, &buffers_[0]->header);
    EXPECT_EQ(events[1].bytesRecorded, 100u);
    EXPECT_EQ(events[2].header, &buffers_[1]->header);
    EXPECT_EQ(events[2].bytesRecorded, 30u);
    EXPECT_EQ(events[3].header, &buffers_[2]->header);
    EXPECT_EQ(events[3].bytesRecorded, 0u);
    MMTIME t = {};
    t.wType = TIME_BYTES;
    waveInGetPosition(device_, &t, sizeof t);
    // Reset also sets the position back to zero, although 130 bytes had been heard.
    EXPECT_EQ(t.u.cb, 0u);
    // Nothing is queued now, so the device closes.
    for (auto& b : buffers_) waveInUnprepareHeader(device_, &b->header, sizeof(WAVEHDR));
    EXPECT_EQ(waveInClose(device_), MMSYSERR_NOERROR);
    device_ = nullptr;
    EXPECT_FALSE(HostIsMicrophoneOpen());
}

TEST_F(WaveInTest, StopReturnsOnlyThePartlyFilledBuffer) {
    open(pcmFormat(1, 1000, 8), 2, 100);
    addAll();
    waveInStart(device_);
    advance(40);
    // Unlike reset, stop gives back only the buffer being filled, here with 40 of its 100 bytes.
    // The untouched one stays in the queue, and so the close and the unprepare below are refused.
    ASSERT_EQ(waveInStop(device_), MMSYSERR_NOERROR);
    ASSERT_EQ(events_.count(MM_WIM_DATA), 1u);
    EXPECT_EQ(buffers_[0]->header.dwBytesRecorded, 40u);
    EXPECT_TRUE(buffers_[1]->header.dwFlags & WHDR_INQUEUE);
    advance(500);  // stopped: nothing more is heard
    EXPECT_EQ(events_.count(MM_WIM_DATA), 1u);
    EXPECT_EQ(waveInClose(device_), UINT(WAVERR_STILLPLAYING));
    EXPECT_EQ(waveInUnprepareHeader(device_, &buffers_[1]->header, sizeof(WAVEHDR)),
              UINT(WAVERR_STILLPLAYING));
    // Started again, it goes on into the buffer still queued.
    waveInStart(device_);
    advance(100);
    EXPECT_EQ(events_.count(MM_WIM_DATA), 2u);
    // The full count of 100 shows that the 500 ms while stopped left nothing in this buffer and
    // that recording began at its start.
    EXPECT_EQ(buffers_[1]->header.dwBytesRecorded, 100u);
}

TEST_F(WaveInTest, ABusyMicrophoneIsAllocated) {
    const WAVEFORMATEX format = pcmFormat(2, 44100, 16);
    open(format, 0, 0);
    HWAVEIN second = nullptr;
    EXPECT_EQ(waveInOpen(&second, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(waveInOpen(&second, WAVE_MAPPER, &format, 0, 0, CALLBACK_WINDOW | WAVE_ALLOWSYNC),
              MMSYSERR_ALLOCATED);
    // A query takes no hold of the device, so it succeeds even while another handle has the
    // microphone open.
    EXPECT_EQ(waveInOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(device_), MMSYSERR_NOERROR);
    device_ = nullptr;
    ASSERT_EQ(waveInOpen(&second, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(second), MMSYSERR_NOERROR);
}

TEST_F(WaveInTest, DataMessagesReachTheCallbackWindow) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "WaveInTestWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "WaveInTestWindow", "", 0, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    const WAVEFORMATEX format = pcmFormat(1, 1000, 8);
    // The window takes the place of the event log here, which is why the test opens the device
    // itself instead of calling open(). The handle still goes into device_, so teardown closes it.
    ASSERT_EQ(waveInOpen(&device_, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(window), 0,
                         CALLBACK_WINDOW | WAVE_ALLOWSYNC),
              MMSYSERR_NOERROR);
    buffers_ = makeBuffers(2, 20);
    for (auto& b : buffers_) waveInPrepareHeader(device_, &b->header, sizeof(WAVEHDR));
    addAll();
    waveInStart(device_);
    // Two buffers of 20 bytes at one byte per millisecond are both full after 40 ms. Their
    // messages wait in the queue of this thread until they are picked out by number below.
    advance(40);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window, MM_WIM_OPEN, MM_WIM_OPEN, PM_REMOVE));
    // Each message carries the device handle in wParam and the header in lParam. Taking them one
    // by one against the buffers proves their order, and the check after the loop proves there is
    // no third.
    for (auto& b : buffers_) {
        ASSERT_TRUE(PeekMessageA(&msg, window, MM_WIM_DATA, MM_WIM_DATA, PM_REMOVE));
        EXPECT_EQ(msg.wParam, reinterpret_cast<WPARAM>(device_));
        auto* header = reinterpret_cast<WAVEHDR*>(msg.lParam);
        EXPECT_EQ(header, &b->header);
        EXPECT_EQ(header->dwBytesRecorded, 20u);
    }
    EXPECT_FALSE(PeekMessageA(&msg, window, MM_WIM_DATA, MM_WIM_DATA, PM_REMOVE));
    waveInReset(device_);
    DestroyWindow(window);
}

TEST_F(WaveInTest, BadInputGivesThePlatformCodes) {
    const WAVEFORMATEX good = pcmFormat(1, 11025, 8);
    // Only the tag is valid; channels, rate and sample size are all zero, so the format is refused
    // both in a query and in a real open.
    WAVEFORMATEX empty = {};
    empty.wFormatTag = WAVE_FORMAT_PCM;
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &empty, 0, 0, WAVE_FORMAT_QUERY),
              UINT(WAVERR_BADFORMAT));
    EXPECT_EQ(waveInOpen(&h, 0, &empty, 0, 0, CALLBACK_NULL), UINT(WAVERR_BADFORMAT));
    EXPECT_EQ(waveInOpen(&h, 0, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInOpen(nullptr, 0, &good, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // No such device, as when a CD source has no wave input of its number.
    EXPECT_EQ(waveInOpen(&h, 10000, &good, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInOpen(nullptr, 10000, &good, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_BADDEVICEID);

    open(good, 1, 10);
    WAVEHDR& header = buffers_[0]->header;
    // A copy of the prepared header with its flags cleared: the missing prepared flag alone must
    // be enough to refuse it, although its data pointer and length are good.
    WAVEHDR unprepared = header;
    unprepared.dwFlags = 0;
    EXPECT_EQ(waveInAddBuffer(device_, &unprepared, sizeof unprepared), UINT(WAVERR_UNPREPARED));
    EXPECT_EQ(waveInAddBuffer(device_, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInAddBuffer(device_, &header, 4), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInPrepareHeader(device_, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInGetPosition(device_, nullptr, sizeof(MMTIME)), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveInAddBuffer(device_, &header, sizeof header), MMSYSERR_NOERROR);
    // The header is still in the queue from the line before, and a second entry for the same
    // buffer is refused.
    EXPECT_EQ(waveInAddBuffer(device_, &header, sizeof header), UINT(WAVERR_STILLPLAYING));
    waveInReset(device_);
    waveInUnprepareHeader(device_, &header, sizeof header);
    // The old value is kept to show that every call turns down a handle after its close. device_
    // is set to null below, so that teardown does not use it.
    HWAVEIN closed = device_;
    ASSERT_EQ(waveInClose(closed), MMSYSERR_NOERROR);
    device_ = nullptr;
    MMTIME t = {};
    EXPECT_EQ(waveInClose(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInStart(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInStop(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInReset(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInAddBuffer(closed, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInPrepareHeader(closed, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInUnprepareHeader(closed, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInGetPosition(closed, &t, sizeof t), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInGetPosition(nullptr, &t, sizeof t), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveInTest, CapabilitiesOfTheMicrophone) {
    EXPECT_EQ(waveInGetNumDevs(), 1u);
    WAVEINCAPSA caps = {};
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Virtual Microphone");
    // dwFormats is a set of bits, one for each standard format. The two tested lie at opposite
    // ends: 44.1 kHz stereo in 16 bits and 11.025 kHz mono in 8 bits.
    EXPECT_TRUE(caps.dwFormats & WAVE_FORMAT_4S16);
    EXPECT_TRUE(caps.dwFormats & WAVE_FORMAT_1M08);
    EXPECT_EQ(waveInGetDevCapsA(3, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
}

// It runs without the fixture, so it picks the virtual backend itself. With a single auxiliary
// device, number 0 is the only valid one and 1 is already out of range.
TEST(AuxDevices, TheVirtualCdIsAuxiliaryDeviceZero) {
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
    ASSERT_EQ(auxGetNumDevs(), 1u);
    AUXCAPSA caps = {};
    ASSERT_EQ(auxGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.wTechnology, AUXCAPS_CDAUDIO);
    EXPECT_STREQ(caps.szPname, "Virtual CD Audio");
    // Its number is a wave input device: recording "from the CD" opens the microphone.
    const WAVEFORMATEX format = pcmFormat(2, 44100, 16);
    EXPECT_EQ(waveInOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(auxGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(auxGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
}

}  // namespace
