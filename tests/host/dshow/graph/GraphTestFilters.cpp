/*
 * Implements the pins and filters that the graph tests connect: a source that delivers numbered
 * frames from its own thread, a transform that passes samples to its outputs, and a renderer that
 * records start times. On connection a DeliveringPin fetches its peer's IMemInputPin and settles
 * an allocator; samples, end of stream and flushes then travel downstream, with the filters'
 * behaviour hung on ReceivingPin callbacks. Seeking travels the other way, from input to upstream
 * peer, until it reaches TestSource. Pause starts the source's thread, which has to be joined
 * before the source stops, seeks or goes away. addTestClasses must run before a test creates these
 * filters by CLSID.
 */
#include "GraphTestFilters.h"

#include <dshowbase/MediaTypes.h>
#include <dshowbase/WideStrings.h>
#include <host/comclass.h>

// One log shared by all callers, built on first use so that it does not depend on the order in
// which static objects are initialised.
CallLog& callLog() {
    static CallLog log;
    return log;
}

// Sets just the two GUIDs on top of an initialised record, so the type carries no format block of
// its own.
AM_MEDIA_TYPE videoType(const GUID& subtype) {
    AM_MEDIA_TYPE type;
    initMediaTypeRecord(&type);
    type.majortype = MEDIATYPE_Video;
    type.subtype = subtype;
    return type;
}

// ---- ReceivingPin -----------------------------------------------------------------------------

HRESULT ReceivingPin::innerQueryInterface(REFIID iid, void** out) {
    if (out && IsEqualGUID(iid, IID_IMemInputPin))
        return handOut(static_cast<IMemInputPin*>(this), out);
    return PinBase::innerQueryInterface(iid, out);
}

// S_FALSE means refused. An empty accepted list refuses everything, so the owning filter has to
// fill it before connecting.
HRESULT ReceivingPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Video)) return S_FALSE;
    for (const GUID& g : accepted)
        if (IsEqualGUID(g, type->subtype)) return S_OK;
    return S_FALSE;
}

STDMETHODIMP ReceivingPin::BeginFlush() {
    // The flag goes up before the flush is passed on, so new samples are already turned away while
    // downstream begins flushing. EndFlush reverses the order: downstream is ready again before
    // this pin lets samples through.
    flushing = true;
    if (onFlush) onFlush(true);
    return S_OK;
}

STDMETHODIMP ReceivingPin::EndFlush() {
    if (onFlush) onFlush(false);
    flushing = false;
    return S_OK;
}

STDMETHODIMP ReceivingPin::EndOfStream() {
    // Without a callback the end of stream is swallowed and reported as success.
    return onEndOfStream ? onEndOfStream() : S_OK;
}

STDMETHODIMP ReceivingPin::GetAllocator(IMemAllocator** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // This pin never proposes an allocator, which makes DeliveringPin::finishConnection create
    // one.
    return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP ReceivingPin::NotifyAllocator(IMemAllocator* a, BOOL) {
    if (!a) return E_POINTER;
    ScopedLock hold(lock_);
    // The new allocator is referenced before the old one is released, so being told of the same
    // allocator twice cannot destroy it in between.
    a->AddRef();
    if (allocator) allocator->Release();
    allocator = a;
    return S_OK;
}

STDMETHODIMP ReceivingPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    // S_FALSE tells the sender to stop sending; TestSource::stream ends its loop on anything but
    // S_OK.
    if (flushing) return S_FALSE;
    return onSample ? onSample(sample) : S_OK;
}

STDMETHODIMP ReceivingPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* done) {
    LONG n = 0;
    HRESULT hr = S_OK;
    // Stops at the first sample that does not return S_OK and passes that result back. A count of
    // 0 calls nothing and returns S_OK.
    for (; n < count && hr == S_OK; ++n) hr = Receive(samples[n]);
    if (done) *done = n;
    return hr;
}

// Drops the reference taken in NotifyAllocator. Clearing the pointer keeps a repeated call from
// releasing twice.
HRESULT ReceivingPin::releasePeer() {
    if (allocator) allocator->Release();
    allocator = nullptr;
    return S_OK;
}

// ---- DeliveringPin ----------------------------------------------------------------------------

