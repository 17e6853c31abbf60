// Files made by ffmpeg while the test runs: the layer must find the same streams, rates,
// lengths and formats, and every frame and sample must equal what ffmpeg decodes.
#include <gtest/gtest.h>
#include <host/avifile.h>

#include "ExternalTools.h"
#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

// The ffmpeg command below spells the size out again as size=64x48, so change both together. At
// this width, rows of 8, 16, 24 and 32 bits take 64, 128, 192 and 256 bytes, multiples of four, so
// no DIB row needs padding.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
// The 24-bit check at the end of the test reads frame 3, so this must stay above 3.
constexpr int kFrames = 10;

// One row supplies both the arguments ffmpeg writes the file with and the values the layer must
// report for it.
struct VideoCase {
    // Becomes part of the test's name, where gtest takes only letters, digits and underscores, and
    // must be unique in the suite.
    const char* name;
    const char* pixelFormat;  // as ffmpeg writes it
    WORD bits;
    bool bottomUp;           // ffmpeg's flipped_raw_rgb
    const char* rate;        // frames per second as a fraction
    DWORD rateNum, rateDen;  // the same
    // Differs from pixelFormat only for pal8, whose indices are compared as the colours they stand
    // for.
    const char* compareAs;   // what ffmpeg decodes to for the comparison
};

class FfmpegVideoReadTest : public ::testing::TestWithParam<VideoCase> {
  protected:
    void SetUp() override { AVIFileInit(); }
    void TearDown() override { AVIFileExit(); }
    ScratchFolder folder;
};

TEST_P(FfmpegVideoReadTest, FramesEqualWhatFfmpegDecodes) {
    SKIP_WITHOUT_FFMPEG();
    const VideoCase& c = GetParam();
    const std::string path = folder / "video.avi";
    // testsrc has no end of its own; the frame limit is what stops it.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", std::string("testsrc=size=64x48:rate=") + c.rate,
                        "-frames:v", std::to_string(kFrames), "-c:v", "rawvideo", "-pix_fmt",
                        c.pixelFormat, "-flipped_raw_rgb", c.bottomUp ? "1" : "0", path}));

    FileRef file;
    std::vector<StreamRef> streams;
    ASSERT_EQ(openStreams(path, OF_READ, file, streams), AVIERR_OK);
    ASSERT_EQ(streams.size(), 1u);
    AVISTREAMINFOA info = infoOf(streams[0].p);
    EXPECT_EQ(info.fccType, streamtypeVIDEO);
    // Cross-multiplied, so any equivalent fraction passes: for 30000/1001, dwRate * 1001 must
    // equal dwScale * 30000. The 64-bit casts keep the product of two DWORDs from wrapping.
    EXPECT_EQ(static_cast<uint64_t>(info.dwRate) * c.rateDen,
              static_cast<uint64_t>(info.dwScale) * c.rateNum);
    EXPECT_EQ(info.dwLength, static_cast<DWORD>(kFrames));
    EXPECT_EQ(info.rcFrame.right - info.rcFrame.left, kWidth);
    EXPECT_EQ(info.rcFrame.bottom - info.rcFrame.top, kHeight);

    std::vector<uint8_t> format = formatOf(streams[0].p);
    // Must stop the test here, or the copy below would read past the end. The format may be longer
    // than the header, as with a palette.
    ASSERT_GE(format.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER h;
    std::memcpy(&h, format.data(), sizeof h);
    EXPECT_EQ(h.biWidth, kWidth);
    // A positive DIB height means the bottom row comes first in memory, a negative one the top
    // row: 48 or -48 here.
    EXPECT_EQ(h.biHeight, c.bottomUp ? kHeight : -kHeight);
    EXPECT_EQ(h.biBitCount, c.bits);

    AVIFILEINFOA fi{};
    ASSERT_EQ(AVIFileInfoA(file.p, &fi, sizeof fi), AVIERR_OK);
    // With a single stream the file's figures must match that stream's. The height is unsigned
    // here and stays 48 even where biHeight is -48.
    EXPECT_EQ(fi.dwStreams, 1u);
    EXPECT_EQ(fi.dwWidth, static_cast<DWORD>(kWidth));
    EXPECT_EQ(fi.dwHeight, static_cast<DWORD>(kHeight));
    EXPECT_EQ(fi.dwLength, static_cast<DWORD>(kFrames));

    const std::string decoded = ffmpegDecode(path, "0:v:0", c.compareAs, true);
    // Taken from ffmpeg's output rather than from the stream's format, as the two can differ: a
    // palette8 frame has 3072 bytes of indices but 9216 bytes as bgr24.
    const size_t frameBytes = decoded.size() / kFrames;
    // The division above drops a remainder, so this fails if the output is not ten equal frames.
    // Empty output would pass it, hence the next check.
    ASSERT_EQ(decoded.size(), frameBytes * kFrames);
    ASSERT_GT(frameBytes, 0u);

    FrameReaderRef reader(AVIStreamGetFrameOpen(streams[0].p, nullptr));
    ASSERT_NE(reader.p, nullptr);
    for (LONG i = 0; i < kFrames; ++i) {
        const void* dib = AVIStreamGetFrame(reader.p, i);
        ASSERT_NE(dib, nullptr) << i;
        const auto* fh = static_cast<const BITMAPINFOHEADER*>(dib);
        // No format asked for: the stream's own depth and row order.
        EXPECT_EQ(fh->biBitCount, c.bits);
        EXPECT_EQ(fh->biHeight, h.biHeight);
        // An 8-bit frame holds palette indices while the expected bytes are colours, so it goes
        // through its colour table first. Other depths are compared in their own layout.
        std::vector<uint8_t> pixels = c.bits == 8 ? dibPalettedToBgr(dib) : dibRowsTopDown(dib);
        std::vector<uint8_t> expected(decoded.begin() + i * frameBytes,
                                      decoded.begin() + (i + 1) * frameBytes);
        ASSERT_EQ(pixels, expected) << "frame " << i;
    }
    // Valid positions are 0 to 9; the ones just outside give null rather than the nearest frame.
    EXPECT_EQ(AVIStreamGetFrame(reader.p, kFrames), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(reader.p, -1), nullptr);

    // A 24-bit reader gives the same picture whatever the stream's depth.
    BITMAPINFOHEADER want = bitmapHeader(kWidth, kHeight, 24);
    // The requested height is positive, so this asks for bottom-up rows even from a top-down
    // stream.
    FrameReaderRef rgb(AVIStreamGetFrameOpen(streams[0].p, &want));
    ASSERT_NE(rgb.p, nullptr);
    // For the 32-bit and 16-bit cases the expected bytes are not in 24-bit layout, so there only
    // the opening of the reader is checked.
    if (std::string(c.compareAs) == "bgr24") {
        // The first request to this reader is for frame 3, so it must work without frames 0 to 2
        // having been asked for.
        const void* dib = AVIStreamGetFrame(rgb.p, 3);
        ASSERT_NE(dib, nullptr);
        std::vector<uint8_t> expected(decoded.begin() + 3 * frameBytes,
                                      decoded.begin() + 4 * frameBytes);
        EXPECT_EQ(dibRowsTopDown(dib), expected);
    }
}

