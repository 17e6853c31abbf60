// YUV DIBs through StretchDIBits: every layout's planes in the right place, the BT.601 colours,
// scaling, mirroring, source rectangles, clipping; and a picture kept for later conversion reads
// back, by every read path and after every later drawing call, exactly as one converted at once.
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "WindowTestSupport.h"

using namespace testwin;

namespace {

// All three channels are equal, so the value reads the same in the 0x00RRGGBB order of
// `clientPixels` and in the 0x00BBGGRR order of a COLORREF. It must stay equal to the brush in
// `clear`, because `expectPixels` compares background pixels exactly.
constexpr DWORD kBackground = 0x111111;

struct Yuv {
    uint8_t y, u, v;
};

// Four colours that differ in every plane: a U/V swap or a misplaced plane changes them all.
const Yuv kRed{81, 90, 240}, kGreen{145, 54, 34}, kBlue{41, 240, 110}, kGrey{180, 128, 128};

// Limited-range BT.601, rounded and clamped: what a display shows of the triple.
DWORD rgbOf(Yuv c) {
    // Worked for kRed (81, 90, 240): y is 1.164 * 65 = 75.66, u is -38, v is 112. Red is 75.66 +
    // 178.75 = 254.4, green comes to -0.5 and blue to -0.99, so the result is 0xFE0000. Clamping
    // comes before rounding, so a negative channel never reaches the unsigned cast.
    const double y = 1.164 * (c.y - 16), u = c.u - 128.0, v = c.v - 128.0;
    auto clamp = [](double x) {
        return static_cast<DWORD>(std::lround(std::fmin(255, std::fmax(0, x))));
    };
    return clamp(y + 1.596 * v) << 16 | clamp(y - 0.392 * u - 0.813 * v) << 8 |
           clamp(y + 2.017 * u);
}

// Compares channel by channel, because a difference of the whole numbers would let an error in one
// channel carry into the next. The tolerance leaves room for a converter with other rounding or
// fixed-point factors than `rgbOf`.
bool near(DWORD actual, DWORD expected, int tolerance = 4) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance) return false;
    }
    // The unused top byte has to be exactly zero; the tolerance does not extend to it.
    return (actual >> 24) == 0;
}

struct Layout {
    // More than a label for failure messages: `encode` picks the plane or byte order from its
    // first letter, so a new entry needs a name that begins like its code.
    const char* name;
    DWORD fourcc;
    // Bits per pixel averaged over all planes. In `encode` 16 selects the packed layouts and any
    // other value the planar ones.
    WORD bits;
};

const Layout kLayouts[] = {
    {"I420", MAKEFOURCC('I', '4', '2', '0'), 12},
    {"IYUV", MAKEFOURCC('I', 'Y', 'U', 'V'), 12},
    {"YV12", MAKEFOURCC('Y', 'V', '1', '2'), 12},
    {"NV12", MAKEFOURCC('N', 'V', '1', '2'), 12},
    {"YUY2", MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
    {"UYVY", MAKEFOURCC('U', 'Y', 'V', 'Y'), 16},
    {"yv12 in lower case", MAKEFOURCC('y', 'v', '1', '2'), 12},
};

// A picture of quadrants (red top left, green top right, blue bottom left, grey bottom right),
// each an even number of pixels across so that chroma never straddles two of them.
struct Picture {
    int w, h;
    Yuv at(int x, int y) const {
        // For 16 x 12 the right half starts at column 8 and the bottom half at row 6. Both are
        // even, so each 2 x 2 chroma block lies in a single quadrant; a size whose halves are odd
        // would break that.
        const bool right = x >= w / 2, bottom = y >= h / 2;
        return bottom ? (right ? kGrey : kBlue) : (right ? kGreen : kRed);
    }
};

struct YuvDib {
    BITMAPINFOHEADER header{};
    std::vector<uint8_t> bits;
    // The pointer refers into this object, so it is valid only as long as the YuvDib lives and
    // stays where it is. No colour table follows the header, and none is needed for these formats.
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(&header); }
};

