// DrawDib drawing into a window's device context, read back through the host: source rectangles
// counted from the picture's top, scaling, the -1 sizes, and refused arguments.
#include <gtest/gtest.h>
#include <host/drawdib.h>
#include <host/hostctl.h>
#include <host/user.h>

#include <functional>
#include <vector>

#include "DibPictures.h"

using namespace dibtest;

namespace {

// The popup has no border or caption, so its client area has this size too; pixels() sizes its
// buffer from it.
constexpr int kWidth = 20, kHeight = 12;
// No entry of kColours has this value, so an undrawn pixel cannot pass for a drawn one. Its three
// equal channels also read the same in RGB() order and in 0x00RRGGBB order.
constexpr DWORD kBackground = 0x111111;

class DrawDibTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "KrDrawDibTest";
        ASSERT_NE(RegisterClassA(&wc), 0);
        hwnd = CreateWindowExA(0, wc.lpszClassName, "drawdib", WS_POPUP, 0, 0, kWidth, kHeight,
                               nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
        dc = GetDC(hwnd);
        ASSERT_NE(dc, nullptr);
        clear();
        hdd = DrawDibOpen();
        ASSERT_NE(hdd, nullptr);
    }
    // Runs even when an ASSERT in SetUp failed, hence the null checks. The window goes before its
    // class, since a class with live windows cannot be unregistered, and the next test registers
    // the same name again.
    void TearDown() override {
        if (hdd) DrawDibClose(hdd);
        if (dc) ReleaseDC(hwnd, dc);
        if (hwnd) DestroyWindow(hwnd);
        UnregisterClassA("KrDrawDibTest", nullptr);
    }
    void clear() {
        RECT all{0, 0, kWidth, kHeight};
        HBRUSH brush = CreateSolidBrush(RGB(0x11, 0x11, 0x11));
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    std::vector<DWORD> pixels() {
        std::vector<DWORD> out(static_cast<size_t>(kWidth) * kHeight);
        int w = 0, h = 0;
        EXPECT_TRUE(HostGetClientPixels(hwnd, out.data(), &w, &h));
        return out;
    }
    // Every pixel of the window against `expected(x, y)`.
    void expectPixels(const std::function<DWORD(int, int)>& expected) {
        std::vector<DWORD> got = pixels();
        // Counts mismatches so that only the first three are reported; a missing picture would
        // otherwise print a message for nearly all its pixels.
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (got[static_cast<size_t>(y) * kWidth + x] != expected(x, y) && wrong++ < 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                                  << got[static_cast<size_t>(y) * kWidth + x] << ", expected "
                                  << expected(x, y);
    }
    void expectUntouched() {
        expectPixels([](int, int) { return kBackground; });
    }

    HWND hwnd = nullptr;
    HDC dc = nullptr;
    HDRAWDIB hdd = nullptr;
};

TEST_F(DrawDibTest, DrawsThePictureUnscaledInEveryRowOrder) {
    // Rows five pixels wide need padding at 8, 16 and 24 bits (15 bytes become 16 at 24 bits), so
    // a wrong row size shows as skewed pixels. The 32-bit pixels carry 0xAB in the top byte, which
    // must not reach the window.
    const Picture p = pattern(5, 4);
    for (int bits : {8, 16, 24, 32}) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << " bits" << (topDown ? ", top-down" : ""));
            // Without this, pixels left by the previous pass could satisfy the check even if
            // nothing were drawn.
            clear();
            PackedDib d = encode(p, bits, topDown);
            EXPECT_TRUE(DrawDibDraw(hdd, dc, 3, 2, 5, 4, d.header(), d.bits(), 0, 0, 5, 4,
                                    DDF_BACKGROUNDPAL));
            expectPixels([&](int x, int y) {
                bool inside = x >= 3 && x < 8 && y >= 2 && y < 6;
                return inside ? p.at(x - 3, y - 2) : kBackground;
            });
        }
    }
}

// The source rectangle is counted from the picture's top-left corner whatever its row order.
TEST_F(DrawDibTest, SourceRectangleFromTheTopScaledIntoTheDestination) {
    const Picture p = pattern(6, 5);
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        clear();
        PackedDib d = encode(p, 24, topDown);
        // Source (1, 1) 3 x 2, doubled into (4, 2) 6 x 4.
        EXPECT_TRUE(
            DrawDibDraw(hdd, dc, 4, 2, 6, 4, d.header(), d.bits(), 1, 1, 3, 2, DDF_BACKGROUNDPAL));
        // Each source pixel covers a 2 x 2 block: window pixel (9, 5) gives (1 + 5 / 2, 1 + 3 /
        // 2), picture pixel (3, 2). Counting rows from the bottom would fetch rows 3 and 2 instead
        // of 1 and 2.
        expectPixels([&](int x, int y) {
            bool inside = x >= 4 && x < 10 && y >= 2 && y < 6;
            return inside ? p.at(1 + (x - 4) / 2, 1 + (y - 2) / 2) : kBackground;
        });
    }
}

