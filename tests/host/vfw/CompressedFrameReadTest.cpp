// Compressed AVI files made by ffmpeg while the test runs, one per codec of the table: every
// frame a frame reader gives, in order and out of it (backwards, across key frames), equals what
// ffmpeg decodes to bgr24 (byte for byte for the lossless codecs, at least 40 dB otherwise).
#include <gtest/gtest.h>
#include <host/avifile.h>

#include <algorithm>
#include <random>

#include "ExternalTools.h"
#include "PictureMatch.h"
#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kFrames = 30;
constexpr size_t kPicture = size_t{kWidth} * kHeight * 3;

struct CodecCase {
    const char* name;
    std::vector<std::string> encode;  // ffmpeg's output options
    const char* handler;              // the stream's code as ffmpeg writes it
    bool lossless;
};

std::ostream& operator<<(std::ostream& os, const CodecCase& c) {
    return os << c.name;
}

const CodecCase kCases[] = {
    {"mjpeg", {"-c:v", "mjpeg", "-q:v", "3"}, "MJPG", false},
    {"mpeg4", {"-c:v", "mpeg4", "-g", "7", "-q:v", "3"}, "FMP4", false},
    {"xvid_tag", {"-c:v", "mpeg4", "-g", "7", "-q:v", "3", "-vtag", "XVID"}, "XVID", false},
    // Three B-frames between references, pictures out of their stored order.
    {"h264_bframes",
     {"-c:v", "libx264", "-bf", "3", "-g", "10", "-pix_fmt", "yuv420p", "-crf", "18"},
     "H264",
     false},
    {"h264_avc1_tag",
     {"-c:v", "libx264", "-bf", "2", "-g", "9", "-pix_fmt", "yuv420p", "-vtag", "AVC1"},
     "AVC1",
     false},
    // A code outside the table, decoded through libavformat's tag table; B-frames too, in
    // closed groups of pictures (each key frame shown in its own place).
    {"mpeg2_bframes",
     {"-c:v", "mpeg2video", "-bf", "2", "-g", "9", "-flags", "+cgop", "-sc_threshold", "1000000000",
      "-q:v", "2"},
     "mpg2",
     false},
    // Open groups: the B-frames stored after a key frame are shown before it and refer to the
    // group before.
    {"mpeg2_open_gops", {"-c:v", "mpeg2video", "-bf", "2", "-g", "9", "-q:v", "2"}, "mpg2", false},
    // Another code outside the table, lossless: every picture exactly.
    {"png", {"-c:v", "png"}, "MPNG", true},
    {"huffyuv", {"-c:v", "huffyuv", "-pix_fmt", "rgb24"}, "HFYU", true},
    {"ffv1", {"-c:v", "ffv1", "-g", "6", "-pix_fmt", "bgr0"}, "FFV1", true},
    {"utvideo", {"-c:v", "utvideo", "-pix_fmt", "gbrp"}, "ULRG", true},
    {"cinepak", {"-c:v", "cinepak", "-g", "8"}, "cvid", false},
    {"video1", {"-c:v", "msvideo1", "-g", "8"}, "MSVC", false},
    {"zmbv", {"-c:v", "zmbv", "-g", "8", "-pix_fmt", "bgr0"}, "ZMBV", true},
    {"dib", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, "", true},
};

class CompressedFrameReadTest : public ::testing::TestWithParam<CodecCase> {
  protected:
    void SetUp() override {
        AVIFileInit();
        if (!haveFfmpeg()) return;
        const CodecCase& c = GetParam();
        path = folder / "movie.avi";
        std::vector<std::string> args = {"-f",        "lavfi",
                                         "-i",        "testsrc=size=96x64:rate=25",
                                         "-frames:v", std::to_string(kFrames)};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(path);
        ASSERT_TRUE(ffmpeg(args));
        std::string all = ffmpegDecode(path, "0:v:0", "bgr24", true);
        ASSERT_EQ(all.size(), kPicture * kFrames) << "ffmpeg's own decode";
        for (int i = 0; i < kFrames; ++i) expected.push_back(all.substr(i * kPicture, kPicture));
        ASSERT_EQ(openStreams(path, OF_READ, file, streams), AVIERR_OK);
        ASSERT_EQ(streams.size(), 1u);
    }
    void TearDown() override {
        streams.clear();
        file.reset();
        AVIFileExit();
    }