// The rate text and the two numbers after it must agree, as "15/2" does with 15 and 2: ffmpeg gets
// the text, the checks use the numbers.
INSTANTIATE_TEST_SUITE_P(
    Formats, FfmpegVideoReadTest,
    ::testing::Values(VideoCase{"rgb24TopDown", "bgr24", 24, false, "25", 25, 1, "bgr24"},
                      VideoCase{"rgb24BottomUp", "bgr24", 24, true, "30000/1001", 30000, 1001,
                                "bgr24"},
                      VideoCase{"rgb32", "bgra", 32, false, "15/2", 15, 2, "bgra"},
                      VideoCase{"rgb16", "rgb555le", 16, false, "25", 25, 1, "rgb555le"},
                      VideoCase{"rgb16BottomUp", "rgb555le", 16, true, "24", 24, 1, "rgb555le"},
                      VideoCase{"palette8", "pal8", 8, false, "25", 25, 1, "bgr24"},
                      VideoCase{"palette8BottomUp", "pal8", 8, true, "10", 10, 1, "bgr24"}),
    [](const ::testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });

struct AudioCase {
    const char* name;
    const char* codec;  // ffmpeg's PCM encoder and raw format
    int channels;
    int rate;
    // Must fit the codec, since the block size is worked out from it.
    WORD bits;
};

class FfmpegAudioReadTest : public ::testing::TestWithParam<AudioCase> {
  protected:
    ScratchFolder folder;
};

