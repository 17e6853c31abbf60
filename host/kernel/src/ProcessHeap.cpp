// The process heap: malloc blocks with a small header that remembers the requested size.
#include <host/kernel.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "AllocationLimit.h"

namespace {

// Odd, so it can never equal a handle of the handle table (those are multiples of four).
constexpr uintptr_t kProcessHeapValue = 0x48500001;
// Marks a live block; cleared on free, which catches a pointer that never came from HeapAlloc or
// was already freed (as far as reading the header can tell).
constexpr uint64_t kLiveMagic = 0x4b52484541504c56ull;

// 16 bytes keep the caller's block aligned as malloc's.
struct alignas(16) BlockHeader {
    size_t size;
    uint64_t magic;
};
static_assert(sizeof(BlockHeader) == 16);

bool isProcessHeap(HANDLE heap) {
    return reinterpret_cast<uintptr_t>(heap) == kProcessHeapValue;
}

BlockHeader* headerOf(LPCVOID mem) {
    auto* header = reinterpret_cast<BlockHeader*>(const_cast<void*>(mem)) - 1;
    return header->magic == kLiveMagic ? header : nullptr;
}

void* userPointer(BlockHeader* header) {
    return header + 1;
}

// Bytes the caller may use without moving the block.
size_t capacityOf(BlockHeader* header) {
    return malloc_usable_size(header) - sizeof(BlockHeader);
}

}  // namespace

extern "C" HANDLE GetProcessHeap(void) {
    return reinterpret_cast<HANDLE>(kProcessHeapValue);
}

extern "C" LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    if (!isProcessHeap(hHeap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (dwBytes > host::kMaxAllocation) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + dwBytes));
    if (!header) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    header->size = dwBytes;
    header->magic = kLiveMagic;
    void* mem = userPointer(header);
    if (dwFlags & HEAP_ZERO_MEMORY) std::memset(mem, 0, dwBytes);
    return mem;
}

extern "C" LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
    if (!isProcessHeap(hHeap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    BlockHeader* header = lpMem ? headerOf(lpMem) : nullptr;
    if (!header) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwBytes > host::kMaxAllocation) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const size_t oldSize = header->size;
    if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) {
        if (dwBytes > capacityOf(header)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    } else {
        auto* moved =
            static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + dwBytes));
        if (!moved) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;  // the old block is untouched
        }
        header = moved;
    }
    header->size = dwBytes;
    auto* mem = static_cast<char*>(userPointer(header));
    if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > oldSize)
        std::memset(mem + oldSize, 0, dwBytes - oldSize);
    return mem;
}

extern "C" BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    if (!isProcessHeap(hHeap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpMem) return TRUE;
    BlockHeader* header = headerOf(lpMem);
    if (!header) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    header->magic = 0;
    std::free(header);
    return TRUE;
}

extern "C" SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
    if (!isProcessHeap(hHeap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<SIZE_T>(-1);
    }
    BlockHeader* header = lpMem ? headerOf(lpMem) : nullptr;
    if (!header) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<SIZE_T>(-1);
    }
    return header->size;
}
