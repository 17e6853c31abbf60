// Drawing device-independent bitmaps onto a client surface: every uncompressed depth, both row
// orders, mirroring, nearest-pixel scaling and clipping; YUV pictures through the overlay.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "DibRows.h"
#include "WindowSystem.h"
#include "YuvOverlay.h"

using namespace host::user;

namespace {

// One colour channel of a packed pixel: mask it, shift right by shift, and a value bits wide
// remains. All zero means the channel is absent.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

Channel channelFor(uint32_t mask) {
    Channel c;
    c.mask = mask;
    // Must come before the shift: a zero mask has 32 trailing zeros, and shifting a 32-bit value
    // by 32 is undefined.
    if (!mask) return c;
    c.shift = std::countr_zero(mask);
    // For 0x03E0 the shift is 5, the shifted mask is 0x1F with 27 leading zeros, and bits is 5.
    c.bits = 32 - std::countl_zero(mask >> c.shift);
    return c;
}

// Widens an n-bit value to 8 bits by repeating its bits, so full scale stays full scale.
uint32_t widen(uint32_t v, int bits) {
    if (bits <= 0) return 0;
    // Wider channels keep their top 8 bits.
    if (bits >= 8) return (v >> (bits - 8)) & 0xFF;
    uint32_t out = 0;
    int have = 0;
    // Five-bit 0x10 becomes 10000 10000 after two rounds, with have at 10; dropping the low 2 bits
    // gives 10000100, or 0x84. Likewise 0x1F gives 0xFF.
    while (have < 8) {
        out = (out << bits) | v;
        have += bits;
    }
    return (out >> (have - 8)) & 0xFF;
}

// A checked description of the source picture. Width and height are positive, with the row order
// kept in bottomUp; palette entries are 0x00RRGGBB. The pixel memory is borrowed from the caller,
// not owned.
struct DibSource {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    bool bottomUp = true;
    size_t stride = 0;
    const uint8_t* bits = nullptr;
    uint32_t palette[256] = {};
    Channel red, green, blue;
};

bool parseDib(const BITMAPINFO* info, const void* bits, DibSource& d) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // INT_MIN is refused because it has no positive counterpart, so the negation that yields the
    // height would overflow.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == INT_MIN)
        return false;
    const int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    const bool bitfields = h.biCompression == BI_BITFIELDS;
    // Bit fields are accepted for 16 and 32 bits alone; other depths must be BI_RGB.
    if (h.biCompression != BI_RGB && !(bitfields && (bpp == 16 || bpp == 32))) return false;

    d.width = h.biWidth;
    d.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    d.bottomUp = h.biHeight > 0;
    d.bitCount = bpp;
    // Rows are padded to a multiple of 4 bytes. A 24-bit row of 5 pixels has 120 bits: (120 + 31)
    // / 32 is 4 words, so 16 bytes. The cast makes the product size_t, which keeps wide pictures
    // from overflowing int.
    d.stride = ((static_cast<size_t>(d.width) * bpp + 31) / 32) * 4;
    d.bits = static_cast<const uint8_t*>(bits);

