/*
 * Carries a stream from one input pin through a codec to one output pin, and exposes the codec's
 * settings and saved state over COM. The pins hold little logic: they check arguments, take the
 * lock and pass the work to CompressorFilter. lock_ covers connections, settings and the dirty
 * flag, while streamLock_ covers streaming_ and the codec calls made as data flows. Pause starts
 * the codec when both pins are connected and Stop ends it; samples, end of stream and flushes
 * reach the codec only while streaming_ is set.
 */
#include "filters/CompressorFilter.h"

#include <dshowbase/ScopedLock.h>
#include <host/evcode.h>
#include <host/vfwmsgs.h>

#include <cstring>

// Puts the code in the first field of the GUID tail that FOURCC and wave format subtypes share:
// 'MJPG', 0x47504A4D, gives {47504A4D-0000-0010-8000-00AA00389B71}.
GUID compressorSubtype(DWORD code) {
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Appends the low byte first whatever the machine's byte order: 0x12345678 is stored as 78 56 34
// 12. stateField reads the same order back.
void putStateField(std::vector<BYTE>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(BYTE(value >> (8 * i)));
}

// Needs four readable bytes at the pointer. The last one is widened to unsigned before the shift,
// because 0x80 or more shifted by 24 does not fit an int.
uint32_t stateField(const BYTE* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (uint32_t(at[3]) << 24);
}

// ---- input -------------------------------------------------------------------------------------

CompressorInputPin::CompressorInputPin(CompressorFilter* filter, CRITICAL_SECTION* lock)
    : InputPin(filter, lock, u"In"), filter_(filter) {}

HRESULT CompressorInputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    return filter_->checkInputType(type);
}

// Once the filter has left the stopped state, the codec is already set up for the connected type,
// so only an identical type is accepted. While stopped, the base class handles the change.
HRESULT CompressorInputPin::adoptMediaType(const AM_MEDIA_TYPE* type) {
    if (isConnected() && filter_->state() != State_Stopped) {
        const AM_MEDIA_TYPE& now = connectionType();
        // Format blocks are compared by content, since equal types usually sit at different
        // addresses. A nonzero length with a null block on either side counts as a difference,
        // which keeps memcmp away from null.
        const bool same = IsEqualGUID(type->majortype, now.majortype) &&
                          IsEqualGUID(type->subtype, now.subtype) &&
                          IsEqualGUID(type->formattype, now.formattype) &&
                          type->cbFormat == now.cbFormat &&
                          (type->cbFormat == 0 ||
                           (type->pbFormat && now.pbFormat &&
                            std::memcmp(type->pbFormat, now.pbFormat, type->cbFormat) == 0));
        return same ? S_OK : VFW_E_CHANGING_FORMAT;
    }
    return InputPin::adoptMediaType(type);
}

// The input suggests no types of its own, so upstream has to propose one.
HRESULT CompressorInputPin::offeredMediaType(int position, MediaTypeRecord*) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CompressorInputPin::receiveSample(IMediaSample* sample) {
    return filter_->receiveSample(sample);
}

HRESULT CompressorInputPin::receiveEndOfStream() {
    return filter_->endOfStream();
}

// The order matters. The input stops taking samples first, then downstream is flushed, which
// releases a compress call waiting in delivery. filter_->flush comes last because it needs
// streamLock_, which that call holds; made earlier, it could wait without end.
STDMETHODIMP CompressorInputPin::BeginFlush() {
    InputPin::BeginFlush();
    HRESULT hr = filter_->output().isConnected() ? filter_->output().deliverBeginFlush() : S_OK;
    // Downstream refuses samples now, so the sample in hand ends soon and the codec is free.
    filter_->flush();
    return hr;
}

// Downstream is reopened before this input, so that a new sample cannot reach a pin that is still
// flushing.
STDMETHODIMP CompressorInputPin::EndFlush() {
    HRESULT hr = filter_->output().isConnected() ? filter_->output().deliverEndFlush() : S_OK;
    InputPin::EndFlush();
    return hr;
}

STDMETHODIMP CompressorInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                            double rate) {
    InputPin::NewSegment(start, stop, rate);
    return filter_->output().isConnected() ? filter_->output().deliverNewSegment(start, stop, rate)
                                           : S_OK;
}

// ---- output ------------------------------------------------------------------------------------

CompressorOutputPin::CompressorOutputPin(CompressorFilter* filter, CRITICAL_SECTION* lock)
    : OutputPin(filter, lock, u"Out"), filter_(filter) {}

