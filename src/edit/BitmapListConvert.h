// A new AVI movie from a list of the imaging kernel's bitmaps (K_MMConvertFromBitmapList).
#pragma once

#include <host/dib.h>
#include <krvid10n.h>

#include <cstdint>

namespace kmm {

// The stream's suggested buffer size for the first bitmap: width x height x bits per pixel / 8
// in 32-bit arithmetic, the division truncating.
int32_t suggestedBufferSize(int32_t width, int32_t height, int32_t bitsPerPixel);

// The percentage reported after frame `index` of `count` frames: index / count x 100, computed
// in floating point and truncated.
int32_t progressPercent(int32_t index, int32_t count);

}  // namespace kmm
