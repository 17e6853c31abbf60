// The video decoder between a source of packets and a sink: pictures as ffmpeg decodes them,
// display-order times, flush on seek, the pictures held back handed out at end of stream, and
// damaged packets.
#include "DecodeTestSupport.h"
#include "filters/VideoDecoder.h"

#include <host/amvideo.h>
#include <host/uuids.h>

#include <algorithm>

using namespace decodetest;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 10;
constexpr REFERENCE_TIME kFrameTime = 400'000;  // 25 frames a second

struct VideoCase {
    const char* name;
    const char* extension;
    std::vector<std::string> codec;  // ffmpeg's output options
    double meanTolerance;            // of each picture against ffmpeg's decode
};

std::vector<std::string> videoInput() {
    return {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "10"};
}

std::string fileOf(const VideoCase& c) {
    std::vector<std::string> args = videoInput();
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    return makeFile(std::string(c.name) + "." + c.extension, args);
}

class VideoDecoderCodecs : public ::testing::TestWithParam<VideoCase> {};

// Every picture, in display order, with rising times one frame apart, the same as ffmpeg's own
// decode of the file (within the rounding of two colour conversions).
TEST_P(VideoDecoderCodecs, DecodesEveryPictureAsFfmpegDoesWithDisplayTimes) {
    const VideoCase& c = GetParam();
    expectDecodedAsFfmpeg(fileOf(c), CLSID_KrVideoDecoder, kWidth, kHeight, kFrames, kFrameTime,
                          c.meanTolerance);
}

const VideoCase kVideoCases[] = {
    // B-frames: packets come in decode order with display times (MP4) ...
    {"h264_bframes", "mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "2", "-g", "5"}, 1.0},
    // ... and with times in decode order (AVI).
    {"xvid_bframes", "avi", {"-c:v", "mpeg4", "-vtag", "XVID", "-bf", "2", "-g", "5"}, 1.0},
    {"mpeg4_mkv", "mkv", {"-c:v", "mpeg4", "-bf", "1", "-g", "5"}, 1.0},
    {"mpeg2_ps", "mpg", {"-c:v", "mpeg2video", "-bf", "2", "-g", "5", "-f", "mpeg"}, 1.0},
    {"mpeg1", "mpg", {"-c:v", "mpeg1video", "-g", "5", "-f", "mpeg"}, 1.0},
    // Full-range pictures: ffmpeg's own conversion rounds a little differently.
    {"mjpeg", "avi", {"-c:v", "mjpeg"}, 1.5},
    {"vp8", "webm", {"-c:v", "libvpx", "-b:v", "200k"}, 1.0},
    {"vp9", "webm", {"-c:v", "libvpx-vp9", "-b:v", "200k"}, 1.0},
    {"theora", "ogg", {"-c:v", "libtheora"}, 1.0},
};

INSTANTIATE_TEST_SUITE_P(Codecs, VideoDecoderCodecs, ::testing::ValuesIn(kVideoCases),
                         [](const auto& info) { return std::string(info.param.name); });

const VideoCase& h264Case() {
    return kVideoCases[0];
}

// The output formats a renderer may ask for, each of the stream's size, bottom-up.
TEST(VideoDecoder, OffersRgb32ThenRgb24Rgb565AndRgb555) {
    std::string file = fileOf(h264Case());
    ASSERT_FALSE(file.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, host::demux::StreamKind::Video, &stream));
    const GUID* wanted[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB565,
                            &MEDIASUBTYPE_RGB555};
    const WORD bits[] = {32, 24, 16, 16};
    for (int i = 0; i < 4; ++i) {
        Chain chain(&stream.type, CLSID_KrVideoDecoder, MEDIATYPE_Video, *wanted[i]);
        ASSERT_TRUE(chain.connected()) << i;
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(chain.sink.type().pbFormat);
        EXPECT_EQ(info->bmiHeader.biWidth, kWidth);
        EXPECT_EQ(info->bmiHeader.biHeight, kHeight);
        EXPECT_EQ(info->bmiHeader.biBitCount, bits[i]);
        EXPECT_EQ(info->AvgTimePerFrame, kFrameTime);
        chain.pause();
        ASSERT_EQ(chain.source.sendAll(stream.packets), S_OK);
        chain.source.endOfStream();
        std::vector<Received> got = chain.sink.received();
        ASSERT_EQ(got.size(), static_cast<size_t>(kFrames)) << i;
        EXPECT_EQ(got[0].bytes.size(), static_cast<size_t>(info->bmiHeader.biSizeImage));
    }
}

// A seek: the pictures held before the flush are dropped, and the pictures after it are those
// of the new place, with their times.
TEST(VideoDecoder, FlushDropsHeldPicturesAndDecodesFromTheNewPlace) {
    std::string file = fileOf(h264Case());
    ASSERT_FALSE(file.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, host::demux::StreamKind::Video, &stream));
    Chain chain(&stream.type, CLSID_KrVideoDecoder, MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    ASSERT_TRUE(chain.connected());
    chain.pause();
    // The first three packets (decode order): the decoder holds some pictures back.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(chain.source.send(stream.packets[i]), S_OK);
    const size_t before = chain.sink.received().size();
    EXPECT_LT(before, 3u);
    // Back to the key frame of the second group (frame 5).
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
    chain.source.endOfStream();
    std::vector<Received> got = chain.sink.received();
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames) - 5);
    EXPECT_TRUE(got[0].discontinuity);
    std::string reference = referencePictures(file);
    const size_t pictureBytes = static_cast<size_t>(kWidth) * kHeight * 4;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start, got[0].start + static_cast<REFERENCE_TIME>(i) * kFrameTime);
        std::vector<BYTE> rows = topDown(got[i].bytes, kWidth, kHeight);
        PictureDifference d = compareBgra(
            rows.data(), reinterpret_cast<const BYTE*>(reference.data()) + (5 + i) * pictureBytes,
            pictureBytes);
        EXPECT_LE(d.mean, 1.0) << "picture " << i;
    }
}

