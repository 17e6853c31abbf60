// Kernel memory blocks: the allocator that the multimedia library and the kernel share, so a
// block allocated on one side can be freed on the other.
#include <krkrn10n.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// No object may be larger than PTRDIFF_MAX; refusing such sizes up front also keeps the C
// allocator (and sanitizer allocators) from treating them as a fatal request.
bool sizeAllowed(size_t size) {
    return size <= static_cast<size_t>(PTRDIFF_MAX);
}

// The platform's heap gives a real block for a request of 0 bytes; so do we, so that a
// successful result is never null.
size_t storedSize(size_t size) {
    return size == 0 ? 1 : size;
}

}  // namespace

extern "C" void* KrMemAlloc(size_t size) {
    if (!sizeAllowed(size)) return nullptr;
    return malloc(storedSize(size));
}

extern "C" void* KrMemAllocZeroed(size_t size, int32_t /*flag*/) {
    if (!sizeAllowed(size)) return nullptr;
    return calloc(1, storedSize(size));
}

extern "C" void* KrMemRealloc(void* block, size_t size) {
    if (!sizeAllowed(size)) return nullptr;
    // realloc to 0 bytes may free the block; keep a live block instead.
    return realloc(block, storedSize(size));
}

extern "C" void KrMemFree(void* block) {
    free(block);
}