    const auto* base = reinterpret_cast<const uint8_t*>(info);
    const uint8_t* table = base + h.biSize;
    if (bitfields) {
        // Version 4 and 5 headers carry the masks; a plain header is followed by them.
        DWORD masks[3];
        // 52 bytes is the 40-byte plain header plus three 4-byte masks. The masks are copied with
        // memcpy because the caller's memory need not be aligned for DWORD.
        if (h.biSize >= 52) {
            std::memcpy(masks, base + 40, sizeof(masks));
        } else {
            std::memcpy(masks, table, sizeof(masks));
            table += sizeof(masks);
        }
        d.red = channelFor(masks[0]);
        d.green = channelFor(masks[1]);
        d.blue = channelFor(masks[2]);
    } else if (bpp == 16) {
        // Plain 16-bit pixels are 5-5-5. Plain 32-bit pixels get no masks at all, and the zero red
        // mask is what convertsByRow and readPixel test for.
        d.red = channelFor(0x7C00);
        d.green = channelFor(0x03E0);
        d.blue = channelFor(0x001F);
    }
    if (bpp <= 8) {
        const DWORD full = 1u << bpp;
        // Zero means a full table. The cap keeps an oversized count from running past the palette,
        // which holds 256 entries. Entries beyond a short table stay 0, so pixels that use them
        // come out black.
        const DWORD used = h.biClrUsed == 0 ? full : std::min<DWORD>(h.biClrUsed, full);
        for (DWORD i = 0; i < used; ++i) {
            RGBQUAD q;
            std::memcpy(&q, table + i * sizeof(RGBQUAD), sizeof(q));
            d.palette[i] = (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
        }
    }
    return true;
}

// Yields 0x00RRGGBB. A channel with no mask has zero bits, so widen makes it 0.
uint32_t fromChannels(const DibSource& d, uint32_t v) {
    return (widen((v & d.red.mask) >> d.red.shift, d.red.bits) << 16) |
           (widen((v & d.green.mask) >> d.green.shift, d.green.bits) << 8) |
           widen((v & d.blue.mask) >> d.blue.shift, d.blue.bits);
}

// Expects x within the picture's width and row at the start of a stored row. Returns 0x00RRGGBB,
// the format the surface holds.
uint32_t readPixel(const DibSource& d, const uint8_t* row, int x) {
    switch (d.bitCount) {
        case 1:
            // The leftmost pixel is the highest bit: x = 10 reads byte 1, bit 5.
            return d.palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
        case 4:
            // Even columns are in the high half of the byte, odd ones in the low half.
            return d.palette[(x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4];
        case 8:
            return d.palette[row[x]];
        case 16:
            return fromChannels(d, uint32_t(row[2 * x]) | (uint32_t(row[2 * x + 1]) << 8));
        case 24: {
            const uint8_t* p = row + 3 * static_cast<size_t>(x);
            return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        default: {
            const uint8_t* p = row + 4 * static_cast<size_t>(x);
            // With masks the whole 32-bit value is decoded; without them the bytes are blue,
            // green, red, and the fourth is ignored.
            if (d.red.mask) {
                uint32_t v;
                std::memcpy(&v, p, 4);
                return fromChannels(d, v);
            }
            return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
    }
}

// 24-bit and plain 32-bit DIBs (what movies hold) are converted a row at a time; bit fields
// and palettes take the per-pixel path, which the row converters must match pixel for pixel.
bool convertsByRow(const DibSource& d) {
    return d.bitCount == 24 || (d.bitCount == 32 && !d.red.mask);
}

// Writes count pixels to out, starting with source column first. The caller keeps the span inside
// the source row and makes sure out has room.
void convertRow(const DibSource& d, const uint8_t* row, int first, int count, uint32_t* out) {
    const size_t bytes = static_cast<size_t>(d.bitCount / 8);
    if (d.bitCount == 24)
        convertBgr24Row(row + bytes * first, out, static_cast<size_t>(count));
    else
        convertBgrx32Row(row + bytes * first, out, static_cast<size_t>(count));
}

// Draws the destination rows from top to bottom. A destination row either takes source pixels
// in order (1:1 across, converted straight into the surface) or is gathered from the converted
// span of its source row; rows that repeat the source row above them are copied.
void drawByRows(const DibSource& dib, Surface& s, const RECT& area, const std::vector<int>& columns,
                const std::vector<int64_t>& sourceRows) {
    const int width = area.right - area.left;
    // lo and hi bound the source columns in use, so a row conversion covers just that span instead
    // of the full picture width.
    int lo = INT_MAX, hi = -1;
    bool everyColumn = true, inOrder = true;
    for (int i = 0; i < width; ++i) {
        const int c = columns[i];
        if (c < 0) {
            everyColumn = false;
            continue;
        }
        lo = std::min(lo, c);
        hi = std::max(hi, c);
        // A mirrored draw (9, 8, 7) or a stretched one (0, 0, 1) fails this test and has to be
        // gathered.
        if (c != columns[0] + i) inOrder = false;
    }
    if (hi < 0) return;  // no destination column has a source pixel
    // Gaps rule out direct conversion, which writes every pixel of the row.
    inOrder = inOrder && everyColumn;
    // Source column c lands at index c - lo. Direct conversion needs no buffer.
    std::vector<uint32_t> span(inOrder ? 0 : static_cast<size_t>(hi - lo + 1));
    int64_t previous = -1;  // the memory row of the destination row above
    for (LONG y = area.top; y < area.bottom; ++y) {
        const int64_t memoryRow = sourceRows[y - area.top];
        if (memoryRow < 0) {
            // This row was left untouched, so the next one must not be copied from it.
            previous = -1;
            continue;
        }
        uint32_t* dst = s.pixels.data() + static_cast<size_t>(y) * s.width + area.left;
        // The copy needs every column drawn: with gaps it would also bring down surface pixels
        // from the row above that this picture does not cover.
        if (memoryRow == previous && everyColumn) {
            std::memcpy(dst, dst - s.width, static_cast<size_t>(width) * sizeof(uint32_t));
            continue;
        }
        const uint8_t* src = dib.bits + static_cast<size_t>(memoryRow) * dib.stride;
        if (inOrder) {
            convertRow(dib, src, columns[0], width, dst);
        } else {
            // A repeated source row with gaps reaches this point too, and finds its pixels still
            // converted in span.
            if (memoryRow != previous) convertRow(dib, src, lo, hi - lo + 1, span.data());
            const uint32_t* from = span.data();
            if (everyColumn) {
                for (int i = 0; i < width; ++i) dst[i] = from[columns[i] - lo];
            } else {
                for (int i = 0; i < width; ++i)
                    if (columns[i] >= 0) dst[i] = from[columns[i] - lo];
            }
        }
        previous = memoryRow;
    }
}

// A YUV picture waits as the surface's pending picture (see YuvOverlay.h). One that hides the
// pending picture entirely replaces it; anything else lets the pending one be converted first.
bool drawYuv(Surface& s, const YuvLayout& layout, const void* bits, const YuvDraw& draw) {
    if (!s.allocate()) return false;
    try {
        // The overlay is created at the first YUV picture. Running out of memory becomes a false
        // result, so no exception leaves the C entry point from here.
        if (!s.overlay) s.overlay = std::make_shared<YuvOverlay>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    // This decision must precede keep, which installs the new picture: pixels of the old one that
    // stay visible have to reach the surface first.
    if (s.overlay->coveredBy(layout, draw))
        s.overlay->drop();
    else if (!s.materialize())
        return false;
    if (!s.overlay->keep(layout, bits, draw)) return false;
    // Damage is noted once the picture has been accepted, so a failed draw reports none.
    noteDamage(s, draw.area);
    return true;
}

}  // namespace

extern "C" int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc,
                             int ySrc, int SrcWidth, int SrcHeight, const void* lpBits,
                             const BITMAPINFO* lpbmi, UINT iUsage, DWORD rop) {
    // Other raster operations are refused before anything is touched. The two fills need neither
    // bits nor header, so those are checked for SRCCOPY alone.
    if (rop != SRCCOPY && rop != BLACKNESS && rop != WHITENESS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DibSource dib;
    YuvLayout yuv;
    const bool isYuv = rop == SRCCOPY && lpbmi && isYuvCompression(lpbmi->bmiHeader.biCompression);
    if (rop == SRCCOPY) {
        if (!lpBits || !lpbmi || iUsage != DIB_RGB_COLORS ||
            !(isYuv ? yuvLayoutOf(lpbmi->bmiHeader, yuv) : parseDib(lpbmi, lpBits, dib))) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    // An empty source or destination draws nothing and returns 0 without setting an error.
    if (DestWidth == 0 || DestHeight == 0 || SrcWidth == 0 || SrcHeight == 0) return 0;

    std::shared_ptr<Surface> surface;
    RECT clip;
    {
        // The kernel lock covers just the lookup. The shared pointer keeps the surface alive if
        // the context is released meanwhile, and pixel work then runs under the surface's own
        // mutex without holding up other window calls.
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        DeviceContext* dc = findDc(hdc);
        if (!dc) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        surface = dc->surface;
        clip = dc->clip;
    }
    const int lines = SrcHeight < 0 ? -SrcHeight : SrcHeight;

    std::lock_guard<std::mutex> guard(surface->mutex);
    Surface& s = *surface;
    RECT area = spanRect(xDest, yDest, DestWidth, DestHeight);
    RECT bounds{0, 0, s.width, s.height};
    // A draw that is clipped away completely still succeeds and returns its line count. Past this
    // point area is non-empty and inside both clip and surface, so the pixel loops need no bounds
    // checks on the destination.
    if (!IntersectRect(&area, &area, &clip) || !IntersectRect(&area, &area, &bounds)) return lines;
    if (isYuv) {
        const YuvDraw draw{xDest, yDest,    DestWidth, DestHeight, xSrc,
                           ySrc,  SrcWidth, SrcHeight, area};
        return drawYuv(s, yuv, lpBits, draw) ? lines : 0;
    }
    // A pending YUV picture has to be in the pixels before they are drawn over; otherwise its
    // later conversion could cover this drawing.
    if (!s.materialize()) return 0;

    if (rop != SRCCOPY) {
        const uint32_t fill = rop == WHITENESS ? 0x00FFFFFF : 0;
        for (LONG y = area.top; y < area.bottom; ++y) {
            uint32_t* row = s.pixels.data() + static_cast<size_t>(y) * s.width;
            std::fill(row + area.left, row + area.right, fill);
        }
        noteDamage(s, area);
        return lines;
    }

    // The source rectangle in top-first rows: a bottom-up DIB counts ySrc from its last row.
    const int64_t rowStart = dib.bottomUp ? int64_t(dib.height) - ySrc - SrcHeight : int64_t(ySrc);
    std::vector<int> columns(static_cast<size_t>(area.right - area.left));
    for (LONG x = area.left; x < area.right; ++x) {
        const int64_t sx = sampleIndex(x - xDest, xSrc, SrcWidth, DestWidth);
        // The mapping is worked out once and shared by all rows. It is measured from xDest, not
        // area.left, so clipping does not shift the picture. A column outside the source becomes
        // -1 and leaves its destination pixels alone.
        columns[x - area.left] = sx >= 0 && sx < dib.width ? static_cast<int>(sx) : -1;
    }
    std::vector<int64_t> sourceRows(static_cast<size_t>(area.bottom - area.top));
    for (LONG y = area.top; y < area.bottom; ++y) {
        // Rows are sampled top-first, then turned into memory rows. For a bottom-up DIB 100 rows
        // high with ySrc 10 and SrcHeight 20, rowStart is 70; top-first row 70 is memory row 29,
        // and row 89 is memory row 10.
        const int64_t v = sampleIndex(y - yDest, rowStart, SrcHeight, DestHeight);
        sourceRows[y - area.top] = v < 0 || v >= dib.height ? -1
                                   : dib.bottomUp           ? dib.height - 1 - v
                                                            : v;
    }
    if (convertsByRow(dib)) {
        drawByRows(dib, s, area, columns, sourceRows);
        noteDamage(s, area);
        return lines;
    }
    // Palettes and bit fields are decoded pixel by pixel, with the same maps and the same rule
    // that -1 means untouched.
    for (LONG y = area.top; y < area.bottom; ++y) {
        const int64_t memoryRow = sourceRows[y - area.top];
        if (memoryRow < 0) continue;
        const uint8_t* src = dib.bits + static_cast<size_t>(memoryRow) * dib.stride;
        uint32_t* dst = s.pixels.data() + static_cast<size_t>(y) * s.width;
        for (LONG x = area.left; x < area.right; ++x) {
            const int sx = columns[x - area.left];
            if (sx >= 0) dst[x] = readPixel(dib, src, sx);
        }
    }
    noteDamage(s, area);
    return lines;
}
