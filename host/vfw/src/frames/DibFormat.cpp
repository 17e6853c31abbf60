/*
 * Translates between bitmap format records and the numbers needed to walk their pixels.
 * measureUncompressed() checks a record and fills a layout from it, while makeOutputFormat()
 * builds a plain RGB record; both take their row length from dibStride(). The layout's palette
 * points into the format's own bytes, so the format must stay alive and unchanged while the layout
 * is used.
 */
#include "frames/DibFormat.h"

#include <algorithm>
#include <cstring>

namespace host::vfw {

namespace {

// Some writers name plain RGB by a four-character code.
constexpr uint32_t kFourccDib = 0x20424944;  // 'DIB '
constexpr uint32_t kFourccRgb = 0x20424752;  // 'RGB '
constexpr int32_t kMaxDimension = 65536;

}  // namespace

// Checks only that the fixed header fits; biSize and the other fields are still unchecked.
const BITMAPINFOHEADER* dibHeader(const VideoFormat& format) {
    if (format.size() < sizeof(BITMAPINFOHEADER)) return nullptr;
    return reinterpret_cast<const BITMAPINFOHEADER*>(format.data());
}

uint32_t dibStride(int32_t width, uint16_t bitCount) {
    // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, which round up to 3 words,
    // or 12 bytes. The product is 64-bit so that wide rows do not overflow.
    return static_cast<uint32_t>(((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4);
}

// On false the layout may already be partly filled, so use it only after true.
bool measureUncompressed(const VideoFormat& format, DibLayout& layout) {
    const BITMAPINFOHEADER* h = dibHeader(format);
    if (!h) return false;
    BITMAPINFOHEADER head;
    std::memcpy(&head, h, sizeof head);
    if (head.biSize < sizeof(BITMAPINFOHEADER) || head.biSize > format.size()) return false;
    uint32_t compression = head.biCompression;
    if (compression == kFourccDib || compression == kFourccRgb) compression = BI_RGB;
    const uint16_t bpp = head.biBitCount;
    if (compression == BI_RGB) {
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    } else if (compression == BI_BITFIELDS) {
        if (bpp != 16 && bpp != 32) return false;
    } else {
        return false;
    }
    // The height bound also makes the negation below safe from overflow.
    if (head.biWidth <= 0 || head.biWidth > kMaxDimension || head.biHeight == 0 ||
        head.biHeight < -kMaxDimension || head.biHeight > kMaxDimension)
        return false;
    layout = DibLayout{};
    layout.width = head.biWidth;
    layout.height = head.biHeight < 0 ? -head.biHeight : head.biHeight;
    layout.topDown = head.biHeight < 0;
    layout.bitCount = bpp;
    layout.compression = compression;
    layout.stride = dibStride(layout.width, bpp);
    layout.imageSize = static_cast<uint64_t>(layout.stride) * layout.height;
    if (layout.imageSize > kMaxImageBytes) return false;
    size_t tableAt = head.biSize;
    if (compression == BI_BITFIELDS) {
        // The masks follow a 40-byte header and sit inside the larger ones.
        size_t at = sizeof(BITMAPINFOHEADER);
        if (format.size() < at + 12) return false;
        std::memcpy(layout.masks, format.data() + at, 12);
        // With the 40-byte header the masks push the colour data on to offset 52.
        if (head.biSize == sizeof(BITMAPINFOHEADER)) tableAt += 12;
    }
    if (bpp <= 8) {
        uint32_t entries = head.biClrUsed ? head.biClrUsed : (1u << bpp);
        entries = std::min(entries, 1u << bpp);
        // A short record gives a short palette, not a failure: 104 bytes with a 40-byte header
        // leave room for 16 entries, even if 256 are declared.
        size_t avail = format.size() > tableAt ? (format.size() - tableAt) / sizeof(RGBQUAD) : 0;
        layout.paletteSize = static_cast<uint32_t>(std::min<size_t>(entries, avail));
        if (layout.paletteSize)
            layout.palette = reinterpret_cast<const RGBQUAD*>(format.data() + tableAt);
    }
    return true;
}

VideoFormat makeOutputFormat(int32_t width, int32_t height, uint16_t bitCount,
                             const RGBQUAD* palette, uint32_t paletteSize) {
    // Up to 8 bits the table has its full size, so an 8-bit format takes 40 + 256 * 4 = 1064
    // bytes. Entries the caller's palette does not cover stay zero, which is black.
    const uint32_t entries = bitCount <= 8 ? (1u << bitCount) : 0;
    VideoFormat out(sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD), 0);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bitCount;
    h.biCompression = BI_RGB;
    h.biSizeImage =
        static_cast<DWORD>(static_cast<uint64_t>(dibStride(width, bitCount)) * dibRows(height));
    h.biClrUsed = entries;
    std::memcpy(out.data(), &h, sizeof h);
    if (entries && palette)
        std::memcpy(out.data() + sizeof h, palette,
                    std::min(entries, paletteSize) * sizeof(RGBQUAD));
    return out;
}

}  // namespace host::vfw