// Writes the layout from its definition: planes of the picture's width, top row first.
YuvDib encode(const Picture& p, const Layout& l) {
    YuvDib d;
    d.header.biSize = sizeof(BITMAPINFOHEADER);
    d.header.biWidth = p.w;
    d.header.biHeight = p.h;
    d.header.biPlanes = 1;
    d.header.biBitCount = l.bits;
    d.header.biCompression = l.fourcc;
    // Chroma has half the resolution both ways, rounded up. For 16 x 12 that is 8 x 6, which makes
    // 192 bytes of luma and two times 48 of chroma, 288 in all, or 12 bits per pixel.
    const int cw = (p.w + 1) / 2, ch = (p.h + 1) / 2;
    const char* n = l.name;
    if (l.bits == 16) {
        d.bits.resize(static_cast<size_t>(p.w) * 2 * p.h);
        // Among the packed layouts the first letter is enough: Y means luma comes first in each
        // byte pair, otherwise chroma does.
        const bool yuy2 = n[0] == 'Y';
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; x += 2) {
                const Yuv c = p.at(x, y);
                // Two pixels share four bytes, so pixel x starts at byte 2 * x of its row. The
                // width must be even, or the last group of a row would run into the next one. Rows
                // follow each other without padding.
                uint8_t* o = d.bits.data() + static_cast<size_t>(y) * p.w * 2 + x * 2;
                const uint8_t quad[4] = {c.y, c.u, c.y, c.v}, swapped[4] = {c.u, c.y, c.v, c.y};
                std::memcpy(o, yuy2 ? quad : swapped, 4);
            }
        return d;
    }
    const size_t luma = static_cast<size_t>(p.w) * p.h, chroma = static_cast<size_t>(cw) * ch;
    d.bits.resize(luma + 2 * chroma);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) d.bits[static_cast<size_t>(y) * p.w + x] = p.at(x, y).y;
    // The planar layouts differ only in their chroma: interleaved U and V pairs for N, the V plane
    // before the U plane for either case of Y, and U before V for the rest.
    const bool nv12 = n[0] == 'N', vFirst = n[0] == 'Y' || n[0] == 'y';
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // The top left pixel stands for its whole 2 x 2 block. No averaging is needed, since
            // the block has one colour throughout.
            const Yuv c = p.at(2 * x, 2 * y);
            const size_t i = static_cast<size_t>(y) * cw + x;
            if (nv12) {
                // Interleaved pairs take two bytes per sample, hence 2 * i. In the planar branch
                // the second plane starts a full `chroma` bytes after the first instead.
                d.bits[luma + 2 * i] = c.u;
                d.bits[luma + 2 * i + 1] = c.v;
            } else {
                d.bits[luma + i] = vFirst ? c.v : c.u;
                d.bits[luma + chroma + i] = vFirst ? c.u : c.v;
            }
        }
    return d;
}

class StretchDIBitsYuvTest : public ::testing::Test {
  protected:
    // A fatal assertion here keeps the test body from running, so the tests can use `hwnd` and
    // `dc` unchecked. The fill gives every test the known background that `expectPixels` looks
    // for.
    void SetUp() override {
        hwnd = makeWindow();
        ASSERT_NE(hwnd, nullptr);
        dc = GetDC(hwnd);
        clear(dc);
    }
    void TearDown() override {
        ReleaseDC(hwnd, dc);
        DestroyWindow(hwnd);
    }
    HWND makeWindow() { return createWindow(cls.name(), &r, WS_POPUP, 0, 0, kWidth, kHeight); }
    static void clear(HDC target) {
        // Deliberately larger than any window used here, the biggest being 60 x 50; the device
        // context clips the fill to the window.
        RECT all{0, 0, 1000, 1000};
        HBRUSH brush = CreateSolidBrush(RGB(0x11, 0x11, 0x11));
        FillRect(target, &all, brush);
        DeleteObject(brush);
    }
    // Checks every pixel: `expected` gives the colour a pixel shows, or nothing where the
    // picture's edges blend (chroma between quadrants, scaled borders).
    template <class F>
    void expectPixels(F expected, const std::string& what) {
        int w = 0, h = 0;
        auto pixels = clientPixels(hwnd, &w, &h);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::optional<DWORD> want = expected(x, y);
                const DWORD got = pixels[static_cast<size_t>(y) * w + x];
                // Background must match exactly, so a faint spill outside the picture is still
                // caught, while picture colours get the tolerance of `near`. `wrong++` is reached
                // only on a mismatch, which limits the report to the first three bad pixels of a
                // call.
                if (want && !(*want == kBackground ? got == kBackground : near(got, *want)) &&
                    wrong++ < 3)
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex
                                  << got << ", expected " << *want;
            }
    }
    static constexpr int kWidth = 48, kHeight = 40;
    // The class and the recorder are members, so they are destroyed after TearDown has destroyed
    // the window that uses them.
    ScopedClass cls{"KrYuvBlit"};
    Recorder r;
    HWND hwnd = nullptr;
    HDC dc = nullptr;
};

