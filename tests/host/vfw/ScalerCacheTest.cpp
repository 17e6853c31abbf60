// The scaler kept for a conversion: made once for as long as the conversion stays the same (RGB
// with an unused byte included, which libswscale's own cache makes anew on every call), made
// again when any part of it changes, and converting right after each change.
#include "codecs/ScalerCache.h"

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <vector>

using host::vfw::ScalerCache;

namespace {

// A grey YUV 4:2:0 picture of level `luma` converted to 32-bit RGB; the first pixel's blue.
int convertedBlue(ScalerCache& cache, int width, int height, uint8_t luma, bool* made) {
    std::vector<uint8_t> y(static_cast<size_t>(width) * height, luma);
    std::vector<uint8_t> chroma(static_cast<size_t>(width / 2) * (height / 2), 128);
    const uint8_t* planes[4] = {y.data(), chroma.data(), chroma.data(), nullptr};
    const int strides[4] = {width, width / 2, width / 2, 0};
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {width * 4, 0, 0, 0};
    SwsContext* context = cache.get(width, height, AV_PIX_FMT_YUV420P, width, height,
                                    AV_PIX_FMT_BGR0, SWS_BICUBIC, made);
    if (!context || sws_scale(context, planes, strides, 0, height, dst, dstStrides) != height)
        return -1;
    return out[0];
}

}  // namespace

TEST(ScalerCache, KeepsTheScalerWhileTheConversionStaysAndMakesItAgainWhenItChanges) {
    ScalerCache cache;
    bool made = false;
    EXPECT_EQ(convertedBlue(cache, 64, 48, 235, &made), 255);
    EXPECT_TRUE(made);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(convertedBlue(cache, 64, 48, 16, &made), 0);
        EXPECT_FALSE(made) << "call " << i;
    }
    // A new size is a new conversion, and going back is one again.
    EXPECT_EQ(convertedBlue(cache, 32, 24, 235, &made), 255);
    EXPECT_TRUE(made);
    EXPECT_EQ(convertedBlue(cache, 64, 48, 235, &made), 255);
    EXPECT_TRUE(made);
    // Another target format or other flags too.
    EXPECT_TRUE(
        cache.get(64, 48, AV_PIX_FMT_YUV420P, 64, 48, AV_PIX_FMT_BGR24, SWS_BICUBIC, &made));
    EXPECT_TRUE(made);
    EXPECT_TRUE(cache.get(64, 48, AV_PIX_FMT_YUV420P, 64, 48, AV_PIX_FMT_BGR24, SWS_POINT, &made));
    EXPECT_TRUE(made);
}

TEST(ScalerCache, AConversionLibswscaleCannotMakeGivesNull) {
    ScalerCache cache;
    bool made = true;
    EXPECT_EQ(cache.get(0, 48, AV_PIX_FMT_YUV420P, 64, 48, AV_PIX_FMT_BGR0, SWS_BICUBIC, &made),
              nullptr);
    EXPECT_FALSE(made);
    // Asked again, it tries again rather than answering from the failure.
    EXPECT_EQ(cache.get(0, 48, AV_PIX_FMT_YUV420P, 64, 48, AV_PIX_FMT_BGR0, SWS_BICUBIC, &made),
              nullptr);
    EXPECT_NE(cache.get(64, 48, AV_PIX_FMT_YUV420P, 64, 48, AV_PIX_FMT_BGR0, SWS_BICUBIC, &made),
              nullptr);
    EXPECT_TRUE(made);
}
