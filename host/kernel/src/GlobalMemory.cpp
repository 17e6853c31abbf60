// Global memory: fixed blocks (the handle is the pointer) and moveable blocks (the handle names
// an entry of our own table; GlobalLock gives the pointer and counts locks).
//
// Both kinds live in one registry behind a mutex, so a stale or made-up handle is found missing
// and fails with ERROR_INVALID_HANDLE instead of being dereferenced.
#include <host/kernel.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "AllocationLimit.h"

namespace {

// Values the platform gives that the shared headers do not name.
constexpr UINT kGmemDiscarded = 0x4000;
constexpr DWORD kErrorDiscarded = 157;
constexpr DWORD kErrorNotLocked = 158;

constexpr UINT kValidAllocFlags = 0x7F72;
constexpr UINT kMaxLockCount = GMEM_LOCKCOUNT;

// Moveable handles sit far above any user-space address (x86-64 user pointers stay below 2^57),
// so a handle can never be mistaken for a fixed block's pointer. Ids are never reused, so a
// freed handle stays invalid for good.
constexpr uintptr_t kMoveableHandleBase = uintptr_t{1} << 62;

struct MoveableBlock {
    void* data = nullptr;  // null: discarded (a zero-byte moveable block has no memory)
    size_t size = 0;
    UINT flags = 0;
    UINT lockCount = 0;
};

struct FixedBlock {
    size_t size = 0;
    UINT flags = 0;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, MoveableBlock> moveable;  // by handle value
    std::unordered_map<void*, uintptr_t> moveableByData;    // data pointer -> handle value
    std::unordered_map<void*, FixedBlock> fixed;            // by pointer (= handle)
    uint64_t nextId = 1;
};

Registry& registry() {
    // Never destroyed: blocks may be freed from other objects' static destructors.
    static Registry* r = new Registry;
    return *r;
}

uintptr_t valueOf(LPCVOID handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// Storage for `size` bytes; a zero-byte block still gets a unique pointer.
void* allocateStorage(size_t size, bool zero) {
    void* data = std::malloc(size ? size : 1);
    if (data && zero) std::memset(data, 0, size);
    return data;
}

// Resizes storage to `newSize`; with inPlaceOnly it fails rather than move the block. Returns
// the (possibly moved) storage or null, leaving the old storage intact on failure.
void* resizeStorage(void* data, size_t oldSize, size_t newSize, bool inPlaceOnly, bool zero) {
    void* result = data;
    if (inPlaceOnly) {
        if (newSize > malloc_usable_size(data)) return nullptr;
    } else {
        result = std::realloc(data, newSize ? newSize : 1);  // realloc(p, 0) would free p
        if (!result) return nullptr;
    }
    if (zero && newSize > oldSize)
        std::memset(static_cast<char*>(result) + oldSize, 0, newSize - oldSize);
    return result;
}

HGLOBAL allocateLocked(Registry& r, UINT flags, SIZE_T bytes) {
    const bool zero = flags & GMEM_ZEROINIT;
    if (!(flags & GMEM_MOVEABLE)) {
        void* data = allocateStorage(bytes, zero);
        if (!data) return nullptr;
        try {
            r.fixed.emplace(data, FixedBlock{bytes, flags});
        } catch (const std::bad_alloc&) {
            std::free(data);
            return nullptr;
        }
        return data;
    }
    MoveableBlock block;
    block.size = bytes;
    block.flags = flags;
    if (bytes) {
        block.data = allocateStorage(bytes, zero);
        if (!block.data) return nullptr;
    }
    uintptr_t handle = kMoveableHandleBase | (r.nextId++ << 4);
    try {
        r.moveable.emplace(handle, block);
        if (block.data) r.moveableByData.emplace(block.data, handle);
    } catch (const std::bad_alloc&) {
        r.moveable.erase(handle);
        std::free(block.data);
        return nullptr;
    }
    return reinterpret_cast<HGLOBAL>(handle);
}

HGLOBAL reallocMoveableLocked(Registry& r, uintptr_t handle, MoveableBlock& block, SIZE_T bytes,
                              UINT flags) {
    if (bytes == 0) {
        // A locked block keeps its memory (the caller's pointer stays valid) at size 0; an
        // unlocked one is discarded like a zero-byte allocation.
        if (block.lockCount == 0 && block.data) {
            r.moveableByData.erase(block.data);
            std::free(block.data);
            block.data = nullptr;
        }
        block.size = 0;
        return reinterpret_cast<HGLOBAL>(handle);
    }
    const bool zero = flags & GMEM_ZEROINIT;
    if (!block.data) {
        void* data = allocateStorage(bytes, zero);
        if (!data) return nullptr;
        try {
            r.moveableByData.emplace(data, handle);
        } catch (const std::bad_alloc&) {
            std::free(data);
            return nullptr;
        }
        block.data = data;
        block.size = bytes;
        return reinterpret_cast<HGLOBAL>(handle);
    }
    // A locked block moves only when the caller allows it with GMEM_MOVEABLE.
    const bool inPlaceOnly = block.lockCount > 0 && !(flags & GMEM_MOVEABLE);
    void* data = resizeStorage(block.data, block.size, bytes, inPlaceOnly, zero);
    if (!data) return nullptr;
    if (data != block.data) {
        auto node = r.moveableByData.extract(block.data);
        node.key() = data;
        r.moveableByData.insert(std::move(node));
        block.data = data;
    }
    block.size = bytes;
    return reinterpret_cast<HGLOBAL>(handle);
}

HGLOBAL reallocFixedLocked(Registry& r, void* data, FixedBlock& block, SIZE_T bytes, UINT flags) {
    // A fixed block grows in place unless GMEM_MOVEABLE lets it move to a new address.
    void* moved =
        resizeStorage(data, block.size, bytes, !(flags & GMEM_MOVEABLE), flags & GMEM_ZEROINIT);
    if (!moved) return nullptr;
    block.size = bytes;
    if (moved != data) {
        auto node = r.fixed.extract(data);
        node.key() = moved;
        r.fixed.insert(std::move(node));
    }
    return moved;
}

// GMEM_MODIFY: only the flags change. A fixed block given GMEM_MOVEABLE becomes moveable and
// gets a handle of its own.
HGLOBAL modifyLocked(Registry& r, HGLOBAL hMem, UINT flags) {
    uintptr_t value = valueOf(hMem);
    if (auto it = r.moveable.find(value); it != r.moveable.end()) {
        it->second.flags = (it->second.flags & ~GMEM_DISCARDABLE) | (flags & GMEM_DISCARDABLE);
        return hMem;
    }
    auto fixed = r.fixed.find(hMem);
    if (!(flags & GMEM_MOVEABLE)) return hMem;
    MoveableBlock block;
    block.data = hMem;
    block.size = fixed->second.size;
    block.flags = (fixed->second.flags | GMEM_MOVEABLE) & ~GMEM_DISCARDABLE;
    block.flags |= flags & GMEM_DISCARDABLE;
    uintptr_t handle = kMoveableHandleBase | (r.nextId++ << 4);
    try {
        r.moveable.emplace(handle, block);
        r.moveableByData.emplace(hMem, handle);
    } catch (const std::bad_alloc&) {
        r.moveable.erase(handle);
        r.moveableByData.erase(hMem);
        return nullptr;
    }
    r.fixed.erase(fixed);
    return reinterpret_cast<HGLOBAL>(handle);
}

}  // namespace

extern "C" HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    if (uFlags & ~kValidAllocFlags) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwBytes > host::kMaxAllocation) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    HGLOBAL result = allocateLocked(r, uFlags, dwBytes);
    if (!result) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return result;
}