HRESULT DeliveringPin::innerQueryInterface(REFIID iid, void** out) {
    // The pin does not seek by itself: its filter supplies the function that finds the interface.
    // Until that is set, the request falls through to PinBase.
    if (out && IsEqualGUID(iid, IID_IMediaSeeking) && seeking) return seeking(out);
    return PinBase::innerQueryInterface(iid, out);
}

HRESULT DeliveringPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    return IsEqualGUID(type->majortype, MEDIATYPE_Video) && IsEqualGUID(type->subtype, subtype)
               ? S_OK
               : S_FALSE;
}

// Offers a single type, at position 0. Later positions end the enumeration, and negative ones are
// an error.
HRESULT DeliveringPin::offeredMediaType(int position, MediaTypeRecord* type) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    AM_MEDIA_TYPE t = videoType(subtype);
    return type->assign(&t);
}

// Completes a connection by finding the peer's transport, then an allocator both sides use. The
// receiver and allocator fields are set only after every step has succeeded, so a failure releases
// the local references and leaves the fields as they were.
HRESULT DeliveringPin::finishConnection(IPin* peer) {
    IMemInputPin* input = nullptr;
    if (FAILED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input))))
        return VFW_E_NO_TRANSPORT;
    IMemAllocator* a = nullptr;
    // Uses the peer's allocator if it has one. A ReceivingPin has none, so between these filters a
    // MemoryAllocator is made here.
    if (FAILED(input->GetAllocator(&a)) || !a) {
        HRESULT hr =
            MemoryAllocator::create(nullptr, IID_IMemAllocator, reinterpret_cast<void**>(&a));
        if (FAILED(hr)) {
            input->Release();
            return hr;
        }
    }
    // Four buffers of 64 bytes, alignment 1, no prefix. The source writes a single byte per frame,
    // so this is ample.
    ALLOCATOR_PROPERTIES want{4, 64, 1, 0}, got{};
    HRESULT hr = a->SetProperties(&want, &got);
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(a, FALSE);
    if (FAILED(hr)) {
        a->Release();
        input->Release();
        return hr;
    }
    // Both references pass to the pin here and are held until releasePeer.
    receiver = input;
    allocator = a;
    return S_OK;
}

HRESULT DeliveringPin::releasePeer() {
    if (receiver) receiver->Release();
    if (allocator) allocator->Release();
    receiver = nullptr;
    allocator = nullptr;
    return S_OK;
}

// ---- TestSource -------------------------------------------------------------------------------

TestSource::TestSource(std::string tag, LONG frames)
    : LoggingFilter(CLSID_TestSource, std::move(tag)),
      out_(this, filterLock.get(), u"Out", MEDIASUBTYPE_RGB32),
      frames_(frames),
      stop_(frames * kFrameTime),
      format_(TIME_FORMAT_MEDIA_TIME) {
    // A seeking request on the output pin is answered by the filter. This is where requests end
    // that renderers and transforms pass upstream.
    out_.seeking = [this](void** out) { return handOut(static_cast<IMediaSeeking*>(this), out); };
}

TestSource::~TestSource() {
    // The thread uses this object's members, and destroying a std::thread that is still joinable
    // terminates the program, so it is joined first.
    stopStreaming();
}

TestSource* TestSource::create(std::string tag, LONG frames) {
    auto* f = new TestSource(std::move(tag), frames);
    f->base()->AddRef();
    return f;
}

HRESULT TestSource::innerQueryInterface(REFIID iid, void** out) {
    if (out && IsEqualGUID(iid, IID_IMediaSeeking))
        return handOut(static_cast<IMediaSeeking*>(this), out);
    if (out && IsEqualGUID(iid, IID_IPersistStream))
        return handOut(static_cast<IPersistStream*>(this), out);
    if (out && IsEqualGUID(iid, IID_IFileSourceFilter))
        return handOut(static_cast<IFileSourceFilter*>(this), out);
    return FilterBase::innerQueryInterface(iid, out);
}

// Streaming starts on the change from stopped to paused, which lets a renderer receive samples
// while paused. Pausing a running filter leaves the existing thread alone.
STDMETHODIMP TestSource::Pause() {
    bool start = false;
    {
        ScopedLock hold(filterLock.get());
        // Read before the base class changes the state, since afterwards it could no longer be
        // seen that the filter had been stopped.
        start = state() == State_Stopped;
    }
    HRESULT hr = LoggingFilter::Pause();
    if (SUCCEEDED(hr) && start && out_.isConnected()) startStreaming();
    return hr;
}

