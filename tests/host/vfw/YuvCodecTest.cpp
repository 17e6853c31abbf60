// YUV pictures through the codec manager: the DIB layouts themselves, decompression into each
// YUV layout against ffmpeg's own decode, the change of range an encoder of full-range pictures
// needs against ffmpeg's, and YUV pictures compressed and decompressed again.
#include <gtest/gtest.h>
#include <host/avifile.h>
#include <host/vcm.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ExternalTools.h"
#include "PictureMatch.h"
#include "VfwTestSupport.h"
#include "codecs/DibScaler.h"
#include "frames/DibLayout.h"

namespace vfwtest {
namespace {

namespace dib = host::vfw::dib;

// The ffmpeg commands below spell this size out as 64x48, so a change here has to be made there
// too. Both sides are even, which the packed layouts need of the width; kWidth - 1 serves as the
// odd width that must be refused.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 6;

// `code` must have at least four characters. The compression goes in before the size is worked
// out, because yuvLayout reads the layout from the header. A negative height stays in the header,
// but the size is counted from its absolute value. I420 at 64x48 gives 3072 luma bytes and twice
// 768 chroma bytes, 4608 in all.
BITMAPINFOHEADER yuvHeader(const char* code, WORD bits, int width, int height) {
    BITMAPINFOHEADER h = bitmapHeader(width, height, bits);
    h.biCompression = MAKEFOURCC(code[0], code[1], code[2], code[3]);
    h.biSizeImage = static_cast<DWORD>(
        dib::yuvImageBytes(dib::yuvLayout(h), width, height < 0 ? -height : height));
    return h;
}

// Owns one codec handle and closes it at the end of the scope, so a test that a failed ASSERT
// leaves early still closes its codec. A null handle, from a failed open or locate, may be held
// and is not closed.
class Codec {
  public:
    explicit Codec(HIC hic) : hic_(hic) {}
    ~Codec() {
        if (hic_) ICClose(hic_);
    }
    HIC get() const { return hic_; }

