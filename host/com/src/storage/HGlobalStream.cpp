// A stream over a movable global memory block. The stream and its clones share the block and
// its size; each has its own position. The block grows (doubling) as writes pass its end, so
// GlobalSize may exceed the stream's size.
#include <host/kernel.h>
#include <host/storage.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "ComObject.h"
#include "StreamCopy.h"

using host::storage::copyStream;
using host::storage::seekTarget;

namespace {

// The block and the stream size, owned jointly by a stream and its clones. When the last of them
// goes, the block is freed if the creator asked for that; otherwise it stays with whoever holds
// the handle.
struct SharedBlock {
    std::mutex lock;
    // May be replaced when the block grows, so it is read under the lock.
    HGLOBAL block;
    bool deleteOnRelease;
    // The stream's logical size, never taken from GlobalSize after creation, because growth by
    // doubling makes the block larger than its content.
    uint64_t size;
    ~SharedBlock() {
        if (deleteOnRelease) GlobalFree(block);
    }
};

// The largest stream size, 4 GiB; a write or resize may reach it exactly but not pass it.
constexpr uint64_t kMaxSize = uint64_t(1) << 32;

// Each access locks the block, copies and unlocks it again, so no address is kept between calls
// and the block is free to move when it grows.
class HGlobalStream final
    : public host::com::ComObject<IStream, IID_ISequentialStream, IID_IStream> {
  public:
    HGlobalStream(std::shared_ptr<SharedBlock> shared, uint64_t position)
        : shared_(std::move(shared)), position_(position) {}

    HGLOBAL block() {
        std::lock_guard guard(shared_->lock);
        return shared_->block;
    }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard guard(shared_->lock);
        // A clone may have shrunk the stream below this position; that reads as the end, with zero
        // bytes and S_OK.
        const uint64_t left = position_ < shared_->size ? shared_->size - position_ : 0;
        const ULONG n = static_cast<ULONG>(std::min<uint64_t>(cb, left));
        if (n) {
            auto* base = static_cast<BYTE*>(GlobalLock(shared_->block));
            if (!base) return STG_E_READFAULT;
            std::memcpy(pv, base + position_, n);
            GlobalUnlock(shared_->block);
        }
        position_ += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }

    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        // Returning here means an empty write past the end does not extend the stream.
        if (cb == 0) return S_OK;
        std::lock_guard guard(shared_->lock);
        const uint64_t end = position_ + cb;
        if (end > kMaxSize) return STG_E_MEDIUMFULL;
        // Room is made before the block is locked, because reallocation may move it and leave an
        // earlier address invalid. With size and block at 100, position 120 and 10 bytes to write,
        // end is 130, the block is grown to 200, bytes 100 to 119 are cleared and the size becomes
        // 130.
        HRESULT hr = reserveLocked(end);
        if (FAILED(hr)) return hr;
        auto* base = static_cast<BYTE*>(GlobalLock(shared_->block));
        if (!base) return STG_E_WRITEFAULT;
        // A write past the end leaves zeros between, never what the block held before.
        if (position_ > shared_->size)
            std::memset(base + shared_->size, 0, position_ - shared_->size);
        std::memcpy(base + position_, pv, cb);
        GlobalUnlock(shared_->block);
        position_ = end;
        // A write inside the stream must not shorten it, so the larger of the two sizes is kept.
        shared_->size = std::max(shared_->size, end);
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        std::lock_guard guard(shared_->lock);
        uint64_t target;
        if (!seekTarget(origin, position_, shared_->size, move.QuadPart, target))
            return STG_E_INVALIDFUNCTION;
        position_ = target;
        if (newPosition) newPosition->QuadPart = position_;
        return S_OK;
    }

    STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
        std::lock_guard guard(shared_->lock);
        if (size.QuadPart > kMaxSize) return STG_E_MEDIUMFULL;
        // Shrinking asks for no more than the block has, so the block keeps its length and its old
        // bytes and just the logical size drops.
        HRESULT hr = reserveLocked(size.QuadPart);
        if (FAILED(hr)) return hr;
        if (size.QuadPart > shared_->size) {
            auto* base = static_cast<BYTE*>(GlobalLock(shared_->block));
            if (!base) return STG_E_WRITEFAULT;
            // The bytes gained may be leftovers from before an earlier shrink, so they are cleared
            // rather than assumed to be zero.
            std::memset(base + shared_->size, 0, size.QuadPart - shared_->size);
            GlobalUnlock(shared_->block);
        }
        shared_->size = size.QuadPart;
        return S_OK;
    }

    STDMETHODIMP CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override {
        // Called without the lock, since this stream's Read takes it.
        return copyStream(this, dest, cb, pcbRead, pcbWritten);
    }

    // Memory has no transaction: every write is already the content.
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        if (flags & ~DWORD(STATFLAG_NONAME | STATFLAG_NOOPEN)) return STG_E_INVALIDFLAG;
        std::lock_guard guard(shared_->lock);
        // The times stay zero as well, since none are recorded for a memory stream.
        std::memset(stat, 0, sizeof *stat);  // a memory stream has no name
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = shared_->size;
        stat->grfMode = STGM_READWRITE;
        return S_OK;
    }

    STDMETHODIMP Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        uint64_t position;
        {
            std::lock_guard guard(shared_->lock);
            position = position_;
        }
        *out = new (std::nothrow) HGlobalStream(shared_, position);
        return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
    }

  private:
    // Makes the block at least the given size, with the shared lock held and the block not locked
    // in memory. It never shrinks the block and does not touch the stream size, which the caller
    // updates.
    HRESULT reserveLocked(uint64_t bytes) {
        const SIZE_T have = GlobalSize(shared_->block);
        if (bytes <= have) return S_OK;
        // Doubling keeps many small writes from reallocating each time. From 100 bytes, a need for
        // 130 asks for 200 and a need for 500 asks for 500; the result is capped at kMaxSize.
        const uint64_t want = std::min<uint64_t>(kMaxSize, std::max<uint64_t>(bytes, 2 * have));
        HGLOBAL grown = GlobalReAlloc(shared_->block, static_cast<SIZE_T>(want), GMEM_MOVEABLE);
        // When the generous size cannot be had, the exact one is tried before giving up. A failed
        // reallocation leaves the old block valid and still in use.
        if (!grown)
            grown = GlobalReAlloc(shared_->block, static_cast<SIZE_T>(bytes), GMEM_MOVEABLE);
        if (!grown) return STG_E_MEDIUMFULL;
        shared_->block = grown;
        return S_OK;
    }

    std::shared_ptr<SharedBlock> shared_;
    uint64_t position_;  // under the shared lock
};

}  // namespace

