// StretchDIBits onto a window surface, read back through the host: every depth in both row
// orders, source rectangles, scaling, mirroring, clipping and refused input.
#include <cstring>

#include "WindowTestSupport.h"

using namespace testwin;

namespace {

// Must match the brush in clear(), and must stay out of kColours, or a drawn pixel could be taken
// for an untouched one.
constexpr DWORD kBackground = 0x111111;

// Exactly representable in every format below (5-bit channels widen 0x84 back to 0x84).
const DWORD kColours[8] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00,
                           0x0000FF, 0xFFFF00, 0x840084, 0x00FFFF};

struct Format {
    const char* name;
    WORD bitCount;
    DWORD compression;
    DWORD clrUsed;   // palette depths: entries in the table (0: all)
    DWORD masks[3];  // BI_BITFIELDS
};

// Several tests pick entries by position: 7 is plain 24 bpp and 8 is plain 32 bpp. Add new formats
// at the end, or update those indexes.
const Format kFormats[] = {
    {"1 bpp", 1, BI_RGB, 0, {}},
    {"4 bpp, 8 colours used", 4, BI_RGB, 8, {}},
    {"4 bpp, full table", 4, BI_RGB, 0, {}},
    {"8 bpp, 8 colours used", 8, BI_RGB, 8, {}},
    {"8 bpp, full table", 8, BI_RGB, 0, {}},
    {"16 bpp 5-5-5", 16, BI_RGB, 0, {}},
    {"16 bpp 5-6-5 bit fields", 16, BI_BITFIELDS, 0, {0xF800, 0x07E0, 0x001F}},
    {"24 bpp", 24, BI_RGB, 0, {}},
    {"32 bpp", 32, BI_RGB, 0, {}},
    {"32 bpp, red in the low byte", 32, BI_BITFIELDS, 0, {0x0000FF, 0x00FF00, 0xFF0000}},
};

// A picture of w x h pixels, top row first.
struct Picture {
    int w, h;
    std::vector<DWORD> pixels;
    // There is no range check: callers keep x below w and y below h.
    DWORD at(int x, int y) const { return pixels[static_cast<size_t>(y) * w + x]; }
};