  private:
    HIC hic_;
};

// Where each plane starts, counted from the bits, and its row length.
struct LayoutCase {
    const char* code;
    WORD bits;
    int width, height;
    size_t bytes;
    std::vector<ptrdiff_t> planeOffsets;  // -1: no such plane
    // Bytes from one row to the next, 0 where there is no plane.
    std::vector<int> strides;
};

TEST(YuvDibLayout, PlanesOfEachLayoutAtEvenAndOddSizes) {
    // The rows are expected without padding, unlike those of RGB DIBs, which are rounded up to
    // four bytes. I420 at 5x3 has 15 luma bytes, then two chroma planes of 3x2, so U starts at 15,
    // V at 21 and the picture ends at 27. NV12 holds the same 12 chroma bytes as two rows of 6 in
    // one plane. YUY2 at 6x3 takes two bytes a pixel: 3 rows of 12.
    const LayoutCase cases[] = {
        {"I420", 12, 4, 2, 12, {0, 8, 10, -1}, {4, 2, 2, 0}},
        // Odd sizes: chroma planes of half the width and height rounded up.
        {"I420", 12, 5, 3, 27, {0, 15, 21, -1}, {5, 3, 3, 0}},
        {"iyuv", 12, 5, 3, 27, {0, 15, 21, -1}, {5, 3, 3, 0}},
        // V stored before U.
        {"YV12", 12, 5, 3, 27, {0, 21, 15, -1}, {5, 3, 3, 0}},
        {"NV12", 12, 5, 3, 27, {0, 15, -1, -1}, {5, 6, 0, 0}},
        {"YUY2", 16, 6, 3, 36, {0, -1, -1, -1}, {12, 0, 0, 0}},
        {"UYVY", 16, 2, 1, 4, {0, -1, -1, -1}, {4, 0, 0, 0}},
    };
    // Larger than the biggest case, 36 bytes, so the expected plane starts all lie inside the
    // vector.
    std::vector<uint8_t> bits(64);
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        BITMAPINFOHEADER h = yuvHeader(c.code, c.bits, c.width, c.height);
        EXPECT_TRUE(dib::plausible(h));
        EXPECT_EQ(h.biSizeImage, c.bytes);
        uint8_t* planes[4];
        int strides[4];
        // Fatal on failure, because the arrays below it are uninitialised until yuvPlanes has
        // filled them.
        ASSERT_TRUE(dib::yuvPlanes(h, bits.data(), planes, strides));
        for (int i = 0; i < 4; ++i) {
            // An absent plane is a null pointer and is turned into -1 before any subtraction from
            // the start of the bits.
            EXPECT_EQ(planes[i] ? planes[i] - bits.data() : -1, c.planeOffsets[i]) << "plane " << i;
            EXPECT_EQ(strides[i], c.strides[i]) << "plane " << i;
        }
    }
    // Packed layouts hold pixel pairs: an odd width is no picture of theirs.
    uint8_t* planes[4];
    int strides[4];
    EXPECT_FALSE(dib::yuvPlanes(yuvHeader("YUY2", 16, 5, 2), bits.data(), planes, strides));
    EXPECT_EQ(host::vfw::dibPixelFormat(yuvHeader("UYVY", 16, 5, 2)), AV_PIX_FMT_NONE);
    // A 4:2:0 header of another depth is not the layout.
    EXPECT_EQ(host::vfw::dibPixelFormat(yuvHeader("I420", 16, 4, 2)), AV_PIX_FMT_NONE);
    EXPECT_EQ(dib::yuvLayout(yuvHeader("MJPG", 24, 4, 2)), dib::YuvLayout::None);
}

// An MPEG-4 movie of ffmpeg's, its frames as stored and ffmpeg's own decode of it.
class YuvDecompressTest : public ::testing::Test {
  protected:
    // AVIFileInit comes before the early return, since TearDown calls AVIFileExit whether or not
    // ffmpeg was found. Without ffmpeg the members stay empty and the tests skip themselves.
    void SetUp() override {
        AVIFileInit();
        if (!haveFfmpeg()) return;
        path = folder / "mpeg4.avi";
        // A key frame at least every third picture leaves predicted pictures in between, so the
        // decompressor has to keep its state from one call to the next.
        ASSERT_TRUE(
            ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v",
                    std::to_string(kFrames), "-c:v", "mpeg4", "-g", "3", "-q:v", "3", path}));
        FileRef file;
        std::vector<StreamRef> streams;
        ASSERT_EQ(openStreams(path, OF_READ, file, streams), AVIERR_OK);
        ASSERT_EQ(streams.size(), 1u);
        // The format and the samples are copied into the fixture's own vectors, so the tests need
        // neither the file nor its streams after SetUp.
        format = formatOf(streams[0].p);
        for (int i = 0; i < kFrames; ++i) frames.push_back(readSample(streams[0].p, i));
    }
    void TearDown() override { AVIFileExit(); }

    // Every picture through a decompressor writing `out`, one after another.
    std::string decompressAll(BITMAPINFOHEADER out) {
        // The pictures are joined without gaps, biSizeImage bytes apiece, which is how ffmpeg's
        // raw output is laid out, so the two strings can be compared directly.
        std::string all;
        // A copy, because the header's biSizeImage is rewritten for the frames below. The whole
        // format is copied, so any codec data behind the header stays behind it.
        std::vector<uint8_t> in = format;
        auto* header = reinterpret_cast<BITMAPINFOHEADER*>(in.data());
        Codec codec(ICLocate(ICTYPE_VIDEO, header->biCompression, header, &out, ICMODE_DECOMPRESS));
        EXPECT_NE(codec.get(), nullptr);
        // The function returns a string, so a fatal ASSERT cannot be used here; the empty result
        // then fails the caller's size check.
        if (!codec.get()) return all;
        EXPECT_EQ(ICDecompressBegin(codec.get(), header, &out), ICERR_OK);
        // The room for a picture comes from the header, so `out` must have its biSizeImage filled
        // in, as yuvHeader does.
        std::vector<uint8_t> bits(out.biSizeImage);
        for (const auto& frame : frames) {
            // Compressed frames differ in length, and this field is what tells the codec how many
            // bytes it is given.
            header->biSizeImage = static_cast<DWORD>(frame.size());
            DWORD r = ICDecompress(codec.get(), 0, header, const_cast<uint8_t*>(frame.data()), &out,
                                   bits.data());
            // A frame that yields no picture adds nothing to the result. Any return value other
            // than these two fails the test, and a picture too few shows up in the caller's size
            // comparison.
            if (r == static_cast<DWORD>(ICERR_OK))
                all.append(reinterpret_cast<const char*>(bits.data()), bits.size());
            else
                EXPECT_EQ(r, static_cast<DWORD>(ICERR_DONTDRAW));
        }
        EXPECT_EQ(ICDecompressEnd(codec.get()), ICERR_OK);
        return all;
    }

    ScratchFolder folder;
    std::string path;
    std::vector<uint8_t> format;
    std::vector<std::vector<uint8_t>> frames;
};

