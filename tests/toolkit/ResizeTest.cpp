#include <gtest/gtest.h>
#include <krkrn10n.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "BitmapFixtures.h"

namespace {

using krtest::Bitmap;
using krtest::channel;

struct Size {
    int w, h;
};
const Size kSizes[] = {{1, 1}, {5, 3}, {10, 7}, {37, 23}, {40, 24}, {100, 3}, {83, 61}, {200, 150}};

// A solid picture keeps exactly its colour (and palette index) at any size, at every depth.
TEST(Resize, SolidColourStaysExact) {
    struct Case {
        int bpp;
        uint32_t value;
    } cases[] = {{24, 0x3C8A17}, {32, 0x7F3C8A17}, {16, (21 << 10) | (3 << 5) | 30},
                 {8, 5},         {4, 9},           {1, 1}};
    for (const Case& c : cases) {
        for (int order : {KR_ROWS_BOTTOM_UP, KR_ROWS_TOP_DOWN}) {
            for (Size size : kSizes) {
                Bitmap b;
                krtest::makeRandom(b.get(), 40, 24, c.bpp, order, 3);  // random palette
                krtest::fillSolid(b.get(), c.value);
                uint32_t colour = krtest::colour(b.get(), 0, 0);
                ASSERT_EQ(KrBitmapResize(b.get(), size.w, size.h), KR_OK);
                ASSERT_EQ(b->width, size.w);
                ASSERT_EQ(b->height, size.h);
                ASSERT_EQ(b->bitsPerPixel, c.bpp);
                EXPECT_EQ(b->rowOrder, order);
                for (int y = 0; y < size.h; ++y)
                    for (int x = 0; x < size.w; ++x)
                        ASSERT_EQ(krtest::colour(b.get(), x, y), colour)
                            << c.bpp << " bits to " << size.w << "x" << size.h << " at " << x << ","
                            << y;
            }
        }
    }
}

// Every 5-bit level survives the trip through 8 bits per channel.
TEST(Resize, SixteenBitLevelsSurvive) {
    Bitmap b;
    ASSERT_EQ(KrBitmapAllocate(b.get(), 32, 1, 16, KR_ROWS_BOTTOM_UP), KR_OK);
    for (uint32_t v = 0; v < 32; ++v)
        ASSERT_EQ(KrBitmapSetPixel(b.get(), v, 0, (v << 10) | ((31 - v) << 5) | v), KR_OK);
    ASSERT_EQ(KrBitmapResize(b.get(), 32, 4), KR_OK);  // rows grow, columns stay
    for (int y = 0; y < 4; ++y)
        for (uint32_t v = 0; v < 32; ++v)
            ASSERT_EQ(krtest::pixel(b.get(), v, y), (v << 10) | ((31 - v) << 5) | v);
}

void makeCheckerboard(KrBitmap* b, int w, int h, int bpp) {
    ASSERT_EQ(KrBitmapAllocate(b, w, h, bpp, KR_ROWS_BOTTOM_UP), KR_OK);
    if (bpp == 8) {
        RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        ASSERT_EQ(KrBitmapSetPalette(b, palette, 2), KR_OK);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(KrBitmapSetPixel(b, x, y, ((x + y) & 1) ? (bpp == 8 ? 1 : 0xFFFFFF) : 0),
                      KR_OK);
}

// Shrinking averages areas: a one-pixel checkerboard turns grey, not black and white.
TEST(Resize, ShrunkCheckerboardIsGrey) {
    struct Case {
        Size size;
        int tolerance;  // a box of n x n pixels is off grey by at most 128 / n^2 or so
    } cases[] = {{{32, 32}, 1}, {{16, 16}, 1}, {{21, 13}, 20}, {{7, 9}, 12}, {{1, 1}, 1}};
    for (const Case& c : cases) {
        Bitmap b;
        makeCheckerboard(b.get(), 64, 64, 24);
        ASSERT_EQ(KrBitmapResize(b.get(), c.size.w, c.size.h), KR_OK);
        for (int y = 0; y < c.size.h; ++y)
            for (int x = 0; x < c.size.w; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(channel(krtest::colour(b.get(), x, y), ch), 127.5,
                                c.tolerance + 0.5)
                        << c.size.w << "x" << c.size.h << " at " << x << "," << y;
    }
}

// A palette picture is resized in full colour and dithered back onto its palette: the shrunk
// black-and-white checkerboard is still 8-bit black and white, about half of each.
TEST(Resize, PaletteCheckerboardDithersToItsPalette) {
    Bitmap b;
    makeCheckerboard(b.get(), 64, 64, 8);
    ASSERT_EQ(KrBitmapResize(b.get(), 20, 20), KR_OK);
    EXPECT_EQ(b->bitsPerPixel, 8);
    EXPECT_EQ(b->paletteSize, 2);
    int white = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            uint32_t index = krtest::pixel(b.get(), x, y);
            ASSERT_LE(index, 1u);
            white += index;
        }
    EXPECT_NEAR(white, 200, 20);
}

// Shrinking gives the exact area mean of what each output pixel covers, rounded to the nearest
// level: every channel within half a level (and a hair for the fixed-point weights), with no
// bias either way, at whole and fractional ratios and with either axis left alone.
TEST(Resize, ShrinkingMatchesTheExactAreaMean) {
    struct Case {
        Size from, to;
    } cases[] = {{{60, 30}, {20, 10}}, {{60, 7}, {20, 7}},  {{9, 30}, {9, 10}},
                 {{50, 35}, {20, 14}}, {{37, 23}, {10, 7}}, {{7, 5}, {3, 2}}};
    // Share of source pixel j (along an axis of `from` pixels) in output pixel i of `to`.
    auto cover = [](int from, int to, int i, int j) {
        const double scale = double(from) / to;
        const double lo = i * scale, hi = (i + 1) * scale;
        return std::max(0.0, std::min<double>(j + 1, hi) - std::max<double>(j, lo)) / scale;
    };
    for (int bpp : {24, 32}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << bpp << " bits, " << c.from.w << "x" << c.from.h
                                            << " to " << c.to.w << "x" << c.to.h);
            Bitmap b;
            krtest::makeRandom(b.get(), c.from.w, c.from.h, bpp, KR_ROWS_TOP_DOWN, 11);
            std::vector<uint32_t> source;
            for (int y = 0; y < c.from.h; ++y)
                for (int x = 0; x < c.from.w; ++x) source.push_back(krtest::colour(b.get(), x, y));
            ASSERT_EQ(KrBitmapResize(b.get(), c.to.w, c.to.h), KR_OK);
            double worst = 0, bias = 0;
            std::string where;
            for (int y = 0; y < c.to.h; ++y)
                for (int x = 0; x < c.to.w; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        double exact = 0;
                        for (int sy = 0; sy < c.from.h; ++sy) {
                            const double wy =
                                c.to.h == c.from.h ? (sy == y) : cover(c.from.h, c.to.h, y, sy);
                            if (wy == 0) continue;
                            for (int sx = 0; sx < c.from.w; ++sx) {
                                const double wx =
                                    c.to.w == c.from.w ? (sx == x) : cover(c.from.w, c.to.w, x, sx);
                                exact += wy * wx * channel(source[sy * c.from.w + sx], ch);
                            }
                        }
                        const double error = channel(krtest::colour(b.get(), x, y), ch) - exact;
                        if (std::abs(error) > worst) {
                            worst = std::abs(error);
                            where = "at " + std::to_string(x) + "," + std::to_string(y) +
                                    " channel " + std::to_string(ch) + ": exact " +
                                    std::to_string(exact);
                        }
                        bias += error;
                    }
            EXPECT_LE(worst, 0.5 + 1.0 / 32) << where;
            // Rounding to nearest leaves no systematic lean; truncation would lean by -0.5.
            EXPECT_LT(std::abs(bias / (c.to.w * c.to.h * 3)), 0.1);
        }
    }
}

