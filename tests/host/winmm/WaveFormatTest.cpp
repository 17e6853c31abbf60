// The wave formats beyond 8- and 16-bit PCM: extensible and float records, what devices take
// natively, and what the wave mapper converts for a device that cannot.
#include <gtest/gtest.h>

#include <host/hostctl.h>
#include <host/mmsystem.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "ManualClock.h"
#include "WaveTestSupport.h"

namespace {

// Checks which wave formats are accepted, played or recorded, and compares the sound that comes
// out with the sound that went in. The fixture puts the virtual audio backend on a hand-driven
// clock, so a test opens a device, queues a block, advances the time and then finds the block
// done. Playback tests next read back what the virtual speaker played and compare it with the
// source bytes, with computed samples or with ffmpeg's own decoding. The recording test feeds
// samples to the virtual microphone instead and reads the caller's block. Blocks must outlive
// their time in the queue, and headers are unprepared before the device is closed.
WAVEFORMATEXTENSIBLE extensible(WORD channels, DWORD rate, WORD bits, WORD validBits,
                                const GUID& subFormat, DWORD mask = 0) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format = pcmFormat(channels, rate, bits);
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // 22 is the size of what follows the 18-byte WAVEFORMATEX in the 40-byte extensible record: 2
    // bytes of samples union, 4 of channel mask and 16 of GUID. A smaller value says the extension
    // is cut short.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = validBits;
    f.dwChannelMask = mask;
    f.SubFormat = subFormat;
    return f;
}

WAVEFORMATEX floatFormat(WORD channels, DWORD rate, WORD bits = 32) {
    WAVEFORMATEX f = pcmFormat(channels, rate, bits);
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    return f;
}

// Format is the first member, so a pointer to it also leads to the extension behind it, which a
// reader may use when the tag and cbSize announce it. The pointer is good only as long as the
// record passed in.
const WAVEFORMATEX* asFormat(const WAVEFORMATEXTENSIBLE& f) {
    return &f.Format;
}

// Shared ground for the playback and recording tests. The clock and the event log are members, so
// they exist before SetUp runs and are still there during TearDown.
class WaveFormatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
    }
    void TearDown() override { HostSetAudioBackend(HOST_AUDIO_VIRTUAL); }

    // Moving the clock alone is not enough: the audio update after it lets the backend act on the
    // new time. With the two in this order, buffers that fell due in the step are reported before
    // the test goes on.
    void advance(DWORD ms) {
        HostAdvanceClock(ms);
        HostAudioUpdate();
    }

    ManualClockScope clock_;
    WaveEvents events_;
};

constexpr DWORD kSurround = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER |
                            SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;

