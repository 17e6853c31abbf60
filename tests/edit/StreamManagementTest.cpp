// Adding, deleting and choosing streams; the kinds of streams.
#include <host/avisave.h>
#include <host/mmreg.h>

#include <fstream>
#include <iterator>

#include "EditFixture.h"

namespace {

// Drives the K_MM calls that add, delete and choose streams on a movie handle, then checks the
// handle's fields, the AVI streams and, where it matters, window pixels or speaker samples. A test
// starts from create(), a movie without streams, or from open(), a movie file with known frames
// and tones. K_MMAddStream reads its format argument by kind: a pointer to a BITMAPINFOHEADER for
// video, but for sound a WAVE_FORMAT code carried in the pointer value itself. Stream indices are
// positions, so deleting a stream shifts the later ones down.
const void* pcmCode(uintptr_t code) {
    return reinterpret_cast<const void*>(code);
}

class StreamTest : public EditTest {
  protected:
    // A failed ASSERT leaves only this helper, not the test that called it, so the test's later
    // checks still run.
    void create() {
        ASSERT_EQ(K_MMCreate(&handle), RC_OK);
        idle();
    }
};

TEST_F(StreamTest, TheFirstVideoStreamOfANewMovieGivesItsSizeAndItsWindowShowsAllOfIt) {
    create();
    // Until a video stream gives the movie a size, the width is -1 and not 0.
    EXPECT_EQ(handle.width, -1);
    BITMAPINFOHEADER big = videoFormat(320, 240), small = videoFormat(160, 120);
    ASSERT_EQ(K_MMAddStream(&handle, ST_VIDEO, &big, nullptr, 15), RC_OK);
    EXPECT_EQ(handle.width, 320);
    EXPECT_EQ(handle.height, 240);
    EXPECT_EQ(handle.streamCount, 1);
    EXPECT_EQ(handle.activeVideoStream, 0);
    EXPECT_EQ(handle.framesPerSecond, 15);
    // A second, smaller stream must change neither size nor choice, because stream 0 stays the
    // active one.
    ASSERT_EQ(K_MMAddStream(&handle, ST_VIDEO, &small, nullptr, 15), RC_OK);
    EXPECT_EQ(handle.width, 320);
    EXPECT_EQ(handle.height, 240);
    EXPECT_EQ(handle.activeVideoStream, 0);

    // The window's rectangles follow the new size: a frame fills the whole window.
    KrBitmap red = solid(320, 240, kRed);
    ASSERT_EQ(K_MMInsertFrame(&handle, 0, &red), RC_OK);
    // The bitmap is freed before the window is shown, so the red read back below has to come from
    // the movie.
    KrBitmapFree(&red);
    EXPECT_EQ(handle.length, 1);
    ASSERT_EQ(K_MMSetPlayExt(&handle, nullptr, 0, 0, -1, -1, WS_POPUP), RC_OK);
    ASSERT_EQ(K_MMSetWinVisible(&handle, TRUE), RC_OK);
    idle();
    int width = 0, height = 0;
    // The call without a buffer only fetches the size; the second call fills a buffer allocated
    // from it.
    ASSERT_TRUE(HostGetClientPixels(handle.videoWnd, nullptr, &width, &height));
    ASSERT_EQ(width, 320);
    ASSERT_EQ(height, 240);
    std::vector<DWORD> pixels(static_cast<size_t>(width * height));
    ASSERT_TRUE(HostGetClientPixels(handle.videoWnd, pixels.data(), &width, &height));
    // The mask keeps the 24 colour bits, so the top byte of a pixel cannot fail the comparison.
    for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i] & 0xFFFFFF, kRed) << i;
}

