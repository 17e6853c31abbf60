/*
 * Implements a DirectShow pin and the negotiation that joins it to another pin. Connect picks
 * candidate types and passes each to attemptConnection, which checks the peer, adopts the type,
 * calls the peer's ReceiveConnection and then finishConnection; a failure at any step is unwound
 * before the next candidate. peer_ and connectionType_ describe the connection and are dropped
 * together by dropPeer. Connecting and disconnecting require a stopped filter and run under lock_.
 */
#include <dshowbase/PinBase.h>

#include <dshowbase/FilterBase.h>
#include <dshowbase/MediaTypeEnumerator.h>
#include <dshowbase/ScopedLock.h>
#include <dshowbase/WideStrings.h>
#include <host/vfwmsgs.h>

#include <new>

namespace {

// Refusals that mean "not this type" rather than "this connection cannot be made".
bool isTypeRefusal(HRESULT hr) {
    return hr == E_FAIL || hr == VFW_E_TYPE_NOT_ACCEPTED || hr == E_INVALIDARG;
}

}  // namespace

PinBase::PinBase(FilterBase* filter, CRITICAL_SECTION* lock, LPCWSTR name, PIN_DIRECTION direction)
    : ComObjectBase(nullptr), direction_(direction), lock_(lock), filter_(filter) {
    if (name) {
        name_ = new (std::nothrow) WCHAR[wideLength(name) + 1];
        // If the allocation fails the pin simply has no name, and FilterBase::FindPin then passes
        // over it.
        if (name_) {
            wideCopy(name_, name);
        }
    }
}

PinBase::~PinBase() {
    if (peer_) {
        peer_->Release();
    }
    delete[] name_;
}

HRESULT PinBase::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IPin)) {
        return handOut(static_cast<IPin*>(this), out);
    }
    if (IsEqualIID(iid, IID_IQualityControl)) {
        return handOut(static_cast<IQualityControl*>(this), out);
    }
    return ComObjectBase::innerQueryInterface(iid, out);
}

// A pin keeps no count of its own: references to it keep the whole filter alive. The pin is
// therefore never deleted through Release, and its lifetime is up to the filter.
ULONG PinBase::innerAddRef() {
    return static_cast<IBaseFilter*>(filter_)->AddRef();
}

ULONG PinBase::innerRelease() {
    return static_cast<IBaseFilter*>(filter_)->Release();
}

void PinBase::dropPeer() {
    if (peer_) {
        // Releases the reference taken when peer_ was set.
        peer_->Release();
        peer_ = nullptr;
    }
    connectionType_.reset();
}

// Callers must hold lock_, so that neither the peer nor the state changes between this check and
// the connection.
HRESULT PinBase::checkConnectable() const {
    if (peer_) {
        return VFW_E_ALREADY_CONNECTED;
    }
    return filter_->state() == State_Stopped ? S_OK : VFW_E_NOT_STOPPED;
}

STDMETHODIMP PinBase::Connect(IPin* peer, const AM_MEDIA_TYPE* type) {
    if (!peer) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    HRESULT hr = checkConnectable();
    if (FAILED(hr)) {
        return hr;
    }
    hr = agreeMediaType(peer, type);
    if (FAILED(hr)) {
        releasePeer();
    }
    return hr;
}

HRESULT PinBase::agreeMediaType(IPin* peer, const AM_MEDIA_TYPE* type) {
    // A complete type gets exactly one attempt, with no fallback to the types either pin offers.
    if (type && !isPartialType(type)) {
        return attemptConnection(peer, type);
    }
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    // The peer's types first, then this pin's own.
    for (int round = 0; round < 2; ++round) {
        IEnumMediaTypes* types = nullptr;
        HRESULT hr = round == 0 ? peer->EnumMediaTypes(&types) : EnumMediaTypes(&types);
        if (SUCCEEDED(hr) && types) {
            hr = tryMediaTypes(peer, type, types);
            types->Release();
            if (SUCCEEDED(hr)) {
                return S_OK;
            }
        } else if (SUCCEEDED(hr)) {
            hr = VFW_E_NO_ACCEPTABLE_TYPES;
        }
        if (!isTypeRefusal(hr)) {
            result = hr;
        }
    }
    return result;
}

