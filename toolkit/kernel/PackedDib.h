// Reading and writing the packed DIB form, shared by the DIB operations and BMP files.
#pragma once

#include <krkrn10n.h>

#include <stddef.h>
#include <stdint.h>

namespace kr {

// Fills a fresh record from a DIB header. headerAvailable is how many bytes may be read from
// header on (SIZE_MAX when unknown). bits is where the pixel rows start, or null when they follow
// the masks and colour table; bitsAvailable is how many bytes may be read there (SIZE_MAX when
// unknown, ignored when bits is null). KR_OK, KR_BAD_FORMAT (including data shorter than the
// header says), KR_INVALID_PARAM or KR_NO_MEMORY.
int32_t readDib(KrBitmap& bitmap, const uint8_t* header, size_t headerAvailable,
                const uint8_t* bits, size_t bitsAvailable);

// The DIB the kernel writes: a 40-byte BI_RGB header, 2^bits colour table entries at 8 bits or
// fewer, bottom-up rows.
size_t dibColourTableBytes(const KrBitmap& bitmap);
size_t dibSize(const KrBitmap& bitmap);
void writeDib(const KrBitmap& bitmap, uint8_t* out, bool withSizeImage);

}  // namespace kr
