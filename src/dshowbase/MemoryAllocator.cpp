/*
 * An allocator that cuts one large block from the block cache into equally spaced buffers and
 * wraps each in a MediaSample. allocateBuffers builds the block and the free list, and keeps them
 * for later calls until the properties change. freeBuffers deliberately keeps everything;
 * releaseSamplesAndBlock does the real teardown, from the destructor or before a rebuild.
 */
#include <dshowbase/MemoryAllocator.h>

#include <dshowbase/BlockCache.h>
#include <dshowbase/MediaSample.h>
#include <host/vfwmsgs.h>

#include <new>

MemoryAllocator::MemoryAllocator(IUnknown* outer, HRESULT* hr) : AllocatorBase(outer, hr) {}

MemoryAllocator::~MemoryAllocator() {
    Decommit();
    releaseSamplesAndBlock();
}

HRESULT MemoryAllocator::create(IUnknown* outer, REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    HRESULT hr = S_OK;
    auto* allocator = new (std::nothrow) MemoryAllocator(outer, &hr);
    if (!allocator) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        // No reference has been handed out on either failure path, so the object is deleted
        // directly.
        delete allocator;
        return hr;
    }
    hr = allocator->innerQueryInterface(iid, out);
    if (FAILED(hr)) {
        delete allocator;
    }
    return hr;
}

void MemoryAllocator::freeBuffers() {
    // The block stays for the next Commit; it goes when the properties change or at the end.
}

void MemoryAllocator::releaseSamplesAndBlock() {
    // allocateBuffers calls this with lock_ already held, so the lock must be reentrant.
    Lock hold(lock_);
    // Samples go before the block they point into. Only those on the free list are deleted here.
    while (MediaSample* sample = popFree()) {
        delete sample;
        --allocated_;
    }
    if (block_) {
        dshowbase::giveBackBlock(block_, blockBytes_);
        block_ = nullptr;
        blockBytes_ = 0;
    }
}

HRESULT MemoryAllocator::allocateBuffers() {
    Lock hold(lock_);
    if (count_ <= 0 || size_ <= 0 || alignment_ <= 0) {
        return VFW_E_SIZENOTSET;
    }
    if (!changed_ && block_) {
        return S_OK;
    }
    releaseSamplesAndBlock();
    // SetProperties keeps prefix + size within 31 bits; the product is checked here.
    unsigned long long stride = static_cast<unsigned long long>(prefix_) + size_;
    unsigned long long total = stride * static_cast<unsigned long long>(count_);
    // Dividing back detects a product that wrapped around; the total is also capped at 2^40 bytes.
    if (total / static_cast<unsigned long long>(count_) != stride || total > (1ULL << 40)) {
        return E_OUTOFMEMORY;
    }
    block_ = dshowbase::takeBlock(static_cast<SIZE_T>(total));
    if (!block_) {
        return E_OUTOFMEMORY;
    }
    blockBytes_ = static_cast<SIZE_T>(total);
    for (LONG i = 0; i < count_; ++i) {
        auto* sample = new (std::nothrow) MediaSample(this, block_ + i * stride + prefix_, size_);
        if (!sample) {
            return E_OUTOFMEMORY;
        }
        pushFree(sample);
        ++allocated_;
    }
    // Reached only when every sample exists; after a failure above, changed_ keeps its value, and
    // if it was set the next call rebuilds.
    changed_ = false;
    return S_OK;
}