// Growing interpolates: a gradient stays monotonic and gains in-between values instead of
// repeating blocks. The 8-bit picture is a grey ramp over a palette of every grey.
TEST(Resize, GrownGradientStaysMonotonic) {
    for (int bpp : {24, 32, 8}) {
        Bitmap b;
        ASSERT_EQ(KrBitmapAllocate(b.get(), 16, 8, bpp, KR_ROWS_TOP_DOWN), KR_OK);
        if (bpp == 8) {
            std::vector<RGBQUAD> grey(256);
            for (int i = 0; i < 256; ++i) grey[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
            ASSERT_EQ(KrBitmapSetPalette(b.get(), grey.data(), 256), KR_OK);
        }
        // Left to right 0..255 in red, top to bottom 0..252 in blue.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                uint32_t v = bpp == 8 ? x * 17 : (x * 17) << 16 | (y * 36);
                ASSERT_EQ(KrBitmapSetPixel(b.get(), x, y, v), KR_OK);
            }
        ASSERT_EQ(KrBitmapResize(b.get(), 101, 53), KR_OK);
        std::set<int> reds;
        for (int y = 0; y < 53; ++y)
            for (int x = 1; x < 101; ++x) {
                int left = channel(krtest::colour(b.get(), x - 1, y), 2);
                int here = channel(krtest::colour(b.get(), x, y), 2);
                ASSERT_LE(left, here) << bpp << " at " << x << "," << y;
                reds.insert(here);
            }
        // With a palette of every grey the 8-bit picture gets its in-between levels exactly.
        EXPECT_GT(reds.size(), 60u) << bpp;
        if (bpp == 8) continue;  // its rows are all alike
        for (int x = 0; x < 101; ++x) {
            std::set<int> blues;
            for (int y = 1; y < 53; ++y) {
                int above = channel(krtest::colour(b.get(), x, y - 1), 0);
                int here = channel(krtest::colour(b.get(), x, y), 0);
                ASSERT_LE(above, here) << bpp << " at " << x << "," << y;
                blues.insert(here);
            }
            EXPECT_GT(blues.size(), 30u);
        }
        // The ends stay where they were.
        EXPECT_EQ(channel(krtest::colour(b.get(), 0, 0), 2), 0);
        EXPECT_EQ(channel(krtest::colour(b.get(), 100, 0), 2), 255);
    }
}