// Each row starts three colours further on than the one above, so neighbours differ both ways and
// a shifted or flipped picture shows up. With 8 colours, row 0 starts at index 0, row 1 at 3 and
// row 2 at 6. colours must not exceed the eight entries of kColours.
Picture makePicture(int w, int h, int colours) {
    Picture p{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.pixels.push_back(kColours[(x + 3 * y) % colours]);
    return p;
}

// One bit can only index two entries. The deeper formats use all eight colours.
int coloursFor(const Format& f) {
    return f.bitCount == 1 ? 2 : 8;
}

// A packed DIB written independently of the code under test: header, masks, table, rows.
struct Dib {
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
    const BITMAPINFO* header() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

// Moves the top bits of an 8-bit channel into the place given by mask. For 0x84 and mask 0xF800
// the shift is 11 and the width 5, so 0x84 >> 3 = 0x10 becomes 0x8000. The mask must be one
// unbroken run of at most 8 bits, otherwise 8 - bits goes wrong.
uint32_t pack(uint32_t channel8, uint32_t mask) {
    // Without this exit, the search for the lowest set bit would never find one.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    int bits = 0;
    while ((mask >> (shift + bits)) & 1) ++bits;
    return ((channel8 >> (8 - bits)) << shift) & mask;
}

// Encodes p in format f. The picture may only hold colours from kColours, and at 1 bpp only the
// first two, because pixels are looked up in that table.
Dib encode(const Picture& p, const Format& f, bool topDown) {
    Dib d;
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(h);
    h.biWidth = p.w;
    h.biHeight = topDown ? -p.h : p.h;
    h.biPlanes = 1;
    h.biBitCount = f.bitCount;
    h.biCompression = f.compression;
    h.biClrUsed = f.clrUsed;
    d.info.resize(sizeof(h));
    std::memcpy(d.info.data(), &h, sizeof(h));
    if (f.compression == BI_BITFIELDS) {
        // Three 4-byte masks sit directly after the header, where BI_BITFIELDS expects them.
        d.info.resize(d.info.size() + 12);
        std::memcpy(d.info.data() + sizeof(h), f.masks, 12);
    }
    if (f.bitCount <= 8) {
        // A used count of 0 stands for the full table, 1 << 4 = 16 entries at 4 bpp. The rows
        // start in a separate buffer, so the table length does not move them.
        const int entries = f.clrUsed ? static_cast<int>(f.clrUsed) : 1 << f.bitCount;
        for (int i = 0; i < entries; ++i) {
            // Entries past our colours get a colour the picture never uses.
            const DWORD c = i < coloursFor(f) ? kColours[i] : 0x5A5A5A;
            // Table entries are stored blue, green, red, reserved: 0xFF0000 becomes the bytes 00
            // 00 FF 00.
            const uint8_t q[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0};
            d.info.insert(d.info.end(), q, q + 4);
        }
    }
    // Rows are rounded up to whole 32-bit units. Seven pixels at 24 bpp are 168 bits, which gives
    // 6 units or 24 bytes, 3 of them padding; at 1 bpp they take 4 bytes.
    const size_t stride = ((static_cast<size_t>(p.w) * f.bitCount + 31) / 32) * 4;
    d.bits.assign(stride * p.h, 0xEE);  // padding bytes are noise
    for (int y = 0; y < p.h; ++y) {
        // Bottom-up storage puts the picture's last row first: with 5 rows, picture row 0 goes to
        // stored row 4.
        const int row = topDown ? y : p.h - 1 - y;
        uint8_t* out = d.bits.data() + row * stride;
        for (int x = 0; x < p.w; ++x) {
            const DWORD c = p.at(x, y);
            const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            // The search has no end check, so a colour missing from kColours would run past the
            // table.
            int index = 0;
            while (kColours[index] != c) ++index;
            switch (f.bitCount) {
                case 1:
                    // The buffer is prefilled with noise, and the line below only sets bits. Each
                    // byte is therefore cleared when its first pixel arrives.
                    if (x % 8 == 0) out[x / 8] = 0;
                    // The leftmost pixel is the highest bit: x 0 shifts by 7, x 2 by 5.
                    out[x / 8] |= static_cast<uint8_t>(index << (7 - x % 8));
                    break;
                case 4:
                    // The even pixel takes the high half and is assigned, which also wipes the
                    // noise; the odd pixel is then added to the low half. In a row of odd width
                    // the last low half stays 0.
                    if (x % 2 == 0)
                        out[x / 2] = static_cast<uint8_t>(index << 4);
                    else
                        out[x / 2] |= static_cast<uint8_t>(index);
                    break;
                case 8:
                    out[x] = static_cast<uint8_t>(index);
                    break;
                case 16: {
                    // Without bit fields the layout is 5-5-5: 0x840084 gives 0x10 for red and
                    // blue, so v is 0x4010. With bit fields the format's own masks decide.
                    uint32_t v =
                        f.compression == BI_BITFIELDS
                            ? pack(r, f.masks[0]) | pack(g, f.masks[1]) | pack(b, f.masks[2])
                            : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                    // Stored low byte first, as DIB words are little-endian.
                    out[2 * x] = uint8_t(v);
                    out[2 * x + 1] = uint8_t(v >> 8);
                    break;
                }
                case 24:
                    // 24 bpp pixels are stored blue, green, red.
                    out[3 * x] = uint8_t(b);
                    out[3 * x + 1] = uint8_t(g);
                    out[3 * x + 2] = uint8_t(r);
                    break;
                case 32: {
                    // With red in the low byte, 0xFF0000 is stored as 0x0000FF, so a reader that
                    // ignores the masks would show blue.
                    uint32_t v =
                        f.compression == BI_BITFIELDS
                            ? pack(r, f.masks[0]) | pack(g, f.masks[1]) | pack(b, f.masks[2])
                            : (r << 16) | (g << 8) | b | 0xAB000000u;  // top byte ignored
                    std::memcpy(out + 4 * x, &v, 4);
                    break;
                }
            }
        }
    }
    return d;
}

class StretchDIBitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hwnd = createWindow(cls.name(), &r, WS_POPUP, 0, 0, kWidth, kHeight);
        // A fatal failure in SetUp keeps the test body from running, so no test draws with a dc
        // that was never obtained.
        ASSERT_NE(hwnd, nullptr);
        dc = GetDC(hwnd);
        clear();
    }
    // SetUp calls this once. A test that draws several times must call it again wherever pixels of
    // an earlier blit would still be visible.
    void clear() {
        RECT all{0, 0, kWidth, kHeight};
        HBRUSH brush = CreateSolidBrush(RGB(0x11, 0x11, 0x11));
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    // The window goes before the members are destroyed, so its class is still registered and the
    // recorder still exists while it is torn down.
    void TearDown() override {
        ReleaseDC(hwnd, dc);
        DestroyWindow(hwnd);
    }
    // Compares the whole client area with `expected` (x, y) -> pixel.
    template <class F>
    void expectPixels(F expected, const char* what) {
        // One snapshot is taken for the whole comparison, so each pixel is judged against the same
        // state of the surface.
        auto pixels = clientPixels(hwnd);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // expected must answer for untouched pixels too, normally with kBackground. That
                // is how a stray write outside the blit is caught.
                const DWORD want = expected(x, y);
                const DWORD got = pixels[static_cast<size_t>(y) * kWidth + x];
                // Only the first three mismatches are reported, though wrong goes on counting.
                if (got != want && wrong++ < 3)
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex
                                  << got << ", expected " << want;
            }
        }
    }
    static constexpr int kWidth = 24, kHeight = 16;
    ScopedClass cls{"KrBlit"};
    Recorder r;
    HWND hwnd = nullptr;
    HDC dc = nullptr;
};

