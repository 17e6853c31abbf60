// Files past the AVI 1.0 limits: an OpenDML file above 1 GB made by ffmpeg, and one above 4 GB
// written by the layer. Their frames are black but for a few, and the black parts are left as
// holes, so the files take little room on disk and are quick to make.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <host/avifile.h>
#include <unistd.h>

#include <algorithm>

#include "ExternalTools.h"
#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

// Turns every 4 KB block of zeros into a hole.
void punchZeroBlocks(const std::string& path) {
    // Hole punching needs a descriptor open for writing, though the loop reads file data and never
    // writes any.
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> block(1 << 20);
    static const uint8_t zeros[4096] = {};
    off_t pos = 0;
    for (;;) {
        ssize_t n = pread(fd, block.data(), block.size(), pos);
        if (n <= 0) break;
        // The 1 MB buffer is a whole number of 4096-byte steps, so blocks stay aligned in the file
        // as long as reads come back full. A short tail is left alone: with n = 10000, offsets 0
        // and 4096 are tested and the last 1808 bytes are not.
        for (ssize_t at = 0; at + 4096 <= n; at += 4096)
            if (std::memcmp(block.data() + at, zeros, 4096) == 0)
                fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, pos + at, 4096);
        // A punched range still reads as zeros and the file keeps its length, so the AVI content
        // is the same for later readers.
        pos += n;
    }
    close(fd);
}

// Frames `numbers` of the video of `path` as ffmpeg decodes them, in order.
std::string ffmpegFrames(const std::string& path, const std::vector<int>& numbers,
                         const char* pixelFormat) {
    // For {0, 4} this builds select='eq(n\,0)+eq(n\,4)': a sum that is not zero keeps the frame.
    // The backslash stops the comma from ending the filter. Frames come out in file order and once
    // each, so the numbers must be ascending and without duplicates for result i to match
    // numbers[i].
    std::string select = "select='";
    for (size_t i = 0; i < numbers.size(); ++i)
        select += (i ? "+eq(n\\," : "eq(n\\,") + std::to_string(numbers[i]) + ")";
    select += "'";
    std::string out;
    // With vsync 0 ffmpeg passes the chosen frames through as they are; otherwise it could repeat
    // frames to fill the time gaps between them.
    ffmpeg({"-i", path, "-map", "0:v:0", "-vf", select, "-vsync", "0", "-f", "rawvideo", "-pix_fmt",
            pixelFormat, "-"},
           &out);
    // A failed run is not reported here, so callers compare the size with the expected number of
    // frames before slicing the string.
    return out;
}

// Files, streams and frame readers are locals of the tests, so they are released before TearDown
// calls AVIFileExit. The folder is a member and outlives both.
class OpenDmlTest : public ::testing::Test {
  protected:
    void SetUp() override { AVIFileInit(); }
    void TearDown() override { AVIFileExit(); }
    ScratchFolder folder;
};

