// Device-independent bitmap formats as the frame readers see them: a BITMAPINFOHEADER and what
// follows it (colour masks, colour table), checked and measured.
#pragma once

#include <host/dib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::vfw {

// A video format as stored: the header and what follows it.
using VideoFormat = std::vector<uint8_t>;

// The largest picture a frame reader makes: 256 MB, more than an 8K frame at 32 bits.
constexpr uint64_t kMaxImageBytes = uint64_t{256} << 20;

struct DibLayout {
    int32_t width = 0;
    int32_t height = 0;  // rows, positive
    bool topDown = false;
    uint16_t bitCount = 0;
    uint32_t compression = 0;  // BI_RGB or BI_BITFIELDS for the formats measured here
    uint32_t stride = 0;       // bytes per row, a multiple of four
    uint64_t imageSize = 0;
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue for BI_BITFIELDS
    const RGBQUAD* palette = nullptr;
    uint32_t paletteSize = 0;  // entries present
};

// The header of a format, if there is room for one.
const BITMAPINFOHEADER* dibHeader(const VideoFormat& format);

// Measures an uncompressed format (BI_RGB, or BI_BITFIELDS at 16 or 32 bits); false when the
// format is not one or is out of bounds.
bool measureUncompressed(const VideoFormat& format, DibLayout& layout);

// The number of rows a DIB height gives (0 for the one height that has no positive form).
inline int32_t dibRows(int32_t height) {
    return height == INT32_MIN ? 0 : (height < 0 ? -height : height);
}

// The bytes per row of a DIB.
uint32_t dibStride(int32_t width, uint16_t bitCount);

// A packed-DIB output format: a 40-byte header of `bitCount` bits, BI_RGB, with a colour table
// of 2^bitCount entries for depths up to 8 taken from `palette` (zeros past its end).
VideoFormat makeOutputFormat(int32_t width, int32_t height, uint16_t bitCount,
                             const RGBQUAD* palette, uint32_t paletteSize);

}  // namespace host::vfw
