// Where things are in a device-independent bitmap: the colour table, the rows, the bits, and
// whether a header describes a picture whose sizes can be trusted.
#pragma once

#include <host/dib.h>

#include <cstddef>
#include <cstdint>

namespace host::vfw::dib {

// The largest picture the layer handles: bigger headers are taken as garbage, not as pictures.
constexpr uint64_t kMaxImageBytes = uint64_t{1} << 31;

// A header of 40 to 124 bytes (compressed kinds: up to 1 MB with the codec's data) with a
// positive width, a non-zero height and, for the uncompressed kinds, rows that fit
// kMaxImageBytes.
bool plausible(const BITMAPINFOHEADER& h);

// BI_RGB at 1, 4, 8, 16, 24 or 32 bits.
bool isRgb(const BITMAPINFOHEADER& h);
// What StretchDIBits draws: BI_RGB, or BI_BITFIELDS at 16 and 32 bits.
bool isDrawable(const BITMAPINFOHEADER& h);

// Colour table entries that follow the header: biClrUsed (at most 2^bits), or 2^bits when it is 0
// at 8 bits or fewer.
uint32_t colourEntries(const BITMAPINFOHEADER& h);
// The header, the BI_BITFIELDS masks of a 40-byte header and the colour table.
size_t formatBytes(const BITMAPINFOHEADER& h);

size_t rowBytes(int32_t width, int bitCount);
int32_t rowCount(const BITMAPINFOHEADER& h);
// The bytes of an uncompressed picture's rows.
size_t imageBytes(const BITMAPINFOHEADER& h);

// A four-character code with its letters in upper case: codes compare so.
DWORD upperCode(DWORD code);

// The YUV layouts of uncompressed pictures, told by their code in biCompression (letters in
// either case). Planar ones store rows of the picture's width, chroma planes of half the width
// and height rounded up; every one stores the top row first, whatever the sign of biHeight.
enum class YuvLayout { None, I420, Yv12, Nv12, Yuy2, Uyvy };
YuvLayout yuvLayout(const BITMAPINFOHEADER& h);
// The bytes of such a picture; 0 for YuvLayout::None.
size_t yuvImageBytes(YuvLayout layout, int32_t width, int32_t height);

// Where the planes of a YUV picture are, in the order the FFmpeg libraries keep them (Y, U, V
// for the planar layouts, Y then interleaved UV for NV12, one plane for the packed ones), with
// the bytes from one row to the next. False for other layouts, and for packed ones of an odd
// width.
bool yuvPlanes(const BITMAPINFOHEADER& h, const void* bits, uint8_t* planes[4], int strides[4]);

// The bits of a packed DIB: right after its header, masks and colour table.
inline const uint8_t* bitsOf(const BITMAPINFOHEADER* h) {
    return reinterpret_cast<const uint8_t*>(h) + formatBytes(*h);
}

}  // namespace host::vfw::dib