// The quadrant colour of picture position (px, py), or nothing within a pixel of a quadrant edge.
std::optional<DWORD> quadrant(const Picture& p, int px, int py) {
    // For 16 x 12 this leaves out columns 6 to 9 and rows 4 to 7, two pixels on either side of
    // each edge. A converter may therefore interpolate chroma or replicate it, and both pass.
    if (std::abs(px - p.w / 2) <= 1 || std::abs(py - p.h / 2) <= 1 ||
        std::abs(px - p.w / 2 + 1) <= 1 || std::abs(py - p.h / 2 + 1) <= 1)
        return std::nullopt;
    return rgbOf(p.at(px, py));
}

TEST_F(StretchDIBitsYuvTest, EveryLayoutDrawsItsPlanesAsColours) {
    const Picture p{16, 12};
    for (const Layout& l : kLayouts) {
        clear(dc);
        const YuvDib d = encode(p, l);
        // The expected result 12 is the number of scan lines in the picture. The picture covers x
        // 3 to 18 and y 2 to 13, away from the origin, so an ignored destination offset shows up
        // as well.
        EXPECT_EQ(StretchDIBits(dc, 3, 2, 16, 12, 0, 0, 16, 12, d.bits.data(), d.info(),
                                DIB_RGB_COLORS, SRCCOPY),
                  12)
            << l.name;
        expectPixels(
            [&](int x, int y) -> std::optional<DWORD> {
                if (x < 3 || x >= 19 || y < 2 || y >= 14) return kBackground;
                return quadrant(p, x - 3, y - 2);
            },
            l.name);
        // The corners of the picture (away from any quadrant edge) are exact to the pixel.
        const COLORREF corner = GetPixel(dc, 3, 2);
        // GetPixel returns red in the low byte, while `rgbOf` puts it in the high one, so the
        // channels are put in order before comparing.
        EXPECT_TRUE(
            near(GetRValue(corner) << 16 | GetGValue(corner) << 8 | GetBValue(corner), rgbOf(kRed)))
            << l.name;
        EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0x11, 0x11, 0x11)) << l.name;
    }
}

