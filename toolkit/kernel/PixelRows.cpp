// Row conversions between stored depths and 8-bit channels.
#include "PixelRows.h"

#include <string.h>

#include "BitmapStorage.h"

namespace kr {

// Writes one byte per pixel, width bytes in all; at other depths the output is left untouched.
void decodeRowIndices(const KrBitmap& bitmap, int32_t y, uint8_t* indices) {
    const uint8_t* row = rowAt(bitmap, y);
    int32_t w = bitmap.width;
    switch (bitmap.bitsPerPixel) {
        case 1:
            // The leftmost pixel is the highest bit: x = 10 reads byte 1, bit 5.
            for (int32_t x = 0; x < w; ++x) indices[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
            break;
        case 4:
            for (int32_t x = 0; x < w; ++x)
                indices[x] = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
            break;
        case 8:
            memcpy(indices, row, static_cast<size_t>(w));
            break;
        default:
            break;
    }
}

void encodeRowIndices(KrBitmap& bitmap, int32_t y, const uint8_t* indices) {
    uint8_t* row = rowAt(bitmap, y);
    int32_t w = bitmap.width;
    switch (bitmap.bitsPerPixel) {
        case 1:
            // Pixels are OR-ed in below, so old bits must be cleared first; this also zeroes the
            // row's padding.
            memset(row, 0, static_cast<size_t>(bitmap.bytesPerLine));
            for (int32_t x = 0; x < w; ++x)
                row[x >> 3] |= static_cast<uint8_t>((indices[x] & 1) << (7 - (x & 7)));
            break;
        case 4:
            memset(row, 0, static_cast<size_t>(bitmap.bytesPerLine));
            // Masking to 4 bits keeps an oversized index from spilling into the neighbouring
            // pixel. Even x takes the high half of the byte.
            for (int32_t x = 0; x < w; ++x)
                row[x >> 1] |= static_cast<uint8_t>((indices[x] & 0x0F) << ((x & 1) ? 0 : 4));
            break;
        case 8:
            // Copies the pixels only, so any padding bytes keep their old content.
            memcpy(row, indices, static_cast<size_t>(w));
            break;
        default:
            break;
    }
}

void decodeRowBgr(const KrBitmap& bitmap, int32_t y, uint8_t* bgr) {
    const uint8_t* row = rowAt(bitmap, y);
    int32_t w = bitmap.width;
    switch (bitmap.bitsPerPixel) {
        case 1:
        case 4:
        case 8: {
            // Decode indices into the tail of the output, then expand forwards: index x sits at
            // 2w + x, which stays ahead of the 3 bytes written for pixel x.
            uint8_t* indices = bgr + 2 * static_cast<ptrdiff_t>(w);
            decodeRowIndices(bitmap, y, indices);
            // With w = 4 the indices sit at bytes 8 to 11. Pixel 3 writes bytes 9 to 11 and
            // overwrites its own index, but only after the lookup has used it. The buffer
            // therefore needs the full 3w bytes.
            for (int32_t x = 0; x < w; ++x) {
                const RGBQUAD& c = bitmap.palette[indices[x]];
                bgr[3 * x] = c.rgbBlue;
                bgr[3 * x + 1] = c.rgbGreen;
                bgr[3 * x + 2] = c.rgbRed;
            }
            break;
        }
        case 16:
            for (int32_t x = 0; x < w; ++x) {
                // The low byte comes first, and the top bit is ignored: 0x7C00 is red 31, which
                // widens to 255.
                uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
                bgr[3 * x] = widen5(v & 31);
                bgr[3 * x + 1] = widen5((v >> 5) & 31);
                bgr[3 * x + 2] = widen5((v >> 10) & 31);
            }
            break;
        case 24:
            memcpy(bgr, row, 3 * static_cast<size_t>(w));
            break;
        case 32:
            for (int32_t x = 0; x < w; ++x) {
                bgr[3 * x] = row[4 * x];
                bgr[3 * x + 1] = row[4 * x + 1];
                bgr[3 * x + 2] = row[4 * x + 2];
            }
            break;
        default:
            break;
    }
}

// Palette depths fall through to the default and leave the row unchanged; those rows are written
// with encodeRowIndices.
void encodeRowBgr(KrBitmap& bitmap, int32_t y, const uint8_t* bgr) {
    uint8_t* row = rowAt(bitmap, y);
    int32_t w = bitmap.width;
    switch (bitmap.bitsPerPixel) {
        case 16:
            for (int32_t x = 0; x < w; ++x) {
                // Rounds to the nearest 5-bit step: 128 gives (128 * 31 + 127) / 255 = 16. Blue
                // takes the low bits and the top bit stays 0.
                uint32_t v = narrow5(bgr[3 * x]) | (narrow5(bgr[3 * x + 1]) << 5) |
                             (narrow5(bgr[3 * x + 2]) << 10);
                row[2 * x] = static_cast<uint8_t>(v);
                row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            }
            break;
        case 24:
            memcpy(row, bgr, 3 * static_cast<size_t>(w));
            break;
        case 32:
            for (int32_t x = 0; x < w; ++x) {
                row[4 * x] = bgr[3 * x];
                row[4 * x + 1] = bgr[3 * x + 1];
                row[4 * x + 2] = bgr[3 * x + 2];
                row[4 * x + 3] = 0;
            }
            break;
        default:
            break;
    }
}

// The single allocation happens in resize, before any row is decoded. Rows are asked for from the
// top, so the result is top-down whatever the record's storage order.
BgrImage decodeImage(const KrBitmap& bitmap) {
    BgrImage image;
    image.resize(bitmap.width, bitmap.height);
    for (int32_t y = 0; y < bitmap.height; ++y) decodeRowBgr(bitmap, y, image.row(y));
    return image;
}

}  // namespace kr