// Samples 100 to 5099, 5000 in all, are followed through paste, playback and saving, and each
// stage must give back that same range.
TEST_F(StreamTest, ANewSoundStreamHasItsCodesFormatAndTakesPastedSound) {
    // 22050 Hz, mono, 16 bits.
    copySoundOf({.frames = 10, .audioRate = 22050}, 100, 5000);

    create();
    ASSERT_EQ(K_MMAddStream(&handle, ST_AUDIO, pcmCode(WAVE_FORMAT_2M16), nullptr, 0), RC_OK);
    ASSERT_EQ(handle.streamCount, 1);
    EXPECT_EQ(handle.activeAudioStream, 0);
    int32_t kind = 0;
    EXPECT_EQ(K_MMGetStreamType(&handle, 0, &kind), RC_OK);
    EXPECT_EQ(kind, ST_AUDIO);
    WAVEFORMATEX format{};
    LONG size = sizeof(format);
    ASSERT_EQ(AVIStreamReadFormat(stream(handle, 0), 0, &format, &size), AVIERR_OK);
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_EQ(format.nSamplesPerSec, 22050u);
    EXPECT_EQ(format.wBitsPerSample, 16);

    ASSERT_EQ(K_MMPasteFrames(&handle, 0, -1, EDIT_AUDIO), RC_OK);
    // Without a video stream the length counts sound samples, not frames.
    EXPECT_EQ(handle.length, 5000);
    EXPECT_EQ(samplesOf(stream(handle, 0)), toneSamples(100, 5100));

    // It plays: the speaker hears those samples in that format.
    play();
    // The limit of 40 steps keeps a player that never stops from hanging the test. The sound
    // itself is short: 5000 samples at 22050 a second last about 227 ms.
    for (int step = 0; step < 40 && handle.playState == PS_PLAYING; ++step) advance(100);
    WAVEFORMATEX heardFormat{};
    ASSERT_TRUE(HostGetSpeakerFormat(&heardFormat));
    EXPECT_EQ(heardFormat.nSamplesPerSec, 22050u);
    // The speaker counts bytes and a sample takes two, so 10000 bytes become 5000 values.
    std::vector<int16_t> heard(HostGetSpeakerPlayedSize() / 2);
    HostGetSpeakerPlayed(heard.data(), 0, static_cast<DWORD>(heard.size() * 2));
    EXPECT_EQ(heard, toneSamples(100, 5100));

    // And it saves: the file holds the same sound.
    testmovie::ScratchFile saved("saved.avi");
    PAVISTREAM streams[] = {stream(handle, 0)};
    ASSERT_EQ(AVISaveV(saved.c_str(), nullptr, nullptr, 1, streams, nullptr), AVIERR_OK);
    MovieHandle reread;
    K_MMInit(&reread);
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, saved.c_str(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM audio = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &audio, streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_EQ(samplesOf(audio), toneSamples(100, 5100));
    AVIStreamRelease(audio);
    AVIFileRelease(file);
}

TEST_F(StreamTest, SoundOfAnotherFormatIsRefused) {
    copySoundOf({.frames = 4, .audioRate = 8000}, 0, 100);
    create();
    // This code means 44100 Hz stereo, so the stream cannot take the 8000 Hz sound copied above.
    ASSERT_EQ(K_MMAddStream(&handle, ST_AUDIO, pcmCode(WAVE_FORMAT_4S16), nullptr, 0), RC_OK);
    EXPECT_EQ(K_MMPasteFrames(&handle, 0, -1, EDIT_AUDIO), RC_BAD_FORMAT);
    // The refusal must come before anything is written, which leaves the stream empty.
    EXPECT_EQ(AVIStreamLength(stream(handle, 0)), 0);
}

TEST_F(StreamTest, ATextStreamCountsAsSoundForKindAndChoice) {
    // Video and a text stream, written with the AVI layer.
    open({.frames = 3});
    K_MMFree(&handle);
    {
        PAVIFILE file = nullptr;
        // The local PAVIFILE hides the fixture's member of the same name, hence this->file for the
        // path.
        ASSERT_EQ(AVIFileOpenA(&file, this->file.c_str(), OF_WRITE, nullptr), AVIERR_OK);
        AVISTREAMINFOA info{};
        info.fccType = streamtypeTEXT;
        info.dwScale = 1;
        info.dwRate = 10;
        PAVISTREAM text = nullptr;
        ASSERT_EQ(AVIFileCreateStream(file, &text, &info), AVIERR_OK);
        char format[4] = {};
        ASSERT_EQ(AVIStreamSetFormat(text, 0, format, sizeof(format)), AVIERR_OK);
        char words[] = "hello";
        // One sample of six bytes, since sizeof counts the terminating zero of "hello" as well.
        ASSERT_EQ(
            AVIStreamWrite(text, 0, 1, words, sizeof(words), AVIIF_KEYFRAME, nullptr, nullptr),
            AVIERR_OK);
        AVIStreamRelease(text);
        // The stream is released before its file, and both before the load below, so that the file
        // is complete on disk when it is read.
        AVIFileRelease(file);
    }
    ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 1), RC_OK);
    ASSERT_EQ(handle.streamCount, 2);
    EXPECT_EQ(handle.firstTextStream, 1);
    int32_t kinds[2] = {};
    EXPECT_EQ(K_MMGetStreamType(&handle, 0, &kinds[0]), RC_OK);
    EXPECT_EQ(K_MMGetStreamType(&handle, 1, &kinds[1]), RC_OK);
    EXPECT_EQ(kinds[0], ST_VIDEO);
    EXPECT_EQ(kinds[1], ST_AUDIO);
    // Choosing the text stream fills the sound slot and leaves the active video stream alone.
    ASSERT_EQ(K_MMSetActive(&handle, 1), RC_OK);
    EXPECT_EQ(handle.activeAudioStream, 1);
    EXPECT_EQ(handle.activeVideoStream, 0);
}

