#include <dshowbase/AllocatorBase.h>

#include <dshowbase/MediaSample.h>
#include <host/vfwmsgs.h>

#include <string.h>

namespace {

// The block comes from the page allocator, so an alignment up to a page is met by every
// buffer's prefix start; anything else cannot be promised.
constexpr LONG kLargestAlignment = 4096;

}  // namespace

AllocatorBase::AllocatorBase(IUnknown* outer, HRESULT*) : ComObjectBase(outer) {}

AllocatorBase::~AllocatorBase() = default;

HRESULT AllocatorBase::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IMemAllocator)) {
        return handOut(static_cast<IMemAllocator*>(this), out);
    }
    return ComObjectBase::innerQueryInterface(iid, out);
}

void AllocatorBase::pushFree(MediaSample* sample) {
    sample->free_ = true;
    sample->nextFree_ = freeHead_;
    freeHead_ = sample;
    ++freeCount_;
}

MediaSample* AllocatorBase::popFree() {
    MediaSample* sample = freeHead_;
    if (sample) {
        freeHead_ = sample->nextFree_;
        sample->nextFree_ = nullptr;
        sample->free_ = false;
        --freeCount_;
    }
    return sample;
}

// With the lock held.
void AllocatorBase::wakeAllWaiters() {
    if (waiting_ > 0) {
        sampleFreed_.notify_all();
    }
}

LONG AllocatorBase::freeCount() {
    Lock hold(lock_);
    return freeCount_;
}

LONG AllocatorBase::waitingCount() {
    Lock hold(lock_);
    return waiting_;
}

LONG AllocatorBase::sampleCount() {
    Lock hold(lock_);
    return allocated_;
}

STDMETHODIMP AllocatorBase::SetProperties(ALLOCATOR_PROPERTIES* request,
                                          ALLOCATOR_PROPERTIES* actual) {
    if (!actual || !request) {
        return E_POINTER;
    }
    Lock hold(lock_);
    memset(actual, 0, sizeof(*actual));
    if (request->cbAlign == 0) {
        return VFW_E_BADALIGN;
    }
    if (committed_) {
        return VFW_E_ALREADY_COMMITTED;
    }
    if (freeCount_ < allocated_) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    // Buffers are laid out from one page-aligned block: a negative alignment, one that is not a
    // power of two, or one above a page cannot be kept.
    LONG align = request->cbAlign;
    if (align < 0 || (align & (align - 1)) != 0 || align > kLargestAlignment) {
        return VFW_E_BADALIGN;
    }
    // A negative prefix would put buffers before the block; negative counts and sizes mean
    // nothing.
    if (request->cbPrefix < 0 || request->cbBuffer < 0 || request->cBuffers < 0) {
        return E_INVALIDARG;
    }
    long long size = request->cbBuffer;
    long long remainder = (request->cbPrefix + size) % align;
    if (remainder != 0) {
        size += align - remainder;
    }
    if (request->cbPrefix + size > 0x7FFFFFFFLL) {
        return E_INVALIDARG;
    }
    // The same properties again keep the buffers made for them (a reconnection asks again).
    if (count_ != request->cBuffers || size_ != size || alignment_ != align ||
        prefix_ != request->cbPrefix) {
        changed_ = true;
    }
    count_ = request->cBuffers;
    size_ = static_cast<LONG>(size);
    alignment_ = align;
    prefix_ = request->cbPrefix;
    actual->cBuffers = count_;
    actual->cbBuffer = size_;
    actual->cbAlign = alignment_;
    actual->cbPrefix = prefix_;
    return S_OK;
}

STDMETHODIMP AllocatorBase::GetProperties(ALLOCATOR_PROPERTIES* properties) {
    if (!properties) {
        return E_POINTER;
    }
    Lock hold(lock_);
    properties->cBuffers = count_;
    properties->cbBuffer = size_;
    properties->cbAlign = alignment_;
    properties->cbPrefix = prefix_;
    return S_OK;
}

STDMETHODIMP AllocatorBase::Commit() {
    Lock hold(lock_);
    if (committed_) {
        return S_OK;
    }
    committed_ = true;
    if (decommitPending_) {
        // The samples still out come back to the same buffers; the self-reference stays.
        decommitPending_ = false;
        return S_OK;
    }
    HRESULT hr = allocateBuffers();
    if (FAILED(hr)) {
        committed_ = false;
        return hr;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP AllocatorBase::Decommit() {
    bool dropSelf = false;
    {
        Lock hold(lock_);
        if (!committed_ && !decommitPending_) {
            return S_OK;
        }
        bool wasCommitted = committed_;
        committed_ = false;
        if (freeCount_ < allocated_) {
            decommitPending_ = true;
        } else {
            decommitPending_ = false;
            freeBuffers();
            dropSelf = wasCommitted;
        }
        ++decommits_;
        wakeAllWaiters();
    }
    // The last reference may be this one: release it only after the lock is left.
    if (dropSelf) {
        Release();
    }
    return S_OK;
}

STDMETHODIMP AllocatorBase::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                      DWORD flags) {
    if (!sample) {
        return E_POINTER;
    }
    *sample = nullptr;
    std::unique_lock<std::recursive_mutex> hold(lock_);
    for (;;) {
        if (!committed_) {
            return VFW_E_NOT_COMMITTED;
        }
        MediaSample* free = popFree();
        if (free) {
            free->references_.store(1, std::memory_order_relaxed);
            *sample = free;
            return S_OK;
        }
        if (flags & AM_GBF_NOWAIT) {
            return VFW_E_TIMEOUT;
        }
        // A decommit ends the wait even when a Commit follows before this caller runs again:
        // the stream that waited is stopping.
        const unsigned long decommits = decommits_;
        ++waiting_;
        sampleFreed_.wait(hold);
        --waiting_;
        if (decommits != decommits_) {
            return VFW_E_NOT_COMMITTED;
        }
    }
}

STDMETHODIMP AllocatorBase::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) {
        return E_POINTER;
    }
    bool dropSelf = false;
    bool wake = false;
    {
        Lock hold(lock_);
        auto* ours = static_cast<MediaSample*>(sample);
        if (ours->free_) {
            return E_INVALIDARG;
        }
        pushFree(ours);
        // A waiter is inside GetBuffer, so the allocator outlives this call; it is woken once
        // the lock is left, so that it does not wake only to wait for the lock.
        wake = waiting_ > 0;
        if (decommitPending_ && freeCount_ == allocated_) {
            freeBuffers();
            decommitPending_ = false;
            dropSelf = true;
        }
    }
    if (wake) {
        sampleFreed_.notify_one();
    }
    if (dropSelf) {
        Release();
    }
    return S_OK;
}