TEST_P(FfmpegAudioReadTest, SamplesEqualWhatFfmpegDecodes) {
    SKIP_WITHOUT_FFMPEG();
    const AudioCase& c = GetParam();
    const std::string path = folder / "audio.avi";
    // 0.7 seconds is not a whole number of samples at each rate (7717.5 at 11025), so the expected
    // length comes from the decoded output, not from a calculation.
    ASSERT_TRUE(ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(c.rate), "-t",
         "0.7", "-ac", std::to_string(c.channels), "-c:a", std::string("pcm_") + c.codec, path}));
    const std::string decoded = ffmpegDecode(path, "0:a:0", c.codec, false);
    // Bytes of one sample across all channels, for example 2 * 16 / 8 = 4 for 16-bit stereo.
    // Stream lengths and positions count these blocks, not bytes.
    const size_t block = static_cast<size_t>(c.channels) * c.bits / 8;

    FileRef file;
    std::vector<StreamRef> streams;
    ASSERT_EQ(openStreams(path, OF_READ, file, streams), AVIERR_OK);
    ASSERT_EQ(streams.size(), 1u);
    AVISTREAMINFOA info = infoOf(streams[0].p);
    EXPECT_EQ(info.fccType, streamtypeAUDIO);
    // Dividing allows a scaled rate: 176400 over 4 is as good as 44100 over 1.
    EXPECT_EQ(info.dwRate / info.dwScale, static_cast<DWORD>(c.rate));
    EXPECT_EQ(info.dwSampleSize, block);
    EXPECT_EQ(info.dwLength, decoded.size() / block);

    std::vector<uint8_t> format = formatOf(streams[0].p);
    // The format may be a longer WAVEFORMATEX, which begins with the same fields.
    ASSERT_GE(format.size(), sizeof(PCMWAVEFORMAT));
    PCMWAVEFORMAT pcm;
    std::memcpy(&pcm, format.data(), sizeof pcm);
    EXPECT_EQ(pcm.wf.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(pcm.wf.nChannels, c.channels);
    EXPECT_EQ(pcm.wf.nSamplesPerSec, static_cast<DWORD>(c.rate));
    EXPECT_EQ(pcm.wBitsPerSample, c.bits);

    // All at once, and in pieces of an odd size that do not line up with the chunks.
    std::vector<uint8_t> all = readAllSamples(streams[0].p);
    EXPECT_EQ(std::string(all.begin(), all.end()), decoded);
    std::vector<uint8_t> pieces;
    // Room for a full request, so the sample count limits each read and not the buffer.
    std::vector<uint8_t> buffer(777 * block);
    for (LONG pos = 0; pos < static_cast<LONG>(info.dwLength);) {
        LONG bytes = 0, samples = 0;
        ASSERT_EQ(AVIStreamRead(streams[0].p, pos, 777, buffer.data(),
                                static_cast<LONG>(buffer.size()), &bytes, &samples),
                  AVIERR_OK);
        // A read that succeeds with no samples would leave the position where it is and loop
        // forever.
        ASSERT_GT(samples, 0);
        pieces.insert(pieces.end(), buffer.begin(), buffer.begin() + bytes);
        // Moves on by what was delivered, not by 777: the last read may be shorter, as with 15435
        // samples, where 19 full reads leave 672.
        pos += samples;
    }
    EXPECT_EQ(pieces, all);
}

// u8Stereo and s16Mono share the rate 22050 and a block of 2 bytes, so only the channel count and
// the bits per sample tell them apart.
INSTANTIATE_TEST_SUITE_P(Formats, FfmpegAudioReadTest,
                         ::testing::Values(AudioCase{"u8Mono", "u8", 1, 11025, 8},
                                           AudioCase{"u8Stereo", "u8", 2, 22050, 8},
                                           AudioCase{"s16Mono", "s16le", 1, 22050, 16},
                                           AudioCase{"s16Stereo", "s16le", 2, 44100, 16}),
                         [](const ::testing::TestParamInfo<AudioCase>& info) {
                             return std::string(info.param.name);
                         });

class FfmpegFileReadTest : public ::testing::Test {
  protected:
    ScratchFolder folder;

    // Video with two audio streams of different rates and channel counts.
    std::string makeInterleaved() {
        const std::string path = folder / "three.avi";
        // EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
        // the path is still returned. The order of the -map options fixes the stream order: video,
        // 22050 Hz stereo, 11025 Hz mono.
        EXPECT_TRUE(
            ffmpeg({"-f",     "lavfi",     "-i",       "testsrc=size=32x24:rate=25",
                    "-f",     "lavfi",     "-i",       "sine=frequency=440:sample_rate=22050",
                    "-f",     "lavfi",     "-i",       "sine=frequency=660:sample_rate=11025",
                    "-map",   "0",         "-map",     "1",
                    "-map",   "2",         "-t",       "1",
                    "-c:v",   "rawvideo",  "-pix_fmt", "bgr24",
                    "-c:a:0", "pcm_s16le", "-ac:a:0",  "2",
                    "-c:a:1", "pcm_u8",    path}));
        return path;
    }