TEST_F(StreamTest, DeletingStreamsMovesTheActiveOnesAndTheLastLeavesNone) {
    open({.frames = 5, .audioRate = 8000});
    BITMAPINFOHEADER other = videoFormat(16, 12);
    ASSERT_EQ(K_MMAddStream(&handle, ST_VIDEO, &other, nullptr, 10), RC_OK);
    // Now 0 is the file's video, 1 its sound and 2 the added video. Deleting 0 moves the sound to
    // 0 and the added video to 1.
    ASSERT_EQ(handle.streamCount, 3);
    // The active video stream goes: the one added becomes the video, with its size.
    ASSERT_EQ(K_MMDeleteStream(&handle, 0), RC_OK);
    EXPECT_EQ(handle.streamCount, 2);
    EXPECT_EQ(handle.activeAudioStream, 0);
    EXPECT_EQ(handle.activeVideoStream, 1);
    EXPECT_EQ(handle.width, 16);
    // The added video has no frames yet, and an active video stream sets the length even while the
    // sound still holds samples.
    EXPECT_EQ(handle.length, 0);
    // Index 2 was valid before the first deletion; with two streams left it is one past the end.
    EXPECT_EQ(K_MMDeleteStream(&handle, 2), RC_INVALID_PARAM);
    ASSERT_EQ(K_MMDeleteStream(&handle, 1), RC_OK);
    EXPECT_EQ(handle.activeVideoStream, -1);
    EXPECT_EQ(handle.activeAudioStream, 0);
    EXPECT_EQ(handle.length, 4000);  // the sound's samples now count
    ASSERT_EQ(K_MMDeleteStream(&handle, 0), RC_OK);
    EXPECT_EQ(handle.streamCount, 0);
    // The array goes with the last stream, so even index 0 is refused from here on.
    EXPECT_EQ(handle.streams, nullptr);
    EXPECT_EQ(handle.activeAudioStream, -1);
    EXPECT_EQ(K_MMDeleteStream(&handle, 0), RC_INVALID_PARAM);
    // The streams are gone from the handle only: the file's own are all there.
    K_MMFree(&handle);
    ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 1), RC_OK);
    ASSERT_GE(handle.streamCount, 2);
    EXPECT_EQ(handle.firstVideoStream, 0);
    EXPECT_EQ(frameColours(), coloursOf(range(0, 5)));
    EXPECT_EQ(samplesOf(stream(handle, handle.firstAudioStream)), toneSamples(0, 4000));
}

