// Frame grabs of edit-mode movies with compressed video, one file per codec of the codec manager
// made by ffmpeg while the test runs: every frame, in order and backwards across key frames,
// equals ffmpeg's own decode (byte for byte for the lossless codecs, at least 40 dB otherwise).
#include <krkrn10n.h>

#include "../host/vfw/ExternalTools.h"
#include "MovieFixture.h"
#include "PictureMatch.h"

namespace {

constexpr int kWidth = 80;
constexpr int kHeight = 48;
constexpr int kFrames = 12;
constexpr size_t kPicture = size_t{kWidth} * kHeight * 3;

struct GrabCase {
    const char* name;
    std::vector<std::string> encode;
    bool lossless;
};

std::ostream& operator<<(std::ostream& os, const GrabCase& c) {
    return os << c.name;
}

const GrabCase kCases[] = {
    {"mjpeg", {"-c:v", "mjpeg", "-q:v", "3"}, false},
    {"mpeg4", {"-c:v", "mpeg4", "-g", "5", "-q:v", "3"}, false},
    {"h264_bframes", {"-c:v", "libx264", "-bf", "3", "-g", "6", "-pix_fmt", "yuv420p"}, false},
    // Each grab opens its own reader, which learns only from its first frames that the decoder
    // reorders and that groups may be open.
    {"mpeg2_open_gops", {"-c:v", "mpeg2video", "-bf", "2", "-g", "5", "-q:v", "2"}, false},
    {"huffyuv", {"-c:v", "huffyuv", "-pix_fmt", "rgb24"}, true},
    {"ffv1", {"-c:v", "ffv1", "-g", "5", "-pix_fmt", "bgr0"}, true},
    {"utvideo", {"-c:v", "utvideo", "-pix_fmt", "gbrp"}, true},
    {"cinepak", {"-c:v", "cinepak", "-g", "5"}, false},
    {"video1", {"-c:v", "msvideo1", "-g", "5"}, false},
    {"zmbv", {"-c:v", "zmbv", "-keyint_min", "5", "-pix_fmt", "bgr0"}, true},
};

class CompressedGrabTest : public MovieTest, public ::testing::WithParamInterface<GrabCase> {};

// The grabbed bitmap as packed top-down BGR, as ffmpeg writes bgr24.
std::string bitmapBgr(const KrBitmap& bitmap) {
    std::string out;
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            uint32_t colour = 0;
            if (KrBitmapGetColour(&bitmap, x, y, &colour) != KR_OK) return {};
            out.push_back(static_cast<char>(colour & 0xFF));
            out.push_back(static_cast<char>((colour >> 8) & 0xFF));
            out.push_back(static_cast<char>((colour >> 16) & 0xFF));
        }
    }
    return out;
}

TEST_P(CompressedGrabTest, EveryFrameGrabbedEqualsFfmpegsDecode) {
    SKIP_WITHOUT_FFMPEG();
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", "testsrc=size=80x48:rate=10", "-frames:v", std::to_string(kFrames)};
    args.insert(args.end(), GetParam().encode.begin(), GetParam().encode.end());
    args.push_back(file.path);
    ASSERT_TRUE(vfwtest::ffmpeg(args));
    std::string all = vfwtest::ffmpegDecode(file.path, "0:v:0", "bgr24", true);
    ASSERT_EQ(all.size(), kPicture * kFrames);
    ASSERT_EQ(K_MMLoad(file.c_str(), &handle, 1), RC_OK);
    idle();

    std::vector<int> order;
    for (int f = 0; f < kFrames; ++f) order.push_back(f);
    for (int f = kFrames - 1; f >= 0; --f) order.push_back(f);
    for (int f : order) {
        KrBitmap bitmap;
        KrBitmapInit(&bitmap, 0, 0, 0);
        ASSERT_EQ(K_MMGetBitmap(&handle, &bitmap, f), RC_OK) << "frame " << f;
        EXPECT_EQ(bitmap.width, kWidth);
        EXPECT_EQ(bitmap.height, kHeight);
        std::string got = bitmapBgr(bitmap);
        std::string expected = all.substr(f * kPicture, kPicture);
        if (GetParam().lossless) {
            EXPECT_TRUE(got == expected) << "frame " << f << " differs";
        } else {
            EXPECT_GE(picturetest::psnr(got, expected), 40.0) << "frame " << f;
        }
        KrBitmapFree(&bitmap);
    }
    KrBitmap past;
    KrBitmapInit(&past, 0, 0, 0);
    EXPECT_EQ(K_MMGetBitmap(&handle, &past, kFrames), RC_FAIL);
    KrBitmapFree(&past);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressedGrabTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
