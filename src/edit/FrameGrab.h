// One edit-mode frame decompressed into a kernel bitmap.
#pragma once

#include <host/vfw.h>
#include <krkrn10n.h>

namespace kmm {

// The bits of a packed DIB as frame readers lay it out: after the 40-byte header and, at
// palette depths, a full colour table (biClrUsed is not consulted).
inline BYTE* packedDibBits(BITMAPINFOHEADER* header) {
    size_t table = header->biBitCount <= 8 ? (size_t{1} << header->biBitCount) * 4 : 0;
    return reinterpret_cast<BYTE*>(header) + 40 + table;
}

// Reads `frame` through `frameReader` and fills `bitmap` with it in the codec's default format.
// 0 when the frame cannot be read, else the kernel's result.
int32_t frameToBitmap(PGETFRAME frameReader, int32_t frame, KrBitmap* bitmap);

}  // namespace kmm
