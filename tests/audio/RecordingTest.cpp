// Recording from the virtual microphone on the manual clock: the WAV file it makes, the
// handle it goes into, and every refusal.
#include <gtest/gtest.h>
#include <krkrn10n.h>
#include <krvid10n.h>

#include <future>
#include <thread>

#include "AudioTestSupport.h"
#include "edit/CompressionOptions.h"
#include "frame/ThreadState.h"

namespace {

using namespace audiotest;

constexpr size_t kBuffer = 32000;

class RecordingTest : public VirtualAudioTest {
  protected:
    void TearDown() override {
        K_MMStopRecord();  // a failed test must not leave this thread recording
        VirtualAudioTest::TearDown();
    }

    // About `bytes` of sound in `format`, cut to whole 80 ms (every rate of the table is a
    // multiple of 25 Hz; 80 ms keeps the count even, so no pad byte follows), so that a
    // recording of it stops exactly at its end.
    static size_t wholeTime(size_t bytes, const WAVEFORMATEX& format) {
        const size_t unit = format.nAvgBytesPerSec / 25 * 2;
        return bytes / unit * unit;
    }

    // Runs the clock for exactly `bytes` of sound in `format` (a wholeTime size), in steps
    // short enough that a returned buffer is queued again before the other fills. The stop
    // keeps every byte heard, so the recording is those bytes.
    static void recordFor(size_t bytes, const WAVEFORMATEX& format) {
        const DWORD total = static_cast<DWORD>(bytes * 1000 / format.nAvgBytesPerSec);
        for (DWORD t = 0; t < total; t += 50) advance(std::min<DWORD>(50, total - t));
    }

