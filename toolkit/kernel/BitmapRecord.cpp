// The bitmap record's own operations: initialise, allocate, free, copy, palette and pixels.
#include <krkrn10n.h>
#include <string.h>

#include "BitmapStorage.h"
#include "PixelRows.h"

using kr::holdsImage;
using kr::LocalBitmap;

// Fills, copies and releases bitmap records and gives access to their palette and pixels.
// Operations that produce an image build it in a local record first and install it into the
// caller's record as the last step, so an error return comes before the caller's record is
// touched. The pixel functions check the record and the coordinates together, let the kernel's row
// lookup deal with row order, and then decode or encode by depth. Reading a colour is built on
// reading a pixel value.
extern "C" int32_t KrBitmapInit(KrBitmap* bitmap, int32_t width, int32_t height,
                                int32_t bitsPerPixel) {
    if (bitmap == nullptr) return KR_INVALID_PARAM;
    // Only all three zeros together ask for an empty record; a single zero goes on to
    // allocateImage with the other sizes.
    if (width == 0 && height == 0 && bitsPerPixel == 0) {
        kr::releaseOwnedImage(*bitmap);
        return KR_OK;
    }
    LocalBitmap image;
    int32_t result = kr::allocateImage(image.get(), width, height, bitsPerPixel, KR_ROWS_BOTTOM_UP);
    if (result != KR_OK) return result;
    image.installInto(*bitmap);
    return KR_OK;
}

extern "C" int32_t KrBitmapAllocate(KrBitmap* bitmap, int32_t width, int32_t height,
                                    int32_t bitsPerPixel, int32_t rowOrder) {
    if (bitmap == nullptr) return KR_INVALID_PARAM;
    LocalBitmap image;
    int32_t result = kr::allocateImage(image.get(), width, height, bitsPerPixel, rowOrder);
    if (result != KR_OK) return result;
    image.installInto(*bitmap);
    return KR_OK;
}

extern "C" int32_t KrBitmapFree(KrBitmap* bitmap) {
    if (bitmap == nullptr) return KR_INVALID_PARAM;
    kr::releaseImage(*bitmap);
    return KR_OK;
}

extern "C" int32_t KrBitmapCopy(KrBitmap* destination, const KrBitmap* source) {
    if (destination == nullptr || !holdsImage(source)) return KR_INVALID_PARAM;
    // Tested after holdsImage, so copying an empty record onto itself is still KR_INVALID_PARAM.
    if (destination == source) return KR_OK;
    LocalBitmap copy;
    int32_t result = kr::allocateImage(copy.get(), source->width, source->height,
                                       source->bitsPerPixel, source->rowOrder);
    if (result != KR_OK) return result;
    // One block copy is enough because the new image was allocated with the same size, depth and
    // row order, so its rows lie in the same places.
    memcpy(copy->bits, source->bits, source->imageSize);
    memcpy(copy->palette, source->palette, kr::kPaletteBytes);
    // The source may use fewer entries than its depth allows, for example 16 at 8 bits after
    // KrBitmapSetPalette, so the count is carried over separately.
    copy->paletteSize = source->paletteSize;
    copy->xPelsPerMeter = source->xPelsPerMeter;
    copy->yPelsPerMeter = source->yPelsPerMeter;
    copy.installInto(*destination);
    return KR_OK;
}

extern "C" int32_t KrBitmapSetPalette(KrBitmap* bitmap, const RGBQUAD* colours, int32_t count) {
    if (!holdsImage(bitmap) || colours == nullptr || !kr::paletteDepth(bitmap->bitsPerPixel) ||
        count < 1 || count > (1 << bitmap->bitsPerPixel))
        return KR_INVALID_PARAM;
    memcpy(bitmap->palette, colours, static_cast<size_t>(count) * sizeof(RGBQUAD));
    // Blackens all entries after the new ones: a count of 10 clears the other 246. Pixels keep
    // their indexes, so one with index 10 or more now shows black.
    memset(bitmap->palette + count, 0, static_cast<size_t>(256 - count) * sizeof(RGBQUAD));
    bitmap->paletteSize = count;
    return KR_OK;
}

namespace {

// holdsImage comes first so that width and height are read only from a record that passed it.
bool insideImage(const KrBitmap* bitmap, int32_t x, int32_t y) {
    return holdsImage(bitmap) && x >= 0 && y >= 0 && x < bitmap->width && y < bitmap->height;
}

}  // namespace

