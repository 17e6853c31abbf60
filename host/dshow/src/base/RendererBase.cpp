/*
 * Holds each incoming sample until its time on the graph's clock and then has the derived filter
 * render it, on the upstream thread that brought it. That thread sleeps in receive or endOfStream;
 * state changes, flushes and a new clock alter the fields under stream_ and call changed, which
 * wakes it to judge everything afresh. The same call keeps ready_ in step, on which GetState waits
 * for a pause to complete. Where both locks are needed, the filter's lock is taken before stream_.
 */
#include "base/RendererBase.h"

#include <host/evcode.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

RendererInputPin::RendererInputPin(RendererBase* renderer, CRITICAL_SECTION* lock, LPCWSTR name)
    : InputPin(renderer, lock, name), renderer_(renderer) {}

HRESULT RendererInputPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    return renderer_->checkMediaType(type);
}

HRESULT RendererInputPin::offeredMediaType(int position, MediaTypeRecord*) {
    // A renderer proposes nothing: the upstream pin's types decide.
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT RendererInputPin::receiveSample(IMediaSample* sample) {
    return renderer_->receive(sample);
}

HRESULT RendererInputPin::receiveEndOfStream() {
    return renderer_->endOfStream();
}

HRESULT RendererInputPin::finishConnection(IPin* peer) {
    HRESULT hr = InputPin::finishConnection(peer);
    return SUCCEEDED(hr) ? renderer_->inputConnected(&connectionType_) : hr;
}

HRESULT RendererInputPin::releasePeer() {
    // The renderer hears of it first, before the base pin lets the connection go.
    renderer_->inputDisconnected();
    return InputPin::releasePeer();
}

STDMETHODIMP RendererInputPin::BeginFlush() {
    InputPin::BeginFlush();
    renderer_->beginFlush();
    return S_OK;
}

STDMETHODIMP RendererInputPin::EndFlush() {
    // The renderer leaves the flush before the pin does; a sample let in earlier would find
    // flushing_ still set and be turned away with S_FALSE.
    renderer_->endFlush();
    return InputPin::EndFlush();
}

RendererBase::RendererBase(IUnknown* outer, REFCLSID classId, LPCWSTR pinName)
    : FilterBase(outer, filterLock.get(), classId),
      pin_(this, filterLock.get(), pinName),
      seeking_(static_cast<IBaseFilter*>(this), &pin_) {
    // A stopped renderer waits for no data, so GetState must not block on it.
    ready_.set();
}

RendererBase::~RendererBase() {
    if (streamClock_) {
        streamClock_->Release();
    }
}

HRESULT RendererBase::innerQueryInterface(REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IQualProp)) {
        return handOut(static_cast<IQualProp*>(this), out);
    }
    if (IsEqualIID(iid, IID_IMediaSeeking)) {
        return handOut(&seeking_, out);
    }
    return FilterBase::innerQueryInterface(iid, out);
}

bool RendererBase::waitingForData() const {
    // An unconnected input can never bring a sample, so it does not hold up a pause.
    return streamState_ == State_Paused && pin_.isConnected() && !haveSample_ && !endOfStream_;
}

void RendererBase::changed() {
    // Set on every change, whatever it was: the sleeper rechecks all its conditions itself.
    wake_.set();
    if (waitingForData()) {
        ready_.reset();
    } else {
        ready_.set();
    }
}

STDMETHODIMP RendererBase::Stop() {
    ScopedLock hold(lock_);
    {
        // The streaming thread is freed before the base class stops: a sample held in receive goes
        // back with VFW_E_WRONG_STATE.
        std::lock_guard<std::mutex> stream(stream_);
        streamState_ = State_Stopped;
        haveSample_ = false;
        endOfStream_ = false;
        completeSent_ = false;
        changed();
    }
    return FilterBase::Stop();
}

STDMETHODIMP RendererBase::Pause() {
    ScopedLock hold(lock_);
    // Read before the base call, which may change it: the steps below depend on the state being
    // left.
    const FILTER_STATE previous = state_;
    HRESULT hr = FilterBase::Pause();
    if (FAILED(hr)) {
        return hr;
    }
    std::lock_guard<std::mutex> stream(stream_);
    // The counts start again only from the stopped state, so pausing and running on keeps them. A
    // pause repeated while paused changes none of these fields.
    if (previous == State_Stopped) {
        haveSample_ = false;
        endOfStream_ = false;
        completeSent_ = false;
        haveLastStop_ = false;
        drawn_ = 0;
        dropped_ = 0;
    } else if (previous == State_Running) {
        // Pausing a flowing stream completes at once: what was rendered last stands.
        haveSample_ = true;
    }
    streamState_ = State_Paused;
    changed();
    return S_OK;
}

