// Reading a kernel bitmap record's pixels as 0x00RRGGBB colours, row by row.
#pragma once

#include <krkrn10n.h>

#include <stddef.h>
#include <stdint.h>

namespace krdis {

// True when the record holds image data the kernel vouches for.
bool holdsImage(const KrBitmap* bitmap);

// Colours of a record that holds an image. Keeps a copy of the palette, so lookups need no
// conversion per pixel; the record must stay unchanged while this is in use.
class RecordPixels {
  public:
    explicit RecordPixels(const KrBitmap& bitmap);

    // Row y counted from the top, whatever the record's row order.
    const uint8_t* row(int32_t y) const {
        const int32_t stored = topDown_ ? y : height_ - 1 - y;
        return bits_ + static_cast<ptrdiff_t>(stored) * stride_;
    }
    uint32_t colour(const uint8_t* row, int32_t x) const {
        switch (bitsPerPixel_) {
            case 1:
                return palette_[(row[x >> 3] >> (7 - (x & 7))) & 1];
            case 4:
                return palette_[(x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4];
            case 8:
                return palette_[row[x]];
            case 16: {
                const uint32_t v = row[2 * x] | (uint32_t(row[2 * x + 1]) << 8);
                return (uint32_t(widen5_[(v >> 10) & 31]) << 16) |
                       (uint32_t(widen5_[(v >> 5) & 31]) << 8) | widen5_[v & 31];
            }
            case 24: {
                const uint8_t* p = row + 3 * static_cast<size_t>(x);
                return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            }
            default: {
                const uint8_t* p = row + 4 * static_cast<size_t>(x);
                return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            }
        }
    }

  private:
    const uint8_t* bits_;
    ptrdiff_t stride_;
    int32_t height_;
    int32_t bitsPerPixel_;
    bool topDown_;
    uint32_t palette_[256];
    uint8_t widen5_[32];
};

}  // namespace krdis
