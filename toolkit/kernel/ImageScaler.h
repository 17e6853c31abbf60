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

// The instruction sets the scaler has loops for. Best is chosen once, from what the processor
// has; every set gives the same bytes.
enum class ScalerInstructions { Best, Baseline, Avx2 };

// Whether this processor can run the scaler's loops for `instructions`.
bool scalerCanUse(ScalerInstructions instructions);

// Scales source into destination, both with `channels` (3 or 4) bytes per pixel. A solid image
// stays exactly its colour. false when memory for the work rows runs out. Callable from any
// thread.
bool scalePlane(const PixelPlane& source, const PixelPlane& destination, int channels,
                ScalerInstructions instructions = ScalerInstructions::Best);

}  // namespace kr
