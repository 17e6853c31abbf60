/*
 * Keeps returned VirtualAlloc regions for reuse, so that a request of the same size can skip the
 * system call. takeBlock removes a match from the cache or allocates afresh, and giveBackBlock
 * stores the region again, pushing out the oldest ones to hold the total within kCachedBytes. The
 * list and its byte total live in one process-wide Cache and change together under its mutex. A
 * reused block still holds its old contents, while a fresh one is zeroed by the system.
 */
#include <dshowbase/BlockCache.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace dshowbase {
namespace {

struct Cached {
    BYTE* block;
    SIZE_T bytes;
};

struct Cache {
    std::mutex mutex;
    std::vector<Cached> blocks;  // oldest first
    SIZE_T total = 0;
};

Cache& cache() {
    // Never destroyed: allocators may give blocks back while the process ends.
    static Cache* c = new Cache;
    return *c;
}

}  // namespace

BYTE* takeBlock(SIZE_T bytes) {
    if (bytes == 0) {
        return nullptr;
    }
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> hold(c.mutex);
        // Searches from the newest end and takes only an exact size, because the caller gives the
        // block back with the size it asked for.
        for (auto it = c.blocks.rbegin(); it != c.blocks.rend(); ++it) {
            if (it->bytes == bytes) {
                BYTE* block = it->block;
                c.total -= bytes;
                // A reverse iterator's base() points one element further on, so it is advanced
                // first to erase the element just matched.
                c.blocks.erase(std::next(it).base());
                return block;
            }
        }
    }
    return static_cast<BYTE*>(
        VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void giveBackBlock(BYTE* block, SIZE_T bytes) {
    if (!block) {
        return;
    }
    std::vector<Cached> evicted;
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> hold(c.mutex);
        // A block larger than the whole budget skips the cache and evicts nothing.
        if (bytes <= kCachedBytes) {
            while (c.total + bytes > kCachedBytes && !c.blocks.empty()) {
                evicted.push_back(c.blocks.front());
                c.total -= c.blocks.front().bytes;
                c.blocks.erase(c.blocks.begin());
            }
            try {
                c.blocks.push_back({block, bytes});
                c.total += bytes;
                // Cleared only after push_back succeeded; a block that is still set is freed at
                // the end.
                block = nullptr;
            } catch (...) {
                // No room to remember it: it goes back to the system below.
            }
        }
    }
    // The system calls happen outside the lock.
    for (const Cached& old : evicted) {
        VirtualFree(old.block, 0, MEM_RELEASE);
    }
    if (block) {
        VirtualFree(block, 0, MEM_RELEASE);
    }
}

void releaseCachedBlocks() {
    std::vector<Cached> all;
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> hold(c.mutex);
        all.swap(c.blocks);
        c.total = 0;
    }
    for (const Cached& old : all) {
        VirtualFree(old.block, 0, MEM_RELEASE);
    }
}

SIZE_T cachedBlockBytes() {
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.mutex);
    return c.total;
}

}  // namespace dshowbase
