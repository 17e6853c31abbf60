// Virtual memory on mmap: a reservation is an inaccessible anonymous mapping, committing gives
// pages their protection, decommitting maps fresh inaccessible pages over them (so the next
// commit reads zeros). Reservations are kept in a table so that a release frees the whole region
// and addresses outside any region are refused.
#include <host/kernel.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

#include "ErrnoToError.h"

namespace {

struct Reservations {
    std::mutex mutex;
    std::map<uintptr_t, size_t> regions;  // base -> length in bytes
};

Reservations& reservations() {
    static Reservations* r = new Reservations;
    return *r;
}

uintptr_t pageSize() {
    static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool protectionFor(DWORD flProtect, int& prot) {
    switch (flProtect) {
        case PAGE_NOACCESS:
            prot = PROT_NONE;
            return true;
        case PAGE_READONLY:
            prot = PROT_READ;
            return true;
        case PAGE_READWRITE:
            prot = PROT_READ | PROT_WRITE;
            return true;
        case PAGE_EXECUTE_READWRITE:
            prot = PROT_READ | PROT_WRITE | PROT_EXEC;
            return true;
        default:
            return false;
    }
}

// The pages that hold [address, address + size): false when the range wraps around.
bool pageRange(uintptr_t address, size_t size, uintptr_t& begin, uintptr_t& end) {
    const uintptr_t mask = pageSize() - 1;
    uintptr_t last;
    if (__builtin_add_overflow(address, size, &last)) return false;
    if (__builtin_add_overflow(last, mask, &end)) return false;
    begin = address & ~mask;
    end &= ~mask;
    return true;
}

// The reservation that holds all of [begin, end), or regions.end().
std::map<uintptr_t, size_t>::iterator regionHolding(Reservations& r, uintptr_t begin,
                                                    uintptr_t end) {
    auto it = r.regions.upper_bound(begin);
    if (it == r.regions.begin()) return r.regions.end();
    --it;
    if (end > it->first + it->second) return r.regions.end();
    return it;
}

LPVOID reserveLocked(Reservations& r, uintptr_t begin, uintptr_t end, bool commit, int prot) {
    const size_t length = end - begin;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    // Reserved-only pages cost nothing; committed ones are charged against memory like the
    // platform's commit charge.
    if (!commit) flags |= MAP_NORESERVE;
    if (begin) flags |= MAP_FIXED_NOREPLACE;
    void* mapped =
        mmap(reinterpret_cast<void*>(begin), length, commit ? prot : PROT_NONE, flags, -1, 0);
    if (mapped == MAP_FAILED) {
        SetLastError(errno == EEXIST ? host::kErrorInvalidAddress : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (begin && reinterpret_cast<uintptr_t>(mapped) != begin) {
        // A kernel without MAP_FIXED_NOREPLACE took the address as a hint only.
        munmap(mapped, length);
        SetLastError(host::kErrorInvalidAddress);
        return nullptr;
    }
    try {
        r.regions.emplace(reinterpret_cast<uintptr_t>(mapped), length);
    } catch (const std::bad_alloc&) {
        munmap(mapped, length);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return mapped;
}

}  // namespace

extern "C" LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType,
                               DWORD flProtect) {
    int prot = PROT_NONE;
    const DWORD kinds = MEM_COMMIT | MEM_RESERVE;
    if (dwSize == 0 || (flAllocationType & ~kinds) || !(flAllocationType & kinds) ||
        !protectionFor(flProtect, prot)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uintptr_t begin, end;
    if (!pageRange(reinterpret_cast<uintptr_t>(lpAddress), dwSize, begin, end)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Reservations& r = reservations();
    std::lock_guard<std::mutex> guard(r.mutex);
    const bool commit = flAllocationType & MEM_COMMIT;
    // Committing without an address reserves a new region at the same time, as on the platform.
    if ((flAllocationType & MEM_RESERVE) || !lpAddress)
        return reserveLocked(r, begin, end, commit, prot);

    if (regionHolding(r, begin, end) == r.regions.end()) {
        SetLastError(host::kErrorInvalidAddress);
        return nullptr;
    }
    // Already committed pages keep their contents; mprotect never touches them.
    if (mprotect(reinterpret_cast<void*>(begin), end - begin, prot) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<LPVOID>(begin);
}

extern "C" BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
    const auto address = reinterpret_cast<uintptr_t>(lpAddress);
    Reservations& r = reservations();
    if (dwFreeType == MEM_RELEASE) {
        if (dwSize != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::lock_guard<std::mutex> guard(r.mutex);
        auto it = r.regions.find(address);
        if (!lpAddress || it == r.regions.end()) {
            SetLastError(host::kErrorInvalidAddress);
            return FALSE;
        }
        munmap(lpAddress, it->second);
        r.regions.erase(it);
        return TRUE;
    }
    if (dwFreeType != MEM_DECOMMIT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(r.mutex);
    uintptr_t begin, end;
    auto it = r.regions.end();
    if (dwSize == 0) {
        // Size 0 decommits the whole region, and only from its base.
        it = r.regions.find(address);
        if (it == r.regions.end()) {
            SetLastError(host::kErrorInvalidAddress);
            return FALSE;
        }
        begin = it->first;
        end = it->first + it->second;
    } else {
        if (!lpAddress || !pageRange(address, dwSize, begin, end)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        it = regionHolding(r, begin, end);
        if (it == r.regions.end()) {
            SetLastError(host::kErrorInvalidAddress);
            return FALSE;
        }
    }
    // Fresh pages replace the old ones: their memory goes back and a later commit reads zeros.
    void* mapped = mmap(reinterpret_cast<void*>(begin), end - begin, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    if (mapped == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}