    static WAVEFORMATEX formatOf(int32_t code) {
        WAVEFORMATEX* made = kmm::pcmFormatFromCode(code);
        WAVEFORMATEX copy = *made;
        KrMemFree(made);
        return copy;
    }
};

// The 58-byte header of a recording in a PCM format, as it must be.
void expectHeader(const std::vector<BYTE>& file, const WAVEFORMATEX& format, uint32_t dataBytes) {
    ASSERT_GE(file.size(), 58u);
    EXPECT_EQ(fourcc(file, 0), "RIFF");
    EXPECT_EQ(le32(file, 4), 58 + dataBytes - 8);
    EXPECT_EQ(fourcc(file, 8), "WAVE");
    EXPECT_EQ(fourcc(file, 12), "fmt ");
    EXPECT_EQ(le32(file, 16), 18u);
    EXPECT_EQ(le16(file, 20), WAVE_FORMAT_PCM);
    EXPECT_EQ(le16(file, 22), format.nChannels);
    EXPECT_EQ(le32(file, 24), format.nSamplesPerSec);
    EXPECT_EQ(le32(file, 28), format.nAvgBytesPerSec);
    EXPECT_EQ(le16(file, 32), format.nBlockAlign);
    EXPECT_EQ(le16(file, 34), format.wBitsPerSample);
    EXPECT_EQ(le16(file, 36), 0);
    EXPECT_EQ(fourcc(file, 38), "fact");
    EXPECT_EQ(le32(file, 42), 4u);
    EXPECT_EQ(le32(file, 46), dataBytes / format.nBlockAlign);
    EXPECT_EQ(fourcc(file, 50), "data");
    EXPECT_EQ(le32(file, 54), dataBytes);
    EXPECT_EQ(file.size(), 58 + dataBytes);
}

TEST_F(RecordingTest, TheMicrophoneSignalBecomesAWavFile) {
    struct Case {
        int32_t code;
        const char* codec;  // as ffprobe names it
    } cases[] = {{WAVE_FORMAT_1M16, "pcm_s16le"},
                 {WAVE_FORMAT_1M08, "pcm_u8"},
                 {WAVE_FORMAT_4S16, "pcm_s16le"},
                 {WAVE_FORMAT_2S08, "pcm_u8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
        const WAVEFORMATEX format = formatOf(c.code);
        // Three buffers and part of a fourth, which the stop keeps too.
        const std::vector<BYTE> signal =
            pattern(wholeTime(3 * kBuffer + kBuffer / 2, format), static_cast<unsigned>(c.code));
        ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
        ScratchFile wav("signal.wav");

        ASSERT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, c.code), RC_OK);
        EXPECT_TRUE(HostIsMicrophoneOpen());
        recordFor(signal.size(), format);
        ASSERT_EQ(K_MMStopRecord(), RC_OK);
        EXPECT_FALSE(HostIsMicrophoneOpen());

        const std::vector<BYTE> file = readFile(wav.path);
        expectHeader(file, format, static_cast<uint32_t>(signal.size()));
        ASSERT_EQ(file.size(), 58 + signal.size());
        EXPECT_TRUE(std::equal(signal.begin(), signal.end(), file.begin() + 58));
        EXPECT_FALSE(fileExists(kmm::currentThreadState()->recordRawFile))
            << "the raw capture file is deleted";

        if (haveTool("/usr/bin/ffprobe")) {
            bool ok = false;
            std::string probe = commandOutput(
                "/usr/bin/ffprobe -v error -show_entries "
                "stream=codec_name,sample_rate,channels,duration_ts -of default=nw=1 " +
                    wav.path,
                &ok);
            ASSERT_TRUE(ok) << probe;
            const size_t frames = signal.size() / format.nBlockAlign;
            EXPECT_NE(probe.find(std::string("codec_name=") + c.codec), std::string::npos) << probe;
            EXPECT_NE(probe.find("sample_rate=" + std::to_string(format.nSamplesPerSec)),
                      std::string::npos)
                << probe;
            EXPECT_NE(probe.find("channels=" + std::to_string(format.nChannels)), std::string::npos)
                << probe;
            EXPECT_NE(probe.find("duration_ts=" + std::to_string(frames)), std::string::npos)
                << probe;
        }
        if (haveTool("/usr/bin/soxi")) {
            auto soxi = [&](const char* option) {
                bool ok = false;
                std::string value =
                    commandOutput(std::string("/usr/bin/soxi ") + option + " " + wav.path, &ok);
                EXPECT_TRUE(ok) << option;
                return ok ? std::stoul(value) : 0ul;
            };
            EXPECT_EQ(soxi("-r"), format.nSamplesPerSec);
            EXPECT_EQ(soxi("-c"), format.nChannels);
            EXPECT_EQ(soxi("-b"), format.wBitsPerSample);
            EXPECT_EQ(soxi("-s"), signal.size() / format.nBlockAlign);
            // Decoded to raw samples in the file's own encoding, sox gives back the signal.
            bool ok = false;
            std::string decoded = commandOutput("/usr/bin/sox " + wav.path + " -t raw -", &ok);
            ASSERT_TRUE(ok);
            EXPECT_TRUE(decoded.size() == signal.size() &&
                        std::equal(signal.begin(), signal.end(),
                                   reinterpret_cast<const BYTE*>(decoded.data())));
        }
    }
}

TEST_F(RecordingTest, TheCdSourceRecordsFromTheDeviceNumberedLikeTheCdAuxDevice) {
    // On the virtual devices the CD audio device is aux device 0, like the microphone.
    const std::vector<BYTE> signal = pattern(wholeTime(kBuffer, formatOf(WAVE_FORMAT_2M16)), 9);
    ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
    ScratchFile wav("cd.wav");
    ASSERT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 1, WAVE_FORMAT_2M16), RC_OK);
    recordFor(signal.size(), formatOf(WAVE_FORMAT_2M16));
    ASSERT_EQ(K_MMStopRecord(), RC_OK);
    const std::vector<BYTE> file = readFile(wav.path);
    ASSERT_EQ(file.size(), 58 + signal.size());
    EXPECT_TRUE(std::equal(signal.begin(), signal.end(), file.begin() + 58));
}

