// The sound of AVI files people have, played through an edit-mode movie on the virtual speaker
// and checked against ffmpeg's own decode: wide and float PCM, more than two channels, every
// audio codec the codec manager has, and the WAV save of such a stream.
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/user.h>
#include <krvid10n.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "AudioTestSupport.h"
#include "ToneOf.h"
#include "audio/WavSave.h"

namespace {

using soundtest::toneOf;

using namespace audiotest;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// An AVI of one second of 10 fps video and `seconds` of a 440 Hz sine in the audio codec and
// layout given as ffmpeg options.
bool makeMovie(const std::string& path, const std::string& audioOptions, double seconds, int rate) {
    bool ok = false;
    commandOutput(std::string(kFfmpeg) +
                      " -v error -y -f lavfi -i testsrc=size=32x24:rate=10:d=1 -f lavfi -i "
                      "\"sine=frequency=440:sample_rate=" +
                      std::to_string(rate) + ":duration=" + std::to_string(seconds) +
                      "\" -c:v rawvideo -pix_fmt bgr24 " + audioOptions + " " + path,
                  &ok);
    return ok;
}

// ffmpeg's decode of the file's sound as raw samples in `rawFormat` (s16le, s24le, f32le ...).
std::vector<BYTE> ffmpegDecode(const std::string& path, const std::string& rawFormat,
                               const std::string& extra = "") {
    bool ok = false;
    const std::string out = commandOutput(
        std::string(kFfmpeg) + " -v error -i " + path + " -vn " + extra + " -f " + rawFormat + " -",
        &ok);
    EXPECT_TRUE(ok) << path;
    return std::vector<BYTE>(out.begin(), out.end());
}

class MovieSoundTest : public VirtualAudioTest {
  protected:
    void SetUp() override {
        VirtualAudioTest::SetUp();
        if (!haveTool(kFfmpeg)) GTEST_SKIP() << "needs ffmpeg";
        K_MMInit(&handle_);
    }
    void TearDown() override {
        if (handle_.flags & MH_OPEN) K_MMFree(&handle_);
        HostSetVirtualDeviceFormats(0, 0, TRUE);
        VirtualAudioTest::TearDown();
    }

    void idle() {
        if (handle_.playerThreadId) HostWaitForThreadIdle(handle_.playerThreadId, 10000);
    }

    // Loads the movie in edit mode, plays it from the start on the manual clock until the sound
    // is over, and gives what the speaker played.
    std::vector<BYTE> playedSound(const std::string& path) {
        EXPECT_EQ(K_MMLoad(path.c_str(), &handle_, 1), RC_OK);
        if (!(handle_.flags & MH_OPEN)) return {};
        idle();
        EXPECT_EQ(K_MMPlay(&handle_, nullptr), RC_OK);
        idle();
        EXPECT_TRUE(HostIsSpeakerOpen()) << "the sound started";
        // The movie's clip, in seconds: ffmpeg's files hold 10 or 11 frames of its 10 fps
        // picture (it repeats a frame to cover an audio codec's delay).
        EXPECT_EQ(handle_.framesPerSecond, 10);
        clipSeconds_ = handle_.clipEnd / 10.0;
        for (int step = 0; step < 200 && (HostIsSpeakerOpen() || K_MMIsPlaying(&handle_) == 1);
             ++step) {
            HostAdvanceClock(20);
            HostAudioUpdate();
            idle();
        }
        return speakerPlayed();
    }

