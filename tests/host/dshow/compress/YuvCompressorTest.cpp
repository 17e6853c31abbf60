// The video compressor filter given YUV pictures: the codecs that take them compress them as they
// are and decode back to the same layout; the uncompressed entry, which copies RGB rows only,
// refuses them, so that a decoder connects to it with RGB.
#include "CompressTestFilters.h"
#include "CompressTestMedia.h"
#include "PictureMatch.h"

#include <gtest/gtest.h>
#include <host/avifile.h>
#include <host/vcm.h>

#include <cstring>

using namespace compresstest;

namespace {

// Generated YUV frames are pushed through a compressor filter found by name, in a chain of source,
// filter and sink. The compressed samples and the media type agreed with the sink then go to a
// decompressor from the codec manager, and its pictures are compared with the same frames
// generated again. Input must connect before output, and both before the chain is paused and fed.
// A second test covers two failures: a refused connection and a sample that is too short.
constexpr DWORD kI420 = mmioFOURCC('I', '4', '2', '0');
constexpr DWORD kYuy2 = mmioFOURCC('Y', 'U', 'Y', '2');

// Smooth planes that move from frame to frame, in 4:2:0 (I420) or packed 4:2:2 (YUY2).
std::vector<BYTE> yuvPicture(int frame, bool packed) {
    // The result depends only on position and frame number, so a later call rebuilds the same
    // picture for comparison. The clamps hold luma to 16..235 and chroma to 16..240: in the top
    // row of frame 0, x = 10 gives 46, and from x = 73 on the value stays 235.
    auto luma = [&](int x, int y) { return BYTE(std::clamp(16 + x * 3 + y + frame * 2, 16, 235)); };
    auto u = [&](int x, int y) { return BYTE(std::clamp(128 + x - y - frame, 16, 240)); };
    auto v = [&](int x, int y) { return BYTE(std::clamp(100 + y * 2 + frame, 16, 240)); };
    std::vector<BYTE> bits;
    if (packed) {
        // Two pixels share four bytes in the order Y, U, Y, V. Chroma is taken at y / 2, so rows 0
        // and 1 carry equal chroma although this layout has room for a separate row each.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; x += 2)
                bits.insert(bits.end(),
                            {luma(x, y), u(x / 2, y / 2), luma(x + 1, y), v(x / 2, y / 2)});
        return bits;
    }
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) bits.push_back(luma(x, y));
    // The U plane follows luma and V follows U, each a quarter of the luma size, which makes 12
    // bits per pixel in total.
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) bits.push_back(u(x, y));
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) bits.push_back(v(x, y));
    return bits;
}

struct YuvCase {
    const char* compressor;
    const char* layout;
    // Selects the check: byte equality when true, a PSNR floor when false.
    bool lossless;
};