TEST_F(StreamTest, StreamsAddedToALoadedMovieLeaveItsFileAsItWas) {
    open({.frames = 3, .audioRate = 8000});
    auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    K_MMFree(&handle);
    const std::string before = bytesOf(file.path);
    // A file that cannot be read gives an empty string, and two failed reads would compare equal
    // at the end.
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 1), RC_OK);
    BITMAPINFOHEADER format = videoFormat(32, 24);
    ASSERT_EQ(K_MMAddStream(&handle, ST_VIDEO, &format, nullptr, 10), RC_OK);
    ASSERT_EQ(K_MMAddStream(&handle, ST_AUDIO, pcmCode(WAVE_FORMAT_1M08), nullptr, 0), RC_OK);
    // The file's two streams come first, so index 2 is the added video. It must be active before
    // the insert, or the frame would go to the stream that came from the file.
    ASSERT_EQ(K_MMSetActive(&handle, 2), RC_OK);
    KrBitmap red = solid(32, 24, kRed);
    ASSERT_EQ(K_MMInsertFrame(&handle, 0, &red), RC_OK);
    KrBitmapFree(&red);
    EXPECT_EQ(AVIStreamLength(stream(handle, 2)), 1);
    // The handle is freed before the bytes are compared, so anything written on closing would show
    // too.
    ASSERT_EQ(K_MMFree(&handle), RC_OK);
    EXPECT_EQ(bytesOf(file.path), before);
}

TEST_F(StreamTest, SetActiveChoosesAVideoStreamWithItsSize) {
    open({.frames = 5});
    BITMAPINFOHEADER other = videoFormat(16, 12);
    ASSERT_EQ(K_MMAddStream(&handle, ST_VIDEO, &other, nullptr, 10), RC_OK);
    ASSERT_EQ(K_MMSetActive(&handle, 1), RC_OK);
    EXPECT_EQ(handle.activeVideoStream, 1);
    EXPECT_EQ(handle.width, 16);
    EXPECT_EQ(handle.height, 12);
    // Two streams make 0 and 1 the valid indices. -1 marks "no stream" in the handle's fields but
    // cannot be passed to choose none.
    for (int32_t bad : {2, -1, 100}) {
        EXPECT_EQ(K_MMSetActive(&handle, bad), RC_INVALID_PARAM) << bad;
        int32_t kind = 0;
        EXPECT_EQ(K_MMGetStreamType(&handle, bad, &kind), RC_INVALID_PARAM) << bad;
    }
    EXPECT_EQ(handle.activeVideoStream, 1);
}

TEST_F(StreamTest, ACompressorNameIsLookedUpWithoutRegardToCase) {
    open({.frames = 2});
    BITMAPINFOHEADER format = videoFormat(32, 24);
    int32_t streams = handle.streamCount;
    for (const char* name : {"Motion JPEG", "motion jpeg", "MPEG-4 PART 2", "h.264", ""}) {
        EXPECT_EQ(K_MMAddStream(&handle, ST_VIDEO, &format, name, 10), RC_OK) << name;
        // The expected count grows with each accepted name, and its final value is what the
        // refused names below must leave unchanged.
        EXPECT_EQ(handle.streamCount, ++streams);
    }
    // The whole name has to match: a first word, a trailing blank or a four-character code is not
    // enough.
    for (const char* name : {"Motion", "Motion JPEG ", "MJPG", "no such codec"}) {
        EXPECT_EQ(K_MMAddStream(&handle, ST_VIDEO, &format, name, 10), RC_COMPRESSOR) << name;
        EXPECT_EQ(handle.streamCount, streams);
    }
}

TEST_F(StreamTest, ANewVideoStreamTakesTheThreadsQuality) {
    create();
    CompressionOptions options{-1, 50, -1, -1};
    ASSERT_EQ(K_MMSetCompressionOpts(&options), RC_OK);
    BITMAPINFOHEADER format = videoFormat(32, 24);
    ASSERT_EQ(K_MMAddStream(&handle, ST_VIDEO, &format, nullptr, 12), RC_OK);
    // The options belong to the thread and not to the handle, so without this reset later tests on
    // this thread would inherit quality 50.
    K_MMSetCompressionOpts(nullptr);
    AVISTREAMINFOA info{};
    ASSERT_EQ(AVIStreamInfoA(stream(handle, 0), &info, sizeof(info)), AVIERR_OK);
    EXPECT_EQ(info.fccType, streamtypeVIDEO);
    EXPECT_EQ(info.dwQuality, 82u);  // the percentage of factor 50
    // Rate over scale gives the frame rate: 12 / 1 is the 12 passed to K_MMAddStream.
    EXPECT_EQ(info.dwRate, 12u);
    EXPECT_EQ(info.dwScale, 1u);
    EXPECT_EQ(info.rcFrame.right, 32);
    EXPECT_EQ(info.rcFrame.bottom, 24);
}

}  // namespace