STDMETHODIMP TestSource::Stop() {
    // The thread ends before the state changes, so no frame is sent from a source that is already
    // stopped.
    stopStreaming();
    return LoggingFilter::Stop();
}

void TestSource::startStreaming() {
    // A thread that has run to its end stays joinable until joined, and assigning over a joinable
    // std::thread terminates the program.
    stopStreaming();
    // stopStreaming decommits the allocator, so each start has to commit it again before GetBuffer
    // can succeed.
    if (!out_.allocator || FAILED(out_.allocator->Commit())) return;
    LONGLONG from, to;
    {
        // The range is copied under the lock and given to the thread, which then needs neither the
        // lock nor the position fields.
        std::lock_guard<std::mutex> hold(positionLock_);
        from = current_;
        to = stop_;
    }
    quit_ = false;
    thread_ = std::thread([this, from, to] { stream(from, to); });
}

// The order matters: quit_ ends the loop, Decommit wakes a thread blocked in GetBuffer for want of
// a free buffer, and only then is it sure not to be waiting there when join is called. Does
// nothing if no thread was started.
void TestSource::stopStreaming() {
    if (!thread_.joinable()) return;
    quit_ = true;
    if (out_.allocator) out_.allocator->Decommit();
    thread_.join();
}

// Sends one sample per frame from the start position up to, but not including, the stop position,
// then the end of stream. A failed GetBuffer, a refused sample or quit_ ends it without an end of
// stream.
void TestSource::stream(LONGLONG from, LONGLONG to) {
    for (LONGLONG t = from; t < to && !quit_; t += kFrameTime) {
        IMediaSample* sample = nullptr;
        if (FAILED(out_.allocator->GetBuffer(&sample, nullptr, nullptr, 0))) return;
        // Sample times count from the start position, while the data byte holds the absolute frame
        // number. After a seek to frame 3 the first sample has start 0 and byte 3. The byte wraps
        // at 256, so frame 300 carries 44.
        REFERENCE_TIME start = t - from, stop = start + kFrameTime;
        sample->SetTime(&start, &stop);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        data[0] = static_cast<BYTE>(t / kFrameTime);
        sample->SetActualDataLength(1);
        HRESULT hr = out_.receiver->Receive(sample);
        sample->Release();
        if (hr != S_OK) return;
    }
    if (!quit_ && out_.peer()) out_.peer()->EndOfStream();
}