TEST(YuvCompressorTest, CodecsTakingYuvCompressItAndDecodeBackToIt) {
    const YuvCase cases[] = {
        {"Motion JPEG", "I420", false},
        {"Motion JPEG", "YUY2", false},
        {"MPEG-4 Part 2", "I420", false},
        {"FFV1 lossless", "I420", true},
    };
    for (const YuvCase& c : cases) {
        SCOPED_TRACE(std::string(c.compressor) + " from " + c.layout);
        const bool packed = std::strcmp(c.layout, "YUY2") == 0;
        RgbType yuv(packed ? 16 : 12, packed ? MEDIASUBTYPE_YUY2 : MEDIASUBTYPE_I420,
                    packed ? kYuy2 : kI420);
        Ref<IBaseFilter> filter = findCompressor(c.compressor, CLSID_VideoCompressorCategory);
        ASSERT_TRUE(filter);
        Chain chain(filter.get());
        ASSERT_EQ(chain.connectInput(&yuv.type, yuv.vih.bmiHeader.biSizeImage), S_OK);
        ASSERT_EQ(chain.connectOutput(), S_OK);
        MediaTypeRecord out;
        ASSERT_EQ(chain.sink().ConnectionMediaType(&out), S_OK);
        ASSERT_EQ(chain.pause(), S_OK);
        constexpr int kCount = 4;
        for (int i = 0; i < kCount; ++i) {
            const std::vector<BYTE> bits = yuvPicture(i, packed);
            ASSERT_EQ(chain.source().push(bits.data(), bits.size(), i * kFrame, (i + 1) * kFrame),
                      S_OK);
        }
        ASSERT_EQ(chain.source().end(), S_OK);
        chain.stop();
        const std::vector<Received> frames = chain.sink().samples();
        // One sample per pushed frame is required, since the decode loop pairs frames[i] with
        // picture i.
        ASSERT_EQ(frames.size(), size_t{kCount});

        // Back through the codec manager into the layout they came in.
        std::vector<BYTE> in(out.pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader),
                             out.pbFormat + out.cbFormat);
        // The vector runs from bmiHeader to the end of the format block, so codec data behind the
        // header stays reachable through this pointer. Resizing the vector would leave the pointer
        // dangling.
        auto* inHeader = reinterpret_cast<BITMAPINFOHEADER*>(in.data());
        // Copying the source's header asks the decompressor for the original layout and size; its
        // biSizeImage also sizes the output buffer.
        BITMAPINFOHEADER back = yuv.vih.bmiHeader;
        HIC hic =
            ICLocate(ICTYPE_VIDEO, inHeader->biCompression, inHeader, &back, ICMODE_DECOMPRESS);
        ASSERT_NE(hic, nullptr);
        ASSERT_EQ(ICDecompressBegin(hic, inHeader, &back), ICERR_OK);
        std::vector<BYTE> picture(back.biSizeImage);
        for (int i = 0; i < kCount; ++i) {
            // Compressed frames differ in length, so the header has to give this frame's size
            // before each call.
            inHeader->biSizeImage = static_cast<DWORD>(frames[i].data.size());
            ASSERT_EQ(ICDecompress(hic, frames[i].sync ? 0 : ICDECOMPRESS_NOTKEYFRAME, inHeader,
                                   const_cast<BYTE*>(frames[i].data.data()), &back, picture.data()),
                      static_cast<DWORD>(ICERR_OK))
                << "frame " << i;
            const std::vector<BYTE> source = yuvPicture(i, packed);
            if (c.lossless) {
                EXPECT_TRUE(picture == source) << "frame " << i;
            } else {
                // The score covers the whole buffer, luma and chroma bytes together.
                EXPECT_GE(picturetest::psnr(std::string(picture.begin(), picture.end()),
                                            std::string(source.begin(), source.end())),
                          38.0)
                    << "frame " << i;
            }
        }
        ICDecompressEnd(hic);
        ICClose(hic);
    }
}

TEST(YuvCompressorTest, TheUncompressedEntryRefusesYuvAndAShortYuvSampleFailsTheStream) {
    RgbType i420(12, MEDIASUBTYPE_I420, kI420);
    {
        Ref<IBaseFilter> copier =
            findCompressor("Uncompressed DIB (full frames)", CLSID_VideoCompressorCategory);
        ASSERT_TRUE(copier);
        Chain chain(copier.get());
        // The refusal must already come at connection, before any sample is sent.
        EXPECT_TRUE(FAILED(chain.connectInput(&i420.type, i420.vih.bmiHeader.biSizeImage)));
    }
    // A sample shorter than the planes would have the codec read past it.
    Ref<IBaseFilter> filter = findCompressor("Motion JPEG", CLSID_VideoCompressorCategory);
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    ASSERT_EQ(chain.connectInput(&i420.type, i420.vih.bmiHeader.biSizeImage), S_OK);
    ASSERT_EQ(chain.connectOutput(), S_OK);
    ASSERT_EQ(chain.pause(), S_OK);
    const std::vector<BYTE> bits = yuvPicture(0, false);
    // The type connected with the full picture size, so only the push can fail. The missing kWidth
    // bytes come off the end of the buffer, which is the last two rows of the V plane.
    EXPECT_TRUE(FAILED(chain.source().push(bits.data(), bits.size() - kWidth, 0, kFrame)));
    EXPECT_TRUE(chain.sink().samples().empty());
}

}  // namespace
