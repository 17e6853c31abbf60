/*
 * Walks the media types a pin offers, asking the pin by index on each step instead of keeping a
 * list. The enumerator holds a reference to the pin and remembers its type version; once that
 * version moves on, Next, Skip and Clone refuse until Reset picks up the new one. Types returned
 * by Next belong to the caller.
 */
#include <dshowbase/MediaTypeEnumerator.h>

#include <dshowbase/MediaTypes.h>
#include <dshowbase/PinBase.h>
#include <host/kernel.h>
#include <host/vfwmsgs.h>

#include <limits.h>
#include <new>

MediaTypeEnumerator::MediaTypeEnumerator(PinBase* pin)
    : pin_(pin), typeVersion_(pin->typeVersion()) {
    static_cast<IPin*>(pin_)->AddRef();
}

MediaTypeEnumerator::~MediaTypeEnumerator() {
    static_cast<IPin*>(pin_)->Release();
}

bool MediaTypeEnumerator::outOfStep() const {
    return pin_->typeVersion() != typeVersion_;
}

STDMETHODIMP MediaTypeEnumerator::QueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IEnumMediaTypes) || IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IEnumMediaTypes*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) MediaTypeEnumerator::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

STDMETHODIMP_(ULONG) MediaTypeEnumerator::Release() {
    LONG n = InterlockedDecrement(&references_);
    if (n == 0) {
        delete this;
    }
    return static_cast<ULONG>(n);
}

STDMETHODIMP MediaTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) {
        return E_POINTER;
    }
    if (outOfStep()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // Without a fetched count the caller could not tell how many entries were filled, so that is
    // allowed only for a request of at most one.
    if (!fetched && count > 1) {
        return E_INVALIDARG;
    }
    if (fetched) {
        *fetched = 0;
    }
    ULONG got = 0;
    while (got < count) {
        MediaTypeRecord offered;
        if (pin_->offeredMediaType(position_, &offered) != S_OK) {
            break;
        }
        auto* out = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (!out) {
            // Types already delivered are not lost to a later shortage of memory: the call then
            // ends with S_FALSE and the smaller count.
            if (got == 0) {
                return E_OUTOFMEMORY;
            }
            break;
        }
        // Moves on only once memory for the type exists, so a failed allocation leaves the same
        // type for the next call.
        ++position_;
        // Moves the format block and pUnk into the caller's structure; the local record is left
        // empty and its destruction frees nothing of them.
        offered.handOver(out);
        types[got++] = out;
    }
    if (fetched) {
        *fetched = got;
    }
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP MediaTypeEnumerator::Skip(ULONG count) {
    if (outOfStep()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // Returns early because the probe below would otherwise ask for index -1 at the start of the
    // list.
    if (count == 0) {
        return S_OK;
    }
    // Added in 64 bits and capped, since count can exceed the range of position_.
    long long target = static_cast<long long>(position_) + count;
    position_ = target > INT_MAX ? INT_MAX : static_cast<int>(target);
    MediaTypeRecord last;
    // Asks for the last type skipped. From position 2, Skip(3) moves to 5 and probes index 4; with
    // only four types that gives S_FALSE, and the position stays at 5.
    return pin_->offeredMediaType(position_ - 1, &last) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP MediaTypeEnumerator::Reset() {
    position_ = 0;
    typeVersion_ = pin_->typeVersion();
    return S_OK;
}

STDMETHODIMP MediaTypeEnumerator::Clone(IEnumMediaTypes** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (outOfStep()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    auto* copy = new (std::nothrow) MediaTypeEnumerator(pin_);
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    copy->position_ = position_;
    // The constructor reads the pin's current version; taking over this enumerator's own makes
    // both go out of step at the same moment.
    copy->typeVersion_ = typeVersion_;
    *out = copy;
    return S_OK;
}