// Positions are held in media time; this and fromMedia convert at the interface. Frame 3 becomes 3
// * kFrameTime. Formats other than media time and frames are refused, with the output untouched.
HRESULT TestSource::toMedia(LONGLONG value, const GUID& format, LONGLONG* out) {
    if (IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME)) {
        *out = value;
    } else if (IsEqualGUID(format, TIME_FORMAT_FRAME)) {
        *out = value * kFrameTime;
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT TestSource::fromMedia(LONGLONG value, const GUID& format, LONGLONG* out) {
    if (IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME)) {
        *out = value;
    } else if (IsEqualGUID(format, TIME_FORMAT_FRAME)) {
        *out = value / kFrameTime;  // toward zero
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

STDMETHODIMP TestSource::GetCapabilities(DWORD* caps) {
    *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
            AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
}
STDMETHODIMP TestSource::CheckCapabilities(DWORD* caps) {
    DWORD have = 0;
    GetCapabilities(&have);
    // S_OK only if every bit asked for is available; asking for none also passes.
    return (*caps & have) == *caps ? S_OK : S_FALSE;
}
STDMETHODIMP TestSource::IsFormatSupported(const GUID* format) {
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) || IsEqualGUID(*format, TIME_FORMAT_FRAME)
               ? S_OK
               : S_FALSE;
}
STDMETHODIMP TestSource::QueryPreferredFormat(GUID* format) {
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
STDMETHODIMP TestSource::GetTimeFormat(GUID* format) {
    std::lock_guard<std::mutex> hold(positionLock_);
    *format = format_;
    return S_OK;
}
STDMETHODIMP TestSource::IsUsingTimeFormat(const GUID* format) {
    std::lock_guard<std::mutex> hold(positionLock_);
    return IsEqualGUID(*format, format_) ? S_OK : S_FALSE;
}
STDMETHODIMP TestSource::SetTimeFormat(const GUID* format) {
    if (IsFormatSupported(format) != S_OK) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(positionLock_);
    format_ = *format;
    return S_OK;
}
// Like the other position getters, answers in the format last set: in frames this gives frames_
// back, in media time frames_ * kFrameTime.
STDMETHODIMP TestSource::GetDuration(LONGLONG* duration) {
    std::lock_guard<std::mutex> hold(positionLock_);
    return fromMedia(frames_ * kFrameTime, format_, duration);
}
STDMETHODIMP TestSource::GetStopPosition(LONGLONG* stop) {
    std::lock_guard<std::mutex> hold(positionLock_);
    return fromMedia(stop_, format_, stop);
}
// Reports the position last set by a seek. The streaming thread does not move it.
STDMETHODIMP TestSource::GetCurrentPosition(LONGLONG* current) {
    std::lock_guard<std::mutex> hold(positionLock_);
    return fromMedia(current_, format_, current);
}
STDMETHODIMP TestSource::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                           LONGLONG source, const GUID* sourceFormat) {
    GUID to, from;
    {
        std::lock_guard<std::mutex> hold(positionLock_);
        // A null format stands for the current one. Both are copied under the lock, and the
        // conversion then goes through media time.
        to = targetFormat ? *targetFormat : format_;
        from = sourceFormat ? *sourceFormat : format_;
    }
    LONGLONG media = 0;
    HRESULT hr = toMedia(source, from, &media);
    return FAILED(hr) ? hr : fromMedia(media, to, target);
}
// Seeks by flushing downstream, joining the thread, changing the positions, ending the flush and
// starting again. The flush comes first so that downstream turns away samples of the old range
// while the thread winds down; it ends before the restart, or the first new frame would be
// refused.
STDMETHODIMP TestSource::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                      DWORD stopFlags) {
    ++seeks;
    // True also for a thread that has finished, so a seek after the end of the stream flushes and
    // plays again. A source that is not streaming just takes the new positions.
    bool streaming = thread_.joinable();
    if (streaming && out_.peer()) out_.peer()->BeginFlush();
    stopStreaming();
    {
        std::lock_guard<std::mutex> hold(positionLock_);
        LONGLONG media = 0;
        // Only absolute positioning changes a value, in line with the reported capabilities. Start
        // and stop are judged separately, so a caller can move one and leave the other.
        if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning &&
            SUCCEEDED(toMedia(*current, format_, &media)))
            current_ = media;
        if ((stopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning &&
            SUCCEEDED(toMedia(*stop, format_, &media)))
            stop_ = media;
    }
    if (streaming) {
        if (out_.peer()) out_.peer()->EndFlush();
        startStreaming();
    }
    return S_OK;
}
STDMETHODIMP TestSource::GetPositions(LONGLONG* current, LONGLONG* stop) {
    GetCurrentPosition(current);
    return GetStopPosition(stop);
}
STDMETHODIMP TestSource::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    *earliest = 0;
    return GetDuration(latest);
}
STDMETHODIMP TestSource::SetRate(double rate) {
    std::lock_guard<std::mutex> hold(positionLock_);
    // Kept for GetRate only; stream() sends frames without regard to it.
    rate_ = rate;
    return S_OK;
}
STDMETHODIMP TestSource::GetRate(double* rate) {
    std::lock_guard<std::mutex> hold(positionLock_);
    *rate = rate_;
    return S_OK;
}
STDMETHODIMP TestSource::GetPreroll(LONGLONG* preroll) {
    *preroll = 0;
    return S_OK;
}

STDMETHODIMP TestSource::Load(IStream* stream) {
    LONG frames = 0;
    ULONG got = 0;
    // The stored form is a bare LONG holding the frame count, as written by Save. A short read or
    // a negative count is refused before any field changes. A count of 0 is allowed and gives a
    // stream that ends at once.
    if (FAILED(stream->Read(&frames, sizeof frames, &got)) || got != sizeof frames || frames < 0)
        return VFW_E_INVALID_FILE_FORMAT;
    std::lock_guard<std::mutex> hold(positionLock_);
    frames_ = frames;
    // The stop position follows the new length, replacing one set by an earlier seek.
    stop_ = frames * kFrameTime;
    return S_OK;
}
STDMETHODIMP TestSource::Save(IStream* stream, BOOL) {
    return stream->Write(&frames_, sizeof frames_, nullptr);
}
STDMETHODIMP TestSource::GetSizeMax(ULARGE_INTEGER* size) {
    size->QuadPart = sizeof frames_;
    return S_OK;
}
// Only records what the graph passed in, for the test to compare; the file is not opened. A
// missing type is recorded as GUID_NULL.
STDMETHODIMP TestSource::Load(LPCOLESTR file, const AM_MEDIA_TYPE* type) {
    if (!file) return E_POINTER;
    loadedFile = file;
    loadedSubtype = type ? type->subtype : GUID_NULL;
    return S_OK;
}
STDMETHODIMP TestSource::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* type) {
    if (!file) return E_POINTER;
    if (type) initMediaTypeRecord(type);
    return wideDuplicate(loadedFile.c_str(), file);
}