TEST_F(StretchDIBitsTest, EveryDepthAndRowOrderDrawsExactly) {
    for (const Format& f : kFormats) {
        for (bool topDown : {false, true}) {
            // Each combination draws to the same place, so without clearing, a blit that did
            // nothing would pass on the previous one's pixels.
            clear();
            const Picture p = makePicture(7, 5, coloursFor(f));
            const Dib d = encode(p, f, topDown);
            const std::string what = std::string(f.name) + (topDown ? ", top-down" : ", bottom-up");
            EXPECT_EQ(StretchDIBits(dc, 3, 2, 7, 5, 0, 0, 7, 5, d.bits.data(), d.header(),
                                    DIB_RGB_COLORS, SRCCOPY),
                      5)
                << what;
            expectPixels(
                [&](int x, int y) {
                    // The 7 x 5 picture drawn at (3, 2) covers columns 3 to 9 and rows 2 to 6.
                    if (x < 3 || x >= 10 || y < 2 || y >= 7) return kBackground;
                    return p.at(x - 3, y - 2);
                },
                what.c_str());
        }
    }
}

TEST_F(StretchDIBitsTest, SourceRectangleCountsRowsFromTheBottomForBottomUpDibs) {
    const Picture p = makePicture(7, 5, 8);
    for (bool topDown : {false, true}) {
        const Dib d = encode(p, kFormats[8], topDown);
        // Three columns from x 2, two rows from y 1 in the DIB's own coordinates.
        ASSERT_NE(StretchDIBits(dc, 0, 0, 3, 2, 2, 1, 3, 2, d.bits.data(), d.header(),
                                DIB_RGB_COLORS, SRCCOPY),
                  0);
        // Counted from the bottom, rows 1 and 2 of a 5-row picture are picture rows 3 and 2, so
        // the upper one is 5 - 1 - 2 = 2. Top-down order simply starts at row 1.
        const int firstRow = topDown ? 1 : 5 - 1 - 2;
        expectPixels(
            [&](int x, int y) { return x < 3 && y < 2 ? p.at(2 + x, firstRow + y) : kBackground; },
            topDown ? "top-down" : "bottom-up");
    }
}