TEST_F(DrawDibTest, MinusOneSizesMeanToTheEdgeAndUnscaled) {
    const Picture p = pattern(6, 5);
    PackedDib d = encode(p, 32, false);
    // From (2, 1) to the picture's edges, drawn at its own size.
    EXPECT_TRUE(DrawDibDraw(hdd, dc, 0, 0, -1, -1, d.header(), d.bits(), 2, 1, -1, -1, 0));
    // The source is what remains right of 2 and below 1, so 6 - 2 by 5 - 1 pixels, and the -1
    // destination sizes take over that 4 x 4.
    expectPixels([&](int x, int y) {
        bool inside = x < 4 && y < 4;
        return inside ? p.at(x + 2, y + 1) : kBackground;
    });
}

TEST_F(DrawDibTest, BitsFollowTheHeaderWhenNoneAreGiven) {
    const Picture p = pattern(4, 3);
    // biClrUsed stays 0, so the 8-bit table has its full 256 entries and the bits begin at 40 +
    // 256 * 4 = 1064. With a null bits pointer the layer has to work that out from the header.
    PackedDib d = encode(p, 8, false);
    EXPECT_TRUE(DrawDibDraw(hdd, dc, 1, 1, 4, 3, d.header(), nullptr, 0, 0, 4, 3, 0));
    expectPixels([&](int x, int y) {
        bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
        return inside ? p.at(x - 1, y - 1) : kBackground;
    });
}

TEST_F(DrawDibTest, DontDrawChecksAndLeavesTheWindowAlone) {
    PackedDib d = encode(pattern(4, 3), 24, false);
    EXPECT_TRUE(DrawDibDraw(hdd, dc, 0, 0, 4, 3, d.header(), d.bits(), 0, 0, 4, 3, DDF_DONTDRAW));
    expectUntouched();
}

TEST_F(DrawDibTest, RefusedArgumentsDrawNothing) {
    PackedDib d = encode(pattern(4, 3), 24, false);
    BITMAPINFOHEADER compressed = *d.header();
    compressed.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
    BITMAPINFOHEADER garbage{};
    struct Case {
        const char* what;
        HDRAWDIB hdd;
        HDC dc;
        BITMAPINFOHEADER* header;
        int dxDst, dxSrc;
        UINT flags;
    };
    // Each row spoils one argument and keeps the others usable, so a refusal can be put down to
    // that argument. The negative widths are -2 and -3 because -1 has a meaning of its own.
    const Case cases[] = {
        {"no context", nullptr, dc, d.header(), 4, 4, 0},
        {"made-up context", reinterpret_cast<HDRAWDIB>(0x1234), dc, d.header(), 4, 4, 0},
        {"no device context", hdd, nullptr, d.header(), 4, 4, 0},
        {"no header", hdd, dc, nullptr, 4, 4, 0},
        {"compressed picture", hdd, dc, &compressed, 4, 4, 0},
        {"garbage header", hdd, dc, &garbage, 4, 4, 0},
        {"negative destination width", hdd, dc, d.header(), -2, 4, 0},
        {"negative source width", hdd, dc, d.header(), 4, -3, 0},
        {"update from a buffer", hdd, dc, d.header(), 4, 4, DDF_UPDATE},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(DrawDibDraw(c.hdd, c.dc, 0, 0, c.dxDst, 3, c.header, d.bits(), 0, 0, c.dxSrc,
                                 3, c.flags))
            << c.what;
    }
    // Coordinates that would overflow are refused, not wrapped.
    EXPECT_FALSE(DrawDibDraw(hdd, dc, 0, 0, -1, -1, d.header(), d.bits(), INT32_MIN, 0, -1, 3, 0));
    EXPECT_FALSE(DrawDibDraw(hdd, dc, 0, 0, 4, 3, d.header(), d.bits(), 0, INT32_MIN, 4, 3, 0));
    // Nothing clears the window between the calls, so this one look covers all the refusals above.
    expectUntouched();
}

TEST_F(DrawDibTest, ClosedContextIsRefused) {
    HDRAWDIB other = DrawDibOpen();
    ASSERT_NE(other, nullptr);
    // Both contexts are open at this point and need distinct handles; if they shared one, closing
    // the second would take the fixture's context with it.
    EXPECT_NE(other, hdd);
    EXPECT_TRUE(DrawDibClose(other));
    EXPECT_FALSE(DrawDibClose(other));
    PackedDib d = encode(pattern(4, 3), 24, false);
    EXPECT_FALSE(DrawDibDraw(other, dc, 0, 0, 4, 3, d.header(), d.bits(), 0, 0, 4, 3, 0));
    expectUntouched();
}

}  // namespace
