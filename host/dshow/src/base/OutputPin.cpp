/*
 * Connects to a peer's IMemInputPin, settles which allocator supplies the buffers, and passes the
 * stream on. checkPeer must come before finishConnection, since it obtains the input interface
 * with which decideAllocator negotiates. Samples then travel through that interface, whereas end
 * of stream, flushes and segments go through the peer's IPin. releasePeer undoes both steps.
 */
#include "base/OutputPin.h"

#include <dshowbase/MemoryAllocator.h>
#include <host/vfwmsgs.h>

OutputPin::OutputPin(FilterBase* filter, CRITICAL_SECTION* lock, LPCWSTR name)
    : PinBase(filter, lock, name, PINDIR_OUTPUT) {}

OutputPin::~OutputPin() {
    // In a destructor this call resolves to this class's own version, not to an override in a
    // derived pin.
    releasePeer();
}

STDMETHODIMP OutputPin::Connect(IPin* peer, const AM_MEDIA_TYPE* type) {
    if (!peer) {
        return E_POINTER;
    }
    HRESULT hr = readyToConnect();
    return FAILED(hr) ? hr : PinBase::Connect(peer, type);
}

HRESULT OutputPin::readyToConnect() {
    return S_OK;
}

HRESULT OutputPin::checkPeer(IPin* peer) {
    HRESULT hr = PinBase::checkPeer(peer);
    if (FAILED(hr)) {
        return hr;
    }
    IMemInputPin* input = nullptr;
    if (FAILED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input))) ||
        !input) {
        return VFW_E_NO_TRANSPORT;
    }
    // An earlier attempt may have left an interface here; it is released before the new one,
    // already counted by QueryInterface, replaces it.
    if (inputPin_) {
        inputPin_->Release();
    }
    inputPin_ = input;
    return S_OK;
}

HRESULT OutputPin::finishConnection(IPin*) {
    if (!inputPin_) {
        return VFW_E_NO_TRANSPORT;
    }
    return decideAllocator(inputPin_, &allocator_);
}

// Pointers are nulled as they are released, so the destructor's call after a disconnect finds
// nothing left to release.
HRESULT OutputPin::releasePeer() {
    if (allocator_) {
        allocator_->Release();
        allocator_ = nullptr;
    }
    if (inputPin_) {
        inputPin_->Release();
        inputPin_ = nullptr;
    }
    return S_OK;
}

HRESULT OutputPin::decideAllocator(IMemInputPin* peer, IMemAllocator** out) {
    *out = nullptr;
    ALLOCATOR_PROPERTIES requirements = {};
    // Requirements are a wish: a peer without them leaves the zeroes.
    if (FAILED(peer->GetAllocatorRequirements(&requirements))) {
        requirements = {};
    }
    IMemAllocator* allocator = nullptr;
    HRESULT hr = peer->GetAllocator(&allocator);
    // The peer's allocator gets the first try. If there is none, or if sizing it or notifying the
    // peer fails, the error is dropped and the pin's own allocator is tried below.
    if (SUCCEEDED(hr) && allocator) {
        hr = decideBufferSize(allocator, &requirements);
        if (SUCCEEDED(hr)) {
            hr = peer->NotifyAllocator(allocator, FALSE);
            if (SUCCEEDED(hr)) {
                *out = allocator;
                // The reference gained from GetAllocator passes to the caller, hence no Release on
                // this path.
                return S_OK;
            }
        }
        allocator->Release();
        allocator = nullptr;
    }
    hr = MemoryAllocator::create(nullptr, IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
    if (FAILED(hr)) {
        return hr;
    }
    // decideBufferSize can thus run twice for one connection, on different allocators, so an
    // override must not rely on the first one it saw being used.
    hr = decideBufferSize(allocator, &requirements);
    if (SUCCEEDED(hr)) {
        hr = peer->NotifyAllocator(allocator, FALSE);
    }
    if (FAILED(hr)) {
        allocator->Release();
        return hr;
    }
    *out = allocator;
    return S_OK;
}

HRESULT OutputPin::activate() {
    // Without an allocator no sample could be delivered, so activation fails, while deactivation
    // has nothing to undo and succeeds.
    return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT OutputPin::deactivate() {
    return allocator_ ? allocator_->Decommit() : S_OK;
}

STDMETHODIMP OutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP OutputPin::EndFlush() {
    return E_UNEXPECTED;
}

HRESULT OutputPin::getDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                     REFERENCE_TIME* stop, DWORD flags) {
    if (!sample) {
        return E_POINTER;
    }
    *sample = nullptr;
    if (!allocator_) {
        return VFW_E_NO_ALLOCATOR;
    }
    // May wait for a free buffer unless flags forbid it; decommitting the allocator ends the wait
    // with a failure.
    return allocator_->GetBuffer(sample, start, stop, flags);
}

HRESULT OutputPin::deliver(IMediaSample* sample) {
    // The peer's answer comes back unchanged, so S_FALSE from a flushing peer reaches the caller,
    // who should stop sending on anything but S_OK.
    return inputPin_ ? inputPin_->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPin::deliverEndOfStream() {
    return peer_ ? peer_->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPin::deliverBeginFlush() {
    return peer_ ? peer_->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPin::deliverEndFlush() {
    return peer_ ? peer_->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPin::deliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return peer_ ? peer_->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}