TEST_F(StretchDIBitsTest, ScalesToTheNearestSourcePixel) {
    // 9 and 6 both divide by three, so the reduced picture has exact 3 x 3 blocks with a clear
    // middle pixel.
    const Picture p = makePicture(9, 6, 8);
    const Dib d = encode(p, kFormats[7], false);
    // Twice as large: every source pixel becomes a 2 x 2 block.
    StretchDIBits(dc, 0, 0, 18, 12, 0, 0, 9, 6, d.bits.data(), d.header(), DIB_RGB_COLORS, SRCCOPY);
    expectPixels([&](int x, int y) { return x < 18 && y < 12 ? p.at(x / 2, y / 2) : kBackground; },
                 "doubled");
    // A third of the size: each destination pixel shows the middle of its 3 x 3 block.
    clear();
    StretchDIBits(dc, 1, 1, 3, 2, 0, 0, 9, 6, d.bits.data(), d.header(), DIB_RGB_COLORS, SRCCOPY);
    // For the first destination column the centre falls at 1 * 9 / (2 * 3), source column 1, the
    // middle of columns 0 to 2. The next ones show columns 4 and 7.
    expectPixels(
        [&](int x, int y) {
            if (x < 1 || x >= 4 || y < 1 || y >= 3) return kBackground;
            return p.at(3 * (x - 1) + 1, 3 * (y - 1) + 1);
        },
        "a third");
}

TEST_F(StretchDIBitsTest, NegativeExtentsMirror) {
    const Picture p = makePicture(7, 5, 8);
    const Dib d = encode(p, kFormats[8], false);
    // Destination width -7 from x 10 covers columns 3..9, right to left.
    StretchDIBits(dc, 10, 0, -7, 5, 0, 0, 7, 5, d.bits.data(), d.header(), DIB_RGB_COLORS, SRCCOPY);
    // Column 9 shows source column 0 and column 3 shows source column 6. Column 10, the starting
    // point itself, stays untouched.
    expectPixels(
        [&](int x, int y) { return x >= 3 && x < 10 && y < 5 ? p.at(9 - x, y) : kBackground; },
        "mirrored horizontally");
    // A source height of -5 from row 5 of a bottom-up DIB runs bottom to top: upside down.
    clear();
    StretchDIBits(dc, 0, 0, 7, 5, 0, 5, 7, -5, d.bits.data(), d.header(), DIB_RGB_COLORS, SRCCOPY);
    // Destination row 0 shows picture row 4, and row 4 shows picture row 0.
    expectPixels([&](int x, int y) { return x < 7 && y < 5 ? p.at(x, 4 - y) : kBackground; },
                 "upside down");
}