TEST_F(StretchDIBitsYuvTest, ScalesMirrorsAndTakesSourceRectanglesFromTheTopRow) {
    const Picture p{16, 12};
    const YuvDib d = encode(p, kLayouts[0]);
    struct Case {
        const char* what;
        // Extents are signed as in the call: a negative one extends left or up from the given
        // corner. The mirrored case starts at x 16 with width -16 and covers columns 0 to 15,
        // where offset 0 shows source column 15.
        int xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight;
        // Picture position shown at destination offset (dx, dy) of the normalised rectangle.
        std::function<std::optional<DWORD>(int dx, int dy)> shows;
        // Its top left corner is also the origin of the offsets passed to `shows`, so it must be
        // the normalised rectangle even for mirrored cases.
        RECT covered;  // what the call may change
    };
    const Case cases[] = {
        {"twice as large",
         0,
         0,
         32,
         24,
         0,
         0,
         16,
         12,
         [&](int dx, int dy) { return quadrant(p, dx / 2, dy / 2); },
         {0, 0, 32, 24}},
        {"half as large",
         4,
         4,
         8,
         6,
         0,
         0,
         16,
         12,
         // Shrinking blends neighbours: the corners of the quadrants' far sides only.
         [&](int dx, int dy) -> std::optional<DWORD> {
             // Destination column 7 maps to source column 14 and row 5 to source row 10, both well
             // inside a quadrant.
             if ((dx != 0 && dx != 7) || (dy != 0 && dy != 5)) return std::nullopt;
             return quadrant(p, dx * 2, dy * 2);
         },
         {4, 4, 12, 10}},
        {"mirrored left to right",
         16,
         0,
         -16,
         12,
         0,
         0,
         16,
         12,
         [&](int dx, int dy) { return quadrant(p, 15 - dx, dy); },
         {0, 0, 16, 12}},
        {"upside down",
         0,
         12,
         16,
         -12,
         0,
         0,
         16,
         12,
         [&](int dx, int dy) { return quadrant(p, dx, 11 - dy); },
         {0, 0, 16, 12}},
        {"the top right quadrant, counted from the top row",
         5,
         5,
         8,
         6,
         8,
         0,
         8,
         6,
         [&](int, int) { return std::optional<DWORD>(rgbOf(kGreen)); },
         {5, 5, 13, 11}},
        {"one source pixel over a block",
         2,
         3,
         5,
         4,
         2,
         2,
         1,
         1,
         [&](int, int) { return std::optional<DWORD>(rgbOf(kRed)); },
         {2, 3, 7, 7}},
        {"one destination pixel",
         9,
         9,
         1,
         1,
         12,
         9,
         1,
         1,
         [&](int, int) { return std::optional<DWORD>(rgbOf(kGrey)); },
         {9, 9, 10, 10}},
        {"the bottom left quadrant stretched",
         0,
         0,
         16,
         12,
         0,
         6,
         8,
         6,
         [&](int, int) { return std::optional<DWORD>(rgbOf(kBlue)); },
         {0, 0, 16, 12}},
    };
    for (const Case& c : cases) {
        clear(dc);
        ASSERT_NE(StretchDIBits(dc, c.xDest, c.yDest, c.destWidth, c.destHeight, c.xSrc, c.ySrc,
                                c.srcWidth, c.srcHeight, d.bits.data(), d.info(), DIB_RGB_COLORS,
                                SRCCOPY),
                  0)
            << c.what;
        // Cases that expect a single colour check it right up to the edge of `covered`. A scaler
        // that blended in pixels from outside the source rectangle would fail there, as would one
        // that counted ySrc from the bottom row.
        expectPixels(
            [&](int x, int y) -> std::optional<DWORD> {
                POINT pt{x, y};
                if (!PtInRect(&c.covered, pt)) return kBackground;
                return c.shows(x - c.covered.left, y - c.covered.top);
            },
            c.what);
    }
}

TEST_F(StretchDIBitsYuvTest, DrawsOnlyWhereTheSurfaceAndTheSourceAre) {
    const Picture p{16, 12};
    const YuvDib d = encode(p, kLayouts[4]);
    // Half off the left and top edges of the window: what is left shows the bottom right.
    ASSERT_NE(StretchDIBits(dc, -8, -6, 16, 12, 0, 0, 16, 12, d.bits.data(), d.info(),
                            DIB_RGB_COLORS, SRCCOPY),
              0);
    expectPixels(
        [&](int x, int y) -> std::optional<DWORD> {
            // Window pixel (0, 0) shows picture position (8, 6), so 8 columns and 6 rows remain
            // visible.
            if (x >= 8 || y >= 6) return kBackground;
            return quadrant(p, x + 8, y + 6);
        },
        "clipped by the surface");
    // A source rectangle reaching past the picture's right edge leaves those pixels alone.
    clear(dc);
    ASSERT_NE(StretchDIBits(dc, 0, 20, 16, 12, 8, 0, 16, 12, d.bits.data(), d.info(),
                            DIB_RGB_COLORS, SRCCOPY),
              0);
    expectPixels(
        [&](int x, int y) -> std::optional<DWORD> {
            // Source columns 8 to 23 are asked for, but the picture ends at column 15. Only
            // destination columns 0 to 7 are drawn, at unchanged scale; the rest must not be
            // filled by stretching what exists.
            if (x >= 8 || y < 20 || y >= 32) return kBackground;
            return quadrant(p, x + 8, y - 20);
        },
        "source past the picture");
}

