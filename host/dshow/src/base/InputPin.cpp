/*
 * Receives samples from the upstream pin and passes to receiveSample those that arrive while the
 * pin is connected, active, not flushing and before end of stream. The activation, flush and
 * end-of-stream calls set atomic flags, and checkStreaming turns these into the answer that
 * Receive and EndOfStream give upstream. The allocator pointer owns one reference, gained in
 * GetAllocator or NotifyAllocator and given up in releasePeer or the destructor.
 */
#include "base/InputPin.h"

#include <dshowbase/MemoryAllocator.h>
#include <dshowbase/ScopedLock.h>
#include <host/vfwmsgs.h>

InputPin::InputPin(FilterBase* filter, CRITICAL_SECTION* lock, LPCWSTR name)
    : PinBase(filter, lock, name, PINDIR_INPUT) {}

InputPin::~InputPin() {
    if (allocator_) {
        allocator_->Release();
    }
}

HRESULT InputPin::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IMemInputPin)) {
        return handOut(static_cast<IMemInputPin*>(this), out);
    }
    return PinBase::innerQueryInterface(iid, out);
}

STDMETHODIMP InputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) {
        return E_POINTER;
    }
    *allocator = nullptr;
    ScopedLock hold(lock_);
    // Created on first request and kept, so later calls return the same allocator until upstream
    // names another.
    if (!allocator_) {
        HRESULT hr = MemoryAllocator::create(nullptr, IID_IMemAllocator,
                                             reinterpret_cast<void**>(&allocator_));
        if (FAILED(hr)) {
            allocator_ = nullptr;
            return hr;
        }
    }
    // This reference is the caller's; the pin keeps its own.
    allocator_->AddRef();
    *allocator = allocator_;
    return S_OK;
}

STDMETHODIMP InputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    // AddRef comes before Release because upstream may name the very allocator already held, whose
    // last reference could otherwise go.
    allocator->AddRef();
    if (allocator_) {
        allocator_->Release();
    }
    allocator_ = allocator;
    readOnly_ = readOnly != FALSE;
    return S_OK;
}

STDMETHODIMP InputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) {
    return properties ? E_NOTIMPL : E_POINTER;
}

HRESULT InputPin::checkStreaming() {
    if (!isConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    // Tested before the error cases, so during a flush a connected pin answers S_FALSE even if it
    // is also stopped or past end of stream.
    if (flushing_.load()) {
        return S_FALSE;
    }
    if (!active_.load()) {
        return VFW_E_WRONG_STATE;
    }
    if (runtimeError_.load()) {
        return VFW_E_RUNTIME_ERROR;
    }
    if (atEndOfStream_.load()) {
        return VFW_E_SAMPLE_REJECTED_EOS;
    }
    return S_OK;
}

STDMETHODIMP InputPin::Receive(IMediaSample* sample) {
    if (!sample) {
        return E_POINTER;
    }
    HRESULT hr = checkStreaming();
    // Compared with S_OK rather than tested with FAILED, because the flushing answer S_FALSE is a
    // success code and would let the sample through.
    if (hr != S_OK) {
        return hr;
    }
    // A sample that changes the type must carry one this pin takes.
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        hr = acceptsMediaType(changed);
        if (hr == S_OK) {
            hr = adoptMediaType(changed);
        } else {
            hr = VFW_E_INVALIDMEDIATYPE;
        }
        // GetMediaType hands over a copy that the caller must free, whether or not the type was
        // accepted.
        destroyMediaType(changed);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return receiveSample(sample);
}

STDMETHODIMP InputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) {
        return E_POINTER;
    }
    *processed = 0;
    HRESULT hr = S_OK;
    for (LONG i = 0; i < count; ++i) {
        hr = Receive(samples[i]);
        // If the third of five samples returns S_FALSE, processed stays 2 and S_FALSE is returned,
        // so upstream knows where taking stopped.
        if (hr != S_OK) {
            break;
        }
        ++*processed;
    }
    return hr;
}

STDMETHODIMP InputPin::ReceiveCanBlock() {
    return S_OK;
}

HRESULT InputPin::receiveSample(IMediaSample*) {
    return S_OK;
}

HRESULT InputPin::receiveEndOfStream() {
    return S_OK;
}

STDMETHODIMP InputPin::EndOfStream() {
    HRESULT hr = checkStreaming();
    if (hr != S_OK) {
        return hr;
    }
    // Set before the handler runs, so a sample or second end of stream arriving meanwhile is
    // already refused.
    atEndOfStream_.store(true);
    return receiveEndOfStream();
}

STDMETHODIMP InputPin::BeginFlush() {
    flushing_.store(true);
    return S_OK;
}

STDMETHODIMP InputPin::EndFlush() {
    // A flush starts the stream again, so end of stream may come once more.
    atEndOfStream_.store(false);
    // Lowered last: a sample let in earlier could still meet the old end-of-stream flag and be
    // rejected.
    flushing_.store(false);
    return S_OK;
}

HRESULT InputPin::activate() {
    atEndOfStream_.store(false);
    runtimeError_.store(false);
    // Raised last, so that no sample passes the active check while flags from the previous run
    // still stand.
    active_.store(true);
    return S_OK;
}

HRESULT InputPin::deactivate() {
    // Cleared before the decommit, so an upstream thread woken by it finds the pin already
    // inactive.
    active_.store(false);
    // Upstream may be waiting in GetBuffer for one of these samples: a decommit releases it.
    if (allocator_) {
        allocator_->Decommit();
    }
    return S_OK;
}

HRESULT InputPin::releasePeer() {
    if (allocator_) {
        allocator_->Release();
        allocator_ = nullptr;
    }
    readOnly_ = false;
    return PinBase::releasePeer();
}