TEST_F(StretchDIBitsTest, ClipsToTheSurfaceThePaintAreaAndTheSource) {
    const Picture p = makePicture(7, 5, 8);
    const Dib d = encode(p, kFormats[8], true);
    // Partly off the top-left and the bottom-right corners.
    EXPECT_EQ(StretchDIBits(dc, -2, -1, 7, 5, 0, 0, 7, 5, d.bits.data(), d.header(), DIB_RGB_COLORS,
                            SRCCOPY),
              5);
    EXPECT_EQ(StretchDIBits(dc, kWidth - 3, kHeight - 2, 7, 5, 0, 0, 7, 5, d.bits.data(),
                            d.header(), DIB_RGB_COLORS, SRCCOPY),
              5);
    // Completely outside: nothing to draw, not a failure.
    EXPECT_EQ(StretchDIBits(dc, 100, 100, 7, 5, 0, 0, 7, 5, d.bits.data(), d.header(),
                            DIB_RGB_COLORS, SRCCOPY),
              5);
    // One comparison covers the three calls above. At the top left 5 x 4 pixels remain, starting
    // with source pixel (2, 1); at the bottom right 3 x 2 remain, starting with source pixel (0,
    // 0).
    expectPixels(
        [&](int x, int y) {
            if (x < 5 && y < 4) return p.at(x + 2, y + 1);
            if (x >= kWidth - 3 && y >= kHeight - 2)
                return p.at(x - (kWidth - 3), y - (kHeight - 2));
            return kBackground;
        },
        "edges");

    // A source rectangle reaching past the DIB leaves those destination pixels alone.
    clear();
    StretchDIBits(dc, 0, 0, 7, 5, -2, 0, 7, 5, d.bits.data(), d.header(), DIB_RGB_COLORS, SRCCOPY);
    // Source columns -2 and -1 do not exist, so destination columns 0 and 1 keep the background.
    // The rest is not stretched to fill the gap: column 2 shows source column 0.
    expectPixels(
        [&](int x, int y) { return x >= 2 && x < 7 && y < 5 ? p.at(x - 2, y) : kBackground; },
        "source past its left edge");

    // Inside WM_PAINT only the invalid part changes.
    clear();
    // Drawing through GetDC does not validate anything, so an update region left from creation
    // could still be pending. Emptying it here makes the rectangle below the whole invalid area.
    ValidateRect(hwnd, nullptr);
    r.handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        PAINTSTRUCT ps;
        HDC paintDc = BeginPaint(h, &ps);
        // Asks for the full 7 x 5 picture on purpose, so that only the clipping of the paint
        // context can limit what appears.
        StretchDIBits(paintDc, 0, 0, 7, 5, 0, 0, 7, 5, d.bits.data(), d.header(), DIB_RGB_COLORS,
                      SRCCOPY);
        EndPaint(h, &ps);
        return 0;
    };
    // Right and bottom are exclusive, so this is just the two pixels (1, 1) and (2, 1).
    RECT part{1, 1, 3, 2};
    InvalidateRect(hwnd, &part, FALSE);
    // Has WM_PAINT handled before it returns, so the pixels can be checked at once without a
    // message loop.
    UpdateWindow(hwnd);
    expectPixels([&](int x, int y) { return x >= 1 && x < 3 && y == 1 ? p.at(x, y) : kBackground; },
                 "paint area");
}

TEST_F(StretchDIBitsTest, ColourTableEntriesPastTheUsedCountAreBlack) {
    // The colour table must follow the header without a gap, as StretchDIBits is given only the
    // header's address.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = 3;
    // One row, stored top-down.
    info.header.biHeight = -1;
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biClrUsed = 2;
    // RGBQUAD lists blue first, so this entry is the colour 0x102030 and the next one 0x405060.
    info.colours[0] = RGBQUAD{0x30, 0x20, 0x10, 0};
    info.colours[1] = RGBQUAD{0x60, 0x50, 0x40, 0};
    // The row is three pixels long; the fourth byte only pads it to four.
    const uint8_t indexes[4] = {1, 0, 5, 0};  // 5 is past the table
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 1, 0, 0, 3, 1, indexes,
                            reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY),
              1);
    EXPECT_EQ(HostGetClientPixel(hwnd, 0, 0), 0x405060u);
    EXPECT_EQ(HostGetClientPixel(hwnd, 1, 0), 0x102030u);
    // Black differs from the 0x111111 background, so this shows that the pixel was drawn and not
    // skipped.
    EXPECT_EQ(HostGetClientPixel(hwnd, 2, 0), 0u);
}

