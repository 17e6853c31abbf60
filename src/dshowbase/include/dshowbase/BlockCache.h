// Blocks of committed pages that allocators gave back, kept for the next allocator that asks for
// the same size: a movie opened after another (or the same one again) gets buffers whose pages
// are already present, instead of fresh pages that fault and are cleared on first touch.
//
// At most kCachedBytes are kept, the most recently given back first; an older block goes back to
// the system when a newer one needs the room. A block from the cache holds what its last user
// wrote: allocators promise no contents. Both functions may be called from any thread.
#pragma once

#include <host/kernel.h>

namespace dshowbase {

constexpr SIZE_T kCachedBytes = 32 * 1024 * 1024;

// A block of at least `bytes` read-write bytes, page aligned; null when memory is short.
BYTE* takeBlock(SIZE_T bytes);
// `bytes` is the size the block was taken with.
void giveBackBlock(BYTE* block, SIZE_T bytes);
// Gives every cached block back to the system.
void releaseCachedBlocks();
// For tests: the bytes held in the cache now.
SIZE_T cachedBlockBytes();

}  // namespace dshowbase