STDMETHODIMP RendererBase::Run(REFERENCE_TIME start) {
    ScopedLock hold(lock_);
    HRESULT hr = FilterBase::Run(start);
    if (FAILED(hr)) {
        return hr;
    }
    std::unique_lock<std::mutex> stream(stream_);
    // Stream time is clock time less this base: with a start of 30,000,000 and the clock at
    // 50,000,000, the stream is at 20,000,000, or two seconds.
    streamBase_ = start;
    streamState_ = State_Running;
    changed();
    // End of stream that came while paused has nothing left to wait for: the samples before it
    // were rendered before the pause.
    if (endOfStream_ && !completeSent_) {
        sendComplete(stream);
    }
    return S_OK;
}

STDMETHODIMP RendererBase::GetState(DWORD timeout, FILTER_STATE* state) {
    if (!state) {
        return E_POINTER;
    }
    {
        std::lock_guard<std::mutex> stream(stream_);
        *state = streamState_;
        if (!waitingForData()) {
            return S_OK;
        }
    }
    // Waits with no lock held, so that the streaming thread can deliver the sample that sets the
    // event.
    ready_.wait(timeout);
    std::lock_guard<std::mutex> stream(stream_);
    *state = streamState_;
    // Judged anew after the wait, since it may have timed out or the state may have moved on
    // meanwhile.
    return waitingForData() ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

STDMETHODIMP RendererBase::SetSyncSource(IReferenceClock* clock) {
    ScopedLock hold(lock_);
    HRESULT hr = FilterBase::SetSyncSource(clock);
    std::lock_guard<std::mutex> stream(stream_);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot drop its last reference.
    if (clock) {
        clock->AddRef();
    }
    if (streamClock_) {
        streamClock_->Release();
    }
    streamClock_ = clock;
    // A sample waiting on the old clock wakes and is timed by the new one; with no clock it is
    // rendered at once.
    changed();
    return hr;
}

void RendererBase::showPausedSample(IMediaSample*) {}

void RendererBase::sampleDropped(IMediaSample*, REFERENCE_TIME) {}

HRESULT RendererBase::inputConnected(const AM_MEDIA_TYPE*) {
    return S_OK;
}

void RendererBase::inputDisconnected() {}

bool RendererBase::dropsLateSamples() {
    // Other types, such as audio, are rendered however late they come.
    return IsEqualGUID(pin_.connectionType().majortype, MEDIATYPE_Video);
}

bool RendererBase::streamNow(REFERENCE_TIME* now) {
    if (!streamClock_) {
        return false;
    }
    REFERENCE_TIME time = 0;
    if (FAILED(streamClock_->GetTime(&time))) {
        return false;
    }
    *now = time - streamBase_;
    return true;
}

// Needs a clock, which both callers have just proved through streamNow under the same lock. True
// means either that the time came or that a change woke the thread, so the caller must check its
// conditions again.
bool RendererBase::waitUntil(std::unique_lock<std::mutex>& hold, REFERENCE_TIME time) {
    IReferenceClock* clock = streamClock_;
    const REFERENCE_TIME base = streamBase_;
    // A reference of its own keeps the clock alive while the lock is open and SetSyncSource may
    // replace it.
    clock->AddRef();
    // Reset while stream_ is still held: a change made after the unlock sets the event again and
    // is not lost.
    wake_.reset();
    advise_.reset();
    hold.unlock();
    DWORD_PTR cookie = 0;
    HRESULT hr = clock->AdviseTime(base, time, reinterpret_cast<HEVENT>(advise_.handle()), &cookie);
    if (SUCCEEDED(hr)) {
        HANDLE handles[2] = {advise_.handle(), wake_.handle()};
        DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (which != WAIT_OBJECT_0) {
            // Woken before the time came: the advise is withdrawn so that it does not signal
            // advise_ during a later wait.
            clock->Unadvise(cookie);
        }
    }
    clock->Release();
    hold.lock();
    return SUCCEEDED(hr);
}

HRESULT RendererBase::receive(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT timeResult = sample->GetTime(&start, &stop);
    const bool timed = SUCCEEDED(timeResult);
    if (timeResult == VFW_S_NO_STOP_TIME) {
        // Without a stop time the sample counts as one unit long, so video is late almost as soon
        // as its start has passed.
        stop = start + 1;
    }
    bool shownPaused = false;
    std::unique_lock<std::mutex> hold(stream_);
    for (;;) {
        if (flushing_) {
            return S_FALSE;
        }
        if (streamState_ == State_Stopped) {
            return VFW_E_WRONG_STATE;
        }
        if (streamState_ == State_Paused) {
            // Shown first, so that a pause is complete only once its picture is up.
            if (!shownPaused) {
                // Kept per sample, so one that is still held through a run and another pause is
                // not shown twice.
                shownPaused = true;
                hold.unlock();
                showPausedSample(sample);
                hold.lock();
                // The state may have changed while the lock was open, so the checks start over.
                continue;
            }
            if (!haveSample_) {
                haveSample_ = true;
                changed();
            }
            wake_.reset();
            hold.unlock();
            wake_.wait(INFINITE);
            hold.lock();
            continue;
        }
        REFERENCE_TIME now = 0;
        // A sample without times, or a filter without a working clock, is rendered as soon as the
        // filter runs.
        if (!timed || !streamNow(&now)) {
            break;
        }
        // Take a video sample from 1,000,000 to 1,400,000. At 900,000 it waits 10 ms, at 1,200,000
        // it is rendered late, and at 1,500,000 it is dropped with a lateness of 500,000.
        if (now > stop && dropsLateSamples()) {
            ++dropped_;
            // A dropped sample still counts here, so that end of stream waits for the same moment
            // as if it had been drawn.
            lastStop_ = stop;
            haveLastStop_ = true;
            hold.unlock();
            sampleDropped(sample, now - start);
            return S_OK;
        }
        if (now >= start) {
            break;
        }
        // A clock that cannot advise would leave the sample waiting for ever: it is due.
        if (!waitUntil(hold, start)) {
            break;
        }
    }
    hold.unlock();
    // Runs without stream_, so a slow renderer does not hold up Stop, Pause or a flush.
    HRESULT hr = renderSample(sample);
    hold.lock();
    // Counts samples handed to renderSample, including those for which it returned a failure.
    ++drawn_;
    if (timed) {
        lastStop_ = stop;
        haveLastStop_ = true;
    }
    return hr;
}

HRESULT RendererBase::endOfStream() {
    std::unique_lock<std::mutex> hold(stream_);
    // Set before any wait, so that a pause that got no sample completes on end of stream instead.
    endOfStream_ = true;
    changed();
    for (;;) {
        if (flushing_ || streamState_ != State_Running || completeSent_) {
            // Paused: Run reports completion. Stopped or flushing: nothing to report.
            return S_OK;
        }
        REFERENCE_TIME now = 0;
        // With the last stop at 10,000,000 and the stream at 9,600,000, completion waits 40 ms.
        // With no timed sample since the start or flush, or no clock, it is sent at once.
        if (!haveLastStop_ || !streamNow(&now) || now >= lastStop_) {
            sendComplete(hold);
            return S_OK;
        }
        if (!waitUntil(hold, lastStop_)) {
            sendComplete(hold);
            return S_OK;
        }
    }
}

void RendererBase::sendComplete(std::unique_lock<std::mutex>& hold) {
    // Marked before the lock opens, so that Run and endOfStream cannot both report the same end.
    // It stays set until a stop, a flush or a start from the stopped state, even when there is no
    // sink.
    completeSent_ = true;
    IMediaEventSink* sink = eventSink();
    // A sink that calls back into the filter from Notify would deadlock if this thread still held
    // stream_.
    hold.unlock();
    if (sink) {
        sink->Notify(EC_COMPLETE, S_OK,
                     reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    }
    hold.lock();
}

void RendererBase::beginFlush() {
    std::lock_guard<std::mutex> hold(stream_);
    // A sample waiting in receive returns S_FALSE, and an end of stream waiting for its time
    // returns without reporting completion.
    flushing_ = true;
    changed();
}

void RendererBase::endFlush() {
    std::lock_guard<std::mutex> hold(stream_);
    flushing_ = false;
    // The stream starts again: a pause waits for a new sample, completion may come again.
    haveSample_ = false;
    endOfStream_ = false;
    completeSent_ = false;
    haveLastStop_ = false;
    changed();
}

STDMETHODIMP RendererBase::get_FramesDroppedInRenderer(int* frames) {
    if (!frames) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> hold(stream_);
    *frames = dropped_;
    return S_OK;
}

STDMETHODIMP RendererBase::get_FramesDrawn(int* frames) {
    if (!frames) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> hold(stream_);
    *frames = drawn_;
    return S_OK;
}

// The timing statistics are not kept: the counts are what callers read.
STDMETHODIMP RendererBase::get_AvgFrameRate(int* rate) {
    return rate ? E_NOTIMPL : E_POINTER;
}
// As with the other statistics, a null pointer is told apart from the missing value, and the
// caller's variable is left untouched.
STDMETHODIMP RendererBase::get_Jitter(int* jitter) {
    return jitter ? E_NOTIMPL : E_POINTER;
}
STDMETHODIMP RendererBase::get_AvgSyncOffset(int* offset) {
    return offset ? E_NOTIMPL : E_POINTER;
}
STDMETHODIMP RendererBase::get_DevSyncOffset(int* deviation) {
    return deviation ? E_NOTIMPL : E_POINTER;
}