// Picture content keeps its place: the top stays on top in both row orders.
TEST(Resize, OrientationIsKept) {
    for (int order : {KR_ROWS_BOTTOM_UP, KR_ROWS_TOP_DOWN}) {
        Bitmap b;
        ASSERT_EQ(KrBitmapAllocate(b.get(), 8, 8, 24, order), KR_OK);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(KrBitmapSetPixel(b.get(), x, y, y < 4 ? 0xFF0000 : 0x0000FF), KR_OK);
        ASSERT_EQ(KrBitmapResize(b.get(), 3, 17), KR_OK);
        EXPECT_EQ(krtest::colour(b.get(), 1, 0), 0xFF0000u);
        EXPECT_EQ(krtest::colour(b.get(), 1, 16), 0x0000FFu);
    }
}

TEST(Resize, BadInputIsRejectedAndChangesNothing) {
    Bitmap b;
    krtest::makeRandom(b.get(), 6, 4, 24, KR_ROWS_BOTTOM_UP, 11);
    Bitmap before;
    ASSERT_EQ(KrBitmapCopy(before.get(), b.get()), KR_OK);
    for (Size size :
         {Size{0, 4}, Size{6, 0}, Size{-1, 4}, Size{6, -8}, Size{0x7FFFFFFF, 0x7FFFFFFF}})
        EXPECT_NE(KrBitmapResize(b.get(), size.w, size.h), KR_OK) << size.w << "x" << size.h;
    EXPECT_TRUE(krtest::samePixels(b.get(), before.get()));
    EXPECT_EQ(KrBitmapResize(b.get(), 6, 4), KR_OK);  // same size: nothing to do
    EXPECT_TRUE(krtest::samePixels(b.get(), before.get()));

    Bitmap empty;
    EXPECT_EQ(KrBitmapResize(empty.get(), 4, 4), KR_INVALID_PARAM);
    EXPECT_EQ(KrBitmapResize(nullptr, 4, 4), KR_INVALID_PARAM);
}

}  // namespace
