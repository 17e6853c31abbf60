// The ALSA backend: against ALSA's null device through a configuration of the test's own, and
// against the machine's sound card where it has one.
#include <gtest/gtest.h>

#include <host/hostctl.h>
#include <host/mmsystem.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "WaveTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An ALSA configuration in place of the system's for the scope (ALSA reads it again when the
// path changes). The name carries the process id: test processes run side by side and the same
// fixture address in two of them must not name one file.
class AlsaConfigScope {
  public:
    // The file is written before the variable names it, so a reader that follows the path finds
    // the text there. The object's address in the name keeps two scopes alive at once in one
    // process apart.
    explicit AlsaConfigScope(const std::string& text) {
        path_ = fs::temp_directory_path() /
                ("alsa_test_" + std::to_string(getpid()) + "_" +
                 std::to_string(reinterpret_cast<uintptr_t>(this)) + ".conf");
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file. A named stream would hold the text in its buffer until the
        // constructor returned.
        std::ofstream(path_) << text;
        // The last argument makes the call replace a value already in the environment. That value
        // is not kept, so the scope ends with the variable unset whatever it held before.
        setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
    }
    // Undone in the reverse order: the variable goes first, so it does not name a file that has
    // been removed.
    ~AlsaConfigScope() {
        unsetenv("ALSA_CONFIG_PATH");
        fs::remove(path_);
    }

  private:
    fs::path path_;
};

// The default PCM is ALSA's null device: it takes and gives frames as fast as asked.
constexpr const char* kNullDefault = "pcm.!default { type null }\n";

// The order of lifetimes carries this fixture. The configuration is a member, so it is in place
// before SetUp chooses a backend, and it is destroyed after TearDown has gone back to the virtual
// devices. A backend chosen in a constructor or dropped in a destructor would lose that guarantee.
class AlsaNullDeviceTest : public ::testing::Test {
  protected:
    // The call returns the backend it settled on, so an automatic choice that fell back is seen
    // here. A fatal failure in SetUp keeps the test body from running on the wrong devices.
    void SetUp() override { ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_AUTO), HOST_AUDIO_ALSA); }
    void TearDown() override { HostSetAudioBackend(HOST_AUDIO_VIRTUAL); }

    AlsaConfigScope config_{kNullDefault};
    // Collects the callbacks of a device that was opened with its address and instance. A test
    // closes its device before it ends, so no callback arrives once this member is gone.
    WaveEvents events_;
};

TEST_F(AlsaNullDeviceTest, IsChosenWhenTheDefaultDeviceOpens) {
    EXPECT_EQ(HostGetAudioBackend(), HOST_AUDIO_ALSA);
    // The default PCM counts as one device in each direction, whatever the machine has, because
    // the configuration replaces the system's.
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    EXPECT_EQ(waveInGetNumDevs(), 1u);
    EXPECT_EQ(auxGetNumDevs(), 0u);
    WAVEOUTCAPSA caps = {};
    ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "ALSA default playback");
    // The flag stands for 44.1 kHz, stereo, 16 bits, the format the playback and capture tests
    // below open.
    EXPECT_TRUE(caps.dwFormats & WAVE_FORMAT_4S16);
    // The virtual devices' controls do not reach ALSA.
    EXPECT_EQ(HostGetSpeakerPlayedSize(), 0u);
    EXPECT_FALSE(HostFeedMicrophone("x", 1));
}

