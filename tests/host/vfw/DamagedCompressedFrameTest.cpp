// Compressed frames that are damaged: the frame reader gives a failed frame (null) or a picture,
// never a crash or a hang, and the groups of pictures the damage does not reach still decode as
// ffmpeg decodes them.
#include <gtest/gtest.h>
#include <host/avifile.h>

#include <random>

#include "ExternalTools.h"
#include "PictureMatch.h"
#include "VfwTestSupport.h"

namespace vfwtest {
namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kFrames = 21;
constexpr int kKeyEvery = 7;
constexpr size_t kPicture = size_t{kWidth} * kHeight * 3;

struct DamageCase {
    const char* name;
    std::vector<std::string> encode;
    // Pictures before a damaged frame that a decoder gives only after taking it (held back for
    // reordering), which ffmpeg too shows damaged.
    int heldBack;
};

const DamageCase kCases[] = {
    {"mjpeg", {"-c:v", "mjpeg"}, 0},
    {"mpeg4", {"-c:v", "mpeg4"}, 0},
    {"h264", {"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p"}, 2},
    // Its encoder takes the key frame interval from the smallest one allowed.
    {"zmbv", {"-c:v", "zmbv", "-keyint_min", "7", "-pix_fmt", "bgr0"}, 0},
};

std::ostream& operator<<(std::ostream& os, const DamageCase& c) {
    return os << c.name;
}

// The payload of the n-th video chunk of the movie list.
struct Chunk {
    size_t offset = 0, size = 0;
};
Chunk videoChunk(const std::vector<uint8_t>& bytes, int n) {
    size_t at = findFourcc(bytes, "movi");
    for (int seen = 0; at != std::string::npos;) {
        at = findFourcc(bytes, "00dc", at + 4);
        if (at == std::string::npos || at + 8 > bytes.size()) break;
        if (seen++ == n) return {at + 8, rd32(&bytes[at + 4])};
    }
    return {};
}

class DamagedCompressedFrameTest : public ::testing::TestWithParam<DamageCase> {
  protected:
    void SetUp() override { AVIFileInit(); }
    void TearDown() override { AVIFileExit(); }

    // ffmpeg's pictures of the undamaged movie, and the movie's bytes.
    bool make(std::vector<std::string>& pictures, std::vector<uint8_t>& bytes) {
        const std::string path = folder / "good.avi";
        std::vector<std::string> args = {"-f",        "lavfi",
                                         "-i",        "testsrc=size=96x64:rate=25",
                                         "-frames:v", std::to_string(kFrames),
                                         "-g",        std::to_string(kKeyEvery)};
        args.insert(args.end(), GetParam().encode.begin(), GetParam().encode.end());
        args.push_back(path);
        if (!ffmpeg(args)) return false;
        std::string all = ffmpegDecode(path, "0:v:0", "bgr24", true);
        if (all.size() != kPicture * kFrames) return false;
        for (int i = 0; i < kFrames; ++i) pictures.push_back(all.substr(i * kPicture, kPicture));
        bytes = readBytes(path);
        return true;
    }

    // Reads every frame in order, backwards and at random; each is null or a whole picture.
    std::vector<std::string> readAll(const std::string& path) {
        std::vector<std::string> got(kFrames);
        FileRef file;
        std::vector<StreamRef> streams;
        if (openStreams(path, OF_READ, file, streams) != AVIERR_OK || streams.empty()) return got;
        FrameReaderRef reader(AVIStreamGetFrameOpen(streams[0].p, nullptr));
        if (!reader.p) return got;
        std::vector<int> order;
        for (int i = 0; i < kFrames; ++i) order.push_back(i);
        for (int i = kFrames - 1; i >= 0; --i) order.push_back(i);
        std::mt19937 random(5);
        for (int n = 0; n < 30; ++n) order.push_back(static_cast<int>(random() % kFrames));
        for (int i : order) {
            const void* dib = AVIStreamGetFrame(reader.p, i);
            if (!dib) continue;
            const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
            EXPECT_EQ(h->biWidth, kWidth);
            EXPECT_EQ(h->biHeight, kHeight);
            got[i] = picturetest::packedBgr(*h, static_cast<const uint8_t*>(dib) + h->biSize);
        }
        return got;
    }

    ScratchFolder folder;
};

TEST_P(DamagedCompressedFrameTest, OneScrambledFrameSpoilsAtMostItsGroup) {
    SKIP_WITHOUT_FFMPEG();
    std::vector<std::string> pictures;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(make(pictures, bytes));
    // The key frame of the second group (7..13): its bytes after the first few become noise.
    Chunk c = videoChunk(bytes, kKeyEvery);
    ASSERT_GT(c.size, 16u);
    std::mt19937 random(3);
    for (size_t i = c.offset + 8; i < c.offset + c.size; ++i)
        bytes[i] = static_cast<uint8_t>(random());
    writeBytes(folder / "bad.avi", bytes);
    std::vector<std::string> got = readAll(folder / "bad.avi");
    for (int i = 0; i < kFrames; ++i) {
        // The damaged group: anything goes.
        // A decoder that reorders is brought up to date with the group before a key frame
        // when a frame is read out of order (groups may be open), so the damage may show in
        // the next group too.
        const int spoiledUntil = GetParam().heldBack > 0 ? 3 * kKeyEvery : 2 * kKeyEvery;
        if (i >= kKeyEvery - GetParam().heldBack && i < spoiledUntil) continue;
        ASSERT_FALSE(got[i].empty()) << "frame " << i;
        EXPECT_GE(picturetest::psnr(got[i], pictures[i]), 40.0) << "frame " << i;
    }
}

TEST_P(DamagedCompressedFrameTest, NoiseInEveryFrameNeverCrashes) {
    SKIP_WITHOUT_FFMPEG();
    std::vector<std::string> pictures;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(make(pictures, bytes));
    std::mt19937 random(17);
    for (int n = 0; n < kFrames; ++n) {
        Chunk c = videoChunk(bytes, n);
        ASSERT_GT(c.size, 0u);
        // Some frames cut short (zeros at their end), the others with noise in the middle.
        size_t from = n % 3 == 0 ? c.offset + c.size / 2 : c.offset + c.size / 4;
        for (size_t i = from; i < c.offset + c.size; ++i)
            bytes[i] = n % 3 == 0 ? 0 : static_cast<uint8_t>(random());
    }
    writeBytes(folder / "noise.avi", bytes);
    readAll(folder / "noise.avi");  // the checks are in readAll and in the sanitizers
}

INSTANTIATE_TEST_SUITE_P(Codecs, DamagedCompressedFrameTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vfwtest
