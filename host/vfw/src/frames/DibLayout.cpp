// Where things are in a device-independent bitmap.
#include "frames/DibLayout.h"

#include <climits>

namespace host::vfw::dib {
namespace {

// Checks bitmap headers and derives sizes and plane positions from their fields, keeping no state
// between calls. plausible() belongs first: the size functions do plain arithmetic on whatever the
// header says, and rowCount() relies on an INT_MIN height having been refused. Uncompressed
// pictures are measured through rowBytes() and imageBytes(); for YUV ones yuvLayout() picks the
// layout that yuvImageBytes() and yuvPlanes() work from.
constexpr DWORD kMinHeader = 40;
constexpr DWORD kMaxHeader = 124;
// A compressed format carries the codec's own data after its header (tables, parameter sets),
// counted in biSize.
constexpr DWORD kMaxCompressedHeader = 1u << 20;

// The first character lands in the lowest byte, so 'I', '4', '2', '0' gives 0x30323449. The
// uint8_t casts keep a negative char from spreading its sign into the upper bytes, and constexpr
// lets the result serve as a case label.
constexpr DWORD code(char a, char b, char c, char d) {
    return DWORD(uint8_t(a)) | DWORD(uint8_t(b)) << 8 | DWORD(uint8_t(c)) << 16 |
           DWORD(uint8_t(d)) << 24;
}

bool validDepth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

bool plausible(const BITMAPINFOHEADER& h) {
    const bool uncompressed = h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS;
    if (h.biSize < kMinHeader || h.biSize > (uncompressed ? kMaxHeader : kMaxCompressedHeader))
        return false;
    // INT_MIN has no positive 32-bit form, so it must be refused before rowCount() negates the
    // height below.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN) return false;
    if (uncompressed) {
        if (!validDepth(h.biBitCount)) return false;
        uint64_t bytes = uint64_t{rowBytes(h.biWidth, h.biBitCount)} * uint64_t(rowCount(h));
        if (bytes > kMaxImageBytes) return false;
    }
    // YUV pictures are measured by their layout, not by biBitCount, which is not checked for them.
    const YuvLayout yuv = yuvLayout(h);
    if (yuv != YuvLayout::None && (h.biWidth > 65536 || rowCount(h) > 65536 ||
                                   yuvImageBytes(yuv, h.biWidth, rowCount(h)) > kMaxImageBytes))
        return false;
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
        // A count of 0 or one beyond the depth means a full table: at 4 bits, biClrUsed 0 or 300
        // gives 16, while 10 gives 10.
        uint32_t full = 1u << h.biBitCount;
        return h.biClrUsed == 0 || h.biClrUsed > full ? full : h.biClrUsed;
    }
    // Above 8 bits a table is only a hint for palette devices; keep it bounded.
    return h.biClrUsed > 256 ? 256 : h.biClrUsed;
}

size_t formatBytes(const BITMAPINFOHEADER& h) {
    size_t bytes = h.biSize;
    // Only a 40-byte header has its masks after it. Larger ones hold them within biSize, so
    // counting 12 more bytes there would misplace the colour table and the bits.
    if (h.biCompression == BI_BITFIELDS && h.biSize == kMinHeader) bytes += 3 * sizeof(DWORD);
    return bytes + colourEntries(h) * sizeof(RGBQUAD);
}

size_t rowBytes(int32_t width, int bitCount) {
    // Rounds the row's bits up to whole 32-bit units: 5 pixels at 24 bits are 120 bits, so 4 units
    // or 16 bytes.
    return ((static_cast<size_t>(width) * static_cast<size_t>(bitCount) + 31) / 32) * 4;
}

int32_t rowCount(const BITMAPINFOHEADER& h) {
    return h.biHeight < 0 ? -h.biHeight : h.biHeight;
}

size_t imageBytes(const BITMAPINFOHEADER& h) {
    return rowBytes(h.biWidth, h.biBitCount) * static_cast<size_t>(rowCount(h));
}

DWORD upperCode(DWORD code) {
    DWORD out = 0;
    for (int i = 0; i < 4; ++i) {
        DWORD c = (code >> (8 * i)) & 0xFF;
        // Only a to z change, so digits and other bytes compare as they are.
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        out |= c << (8 * i);
    }
    return out;
}

YuvLayout yuvLayout(const BITMAPINFOHEADER& h) {
    switch (upperCode(h.biCompression)) {
        case code('I', '4', '2', '0'):
        case code('I', 'Y', 'U', 'V'):
            return YuvLayout::I420;
        case code('Y', 'V', '1', '2'):
            return YuvLayout::Yv12;
        case code('N', 'V', '1', '2'):
            return YuvLayout::Nv12;
        case code('Y', 'U', 'Y', '2'):
            return YuvLayout::Yuy2;
        case code('U', 'Y', 'V', 'Y'):
            return YuvLayout::Uyvy;
        default:
            return YuvLayout::None;
    }
}

size_t yuvImageBytes(YuvLayout layout, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const size_t w = static_cast<size_t>(width), rows = static_cast<size_t>(height);
    // Each chroma plane rounds both sides up: a 5 x 3 picture has planes of 3 x 2, so 15 + 2 * 6 =
    // 27 bytes in all.
    const size_t chroma = ((w + 1) / 2) * ((rows + 1) / 2);
    switch (layout) {
        case YuvLayout::I420:
        case YuvLayout::Yv12:
        case YuvLayout::Nv12:
            return w * rows + 2 * chroma;
        case YuvLayout::Yuy2:
        case YuvLayout::Uyvy:
            return w * 2 * rows;
        case YuvLayout::None:
            break;
    }
    return 0;
}

bool yuvPlanes(const BITMAPINFOHEADER& h, const void* bits, uint8_t* planes[4], int strides[4]) {
    const YuvLayout layout = yuvLayout(h);
    if (layout == YuvLayout::None || h.biWidth <= 0 || rowCount(h) <= 0) return false;
    // The const goes only because planes holds writable pointers. Nothing is written here, and a
    // caller with read-only bits must not write through them.
    auto* base = static_cast<uint8_t*>(const_cast<void*>(bits));
    const int width = h.biWidth;
    const size_t lumaBytes = static_cast<size_t>(width) * static_cast<size_t>(rowCount(h));
    const int chromaWidth = (width + 1) / 2;
    const size_t chromaBytes = static_cast<size_t>(chromaWidth) * ((rowCount(h) + 1) / 2);
    // Entries a layout does not use stay null with stride 0. The early return above leaves both
    // arrays untouched.
    for (int i = 0; i < 4; ++i) {
        planes[i] = nullptr;
        strides[i] = 0;
    }
    switch (layout) {
        case YuvLayout::I420:
        case YuvLayout::Yv12: {
            uint8_t* first = base + lumaBytes;
            uint8_t* second = first + chromaBytes;
            planes[0] = base;
            // YV12 stores V before U, so the pointers swap to give Y, U, V either way.
            planes[1] = layout == YuvLayout::I420 ? first : second;
            planes[2] = layout == YuvLayout::I420 ? second : first;
            strides[0] = width;
            strides[1] = strides[2] = chromaWidth;
            return true;
        }
        case YuvLayout::Nv12:
            planes[0] = base;
            planes[1] = base + lumaBytes;
            strides[0] = width;
            // U and V alternate within a row, so an odd width needs a longer stride than luma: 6
            // bytes for width 5.
            strides[1] = 2 * chromaWidth;
            return true;
        case YuvLayout::Yuy2:
        case YuvLayout::Uyvy:
            // Rows of two bytes a pixel hold no half pair: the converters would write past them.
            if (width % 2 != 0) return false;
            planes[0] = base;
            strides[0] = 2 * width;
            return true;
        case YuvLayout::None:
            break;
    }
    return false;
}

}  // namespace host::vfw::dib