HRESULT CompressorOutputPin::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IAMStreamConfig)) {
        return handOut(static_cast<IAMStreamConfig*>(this), out);
    }
    // An encoder that does not compress video must not show this interface; the request then falls
    // to the base class.
    if (IsEqualIID(iid, IID_IAMVideoCompression) && filter_->compressesVideo()) {
        return handOut(static_cast<IAMVideoCompression*>(this), out);
    }
    return OutputPin::innerQueryInterface(iid, out);
}

// The output's types are derived from the input's, so the input has to be connected first.
HRESULT CompressorOutputPin::readyToConnect() {
    return filter_->input().isConnected() ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CompressorOutputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    if (!filter_->input().isConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    return filter_->checkOutputType(type);
}

HRESULT CompressorOutputPin::offeredMediaType(int position, MediaTypeRecord* type) {
    if (position < 0) {
        return E_INVALIDARG;
    }
    // Without an input there is nothing to derive a type from, which is an empty list and not an
    // error.
    if (!filter_->input().isConnected()) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return filter_->outputType(position, type);
}

HRESULT CompressorOutputPin::decideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* requirements) {
    return filter_->decideBufferSize(allocator, requirements);
}

// Takes a new format only while stopped. The state check and the change happen under one hold of
// the lock, so the filter cannot be started in between. The reconnect comes afterwards, and if it
// fails its error is returned although the new format stays set.
STDMETHODIMP CompressorOutputPin::SetFormat(AM_MEDIA_TYPE* type) {
    if (!type) {
        return E_POINTER;
    }
    HRESULT hr;
    {
        ScopedLock hold(lock_);
        if (filter_->state() != State_Stopped) {
            return VFW_E_NOT_STOPPED;
        }
        hr = filter_->setFormat(type);
        if (FAILED(hr)) {
            return hr;
        }
        filter_->markDirty();
    }
    // Outside the filter's lock: the graph takes its own lock first, then the pins'.
    return filter_->reconnectOutput();
}

// The caller receives its own copy of the type and has to free it. After the argument check, each
// failure leaves the pointer null.
STDMETHODIMP CompressorOutputPin::GetFormat(AM_MEDIA_TYPE** type) {
    if (!type) {
        return E_POINTER;
    }
    *type = nullptr;
    ScopedLock hold(lock_);
    MediaTypeRecord format;
    HRESULT hr = filter_->getFormat(&format);
    if (FAILED(hr)) {
        return hr;
    }
    *type = duplicateMediaType(&format);
    return *type ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CompressorOutputPin::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    return filter_->capabilities(count, size);
}

STDMETHODIMP CompressorOutputPin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (!type || !caps) {
        return E_POINTER;
    }
    *type = nullptr;
    if (index < 0) {
        return E_INVALIDARG;
    }
    ScopedLock hold(lock_);
    MediaTypeRecord format;
    HRESULT hr = filter_->streamCaps(index, &format, caps);
    // Compared with S_OK and not with FAILED: a success code that brings no type, as S_FALSE does
    // for an index past the end, goes back to the caller and the type stays null.
    if (hr != S_OK) {
        return hr;
    }
    *type = duplicateMediaType(&format);
    return *type ? S_OK : E_OUTOFMEMORY;
}

// One filter call serves both directions, and the flag true means write. The address passed is
// that of the local copy, so the caller's value cannot change. Only an accepted value marks the
// state dirty; the other setters follow the same pattern.
STDMETHODIMP CompressorOutputPin::put_KeyFrameRate(LONG rate) {
    ScopedLock hold(lock_);
    HRESULT hr = filter_->keyFrameRate(&rate, true);
    if (SUCCEEDED(hr)) {
        filter_->markDirty();
    }
    return hr;
}

STDMETHODIMP CompressorOutputPin::get_KeyFrameRate(LONG* rate) {
    if (!rate) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    return filter_->keyFrameRate(rate, false);
}

STDMETHODIMP CompressorOutputPin::put_PFramesPerKeyFrame(LONG frames) {
    ScopedLock hold(lock_);
    HRESULT hr = filter_->pFramesPerKeyFrame(&frames, true);
    if (SUCCEEDED(hr)) {
        filter_->markDirty();
    }
    return hr;
}