TEST_F(AlsaNullDeviceTest, PlaysEveryBufferToTheEnd) {
    const WAVEFORMATEX format = pcmFormat(2, 44100, 16);
    // A query asks whether the format would be accepted and opens nothing, so there is no handle
    // to receive and none to close.
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_NOERROR);
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, events_.callbackAddress(),
                          events_.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // 2048 frames of 4 bytes each, two channels of two bytes, so a buffer holds 8192 bytes.
    auto buffers = makeBuffers(3, 2048 * 4);
    // Paused, written, restarted: the way the library starts its sound.
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    // A header has to be prepared before it is written. With the device paused, the three buffers
    // queue up and none can finish before the last is in.
    for (auto& b : buffers) {
        ASSERT_EQ(waveOutPrepareHeader(device, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    // The ten seconds are a limit for a hanging device, not an expected duration: the null device
    // takes the frames at once.
    ASSERT_TRUE(events_.waitFor(MM_WOM_DONE, 3, 10s));
    // The headers come back in the order they were written, which a count alone would not show.
    EXPECT_EQ(
        events_.headers(MM_WOM_DONE),
        (std::vector<WAVEHDR*>{&buffers[0]->header, &buffers[1]->header, &buffers[2]->header}));
    MMTIME t = {};
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(device, &t, sizeof t), MMSYSERR_NOERROR);
    // A sample here is one frame for both channels: 3 buffers of 2048 give 6144, not twice that.
    EXPECT_EQ(t.u.sample, 3u * 2048);
    for (auto& b : buffers) waveOutUnprepareHeader(device, &b->header, sizeof(WAVEHDR));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(AlsaNullDeviceTest, ResetReturnsTheQueuedBuffers) {
    const WAVEFORMATEX format = pcmFormat(1, 22050, 8);
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, 0, &format, events_.callbackAddress(), events_.instance(),
                          CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    auto buffers = makeBuffers(4, 1000);
    // The pause keeps the buffers queued. Without it the null device could finish them before the
    // close below, which would then succeed.
    waveOutPause(device);
    for (auto& b : buffers) {
        waveOutPrepareHeader(device, &b->header, sizeof(WAVEHDR));
        waveOutWrite(device, &b->header, sizeof(WAVEHDR));
    }
    // A close with buffers outstanding is refused and leaves the handle open, so the reset that
    // follows can still use it.
    EXPECT_EQ(waveOutClose(device), UINT(WAVERR_STILLPLAYING));
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    // Counted without waiting: the done callbacks have to be delivered by the time the reset
    // returns.
    EXPECT_EQ(events_.count(MM_WOM_DONE), 4u);
    for (auto& b : buffers) {
        EXPECT_TRUE(b->header.dwFlags & WHDR_DONE);
        waveOutUnprepareHeader(device, &b->header, sizeof(WAVEHDR));
    }
    MMTIME t = {};
    t.wType = TIME_BYTES;
    waveOutGetPosition(device, &t, sizeof t);
    // The reset also puts the position back to zero, so the count starts afresh for the next
    // buffers.
    EXPECT_EQ(t.u.cb, 0u);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(AlsaNullDeviceTest, CapturesFullBuffersAndIsBusyWhileOpen) {
    const WAVEFORMATEX format = pcmFormat(2, 44100, 16);
    HWAVEIN device = nullptr;
    ASSERT_EQ(waveInOpen(&device, WAVE_MAPPER, &format, events_.callbackAddress(),
                         events_.instance(), CALLBACK_FUNCTION | WAVE_ALLOWSYNC),
              MMSYSERR_NOERROR);
    HWAVEIN second = nullptr;
    // Device 0 is the same device the mapper picked above, and it can be open for capture once at
    // a time.
    EXPECT_EQ(waveInOpen(&second, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    // 32000 bytes are 8000 frames of 4 bytes.
    auto buffers = makeBuffers(2, 32000);
    for (auto& b : buffers) {
        waveInPrepareHeader(device, &b->header, sizeof(WAVEHDR));
        ASSERT_EQ(waveInAddBuffer(device, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    ASSERT_TRUE(events_.waitFor(MM_WIM_DATA, 2, 10s));
    // A buffer is handed back when it is full, so the recorded length equals the buffer's size.
    for (auto& b : buffers) EXPECT_EQ(b->header.dwBytesRecorded, 32000u);
    // The reset stops capture, so the headers can be unprepared and the device closed.
    ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    for (auto& b : buffers) waveInUnprepareHeader(device, &b->header, sizeof(WAVEHDR));
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
    // Free again.
    ASSERT_EQ(waveInOpen(&second, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(second), MMSYSERR_NOERROR);
}

TEST(AlsaBackend, FallsBackToTheVirtualDevicesWhenNothingOpens) {
    // Both the PCM and the control interface point at card 99. The test rests on the machine
    // having no card with that number.
    AlsaConfigScope config("pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n");
    EXPECT_EQ(HostSetAudioBackend(HOST_AUDIO_AUTO), HOST_AUDIO_VIRTUAL);
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    // Asked for by name, ALSA is used even with nothing to offer.
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_ALSA), HOST_AUDIO_ALSA);
    // Here the count of zero is the answer of ALSA itself, where the virtual backend above
    // reported one device.
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(mixerGetNumDevs(), 0u);
    const WAVEFORMATEX format = pcmFormat(2, 44100, 16);
    HWAVEOUT h = nullptr;
    // With no device at all the mapper has nothing to map to, and the open says so with its own
    // code instead of calling the device number bad.
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
}

// ---- the machine's own sound card
// -----------------------------------------------------------------
bool haveSoundCard(std::string& why) {
    // The kernel's list of cards. It is absent where the sound system is not loaded, which is a
    // different reason to skip than an empty list.
    std::ifstream cards("/proc/asound/cards");
    if (!cards) {
        why = "no sound card on this machine (/proc/asound/cards does not exist)";
        return false;
    }
    std::stringstream text;
    text << cards.rdbuf();
    // With no card the kernel still writes a line that says so, so a file with text in it does not
    // prove that a card exists.
    if (text.str().find("no soundcards") != std::string::npos || text.str().empty()) {
        why = "no sound card on this machine (/proc/asound/cards lists none)";
        return false;
    }
    return true;
}

class AlsaCardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        // The skip returns from SetUp, so the assertion below is not reached and the test body
        // does not run. TearDown still runs.
        if (!haveSoundCard(why)) GTEST_SKIP() << why;
        // With a card present, not getting ALSA is the fault these tests are for.
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_AUTO), HOST_AUDIO_ALSA)
            << "a sound card is listed but the ALSA backend was not selected";
    }
    void TearDown() override { HostSetAudioBackend(HOST_AUDIO_VIRTUAL); }
};

TEST_F(AlsaCardTest, PlaysAQuarterSecondInAboutAQuarterSecond) {
    const WAVEFORMATEX format = pcmFormat(2, 44100, 16);
    WaveEvents events;
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, events.callbackAddress(),
                          events.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // 44100 / 4 is 11025 frames, times 4 bytes each gives 44100 bytes, or 250 ms of sound.
    WaveBuffer silence(44100 / 4 * 4);
    waveOutPrepareHeader(device, &silence.header, sizeof(WAVEHDR));
    // The clock starts before the write, since the device is not paused and may begin to play
    // inside that call.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(waveOutWrite(device, &silence.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(events.waitFor(MM_WOM_DONE, 1, 5s));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // The lower bound catches a device that returns the buffer without playing it at the card's
    // pace. The upper one leaves room for the card's own buffering, and the longer wait above lets
    // a slow card fail here with its measured time.
    EXPECT_GE(ms, 200);
    EXPECT_LE(ms, 1000);
    waveOutUnprepareHeader(device, &silence.header, sizeof(WAVEHDR));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(AlsaCardTest, MixerVolumeReadsBackWhatWasSet) {
    if (mixerGetNumDevs() == 0) GTEST_SKIP() << "the default card has no playback volume";
    MIXERLINEA line = {};
    line.cbStruct = sizeof line;
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    // A null object without an object flag means mixer device 0, so no handle has to be opened.
    ASSERT_EQ(mixerGetLineInfoA(nullptr, &line, MIXER_GETLINEINFOF_COMPONENTTYPE),
              MMSYSERR_NOERROR);
    MIXERCONTROLA control = {};
    MIXERLINECONTROLSA lc = {};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = line.dwLineID;
    lc.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    lc.cControls = 1;
    lc.cbmxctrl = sizeof control;
    lc.pamxctrl = &control;
    ASSERT_EQ(mixerGetLineControlsA(nullptr, &lc, MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    // The line's channel count sizes the lists, so the test works for mono and stereo cards alike.
    std::vector<DWORD> before(line.cChannels), after(line.cChannels);
    MIXERCONTROLDETAILS d = {};
    d.cbStruct = sizeof d;
    d.dwControlID = control.dwControlID;
    d.cChannels = line.cChannels;
    d.cbDetails = sizeof(DWORD);
    d.paDetails = before.data();
    ASSERT_EQ(mixerGetControlDetailsA(nullptr, &d, 0), MMSYSERR_NOERROR);
    // About half of the range. The check at the end accepts 32768 give or take 4096, a sixteenth
    // of the range.
    std::vector<DWORD> wanted(line.cChannels, 32768);
    d.paDetails = wanted.data();
    ASSERT_EQ(mixerSetControlDetails(nullptr, &d, 0), MMSYSERR_NOERROR);
    d.paDetails = after.data();
    ASSERT_EQ(mixerGetControlDetailsA(nullptr, &d, 0), MMSYSERR_NOERROR);
    // The machine's own volume is put back before the values are judged, so a failed expectation
    // does not leave the card changed.
    d.paDetails = before.data();
    mixerSetControlDetails(nullptr, &d, 0);
    // The card's steps are coarser than 1/65535.
    for (DWORD v : after) EXPECT_NEAR(double(v), 32768.0, 65535.0 / 16);
}

}  // namespace