// Without end of stream the pictures held back stay in the decoder; end of stream hands them
// out, once.
TEST(VideoDecoder, EndOfStreamDrainsTheDecoder) {
    std::string file = fileOf(h264Case());
    ASSERT_FALSE(file.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, host::demux::StreamKind::Video, &stream));
    Chain chain(&stream.type, CLSID_KrVideoDecoder, MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    ASSERT_TRUE(chain.connected());
    chain.pause();
    ASSERT_EQ(chain.source.sendAll(stream.packets), S_OK);
    const size_t before = chain.sink.received().size();
    EXPECT_LT(before, static_cast<size_t>(kFrames));
    EXPECT_EQ(chain.sink.ends(), 0);
    chain.source.endOfStream();
    EXPECT_EQ(chain.sink.received().size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(chain.sink.ends(), 1);
}

// Damaged packets (bytes turned over, cut short, garbage, empty): no crash, the stream goes
// on, and the intact pictures after the next key frame come out right.
TEST(VideoDecoder, DamagedPacketsAreSkippedAndTheStreamGoesOn) {
    const VideoCase cases[] = {kVideoCases[0], kVideoCases[1], kVideoCases[5]};
    for (const VideoCase& c : cases) {
        std::string file = fileOf(c);
        ASSERT_FALSE(file.empty());
        StreamPackets stream;
        ASSERT_TRUE(readStream(file, host::demux::StreamKind::Video, &stream));
        std::vector<Packet> damaged = stream.packets;
        // The first group ruined; the second intact.
        size_t second = 0;
        for (size_t i = 1; i < damaged.size(); ++i) {
            if (damaged[i].key) {
                second = i;
                break;
            }
        }
        ASSERT_GT(second, 0u) << c.name;
        for (size_t i = 0; i < second; ++i) {
            std::vector<BYTE>& b = damaged[i].bytes;
            switch (i % 4) {
                case 0:
                    for (size_t j = 0; j < b.size(); j += 3) b[j] ^= 0xA5;
                    break;
                case 1:
                    b.resize(b.size() / 3);
                    break;
                case 2:
                    std::fill(b.begin(), b.end(), 0xFF);
                    break;
                default:
                    b.clear();
                    break;
            }
        }
        Chain chain(&stream.type, CLSID_KrVideoDecoder, MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
        ASSERT_TRUE(chain.connected()) << c.name;
        chain.pause();
        EXPECT_EQ(chain.source.sendAll(damaged), S_OK) << c.name;
        chain.source.endOfStream();
        std::vector<Received> got = chain.sink.received();
        EXPECT_EQ(chain.sink.ends(), 1);
        ASSERT_GE(got.size(), static_cast<size_t>(kFrames) - second) << c.name;
        // The last picture of the stream is among the last two out (a damaged picture the
        // decoder concealed may come out late), at the stream's last time or a frame after.
        std::string reference = referencePictures(file);
        const size_t pictureBytes = static_cast<size_t>(kWidth) * kHeight * 4;
        REFERENCE_TIME latest = 0;
        for (const Packet& p : stream.packets) latest = std::max(latest, p.start);
        double best = 1e9;
        size_t bestAt = 0;
        for (size_t i = got.size() - 2; i < got.size(); ++i) {
            std::vector<BYTE> rows = topDown(got[i].bytes, kWidth, kHeight);
            PictureDifference d = compareBgra(
                rows.data(),
                reinterpret_cast<const BYTE*>(reference.data()) + (kFrames - 1) * pictureBytes,
                pictureBytes);
            if (d.mean < best) {
                best = d.mean;
                bestAt = i;
            }
        }
        EXPECT_LE(best, c.meanTolerance) << c.name;
        EXPECT_GE(got[bestAt].start, latest) << c.name;
        EXPECT_LE(got[bestAt].start, latest + kFrameTime) << c.name;
        for (size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i].start, got[i - 1].start) << c.name;
    }
}

// Types it cannot decode are refused at connection, so that intelligent connection goes on.
TEST(VideoDecoder, RefusesUncompressedAndUnknownTypes) {
    Ref<IBaseFilter> decoder = createFilter(CLSID_KrVideoDecoder);
    ASSERT_TRUE(decoder);
    Ref<IPin> in = pinOf(decoder.get(), 0);
    MediaTypeRecord type;
    VIDEOINFOHEADER info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 64;
    info.bmiHeader.biHeight = 48;
    info.bmiHeader.biBitCount = 24;
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof info;
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof info));
    memcpy(type.pbFormat, &info, sizeof info);
    EXPECT_NE(in->QueryAccept(&type), S_OK);
    // A code no decoder knows.
    reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader.biCompression = 0x5A5A5A5A;
    type.subtype.Data1 = 0x5A5A5A5A;
    EXPECT_NE(in->QueryAccept(&type), S_OK);
    // A format block too short for its header.
    reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader.biCompression =
        0x47504A4D;  // MJPG
    type.subtype = MEDIASUBTYPE_MJPG;
    EXPECT_EQ(in->QueryAccept(&type), S_OK);
    type.cbFormat = 60;
    EXPECT_NE(in->QueryAccept(&type), S_OK);
}

}  // namespace
