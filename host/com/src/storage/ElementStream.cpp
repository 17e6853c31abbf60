// A stream element of a storage as an IStream. Its bytes live in the document; each stream
// object has its own seek position.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "ComObject.h"
#include "Document.h"
#include "StreamCopy.h"

namespace host::storage {
namespace {

// Streams are held in memory; a size past this is refused as the medium being full.
constexpr uint64_t kMaxStreamSize = uint64_t(1) << 32;

// Reads and writes go straight to the element's byte vector under the document's lock, so stream
// objects on the same element see each other's writes at once. Each call first checks the
// element's removed mark, which is set when the element is destroyed, replaced or reverted while
// this object still holds it.
class ElementStream final : public com::ComObject<IStream, IID_ISequentialStream, IID_IStream> {
  public:
    // Holding the document keeps it alive after its storages are released, so the write in its
    // destructor waits for the last open stream as well.
    ElementStream(std::shared_ptr<Document> doc, std::shared_ptr<Element> element, DWORD mode,
                  uint64_t position)
        : doc_(std::move(doc)), element_(std::move(element)), mode_(mode), position_(position) {}

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard guard(doc_->lock);
        if (element_->removed) return STG_E_REVERTED;
        if (!canRead(mode_)) return STG_E_ACCESSDENIED;
        const auto& data = element_->data;
        // The position may lie past the end, for example after another stream object shrank the
        // data; the test keeps the subtraction from wrapping. With 10 bytes and position 8, a
        // request for 5 gives 2; at position 12 it gives 0 and still S_OK.
        const uint64_t left = position_ < data.size() ? data.size() - position_ : 0;
        const ULONG n = static_cast<ULONG>(std::min<uint64_t>(cb, left));
        if (n) std::memcpy(pv, data.data() + position_, n);
        position_ += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }

    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard guard(doc_->lock);
        if (element_->removed) return STG_E_REVERTED;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        // An empty write leaves the size and the modification time alone, even with the position
        // past the end.
        if (cb == 0) return S_OK;
        if (position_ + cb > kMaxStreamSize) return STG_E_MEDIUMFULL;
        auto& data = element_->data;
        try {
            // Growing fills the new bytes with zeros, so a gap reads as zeros. With 10 bytes,
            // position 20 and 5 to write, the data becomes 25 bytes and bytes 10 to 19 are zero.
            // If memory runs out, data and position are as before.
            if (data.size() < position_ + cb) data.resize(position_ + cb);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        std::memcpy(data.data() + position_, pv, cb);
        position_ += cb;
        element_->mtime = fileTimeNow();
        // Without this mark a direct document would not be written when it closes.
        doc_->changed();
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        std::lock_guard guard(doc_->lock);
        if (element_->removed) return STG_E_REVERTED;
        uint64_t target;
        // A refused move leaves the position where it was.
        if (!seekTarget(origin, position_, element_->data.size(), move.QuadPart, target))
            return STG_E_INVALIDFUNCTION;
        position_ = target;
        if (newPosition) newPosition->QuadPart = position_;
        return S_OK;
    }

    STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
        std::lock_guard guard(doc_->lock);
        if (element_->removed) return STG_E_REVERTED;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        if (size.QuadPart > kMaxStreamSize) return STG_E_MEDIUMFULL;
        try {
            // Growth adds zeros and shrinking drops the tail. No position is adjusted, neither
            // this object's nor that of other streams on the element.
            element_->data.resize(size.QuadPart);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        element_->mtime = fileTimeNow();
        doc_->changed();
        return S_OK;
    }

    STDMETHODIMP CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override {
        // The lock is not taken here: this object's Read locks the same mutex, which one thread
        // cannot lock twice.
        return copyStream(this, dest, cb, pcbRead, pcbWritten);
    }

    // A stream's changes belong to its storage's transaction.
    STDMETHODIMP Commit(DWORD) override {
        std::lock_guard guard(doc_->lock);
        return element_->removed ? STG_E_REVERTED : S_OK;
    }
    // Nothing is undone here; going back is done by the root storage for the whole document.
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
        std::lock_guard guard(doc_->lock);
        if (element_->removed) return STG_E_REVERTED;
        // Clearing first leaves the name null when it was not asked for and the fields not set
        // below at zero.
        std::memset(stat, 0, sizeof *stat);
        if (!(flags & STATFLAG_NONAME)) {
            // The name is a task memory copy that the caller must free.
            stat->pwcsName = taskString(element_->name);
            if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
        }
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = element_->data.size();
        stat->mtime = toFileTime(element_->mtime);
        stat->ctime = toFileTime(element_->ctime);
        // No access time is kept, so the modification time stands in for it.
        stat->atime = stat->mtime;
        stat->grfMode = mode_;
        return S_OK;
    }

    STDMETHODIMP Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        uint64_t position;
        {
            std::lock_guard guard(doc_->lock);
            if (element_->removed) return STG_E_REVERTED;
            // The position is copied under the lock; after that the two streams move independently
            // over the same bytes.
            position = position_;
        }
        auto* clone = new (std::nothrow) ElementStream(doc_, element_, mode_, position);
        if (!clone) return STG_E_INSUFFICIENTMEMORY;
        *out = clone;
        return S_OK;
    }

  private:
    std::shared_ptr<Document> doc_;
    std::shared_ptr<Element> element_;
    DWORD mode_;
    uint64_t position_;  // under the document's lock
};

}  // namespace

// The stream starts at position 0 with one reference, which the caller gets. On failure out is not
// written, so callers clear it beforehand.
HRESULT makeElementStream(std::shared_ptr<Document> doc, std::shared_ptr<Element> element,
                          DWORD mode, IStream** out) {
    auto* stream = new (std::nothrow) ElementStream(std::move(doc), std::move(element), mode, 0);
    if (!stream) return STG_E_INSUFFICIENTMEMORY;
    *out = stream;
    return S_OK;
}

}  // namespace host::storage