    void expectFrame(PGETFRAME reader, int i) {
        const void* dib = AVIStreamGetFrame(reader, i);
        ASSERT_NE(dib, nullptr) << "frame " << i;
        expectPicture(dib, i);
    }
    void expectPicture(const void* dib, int i) {
        const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
        ASSERT_EQ(h->biWidth, kWidth);
        ASSERT_EQ(h->biHeight < 0 ? -h->biHeight : h->biHeight, kHeight);
        const auto* bits = reinterpret_cast<const uint8_t*>(dib) + h->biSize;
        std::string got = picturetest::packedBgr(*h, bits);
        if (GetParam().lossless) {
            EXPECT_TRUE(got == expected[i]) << "frame " << i << " differs";
        } else {
            EXPECT_GE(picturetest::psnr(got, expected[i]), 40.0) << "frame " << i;
        }
    }

    ScratchFolder folder;
    std::string path;
    std::vector<std::string> expected;
    FileRef file;
    std::vector<StreamRef> streams;
};

TEST_P(CompressedFrameReadTest, EveryFrameInOrderAndOutOfIt) {
    SKIP_WITHOUT_FFMPEG();
    const CodecCase& c = GetParam();
    AVISTREAMINFOA info = infoOf(streams[0].p);
    ASSERT_EQ(info.dwLength, static_cast<DWORD>(kFrames));
    if (*c.handler) {
        std::vector<uint8_t> format = formatOf(streams[0].p);
        ASSERT_GE(format.size(), sizeof(BITMAPINFOHEADER));
        const char* f = c.handler;
        EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(format.data())->biCompression,
                  MAKEFOURCC(f[0], f[1], f[2], f[3]));
    }
    FrameReaderRef reader(AVIStreamGetFrameOpen(streams[0].p, nullptr));
    ASSERT_NE(reader.p, nullptr);
    for (int i = 0; i < kFrames; ++i) expectFrame(reader.p, i);
    // Backwards: every frame from its key frame, across all of them.
    for (int i = kFrames - 1; i >= 0; --i) expectFrame(reader.p, i);
    std::vector<int> order(kFrames);
    for (int i = 0; i < kFrames; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    for (int i : order) expectFrame(reader.p, i);
    // The same frame twice, and one past the end.
    expectFrame(reader.p, 17);
    expectFrame(reader.p, 17);
    EXPECT_EQ(AVIStreamGetFrame(reader.p, kFrames), nullptr);
}