    // Reads `path` through the layer and `reference` through ffmpeg, so a patched copy is judged
    // by the intact file. A failed ASSERT leaves only this function, and the calling test goes on.
    void expectSame(const std::string& path, const std::string& reference) {
        FileRef file;
        std::vector<StreamRef> s;
        ASSERT_EQ(openStreams(path, OF_READ, file, s), AVIERR_OK);
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(infoOf(s[0].p).fccType, streamtypeVIDEO);
        EXPECT_EQ(infoOf(s[1].p).fccType, streamtypeAUDIO);
        EXPECT_EQ(infoOf(s[2].p).fccType, streamtypeAUDIO);
        EXPECT_EQ(infoOf(s[1].p).dwRate, 22050u);
        EXPECT_EQ(infoOf(s[2].p).dwRate, 11025u);

        const std::string video = ffmpegDecode(reference, "0:v:0", "bgr24", true);
        // 2304 bytes; rows of 96 bytes need no padding.
        const size_t frameBytes = 32 * 24 * 3;
        ASSERT_EQ(AVIStreamLength(s[0].p), static_cast<LONG>(video.size() / frameBytes));
        FrameReaderRef reader(AVIStreamGetFrameOpen(s[0].p, nullptr));
        ASSERT_NE(reader.p, nullptr);
        for (LONG i = 0; i < AVIStreamLength(s[0].p); ++i) {
            const void* dib = AVIStreamGetFrame(reader.p, i);
            ASSERT_NE(dib, nullptr);
            ASSERT_EQ(dibRowsTopDown(dib),
                      std::vector<uint8_t>(video.begin() + i * frameBytes,
                                           video.begin() + (i + 1) * frameBytes))
                << i;
        }
        std::vector<uint8_t> a1 = readAllSamples(s[1].p);
        std::vector<uint8_t> a2 = readAllSamples(s[2].p);
        // ffmpeg counts audio streams on their own from zero, so its a:0 and a:1 are streams 1 and
        // 2 of the file.
        EXPECT_EQ(std::string(a1.begin(), a1.end()),
                  ffmpegDecode(reference, "0:a:0", "s16le", false));
        EXPECT_EQ(std::string(a2.begin(), a2.end()), ffmpegDecode(reference, "0:a:1", "u8", false));
    }
};

TEST_F(FfmpegFileReadTest, VideoAndTwoAudioStreams) {
    SKIP_WITHOUT_FFMPEG();
    const std::string path = makeInterleaved();
    expectSame(path, path);
    FileRef file;
    ASSERT_EQ(AVIFileOpenA(file.put(), path.c_str(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM s = nullptr;
    // The index counts only streams of the given type, so audio 1 is the file's third stream,
    // known by its rate.
    ASSERT_EQ(AVIFileGetStream(file.p, &s, streamtypeAUDIO, 1), AVIERR_OK);
    StreamRef second(s);
    EXPECT_EQ(infoOf(second.p).dwRate, 11025u);
}

TEST_F(FfmpegFileReadTest, FileWithoutIdx1IsWalked) {
    SKIP_WITHOUT_FFMPEG();
    const std::string original = makeInterleaved();
    std::vector<uint8_t> bytes = readBytes(original);
    size_t idx1 = findFourcc(bytes, "idx1", findFourcc(bytes, "movi"));
    ASSERT_NE(idx1, std::string::npos);
    // Renaming the chunk in place keeps its size and all offsets, and RIFF readers skip JUNK. The
    // streams must then be found by walking the chunks.
    std::memcpy(bytes.data() + idx1, "JUNK", 4);
    const std::string patched = folder / "noindex.avi";
    writeBytes(patched, bytes);
    expectSame(patched, original);
    FileRef file;
    ASSERT_EQ(AVIFileOpenA(file.put(), patched.c_str(), OF_READ, nullptr), AVIERR_OK);
    AVIFILEINFOA fi{};
    ASSERT_EQ(AVIFileInfoA(file.p, &fi, sizeof fi), AVIERR_OK);
    // Shows that the index really went unseen; equal pictures and samples alone would not.
    EXPECT_EQ(fi.dwFlags & AVIFILEINFO_HASINDEX, 0u);
}

TEST_F(FfmpegFileReadTest, Idx1WithFileOffsets) {
    SKIP_WITHOUT_FFMPEG();
    const std::string original = makeInterleaved();
    std::vector<uint8_t> bytes = readBytes(original);
    size_t movi = findFourcc(bytes, "movi");
    size_t idx1 = findFourcc(bytes, "idx1", movi);
    ASSERT_NE(idx1, std::string::npos);
    // Counts the bytes of the entries only, without the chunk's own name and size fields.
    uint32_t size = rd32(bytes.data() + idx1 + 4);
    // Each entry has 16 bytes, with the chunk's offset at byte 8. Adding the position of "movi"
    // turns an offset counted from there into one from the file's start: with "movi" at 1000, 4
    // becomes 1004.
    for (size_t e = idx1 + 8; e + 16 <= idx1 + 8 + size; e += 16)
        wr32(bytes.data() + e + 8, rd32(bytes.data() + e + 8) + static_cast<uint32_t>(movi));
    const std::string patched = folder / "absolute.avi";
    writeBytes(patched, bytes);
    // The entries carry no mark of which kind of offset they hold, so the layer has to work it out
    // and still find the same data.
    expectSame(patched, original);
}

}  // namespace
}  // namespace vfwtest
