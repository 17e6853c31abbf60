/*
 * Moves each sample from the input pin through the derived filter's transform to the output pin.
 * The pins hold little logic: they pass type checks, buffer sizes and stream events to the filter,
 * which sends its results through the output. The input must be connected first, since the
 * output's types are worked out from the input's connection type. With the output unconnected,
 * samples, end of stream, flushes and segments are accepted and go no further.
 */
#include "base/TransformFilter.h"

#include <host/vfwmsgs.h>

TransformInputPin::TransformInputPin(TransformFilter* filter, CRITICAL_SECTION* lock)
    : InputPin(filter, lock, u"XForm In"), filter_(filter) {}

HRESULT TransformInputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    return filter_->checkInputType(type);
}

// The input proposes no types of its own: position 0 already ends the list, and -1 is an error.
// The upstream pin has to propose, and checkInputType decides.
HRESULT TransformInputPin::offeredMediaType(int position, MediaTypeRecord*) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT TransformInputPin::receiveSample(IMediaSample* sample) {
    return filter_->receive(sample);
}

HRESULT TransformInputPin::receiveEndOfStream() {
    return filter_->endOfStream();
}

STDMETHODIMP TransformInputPin::BeginFlush() {
    InputPin::BeginFlush();
    return filter_->output().isConnected() ? filter_->output().deliverBeginFlush() : S_OK;
}

// What the filter holds is dropped first, then downstream leaves its flush, and this pin's own
// flush ends last, so downstream is told before the input finishes.
STDMETHODIMP TransformInputPin::EndFlush() {
    filter_->endFlush();
    HRESULT hr = filter_->output().isConnected() ? filter_->output().deliverEndFlush() : S_OK;
    InputPin::EndFlush();
    return hr;
}

STDMETHODIMP TransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    InputPin::NewSegment(start, stop, rate);
    return filter_->output().isConnected() ? filter_->output().deliverNewSegment(start, stop, rate)
                                           : S_OK;
}

TransformOutputPin::TransformOutputPin(TransformFilter* filter, CRITICAL_SECTION* lock)
    : OutputPin(filter, lock, u"XForm Out"),
      filter_(filter),
      seeking_(static_cast<IPin*>(this), &filter->input()) {}

HRESULT TransformOutputPin::innerQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IMediaSeeking)) return handOut(&seeking_, out);
    return OutputPin::innerQueryInterface(iid, out);
}

HRESULT TransformOutputPin::readyToConnect() {
    return filter_->input().isConnected() ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TransformOutputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    if (!filter_->input().isConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    return filter_->checkTransform(&filter_->input().connectionType(), type);
}

HRESULT TransformOutputPin::offeredMediaType(int position, MediaTypeRecord* type) {
    if (position < 0) {
        return E_INVALIDARG;
    }
    if (!filter_->input().isConnected()) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return filter_->outputType(position, type);
}

HRESULT TransformOutputPin::decideBufferSize(IMemAllocator* allocator,
                                             ALLOCATOR_PROPERTIES* requirements) {
    return filter_->decideBufferSize(allocator, requirements);
}

// FilterLockHolder precedes FilterBase in the base list, so the lock exists before the base and
// both pins are given its pointer.
TransformFilter::TransformFilter(IUnknown* outer, REFCLSID classId)
    : FilterBase(outer, filterLock.get(), classId),
      input_(this, filterLock.get()),
      output_(this, filterLock.get()) {}

PinBase* TransformFilter::pinAt(int index) {
    if (index == 0) {
        return &input_;
    }
    return index == 1 ? &output_ : nullptr;
}

HRESULT TransformFilter::endOfStream() {
    return output_.isConnected() ? output_.deliverEndOfStream() : S_OK;
}

HRESULT TransformFilter::receive(IMediaSample* sample) {
    if (!output_.isConnected()) {
        return S_OK;
    }
    IMediaSample* out = nullptr;
    HRESULT hr = output_.getDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    REFERENCE_TIME start = 0, stop = 0;
    // VFW_S_NO_STOP_TIME is a success code: a sample with start 400000 and no stop passes on its
    // start with a null stop, not the 0 left in stop.
    hr = sample->GetTime(&start, &stop);
    if (SUCCEEDED(hr)) {
        out->SetTime(&start, hr == VFW_S_NO_STOP_TIME ? nullptr : &stop);
    }
    // These queries say no with S_FALSE, which SUCCEEDED would take for yes, hence the comparison
    // with S_OK.
    out->SetSyncPoint(sample->IsSyncPoint() == S_OK);
    out->SetPreroll(sample->IsPreroll() == S_OK);
    out->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
    hr = transform(sample, out);
    if (hr == S_OK) {
        hr = output_.deliver(out);
    } else if (hr == S_FALSE) {
        // Dropped by the filter: the stream goes on.
        hr = S_OK;
    }
    // Reached whether the sample was delivered, dropped or failed in transform; it gives up the
    // reference from getDeliveryBuffer.
    out->Release();
    return hr;
}