extern "C" uint8_t* KrBitmapRow(const KrBitmap* bitmap, int32_t y) {
    // Column 0 stands in for x, as only the row number is in question.
    if (!insideImage(bitmap, 0, y)) return nullptr;
    return kr::rowAt(*bitmap, y);
}

extern "C" int32_t KrBitmapGetPixel(const KrBitmap* bitmap, int32_t x, int32_t y, uint32_t* value) {
    if (!insideImage(bitmap, x, y) || value == nullptr) return KR_INVALID_PARAM;
    const uint8_t* row = kr::rowAt(*bitmap, y);
    switch (bitmap->bitsPerPixel) {
        // The leftmost pixel is the top bit: x = 10 is in byte 1, shifted right by 5.
        case 1:
            *value = (row[x >> 3] >> (7 - (x & 7))) & 1;
            break;
        case 4:
            *value = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
            break;
        case 8:
            *value = row[x];
            break;
        // Bit 15 is unused but callers may write pixels directly, so it is masked off to keep the
        // value within 0x7FFF.
        case 16:
            *value = (row[2 * x] | (row[2 * x + 1] << 8)) & 0x7FFF;
            break;
        case 24:
            *value = row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
            break;
        default:
            memcpy(value, row + 4 * x, 4);
            break;
    }
    return KR_OK;
}

extern "C" int32_t KrBitmapSetPixel(KrBitmap* bitmap, int32_t x, int32_t y, uint32_t value) {
    if (!insideImage(bitmap, x, y)) return KR_INVALID_PARAM;
    int32_t bpp = bitmap->bitsPerPixel;
    // Refuses values the depth cannot hold, such as 16 at 4 bits, so the narrowing casts below
    // lose nothing. At 32 bits any value is accepted.
    if ((kr::paletteDepth(bpp) && value >= (1u << bpp)) || (bpp == 16 && value > 0x7FFF) ||
        (bpp == 24 && value > 0xFFFFFF))
        return KR_INVALID_PARAM;
    uint8_t* row = kr::rowAt(*bitmap, y);
    switch (bpp) {
        case 1: {
            // Selects the same bit KrBitmapGetPixel reads: x = 10 gives 0x20, which is bit 5.
            uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
            row[x >> 3] = static_cast<uint8_t>(value ? row[x >> 3] | mask : row[x >> 3] & ~mask);
            break;
        }
        // Two pixels share a byte, so the neighbour's half is kept. Writing 9 over 0xAB gives 0xA9
        // at odd x and 0x9B at even x.
        case 4:
            row[x >> 1] = static_cast<uint8_t>((x & 1) ? (row[x >> 1] & 0xF0) | value
                                                       : (row[x >> 1] & 0x0F) | (value << 4));
            break;
        case 8:
            row[x] = static_cast<uint8_t>(value);
            break;
        case 16:
            row[2 * x] = static_cast<uint8_t>(value);
            row[2 * x + 1] = static_cast<uint8_t>(value >> 8);
            break;
        case 24:
            row[3 * x] = static_cast<uint8_t>(value);
            row[3 * x + 1] = static_cast<uint8_t>(value >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(value >> 16);
            break;
        // Stores the whole word, including the fourth byte that colours ignore; memcpy needs no
        // alignment of the row pointer.
        default:
            memcpy(row + 4 * x, &value, 4);
            break;
    }
    return KR_OK;
}

extern "C" int32_t KrBitmapGetColour(const KrBitmap* bitmap, int32_t x, int32_t y,
                                     uint32_t* colour) {
    uint32_t value = 0;
    int32_t result = KrBitmapGetPixel(bitmap, x, y, &value);
    // A successful read also proves that bitmap holds an image, so its depth and palette can be
    // used below. colour is checked here because KrBitmapGetPixel only sees the local value.
    if (result != KR_OK || colour == nullptr) return KR_INVALID_PARAM;
    switch (bitmap->bitsPerPixel) {
        case 1:
        case 4:
        case 8: {
            // The value is below 2 to the power of the depth, so it stays inside the 256 entries
            // even when it is past paletteSize.
            const RGBQUAD& c = bitmap->palette[value];
            *colour = c.rgbBlue | (c.rgbGreen << 8) | (c.rgbRed << 16);
            break;
        }
        case 16:
            *colour = kr::widen5(value & 31) | (kr::widen5((value >> 5) & 31) << 8) |
                      (kr::widen5((value >> 10) & 31) << 16);
            break;
        // Drops the fourth byte of a 32-bit pixel: 0xFF102030 becomes 0x102030. A 24-bit value
        // passes unchanged.
        default:
            *colour = value & 0xFFFFFF;
            break;
    }
    return KR_OK;
}