TEST_F(RecordingTest, RefusedStartsLeaveTheThreadIdle) {
    ScratchFile wav("refused.wav");
    const std::string tooLong(MAX_PATH + 5, 'x');
    struct Case {
        const char* what;
        const char* fileName;
        int32_t source;
        int32_t code;
        int32_t expected;
    } cases[] = {
        {"code 3 is no format", wav.c_str(), 0, 3, RC_BAD_FORMAT},
        {"code 0 is no format", wav.c_str(), 0, 0, RC_BAD_FORMAT},
        {"code 4096 is no format", wav.c_str(), 0, 4096, RC_BAD_FORMAT},
        {"negative code", wav.c_str(), 0, -1, RC_BAD_FORMAT},
        {"source 2", wav.c_str(), 2, WAVE_FORMAT_1M08, RC_INVALID_PARAM},
        {"source -1", wav.c_str(), -1, WAVE_FORMAT_1M08, RC_INVALID_PARAM},
        {"a name too long for a path", tooLong.c_str(), 0, WAVE_FORMAT_1M08, RC_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(K_MMStartRecord(c.fileName, nullptr, c.source, c.code), c.expected);
        EXPECT_FALSE(HostIsMicrophoneOpen());
        EXPECT_EQ(K_MMStopRecord(), RC_NOT_RECORDING);
        EXPECT_FALSE(fileExists(wav.path));
    }
}

TEST_F(RecordingTest, StopWithoutARecordingIsRefused) {
    EXPECT_EQ(K_MMStopRecord(), RC_NOT_RECORDING);
}

TEST_F(RecordingTest, ASecondStartOnTheSameThreadIsRefused) {
    ScratchFile wav("second.wav");
    ASSERT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_4M08), RC_OK);
    EXPECT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_4M08), RC_RECORDING_ACTIVE);
    EXPECT_TRUE(HostIsMicrophoneOpen()) << "the first recording goes on";
    recordFor(kBuffer, formatOf(WAVE_FORMAT_4M08));
    EXPECT_EQ(K_MMStopRecord(), RC_OK);
    EXPECT_EQ(K_MMStopRecord(), RC_NOT_RECORDING);
}

TEST_F(RecordingTest, WithoutAWaveInputDeviceNothingStarts) {
    ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_NONE), HOST_AUDIO_NONE);
    ScratchFile wav("none.wav");
    EXPECT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_1M08), RC_NO_WAVE_INPUT);
    EXPECT_EQ(K_MMStopRecord(), RC_NOT_RECORDING);
}

TEST_F(RecordingTest, ADeviceThatIsOpenAlreadyIsBusy) {
    WAVEFORMATEX format = formatOf(WAVE_FORMAT_1M16);
    HWAVEIN holder = nullptr;
    ASSERT_EQ(waveInOpen(&holder, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ScratchFile wav("busy.wav");
    EXPECT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_1M16), RC_WAVE_BUSY);
    EXPECT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 1, WAVE_FORMAT_1M16), RC_WAVE_BUSY);
    EXPECT_EQ(K_MMStopRecord(), RC_NOT_RECORDING);
    EXPECT_EQ(waveInClose(holder), MMSYSERR_NOERROR);
    // Once it is free the same thread records.
    EXPECT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_1M16), RC_OK);
    EXPECT_EQ(K_MMStopRecord(), RC_FAIL) << "nothing captured yet";
}

TEST_F(RecordingTest, StoppingBeforeAnythingWasHeardGivesNoFile) {
    ScratchFile wav("early.wav");
    ASSERT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_1M08), RC_OK);
    const std::string raw = kmm::currentThreadState()->recordRawFile;
    EXPECT_TRUE(fileExists(raw));
    EXPECT_EQ(K_MMStopRecord(), RC_FAIL);
    EXPECT_FALSE(fileExists(wav.path));
    EXPECT_FALSE(fileExists(raw));
    EXPECT_FALSE(HostIsMicrophoneOpen());
}

TEST_F(RecordingTest, StoppingBeforeTheFirstBufferKeepsWhatWasHeard) {
    ScratchFile wav("early.wav");
    ASSERT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_1M08), RC_OK);
    const std::string raw = kmm::currentThreadState()->recordRawFile;
    advance(500);  // 5512 of the first buffer's 32000 bytes
    EXPECT_EQ(K_MMStopRecord(), RC_OK);
    EXPECT_EQ(readFile(wav.path).size(), 58u + 5512);
    EXPECT_FALSE(fileExists(raw));
}

