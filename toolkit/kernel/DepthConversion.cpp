// Depth conversion of a record: direct colour row by row, palette depths through a palette
// chosen from the picture.
#include "DepthConversion.h"

#include <string.h>

#include <new>
#include <vector>

#include "BitmapStorage.h"
#include "ColourQuantiser.h"
#include "PixelRows.h"

namespace kr {
namespace {

// Converts a record to another depth by filling a second record and moving it over the first.
// convertDepth chooses the route: direct colour targets go row by row through 24-bit pixels, a
// deeper palette keeps the indices, and other palette targets get a chosen palette and dithering.
// The helpers expect a target already allocated at the source's size, and their std::bad_alloc
// becomes KR_NO_MEMORY. The source is only read until installInto, so an error return leaves it as
// it was.
int32_t toDirect(const KrBitmap& source, KrBitmap& target) {
    std::vector<uint8_t> row(static_cast<size_t>(source.width) * 3);
    for (int32_t y = 0; y < source.height; ++y) {
        decodeRowBgr(source, y, row.data());
        encodeRowBgr(target, y, row.data());
    }
    return KR_OK;
}

// A palette image whose palette fits the deeper depth keeps its indices and palette.
void widenIndices(const KrBitmap& source, KrBitmap& target) {
    std::vector<uint8_t> indices(static_cast<size_t>(source.width));
    for (int32_t y = 0; y < source.height; ++y) {
        decodeRowIndices(source, y, indices.data());
        encodeRowIndices(target, y, indices.data());
    }
    memcpy(target.palette, source.palette, kPaletteBytes);
    // Stays at the source's count, so a 4-bit picture with 16 entries becomes an 8-bit one that
    // still has 16.
    target.paletteSize = source.paletteSize;
}

void toPalette(const KrBitmap& source, KrBitmap& target) {
    BgrImage image = decodeImage(source);
    std::vector<RGBQUAD> palette = choosePalette(image, 1 << target.bitsPerPixel);
    memset(target.palette, 0, kPaletteBytes);
    memcpy(target.palette, palette.data(), palette.size() * sizeof(RGBQUAD));
    target.paletteSize = static_cast<int32_t>(palette.size());
    // The palette has to be in the target by now, because the dithering reads it from there.
    ditherToPalette(image, target.palette, target.paletteSize, target);
}

}  // namespace

int32_t convertDepth(KrBitmap& bitmap, int32_t bitsPerPixel) {
    if (bitmap.bitsPerPixel == bitsPerPixel) return KR_OK;
    LocalBitmap converted;
    int32_t result =
        allocateImage(converted.get(), bitmap.width, bitmap.height, bitsPerPixel, bitmap.rowOrder);
    if (result != KR_OK) return result;
    converted->xPelsPerMeter = bitmap.xPelsPerMeter;
    converted->yPelsPerMeter = bitmap.yPelsPerMeter;
    try {
        if (!paletteDepth(bitsPerPixel))
            toDirect(bitmap, converted.get());
        else if (paletteDepth(bitmap.bitsPerPixel) && bitsPerPixel > bitmap.bitsPerPixel)
            widenIndices(bitmap, converted.get());
        else
            toPalette(bitmap, converted.get());
    } catch (const std::bad_alloc&) {
        // Leaving here destroys converted, which releases the partly filled image.
        return KR_NO_MEMORY;
    }
    converted.installInto(bitmap);
    return KR_OK;
}

}  // namespace kr
