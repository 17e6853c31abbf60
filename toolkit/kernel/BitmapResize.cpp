// Resizing a bitmap record in place.
//
// 24- and 32-bit pixels are scaled where they are stored. Other depths go through full colour:
// 16-bit pixels are widened to 8 bits per channel and narrowed back; palette pictures are mapped
// back onto their own palette with dithering, so blends between entries stay visible as a mix
// rather than snapping to one entry.
#include <krkrn10n.h>
#include <string.h>

#include <new>

#include "BitmapStorage.h"
#include "ColourQuantiser.h"
#include "ImageScaler.h"
#include "PixelRows.h"

namespace {

kr::PixelPlane planeOf(const KrBitmap& bitmap) {
    ptrdiff_t stride = bitmap.bytesPerLine;
    if (bitmap.rowOrder == KR_ROWS_BOTTOM_UP) stride = -stride;
    return {kr::rowAt(bitmap, 0), stride, bitmap.width, bitmap.height};
}

kr::PixelPlane planeOf(kr::BgrImage& image) {
    return {image.pixels.data(), static_cast<ptrdiff_t>(image.stride()), image.width, image.height};
}

int32_t resizeThroughColour(const KrBitmap& source, KrBitmap& target) {
    kr::BgrImage in = kr::decodeImage(source);
    kr::BgrImage out;
    out.resize(target.width, target.height);
    if (!kr::scalePlane(planeOf(in), planeOf(out), 3)) return KR_NO_MEMORY;
    if (kr::paletteDepth(source.bitsPerPixel)) {
        // The palette stays; entries past paletteSize are not offered.
        int count = source.paletteSize > 0 ? source.paletteSize : 1;
        ditherToPalette(out, target.palette, count, target);
    } else {
        for (int32_t y = 0; y < out.height; ++y) kr::encodeRowBgr(target, y, out.row(y));
    }
    return KR_OK;
}

}  // namespace

extern "C" int32_t KrBitmapResize(KrBitmap* bitmap, int32_t width, int32_t height) {
    if (!kr::holdsImage(bitmap) || width <= 0 || height <= 0) return KR_INVALID_PARAM;
    if (width == bitmap->width && height == bitmap->height) return KR_OK;
    kr::LocalBitmap resized;
    int32_t result =
        kr::allocateImage(resized.get(), width, height, bitmap->bitsPerPixel, bitmap->rowOrder);
    if (result != KR_OK) return result;
    resized->xPelsPerMeter = bitmap->xPelsPerMeter;
    resized->yPelsPerMeter = bitmap->yPelsPerMeter;
    memcpy(resized->palette, bitmap->palette, kr::kPaletteBytes);
    resized->paletteSize = bitmap->paletteSize;
    try {
        int bpp = bitmap->bitsPerPixel;
        if (bpp == 24 || bpp == 32) {
            if (!kr::scalePlane(planeOf(*bitmap), planeOf(resized.get()), bpp / 8))
                return KR_NO_MEMORY;
        } else {
            result = resizeThroughColour(*bitmap, resized.get());
            if (result != KR_OK) return result;
        }
    } catch (const std::bad_alloc&) {
        return KR_NO_MEMORY;
    }
    resized.installInto(*bitmap);
    return KR_OK;
}
