/*
 * Fans one input stream out to a set of output pins that grows as they are connected. Samples, end
 * of stream, flushes and segments reach the input pin, which asks the filter for the connected
 * outputs on each call and passes the call to them one after another. An output connects only once
 * the input is connected, and only with the input's type. While connecting it settles whether it
 * passes on the input's own samples or copies them, and activate, deactivate and send all follow
 * that choice.
 */
#include "filters/InfiniteTee.h"

#include "base/FilterCreate.h"
#include "base/PinList.h"

#include <host/comclass.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <string.h>

#include <string>

namespace {

const AMOVIESETUP_MEDIATYPE kAnyType = {&GUID_NULL, &GUID_NULL};
// The four flags are rendered, output, zero and many. The output is listed once with many set, as
// the filter makes further instances of it.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAnyType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, TRUE, &CLSID_NULL, nullptr, 1, &kAnyType}};

// The format blocks are compared byte for byte. memcmp is not reached when both lengths are 0,
// since pbFormat may then be null. Fields such as lSampleSize do not count.
bool sameType(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b) {
    return IsEqualGUID(a->majortype, b->majortype) && IsEqualGUID(a->subtype, b->subtype) &&
           IsEqualGUID(a->formattype, b->formattype) && a->cbFormat == b->cbFormat &&
           (a->cbFormat == 0 || memcmp(a->pbFormat, b->pbFormat, a->cbFormat) == 0);
}

// Times, flags and data of one sample into another of at least its length.
HRESULT copySample(IMediaSample* from, IMediaSample* to) {
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    const LONG length = from->GetActualDataLength();
    if (FAILED(from->GetPointer(&source)) || FAILED(to->GetPointer(&target))) {
        return E_POINTER;
    }
    // Checked before anything is written: 5000 bytes for a 4096-byte buffer fail here with the
    // target untouched.
    if (length > to->GetSize()) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    memcpy(target, source, static_cast<size_t>(length));
    to->SetActualDataLength(length);
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = from->GetTime(&start, &stop);
    if (SUCCEEDED(hr)) {
        // VFW_S_NO_STOP_TIME is a success code, so a sample with only a start keeps it, and no
        // made-up stop is passed on. A sample without times skips this step.
        to->SetTime(&start, hr == VFW_S_NO_STOP_TIME ? nullptr : &stop);
    }
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (from->GetMediaTime(&mediaStart, &mediaStop) == S_OK) {
        to->SetMediaTime(&mediaStart, &mediaStop);
    }
    to->SetSyncPoint(from->IsSyncPoint() == S_OK);
    to->SetPreroll(from->IsPreroll() == S_OK);
    to->SetDiscontinuity(from->IsDiscontinuity() == S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    // S_OK comes with a type the caller has to free; S_FALSE means the type has not changed and
    // there is nothing to pass on.
    if (from->GetMediaType(&type) == S_OK && type) {
        to->SetMediaType(type);
        destroyMediaType(type);
    }
    return S_OK;
}

}  // namespace

const AMOVIESETUP_FILTER InfiniteTee::kSetup = {&CLSID_InfTee, u"Infinite Pin Tee Filter",
                                                MERIT_DO_NOT_USE, 2, kPins};

// ---- input -------------------------------------------------------------------------------

TeeInputPin::TeeInputPin(InfiniteTee* tee, CRITICAL_SECTION* lock)
    : InputPin(tee, lock, u"Input"), tee_(tee) {}

// The outputs connect with the input's type, so each connected peer is asked about a new one, and
// the first refusal settles it.
HRESULT TeeInputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    for (TeeOutputPin* output : tee_->connectedOutputs()) {
        if (output->peer()->QueryAccept(type) != S_OK) {
            return S_FALSE;
        }
    }
    return S_OK;
}

// Even position 0 ends the list: the input has no type of its own to propose, so the type comes
// from upstream.
HRESULT TeeInputPin::offeredMediaType(int position, MediaTypeRecord*) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// A failing output does not end the loop; the rest still get the sample. With results E_FAIL and
// S_OK the answer is S_OK; with S_FALSE and E_FAIL it is S_FALSE, the first that was not S_OK.
// With no output connected it is S_OK and the sample is dropped.
HRESULT TeeInputPin::receiveSample(IMediaSample* sample) {
    HRESULT first = S_OK;
    bool taken = false;
    for (TeeOutputPin* output : tee_->connectedOutputs()) {
        HRESULT hr = output->send(sample);
        if (hr == S_OK) {
            taken = true;
        } else if (first == S_OK) {
            first = hr;
        }
    }
    // One output that still streams keeps the stream going; the others' failures are theirs.
    return taken ? S_OK : first;
}

