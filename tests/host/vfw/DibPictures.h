// Packed DIBs for the video layer's tests, written independently of the layer: a picture of
// 0x00RRGGBB pixels (top row first) encoded at a given depth and row order.
#pragma once

#include <host/dib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace dibtest {

// Colours every depth below holds exactly (5-bit channels widen 0x84 back to 0x84).
inline constexpr DWORD kColours[8] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00,
                                      0x0000FF, 0xFFFF00, 0x840084, 0x00FFFF};

struct Picture {
    int width = 0, height = 0;
    std::vector<DWORD> pixels;
    DWORD at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline Picture pattern(int width, int height, int colours = 8) {
    Picture p{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.pixels.push_back(kColours[(x + 3 * y) % colours]);
    return p;
}

inline size_t stride(int width, int bits) {
    return ((size_t(width) * bits + 31) / 32) * 4;
}

// Header, colour table (2^bits entries at 8 bits or fewer, kColours first) and bits in one block.
struct PackedDib {
    std::vector<uint8_t> bytes;
    size_t bitsOffset = 0;
    BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(bytes.data()); }
    BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(bytes.data()); }
    uint8_t* bits() { return bytes.data() + bitsOffset; }
};

inline PackedDib encode(const Picture& p, int bits, bool topDown) {
    PackedDib d;
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = p.width;
    h.biHeight = topDown ? -p.height : p.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(stride(p.width, bits) * p.height);
    d.bytes.resize(sizeof h);
    std::memcpy(d.bytes.data(), &h, sizeof h);
    if (bits <= 8) {
        for (int i = 0; i < (1 << bits); ++i) {
            DWORD c = i < 8 ? kColours[i] : 0x5A5A5A;
            const uint8_t q[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0};
            d.bytes.insert(d.bytes.end(), q, q + 4);
        }
    }
    d.bitsOffset = d.bytes.size();
    const size_t rowBytes = stride(p.width, bits);
    d.bytes.resize(d.bitsOffset + rowBytes * p.height, 0);
    for (int y = 0; y < p.height; ++y) {
        uint8_t* out = d.bytes.data() + d.bitsOffset + (topDown ? y : p.height - 1 - y) * rowBytes;
        for (int x = 0; x < p.width; ++x) {
            const DWORD c = p.at(x, y);
            const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            int index = 0;
            while (index < 7 && kColours[index] != c) ++index;
            switch (bits) {
                case 1:
                    out[x / 8] |= static_cast<uint8_t>((index & 1) << (7 - x % 8));
                    break;
                case 4:
                    out[x / 2] |= static_cast<uint8_t>(index << (x % 2 ? 0 : 4));
                    break;
                case 8:
                    out[x] = static_cast<uint8_t>(index);
                    break;
                case 16: {
                    uint32_t v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                    out[2 * x] = uint8_t(v);
                    out[2 * x + 1] = uint8_t(v >> 8);
                    break;
                }
                case 24:
                    out[3 * x] = uint8_t(b);
                    out[3 * x + 1] = uint8_t(g);
                    out[3 * x + 2] = uint8_t(r);
                    break;
                case 32: {
                    uint32_t v = c | 0xAB000000u;  // the top byte means nothing
                    std::memcpy(out + 4 * x, &v, 4);
                    break;
                }
            }
        }
    }
    return d;
}

// Pixel (x, y), counted from the top, of a 24- or 32-bit BI_RGB picture.
inline DWORD pixelAt(const BITMAPINFOHEADER& h, const uint8_t* bits, int x, int y) {
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const int row = h.biHeight < 0 ? y : height - 1 - y;
    const uint8_t* p = bits + row * stride(h.biWidth, h.biBitCount) + x * (h.biBitCount / 8);
    return DWORD(p[2]) << 16 | DWORD(p[1]) << 8 | p[0];
}

}  // namespace dibtest