// Tries each offered type in order until one connects. Mere refusals are forgotten, but the first
// other error is kept: after E_FAIL, E_OUTOFMEMORY and E_INVALIDARG the result is E_OUTOFMEMORY.
// If there were only refusals, or no candidate matched, it is VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT PinBase::tryMediaTypes(IPin* peer, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
    HRESULT remembered = S_OK;
    // Starts from the first type and brings the enumerator back in step with its pin.
    types->Reset();
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || !candidate) {
            destroyMediaType(candidate);
            break;
        }
        if (partial && !matchesPartialType(candidate, partial)) {
            destroyMediaType(candidate);
            continue;
        }
        HRESULT hr = attemptConnection(peer, candidate);
        // Freed after every attempt; adoptMediaType makes its own copy, so the connection does not
        // depend on the candidate.
        destroyMediaType(candidate);
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
        if (SUCCEEDED(remembered) && !isTypeRefusal(hr)) {
            remembered = hr;
        }
    }
    return FAILED(remembered) ? remembered : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT PinBase::attemptConnection(IPin* peer, const AM_MEDIA_TYPE* type) {
    HRESULT hr = checkPeer(peer);
    if (FAILED(hr)) {
        releasePeer();
        return hr;
    }
    hr = acceptsMediaType(type);
    if (hr == S_OK) {
        peer_ = peer;
        // Set and referenced before the type is adopted, so that adoptMediaType, the peer's
        // ReceiveConnection and finishConnection already run with peer_ in place.
        peer_->AddRef();
        hr = adoptMediaType(type);
        if (SUCCEEDED(hr)) {
            hr = peer->ReceiveConnection(static_cast<IPin*>(this), type);
            if (SUCCEEDED(hr)) {
                hr = finishConnection(peer);
                if (SUCCEEDED(hr)) {
                    return hr;
                }
                // The peer has accepted by now and considers itself connected, so it must be told.
                // If ReceiveConnection itself failed, there is nothing to undo on its side.
                peer->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr) || isTypeRefusal(hr)) {
        // Any answer but S_OK refuses the type; a success code must not pass for a connection.
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Called before dropPeer, while peer_ and the type are still available to it.
    releasePeer();
    dropPeer();
    return hr;
}

// The passive half of attemptConnection: the other pin calls it with a type it has already
// adopted. It makes the same checks in the same order but never calls back to disconnect the
// connector, which unwinds its own side when this fails.
STDMETHODIMP PinBase::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    HRESULT hr = checkConnectable();
    if (FAILED(hr)) {
        return hr;
    }
    hr = checkPeer(connector);
    if (FAILED(hr)) {
        releasePeer();
        return hr;
    }
    hr = acceptsMediaType(type);
    if (hr != S_OK) {
        releasePeer();
        // S_FALSE and the like must become an error here, or the connector would take the refusal
        // for a connection.
        return (SUCCEEDED(hr) || isTypeRefusal(hr)) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    peer_ = connector;
    peer_->AddRef();
    hr = adoptMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = finishConnection(connector);
    }
    if (FAILED(hr)) {
        dropPeer();
        releasePeer();
        return hr;
    }
    return S_OK;
}

STDMETHODIMP PinBase::Disconnect() {
    ScopedLock hold(lock_);
    if (filter_->state() != State_Stopped) {
        return VFW_E_NOT_STOPPED;
    }
    if (!peer_) {
        // Not being connected is no error, so disconnecting twice is harmless to the caller. Only
        // this pin's side is cleared; the peer has to be disconnected separately.
        return S_FALSE;
    }
    releasePeer();
    dropPeer();
    return S_OK;
}

STDMETHODIMP PinBase::ConnectedTo(IPin** out) {
    if (!out) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    *out = peer_;
    if (!peer_) {
        return VFW_E_NOT_CONNECTED;
    }
    peer_->AddRef();
    return S_OK;
}

STDMETHODIMP PinBase::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    if (!peer_) {
        // The caller gets an initialised, empty type even on this error, so clearing it afterwards
        // frees nothing.
        initMediaTypeRecord(type);
        return VFW_E_NOT_CONNECTED;
    }
    // The copy has its own format block and pUnk reference, both for the caller to free.
    return copyMediaTypeInto(type, &connectionType_);
}

