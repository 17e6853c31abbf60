// Files written by the layer: ffprobe must see the same streams, rates and frame counts, and
// ffmpeg must decode the pixels and samples that were written.
#include <gtest/gtest.h>
#include <host/avifile.h>

#include <map>

// The form size at which written files go on as OpenDML, lowered to make such files small.
#include "avi/AviFile.h"

#include "ExternalTools.h"
#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

// One video stream to write, together with what the tools must report for it. A depth of 8 bits
// also means a colour table of 256 entries.
struct WrittenVideo {
    int width;
    int height;  // negative: top-down
    WORD bits;
    DWORD rate, scale;
    const char* frameRate;  // as ffprobe gives it
    const char* decodeAs;   // ffmpeg pixel format of the comparison, "bgr24" for palettes
};

// PCM sound; one sample across the channels takes channels * bits / 8 bytes.
struct WrittenAudio {
    WORD channels;
    DWORD rate;
    WORD bits;
};

// The streams of one file. The test creates the video streams first and then the sound, and the
// checks rely on that order. The name becomes part of the test's name, so it must be unique and
// made of letters and digits.
struct WriteCase {
    const char* name;
    std::vector<WrittenVideo> video;
    std::vector<WrittenAudio> audio;
};

constexpr int kFrames = 12;

// Colour table of an 8-bit stream: distinct colours.
std::vector<RGBQUAD> testPalette() {
    // The entries are blue, green, red and a reserved zero. Blue is the index itself, which makes
    // every colour different, so a wrong index shows up as a wrong pixel. Red wraps at 256: entry
    // 7 is blue 7, green 248 and red 259 - 256 = 3.
    std::vector<RGBQUAD> p(256);
    for (int i = 0; i < 256; ++i)
        p[i] =
            RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 37), 0};
    return p;
}

// The frame as ffmpeg decodes it: rows from the top; palettes expanded to BGR.
std::vector<uint8_t> expectedPixels(const WrittenVideo& v, const std::vector<uint8_t>& bits) {
    // Builds a packed bitmap, header then colour table then pixels, as the helpers below take it.
    // The table is 256 * 4 = 1024 bytes and is present for 8 bits only.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + (v.bits == 8 ? 1024 : 0) + bits.size());
    BITMAPINFOHEADER h = bitmapHeader(v.width, v.height, v.bits);
    if (v.bits == 8) h.biClrUsed = 256;
    std::memcpy(dib.data(), &h, sizeof h);
    if (v.bits == 8) std::memcpy(dib.data() + sizeof h, testPalette().data(), 1024);
    // Placing the pixels from the end works with and without a table: they start at 40 or at 40 +
    // 1024 = 1064.
    std::memcpy(dib.data() + dib.size() - bits.size(), bits.data(), bits.size());
    return v.bits == 8 ? dibPalettedToBgr(dib.data()) : dibRowsTopDown(dib.data());
}

class AviWriteTest : public ::testing::TestWithParam<WriteCase> {
  protected:
    void SetUp() override { AVIFileInit(); }
    void TearDown() override { AVIFileExit(); }
    ScratchFolder folder;
};

