// The scaler's loops for each instruction set give the same bytes as the baseline loops, over
// shrinking, growing and mixed scales of both pixel sizes, including the tap counts the
// one-pass vertical loops take and the ones the chunked loop takes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ImageScaler.h"

namespace {

TEST(ScalerInstructions, EveryInstructionSetGivesTheBaselineBytes) {
    if (!kr::scalerCanUse(kr::ScalerInstructions::Avx2)) GTEST_SKIP() << "no AVX2 here";
    struct Shape {
        int sourceWidth, sourceHeight, width, height;
    } shapes[] = {{1920, 1080, 640, 480}, {37, 23, 5, 3},       {37, 23, 100, 70},
                  {101, 99, 33, 33},      {64, 64, 7, 9},       {5, 5, 1, 1},
                  {1, 1, 9, 9},           {300, 200, 299, 201}, {1000, 10, 3, 10},
                  {80, 400, 80, 20},      {33, 17, 33, 17}};
    std::mt19937 random(11);
    for (const Shape& s : shapes) {
        for (int channels : {3, 4}) {
            std::vector<uint8_t> source(size_t(s.sourceWidth) * s.sourceHeight * channels);
            for (uint8_t& b : source) b = static_cast<uint8_t>(random());
            const size_t bytes = size_t(s.width) * s.height * channels;
            std::vector<uint8_t> baseline(bytes, 0), wide(bytes, 1);
            const kr::PixelPlane in{source.data(), s.sourceWidth * channels, s.sourceWidth,
                                    s.sourceHeight};
            const kr::PixelPlane outBaseline{baseline.data(), s.width * channels, s.width,
                                             s.height};
            const kr::PixelPlane outWide{wide.data(), s.width * channels, s.width, s.height};
            ASSERT_TRUE(
                kr::scalePlane(in, outBaseline, channels, kr::ScalerInstructions::Baseline));
            ASSERT_TRUE(kr::scalePlane(in, outWide, channels, kr::ScalerInstructions::Avx2));
            EXPECT_EQ(wide, baseline) << s.sourceWidth << "x" << s.sourceHeight << " to " << s.width
                                      << "x" << s.height << ", " << channels << " channels";
        }
    }
}

}  // namespace
