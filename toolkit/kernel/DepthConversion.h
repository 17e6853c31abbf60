// Changing the colour depth of one bitmap record.
#pragma once

#include <krkrn10n.h>

namespace kr {

// Converts the record in place to bitsPerPixel, which must be 16, 24 or 32 (direct colour) or
// 1, 4 or 8 (a palette from the picture's own colours, dithered). A record already at that
// depth stays as it is. The record keeps its size, row order and resolution. KR_OK or
// KR_NO_MEMORY; on failure the record is unchanged.
int32_t convertDepth(KrBitmap& bitmap, int32_t bitsPerPixel);

}  // namespace kr
