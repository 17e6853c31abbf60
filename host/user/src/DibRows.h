// Whole rows of 24- and 32-bit DIB pixels converted to a surface's 0x00RRGGBB pixels, with the
// widest vector instructions the processor has (chosen once, at the first call). Every variant
// gives the same pixels as converting one pixel at a time. Callable from any thread.
#pragma once

#include <host/types.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>

namespace host::user {

// `count` blue-green-red byte triples from `source` into `destination`. Reads exactly
// 3 * count bytes.
void convertBgr24Row(const uint8_t* source, uint32_t* destination, size_t count);

// `count` blue-green-red-unused pixels from `source` into `destination`; the unused byte
// becomes 0. Reads exactly 4 * count bytes; `source` need not be aligned.
void convertBgrx32Row(const uint8_t* source, uint32_t* destination, size_t count);

inline int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The source index a destination pixel samples: its centre mapped onto the source span.
inline int64_t sampleIndex(int64_t destOffset, int64_t srcStart, int64_t srcExtent,
                           int64_t destExtent) {
    return srcStart + floorDiv((2 * destOffset + 1) * srcExtent, 2 * destExtent);
}

// The rectangle a drawing call's position and signed extents span (negative extents mirror).
inline RECT spanRect(int x, int y, int w, int h) {
    return RECT{std::min(x, x + w), std::min(y, y + h), std::max(x, x + w), std::max(y, y + h)};
}

}  // namespace host::user
