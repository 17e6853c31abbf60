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

// The bits of a packed DIB: right after its header, masks and colour table.
inline const uint8_t* bitsOf(const BITMAPINFOHEADER* h) {
    return reinterpret_cast<const uint8_t*>(h) + formatBytes(*h);
}

}  // namespace host::vfw::dib
