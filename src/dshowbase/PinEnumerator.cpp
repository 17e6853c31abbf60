/*
 * Walks a filter's pins by index, adding a reference to each pin it hands out. The pin count and
 * version copied from the filter show whether its pin set has changed since. Next recovers from a
 * change by starting again at index 0, with the handed-out list filtering repeats, while Skip and
 * Clone refuse until Next or Reset has taken the new state.
 */
#include <dshowbase/PinEnumerator.h>

#include <dshowbase/FilterBase.h>
#include <dshowbase/PinBase.h>
#include <host/kernel.h>
#include <host/vfwmsgs.h>

#include <new>

PinEnumerator::PinEnumerator(FilterBase* filter) : filter_(filter) {
    // Each call reads pins through filter_, so this reference keeps the filter alive until the
    // destructor drops it.
    static_cast<IBaseFilter*>(filter_)->AddRef();
    takeFilterState();
}

PinEnumerator::~PinEnumerator() {
    static_cast<IBaseFilter*>(filter_)->Release();
}

void PinEnumerator::takeFilterState() {
    pinCount_ = filter_->pinCount();
    pinVersion_ = filter_->pinVersion();
}

bool PinEnumerator::outOfStep() const {
    return filter_->pinVersion() != pinVersion_;
}

STDMETHODIMP PinEnumerator::QueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IEnumPins) || IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IEnumPins*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PinEnumerator::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

STDMETHODIMP_(ULONG) PinEnumerator::Release() {
    LONG n = InterlockedDecrement(&references_);
    if (n == 0) {
        delete this;
    }
    return static_cast<ULONG>(n);
}

STDMETHODIMP PinEnumerator::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) {
        return E_POINTER;
    }
    // Without fetched, the caller could not tell how many of several slots were filled.
    if (!fetched && count > 1) {
        return E_INVALIDARG;
    }
    if (fetched) {
        *fetched = 0;
    }
    if (outOfStep()) {
        // The list of pins handed out survives, so a caller never gets the same pin twice.
        takeFilterState();
        position_ = 0;
    }
    ULONG got = 0;
    while (got < count && position_ < pinCount_) {
        PinBase* pin = filter_->pinAt(position_);
        if (!pin) {
            // The count was taken from a filter that has fewer pins now: give back this call's.
            for (ULONG i = 0; i < got; ++i) {
                pins[i]->Release();
                pins[i] = nullptr;
            }
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        ++position_;
        // A pin already given out uses up an index but no slot. With A and B handed out before C
        // joins, a restart at 0 passes over both and returns C.
        if (handedOut_.find(pin)) {
            continue;
        }
        if (!handedOut_.addTail(pin)) {
            for (ULONG i = 0; i < got; ++i) {
                pins[i]->Release();
                pins[i] = nullptr;
            }
            return E_OUTOFMEMORY;
        }
        // The list compares PinBase addresses and holds no reference; the caller's reference is
        // added through the IPin pointer it receives.
        IPin* out = pin;
        out->AddRef();
        pins[got++] = out;
    }
    if (fetched) {
        *fetched = got;
    }
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP PinEnumerator::Skip(ULONG count) {
    if (outOfStep()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // With 3 pins and position 1, left is 2: Skip(2) moves to the end, while Skip(3) returns
    // S_FALSE and moves nothing. Bounding count by left also keeps the cast to int in range.
    ULONG left = static_cast<ULONG>(pinCount_ - position_);
    if (left < count) {
        return S_FALSE;
    }
    position_ += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP PinEnumerator::Reset() {
    takeFilterState();
    position_ = 0;
    // Forgetting the handed-out pins lets the next pass return them again.
    handedOut_.removeAll();
    return S_OK;
}

STDMETHODIMP PinEnumerator::Clone(IEnumPins** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (outOfStep()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    auto* copy = new (std::nothrow) PinEnumerator(filter_);
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    // The constructor read the filter afresh. Overwriting that with this enumerator's values makes
    // the copy notice any pin change that came in between.
    copy->position_ = position_;
    copy->pinCount_ = pinCount_;
    copy->pinVersion_ = pinVersion_;
    if (!copy->handedOut_.addTailList(handedOut_)) {
        copy->Release();
        return E_OUTOFMEMORY;
    }
    *out = copy;
    return S_OK;
}