// ---- TestRenderer -----------------------------------------------------------------------------

TestRenderer::TestRenderer(std::string tag, const GUID& clsid, const GUID& accepts)
    : LoggingFilter(clsid, std::move(tag)), in_(this, filterLock.get(), u"In") {
    in_.accepted.push_back(accepts);
    // Refuses samples while stopped, otherwise records the start time. The filter lock is let go
    // before lock_ is taken, so the two are never nested here.
    in_.onSample = [this](IMediaSample* sample) -> HRESULT {
        {
            ScopedLock hold(filterLock.get());
            if (state() == State_Stopped) return VFW_E_WRONG_STATE;
        }
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        std::lock_guard<std::mutex> hold(lock_);
        received_.push_back(start);
        return S_OK;
    };
    in_.onEndOfStream = [this]() -> HRESULT {
        ++endOfStreams_;
        // Holding the end lets a test decide when the stream completes: it is only marked here,
        // and releaseEndOfStream sends the EC_COMPLETE later.
        if (holdEndOfStream) {
            std::lock_guard<std::mutex> hold(lock_);
            heldEnd_ = true;
            return S_OK;
        }
        if (eventSink()) eventSink()->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(base()));
        return S_OK;
    };
}

TestRenderer* TestRenderer::create(std::string tag, const GUID& clsid, const GUID& accepts) {
    auto* f = new TestRenderer(std::move(tag), clsid, accepts);
    f->base()->AddRef();
    return f;
}

HRESULT TestRenderer::innerQueryInterface(REFIID iid, void** out) {
    // Seeking goes upstream, as a renderer passes it to the source through its input.
    if (out && IsEqualGUID(iid, IID_IMediaSeeking)) {
        // Without a connected input there is nobody to ask, so an unconnected renderer has no
        // seeking interface.
        IPin* peer = in_.peer();
        if (!peer) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return peer->QueryInterface(iid, out);
    }
    return FilterBase::innerQueryInterface(iid, out);
}

STDMETHODIMP TestRenderer::GetState(DWORD timeout, FILTER_STATE* state) {
    HRESULT hr = FilterBase::GetState(timeout, state);
    std::lock_guard<std::mutex> hold(lock_);
    // Mimics a renderer still waiting for its first frame: while paused with nothing received, the
    // state is reported as intermediate. It settles once onSample has recorded a sample.
    if (SUCCEEDED(hr) && intermediateUntilSample && *state == State_Paused && received_.empty())
        return VFW_S_STATE_INTERMEDIATE;
    return hr;
}

STDMETHODIMP TestRenderer::Stop() {
    return LoggingFilter::Stop();
}

// Returns a copy made under the lock, as the streaming thread may be adding to the list meanwhile.
std::vector<REFERENCE_TIME> TestRenderer::received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

void TestRenderer::releaseEndOfStream() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Does nothing unless an end is being held. Clearing the mark under the lock gives one
        // EC_COMPLETE per held end, and the event is sent after the lock is released.
        if (!heldEnd_) return;
        heldEnd_ = false;
    }
    if (eventSink()) eventSink()->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(base()));
}

// ---- TestTransform ----------------------------------------------------------------------------