TEST_F(WaveFormatTest, ExtensibleAndFloatRecordsAreReadWhole) {
    // The format is kept as the larger record even for plain float tags, so that one loop can pass
    // every case through asFormat. The plain ones start zeroed, and only their WAVEFORMATEX part
    // is filled in.
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        MMRESULT expected;
    };
    WAVEFORMATEXTENSIBLE shortRecord = extensible(2, 48000, 24, 24, KSDATAFORMAT_SUBTYPE_PCM);
    // Everything else in this record is valid, so a refusal can only come from cbSize: 10 bytes do
    // not reach the subformat GUID, which needs all 22.
    shortRecord.Format.cbSize = 10;
    WAVEFORMATEXTENSIBLE plainFloat{};
    plainFloat.Format = floatFormat(2, 44100);
    WAVEFORMATEXTENSIBLE doubleFloat{};
    doubleFloat.Format = floatFormat(1, 44100, 64);
    WAVEFORMATEXTENSIBLE float16{};
    float16.Format = floatFormat(1, 44100, 16);
    GUID unknown = KSDATAFORMAT_SUBTYPE_PCM;
    // Changing only the first field leaves the rest of the GUID equal to the PCM one, so a reader
    // that compares just the tail would wrongly accept it.
    unknown.Data1 = 0x55;
    const Case cases[] = {
        {"24-bit stereo", extensible(2, 48000, 24, 24, KSDATAFORMAT_SUBTYPE_PCM), 0},
        {"24 valid bits in 32", extensible(2, 48000, 32, 24, KSDATAFORMAT_SUBTYPE_PCM), 0},
        {"5.1 float", extensible(6, 48000, 32, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, kSurround), 0},
        {"8 channels 16-bit", extensible(8, 44100, 16, 16, KSDATAFORMAT_SUBTYPE_PCM), 0},
        {"float tag", plainFloat, 0},
        {"double float tag", doubleFloat, 0},
        {"cbSize too short for the extension", shortRecord, WAVERR_BADFORMAT},
        {"a subformat that is not PCM or float", extensible(2, 48000, 16, 16, unknown),
         WAVERR_BADFORMAT},
        {"more valid bits than the container",
         extensible(2, 48000, 16, 24, KSDATAFORMAT_SUBTYPE_PCM), WAVERR_BADFORMAT},
        {"16-bit float", float16, WAVERR_BADFORMAT},
        {"33 channels", extensible(33, 48000, 16, 16, KSDATAFORMAT_SUBTYPE_PCM), WAVERR_BADFORMAT},
    };
    // Each format is put to device 0 and to the mapper for output, and to the mapper for input,
    // and all three must agree. WAVE_FORMAT_QUERY only asks whether the format would do, so a null
    // handle pointer is allowed and there is nothing to close.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(waveOutOpen(nullptr, 0, asFormat(c.format), 0, 0, WAVE_FORMAT_QUERY), c.expected);
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, asFormat(c.format), 0, 0, WAVE_FORMAT_QUERY),
                  c.expected);
        EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, asFormat(c.format), 0, 0, WAVE_FORMAT_QUERY),
                  c.expected);
    }
}

