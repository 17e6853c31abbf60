// Image storage of bitmap records.
//
// Callers allocate records themselves and often hand the kernel one that was never initialised
// or that is a byte copy of another. The registry maps every live storage block to its size and
// the record it was filled into, so garbage is never freed or read, and filling a record releases
// only storage that belongs to that record.
#include "BitmapStorage.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <unordered_map>

namespace kr {
namespace {

// Allocates, checks, releases and moves the pixel storage behind records. allocateImage registers
// each block it hands out, holdsImage compares a record's fields with that registration before
// pixels are touched, and releaseImage frees a block only if its entry was still there to remove.
// Ownership is tied to the record's address, so a filled record has to be moved with installImage;
// a plain copy does not own its storage. The mutex protects the table during a single call, not
// the records themselves.
struct StorageEntry {
    size_t size;
    const KrBitmap* owner;
};

class StorageRegistry {
  public:
    void add(void* block, size_t size, const KrBitmap* owner) {
        std::lock_guard lock(mutex_);
        entries_[block] = StorageEntry{size, owner};
    }
    // Lookup and erase share one lock, so when two callers release the same block only one gets
    // true and goes on to free it.
    bool remove(void* block) {
        std::lock_guard lock(mutex_);
        return entries_.erase(block) == 1;
    }
    // Copies the entry out, since a reference into the map could go stale once the lock is
    // dropped.
    bool find(const void* block, StorageEntry& entry) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(const_cast<void*>(block));
        if (it == entries_.end()) return false;
        entry = it->second;
        return true;
    }
    void setOwner(void* block, const KrBitmap* owner) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(block);
        if (it != entries_.end()) it->second.owner = owner;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<void*, StorageEntry> entries_;
};

StorageRegistry& registry() {
    static StorageRegistry* instance = new StorageRegistry;  // outlives every static record
    return *instance;
}

bool ownsStorage(const KrBitmap& bitmap) {
    if (bitmap.signature != KR_BITMAP_SIGNATURE || !(bitmap.flags & KR_BITMAP_ALLOCATED) ||
        bitmap.storage == nullptr)
        return false;
    StorageEntry entry;
    return registry().find(bitmap.storage, entry) && entry.owner == &bitmap;
}

}  // namespace

bool validDepth(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            return true;
        default:
            return false;
    }
}

bool paletteDepth(int32_t bitsPerPixel) {
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8;
}

// Rounds a row's bits up to whole words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes.
uint64_t strideFor(int64_t width, int32_t bitsPerPixel) {
    if (width <= 0 || width > INT32_MAX || !validDepth(bitsPerPixel)) return 0;
    return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) + 31) / 32 * 4;
}

void clearRecord(KrBitmap& bitmap) {
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.signature = KR_BITMAP_SIGNATURE;
    bitmap.recordSize = sizeof(KrBitmap);
}

int32_t allocateImage(KrBitmap& bitmap, int32_t width, int32_t height, int32_t bitsPerPixel,
                      int32_t rowOrder) {
    if (width <= 0 || height <= 0 || !validDepth(bitsPerPixel) ||
        (rowOrder != KR_ROWS_BOTTOM_UP && rowOrder != KR_ROWS_TOP_DOWN))
        return KR_INVALID_PARAM;
    uint64_t stride = strideFor(width, bitsPerPixel);
    uint64_t imageBytes = stride * static_cast<uint64_t>(height);
    // The product above cannot wrap before this test: even a stride of 4 * INT32_MAX times the
    // largest height stays below 2^64.
    if (stride > INT32_MAX || imageBytes > kMaxImageBytes) return KR_INVALID_PARAM;

    // Palette room is reserved at every depth, so the bits sit at one fixed offset, which
    // holdsImage checks for.
    size_t blockSize = kPaletteBytes + static_cast<size_t>(imageBytes);
    auto* block = static_cast<uint8_t*>(calloc(1, blockSize));
    if (block == nullptr) return KR_NO_MEMORY;
    registry().add(block, blockSize, &bitmap);

    clearRecord(bitmap);
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = bitsPerPixel;
    bitmap.bytesPerLine = static_cast<int32_t>(stride);
    bitmap.rowOrder = rowOrder;
    bitmap.paletteSize = paletteDepth(bitsPerPixel) ? 1 << bitsPerPixel : 0;
    bitmap.flags = KR_BITMAP_ALLOCATED;
    bitmap.imageSize = imageBytes;
    bitmap.storage = block;
    bitmap.palette = reinterpret_cast<RGBQUAD*>(block);
    bitmap.bits = block + kPaletteBytes;
    return KR_OK;
}

// Does not ask who owns the block, so a byte copy of a filled record passes for as long as the
// block is live.
bool holdsImage(const KrBitmap* bitmap) {
    if (bitmap == nullptr || bitmap->signature != KR_BITMAP_SIGNATURE ||
        !(bitmap->flags & KR_BITMAP_ALLOCATED) || bitmap->storage == nullptr)
        return false;
    const KrBitmap& b = *bitmap;
    uint64_t stride = strideFor(b.width, b.bitsPerPixel);
    // A negative bytesPerLine becomes a huge unsigned value here and cannot equal the stride.
    if (stride == 0 || b.height <= 0 || static_cast<uint64_t>(b.bytesPerLine) != stride ||
        b.imageSize != stride * static_cast<uint64_t>(b.height) ||
        (b.rowOrder != KR_ROWS_BOTTOM_UP && b.rowOrder != KR_ROWS_TOP_DOWN))
        return false;
    int32_t maxPalette = paletteDepth(b.bitsPerPixel) ? 1 << b.bitsPerPixel : 0;
    if (b.paletteSize < 0 || b.paletteSize > maxPalette) return false;
    auto* block = static_cast<uint8_t*>(b.storage);
    if (reinterpret_cast<uint8_t*>(b.palette) != block || b.bits != block + kPaletteBytes)
        return false;
    StorageEntry entry;
    // The fields can agree with each other and still describe more rows than the block has; the
    // registered size settles that.
    return registry().find(block, entry) && entry.size >= kPaletteBytes + b.imageSize;
}

void releaseImage(KrBitmap& bitmap) {
    // The entry goes before the memory does: after free, another thread could be given the same
    // address and register it, and a late erase would drop that new entry.
    if (bitmap.signature == KR_BITMAP_SIGNATURE && bitmap.storage != nullptr &&
        registry().remove(bitmap.storage))
        free(bitmap.storage);
    clearRecord(bitmap);
}

void releaseOwnedImage(KrBitmap& bitmap) {
    if (ownsStorage(bitmap))
        releaseImage(bitmap);
    else
        clearRecord(bitmap);
}

void installImage(KrBitmap& destination, KrBitmap& source) {
    // Without this, the final clearRecord would empty the record that was meant to be kept.
    if (&destination == &source) return;
    if (ownsStorage(destination)) releaseImage(destination);
    destination = source;
    if (destination.storage != nullptr) registry().setOwner(destination.storage, &destination);
    // Drops the second pointer to the block, so a LocalBitmap destroyed afterwards finds nothing
    // to free.
    clearRecord(source);
}

}  // namespace kr