extern "C" HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
    if (uFlags & ~(kValidAllocFlags | GMEM_MODIFY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto moveable = r.moveable.find(valueOf(hMem));
    auto fixed = r.fixed.end();
    if (moveable == r.moveable.end()) fixed = r.fixed.find(hMem);
    if (!hMem || (moveable == r.moveable.end() && fixed == r.fixed.end())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (uFlags & GMEM_MODIFY) {
        HGLOBAL result = modifyLocked(r, hMem, uFlags);
        if (!result) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return result;
    }
    if (dwBytes > host::kMaxAllocation) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HGLOBAL result = nullptr;
    try {
        result = moveable != r.moveable.end()
                     ? reallocMoveableLocked(r, moveable->first, moveable->second, dwBytes, uFlags)
                     : reallocFixedLocked(r, hMem, fixed->second, dwBytes, uFlags);
    } catch (const std::bad_alloc&) {
        result = nullptr;
    }
    if (!result) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return result;
}

extern "C" LPVOID GlobalLock(HGLOBAL hMem) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (auto it = r.moveable.find(valueOf(hMem)); it != r.moveable.end()) {
        MoveableBlock& block = it->second;
        if (!block.data) {
            SetLastError(kErrorDiscarded);
            return nullptr;
        }
        if (block.lockCount < kMaxLockCount) ++block.lockCount;
        return block.data;
    }
    if (hMem && r.fixed.count(hMem)) return hMem;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

extern "C" BOOL GlobalUnlock(HGLOBAL hMem) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (auto it = r.moveable.find(valueOf(hMem)); it != r.moveable.end()) {
        MoveableBlock& block = it->second;
        if (block.lockCount == 0) {
            SetLastError(kErrorNotLocked);
            return FALSE;
        }
        if (--block.lockCount == 0) {
            SetLastError(NO_ERROR);
            return FALSE;
        }
        return TRUE;
    }
    // A fixed block is never unlocked by this; it stays usable.
    if (hMem && r.fixed.count(hMem)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

extern "C" SIZE_T GlobalSize(HGLOBAL hMem) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (auto it = r.moveable.find(valueOf(hMem)); it != r.moveable.end()) return it->second.size;
    if (hMem) {
        if (auto it = r.fixed.find(hMem); it != r.fixed.end()) return it->second.size;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

extern "C" UINT GlobalFlags(HGLOBAL hMem) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (auto it = r.moveable.find(valueOf(hMem)); it != r.moveable.end()) {
        const MoveableBlock& block = it->second;
        UINT result = block.lockCount & GMEM_LOCKCOUNT;
        result |= block.flags & (GMEM_DISCARDABLE | GMEM_DDESHARE);
        if (!block.data) result |= kGmemDiscarded;
        return result;
    }
    if (hMem) {
        if (auto it = r.fixed.find(hMem); it != r.fixed.end())
            return it->second.flags & GMEM_DDESHARE;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return GMEM_INVALID_HANDLE;
}

extern "C" HGLOBAL GlobalHandle(LPCVOID pMem) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    void* mem = const_cast<void*>(pMem);
    if (mem) {
        if (r.fixed.count(mem)) return mem;
        if (auto it = r.moveableByData.find(mem); it != r.moveableByData.end())
            return reinterpret_cast<HGLOBAL>(it->second);
        if (r.moveable.count(valueOf(mem))) return mem;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

extern "C" HGLOBAL GlobalFree(HGLOBAL hMem) {
    if (!hMem) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    // A locked block is freed too, as on the platform.
    if (auto it = r.moveable.find(valueOf(hMem)); it != r.moveable.end()) {
        if (it->second.data) {
            r.moveableByData.erase(it->second.data);
            std::free(it->second.data);
        }
        r.moveable.erase(it);
        return nullptr;
    }
    if (auto it = r.fixed.find(hMem); it != r.fixed.end()) {
        r.fixed.erase(it);
        std::free(hMem);
        return nullptr;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return hMem;
}