STDMETHODIMP CompressorOutputPin::get_PFramesPerKeyFrame(LONG* frames) {
    if (!frames) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    return filter_->pFramesPerKeyFrame(frames, false);
}

STDMETHODIMP CompressorOutputPin::put_Quality(double quality) {
    ScopedLock hold(lock_);
    HRESULT hr = filter_->quality(&quality, true);
    if (SUCCEEDED(hr)) {
        filter_->markDirty();
    }
    return hr;
}

STDMETHODIMP CompressorOutputPin::get_Quality(double* quality) {
    if (!quality) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    return filter_->quality(quality, false);
}

// The codec manager's encoders compress frame by frame: there is no window to size.
STDMETHODIMP CompressorOutputPin::put_WindowSize(DWORDLONG) {
    return E_NOTIMPL;
}

STDMETHODIMP CompressorOutputPin::get_WindowSize(DWORDLONG* size) {
    return size ? E_NOTIMPL : E_POINTER;
}

STDMETHODIMP CompressorOutputPin::GetInfo(LPWSTR version, int* versionBytes, LPWSTR description,
                                          int* descriptionBytes, LONG* defaultKeyFrameRate,
                                          LONG* defaultPFramesPerKey, double* defaultQuality,
                                          LONG* capabilities) {
    ScopedLock hold(lock_);
    return filter_->info(version, versionBytes, description, descriptionBytes, defaultKeyFrameRate,
                         defaultPFramesPerKey, defaultQuality, capabilities);
}

// Key frames and frame sizes come from the settings of the whole sequence only.
STDMETHODIMP CompressorOutputPin::OverrideKeyFrame(LONG) {
    return E_NOTIMPL;
}

STDMETHODIMP CompressorOutputPin::OverrideFrameSize(LONG, LONG) {
    return E_NOTIMPL;
}

// ---- filter ------------------------------------------------------------------------------------

CompressorFilter::CompressorFilter(IUnknown* outer, REFCLSID classId)
    : FilterBase(outer, filterLock.get(), classId),
      input_(this, filterLock.get()),
      output_(this, filterLock.get()) {}

CompressorFilter::~CompressorFilter() = default;

HRESULT CompressorFilter::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IPersistStream)) {
        return handOut(static_cast<IPersistStream*>(this), out);
    }
    return FilterBase::innerQueryInterface(iid, out);
}

// IPersist reaches this class both through the filter interface and through IPersistStream; this
// override gives both the same answer.
STDMETHODIMP CompressorFilter::GetClassID(CLSID* classId) {
    return FilterBase::GetClassID(classId);
}

STDMETHODIMP CompressorFilter::IsDirty() {
    ScopedLock hold(lock_);
    return dirty_ ? S_OK : S_FALSE;
}

STDMETHODIMP CompressorFilter::Load(IStream* stream) {
    if (!stream) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    // The codec is chosen before the filter is connected, as a graph file restores it.
    if (input_.isConnected() || output_.isConnected()) {
        return VFW_E_ALREADY_CONNECTED;
    }
    // The buffer has room for the largest state. A stream may hold less, so loadState is told how
    // many bytes arrived and has to judge a short state itself.
    std::vector<BYTE> state(stateSize());
    ULONG got = 0;
    HRESULT hr = stream->Read(state.data(), static_cast<ULONG>(state.size()), &got);
    if (FAILED(hr)) {
        return hr;
    }
    hr = loadState(state.data(), got);
    // A refused state leaves the dirty flag as it was.
    if (SUCCEEDED(hr)) {
        dirty_ = false;
    }
    return hr;
}

// Builds the state in memory first, so the stream gets it in one write. The dirty flag is cleared
// only when the whole state was written and the caller asked for that.
STDMETHODIMP CompressorFilter::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) {
        return E_POINTER;
    }
    ScopedLock hold(lock_);
    std::vector<BYTE> state;
    saveState(state);
    ULONG written = 0;
    HRESULT hr = stream->Write(state.data(), static_cast<ULONG>(state.size()), &written);
    // A stream can report success after taking only part of the data, which would leave a state
    // that cannot be loaded in full.
    if (SUCCEEDED(hr) && written != state.size()) {
        hr = STG_E_MEDIUMFULL;
    }
    if (SUCCEEDED(hr) && clearDirty) {
        dirty_ = false;
    }
    return hr;
}

STDMETHODIMP CompressorFilter::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) {
        return E_POINTER;
    }
    // Load uses the same figure for its buffer, so saveState must not produce more than stateSize
    // bytes or the rest would be lost on loading.
    size->QuadPart = stateSize();
    return S_OK;
}

