// Image storage behind bitmap records: allocation, the registry of live storage, and the checks
// that decide whether a record may be read or released.
#pragma once

#include <krkrn10n.h>

#include <stddef.h>
#include <stdint.h>

namespace kr {

// Palette room at the start of every storage block; the bits follow it.
constexpr size_t kPaletteBytes = 256 * sizeof(RGBQUAD);
// Largest image the kernel makes, so that every size fits a DIB's 32-bit fields with room for
// the header and colour table.
constexpr uint64_t kMaxImageBytes = 0x7FFFF000u;

bool validDepth(int32_t bitsPerPixel);
bool paletteDepth(int32_t bitsPerPixel);  // 1, 4 or 8
// Row stride of a DIB: whole 32-bit words. 0 when width or depth is out of range.
uint64_t strideFor(int64_t width, int32_t bitsPerPixel);

// An empty record: signature set, no image.
void clearRecord(KrBitmap& bitmap);
// Gives a fresh record zero-filled storage; the record must not own storage. KR_OK,
// KR_INVALID_PARAM or KR_NO_MEMORY.
int32_t allocateImage(KrBitmap& bitmap, int32_t width, int32_t height, int32_t bitsPerPixel,
                      int32_t rowOrder);
// True when the record describes live kernel storage consistently, so its pixels may be read
// and written.
bool holdsImage(const KrBitmap* bitmap);
// Releases the record's storage if it is live kernel storage (whoever it was filled for) and
// empties the record.
void releaseImage(KrBitmap& bitmap);
// Releases the storage only when the registry says it was filled into this very record; a
// record that is garbage or a byte copy is just emptied.
void releaseOwnedImage(KrBitmap& bitmap);
// Moves a filled record into destination, releasing storage that destination itself held.
// source becomes empty.
void installImage(KrBitmap& destination, KrBitmap& source);

// Address of row y counted from the top.
inline uint8_t* rowAt(const KrBitmap& bitmap, int32_t y) {
    int32_t row = bitmap.rowOrder == KR_ROWS_TOP_DOWN ? y : bitmap.height - 1 - y;
    return bitmap.bits + static_cast<ptrdiff_t>(row) * bitmap.bytesPerLine;
}

// Owns a record under construction; releases it unless it was installed.
class LocalBitmap {
  public:
    LocalBitmap() { clearRecord(record_); }
    ~LocalBitmap() { releaseImage(record_); }
    LocalBitmap(const LocalBitmap&) = delete;
    LocalBitmap& operator=(const LocalBitmap&) = delete;
    KrBitmap& get() { return record_; }
    KrBitmap* operator->() { return &record_; }
    void installInto(KrBitmap& destination) { installImage(destination, record_); }

  private:
    KrBitmap record_;
};

}  // namespace kr