TEST_F(RecordingTest, ATemporaryRecordingBelongsToTheClosedHandle) {
    MovieHandle handle;
    ASSERT_EQ(K_MMInit(&handle), RC_OK);
    const std::vector<BYTE> signal = pattern(wholeTime(kBuffer, formatOf(WAVE_FORMAT_4M16)), 4);
    ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
    ASSERT_EQ(K_MMStartRecord(nullptr, &handle, 0, WAVE_FORMAT_4M16), RC_OK);
    const std::string wavName = kmm::currentThreadState()->recordWavFile;
    EXPECT_EQ(wavName.substr(wavName.size() - 4), ".WAV");
    recordFor(signal.size(), formatOf(WAVE_FORMAT_4M16));
    // The recording is loaded into the handle in graph mode.
    EXPECT_EQ(K_MMStopRecord(), RC_OK);
    EXPECT_EQ(handle.mode, 0);
    EXPECT_TRUE(handle.flags & MH_OPEN);
    ASSERT_TRUE(handle.flags & MH_TEMPFILE);
    ASSERT_NE(handle.tempFileName, nullptr);
    EXPECT_EQ(std::string(handle.tempFileName), wavName);
    const std::vector<BYTE> file = readFile(wavName);
    ASSERT_EQ(file.size(), 58 + signal.size());
    EXPECT_TRUE(std::equal(signal.begin(), signal.end(), file.begin() + 58));

    // A second temporary recording into the handle, now open in graph mode, joins its graph. The
    // handle keeps the one file it owns, which its graph still reads; the second stays on disk.
    ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
    ASSERT_EQ(K_MMStartRecord(nullptr, &handle, 0, WAVE_FORMAT_4M16), RC_OK);
    const std::string second = kmm::currentThreadState()->recordWavFile;
    recordFor(signal.size(), formatOf(WAVE_FORMAT_4M16));
    EXPECT_EQ(K_MMStopRecord(), RC_OK);
    EXPECT_NE(second, wavName);
    EXPECT_EQ(std::string(handle.tempFileName), wavName);
    EXPECT_TRUE(fileExists(wavName));
    EXPECT_TRUE(fileExists(second));
    // Freeing the handle deletes the file it owns.
    K_MMFree(&handle);
    EXPECT_FALSE(fileExists(wavName));
    EXPECT_TRUE(fileExists(second));
    DeleteFileA(second.c_str());
}

TEST_F(RecordingTest, AnEditModeTargetKeepsTheTemporaryRecording) {
    MovieHandle handle;
    ASSERT_EQ(K_MMInit(&handle), RC_OK);
    ASSERT_EQ(K_MMCreate(&handle), RC_OK);
    ASSERT_TRUE(handle.flags & MH_TEMPFILE);
    const std::string movieFile = handle.tempFileName;

    const std::vector<BYTE> signal = pattern(wholeTime(kBuffer, formatOf(WAVE_FORMAT_4S16)), 5);
    ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
    ASSERT_EQ(K_MMStartRecord(nullptr, &handle, 0, WAVE_FORMAT_4S16), RC_OK);
    EXPECT_EQ(std::string(handle.tempFileName), movieFile)
        << "the handle keeps its movie while recording";
    recordFor(signal.size(), formatOf(WAVE_FORMAT_4S16));
    const std::string wavName = kmm::currentThreadState()->recordWavFile;
    EXPECT_EQ(K_MMStopRecord(), RC_OK);

    // The handle's movie was freed (with its temporary file); the recording survived the free
    // and the handle now plays it in graph mode and owns it.
    EXPECT_TRUE(handle.flags & MH_OPEN);
    EXPECT_EQ(handle.mode, 0);
    EXPECT_FALSE(fileExists(movieFile));
    ASSERT_TRUE(handle.flags & MH_TEMPFILE);
    ASSERT_NE(handle.tempFileName, nullptr);
    EXPECT_EQ(std::string(handle.tempFileName), wavName);
    const std::vector<BYTE> file = readFile(wavName);
    ASSERT_EQ(file.size(), 58 + signal.size());
    EXPECT_TRUE(std::equal(signal.begin(), signal.end(), file.begin() + 58));
    K_MMFree(&handle);
    EXPECT_FALSE(fileExists(wavName));
}

TEST_F(RecordingTest, ANamedRecordingIsNotGivenToTheHandle) {
    MovieHandle handle;
    ASSERT_EQ(K_MMInit(&handle), RC_OK);
    ASSERT_EQ(K_MMCreate(&handle), RC_OK);
    ScratchFile wav("named.wav");
    ASSERT_EQ(K_MMStartRecord(wav.c_str(), &handle, 0, WAVE_FORMAT_4S16), RC_OK);
    const size_t bytes = wholeTime(kBuffer, formatOf(WAVE_FORMAT_4S16));
    recordFor(bytes, formatOf(WAVE_FORMAT_4S16));
    EXPECT_EQ(K_MMStopRecord(), RC_OK);
    EXPECT_EQ(handle.flags, MH_OPEN);  // open in graph mode on the caller's file, not owning it
    EXPECT_EQ(handle.tempFileName, nullptr);
    EXPECT_EQ(readFile(wav.path).size(), 58 + bytes);
    K_MMFree(&handle);
    EXPECT_TRUE(fileExists(wav.path));
}