TEST_F(OpenDmlTest, FfmpegFileAboveOneGigabyte) {
    SKIP_WITHOUT_FFMPEG();
    const std::string path = folder / "big.avi";
    // 1205 frames of 640x480: pictures at 0-4, 600-604 and 1200-1204 (in the second RIFF form),
    // black between.
    ASSERT_TRUE(ffmpeg(
        {"-filter_complex",
         "testsrc=size=640x480:rate=25:duration=0.2[a];color=black:size=640x480:rate=25:"
         "duration=23.8[b];testsrc2=size=640x480:rate=25:duration=0.2[c];color=black:size="
         "640x480:rate=25:duration=23.8[d];smptebars=size=640x480:rate=25:duration=0.2[e];[a][b]["
         "c][d][e]concat=n=5:v=1:a=0,format=bgr24",
         "-c:v", "rawvideo", path}));
    // The pixels alone take 1205 * 640 * 480 * 3 = 1,110,528,000 bytes, just above the
    // 1,073,741,824 of 1 GB. Punching must come before the disk usage check.
    punchZeroBlocks(path);
    ASSERT_GT(fileSize(path), uint64_t{1} << 30);
    // The 15 pictured frames hold about 14 MB, which leaves ample room for headers and index.
    EXPECT_LT(diskUsage(path), uint64_t{64} << 20);

    FileRef file;
    std::vector<StreamRef> streams;
    ASSERT_EQ(openStreams(path, OF_READ, file, streams), AVIERR_OK);
    ASSERT_EQ(streams.size(), 1u);
    AVISTREAMINFOA info = infoOf(streams[0].p);
    EXPECT_EQ(info.dwLength, 1205u);
    EXPECT_EQ(info.dwRate / info.dwScale, 25u);
    AVIFILEINFOA fi{};
    ASSERT_EQ(AVIFileInfoA(file.p, &fi, sizeof fi), AVIERR_OK);
    // The OpenDML header's count of the whole file, not the first form's.
    EXPECT_EQ(fi.dwLength, 1205u);

    // First and last frames of the three picture runs, one black frame, and the two around 1 GB:
    // 1,073,741,824 / 921,600 is about 1165.08, so by pixel data alone that mark falls inside
    // frame 1165.
    const std::vector<int> numbers = {0, 4, 300, 600, 604, 1165, 1166, 1200, 1204};
    const std::string expected = ffmpegFrames(path, numbers, "bgr24");
    const size_t frameBytes = 640 * 480 * 3;
    ASSERT_EQ(expected.size(), numbers.size() * frameBytes);
    FrameReaderRef reader(AVIStreamGetFrameOpen(streams[0].p, nullptr));
    ASSERT_NE(reader.p, nullptr);
    for (size_t i = 0; i < numbers.size(); ++i) {
        // The frame is compared before the next call, because the pointer is valid only until
        // then.
        const void* dib = AVIStreamGetFrame(reader.p, numbers[i]);
        ASSERT_NE(dib, nullptr) << numbers[i];
        ASSERT_EQ(dibRowsTopDown(dib),
                  std::vector<uint8_t>(expected.begin() + i * frameBytes,
                                       expected.begin() + (i + 1) * frameBytes))
            << "frame " << numbers[i];
    }
    // Frames count from 0, so 1204 is the last one and 1205 is the first position past the end.
    EXPECT_EQ(AVIStreamGetFrame(reader.p, 1205), nullptr);
}