// ffmpeg's yuv420p pictures with the U and V planes swapped.
std::string swapChroma(const std::string& yuv420p, int width, int height) {
    // At 64x48 the luma is 3072 bytes and a chroma plane 768, so the first picture's V is read at
    // 3840 and written at 3072, and its U goes the other way. Odd sizes round the chroma up, as
    // the layouts do.
    const size_t luma = size_t(width) * height;
    const size_t chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
    // Starting from a full copy keeps the luma in place. The planes are read from the untouched
    // input, so the second copy does not pick up what the first has written.
    std::string out = yuv420p;
    for (size_t at = 0; at + luma + 2 * chroma <= out.size(); at += luma + 2 * chroma) {
        std::copy_n(yuv420p.begin() + at + luma + chroma, chroma, out.begin() + at + luma);
        std::copy_n(yuv420p.begin() + at + luma, chroma, out.begin() + at + luma + chroma);
    }
    return out;
}

struct OutputCase {
    const char* code;
    WORD bits;
    const char* ffmpegFormat;
    bool swapped;  // V before U
};

TEST_F(YuvDecompressTest, EachYuvLayoutHoldsWhatFfmpegDecodes) {
    SKIP_WITHOUT_FFMPEG();
    const OutputCase cases[] = {
        {"I420", 12, "yuv420p", false}, {"IYUV", 12, "yuv420p", false},
        {"YV12", 12, "yuv420p", true},  {"NV12", 12, "nv12", false},
        {"YUY2", 16, "yuyv422", false}, {"UYVY", 16, "uyvy422", false},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.code);
        // ffmpeg is asked for the layout itself where it has a name for it. YV12 is asked for as
        // yuv420p and its chroma planes are exchanged afterwards.
        std::string expected = ffmpegDecode(path, "0:v:0", c.ffmpegFormat, true);
        if (c.swapped) expected = swapChroma(expected, kWidth, kHeight);
        const std::string got = decompressAll(yuvHeader(c.code, c.bits, kWidth, kHeight));
        ASSERT_EQ(got.size(), expected.size());
        // Byte for byte, with no tolerance. Comparing inside EXPECT_TRUE keeps some 27 to 37
        // kilobytes of binary data out of the failure message.
        EXPECT_TRUE(got == expected) << "the pictures differ from ffmpeg's";
    }
}

