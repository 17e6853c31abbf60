// The row-wise paths for 24- and 32-bit DIBs against the per-pixel path (the same picture as
// 32-bit bit fields) and against a model of nearest-pixel sampling, over scales, mirrors, clips
// and widths that end inside and outside a vector's stride.
#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

#include "WindowTestSupport.h"

using namespace testwin;

namespace {

constexpr int kWidth = 120, kHeight = 80;
// Must match the brush in draw(), which spells the same colour as RGB(0x12, 0x34, 0x56). The
// checks below tell drawn pixels from untouched ones by this value.
constexpr DWORD kBackground = 0x123456;

struct Picture {
    int w, h;
    std::vector<DWORD> pixels;  // 0x00RRGGBB, top row first
};

// The output of mt19937 for a given seed is fixed by the C++ standard, so a failing picture comes
// back on the next run.
Picture randomPicture(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    Picture p{w, h, {}};
    for (int i = 0; i < w * h; ++i) p.pixels.push_back(random() & 0xFFFFFF);
    return p;
}

// Bgr24 and Bgrx32 are the encodings compared as row paths; BitFields32 holds the same colours and
// serves as the per-pixel reference.
enum class Encoding { Bgr24, Bgrx32, BitFields32 };

struct Dib {
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
    // The pointer leads into info, so it is valid only while this Dib lives and info is not
    // resized.
    const BITMAPINFO* header() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

Dib encode(const Picture& p, Encoding e, bool topDown) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(h);
    h.biWidth = p.w;
    // A negative height is how a DIB header declares that its first stored row is the top one.
    h.biHeight = topDown ? -p.h : p.h;
    h.biPlanes = 1;
    h.biBitCount = e == Encoding::Bgr24 ? 24 : 32;
    h.biCompression = e == Encoding::BitFields32 ? BI_BITFIELDS : BI_RGB;
    Dib d;
    d.info.resize(sizeof(h));
    std::memcpy(d.info.data(), &h, sizeof(h));
    if (e == Encoding::BitFields32) {
        // Red, green and blue masks follow the header. They describe the same layout as plain
        // 32-bit pixels, so only the route through StretchDIBits differs, not the picture.
        const DWORD masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};
        d.info.resize(sizeof(h) + sizeof(masks));
        std::memcpy(d.info.data() + sizeof(h), masks, sizeof(masks));
    }
    const size_t bytes = h.biBitCount / 8;
    // Rows are padded to four bytes: 37 pixels at 24 bits take 111 bytes and get a stride of 112.
    const size_t stride = (p.w * bytes + 3) / 4 * 4;
    d.bits.assign(stride * p.h, 0xEE);  // padding is noise
    for (int y = 0; y < p.h; ++y) {
        uint8_t* row = d.bits.data() + (topDown ? y : p.h - 1 - y) * stride;
        for (int x = 0; x < p.w; ++x) {
            // The unused top byte of plain 32-bit pixels carries noise that must not show.
            const DWORD c = p.pixels[y * p.w + x] | (e == Encoding::Bgrx32 ? 0xA5000000u : 0u);
            // On a little-endian machine the low bytes come first, so copying three bytes stores
            // blue, green, red, and copying four adds the top byte.
            std::memcpy(row + x * bytes, &c, bytes);
        }
    }
    return d;
}

// C++ division rounds toward zero, but sampling left of or above the source needs rounding down:
// -1 / 2 gives 0, while floorDiv(-1, 2) gives -1. b must not be 0.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct Blit {
    const char* name;
    int pictureWidth, pictureHeight;
    int xDest, yDest, destWidth, destHeight;
    int xSrc, ySrc, srcWidth, srcHeight;
};