STDMETHODIMP PinBase::QueryPinInfo(PIN_INFO* info) {
    if (!info) {
        return E_POINTER;
    }
    info->pFilter = filter_;
    if (filter_) {
        // The caller has to release this filter reference.
        static_cast<IBaseFilter*>(filter_)->AddRef();
    }
    wideCopyLimited(info->achName, name_, MAX_PIN_NAME);
    info->dir = direction_;
    return S_OK;
}

STDMETHODIMP PinBase::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) {
        return E_POINTER;
    }
    *direction = direction_;
    return S_OK;
}

STDMETHODIMP PinBase::QueryId(LPWSTR* id) {
    // The id is the pin's name, the same string that FilterBase::FindPin compares with.
    return wideDuplicate(name_, id);
}

STDMETHODIMP PinBase::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) {
        return E_POINTER;
    }
    HRESULT hr = acceptsMediaType(type);
    // Every failure becomes S_FALSE, since the question is only whether the type is accepted;
    // success codes pass through unchanged.
    return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP PinBase::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = new (std::nothrow) MediaTypeEnumerator(this);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP PinBase::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

STDMETHODIMP PinBase::EndOfStream() {
    return S_FALSE;
}

STDMETHODIMP PinBase::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    segmentStart_ = start;
    segmentStop_ = stop;
    segmentRate_ = rate;
    return S_OK;
}

STDMETHODIMP PinBase::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

STDMETHODIMP PinBase::SetSink(IQualityControl* sink) {
    ScopedLock hold(lock_);
    // Stored without a reference, so whoever sets the sink must clear it before the sink goes
    // away.
    qualitySink_ = sink;
    return S_OK;
}

LONG PinBase::typeVersion() {
    return typeVersion_;
}

void PinBase::incrementTypeVersion() {
    // Puts existing media type enumerators of this pin out of step: their Next then fails with
    // VFW_E_ENUM_OUT_OF_SYNC until they are reset.
    ++typeVersion_;
}

// This and the next two do nothing by default. The filter calls them under its lock and only for
// connected pins; a failure from activate or startRunning stops the state change.
HRESULT PinBase::activate() {
    return S_OK;
}

HRESULT PinBase::deactivate() {
    return S_OK;
}

HRESULT PinBase::startRunning(REFERENCE_TIME) {
    return S_OK;
}

HRESULT PinBase::adoptMediaType(const AM_MEDIA_TYPE* type) {
    // Deep copy; on failure connectionType_ has already lost its old value.
    return connectionType_.assign(type);
}

HRESULT PinBase::checkPeer(IPin* peer) {
    PIN_DIRECTION theirs;
    HRESULT hr = peer->QueryDirection(&theirs);
    if (FAILED(hr)) {
        return hr;
    }
    // Two inputs or two outputs cannot be joined, so equal directions are refused.
    return theirs == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Does nothing by default. One failed Connect can reach it more than once, and also when peer_ is
// null, so a derived version must cope with having nothing to release.
HRESULT PinBase::releasePeer() {
    return S_OK;
}

// The last step on both sides, run with the peer and type already set; a failure here undoes the
// connection.
HRESULT PinBase::finishConnection(IPin*) {
    return S_OK;
}
