// A movie's sound on the virtual speaker: every sample of it is heard, and the picture follows
// the sound again after the sound stalled.
#include <cstdlib>
#include <string>

#include "../host/vfw/ExternalTools.h"
#include "MovieFixture.h"

namespace {

// 8000 samples a second, 16-bit mono: 16 bytes a millisecond.
constexpr int kRate = 8000;

std::vector<int16_t> heardSamples() {
    DWORD size = HostGetSpeakerPlayedSize();
    std::vector<int16_t> heard(size / 2);
    if (size) HostGetSpeakerPlayed(heard.data(), 0, size);
    return heard;
}

TEST_F(MovieTest, EverySampleOfTheSoundIsHeardWhateverItsLengthAndBufferSize) {
    struct Case {
        const char* name;
        int samples;
    };
    const Case lengths[] = {
        {"shorter than the video", 4800},  // 0.6 s of a 2 s movie
        {"as long as the video", 16000},
        {"longer than the video", 20000},  // the clip ends at 2 s: 16000 samples belong to it
    };
    for (DWORD bufferSize : {1024u, 16000u}) {  // 64 ms and one second
        for (const Case& c : lengths) {
            SCOPED_TRACE(std::string(c.name) + ", buffers of " + std::to_string(bufferSize));
            testmovie::MovieShape shape;
            shape.audioRate = kRate;
            shape.audioSamples = c.samples;
            shape.audioBufferSize = bufferSize;
            open(shape);
            play();
            for (int step = 0; step < 25; ++step) {
                advance(100);
                if (step == 9) {
                    // Sound shorter than the picture ends by itself; the picture plays on.
                    EXPECT_EQ(handle.playState, PS_PLAYING);
                    EXPECT_EQ(HostIsSpeakerOpen(), c.samples > 8000);
                }
            }
            EXPECT_EQ(handle.playState, PS_STOPPED);
            EXPECT_FALSE(HostIsSpeakerOpen());
            const int expected = std::min(c.samples, 16000);
            std::vector<int16_t> heard = heardSamples();
            ASSERT_EQ(heard.size(), static_cast<size_t>(expected));
            for (int i = 0; i < expected; ++i)
                ASSERT_EQ(heard[static_cast<size_t>(i)], testmovie::sampleOf(i)) << i;
            ASSERT_EQ(K_MMFree(&handle), RC_OK);
        }
    }
}

TEST_F(MovieTest, FfmpegMoviesSoundToTheirLastSample) {
    SKIP_WITHOUT_FFMPEG();
    // Sound as ffmpeg interleaves it: chunks that need not end where the picture does.
    for (const char* seconds : {"0.6", "2", "2.5"}) {
        SCOPED_TRACE(std::string(seconds) + " s of sound");
        ASSERT_TRUE(vfwtest::ffmpeg(
            {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=2", "-f", "lavfi", "-i",
             std::string("sine=frequency=440:sample_rate=8000:duration=") + seconds, "-c:v",
             "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le", "-ac", "1", file.path}));
        std::string reference = vfwtest::ffmpegDecode(file.path, "0:a:0", "s16le", false);
        ASSERT_FALSE(reference.empty());
        ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 1), RC_OK);
        play();
        for (int step = 0; step < 30; ++step) advance(100);
        EXPECT_EQ(handle.playState, PS_STOPPED);
        EXPECT_FALSE(HostIsSpeakerOpen());
        // Everything up to the picture's end (2 s, 32000 bytes) is heard, and nothing else.
        const size_t expected = std::min<size_t>(reference.size(), 32000);
        std::string heard(HostGetSpeakerPlayedSize(), '\0');
        HostGetSpeakerPlayed(heard.data(), 0, static_cast<DWORD>(heard.size()));
        ASSERT_EQ(heard.size(), expected);
        EXPECT_TRUE(heard == reference.substr(0, expected));
        ASSERT_EQ(K_MMFree(&handle), RC_OK);
    }
}

// Played to its end, a movie's sound plays its whole range and stops there, whatever the
// picture's rate.
TEST_F(MovieTest, PlayingToTheEndHearsTheWholeSoundRange) {
    struct Case {
        const char* name;
        DWORD rate, scale;
        int frames;
        int samples;  // the whole range: the picture's length in sound samples
    };
    const Case cases[] = {
        {"10 frames a second", 10, 1, 20, 16000},
        {"15/2 frames a second", 15, 2, 15, 16000},
        {"30000/1001 frames a second", 30000, 1001, 30, 8008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testmovie::MovieShape shape;
        shape.rate = c.rate;
        shape.scale = c.scale;
        shape.frames = c.frames;
        shape.audioRate = kRate;
        shape.audioSamples = c.samples;
        shape.audioBufferSize = 1024;
        open(shape);
        play();
        for (int step = 0; step < 30 && handle.playState == PS_PLAYING; ++step) advance(100);
        EXPECT_EQ(handle.playState, PS_STOPPED);
        EXPECT_FALSE(HostIsSpeakerOpen());
        std::vector<int16_t> heard = heardSamples();
        ASSERT_EQ(heard.size() * 2, static_cast<size_t>(c.samples) * 2) << "bytes heard";
        for (int i = 0; i < c.samples; ++i)
            ASSERT_EQ(heard[static_cast<size_t>(i)], testmovie::sampleOf(i)) << i;
        ASSERT_EQ(K_MMFree(&handle), RC_OK);
    }
}

TEST_F(MovieTest, AfterAnUnderrunThePictureComesBackToTheSound) {
    testmovie::MovieShape shape;
    shape.frames = 60;  // 6 s
    shape.audioRate = kRate;
    shape.audioBufferSize = 1024;  // 64 ms a buffer: the ring holds half a second
    open(shape);
    play();
    for (int i = 0; i < 3; ++i) advance(100);
    ASSERT_EQ(handle.currentFrame, 3);
    ASSERT_EQ(HostGetSpeakerUnderruns(), 0u);
    advance(1000);  // the player could not feed for a second: the speaker ran dry
    int32_t previous = handle.currentFrame;
    int32_t frame = previous;
    int heardFrame = 0;
    for (int ms = 0; ms < 1000; ms += 20) {
        advance(20);
        frame = handle.currentFrame;
        ASSERT_GE(frame, previous - 1) << "jumped back at " << ms << " ms";
        previous = frame;
    }
    EXPECT_GT(HostGetSpeakerUnderruns(), 0u);
    heardFrame = static_cast<int>(HostGetSpeakerPlayedSize() / 2 * 10 / kRate);
    EXPECT_LE(std::abs(frame - heardFrame), 1) << "picture " << frame << ", sound " << heardFrame;
    // And it stays with the sound.
    for (int i = 0; i < 10; ++i) advance(100);
    heardFrame = static_cast<int>(HostGetSpeakerPlayedSize() / 2 * 10 / kRate);
    EXPECT_LE(std::abs(handle.currentFrame - heardFrame), 1);
}

}  // namespace
