#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/user.h>
#include <krdis10n.h>
#include <krkrn10n.h>
#include <string.h>

#include <climits>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "BitmapFixtures.h"
#include "DisplayTestWindow.h"

namespace {

using krtest::Bitmap;
using krtest::TestWindow;

constexpr uint32_t kBackground = TestWindow::kBackground;

// Distinct 24-bit colours: pixel (x, y) is 0x00xxyy7F, so a wrong pick shows which one it was.
void makeGrid(KrBitmap* bitmap, int width, int height, int rowOrder) {
    ASSERT_EQ(KrBitmapAllocate(bitmap, width, height, 24, rowOrder), KR_OK);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(KrBitmapSetPixel(bitmap, x, y, (uint32_t(x) << 16) | (y << 8) | 0x7F), KR_OK);
}

uint32_t gridColour(int x, int y) {
    return (uint32_t(x) << 16) | (y << 8) | 0x7F;
}

int32_t paint(HDC dc, const KrBitmap* bitmap, RECT source, RECT destination, const RECT* clip,
              const RECT* sourceClip = nullptr) {
    return KrDisplayPaintBitmap(dc, bitmap, &source, sourceClip, &destination, clip, SRCCOPY);
}

// Whole picture 1:1, then doubled: every pixel shows the source pixel it covers.
TEST(DisplayPaint, DrawsWholePictureAndScalesUp) {
    Bitmap picture;
    makeGrid(picture.get(), 3, 2, KR_ROWS_BOTTOM_UP);
    TestWindow window(16, 12);
    RECT dest{1, 2, 4, 4};
    ASSERT_EQ(paint(window.dc(), picture.get(), {0, 0, 3, 2}, dest, &dest), KR_OK);
    dest = {5, 5, 11, 9};
    ASSERT_EQ(paint(window.dc(), picture.get(), {0, 0, 3, 2}, dest, &dest), KR_OK);

    auto p = window.pixels();
    for (int y = 0; y < window.height(); ++y)
        for (int x = 0; x < window.width(); ++x) {
            uint32_t expected = kBackground;
            if (x >= 1 && x < 4 && y >= 2 && y < 4) expected = gridColour(x - 1, y - 2);
            if (x >= 5 && x < 11 && y >= 5 && y < 9)
                expected = gridColour((x - 5) / 2, (y - 5) / 2);
            ASSERT_EQ(window.at(p, x, y), expected) << x << "," << y;
        }
}

// Shrinking picks the pixel under each destination pixel's centre: 4 -> 2 shows columns 1 and
// 3, 6 -> 4 shows 0, 2, 3, 5.
TEST(DisplayPaint, ScalesDownByPixelCentres) {
    Bitmap picture;
    makeGrid(picture.get(), 6, 4, KR_ROWS_TOP_DOWN);
    TestWindow window(8, 8);
    RECT dest{0, 0, 4, 2};
    ASSERT_EQ(paint(window.dc(), picture.get(), {0, 0, 6, 4}, dest, &dest), KR_OK);
    auto p = window.pixels();
    const int columns[] = {0, 2, 3, 5};
    const int rows[] = {1, 3};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(window.at(p, x, y), gridColour(columns[x], rows[y])) << x << "," << y;
    EXPECT_EQ(window.at(p, 4, 0), kBackground);
    EXPECT_EQ(window.at(p, 0, 2), kBackground);
}

// A source sub-rectangle counts from the top-left pixel whatever the row order.
TEST(DisplayPaint, SourceSubRectangleFromTheTopInBothRowOrders) {
    for (int order : {KR_ROWS_BOTTOM_UP, KR_ROWS_TOP_DOWN}) {
        SCOPED_TRACE(order);
        Bitmap picture;
        makeGrid(picture.get(), 8, 6, order);
        TestWindow window(20, 16);
        RECT dest{10, 5, 18, 11};  // the 4 x 3 part doubled
        ASSERT_EQ(paint(window.dc(), picture.get(), {2, 1, 6, 4}, dest, &dest), KR_OK);
        auto p = window.pixels();
        for (int y = 0; y < window.height(); ++y)
            for (int x = 0; x < window.width(); ++x) {
                const bool inside = x >= 10 && x < 18 && y >= 5 && y < 11;
                ASSERT_EQ(window.at(p, x, y),
                          inside ? gridColour(2 + (x - 10) / 2, 1 + (y - 5) / 2) : kBackground)
                    << x << "," << y;
            }
    }
}

// Every depth and row order lands as the kernel reads the colours, 1:1 and scaled.
class DisplayPaintDepths : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(DisplayPaintDepths, ColoursMatchTheKernel) {
    auto [bpp, order] = GetParam();
    Bitmap picture;
    krtest::makeRandom(picture.get(), 13, 7, bpp, order, 40 + bpp);
    if (bpp == 32) {  // the fourth byte is not colour
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_EQ(KrBitmapSetPixel(picture.get(), x, y,
                                           krtest::pixel(picture.get(), x, y) | 0xFF000000u),
                          KR_OK);
    }
    TestWindow window(40, 30);
    RECT same{0, 0, 13, 7};
    RECT scaled{0, 8, 39, 29};  // 3 x 3
    ASSERT_EQ(paint(window.dc(), picture.get(), {0, 0, 13, 7}, same, nullptr), KR_OK);
    ASSERT_EQ(paint(window.dc(), picture.get(), {0, 0, 13, 7}, scaled, nullptr), KR_OK);
    auto p = window.pixels();
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            const uint32_t c = krtest::colour(picture.get(), x, y);
            ASSERT_EQ(window.at(p, x, y), c) << x << "," << y;
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx)
                    ASSERT_EQ(window.at(p, 3 * x + dx, 8 + 3 * y + dy), c) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Display, DisplayPaintDepths,
                         ::testing::Combine(::testing::ValuesIn(krtest::kDepths),
                                            ::testing::Values(KR_ROWS_BOTTOM_UP,
                                                              KR_ROWS_TOP_DOWN)));