HRESULT TeeInputPin::receiveEndOfStream() {
    for (TeeOutputPin* output : tee_->connectedOutputs()) {
        output->queue().endOfStream();
    }
    return S_OK;
}

// The base class goes first here and last in EndFlush, so the input's own flush encloses that of
// the queues.
STDMETHODIMP TeeInputPin::BeginFlush() {
    InputPin::BeginFlush();
    for (TeeOutputPin* output : tee_->connectedOutputs()) {
        output->queue().beginFlush();
    }
    return S_OK;
}

STDMETHODIMP TeeInputPin::EndFlush() {
    for (TeeOutputPin* output : tee_->connectedOutputs()) {
        output->queue().endFlush();
    }
    return InputPin::EndFlush();
}

STDMETHODIMP TeeInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    InputPin::NewSegment(start, stop, rate);
    for (TeeOutputPin* output : tee_->connectedOutputs()) {
        output->queue().newSegment(start, stop, rate);
    }
    return S_OK;
}

// ---- outputs -----------------------------------------------------------------------------

TeeOutputPin::TeeOutputPin(InfiniteTee* tee, CRITICAL_SECTION* lock, LPCWSTR name)
    : OutputPin(tee, lock, name), tee_(tee), seeking_(static_cast<IPin*>(this), &tee->input()) {}

HRESULT TeeOutputPin::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IMediaSeeking)) {
        return handOut(&seeking_, out);
    }
    return OutputPin::innerQueryInterface(iid, out);
}