TEST_F(StretchDIBitsYuvTest, RefusesHeadersThatDescribeNoPicture) {
    const Picture p{16, 12};
    const YuvDib good = encode(p, kLayouts[0]);
    struct Case {
        const char* what;
        std::function<void(BITMAPINFOHEADER&)> damage;
    };
    const Case cases[] = {
        {"wrong bit count", [](BITMAPINFOHEADER& h) { h.biBitCount = 16; }},
        {"zero width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
        {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -16; }},
        {"zero height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
        {"height beyond any surface", [](BITMAPINFOHEADER& h) { h.biHeight = -(1 << 30); }},
        {"short header", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
        {"unknown code",
         [](BITMAPINFOHEADER& h) { h.biCompression = MAKEFOURCC('Y', 'V', '1', '3'); }},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so exactly one field is wrong at a time.
        BITMAPINFOHEADER h = good.header;
        c.damage(h);
        // Clears the error code left by the previous case, which would otherwise satisfy the check
        // below without this call setting it.
        SetLastError(0);
        EXPECT_EQ(StretchDIBits(dc, 0, 0, 16, 12, 0, 0, 16, 12, good.bits.data(),
                                reinterpret_cast<const BITMAPINFO*>(&h), DIB_RGB_COLORS, SRCCOPY),
                  0)
            << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
    }
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 16, 12, 0, 0, 16, 12, nullptr, good.info(), DIB_RGB_COLORS,
                            SRCCOPY),
              0);
    // Nothing is cleared between the refused calls, so this one look covers all of them, including
    // the call with null bits.
    expectPixels([](int, int) -> std::optional<DWORD> { return kBackground; }, "nothing drawn");
}

// ---- conversion when needed ---------------------------------------------------------------

// One drawing step applied to a device context; `resize` changes the window.
using Step = std::function<void(HWND, HDC)>;

struct Pictures {
    Picture p{16, 12};
    // Built from `p`, so `p` has to stay declared before it: members are initialised in order of
    // declaration.
    YuvDib first = encode(p, kLayouts[0]);
    YuvDib second = encode(Picture{12, 8}, kLayouts[4]);
};