TestTransform::TestTransform(std::string tag, const GUID& clsid, int outputs, const GUID& inSubtype,
                             const GUID& outSubtype)
    : LoggingFilter(clsid, std::move(tag)), in_(this, filterLock.get(), u"In") {
    in_.accepted.push_back(inSubtype);
    for (int i = 0; i < outputs; ++i) {
        std::u16string name = u"Out";
        // A lone output is called Out; with two they become Out1 and Out2.
        if (outputs > 1) name.push_back(static_cast<char16_t>(u'1' + i));
        outs_.push_back(
            std::make_unique<DeliveringPin>(this, filterLock.get(), name.c_str(), outSubtype));
        // Passes seeking from any output to whatever feeds the input, so a chain of transforms
        // leads back to the source.
        outs_.back()->seeking = [this](void** out) -> HRESULT {
            IPin* peer = in_.peer();
            if (!peer) return E_NOINTERFACE;
            return peer->QueryInterface(IID_IMediaSeeking, out);
        };
    }
    // Hands the same sample on, unchanged, to every connected output. A refusal by one does not
    // keep it from the others; if several refuse, the last result is returned, and that stops the
    // source.
    in_.onSample = [this](IMediaSample* sample) -> HRESULT {
        HRESULT result = S_OK;
        for (auto& out : outs_)
            if (out->receiver) {
                HRESULT hr = out->receiver->Receive(sample);
                if (hr != S_OK) result = hr;
            }
        return result;
    };
    in_.onEndOfStream = [this]() -> HRESULT {
        for (auto& out : outs_)
            if (out->peer()) out->peer()->EndOfStream();
        return S_OK;
    };
    in_.onFlush = [this](bool begin) {
        for (auto& out : outs_)
            if (out->peer()) begin ? out->peer()->BeginFlush() : out->peer()->EndFlush();
    };
}

TestTransform* TestTransform::create(std::string tag, int outputs, const GUID& clsid,
                                     const GUID& inSubtype, const GUID& outSubtype) {
    auto* f = new TestTransform(std::move(tag), clsid, outputs, inSubtype, outSubtype);
    f->base()->AddRef();
    return f;
}

// The input is pin 0 and outputs follow from 1. For a tee, 1 and 2 are Out1 and Out2, and 3 gives
// null to end the enumeration.
PinBase* TestTransform::pinAt(int index) {
    if (index == 0) return &in_;
    if (index > 0 && index <= static_cast<int>(outs_.size())) return outs_[index - 1].get();
    return nullptr;
}

// ---- class table ------------------------------------------------------------------------------

namespace {

// Creates a filter and answers with the interface asked for. The reference from create is dropped
// in either case, leaving the caller's own as the one that keeps the filter alive; if
// QueryInterface fails, the filter goes away with it.
template <class Make>
HRESULT handOutNew(Make make, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    IBaseFilter* f = make();
    HRESULT hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
}

HRESULT makeSource(IUnknown*, REFIID iid, void** out) {
    return handOutNew([] { return TestSource::create()->base(); }, iid, out);
}
HRESULT makeTransform(IUnknown*, REFIID iid, void** out) {
    return handOutNew([] { return TestTransform::create()->base(); }, iid, out);
}
HRESULT makeRenderer(IUnknown*, REFIID iid, void** out) {
    return handOutNew([] { return TestRenderer::create()->base(); }, iid, out);
}
HRESULT makeYuvRenderer(IUnknown*, REFIID iid, void** out) {
    return handOutNew(
        [] {
            return TestRenderer::create("yuvrenderer", CLSID_TestYuvRenderer, MEDIASUBTYPE_YUY2)
                ->base();
        },
        iid, out);
}
HRESULT makeTee(IUnknown*, REFIID iid, void** out) {
    return handOutNew([] { return TestTransform::create("tee", 2, CLSID_TestTee)->base(); }, iid,
                      out);
}
// Takes RGB32 and offers YUY2, so it can link TestSource to the YUY2 renderer, which would refuse
// the source directly.
HRESULT makeConverter(IUnknown*, REFIID iid, void** out) {
    return handOutNew(
        [] {
            return TestTransform::create("converter", 1, CLSID_TestConverter, MEDIASUBTYPE_RGB32,
                                         MEDIASUBTYPE_YUY2)
                ->base();
        },
        iid, out);
}

}  // namespace

void addTestClasses() {
    // Initialising a local static runs the block once even if several threads arrive together, so
    // each test can call this without adding the classes twice.
    static const bool added = [] {
        HostComAddClass(CLSID_TestSource, makeSource);
        HostComAddClass(CLSID_TestTransform, makeTransform);
        HostComAddClass(CLSID_TestRenderer, makeRenderer);
        HostComAddClass(CLSID_TestYuvRenderer, makeYuvRenderer);
        HostComAddClass(CLSID_TestTee, makeTee);
        HostComAddClass(CLSID_TestConverter, makeConverter);
        return true;
    }();
    (void)added;
}