TEST_F(StretchDIBitsTest, RefusesBadInputAndDrawsNothing) {
    const Picture p = makePicture(7, 5, 8);
    const Dib good = encode(p, kFormats[7], false);  // 24 bpp
    // Each variant is a copy of the good DIB with one header field changed, so a refusal can be
    // put down to that field alone.
    auto withHeader = [&](auto change) {
        Dib d = good;
        change(*reinterpret_cast<BITMAPINFOHEADER*>(d.info.data()));
        return d;
    };
    const Dib badDepth = withHeader([](BITMAPINFOHEADER& h) { h.biBitCount = 2; });
    const Dib rle = withHeader([](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE8; });
    const Dib bitfields24 = withHeader([](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS; });
    const Dib noWidth = withHeader([](BITMAPINFOHEADER& h) { h.biWidth = 0; });
    const Dib noHeight = withHeader([](BITMAPINFOHEADER& h) { h.biHeight = 0; });
    // 12 is the size of the older BITMAPCOREHEADER.
    const Dib coreHeader = withHeader([](BITMAPINFOHEADER& h) { h.biSize = 12; });
    // The cases hold plain pointers into the DIBs above, which therefore have to stay alive and
    // unresized until the loop is done.
    struct Case {
        const char* name;
        HDC dc;
        const void* bits;
        const BITMAPINFO* info;
        UINT usage;
        DWORD rop;
        int destWidth;
    } cases[] = {
        {"null bits", dc, nullptr, good.header(), DIB_RGB_COLORS, SRCCOPY, 7},
        {"null header", dc, good.bits.data(), nullptr, DIB_RGB_COLORS, SRCCOPY, 7},
        {"2 bpp", dc, good.bits.data(), badDepth.header(), DIB_RGB_COLORS, SRCCOPY, 7},
        {"run-length", dc, good.bits.data(), rle.header(), DIB_RGB_COLORS, SRCCOPY, 7},
        {"bit fields at 24 bpp", dc, good.bits.data(), bitfields24.header(), DIB_RGB_COLORS,
         SRCCOPY, 7},
        {"width 0", dc, good.bits.data(), noWidth.header(), DIB_RGB_COLORS, SRCCOPY, 7},
        {"height 0", dc, good.bits.data(), noHeight.header(), DIB_RGB_COLORS, SRCCOPY, 7},
        {"core header", dc, good.bits.data(), coreHeader.header(), DIB_RGB_COLORS, SRCCOPY, 7},
        {"palette indexes", dc, good.bits.data(), good.header(), DIB_PAL_COLORS, SRCCOPY, 7},
        {"other raster operation", dc, good.bits.data(), good.header(), DIB_RGB_COLORS, SRCPAINT,
         7},
        {"bad device context", reinterpret_cast<HDC>(0x4444), good.bits.data(), good.header(),
         DIB_RGB_COLORS, SRCCOPY, 7},
        {"no destination width", dc, good.bits.data(), good.header(), DIB_RGB_COLORS, SRCCOPY, 0},
    };
    // Apart from the listed fields the call is the same each time, and 0 is the return value for a
    // refusal. A blit that is valid but clipped away returns its row count instead, as the
    // clipping test checks.
    for (const Case& c : cases) {
        EXPECT_EQ(
            StretchDIBits(c.dc, 0, 0, c.destWidth, 5, 0, 0, 7, 5, c.bits, c.info, c.usage, c.rop),
            0)
            << c.name;
    }
    // Checked once after the loop, because any pixel drawn by one of the refused calls would still
    // be there.
    expectPixels([](int, int) { return kBackground; }, "after refused calls");
    // The pattern operations need no source.
    EXPECT_EQ(
        StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 2, 2, nullptr, nullptr, DIB_RGB_COLORS, WHITENESS), 2);
    // The last pixel of the 2 x 2 area, so the fill covered it to its corner.
    EXPECT_EQ(HostGetClientPixel(hwnd, 1, 1), 0xFFFFFFu);
}

}  // namespace