TEST_F(WaveFormatTest, ADeviceThatTakesTheFormatPlaysItsBytesUnchanged) {
    const WAVEFORMATEXTENSIBLE format =
        extensible(6, 48000, 24, 24, KSDATAFORMAT_SUBTYPE_PCM, kSurround);
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, asFormat(format), events_.callbackAddress(),
                          events_.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // 100 ms at 48000 Hz is 4800 frames, and a frame is 6 channels of 3 bytes, 18 in all, which
    // makes 86400 bytes.
    WaveBuffer buffer(4800 * 18);  // 100 ms
    // 13 is odd, so the values run through all 256 bytes before they repeat. Swapped channels, a
    // changed byte order or a small shift therefore shows up in the comparison.
    for (size_t i = 0; i < buffer.data.size(); ++i) buffer.data[i] = char(i * 13 + 1);
    ASSERT_EQ(waveOutPrepareHeader(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    advance(100);
    ASSERT_EQ(events_.count(MM_WOM_DONE), 1u);
    std::vector<char> played(HostGetSpeakerPlayedSize());
    // The vector is cut to the number of bytes really copied, so the comparison below checks the
    // length as well as the content.
    played.resize(HostGetSpeakerPlayed(played.data(), 0, DWORD(played.size())));
    EXPECT_EQ(played, buffer.data);
    WAVEFORMATEX heard{};
    ASSERT_TRUE(HostGetSpeakerFormat(&heard));
    EXPECT_EQ(heard.nChannels, 6);
    EXPECT_EQ(heard.wBitsPerSample, 24);
    waveOutUnprepareHeader(device, &buffer.header, sizeof(WAVEHDR));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveFormatTest, OnlyTheMapperConvertsForADeviceThatCannotPlayTheFormat) {
    // The virtual device is limited to 16-bit integer sound, which leaves the mono float format
    // below to conversion. This comes before the opens, as they are judged by what the device
    // takes.
    ASSERT_TRUE(HostSetVirtualDeviceFormats(2, 16, FALSE));
    const WAVEFORMATEX format = floatFormat(1, 22050);
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, 0, &format, 0, 0, CALLBACK_NULL), UINT(WAVERR_BADFORMAT));
    // WAVE_FORMAT_DIRECT forbids the mapper to convert, so it fails with the same code as device
    // 0. Without the flag, the next open succeeds with the very same format.
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL | WAVE_FORMAT_DIRECT),
              UINT(WAVERR_BADFORMAT));
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, events_.callbackAddress(),
                          events_.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // Float samples at full scale and half of it come out as 16-bit ones.
    const float samples[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f};
    std::vector<float> block(2205);  // 100 ms
    for (size_t i = 0; i < block.size(); ++i) block[i] = samples[i % 6];
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(block.data());
    // The length is in bytes of the caller's format: 2205 floats of 4 bytes are 8820, though the
    // device itself gets 16-bit samples. The header points straight into block, which has to stay
    // in place until the buffer is done.
    header.dwBufferLength = DWORD(block.size() * 4);
    ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
    advance(50);
    // The position is told in the caller's format: samples and float bytes.
    MMTIME position{};
    position.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(device, &position, sizeof position), MMSYSERR_NOERROR);
    // 50 ms at 22050 Hz is 1102.5 samples, and the position drops the half. In bytes that is 1102
    // * 4 = 4408, a whole number of float samples; counted in 16-bit samples it would be half as
    // much.
    EXPECT_EQ(position.u.sample, 1102u);
    position.wType = TIME_BYTES;
    ASSERT_EQ(waveOutGetPosition(device, &position, sizeof position), MMSYSERR_NOERROR);
    EXPECT_EQ(position.u.cb, 1102u * 4);
    // Together with the 50 ms before, this passes the 100 ms the block lasts, so exactly one
    // completion is due.
    advance(60);
    ASSERT_EQ(events_.count(MM_WOM_DONE), 1u);
    EXPECT_EQ(events_.headers(MM_WOM_DONE)[0], &header) << "the caller's own header comes back";

    WAVEFORMATEX heard{};
    ASSERT_TRUE(HostGetSpeakerFormat(&heard));
    EXPECT_EQ(heard.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(heard.wBitsPerSample, 16);
    EXPECT_EQ(heard.nSamplesPerSec, 22050u);
    std::vector<int16_t> played(HostGetSpeakerPlayedSize() / 2);
    HostGetSpeakerPlayed(played.data(), 0, DWORD(played.size() * 2));
    // The device may run with more channels than the mono source, so the count is scaled by the
    // format it reports, and the loop below looks at the first channel of each frame.
    ASSERT_EQ(played.size(), block.size() * heard.nChannels);
    for (size_t i = 0; i < block.size(); ++i) {
        // Full scale is not symmetric in 16 bits: 1.0 gives 32768 and is clamped to 32767, while
        // -1.0 gives -32768 and fits. 0.5 gives 16384. The tolerance of one step leaves room for
        // either way of rounding.
        const double expected = std::clamp(block[i] * 32768.0, -32768.0, 32767.0);
        EXPECT_NEAR(played[i * heard.nChannels], expected, 1.0) << i;
    }
    waveOutUnprepareHeader(device, &header, sizeof header);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveFormatTest, TheMapperDecodesACompressedFormatAsFfmpegDoes) {
    // A-law bytes, every one of them, played through the mapper.
    WAVEFORMATEX alaw = pcmFormat(1, 8000, 8);
    alaw.wFormatTag = WAVE_FORMAT_ALAW;
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, 0, &alaw, 0, 0, CALLBACK_NULL), UINT(WAVERR_BADFORMAT))
        << "a device plays linear sound only";
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &alaw, events_.callbackAddress(),
                          events_.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // One byte for each A-law code, so the whole decoding table is covered. At 8000 Hz the 256
    // samples last 32 ms, and the 40 ms advance below is enough to finish them.
    WaveBuffer buffer(256);
    for (int i = 0; i < 256; ++i) buffer.data[size_t(i)] = char(i);
    ASSERT_EQ(waveOutPrepareHeader(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    advance(40);
    ASSERT_EQ(events_.count(MM_WOM_DONE), 1u);
    std::vector<char> played(HostGetSpeakerPlayedSize());
    played.resize(HostGetSpeakerPlayed(played.data(), 0, DWORD(played.size())));
    waveOutUnprepareHeader(device, &buffer.header, sizeof(WAVEHDR));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    // The playback checks above have already run by now; without ffmpeg only the comparison with
    // its output is skipped. The device is closed before this point because the skip leaves the
    // test at once.
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "needs ffmpeg";
    const std::string raw = ::testing::TempDir() + "alaw_" + std::to_string(getpid()) + ".raw";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ffmpeg opens it. The process id in the name keeps test processes running side by side
    // apart.
    std::ofstream(raw, std::ios::binary).write(buffer.data.data(), 256);
    FILE* pipe = popen(
        ("/usr/bin/ffmpeg -v error -f alaw -ar 8000 -ac 1 -i " + raw + " -f s16le - 2>/dev/null")
            .c_str(),
        "r");
    ASSERT_NE(pipe, nullptr);
    // 256 samples of 16 bits make 512 bytes. The buffer has twice that, so output that is too long
    // shows as a different size instead of being cut to fit.
    std::vector<char> reference(1024);
    reference.resize(fread(reference.data(), 1, reference.size(), pipe));
    pclose(pipe);
    std::remove(raw.c_str());
    EXPECT_EQ(played, reference);
}

TEST_F(WaveFormatTest, TheMapperRecordsFloatFromAMicrophoneThatGivesSixteenBits) {
    ASSERT_TRUE(HostSetVirtualDeviceFormats(1, 16, FALSE));
    const WAVEFORMATEX format = floatFormat(1, 8000);
    HWAVEIN device = nullptr;
    EXPECT_EQ(waveInOpen(&device, 0, &format, 0, 0, CALLBACK_NULL), UINT(WAVERR_BADFORMAT));
    ASSERT_EQ(waveInOpen(&device, WAVE_MAPPER, &format, events_.callbackAddress(),
                         events_.instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // The samples cover zero, both ends of the 16-bit range and the smallest steps. Divided by
    // 32768 they give, for example, 16384 as 0.5 and -32768 as -1.0. The tolerance of 1e-4 is
    // about three 16-bit steps.
    const int16_t fed[] = {0, 16384, -16384, 32767, -32768, 8192, 1, -1};
    ASSERT_TRUE(HostFeedMicrophone(fed, sizeof fed));
    std::vector<float> block(400);  // 50 ms
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(block.data());
    header.dwBufferLength = DWORD(block.size() * 4);
    ASSERT_EQ(waveInPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(device, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    advance(50);
    ASSERT_EQ(events_.count(MM_WIM_DATA), 1u);
    // 50 ms at 8000 Hz is 400 samples, and the count is in the caller's 4-byte floats, not in the
    // 800 bytes the microphone delivered.
    EXPECT_EQ(header.dwBytesRecorded, 1600u) << "a full block of the caller's float samples";
    for (size_t i = 0; i < std::size(fed); ++i) EXPECT_NEAR(block[i], fed[i] / 32768.0, 1e-4) << i;
    // A stop with a partly filled block gives what it holds, in float.
    ASSERT_EQ(waveInAddBuffer(device, &header, sizeof header), MMSYSERR_NOERROR);
    advance(20);
    ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    ASSERT_EQ(events_.count(MM_WIM_DATA), 2u);
    // 20 ms at 8000 Hz is 160 samples, so 640 of the 1600 bytes are reported. The header was
    // queued again without being prepared anew, as it stays prepared until it is unprepared.
    EXPECT_EQ(header.dwBytesRecorded, 160u * 4);
    waveInUnprepareHeader(device, &header, sizeof header);
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
}

}  // namespace

namespace {

// Runs a shell command and returns its standard output byte for byte, so it can carry raw sound.
// The output is read to its end before pclose waits for the exit status; ok is true only for
// status zero, and false when the pipe cannot be opened.
std::string run(const std::string& command, bool* ok) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        *ok = false;
        return out;
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    *ok = pclose(pipe) == 0;
    return out;
}

// A WAV file read with the RIFF functions: its whole format chunk and its sound.
bool readWav(const std::string& path, std::vector<BYTE>& format, std::vector<BYTE>& sound) {
    HMMIO file = mmioOpenA(const_cast<char*>(path.c_str()), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    if (!file) return false;
    MMCKINFO riff{}, chunk{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    bool ok = mmioDescend(file, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR;
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    ok = ok && mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
    if (ok) {
        // A plain PCM format chunk may be only 16 bytes, two short of WAVEFORMATEX. The caller
        // passes an empty vector, so the added bytes are zero and cbSize reads as 0. A longer
        // chunk keeps its whole extension.
        format.resize(std::max<size_t>(chunk.cksize, sizeof(WAVEFORMATEX)));
        ok = mmioRead(file, reinterpret_cast<HPSTR>(format.data()), LONG(chunk.cksize)) ==
                 LONG(chunk.cksize) &&
             mmioAscend(file, &chunk, 0) == MMSYSERR_NOERROR;
    }
    // The same chunk record is used for the second search, so its id is set anew. The ascend
    // before it has moved to the end of the format chunk, and the search goes forward from there
    // within the RIFF parent.
    chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ok = ok && mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
    if (ok) {
        sound.resize(chunk.cksize);
        ok = mmioRead(file, reinterpret_cast<HPSTR>(sound.data()), LONG(sound.size())) ==
             LONG(sound.size());
    }
    mmioClose(file, 0);
    return ok;
}

// WAV files as ffmpeg writes them for wide, float and many-channel sound (WAVE_FORMAT_EXTENSIBLE
// or WAVE_FORMAT_IEEE_FLOAT) play their own samples through the mapper.
TEST_F(WaveFormatTest, FfmpegWavFilesPlayTheirSamples) {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "needs ffmpeg";
    struct Case {
        const char* what;
        const char* options;
        const char* raw;
        WORD tag;  // of the file's format chunk
    } cases[] = {
        {"24-bit stereo", "-c:a pcm_s24le -ac 2", "s24le", WAVE_FORMAT_EXTENSIBLE},
        {"float mono", "-c:a pcm_f32le -ac 1", "f32le", WAVE_FORMAT_EXTENSIBLE},
        {"six channels", "-c:a pcm_s16le -ac 6", "s16le", WAVE_FORMAT_EXTENSIBLE},
    };
    const std::string path = ::testing::TempDir() + "wide_" + std::to_string(getpid()) + ".wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The comparison at the end of the loop takes all that the speaker played from offset 0,
        // so each file has to start without the sound of the one before.
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
        bool ok = false;
        run(std::string("/usr/bin/ffmpeg -v error -y -f lavfi -i "
                        "\"sine=frequency=330:sample_rate=44100:duration=0.5\" ") +
                c.options + " " + path,
            &ok);
        ASSERT_TRUE(ok);
        const std::string decoded =
            run("/usr/bin/ffmpeg -v error -i " + path + " -f " + c.raw + " -", &ok);
        ASSERT_TRUE(ok);
        std::vector<BYTE> format, sound;
        ASSERT_TRUE(readWav(path, format, sound));
        // This points into the format vector, which must not be resized or go away while wfx is in
        // use. The device is opened with the file's own chunk, extension included.
        auto* wfx = reinterpret_cast<WAVEFORMATEX*>(format.data());
        EXPECT_EQ(wfx->wFormatTag, c.tag);

        WaveEvents events;
        HWAVEOUT device = nullptr;
        ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, wfx, events.callbackAddress(),
                              events.instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        WAVEHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(sound.data());
        header.dwBufferLength = DWORD(sound.size());
        ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
        // Half a second of sound needs about 50 steps of 10 ms. The limit of 60 ends the loop even
        // when no completion comes, and the check after it then reports the failure.
        for (int i = 0; i < 60 && events.count(MM_WOM_DONE) == 0; ++i) advance(10);
        ASSERT_EQ(events.count(MM_WOM_DONE), 1u);
        waveOutUnprepareHeader(device, &header, sizeof header);
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

        std::string played(HostGetSpeakerPlayedSize(), '\0');
        played.resize(HostGetSpeakerPlayed(played.data(), 0, DWORD(played.size())));
        EXPECT_EQ(played.size(), decoded.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, which for six
        // channels hold 22050 * 12 = 264600 bytes each.
        EXPECT_TRUE(played == decoded) << "the file's samples, as ffmpeg decodes them";
    }
    std::remove(path.c_str());
}

}  // namespace