    MovieHandle handle_{};
    double clipSeconds_ = 0;
};

WAVEFORMATEX speakerFormat() {
    WAVEFORMATEX f{};
    HostGetSpeakerFormat(&f);
    return f;
}

// Sample-by-sample distance of two runs of 16-bit sound of the same length.
int maxDifference16(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    int worst = 0;
    for (size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2) {
        int16_t x, y;
        std::memcpy(&x, a.data() + i, 2);
        std::memcpy(&y, b.data() + i, 2);
        worst = std::max(worst, std::abs(x - y));
    }
    return worst;
}

TEST_F(MovieSoundTest, WideFloatAndManyChannelSoundPlaysItsOwnSamples) {
    struct Case {
        const char* what;
        const char* options;
        const char* raw;  // ffmpeg's raw format of the same samples
        WORD tag;         // what the speaker reports
        WORD channels;
        WORD bits;
    } cases[] = {
        {"24-bit stereo", "-c:a pcm_s24le -ac 2", "s24le", WAVE_FORMAT_PCM, 2, 24},
        {"32-bit float mono", "-c:a pcm_f32le -ac 1", "f32le", WAVE_FORMAT_IEEE_FLOAT, 1, 32},
        {"six channels 16-bit", "-c:a pcm_s16le -ac 6", "s16le", WAVE_FORMAT_PCM, 6, 16},
        {"32-bit integer 5.1", "-c:a pcm_s32le -ac 6", "s32le", WAVE_FORMAT_PCM, 6, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
        ScratchFile movie("wide.avi");
        // More sound than picture: the movie plays its one second of it.
        ASSERT_TRUE(makeMovie(movie.path, c.options, 1.5, 48000));
        const std::vector<BYTE> decoded = ffmpegDecode(movie.path, c.raw);
        const std::vector<BYTE> played = playedSound(movie.path);
        const WAVEFORMATEX format = speakerFormat();
        EXPECT_EQ(format.wFormatTag, c.tag);
        EXPECT_EQ(format.nChannels, c.channels);
        EXPECT_EQ(format.wBitsPerSample, c.bits);
        EXPECT_EQ(format.nSamplesPerSec, 48000u);
        ASSERT_EQ(played.size(), size_t(48000 * clipSeconds_) * c.channels * c.bits / 8)
            << "the clip's length of sound";
        ASSERT_GE(decoded.size(), played.size());
        EXPECT_TRUE(std::equal(played.begin(), played.end(), decoded.begin()))
            << "the file's own samples, unchanged";
        K_MMFree(&handle_);
    }
}

// A card that plays only stereo 16-bit: the mapper mixes the movie's six float channels down.
TEST_F(MovieSoundTest, TheMapperMixesDownWhatTheDeviceCannotPlay) {
    ASSERT_TRUE(HostSetVirtualDeviceFormats(2, 16, FALSE));
    ScratchFile movie("surround.avi");
    ASSERT_TRUE(makeMovie(movie.path, "-c:a pcm_f32le -ac 6", 1.5, 48000));
    const std::vector<BYTE> played = playedSound(movie.path);
    const WAVEFORMATEX format = speakerFormat();
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.wBitsPerSample, 16);
    ASSERT_EQ(played.size(), size_t(48000 * clipSeconds_) * 4) << "the clip's length of sound";
    // ffmpeg's own down-mix of the same file, through the same resampler.
    const std::vector<BYTE> mixed = ffmpegDecode(movie.path, "s16le", "-ac 2");
    ASSERT_GE(mixed.size(), played.size());
    EXPECT_LE(maxDifference16(played, std::vector<BYTE>(mixed.begin(),
                                                        mixed.begin() + ptrdiff_t(played.size()))),
              2);
    EXPECT_NEAR(toneOf(played, 2, 48000), 440, 5);
}

TEST_F(MovieSoundTest, EveryAudioCodecPlaysAsPcmOfTheRightLengthAndTone) {
    struct Case {
        const char* what;
        const char* options;
        int rate;
        int tolerance;  // against ffmpeg's decode: the same decoders, so exact but for MPEG
        double block;   // seconds of sound in one block of the codec
    } cases[] = {
        {"IMA ADPCM", "-c:a adpcm_ima_wav -ac 1", 22050, 0, 2041.0 / 22050},
        {"Microsoft ADPCM", "-c:a adpcm_ms -ac 2", 22050, 0, 1012.0 / 22050},
        {"A-law", "-c:a pcm_alaw -ac 1", 8000, 0, 1.0 / 8000},
        {"mu-law", "-c:a pcm_mulaw -ac 2", 8000, 0, 1.0 / 8000},
        {"GSM 6.10", "-c:a libgsm_ms -ac 1", 8000, 0, 320.0 / 8000},
        {"MPEG layer 2", "-c:a mp2 -b:a 128k -ac 2", 44100, 2, 1152.0 / 44100},
        {"MPEG layer 3", "-c:a libmp3lame -b:a 96k -ac 1", 44100, 2, 1152.0 / 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(HostSetAudioBackend(HOST_AUDIO_VIRTUAL), HOST_AUDIO_VIRTUAL);
        ScratchFile movie("codec.avi");
        ASSERT_TRUE(makeMovie(movie.path, c.options, 1.5, c.rate));
        const std::vector<BYTE> played = playedSound(movie.path);
        const WAVEFORMATEX format = speakerFormat();
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(format.wBitsPerSample, 16);
        EXPECT_EQ(format.nSamplesPerSec, DWORD(c.rate));
        const int channels = format.nChannels;
        ASSERT_GT(channels, 0);
        // The clip's length of sound, short of it by less than one of the codec's blocks (the
        // range ends on a whole block).
        const double seconds = double(played.size()) / (2.0 * channels * c.rate);
        EXPECT_GT(seconds, clipSeconds_ - c.block - 1e-6) << played.size() << " bytes";
        EXPECT_LE(seconds, clipSeconds_ + 1e-6) << played.size() << " bytes";
        EXPECT_NEAR(toneOf(played, channels, c.rate), 440, 8);
        const std::vector<BYTE> decoded = ffmpegDecode(movie.path, "s16le");
        ASSERT_GE(decoded.size(), played.size());
        EXPECT_LE(maxDifference16(played, decoded), c.tolerance)
            << "the samples ffmpeg decodes from the same file";
        K_MMFree(&handle_);
    }
}

TEST_F(MovieSoundTest, AWavSaveOfAnExtensibleStreamIsReadByOtherPrograms) {
    ScratchFile movie("tosave.avi");
    ASSERT_TRUE(makeMovie(movie.path, "-c:a pcm_s24le -ac 6", 1.0, 48000));
    ASSERT_EQ(K_MMLoad(movie.c_str(), &handle_, 1), RC_OK);
    ScratchFile wav("saved.wav");
    // The WAV branch of the save (the whole save is not in this build yet).
    ASSERT_EQ(kmm::saveWav(wav.c_str(), &handle_), RC_OK);
    const std::vector<BYTE> file = readFile(wav.path);
    ASSERT_GE(file.size(), 68u);
    EXPECT_EQ(fourcc(file, 12), "fmt ");
    EXPECT_EQ(le32(file, 16), 40u) << "the whole extensible format";
    EXPECT_EQ(le16(file, 20), WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(le16(file, 36), 22u);
    EXPECT_EQ(fourcc(file, 60), "data");

    bool ok = false;
    const std::string probe = commandOutput(
        "/usr/bin/ffprobe -v error -show_entries stream=codec_name,channels,sample_rate "
        "-of default=nw=1 " +
            wav.path,
        &ok);
    ASSERT_TRUE(ok) << probe;
    EXPECT_NE(probe.find("codec_name=pcm_s24le"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=6"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
    EXPECT_EQ(ffmpegDecode(wav.path, "s24le"), ffmpegDecode(movie.path, "s24le"));
}

}  // namespace