// What a blit shows at (x, y): the source pixel under the destination pixel's centre, or the
// background where the destination span or the picture does not reach.
DWORD modelPixel(const Picture& p, const Blit& b, bool topDown, int x, int y) {
    // With a negative extent the span lies before the starting point: xDest 40 and width -37 cover
    // columns 3 to 39.
    const int x0 = std::min(b.xDest, b.xDest + b.destWidth);
    const int y0 = std::min(b.yDest, b.yDest + b.destHeight);
    if (x < x0 || x >= x0 + std::abs(b.destWidth) || y < y0 || y >= y0 + std::abs(b.destHeight))
        return kBackground;
    // Doubling the offset and adding 1 puts the pixel centre in whole numbers. For "half" (37 to
    // 18 wide), the first pixel gives 1 * 37 / 36, source column 1. For "mirrored across", x 39
    // gives -37 / -74, which rounds down to column 0, and x 3 gives -2701 / -74, column 36.
    const int64_t sx =
        b.xSrc + floorDiv((2 * int64_t(x - b.xDest) + 1) * b.srcWidth, 2 * int64_t(b.destWidth));
    // A bottom-up DIB counts ySrc from its last row, a top-down one from its first.
    const int64_t firstRow = topDown ? b.ySrc : int64_t(p.h) - b.ySrc - b.srcHeight;
    const int64_t top = firstRow + floorDiv((2 * int64_t(y - b.yDest) + 1) * b.srcHeight,
                                            2 * int64_t(b.destHeight));
    if (sx < 0 || sx >= p.w || top < 0 || top >= p.h) return kBackground;
    return p.pixels[top * p.w + sx];
}

class StretchDIBitsRows : public ::testing::Test {
  protected:
    void SetUp() override {
        hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, kWidth, kHeight);
        ASSERT_NE(hwnd, nullptr);
        dc = GetDC(hwnd);
    }
    void TearDown() override {
        ReleaseDC(hwnd, dc);
        DestroyWindow(hwnd);
    }
    // Repaints the whole surface first, so pixels left by the previous blit cannot pass for this
    // one's. The expected return value is the absolute source height, even for clipped blits.
    std::vector<DWORD> draw(const Dib& d, const Blit& b) {
        RECT all{0, 0, kWidth, kHeight};
        HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        EXPECT_EQ(StretchDIBits(dc, b.xDest, b.yDest, b.destWidth, b.destHeight, b.xSrc, b.ySrc,
                                b.srcWidth, b.srcHeight, d.bits.data(), d.header(), DIB_RGB_COLORS,
                                SRCCOPY),
                  std::abs(b.srcHeight))
            << b.name;
        return clientPixels(hwnd);
    }
    ScopedClass cls{"KrBlitRows"};
    Recorder r;
    HWND hwnd = nullptr;
    HDC dc = nullptr;
};