extern "C" HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
    if (!ppstm) return E_INVALIDARG;
    *ppstm = nullptr;
    bool made = false;
    // Without a handle the stream starts on an empty block of its own, which can grow from zero.
    if (!hGlobal) {
        hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!hGlobal) return E_OUTOFMEMORY;
        made = true;
    } else if (GlobalFlags(hGlobal) == GMEM_INVALID_HANDLE) {
        return E_INVALIDARG;
    }
    // The whole of a given block counts as content, so the stream's first size is GlobalSize,
    // including any rounding up of the original request.
    auto shared = std::shared_ptr<SharedBlock>(new (std::nothrow) SharedBlock{
        {}, hGlobal, fDeleteOnRelease != FALSE, static_cast<uint64_t>(GlobalSize(hGlobal))});
    if (!shared) {
        // A block passed in by the caller is left alone here, as it still belongs to the caller.
        if (made) GlobalFree(hGlobal);
        return E_OUTOFMEMORY;
    }
    auto* stream = new (std::nothrow) HGlobalStream(std::move(shared), 0);
    if (!stream) return E_OUTOFMEMORY;
    *ppstm = stream;
    return S_OK;
}

// Works just for streams made by this implementation; the cast gives null for a foreign stream or
// a null pointer. The handle is not a new reference and may go out of date when a later write
// grows the block.
extern "C" HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
    if (!phglobal) return E_INVALIDARG;
    *phglobal = nullptr;
    auto* stream = dynamic_cast<HGlobalStream*>(pstm);
    if (!stream) return E_INVALIDARG;
    *phglobal = stream->block();
    return S_OK;
}
