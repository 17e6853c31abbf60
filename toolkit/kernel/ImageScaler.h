// Separable scaling of 8-bit-per-channel pixel rows: area averaging along an axis that shrinks,
// bilinear interpolation along one that grows.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kr {

// Rows of interleaved 8-bit channels. top is the first (top) row; stride is the signed distance
// from one row to the next below it, so bottom-up storage has a negative stride.
struct PixelPlane {
    uint8_t* top;
    ptrdiff_t stride;
    int32_t width;
    int32_t height;
};

// Scales source into destination, both with `channels` (3 or 4) bytes per pixel. A solid image
// stays exactly its colour. false when memory for the work rows runs out.
bool scalePlane(const PixelPlane& source, const PixelPlane& destination, int channels);

}  // namespace kr
