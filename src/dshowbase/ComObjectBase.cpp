/*
 * Supplies reference counting and interface lookup for COM objects that may be aggregated. owner_
 * is the outer object if there is one, otherwise the object's own inner_, and the inner methods
 * work on the object's own count.
 */
#include <dshowbase/ComObjectBase.h>

ComObjectBase::ComObjectBase(IUnknown* outer) : owner_(nullptr), inner_(this) {
    owner_ = outer ? outer : &inner_;
}

ComObjectBase::~ComObjectBase() = default;

HRESULT ComObjectBase::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown)) {
        return handOut(&inner_, out);
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG ComObjectBase::innerAddRef() {
    LONG n = InterlockedIncrement(&count_);
    return static_cast<ULONG>(n > 1 ? n : 1);
}

ULONG ComObjectBase::innerRelease() {
    LONG n = InterlockedDecrement(&count_);
    if (n != 0) {
        // Nonzero results below 1 are reported as 1, so 0 is returned only when the object was
        // deleted.
        return static_cast<ULONG>(n > 1 ? n : 1);
    }
    // Back to 1 first: a destructor that takes and drops a reference must not destroy again.
    InterlockedExchange(&count_, 1);
    delete this;
    return 0;
}

LONG ComObjectBase::referenceCount() const {
    // Exchanging 0 for 0 never changes the count; it is an atomic read.
    return InterlockedCompareExchange(const_cast<LONG volatile*>(&count_), 0, 0);
}

HRESULT ComObjectBase::handOut(IUnknown* iface, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = iface;
    iface->AddRef();
    return S_OK;
}