TEST_F(StretchDIBitsRows, RowPathsDrawWhatThePixelPathDraws) {
    const Blit blits[] = {
        {"1:1", 37, 23, 5, 3, 37, 23, 0, 0, 37, 23},
        {"1:1, one pixel", 1, 1, 7, 7, 1, 1, 0, 0, 1, 1},
        {"1:1, nine wide", 9, 4, 0, 0, 9, 4, 0, 0, 9, 4},
        {"1:1, full surface", 120, 80, 0, 0, 120, 80, 0, 0, 120, 80},
        {"twice", 37, 23, 1, 2, 74, 46, 0, 0, 37, 23},
        {"three times", 37, 23, 0, 0, 111, 69, 0, 0, 37, 23},
        {"twice across only", 37, 23, 0, 0, 74, 23, 0, 0, 37, 23},
        {"twice down only", 37, 23, 0, 0, 37, 46, 0, 0, 37, 23},
        {"one and a half", 37, 23, 0, 0, 55, 34, 0, 0, 37, 23},
        {"half", 37, 23, 3, 3, 18, 11, 0, 0, 37, 23},
        {"mirrored across", 37, 23, 40, 0, -37, 23, 0, 0, 37, 23},
        {"upside down", 37, 23, 0, 0, 37, 23, 0, 23, 37, -23},
        {"mirrored and doubled", 37, 23, 80, 0, -74, 46, 0, 0, 37, 23},
        {"off the top left", 37, 23, -10, -5, 37, 23, 0, 0, 37, 23},
        {"doubled off the bottom right", 37, 23, 90, 60, 74, 46, 0, 0, 37, 23},
        {"part of the source", 37, 23, 2, 2, 20, 10, 3, 2, 20, 10},
        {"source past its left edge", 37, 23, 0, 0, 37, 23, -4, 0, 37, 23},
        {"source past its bottom, doubled", 37, 23, 0, 0, 74, 46, 0, -3, 37, 23},
    };
    for (const Blit& b : blits) {
        const Picture p = randomPicture(b.pictureWidth, b.pictureHeight, b.pictureWidth + b.xDest);
        for (bool topDown : {false, true}) {
            const std::string what = std::string(b.name) + (topDown ? ", top-down" : ", bottom-up");
            // This drawing is first checked against the model and then used as the reference for
            // both row encodings, so a mismatch shows which path is off.
            const std::vector<DWORD> general = draw(encode(p, Encoding::BitFields32, topDown), b);
            int drawn = 0, wrong = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const DWORD want = modelPixel(p, b, topDown, x, y);
                    drawn += want != kBackground;
                    // wrong goes up for each mismatch but only the first three are reported, which
                    // keeps one bad blit from flooding the log.
                    if (general[y * kWidth + x] != want && wrong++ < 3)
                        ADD_FAILURE()
                            << what << ": per-pixel path at (" << x << ", " << y << ") is "
                            << std::hex << general[y * kWidth + x] << ", the model says " << want;
                }
            // Guards against an empty comparison: if the model expected nothing but background,
            // the blit would prove nothing.
            EXPECT_GT(drawn, 0) << what;
            for (Encoding e : {Encoding::Bgr24, Encoding::Bgrx32}) {
                const std::vector<DWORD> rows = draw(encode(p, e, topDown), b);
                // std::mismatch with three iterators reads as many elements from the second range
                // as the first has, so the sizes must agree before it runs.
                ASSERT_EQ(rows.size(), general.size());
                auto differ = std::mismatch(rows.begin(), rows.end(), general.begin());
                if (differ.first != rows.end()) {
                    // The flat index is turned back into coordinates: 250 is x 10, y 2 on a
                    // surface 120 wide.
                    const size_t at = differ.first - rows.begin();
                    ADD_FAILURE() << what << (e == Encoding::Bgr24 ? ", 24-bit" : ", 32-bit")
                                  << ": row path at (" << at % kWidth << ", " << at / kWidth
                                  << ") is " << std::hex << *differ.first << ", per-pixel path "
                                  << *differ.second;
                }
            }
        }
    }
}

// Programs draw from several threads at once; the row converters are chosen at the first call,
// whichever thread makes it.
TEST_F(StretchDIBitsRows, ThreadsDrawingAtOnceGetThePixelPathsPixels) {
    const Picture p = randomPicture(29, 9, 5);
    const Dib rows = encode(p, Encoding::Bgr24, false);
    const Dib pixels = encode(p, Encoding::BitFields32, false);
    // Band t covers rows t * 18 to t * 18 + 17, so four threads fill rows 0 to 71 of 80 without
    // overlapping. The final picture therefore does not depend on which thread draws last.
    auto drawBands = [&](const Dib& d, int threads) {
        RECT all{0, 0, kWidth, kHeight};
        HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        std::vector<std::thread> drawing;
        for (int t = 0; t < threads; ++t)
            drawing.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i)
                    StretchDIBits(dc, 1, t * 18, 58, 18, 0, 0, 29, 9, d.bits.data(), d.header(),
                                  DIB_RGB_COLORS, SRCCOPY);
            });
        // The surface is read only after every thread has finished; pixels and captured references
        // are in use until then.
        for (std::thread& thread : drawing) thread.join();
        return clientPixels(hwnd);
    };
    const std::vector<DWORD> expected = drawBands(pixels, 4);
    const std::vector<DWORD> got = drawBands(rows, 4);
    EXPECT_TRUE(got == expected);
    // Two blank surfaces would also compare equal, so at least one pixel must differ from the
    // background.
    EXPECT_NE(std::count(got.begin(), got.end(), kBackground), static_cast<long>(got.size()));
}

}  // namespace