// Clipping only masks: inside the clip every pixel is what the unclipped paint gives, outside it
// nothing changes. Odd scales make the mapping sensitive to where a clipped run starts.
TEST(DisplayPaint, ClippingNeverChangesWhichPixelIsShown) {
    Bitmap picture;
    makeGrid(picture.get(), 7, 5, KR_ROWS_BOTTOM_UP);
    const RECT source{1, 0, 6, 5};
    const RECT dest{3, 2, 30, 21};  // 5 -> 27 across, 5 -> 19 down
    TestWindow whole(32, 24);
    ASSERT_EQ(paint(whole.dc(), picture.get(), source, dest, &dest), KR_OK);
    const auto reference = whole.pixels();

    const RECT clips[] = {
        {10, 7, 17, 13},    // inside
        {0, 0, 8, 6},       // over the top-left corner
        {25, 15, 40, 40},   // past the bottom-right corner and the window
        {4, -100, 5, 100},  // one column
        {-5, 20, 100, 21},  // one row
        {11, 11, 11, 18},   // empty
        {31, 22, 32, 24},   // beside the destination
    };
    for (const RECT& clip : clips) {
        SCOPED_TRACE(::testing::Message()
                     << clip.left << "," << clip.top << "," << clip.right << "," << clip.bottom);
        TestWindow window(32, 24);
        ASSERT_EQ(paint(window.dc(), picture.get(), source, dest, &clip), KR_OK);
        auto p = window.pixels();
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool inClip =
                    x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
                ASSERT_EQ(window.at(p, x, y), inClip ? whole.at(reference, x, y) : kBackground)
                    << x << "," << y;
            }
    }
}

// A paint context clips to the invalid area on top of the caller's clip.
TEST(DisplayPaint, KeepsInsideThePaintContextsInvalidArea) {
    Bitmap picture;
    makeGrid(picture.get(), 4, 4, KR_ROWS_TOP_DOWN);
    TestWindow window(16, 16);
    ASSERT_TRUE(ValidateRect(window.hwnd(), nullptr));
    RECT invalid{2, 3, 9, 7};
    ASSERT_TRUE(InvalidateRect(window.hwnd(), &invalid, FALSE));
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window.hwnd(), &ps);
    ASSERT_NE(dc, nullptr);
    RECT dest{0, 0, 16, 16};
    EXPECT_EQ(paint(dc, picture.get(), {0, 0, 4, 4}, dest, &dest), KR_OK);
    EndPaint(window.hwnd(), &ps);

    auto p = window.pixels();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 2 && x < 9 && y >= 3 && y < 7;
            ASSERT_EQ(window.at(p, x, y), inside ? gridColour(x / 4, y / 4) : kBackground)
                << x << "," << y;
        }
}