// The codec starts only on the way out of the stopped state, so a pause from running does not
// start it again. It is ready before the base class changes state, and if it fails the filter
// stays stopped. With a pin unconnected the filter still pauses, but streaming_ stays false.
STDMETHODIMP CompressorFilter::Pause() {
    ScopedLock hold(lock_);
    if (state_ == State_Stopped && input_.isConnected() && output_.isConnected()) {
        // lock_ is already held here, which fixes the order of the two locks: code running under
        // streamLock_ must not wait for lock_, or the two threads would block each other.
        std::lock_guard<std::mutex> streaming(streamLock_);
        HRESULT hr = beginStreaming();
        if (FAILED(hr)) {
            return hr;
        }
        streaming_ = true;
    }
    return FilterBase::Pause();
}

STDMETHODIMP CompressorFilter::Stop() {
    // The pins first: the input refuses further samples and the output's decommit frees a
    // sample waiting for a buffer, so the streaming lock comes free.
    HRESULT hr = FilterBase::Stop();
    std::lock_guard<std::mutex> streaming(streamLock_);
    // Set only after a beginStreaming that worked, so each start is matched by one end and a
    // second Stop does nothing to the codec.
    if (streaming_) {
        endStreaming();
        streaming_ = false;
    }
    return hr;
}

PinBase* CompressorFilter::pinAt(int index) {
    if (index == 0) {
        return &input_;
    }
    return index == 1 ? &output_ : nullptr;
}

// A connected output reports the agreed type. With only the input connected, the first type that
// would be offered stands in for it, and with neither there is no answer.
HRESULT CompressorFilter::getFormat(MediaTypeRecord* type) {
    if (output_.isConnected()) {
        return type->assign(&output_.connectionType());
    }
    if (!input_.isConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    HRESULT hr = outputType(0, type);
    // outputType can succeed without giving a type, as with VFW_S_NO_MORE_ITEMS; the caller would
    // take that for a filled type, so it becomes an error.
    return hr == S_OK ? S_OK : (FAILED(hr) ? hr : VFW_E_NO_TYPES);
}

// Does nothing when no output is connected or the filter is in no graph. The reference taken under
// the lock keeps the graph alive through Reconnect, which runs with the lock released.
HRESULT CompressorFilter::reconnectOutput() {
    IFilterGraph* graph = nullptr;
    {
        ScopedLock hold(lock_);
        if (!output_.isConnected() || !graph_) {
            return S_OK;
        }
        graph = graph_;
        graph->AddRef();
    }
    HRESULT hr = graph->Reconnect(&output_);
    graph->Release();
    return hr;
}

// The lock is held for the whole of compress, so Stop, flush and endOfStream wait until the sample
// in hand is finished.
HRESULT CompressorFilter::receiveSample(IMediaSample* sample) {
    std::lock_guard<std::mutex> streaming(streamLock_);
    // Without a connected output there is no one to compress for.
    if (!streaming_) {
        // Success, so that upstream goes on sending while the samples are dropped.
        return S_OK;
    }
    return compress(sample);
}

// Reports a failure in mid-stream: it marks the input pin, tells the graph through EC_ERRORABORT
// and returns the same code, so a caller can return the result directly.
HRESULT CompressorFilter::streamError(HRESULT hr) {
    input_.setRuntimeError();
    if (eventSink_) {
        eventSink_->Notify(EC_ERRORABORT, hr, 0);
    }
    return hr;
}

// Drains the codec first so that output it still holds goes out ahead of the end mark. The mark is
// sent after streamLock_ is released, and also when draining failed, so downstream is not left
// waiting; the drain's error is the one returned.
HRESULT CompressorFilter::endOfStream() {
    HRESULT hr = S_OK;
    {
        std::lock_guard<std::mutex> streaming(streamLock_);
        if (streaming_) {
            hr = drain();
        }
    }
    if (!output_.isConnected()) {
        return S_OK;
    }
    HRESULT eos = output_.deliverEndOfStream();
    return FAILED(hr) ? hr : eos;
}

// Drops what the codec holds instead of sending it on, as drain is used for at the end of the
// stream. Outside streaming there is no started codec to clear.
void CompressorFilter::flush() {
    std::lock_guard<std::mutex> streaming(streamLock_);
    if (streaming_) {
        discard();
    }
}