TEST_F(YuvDecompressTest, TheSuggestedFormatStaysRgb24AndOddPackedWidthsAreRefused) {
    SKIP_WITHOUT_FFMPEG();
    std::vector<uint8_t> in = format;
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(in.data());
    BITMAPINFOHEADER i420 = yuvHeader("I420", 12, kWidth, kHeight);
    // The codec is located for I420 output, yet the format it suggests must still be RGB: YUV is
    // given to a caller who asks for it, not offered unasked.
    Codec codec(ICLocate(ICTYPE_VIDEO, header->biCompression, header, &i420, ICMODE_DECOMPRESS));
    ASSERT_NE(codec.get(), nullptr);
    BITMAPINFOHEADER suggested{};
    ASSERT_EQ(ICDecompressGetFormat(codec.get(), header, &suggested), ICERR_OK);
    EXPECT_EQ(suggested.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(suggested.biBitCount, 24);
    BITMAPINFOHEADER oddYuy2 = yuvHeader("YUY2", 16, kWidth - 1, kHeight);
    EXPECT_EQ(ICDecompressQuery(codec.get(), header, &oddYuy2), ICERR_BADFORMAT);
    // A 4:2:0 header claiming 16 bits a pixel is no layout the codec writes.
    BITMAPINFOHEADER wrongDepth = yuvHeader("I420", 16, kWidth, kHeight);
    EXPECT_EQ(ICDecompressQuery(codec.get(), header, &wrongDepth), ICERR_BADFORMAT);
}

// A 4:2:0 picture with every value, those outside the limited range too.
std::vector<uint8_t> valuePicture(int width, int height) {
    BITMAPINFOHEADER h = yuvHeader("I420", 12, width, height);
    std::vector<uint8_t> bits(h.biSizeImage);
    // Steps of 7 wrap round at 256 and, 7 being odd, run through the byte values in a scattered
    // order; i / 251 shifts the sequence by one more every 251 bytes. Byte 37 is 259, stored as 3.
    // The 3x1 picture has only 7 bytes, the values 0 to 42.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bits;
}

TEST(YuvRangeTest, LimitedToFullRangeGivesWhatFfmpegGives) {
    SKIP_WITHOUT_FFMPEG();
    ScratchFolder folder;
    // One even size, one odd in both directions (65x49, chroma 33x25), and one a single row high,
    // where the chroma is 2x1.
    const int sizes[][2] = {{64, 48}, {65, 49}, {3, 1}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::vector<uint8_t> bits = valuePicture(w, h);
        const std::string raw = folder / "picture.yuv";
        writeBytes(raw, bits);
        std::string expected;
        ASSERT_TRUE(ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                            std::to_string(w) + "x" + std::to_string(h), "-i", raw, "-f",
                            "rawvideo", "-pix_fmt", "yuvj420p", "-"},
                           &expected));
        AVFrame* picture = av_frame_alloc();
        ASSERT_NE(picture, nullptr);
        picture->width = w;
        picture->height = h;
        // The J format is the full-range one, so filling this frame from a limited-range DIB calls
        // for the change of range. Size and format must be set before av_frame_get_buffer, which
        // works out the planes from them.
        picture->format = AV_PIX_FMT_YUVJ420P;
        ASSERT_EQ(av_frame_get_buffer(picture, 0), 0);
        host::vfw::DibScaler scaler;
        ASSERT_TRUE(scaler.fromDib(yuvHeader("I420", 12, w, h), bits.data(), *picture));
        std::string got;
        for (int p = 0; p < 3; ++p) {
            const int pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
            // Copied row by row, as the frame's linesize may be larger than the row; ffmpeg's raw
            // output has no such padding.
            for (int y = 0; y < ph; ++y)
                got.append(
                    reinterpret_cast<const char*>(picture->data[p] + y * picture->linesize[p]), pw);
        }
        av_frame_free(&picture);
        ASSERT_EQ(got.size(), expected.size());
        // The equal sizes asserted above keep this from running past the end of `expected`. The
        // message is built only on failure, so the end iterator is not dereferenced when the
        // pictures match. `got` has the planes in the order of the I420 source, so the same index
        // finds the source value.
        const auto differ = std::mismatch(got.begin(), got.end(), expected.begin());
        EXPECT_TRUE(differ.first == got.end())
            << "the full-range planes differ from ffmpeg's at byte " << (differ.first - got.begin())
            << ": " << int(uint8_t(*differ.first)) << " for ffmpeg's "
            << int(uint8_t(*differ.second)) << " (value " << int(bits[differ.first - got.begin()])
            << ")";
    }
}