Step drawFirst(const Pictures& s, int x, int y, int w, int h) {
    // The pictures are captured by reference, so the Pictures object must outlive the step. The
    // position and size are copied.
    return [&s, x, y, w, h](HWND, HDC dc) {
        StretchDIBits(dc, x, y, w, h, 0, 0, 16, 12, s.first.bits.data(), s.first.info(),
                      DIB_RGB_COLORS, SRCCOPY);
    };
}
// With xSrc 6 the call asks for source columns 6 to 17 of a picture 12 wide. Half of them do not
// exist, so the right half of the destination keeps what was there before.
Step drawSecond(const Pictures& s, int x, int y, int w, int h, int xSrc = 0) {
    return [&s, x, y, w, h, xSrc](HWND, HDC dc) {
        StretchDIBits(dc, x, y, w, h, xSrc, 0, 12, 8, s.second.bits.data(), s.second.info(),
                      DIB_RGB_COLORS, SRCCOPY);
    };
}
Step fill(RECT rect, COLORREF colour) {
    return [rect, colour](HWND, HDC dc) {
        HBRUSH brush = CreateSolidBrush(colour);
        FillRect(dc, &rect, brush);
        DeleteObject(brush);
    };
}
Step drawRgb(int x, int y) {
    return [x, y](HWND, HDC dc) {
        const DWORD bits[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
        // A positive height makes this RGB picture bottom-up, unlike the YUV ones: red and green
        // form the lower row, blue and white the upper. Each source pixel becomes a 3 x 3 block.
        BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        StretchDIBits(dc, x, y, 6, 6, 0, 0, 2, 2, bits, reinterpret_cast<const BITMAPINFO*>(&h),
                      DIB_RGB_COLORS, SRCCOPY);
    };
}
Step resize(int w, int h) {
    return [w, h](HWND hwnd, HDC) {
        SetWindowPos(hwnd, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
}

TEST_F(StretchDIBitsYuvTest, APictureKeptForLaterReadsAsIfConvertedAtOnce) {
    Pictures s;
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"one picture", {drawFirst(s, 4, 4, 16, 12)}},
        {"one picture stretched", {drawFirst(s, 1, 2, 40, 30)}},
        {"a second picture over all of the first",
         {drawFirst(s, 4, 4, 16, 12), drawSecond(s, 2, 2, 24, 20)}},
        {"a second picture over part of the first",
         {drawFirst(s, 4, 4, 16, 12), drawSecond(s, 10, 8, 12, 8)}},
        {"a second picture whose source leaves part of its rectangle alone",
         {drawFirst(s, 4, 4, 16, 12), drawSecond(s, 0, 0, 30, 24, 6)}},
        {"the same picture twice in the same place",
         {drawFirst(s, 4, 4, 16, 12), drawFirst(s, 4, 4, 16, 12)}},
        {"a fill over part", {drawFirst(s, 4, 4, 16, 12), fill({8, 6, 14, 30}, RGB(1, 2, 3))}},
        {"an RGB picture over part", {drawFirst(s, 4, 4, 16, 12), drawRgb(10, 10)}},
        {"a pixel set",
         {drawFirst(s, 4, 4, 16, 12), [](HWND, HDC dc) { SetPixel(dc, 6, 6, RGB(9, 8, 7)); }}},
        {"the window made smaller", {drawFirst(s, 4, 4, 16, 12), resize(12, 10)}},
        {"the window made larger, then drawn again",
         {drawFirst(s, 4, 4, 16, 12), resize(60, 50), drawSecond(s, 30, 30, 24, 16)}},
        {"three pictures, each over part of the one before",
         {drawFirst(s, 0, 0, 20, 20), drawSecond(s, 10, 10, 20, 20), drawFirst(s, 5, 15, 30, 10)}},
    };
    for (const Case& c : cases) {
        // The reference reads a pixel after every step, which converts at once.
        HWND reference = makeWindow(), later = makeWindow();
        ASSERT_NE(reference, nullptr);
        ASSERT_NE(later, nullptr);
        HDC refDc = GetDC(reference), laterDc = GetDC(later);
        clear(refDc);
        clear(laterDc);
        for (const Step& step : c.steps) {
            step(reference, refDc);
            GetPixel(refDc, 0, 0);
            // This window must not be read between steps. A read here would convert its picture
            // early, and the comparison would no longer cover a picture still waiting when the
            // next step arrives.
            step(later, laterDc);
        }
        int w = 0, h = 0;
        // Read the later window pixel by pixel first, then whole: both paths read it converted.
        std::vector<COLORREF> byPixel;
        RECT client{};
        GetClientRect(later, &client);
        // A device context taken now clips to the client area as it is after any resize.
        HDC readDc = GetDC(later);
        for (int y = 0; y < client.bottom; ++y)
            for (int x = 0; x < client.right; ++x) byPixel.push_back(GetPixel(readDc, x, y));
        ReleaseDC(later, readDc);
        const auto want = clientPixels(reference, &w, &h);
        // Compared without tolerance: both windows received the same calls, so the moment of
        // conversion must not change a single bit.
        EXPECT_EQ(clientPixels(later), want) << c.what;
        ASSERT_EQ(byPixel.size(), want.size()) << c.what;
        for (size_t i = 0; i < want.size(); ++i) {
            const DWORD v = want[i];
            // `want` holds 0x00RRGGBB values, so they are rebuilt as a COLORREF first. The size
            // assertion above keeps the index valid for both vectors.
            if (byPixel[i] != RGB(v >> 16, (v >> 8) & 0xFF, v & 0xFF)) {
                ADD_FAILURE() << c.what << ": GetPixel differs at " << i;
                break;
            }
        }
        ReleaseDC(reference, refDc);
        ReleaseDC(later, laterDc);
        DestroyWindow(reference);
        DestroyWindow(later);
    }
}

TEST_F(StretchDIBitsYuvTest, APictureKeptInAChildShowsInItsParent) {
    const Picture p{16, 12};
    const YuvDib d = encode(p, kLayouts[3]);
    // The child is not destroyed here; it goes with its parent when TearDown destroys `hwnd`.
    HWND child = createWindow(cls.name(), &r, WS_CHILD | WS_VISIBLE, 10, 10, 20, 16, hwnd);
    ASSERT_NE(child, nullptr);
    HDC childDc = GetDC(child);
    clear(childDc);
    ASSERT_NE(StretchDIBits(childDc, 2, 2, 16, 12, 0, 0, 16, 12, d.bits.data(), d.info(),
                            DIB_RGB_COLORS, SRCCOPY),
              0);
    // The parent's composition is the only read.
    expectPixels(
        [&](int x, int y) -> std::optional<DWORD> {
            if (x < 10 || x >= 30 || y < 10 || y >= 26) return kBackground;
            // The picture starts at (2, 2) in a child placed at (10, 10), so it covers x 12 to 27
            // and y 12 to 23 of the parent. The margin around it was cleared to the same
            // background colour.
            if (x < 12 || x >= 28 || y < 12 || y >= 24) return kBackground;
            return quadrant(p, x - 12, y - 12);
        },
        "child");
    ReleaseDC(child, childDc);
}

TEST_F(StretchDIBitsYuvTest, TheCallersBitsAreNotReadAfterTheCall) {
    const Picture p{16, 12};
    YuvDib d = encode(p, kLayouts[0]);
    ASSERT_NE(StretchDIBits(dc, 0, 0, 16, 12, 0, 0, 16, 12, d.bits.data(), d.info(), DIB_RGB_COLORS,
                            SRCCOPY),
              0);
    // Bytes of 16 throughout would come out of `rgbOf` as 0x008700, which matches none of the
    // quadrants, so a late read of the buffer shows up as a wrong colour.
    std::fill(d.bits.begin(), d.bits.end(), uint8_t(16));  // black, if it were read now
    d.bits.clear();
    d.bits.shrink_to_fit();
    expectPixels(
        [&](int x, int y) -> std::optional<DWORD> {
            if (x >= 16 || y >= 12) return kBackground;
            return quadrant(p, x, y);
        },
        "after the bits went");
}

TEST_F(StretchDIBitsYuvTest, DrawingAndReadingFromTwoThreads) {
    const Picture p{16, 12};
    const YuvDib d = encode(p, kLayouts[0]);
    const YuvDib other = encode(Picture{16, 12}, kLayouts[2]);
    std::atomic<bool> done{false};
    std::thread drawer([&] {
        // The drawer takes its own device context and releases it on the same thread, as ReleaseDC
        // requires; `dc` stays with the main thread.
        HDC threadDc = GetDC(hwnd);
        for (int i = 0; i < 200; ++i) {
            // The two DIBs hold the same picture in different plane orders, so the expected
            // colours do not depend on which was drawn last.
            const YuvDib& pic = i % 2 ? other : d;
            StretchDIBits(threadDc, i % 4, 0, 16, 12, 0, 0, 16, 12, pic.bits.data(), pic.info(),
                          DIB_RGB_COLORS, SRCCOPY);
        }
        ReleaseDC(hwnd, threadDc);
        done = true;
    });
    int reads = 0;
    // Asks for at least one read even if the drawer finishes before the loop starts.
    while (!done || reads == 0) {
        const auto pixels = clientPixels(hwnd);
        ASSERT_EQ(pixels.size(), static_cast<size_t>(kWidth * kHeight));
        // Every read shows a whole pixel of the picture or the background, never garbage.
        const DWORD corner = pixels[static_cast<size_t>(1) * kWidth + 4];
        EXPECT_TRUE(near(corner, rgbOf(kRed)) || corner == kBackground) << std::hex << corner;
        ++reads;
    }
    // Joining first guarantees that all 200 pictures are drawn before the final check, and that
    // the DIBs captured by reference outlive their use.
    drawer.join();
    // The last picture, drawn at x 3, stands; earlier ones show left of it.
    expectPixels(
        [&](int x, int y) -> std::optional<DWORD> {
            // The last index is 199, and 199 % 4 is 3. Columns 0 to 2 keep parts of earlier
            // pictures and are not checked, while nothing ever reached column 19 or beyond.
            if (x < 3 && y < 12) return std::nullopt;
            if (x >= 19 || y >= 12) return kBackground;
            return quadrant(p, x - 3, y);
        },
        "last picture");
}

}  // namespace