TEST_F(RecordingTest, ForeignNotificationsAreIgnored) {
    const std::vector<BYTE> signal = pattern(wholeTime(kBuffer, formatOf(WAVE_FORMAT_2M16)), 8);
    ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
    ScratchFile wav("foreign.wav");
    ASSERT_EQ(K_MMStartRecord(wav.c_str(), nullptr, 0, WAVE_FORMAT_2M16), RC_OK);
    kmm::ThreadState* state = kmm::currentThreadState();
    std::vector<char> bytes(500, 'x');
    WAVEHDR stranger{};
    stranger.lpData = bytes.data();
    stranger.dwBufferLength = 500;
    stranger.dwBytesRecorded = 500;
    const auto device = reinterpret_cast<WPARAM>(state->recordWaveIn);
    // A header that is not one of the recording's, another device, no header at all.
    SendMessageA(state->recordWnd, MM_WIM_DATA, device, reinterpret_cast<LPARAM>(&stranger));
    SendMessageA(state->recordWnd, MM_WIM_DATA, device + 16, reinterpret_cast<LPARAM>(&stranger));
    SendMessageA(state->recordWnd, MM_WIM_DATA, device, 0);
    SendMessageA(state->recordWnd, MM_WOM_DONE, device, 0);
    recordFor(signal.size(), formatOf(WAVE_FORMAT_2M16));
    ASSERT_EQ(K_MMStopRecord(), RC_OK);
    const std::vector<BYTE> file = readFile(wav.path);
    ASSERT_EQ(file.size(), 58 + signal.size());
    EXPECT_TRUE(std::equal(signal.begin(), signal.end(), file.begin() + 58));

    // A wave window with nothing open passes everything on.
    HWND window = CreateWindowExA(0, "KORA_WAV_WIN", nullptr, 0, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageA(window, MM_WOM_DONE, 1234, reinterpret_cast<LPARAM>(&stranger)), 0);
    EXPECT_EQ(SendMessageA(window, MM_WIM_DATA, 1234, reinterpret_cast<LPARAM>(&stranger)), 0);
    EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(RecordingTest, RecordingsArePerThread) {
    const std::vector<BYTE> signal = pattern(wholeTime(2 * kBuffer, formatOf(WAVE_FORMAT_2M16)), 6);
    ASSERT_TRUE(HostFeedMicrophone(signal.data(), static_cast<DWORD>(signal.size())));
    ScratchFile theirs("theirs.wav");
    ScratchFile mine("mine.wav");
    std::promise<int> started;
    std::promise<void> tried;
    int stopped = 0;
    std::thread recorder([&] {
        started.set_value(K_MMStartRecord(theirs.c_str(), nullptr, 0, WAVE_FORMAT_2M16));
        tried.get_future().wait();
        // This thread's window takes the device's messages, so this thread pumps them.
        recordFor(signal.size(), formatOf(WAVE_FORMAT_2M16));
        stopped = K_MMStopRecord();
    });
    ASSERT_EQ(started.get_future().get(), RC_OK);
    // The other thread's recording is not this thread's: here nothing records, and the device
    // it holds is busy.
    EXPECT_EQ(K_MMStopRecord(), RC_NOT_RECORDING);
    EXPECT_EQ(K_MMStartRecord(mine.c_str(), nullptr, 0, WAVE_FORMAT_2M16), RC_WAVE_BUSY);
    tried.set_value();
    recorder.join();
    EXPECT_EQ(stopped, RC_OK);
    const std::vector<BYTE> file = readFile(theirs.path);
    ASSERT_EQ(file.size(), 58 + signal.size());
    EXPECT_TRUE(std::equal(signal.begin(), signal.end(), file.begin() + 58));
    EXPECT_FALSE(fileExists(mine.path));
}

}  // namespace