struct CompressCase {
    const char* handler;
    bool lossless;
};

// ffmpeg's 4:2:0 pictures of its test pattern, one after another.
std::string patternPictures(int frames) {
    // The result of the ffmpeg run is not checked here. A failed run leaves too few bytes, which
    // callers must catch by comparing the size.
    std::string out;
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", std::to_string(frames),
            "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
           &out);
    return out;
}

TEST(YuvCompressTest, I420PicturesCompressAndDecompressBack) {
    SKIP_WITHOUT_FFMPEG();
    const std::string source = patternPictures(kFrames);
    BITMAPINFOHEADER in = yuvHeader("I420", 12, kWidth, kHeight);
    const size_t pictureBytes = in.biSizeImage;
    ASSERT_EQ(source.size(), pictureBytes * kFrames);
    const CompressCase cases[] = {{"MJPG", false}, {"FMP4", false}, {"FFV1", true}};
    for (const CompressCase& c : cases) {
        SCOPED_TRACE(c.handler);
        const DWORD handler = MAKEFOURCC(c.handler[0], c.handler[1], c.handler[2], c.handler[3]);
        Codec encoder(ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS));
        ASSERT_NE(encoder.get(), nullptr);
        // A null output format asks only whether the encoder takes this input.
        ASSERT_EQ(ICCompressQuery(encoder.get(), &in, nullptr), ICERR_OK);
        LONG size = ICCompressGetFormatSize(encoder.get(), &in);
        // 40 bytes is a bare BITMAPINFOHEADER. The format can be longer, with codec data behind
        // the header, so it is kept as bytes and viewed through a header pointer.
        ASSERT_GE(size, 40);
        std::vector<uint8_t> format(static_cast<size_t>(size));
        ASSERT_EQ(ICCompressGetFormat(encoder.get(), &in, format.data()), ICERR_OK);
        auto* outHeader = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
        ASSERT_EQ(ICCompressBegin(encoder.get(), &in, outHeader), ICERR_OK);
        // The most a compressed frame may take; the one buffer of this size is used again for the
        // frames below.
        const DWORD room = ICCompressGetSize(encoder.get(), &in, outHeader);

        // The decompressor is asked for the very format the encoder was given, so the pictures can
        // be compared without conversion.
        BITMAPINFOHEADER back = in;
        Codec decoder(ICLocate(ICTYPE_VIDEO, handler, outHeader, &back, ICMODE_DECOMPRESS));
        ASSERT_NE(decoder.get(), nullptr);
        ASSERT_EQ(ICDecompressBegin(decoder.get(), outHeader, &back), ICERR_OK);
        std::vector<uint8_t> data(room), picture(pictureBytes);
        for (int i = 0; i < kFrames; ++i) {
            // The encoder writes the frame's compressed size into this copy, leaving the format
            // itself as it was. That size is then handed to the decompressor through `packed`.
            BITMAPINFOHEADER h = *outHeader;
            DWORD flags = 0, ckid = 0;
            ASSERT_EQ(ICCompress(encoder.get(), ICCOMPRESS_KEYFRAME, &h, data.data(), &in,
                                 const_cast<char*>(source.data() + i * pictureBytes), &ckid, &flags,
                                 i, 0, ICQUALITY_HIGH, nullptr, nullptr),
                      static_cast<DWORD>(ICERR_OK));
            BITMAPINFOHEADER packed = *outHeader;
            packed.biSizeImage = h.biSizeImage;
            ASSERT_EQ(ICDecompress(decoder.get(), 0, &packed, data.data(), &back, picture.data()),
                      static_cast<DWORD>(ICERR_OK));
            const std::string original = source.substr(i * pictureBytes, pictureBytes);
            const std::string got(picture.begin(), picture.end());
            // FFV1 must give back the same bytes. The other two lose detail and need only come
            // within 38 dB of the source picture.
            if (c.lossless)
                EXPECT_TRUE(got == original) << "frame " << i;
            else
                EXPECT_GE(picturetest::psnr(got, original), 38.0) << "frame " << i;
        }
        EXPECT_EQ(ICDecompressEnd(decoder.get()), ICERR_OK);
        EXPECT_EQ(ICCompressEnd(encoder.get()), ICERR_OK);
    }
}