TEST_F(OpenDmlTest, WrittenFileAboveFourGigabytes) {
    SKIP_WITHOUT_FFMPEG();
    const std::string path = folder / "huge.avi";
    constexpr int kSide = 512;
    // 4096 frames of 1,048,576 bytes are exactly 4 GB, so the last four lie beyond it whatever the
    // headers and sound add.
    constexpr LONG kFrames = 4100;  // 1 MB each
    // 8000 samples a second over 25 frames a second.
    constexpr LONG kSamplesPerFrame = 320;
    // Both ends of the file, a frame in the middle, and 1023, whose pixels complete the first
    // gigabyte of picture data. 4098 and 4099 start past 4 GB.
    const std::vector<int> pictured = {0, 1, 1023, 2000, 4098, 4099};
    const size_t frameBytes = size_t{kSide} * kSide * 4;
    std::vector<uint8_t> sound;
    {
        // The references live in this block, so the written file is let go before its size, its
        // disk usage and its content are looked at.
        FileRef file;
        ASSERT_EQ(AVIFileOpenA(file.put(), path.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
        AVISTREAMINFOA vi = videoStreamInfo(25, 1, kSide, kSide);
        StreamRef video;
        ASSERT_EQ(AVIFileCreateStreamA(file.p, video.put(), &vi), AVIERR_OK);
        BITMAPINFOHEADER h = bitmapHeader(kSide, kSide, 32);
        ASSERT_EQ(AVIStreamSetFormat(video.p, 0, &h, sizeof h), AVIERR_OK);
        WAVEFORMATEX pcm = pcmFormat(1, 8000, 16);
        AVISTREAMINFOA ai = audioStreamInfo(pcm);
        StreamRef audio;
        ASSERT_EQ(AVIFileCreateStreamA(file.p, audio.put(), &ai), AVIERR_OK);
        ASSERT_EQ(AVIStreamSetFormat(audio.p, 0, &pcm, sizeof pcm), AVIERR_OK);
        const std::vector<uint8_t> black(frameBytes, 0);
        for (LONG i = 0; i < kFrames; ++i) {
            bool picture = std::find(pictured.begin(), pictured.end(), i) != pictured.end();
            std::vector<uint8_t> frame;
            // The frame number is the seed, so the expected bytes can be made again after reading
            // instead of being kept in memory.
            if (picture) frame = patternFrame(frameBytes, static_cast<uint32_t>(i));
            ASSERT_EQ(
                AVIStreamWrite(video.p, i, 1,
                               const_cast<uint8_t*>(picture ? frame.data() : black.data()),
                               static_cast<LONG>(frameBytes), AVIIF_KEYFRAME, nullptr, nullptr),
                AVIERR_OK);
            // Seeds from 90000 up stay clear of the video seeds, which end at 4099, so a sound
            // piece never shares a seed with a picture.
            std::vector<uint8_t> piece = patternFrame(kSamplesPerFrame * 2, 90000 + i);
            // The position counts samples, not bytes: piece 2 starts at sample 640 and is 640
            // bytes long.
            ASSERT_EQ(AVIStreamWrite(audio.p, i * kSamplesPerFrame, kSamplesPerFrame, piece.data(),
                                     kSamplesPerFrame * 2, 0, nullptr, nullptr),
                      AVIERR_OK);
            sound.insert(sound.end(), piece.begin(), piece.end());
        }
    }
    EXPECT_EQ(folder.names(), std::vector<std::string>{"huge.avi"});
    ASSERT_GT(fileSize(path), uint64_t{4} << 30);
    // Black frames were never written: they are holes.
    EXPECT_LT(diskUsage(path), uint64_t{100} << 20);

    std::vector<ProbeStream> probe = ffprobeStreams(path, true);
    ASSERT_EQ(probe.size(), 2u);
    EXPECT_EQ(probe[0]["codec_type"], "video");
    EXPECT_EQ(probe[0]["width"], "512");
    EXPECT_EQ(probe[0]["r_frame_rate"], "25/1");
    EXPECT_EQ(probe[0]["nb_read_packets"], std::to_string(kFrames));
    EXPECT_EQ(probe[1]["codec_type"], "audio");
    EXPECT_EQ(probe[1]["sample_rate"], "8000");
    EXPECT_EQ(ffmpegDecode(path, "0:a:0", "s16le", false), std::string(sound.begin(), sound.end()));
    // ffmpeg serves as a second reader, so an error made alike by the layer's writer and reader
    // would still show.
    const std::string decoded = ffmpegFrames(path, pictured, "bgra");
    ASSERT_EQ(decoded.size(), pictured.size() * frameBytes);

    FileRef file;
    std::vector<StreamRef> streams;
    ASSERT_EQ(openStreams(path, OF_READ, file, streams), AVIERR_OK);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(AVIStreamLength(streams[0].p), kFrames);
    EXPECT_EQ(AVIStreamLength(streams[1].p), kFrames * kSamplesPerFrame);
    EXPECT_EQ(readAllSamples(streams[1].p), sound);
    FrameReaderRef reader(AVIStreamGetFrameOpen(streams[0].p, nullptr));
    ASSERT_NE(reader.p, nullptr);
    for (size_t i = 0; i < pictured.size(); ++i) {
        const void* dib = AVIStreamGetFrame(reader.p, pictured[i]);
        ASSERT_NE(dib, nullptr);
        std::vector<uint8_t> rows = dibRowsTopDown(dib);
        ASSERT_EQ(rows, std::vector<uint8_t>(decoded.begin() + i * frameBytes,
                                             decoded.begin() + (i + 1) * frameBytes))
            << "frame " << pictured[i];
        // The stored sample is compared with what was written, besides the decoded picture above,
        // which went through the frame reader.
        EXPECT_EQ(readSample(streams[0].p, pictured[i]),
                  patternFrame(frameBytes, static_cast<uint32_t>(pictured[i])));
    }
    // A black frame must come back at full length and all zero, even where the file has a hole.
    EXPECT_EQ(readSample(streams[0].p, 3000), std::vector<uint8_t>(frameBytes, 0));
}

}  // namespace
}  // namespace vfwtest