TEST_P(CompressedFrameReadTest, RequestedFormatsAreConvertedAndScaled) {
    SKIP_WITHOUT_FFMPEG();
    // 32 bits, top-down.
    BITMAPINFOHEADER wanted = bitmapHeader(kWidth, -kHeight, 32);
    FrameReaderRef wide(AVIStreamGetFrameOpen(streams[0].p, &wanted));
    ASSERT_NE(wide.p, nullptr);
    for (int i : {0, 13, 29, 4}) {
        const void* dib = AVIStreamGetFrame(wide.p, i);
        ASSERT_NE(dib, nullptr);
        const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
        EXPECT_EQ(h->biBitCount, 32);
        EXPECT_LT(h->biHeight, 0);
        expectPicture(dib, i);
    }
    // 16 bits (5-5-5): the picture within what five bits a channel (and dithering) keep; a
    // channel in the wrong place would be far off.
    BITMAPINFOHEADER narrow = bitmapHeader(kWidth, kHeight, 16);
    FrameReaderRef sixteen(AVIStreamGetFrameOpen(streams[0].p, &narrow));
    ASSERT_NE(sixteen.p, nullptr);
    const auto* dib16 = static_cast<const uint8_t*>(AVIStreamGetFrame(sixteen.p, 7));
    ASSERT_NE(dib16, nullptr);
    const auto* h16 = reinterpret_cast<const BITMAPINFOHEADER*>(dib16);
    ASSERT_EQ(h16->biBitCount, 16);
    std::string widened;
    const size_t stride16 = (static_cast<size_t>(kWidth) * 2 + 3) / 4 * 4;
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* row = dib16 + h16->biSize + static_cast<size_t>(kHeight - 1 - y) * stride16;
        for (int x = 0; x < kWidth; ++x) {
            unsigned v = row[2 * x] | row[2 * x + 1] << 8;
            for (int shift : {0, 5, 10})
                widened.push_back(
                    static_cast<char>(((v >> shift) & 31) << 3 | ((v >> shift) & 31) >> 2));
        }
    }
    EXPECT_GE(picturetest::psnr(widened, expected[7]), 24.0);
    // Uncompressed frames keep their size; compressed ones scale.
    if (!*GetParam().handler) return;
    // Half the size: scaled, still the picture (a coarse look at it is enough).
    BITMAPINFOHEADER half = bitmapHeader(kWidth / 2, kHeight / 2, 24);
    FrameReaderRef small(AVIStreamGetFrameOpen(streams[0].p, &half));
    ASSERT_NE(small.p, nullptr);
    const void* dib = AVIStreamGetFrame(small.p, 9);
    ASSERT_NE(dib, nullptr);
    const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
    EXPECT_EQ(h->biWidth, kWidth / 2);
    EXPECT_EQ(h->biHeight, kHeight / 2);
    std::string scaled = picturetest::packedBgr(*h, reinterpret_cast<const uint8_t*>(dib) + 40);
    // Every other pixel of ffmpeg's full picture against the scaled one.
    std::string sampled;
    for (int y = 0; y < kHeight; y += 2)
        for (int x = 0; x < kWidth; x += 2)
            sampled.append(expected[9], (static_cast<size_t>(y) * kWidth + x) * 3, 3);
    EXPECT_GE(picturetest::psnr(scaled, sampled), 14.0);
    // Eight bits would need a palette a compressed stream does not have.
    BITMAPINFOHEADER eight = bitmapHeader(kWidth, kHeight, 8);
    FrameReaderRef none(AVIStreamGetFrameOpen(streams[0].p, &eight));
    EXPECT_EQ(none.p, nullptr);
}

// Cuts and pastes inside groups of pictures: each frame still decodes from its own key frame.
TEST_P(CompressedFrameReadTest, EditedStreamsGiveTheEditedPictures) {
    SKIP_WITHOUT_FFMPEG();
    StreamRef edit;
    ASSERT_EQ(CreateEditableStream(edit.put(), streams[0].p), AVIERR_OK);
    std::vector<std::string> model = expected;
    LONG start = 3, length = 6;  // 3..8, across the key frames of the grouped codecs
    ASSERT_EQ(EditStreamCut(edit.p, &start, &length, nullptr), AVIERR_OK);
    model.erase(model.begin() + 3, model.begin() + 9);
    LONG pos = 5, pasted = 0;
    ASSERT_EQ(EditStreamPaste(edit.p, &pos, &pasted, streams[0].p, 12, 4), AVIERR_OK);
    model.insert(model.begin() + 5, expected.begin() + 12, expected.begin() + 16);
    ASSERT_EQ(AVIStreamLength(edit.p), static_cast<LONG>(model.size()));
    expected = model;
    FrameReaderRef reader(AVIStreamGetFrameOpen(edit.p, nullptr));
    ASSERT_NE(reader.p, nullptr);
    for (int i = 0; i < static_cast<int>(model.size()); ++i) expectFrame(reader.p, i);
    std::mt19937 random(23);
    for (int n = 0; n < 30; ++n) expectFrame(reader.p, static_cast<int>(random() % model.size()));
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressedFrameReadTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vfwtest
