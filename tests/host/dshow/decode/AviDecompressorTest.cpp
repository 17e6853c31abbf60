// The AVI Decompressor over the host's codec manager: AVI codecs decoded as ffmpeg decodes them,
// pictures held back given out with the right times and at end of stream, flush, damaged frames,
// and the streams it leaves to the libavcodec decoder.
#include "DecodeTestSupport.h"

#include <host/amvideo.h>
#include <host/uuids.h>

using namespace decodetest;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 10;
constexpr REFERENCE_TIME kFrameTime = 400'000;

struct AviCase {
    const char* name;
    std::vector<std::string> codec;
    double meanTolerance;
};

std::string fileOf(const AviCase& c) {
    std::vector<std::string> args = {"-f",        "lavfi", "-i", "testsrc=size=64x48:rate=25",
                                     "-frames:v", "10"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    return makeFile(std::string("icm_") + c.name + ".avi", args);
}

const AviCase kCases[] = {
    {"xvid_bframes", {"-c:v", "mpeg4", "-vtag", "XVID", "-bf", "2", "-g", "5"}, 1.0},
    {"mjpeg", {"-c:v", "mjpeg"}, 1.5},
    {"cinepak", {"-c:v", "cinepak"}, 1.0},
    {"msvideo1", {"-c:v", "msvideo1"}, 1.0},
};

class AviDecompressorCodecs : public ::testing::TestWithParam<AviCase> {};

TEST_P(AviDecompressorCodecs, DecodesEveryPictureAsFfmpegDoesWithFrameTimes) {
    const AviCase& c = GetParam();
    expectDecodedAsFfmpeg(fileOf(c), CLSID_AVIDec, kWidth, kHeight, kFrames, kFrameTime,
                          c.meanTolerance);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AviDecompressorCodecs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// After a flush the pictures are those of the new place; end of stream gives out the held ones.
TEST(AviDecompressor, FlushStartsANewSequenceAndEndOfStreamDrains) {
    std::string file = fileOf(kCases[0]);
    ASSERT_FALSE(file.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, host::demux::StreamKind::Video, &stream));
    Chain chain(&stream.type, CLSID_AVIDec, MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    ASSERT_TRUE(chain.connected());
    chain.pause();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(chain.source.send(stream.packets[i]), S_OK);
    size_t key = 0;
    for (size_t i = 1; i < stream.packets.size(); ++i) {
        if (stream.packets[i].key) {
            key = i;
            break;
        }
    }
    ASSERT_GT(key, 0u);
    chain.source.flush(stream.packets[key].start);
    chain.sink.clear();
    ASSERT_EQ(chain.source.sendAll(stream.packets, key), S_OK);
    const size_t beforeEnd = chain.sink.received().size();
    chain.source.endOfStream();
    std::vector<Received> got = chain.sink.received();
    EXPECT_LT(beforeEnd, got.size());
    ASSERT_EQ(got.size(), stream.packets.size() - key);
    EXPECT_TRUE(got[0].discontinuity);
    std::string reference = referencePictures(file);
    const size_t pictureBytes = static_cast<size_t>(kWidth) * kHeight * 4;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start, stream.packets[key + i].start);
        std::vector<BYTE> rows = topDown(got[i].bytes, kWidth, kHeight);
        PictureDifference d = compareBgra(
            rows.data(), reinterpret_cast<const BYTE*>(reference.data()) + (key + i) * pictureBytes,
            pictureBytes);
        // The B-frames right after the key frame refer to a picture before it, which the seek
        // skipped: they are near, not equal, to ffmpeg's decode from the start.
        EXPECT_LE(d.mean, 3.0) << "picture " << i;
    }
}

// Damaged frames: no crash, the stream goes on, the last pictures are right.
TEST(AviDecompressor, DamagedFramesAreDroppedAndTheStreamGoesOn) {
    for (const AviCase& c : {kCases[0], kCases[1]}) {
        std::string file = fileOf(c);
        ASSERT_FALSE(file.empty());
        StreamPackets stream;
        ASSERT_TRUE(readStream(file, host::demux::StreamKind::Video, &stream));
        std::vector<Packet> damaged = stream.packets;
        size_t second = 0;
        for (size_t i = 1; i < damaged.size(); ++i) {
            if (damaged[i].key) {
                second = i;
                break;
            }
        }
        ASSERT_GT(second, 0u);
        for (size_t i = 0; i < second; ++i) {
            std::vector<BYTE>& b = damaged[i].bytes;
            if (i % 2 == 0)
                std::fill(b.begin(), b.end(), 0xFF);
            else
                b.resize(b.size() / 4);
        }
        Chain chain(&stream.type, CLSID_AVIDec, MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
        ASSERT_TRUE(chain.connected()) << c.name;
        chain.pause();
        EXPECT_EQ(chain.source.sendAll(damaged), S_OK) << c.name;
        chain.source.endOfStream();
        EXPECT_EQ(chain.sink.ends(), 1);
        std::vector<Received> got = chain.sink.received();
        ASSERT_FALSE(got.empty()) << c.name;
        std::string reference = referencePictures(file);
        const size_t pictureBytes = static_cast<size_t>(kWidth) * kHeight * 4;
        std::vector<BYTE> rows = topDown(got.back().bytes, kWidth, kHeight);
        PictureDifference d = compareBgra(
            rows.data(),
            reinterpret_cast<const BYTE*>(reference.data()) + (kFrames - 1) * pictureBytes,
            pictureBytes);
        EXPECT_LE(d.mean, c.meanTolerance) << c.name;
        EXPECT_EQ(got.back().start, stream.packets.back().start) << c.name;
    }
}

// Streams from other containers (the MPEG-2 video format block of MP4's H.264) and
// uncompressed pictures are not the AVI Decompressor's.
TEST(AviDecompressor, LeavesOtherFormatBlocksAndUncompressedPictures) {
    std::string mp4 =
        makeFile("icm_h264.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v",
                                  "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(mp4.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(mp4, host::demux::StreamKind::Video, &stream));
    Ref<IBaseFilter> filter = createFilter(CLSID_AVIDec);
    ASSERT_TRUE(filter);
    Ref<IPin> in = pinOf(filter.get(), 0);
    EXPECT_NE(in->QueryAccept(&stream.type), S_OK);
    std::string raw =
        makeFile("icm_rgb.avi", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v",
                                 "2", "-c:v", "rawvideo", "-pix_fmt", "bgr24"});
    StreamPackets rgb;
    ASSERT_TRUE(readStream(raw, host::demux::StreamKind::Video, &rgb));
    EXPECT_NE(in->QueryAccept(&rgb.type), S_OK);
}

}  // namespace
