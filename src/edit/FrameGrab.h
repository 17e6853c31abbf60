// One edit-mode frame decompressed into a kernel bitmap.
#pragma once

#include <host/vfw.h>
#include <krkrn10n.h>

namespace kmm {

// Reads `frame` through `frameReader` and fills `bitmap` with it in the codec's default format.
// 0 when the frame cannot be read, else the kernel's result.
int32_t frameToBitmap(PGETFRAME frameReader, int32_t frame, KrBitmap* bitmap);

}  // namespace kmm