// Writes the streams of one case, then checks the file three ways: its description by ffprobe, its
// content decoded by ffmpeg, and the samples as this library reads them back.
TEST_P(AviWriteTest, FfmpegReadsWhatWasWritten) {
    SKIP_WITHOUT_FFMPEG();
    const WriteCase& c = GetParam();
    const std::string path = folder / "out.avi";
    // Keeps what was written as the reference for the later checks: pixels by stream and frame,
    // sound as one run of bytes per stream.
    std::vector<std::vector<std::vector<uint8_t>>> frames(c.video.size());
    std::vector<std::vector<uint8_t>> sound(c.audio.size());
    {
        // The scope matters: the file is finished when its last reference goes, so the handles
        // must be released before the tools look at it.
        FileRef file;
        ASSERT_EQ(AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
        std::vector<StreamRef> video, audio;
        for (const WrittenVideo& v : c.video) {
            AVISTREAMINFOA si = videoStreamInfo(v.rate, v.scale, v.width, v.height);
            video.emplace_back();
            ASSERT_EQ(AVIFileCreateStreamA(file.p, video.back().put(), &si), AVIERR_OK);
            std::vector<uint8_t> format(sizeof(BITMAPINFOHEADER) + (v.bits == 8 ? 1024 : 0));
            BITMAPINFOHEADER h = bitmapHeader(v.width, v.height, v.bits);
            // States the table size in full, to match the 256 entries copied in behind the header.
            if (v.bits == 8) h.biClrUsed = 256;
            std::memcpy(format.data(), &h, sizeof h);
            if (v.bits == 8) std::memcpy(format.data() + sizeof h, testPalette().data(), 1024);
            ASSERT_EQ(AVIStreamSetFormat(video.back().p, 0, format.data(),
                                         static_cast<LONG>(format.size())),
                      AVIERR_OK);
        }
        for (const WrittenAudio& a : c.audio) {
            WAVEFORMATEX f = pcmFormat(a.channels, a.rate, a.bits);
            AVISTREAMINFOA si = audioStreamInfo(f);
            audio.emplace_back();
            ASSERT_EQ(AVIFileCreateStreamA(file.p, audio.back().put(), &si), AVIERR_OK);
            ASSERT_EQ(AVIStreamSetFormat(audio.back().p, 0, &f, sizeof f), AVIERR_OK);
        }
        // Interleaved as a program writes: a frame of each video stream, then a piece of sound.
        for (int i = 0; i < kFrames; ++i) {
            for (size_t s = 0; s < c.video.size(); ++s) {
                const WrittenVideo& v = c.video[s];
                BITMAPINFOHEADER h = bitmapHeader(v.width, v.height, v.bits);
                // The number i + 100 * s differs for each frame of each stream, because there are
                // 12 frames and so i stays below 100. Frame 3 of the second stream gets 103, so a
                // mix-up between streams would be noticed.
                frames[s].push_back(
                    patternFrame(h.biSizeImage, static_cast<uint32_t>(i + 100 * s)));
                LONG written = 0, bytes = 0;
                ASSERT_EQ(AVIStreamWrite(video[s].p, i, 1, frames[s].back().data(),
                                         static_cast<LONG>(h.biSizeImage), AVIIF_KEYFRAME, &written,
                                         &bytes),
                          AVIERR_OK);
                EXPECT_EQ(written, 1);
                EXPECT_EQ(bytes, static_cast<LONG>(h.biSizeImage));
            }
            for (size_t s = 0; s < c.audio.size(); ++s) {
                const WrittenAudio& a = c.audio[s];
                const LONG block = a.channels * a.bits / 8;
                // The pieces grow from 300 samples to 300 + 41 * 11 = 751, so a reader cannot take
                // the chunks for equal in size.
                const LONG samples = 300 + 41 * i;  // pieces of changing size
                std::vector<uint8_t> data = patternFrame(static_cast<size_t>(samples * block),
                                                         static_cast<uint32_t>(7000 + i + 50 * s));
                LONG written = 0, bytes = 0;
                // Sound is appended at the current length, as a stream accepts new samples at its
                // end only.
                ASSERT_EQ(AVIStreamWrite(audio[s].p, AVIStreamLength(audio[s].p), samples,
                                         data.data(), samples * block, 0, &written, &bytes),
                          AVIERR_OK);
                EXPECT_EQ(written, samples);
                sound[s].insert(sound[s].end(), data.begin(), data.end());
            }
        }
    }
    // Only the finished file is left.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.avi"});

    std::vector<ProbeStream> probe = ffprobeStreams(path, true);
    // An equal count allows the lookups by index below: video streams come first, and the sound
    // streams follow at c.video.size().
    ASSERT_EQ(probe.size(), c.video.size() + c.audio.size());
    for (size_t s = 0; s < c.video.size(); ++s) {
        const WrittenVideo& v = c.video[s];
        EXPECT_EQ(probe[s]["codec_type"], "video");
        EXPECT_EQ(probe[s]["width"], std::to_string(v.width));
        // A negative height marks rows stored from the top; the picture size that ffprobe reports
        // has no sign.
        EXPECT_EQ(probe[s]["height"], std::to_string(v.height < 0 ? -v.height : v.height));
        EXPECT_EQ(probe[s]["r_frame_rate"], v.frameRate);
        EXPECT_EQ(probe[s]["nb_read_packets"], std::to_string(kFrames));
        // In ffmpeg's stream selection the number after the type counts within that type, so it is
        // s here and starts again at 0 for the sound.
        const std::string decoded =
            ffmpegDecode(path, "0:v:" + std::to_string(s), v.decodeAs, true);
        // The output is one run of frames of equal size, so it must divide evenly before it is cut
        // into 12 pieces.
        ASSERT_EQ(decoded.size() % kFrames, 0u);
        const size_t frameBytes = decoded.size() / kFrames;
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(std::vector<uint8_t>(decoded.begin() + i * frameBytes,
                                           decoded.begin() + (i + 1) * frameBytes),
                      expectedPixels(v, frames[s][i]))
                << "stream " << s << " frame " << i;
    }
    for (size_t s = 0; s < c.audio.size(); ++s) {
        const WrittenAudio& a = c.audio[s];
        ProbeStream& p = probe[c.video.size() + s];
        EXPECT_EQ(p["codec_type"], "audio");
        EXPECT_EQ(p["sample_rate"], std::to_string(a.rate));
        EXPECT_EQ(p["channels"], std::to_string(a.channels));
        const std::string decoded =
            ffmpegDecode(path, "0:a:" + std::to_string(s), a.bits == 8 ? "u8" : "s16le", false);
        // Compared as a bool, so a mismatch names the stream without printing the whole sound.
        EXPECT_TRUE(decoded == std::string(sound[s].begin(), sound[s].end())) << "stream " << s;
    }

    // And the layer reads its own file back.
    FileRef file;
    std::vector<StreamRef> streams;
    ASSERT_EQ(openStreams(path, OF_READ, file, streams), AVIERR_OK);
    ASSERT_EQ(streams.size(), c.video.size() + c.audio.size());
    for (size_t s = 0; s < c.video.size(); ++s) {
        AVISTREAMINFOA info = infoOf(streams[s].p);
        EXPECT_EQ(info.dwRate, c.video[s].rate);
        EXPECT_EQ(info.dwScale, c.video[s].scale);
        EXPECT_EQ(info.dwLength, static_cast<DWORD>(kFrames));
        // Our own reader must return the stored bytes as they were written, without the row order
        // and palette conversion needed to compare with ffmpeg.
        for (int i = 0; i < kFrames; ++i) ASSERT_EQ(readSample(streams[s].p, i), frames[s][i]);
    }
    // The sound was written in twelve pieces but is compared as one run, so the borders between
    // the pieces must not lose or repeat samples.
    for (size_t s = 0; s < c.audio.size(); ++s)
        EXPECT_EQ(readAllSamples(streams[c.video.size() + s].p), sound[s]);
}

// The sizes include rows that need padding to four bytes: 33 pixels of 16 bits are 66 bytes stored
// as 68, and 30 pixels of 8 bits are stored as 32. The last case gives its two video streams
// different rates, so their timing cannot be shared. The function at the end names each test after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Streams, AviWriteTest,
    ::testing::Values(
        WriteCase{"rgb24", {{64, 48, 24, 25, 1, "25/1", "bgr24"}}, {}},
        WriteCase{"rgb24TopDownNtsc", {{40, -30, 24, 30000, 1001, "30000/1001", "bgr24"}}, {}},
        WriteCase{"rgb16", {{33, 20, 16, 15, 1, "15/1", "rgb555le"}}, {}},
        WriteCase{"rgb32", {{20, 16, 32, 10, 1, "10/1", "bgra"}}, {}},
        WriteCase{"palette8", {{30, 21, 8, 12, 1, "12/1", "bgr24"}}, {}},
        WriteCase{"u8Mono", {}, {{1, 11025, 8}}}, WriteCase{"s16Stereo", {}, {{2, 44100, 16}}},
        WriteCase{"videoAndTwoAudio",
                  {{32, 24, 24, 25, 1, "25/1", "bgr24"}},
                  {{2, 22050, 16}, {1, 8000, 8}}},
        WriteCase{"twoVideoStreams",
                  {{16, 16, 24, 25, 1, "25/1", "bgr24"}, {24, 8, 16, 5, 1, "5/1", "rgb555le"}},
                  {{1, 22050, 16}}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vfwtest

namespace vfwtest {
namespace {

class AviWriteLayoutTest : public ::testing::Test {
  protected:
    void SetUp() override { AVIFileInit(); }
    void TearDown() override {
        // The limit is static and would outlive this test, so it goes back to the default, 0, even
        // when a test stopped early at a failed ASSERT.
        host::vfw::AviFile::setFormLimitForTesting(0);
        AVIFileExit();
    }

    // Writes `frames` 4x2 frames, a key frame every `keyEvery`.
    void writeFrames(PAVISTREAM s, int frames, int keyEvery) {
        // Frame i is a key frame when i divides evenly by keyEvery, so 3 gives 0, 3, 6 and so on,
        // and 1 makes every frame a key frame. It must not be 0.
        for (LONG i = 0; i < frames; ++i) {
            std::vector<uint8_t> pixels = patternFrame(16, static_cast<uint32_t>(i));
            ASSERT_EQ(AVIStreamWrite(s, i, 1, pixels.data(), 16, i % keyEvery ? 0 : AVIIF_KEYFRAME,
                                     nullptr, nullptr),
                      AVIERR_OK);
        }
    }
    // A 4x2 video stream, uncompressed or named after a compressor (its frames are not
    // pictures then, but demuxers take them as they are).
    StreamRef videoStream(PAVIFILE file, DWORD compression = BI_RGB) {
        // The checks in here are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        AVISTREAMINFOA si = videoStreamInfo(25, 1, 4, 2);
        si.fccHandler = compression;
        StreamRef s;
        EXPECT_EQ(AVIFileCreateStreamA(file, s.put(), &si), AVIERR_OK);
        BITMAPINFOHEADER h = bitmapHeader(4, 2, 24);
        // The compressor is named in both places, the stream record and the format.
        h.biCompression = compression;
        EXPECT_EQ(AVIStreamSetFormat(s.p, 0, &h, sizeof h), AVIERR_OK);
        return s;
    }
    ScratchFolder folder;
};

// Key frames as ffprobe reads them from idx1, and from the standard indexes of an OpenDML file
// (forms made small here so that a few frames fill several). The stream claims a codec with
// delta frames: for intra-only ones ffprobe calls every frame a key frame.
TEST_F(AviWriteLayoutTest, KeyFramesAsFfprobeSeesThem) {
    SKIP_WITHOUT_FFMPEG();
    // The first round writes an ordinary file, and the second sets a limit of 300 so that thirty
    // frames need more than one form.
    for (uint64_t limit : {uint64_t{0}, uint64_t{300}}) {
        host::vfw::AviFile::setFormLimitForTesting(limit);
        const std::string path = folder / ("keys" + std::to_string(limit) + ".avi");
        {
            FileRef file;
            ASSERT_EQ(AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr),
                      AVIERR_OK);
            StreamRef s = videoStream(file.p, MAKEFOURCC('X', 'V', 'I', 'D'));
            writeFrames(s.p, 30, 3);
        }
        std::vector<uint8_t> bytes = readBytes(path);
        // AVIX marks the forms after the first one in an OpenDML file. It must appear in the round
        // with the limit and be absent in the other, which proves that the two rounds really test
        // different layouts.
        EXPECT_EQ(findFourcc(bytes, "AVIX") != std::string::npos, limit != 0);
        RunResult r = run({ffprobePath(), "-v", "error", "-show_entries", "packet=flags", "-of",
                           "csv=p=0", path});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected;
        // ffprobe prints one line per packet, with K for a key frame, so the text follows the
        // pattern written above: one K_ line and then two __ lines, ten times over.
        for (int i = 0; i < 30; ++i) expected += i % 3 ? "__\n" : "K_\n";
        EXPECT_EQ(r.out, expected) << "form limit " << limit;
        FileRef file;
        std::vector<StreamRef> s;
        ASSERT_EQ(openStreams(path, OF_READ, file, s), AVIERR_OK);
        // The key frames are 0, 3 and so on up to 27, so the search back from the last frame, 29,
        // must end at 27.
        EXPECT_EQ(AVIStreamFindSample(s[0].p, 29, FIND_KEY | FIND_PREV), 27);
        EXPECT_EQ(readSample(s[0].p, 17), patternFrame(16, 17));
    }
}

// A stream added late makes the header larger than the space kept for it, so the frames already
// written have to move, and the index must still find them.
TEST_F(AviWriteLayoutTest, HeaderThatOutgrowsItsRoomMovesTheData) {
    SKIP_WITHOUT_FFMPEG();
    const std::string path = folder / "grown.avi";
    std::vector<uint8_t> name(20000, 'x');
    {
        FileRef file;
        ASSERT_EQ(AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
        StreamRef v = videoStream(file.p);
        // The frames come first so that there is data behind the header by the time the second
        // stream arrives.
        writeFrames(v.p, 10, 1);
        // After the data began: a stream whose format is larger than the room left.
        AVISTREAMINFOA ti{};
        ti.fccType = streamtypeTEXT;
        ti.dwScale = 1;
        ti.dwRate = 1;
        StreamRef t;
        ASSERT_EQ(AVIFileCreateStreamA(file.p, t.put(), &ti), AVIERR_OK);
        // The 20000 bytes are a plain pattern; a text stream takes them as its format without
        // looking for a picture or sound header.
        std::vector<uint8_t> format = patternFrame(20000, 3);
        ASSERT_EQ(AVIStreamSetFormat(t.p, 0, format.data(), 20000), AVIERR_OK);
        uint8_t text[] = "subtitle";
        ASSERT_EQ(AVIStreamWrite(t.p, 0, 1, text, sizeof text, AVIIF_KEYFRAME, nullptr, nullptr),
                  AVIERR_OK);
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"grown.avi"});
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(path, OF_READ, file, s), AVIERR_OK);
    ASSERT_EQ(s.size(), 2u);
    // Reading every frame back shows that the index points to the new places.
    for (LONG i = 0; i < 10; ++i) EXPECT_EQ(readSample(s[0].p, i), patternFrame(16, i));
    EXPECT_EQ(formatOf(s[1].p), patternFrame(20000, 3));
    // Eight letters and the closing zero, which sizeof counts too, make 9 bytes.
    EXPECT_EQ(readSample(s[1].p, 0).size(), 9u);
    std::vector<ProbeStream> probe = ffprobeStreams(path, true);
    // Just the video stream, the first one, is checked through ffprobe, so the number of streams
    // it lists has only a lower bound.
    ASSERT_GE(probe.size(), 1u);
    EXPECT_EQ(probe[0]["nb_read_packets"], "10");
}

// A stream that never got a format cannot be described in the file, so it is dropped when the file
// is finished, and the others must stay intact.
TEST_F(AviWriteLayoutTest, StreamWithoutFormatIsLeftOut) {
    const std::string path = folder / "partial.avi";
    {
        FileRef file;
        ASSERT_EQ(AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
        WAVEFORMATEX pcm = pcmFormat(1, 8000, 16);
        AVISTREAMINFOA ai = audioStreamInfo(pcm);
        // Created before the video, so it takes the first place while writing. Once it is left
        // out, the video must be found at index 0.
        StreamRef silent;
        ASSERT_EQ(AVIFileCreateStreamA(file.p, silent.put(), &ai), AVIERR_OK);
        StreamRef v = videoStream(file.p);
        writeFrames(v.p, 5, 1);
    }
    // And when one is added to an existing file that is opened for editing.
    {
        FileRef file;
        // Without OF_CREATE the existing content is kept, so this pass must bring the five frames
        // through unchanged.
        ASSERT_EQ(AVIFileOpenA(file.put(), path.c_str(), OF_READWRITE, nullptr), AVIERR_OK);
        WAVEFORMATEX pcm = pcmFormat(1, 8000, 16);
        AVISTREAMINFOA ai = audioStreamInfo(pcm);
        StreamRef silent;
        ASSERT_EQ(AVIFileCreateStreamA(file.p, silent.put(), &ai), AVIERR_OK);
    }
    FileRef file;
    std::vector<StreamRef> s;
    ASSERT_EQ(openStreams(path, OF_READ, file, s), AVIERR_OK);
    // One stream after both passes: neither of the two without a format was stored.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(infoOf(s[0].p).fccType, streamtypeVIDEO);
    for (LONG i = 0; i < 5; ++i) EXPECT_EQ(readSample(s[0].p, i), patternFrame(16, i));
}

}  // namespace
}  // namespace vfwtest
