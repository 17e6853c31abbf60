// Conversion of bitmap rows between their stored depth and 8-bit channels.
#pragma once

#include <krkrn10n.h>

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace kr {

// A whole picture as top-down blue-green-red rows, 3 bytes per pixel, no padding.
struct BgrImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    void resize(int32_t w, int32_t h) {
        width = w;
        height = h;
        pixels.assign(static_cast<size_t>(w) * 3 * static_cast<size_t>(h), 0);
    }
    size_t stride() const { return static_cast<size_t>(width) * 3; }
    uint8_t* row(int32_t y) { return pixels.data() + stride() * static_cast<size_t>(y); }
    const uint8_t* row(int32_t y) const {
        return pixels.data() + stride() * static_cast<size_t>(y);
    }
};

// 5-bit channel to 8 bits and back; the round trip gives back every 5-bit value.
inline uint8_t widen5(uint32_t v) {
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}
inline uint32_t narrow5(uint32_t v) {
    return (v * 31 + 127) / 255;
}

// Row y (from the top) as blue-green-red bytes, 3 per pixel. Palette depths look their indices
// up in the palette, 16 bits widen each channel, 32 bits drop the fourth byte.
void decodeRowBgr(const KrBitmap& bitmap, int32_t y, uint8_t* bgr);
// Writes row y of a 16-, 24- or 32-bit record from blue-green-red bytes; 32-bit pixels get 0 in
// their fourth byte.
void encodeRowBgr(KrBitmap& bitmap, int32_t y, const uint8_t* bgr);
// Row y of a palette record from one index byte per pixel, and back.
void encodeRowIndices(KrBitmap& bitmap, int32_t y, const uint8_t* indices);
void decodeRowIndices(const KrBitmap& bitmap, int32_t y, uint8_t* indices);

// The whole record as blue-green-red; throws std::bad_alloc.
BgrImage decodeImage(const KrBitmap& bitmap);

}  // namespace kr
