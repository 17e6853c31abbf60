// Where things are in a device-independent bitmap.
#include "frames/DibLayout.h"

#include <climits>

namespace host::vfw::dib {
namespace {

constexpr DWORD kMinHeader = 40;
constexpr DWORD kMaxHeader = 124;
// A compressed format carries the codec's own data after its header (tables, parameter sets),
// counted in biSize.
constexpr DWORD kMaxCompressedHeader = 1u << 20;

bool validDepth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

bool plausible(const BITMAPINFOHEADER& h) {
    const bool uncompressed = h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS;
    if (h.biSize < kMinHeader || h.biSize > (uncompressed ? kMaxHeader : kMaxCompressedHeader))
        return false;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN) return false;
    if (uncompressed) {
        if (!validDepth(h.biBitCount)) return false;
        uint64_t bytes = uint64_t{rowBytes(h.biWidth, h.biBitCount)} * uint64_t(rowCount(h));
        if (bytes > kMaxImageBytes) return false;
    }
    return true;
}

bool isRgb(const BITMAPINFOHEADER& h) {
    return h.biCompression == BI_RGB && validDepth(h.biBitCount);
}

bool isDrawable(const BITMAPINFOHEADER& h) {
    return isRgb(h) ||
           (h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32));
}

uint32_t colourEntries(const BITMAPINFOHEADER& h) {
    if (h.biBitCount >= 1 && h.biBitCount <= 8) {
        uint32_t full = 1u << h.biBitCount;
        return h.biClrUsed == 0 || h.biClrUsed > full ? full : h.biClrUsed;
    }
    // Above 8 bits a table is only a hint for palette devices; keep it bounded.
    return h.biClrUsed > 256 ? 256 : h.biClrUsed;
}

size_t formatBytes(const BITMAPINFOHEADER& h) {
    size_t bytes = h.biSize;
    if (h.biCompression == BI_BITFIELDS && h.biSize == kMinHeader) bytes += 3 * sizeof(DWORD);
    return bytes + colourEntries(h) * sizeof(RGBQUAD);
}

size_t rowBytes(int32_t width, int bitCount) {
    return ((static_cast<size_t>(width) * static_cast<size_t>(bitCount) + 31) / 32) * 4;
}

int32_t rowCount(const BITMAPINFOHEADER& h) {
    return h.biHeight < 0 ? -h.biHeight : h.biHeight;
}

size_t imageBytes(const BITMAPINFOHEADER& h) {
    return rowBytes(h.biWidth, h.biBitCount) * static_cast<size_t>(rowCount(h));
}

}  // namespace host::vfw::dib