// Parts of the source outside the picture, or outside the source clip, leave the destination
// as it was.
TEST(DisplayPaint, SourceOutsideThePictureOrItsClipIsNotDrawn) {
    Bitmap picture;
    makeGrid(picture.get(), 4, 4, KR_ROWS_BOTTOM_UP);
    {
        TestWindow window(12, 12);
        RECT dest{0, 0, 8, 6};
        ASSERT_EQ(paint(window.dc(), picture.get(), {-2, 1, 6, 7}, dest, nullptr), KR_OK);
        auto p = window.pixels();
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                const int sx = x - 2, sy = y + 1;
                const bool shown = x < 8 && y < 6 && sx >= 0 && sx < 4 && sy < 4;
                ASSERT_EQ(window.at(p, x, y), shown ? gridColour(sx, sy) : kBackground)
                    << x << "," << y;
            }
    }
    {
        TestWindow window(12, 12);
        RECT dest{0, 0, 8, 8};
        RECT sourceClip{1, 2, 3, 100};
        ASSERT_EQ(paint(window.dc(), picture.get(), {0, 0, 4, 4}, dest, nullptr, &sourceClip),
                  KR_OK);
        auto p = window.pixels();
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                const int sx = x / 2, sy = y / 2;
                const bool shown = x < 8 && y < 8 && sx >= 1 && sx < 3 && sy >= 2;
                ASSERT_EQ(window.at(p, x, y), shown ? gridColour(sx, sy) : kBackground)
                    << x << "," << y;
            }
    }
    {
        TestWindow window(8, 8);
        RECT dest{0, 0, 8, 8};
        EXPECT_EQ(paint(window.dc(), picture.get(), {100, 100, 104, 104}, dest, nullptr), KR_OK);
        for (uint32_t v : window.pixels()) ASSERT_EQ(v, kBackground);
    }
}