HRESULT TeeOutputPin::readyToConnect() {
    return tee_->input().isConnected() ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TeeOutputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    TeeInputPin& input = tee_->input();
    if (!input.isConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    return sameType(type, &input.connectionType()) ? S_OK : S_FALSE;
}

HRESULT TeeOutputPin::offeredMediaType(int position, MediaTypeRecord* type) {
    if (position < 0) {
        return E_INVALIDARG;
    }
    TeeInputPin& input = tee_->input();
    // The list has one entry, the input's type at position 0, and is empty while the input is
    // unconnected.
    if (position > 0 || !input.isConnected()) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return type->assign(&input.connectionType());
}

HRESULT TeeOutputPin::decideAllocator(IMemInputPin* peer, IMemAllocator** out) {
    *out = nullptr;
    IMemAllocator* shared = tee_->input().allocator();
    // TRUE tells the peer that the samples are read-only, which it must respect because other
    // outputs may be passing on the same ones.
    if (shared && SUCCEEDED(peer->NotifyAllocator(shared, TRUE))) {
        // The caller receives a reference of its own; the input keeps the one it has.
        shared->AddRef();
        *out = shared;
        sharesAllocator_ = true;
        return S_OK;
    }
    // Cleared explicitly, as an earlier connection of this pin may have shared the allocator.
    sharesAllocator_ = false;
    return OutputPin::decideAllocator(peer, out);
}

// Starts from the input allocator's properties, or from one buffer of the type's sample size
// (65536 bytes if that is not positive), then raises count, alignment and prefix to what the peer
// asks. An input with 4 buffers of 4096 bytes and a peer asking for 6 give 6 buffers of 4096.
HRESULT TeeOutputPin::decideBufferSize(IMemAllocator* allocator,
                                       ALLOCATOR_PROPERTIES* requirements) {
    ALLOCATOR_PROPERTIES wanted = {};
    IMemAllocator* inputAllocator = tee_->input().allocator();
    if (!inputAllocator || FAILED(inputAllocator->GetProperties(&wanted)) || wanted.cbBuffer <= 0) {
        wanted.cBuffers = 1;
        wanted.cbBuffer = static_cast<LONG>(tee_->input().connectionType().lSampleSize);
        if (wanted.cbBuffer <= 0) {
            wanted.cbBuffer = 65536;
        }
        wanted.cbAlign = 1;
        wanted.cbPrefix = 0;
    }
    if (requirements->cBuffers > wanted.cBuffers) {
        wanted.cBuffers = requirements->cBuffers;
    }
    if (requirements->cbAlign > wanted.cbAlign) {
        wanted.cbAlign = requirements->cbAlign;
    }
    if (requirements->cbPrefix > wanted.cbPrefix) {
        wanted.cbPrefix = requirements->cbPrefix;
    }
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    // An allocator may succeed and still grant less than was asked. Smaller buffers are refused
    // here, since copySample would fail on a full sample.
    return actual.cbBuffer < wanted.cbBuffer ? E_FAIL : S_OK;
}

HRESULT TeeOutputPin::finishConnection(IPin* peer) {
    HRESULT hr = OutputPin::finishConnection(peer);
    if (SUCCEEDED(hr)) {
        // Reached only when the connection has succeeded, so a failed attempt adds no pin.
        tee_->outputConnected();
    }
    return hr;
}

HRESULT TeeOutputPin::activate() {
    // A shared allocator is committed by the pin upstream that owns it.
    if (!sharesAllocator_) {
        HRESULT hr = OutputPin::activate();
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Started last, so a failed activation leaves no queue running.
    queue_.start();
    return S_OK;
}

HRESULT TeeOutputPin::deactivate() {
    // The reverse of activate: the queue stops before the base class deactivates the pin.
    queue_.stop();
    return sharesAllocator_ ? S_OK : OutputPin::deactivate();
}

HRESULT TeeOutputPin::send(IMediaSample* sample) {
    if (sharesAllocator_) {
        return queue_.receive(sample);
    }
    IMediaSample* copy = nullptr;
    HRESULT hr = getDeliveryBuffer(&copy, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    hr = copySample(sample, copy);
    if (SUCCEEDED(hr)) {
        hr = queue_.receive(copy);
    }
    // Gives up the reference from getDeliveryBuffer on every path after it, whether or not the
    // copy was made and queued.
    copy->Release();
    return hr;
}

// ---- the filter --------------------------------------------------------------------------

InfiniteTee::InfiniteTee(IUnknown* outer)
    : FilterBase(outer, filterLock.get(), CLSID_InfTee), input_(this, filterLock.get()) {
    // The filter starts with one free output, so it shows two pins before anything is connected.
    addOutput();
}

InfiniteTee::~InfiniteTee() {
    // The outputs' threads end before the pins go.
    for (auto& output : outputs_) {
        output->queue().stop();
    }
}

// Numbers start at 1 and are not reused: Output1, Output2 and so on. The digits are plain ASCII,
// so widening each char is enough.
void InfiniteTee::addOutput() {
    std::u16string name = u"Output";
    for (char c : std::to_string(nextOutputNumber_++)) {
        name += static_cast<char16_t>(c);
    }
    outputs_.push_back(std::make_unique<TeeOutputPin>(this, filterLock.get(), name.c_str()));
    // The pin list has changed; the new version lets pin enumerators made earlier find out that
    // they are out of date.
    incrementPinVersion();
}

// One free output is enough to return early. With Output1 and Output2 connected and Output3 free
// nothing is added; once Output3 connects, Output4 is made. Outputs are not removed on
// disconnection, so several can be free at once.
void InfiniteTee::outputConnected() {
    ScopedLock hold(lock_);
    for (auto& output : outputs_) {
        if (!output->isConnected()) {
            return;
        }
    }
    addOutput();
}

// Returns a snapshot, so callers deliver without holding this lock. The plain pointers stay valid
// because outputs_ does not shrink during the filter's life; code that removed outputs would break
// that.
std::vector<TeeOutputPin*> InfiniteTee::connectedOutputs() {
    ScopedLock hold(lock_);
    std::vector<TeeOutputPin*> connected;
    for (auto& output : outputs_) {
        if (output->isConnected()) {
            connected.push_back(output.get());
        }
    }
    return connected;
}

int InfiniteTee::pinCount() {
    ScopedLock hold(lock_);
    return 1 + static_cast<int>(outputs_.size());
}

PinBase* InfiniteTee::pinAt(int index) {
    ScopedLock hold(lock_);
    return inputThenOutputs(&input_, outputs_, index);
}

const AMOVIESETUP_FILTER* InfiniteTee::setupData() {
    return &kSetup;
}

HRESULT createInfiniteTee(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<InfiniteTee>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_InfTee, createInfiniteTee)
