// Palettes for pictures: choosing one from a picture's own colours, and mapping a picture onto a
// palette with error-diffusion dithering.
#pragma once

#include <krkrn10n.h>

#include <vector>

#include "PixelRows.h"

namespace kr {

// At most maxColours entries: exactly the picture's colours when there are no more than that,
// otherwise a median cut of them. Throws std::bad_alloc.
std::vector<RGBQUAD> choosePalette(const BgrImage& image, int maxColours);

// Writes the picture into target (a palette record of the same size) as indices of the first
// `count` palette entries, with Floyd-Steinberg dithering. A colour the palette holds maps to
// it exactly. Throws std::bad_alloc.
void ditherToPalette(const BgrImage& image, const RGBQUAD* palette, int count, KrBitmap& target);

}  // namespace kr