// A destination spanning the whole coordinate range is scaled without overflow, and only the
// window's part of it is worked out.
TEST(DisplayPaint, HugeDestinationPaintsOnlyTheVisiblePart) {
    Bitmap picture;
    makeGrid(picture.get(), 2, 2, KR_ROWS_BOTTOM_UP);
    TestWindow window(8, 8);
    RECT dest{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    ASSERT_EQ(paint(window.dc(), picture.get(), {0, 0, 2, 2}, dest, nullptr), KR_OK);
    // The window's pixels lie just past the middle of the destination: source pixel (1, 1).
    for (uint32_t v : window.pixels()) ASSERT_EQ(v, gridColour(1, 1));
}

// A picture of more pixels than one band goes out in several bands: each lands on its own rows,
// down to the last, 1:1 and scaled up.
TEST(DisplayPaint, LargePicturesKeepEveryBandOnItsRows) {
    // Unique for every pixel of a VGA picture: the low bits of x and y, then their high bits.
    auto colourAt = [](int x, int y) {
        return (uint32_t(x & 0xFF) << 16) | (uint32_t(y & 0xFF) << 8) | uint32_t(x >> 8) << 4 |
               uint32_t(y >> 8);
    };
    struct Case {
        int width, height;  // of the picture; it fills a 640 x 480 window
    };
    for (Case c : {Case{640, 480}, Case{320, 240}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Bitmap picture;
        ASSERT_EQ(KrBitmapAllocate(picture.get(), c.width, c.height, 24, KR_ROWS_BOTTOM_UP), KR_OK);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(KrBitmapSetPixel(picture.get(), x, y, colourAt(x, y)), KR_OK);
        TestWindow window(640, 480);
        RECT dest{0, 0, 640, 480};
        ASSERT_EQ(paint(window.dc(), picture.get(), {0, 0, c.width, c.height}, dest, nullptr),
                  KR_OK);
        auto p = window.pixels();
        const int scale = 640 / c.width;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                ASSERT_EQ(window.at(p, x, y), colourAt(x / scale, y / scale)) << x << "," << y;
    }
}

// Every bad argument is refused and draws nothing.
TEST(DisplayPaint, RefusesBadInputWithoutDrawing) {
    Bitmap picture;
    makeGrid(picture.get(), 4, 4, KR_ROWS_BOTTOM_UP);
    Bitmap empty;
    KrBitmap garbage;
    memset(&garbage, 0xAB, sizeof garbage);
    KrBitmap byteCopy;
    memcpy(&byteCopy, picture.get(), sizeof byteCopy);
    byteCopy.width = 400;  // claims more than its storage holds

    TestWindow window(8, 8);
    HDC released = GetDC(window.hwnd());
    ASSERT_NE(released, nullptr);
    ASSERT_EQ(ReleaseDC(window.hwnd(), released), 1);

    const RECT good{0, 0, 4, 4};
    const RECT reversedX{4, 0, 0, 4};
    const RECT reversedY{0, 4, 4, 0};
    const RECT flat{0, 0, 0, 4};
    struct Case {
        const char* what;
        HDC dc;
        const KrBitmap* bitmap;
        const RECT* source;
        const RECT* sourceClip;
        const RECT* destination;
        const RECT* clip;
        DWORD rop;
    };
    const HDC dc = window.dc();
    const Case cases[] = {
        {"null dc", nullptr, picture.get(), &good, nullptr, &good, &good, SRCCOPY},
        {"made-up dc", reinterpret_cast<HDC>(0x5A5A5A), picture.get(), &good, nullptr, &good, &good,
         SRCCOPY},
        {"released dc", released, picture.get(), &good, nullptr, &good, &good, SRCCOPY},
        {"null record", dc, nullptr, &good, nullptr, &good, &good, SRCCOPY},
        {"record without data", dc, empty.get(), &good, nullptr, &good, &good, SRCCOPY},
        {"garbage record", dc, &garbage, &good, nullptr, &good, &good, SRCCOPY},
        {"inconsistent record", dc, &byteCopy, &good, nullptr, &good, &good, SRCCOPY},
        {"null source", dc, picture.get(), nullptr, nullptr, &good, &good, SRCCOPY},
        {"null destination", dc, picture.get(), &good, nullptr, nullptr, &good, SRCCOPY},
        {"empty source", dc, picture.get(), &flat, nullptr, &good, &good, SRCCOPY},
        {"reversed source", dc, picture.get(), &reversedX, nullptr, &good, &good, SRCCOPY},
        {"reversed destination", dc, picture.get(), &good, nullptr, &reversedY, &good, SRCCOPY},
        {"reversed clip", dc, picture.get(), &good, nullptr, &good, &reversedX, SRCCOPY},
        {"reversed source clip", dc, picture.get(), &good, &reversedY, &good, &good, SRCCOPY},
        {"other raster operation", dc, picture.get(), &good, nullptr, &good, &good, PATCOPY},
        {"no raster operation", dc, picture.get(), &good, nullptr, &good, &good, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KrDisplayPaintBitmap(c.dc, c.bitmap, c.source, c.sourceClip, c.destination,
                                       c.clip, c.rop),
                  KR_INVALID_PARAM)
            << c.what;
        for (uint32_t v : window.pixels()) ASSERT_EQ(v, kBackground) << c.what;
    }
}

// An empty destination or clip is not an error: there is just nothing to draw.
TEST(DisplayPaint, EmptyDestinationDrawsNothing) {
    Bitmap picture;
    makeGrid(picture.get(), 4, 4, KR_ROWS_BOTTOM_UP);
    TestWindow window(8, 8);
    RECT source{0, 0, 4, 4};
    RECT flat{2, 2, 2, 6};
    RECT none{3, 3, 3, 3};
    RECT dest{0, 0, 8, 8};
    EXPECT_EQ(
        KrDisplayPaintBitmap(window.dc(), picture.get(), &source, nullptr, &flat, &flat, SRCCOPY),
        KR_OK);
    EXPECT_EQ(
        KrDisplayPaintBitmap(window.dc(), picture.get(), &source, nullptr, &dest, &none, SRCCOPY),
        KR_OK);
    for (uint32_t v : window.pixels()) ASSERT_EQ(v, kBackground);
}

}  // namespace
