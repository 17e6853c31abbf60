// Whole rows of 24- and 32-bit DIB pixels converted to a surface's 0x00RRGGBB pixels, with the
// widest vector instructions the processor has (chosen once, at the first call). Every variant
// gives the same pixels as converting one pixel at a time. Callable from any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace host::user {

// `count` blue-green-red byte triples from `source` into `destination`. Reads exactly
// 3 * count bytes.
void convertBgr24Row(const uint8_t* source, uint32_t* destination, size_t count);

// `count` blue-green-red-unused pixels from `source` into `destination`; the unused byte
// becomes 0. Reads exactly 4 * count bytes; `source` need not be aligned.
void convertBgrx32Row(const uint8_t* source, uint32_t* destination, size_t count);

}  // namespace host::user
