// Reading a kernel bitmap record's pixels as colours.
#include "RecordPixels.h"

namespace krdis {

bool holdsImage(const KrBitmap* bitmap) {
    // The kernel checks the record against the storage it handed out, so a byte copy of a freed
    // record or an uninitialised one is refused here rather than read.
    return KrBitmapRow(bitmap, 0) != nullptr;
}

RecordPixels::RecordPixels(const KrBitmap& bitmap)
    : bits_(bitmap.bits),
      stride_(bitmap.bytesPerLine),
      height_(bitmap.height),
      bitsPerPixel_(bitmap.bitsPerPixel),
      topDown_(bitmap.rowOrder == KR_ROWS_TOP_DOWN) {
    // The record always has room for 256 entries; the kernel keeps those past paletteSize
    // black, and reads them as they are, as its DIBs do.
    const bool paletted = bitsPerPixel_ <= 8 && bitmap.palette != nullptr;
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD q = paletted ? bitmap.palette[i] : RGBQUAD{0, 0, 0, 0};
        palette_[i] = (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
    }
    // Repeating the top bits keeps full scale at full scale, as the kernel widens.
    for (uint32_t v = 0; v < 32; ++v) widen5_[v] = static_cast<uint8_t>((v << 3) | (v >> 2));
}

}  // namespace krdis