// The JPEG encoder given I420 pictures: the frames are those ffmpeg makes from the same
// pictures at the same quantiser (its full-range 4:2:0 and the same encoder), so they decode
// alike.
TEST(YuvCompressTest, MjpegFromI420DecodesAsFfmpegsOwnMjpeg) {
    SKIP_WITHOUT_FFMPEG();
    ScratchFolder folder;
    const std::string source = patternPictures(1);
    BITMAPINFOHEADER in = yuvHeader("I420", 12, kWidth, kHeight);
    ASSERT_EQ(source.size(), in.biSizeImage);
    const std::string raw = folder / "pattern.yuv";
    writeBytes(raw, std::vector<uint8_t>(source.begin(), source.end()));
    const std::string theirs = folder / "theirs.jpg";
    // Raw video carries no header, so the size and pixel format have to be told to ffmpeg and must
    // match those of `in`.
    ASSERT_TRUE(ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "64x48", "-i", raw, "-c:v",
                        "mjpeg", "-q:v", "2", "-frames:v", "1", theirs}));

    Codec encoder(ICOpen(ICTYPE_VIDEO, MAKEFOURCC('M', 'J', 'P', 'G'), ICMODE_COMPRESS));
    ASSERT_NE(encoder.get(), nullptr);
    std::vector<uint8_t> format(static_cast<size_t>(ICCompressGetFormatSize(encoder.get(), &in)));
    ASSERT_GE(format.size(), sizeof(BITMAPINFOHEADER));
    ASSERT_EQ(ICCompressGetFormat(encoder.get(), &in, format.data()), ICERR_OK);
    auto* outHeader = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
    ASSERT_EQ(ICCompressBegin(encoder.get(), &in, outHeader), ICERR_OK);
    std::vector<uint8_t> data(ICCompressGetSize(encoder.get(), &in, outHeader));
    DWORD flags = 0, ckid = 0;
    // The best quality is the quantiser 2.
    ASSERT_EQ(ICCompress(encoder.get(), ICCOMPRESS_KEYFRAME, outHeader, data.data(), &in,
                         const_cast<char*>(source.data()), &ckid, &flags, 0, 0, ICQUALITY_HIGH,
                         nullptr, nullptr),
              static_cast<DWORD>(ICERR_OK));
    // The buffer was sized for the largest possible frame. Cutting it to the size the encoder
    // reported keeps unused bytes out of the JPEG file.
    data.resize(outHeader->biSizeImage);
    EXPECT_EQ(ICCompressEnd(encoder.get()), ICERR_OK);
    const std::string ours = folder / "ours.jpg";
    writeBytes(ours, data);

    // Both as ffmpeg decodes them, in the encoder's own format.
    auto probed = ffprobeStreams(ours, false);
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(probed[0]["pix_fmt"], "yuvj420p");
    const std::string want = ffmpegDecode(theirs, "0:v:0", "yuvj420p", true);
    const std::string got = ffmpegDecode(ours, "0:v:0", "yuvj420p", true);
    ASSERT_EQ(got.size(), want.size());
    // Two failed decodes would both be empty and would pass the comparison below without testing
    // anything.
    ASSERT_FALSE(got.empty());
    // The largest difference of any one byte. The casts through uint8_t matter where char is
    // signed: 127 against 128 would otherwise count as 255 instead of 1.
    int largest = 0;
    for (size_t i = 0; i < got.size(); ++i)
        largest = std::max(largest, std::abs(int(uint8_t(got[i])) - int(uint8_t(want[i]))));
    EXPECT_LE(largest, 1);
}

}  // namespace
}  // namespace vfwtest
