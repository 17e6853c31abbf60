// The base of renderers: one input pin; each sample is held until its start time on the graph's
// clock (AdviseTime on the stream time) and then rendered by the derived filter. While paused
// the first sample is kept (the pause completes when it arrives) until the filter runs; late
// video samples (their stop time already past on arrival) are dropped; end of stream is
// reported to the graph's IMediaEventSink as EC_COMPLETE once the last sample's time has come,
// once per run. Flushes and state changes free a sample that is waiting.
//
// Every IBaseFilter, IPin and IQualProp method may be called from any thread. Samples and end of
// stream come on the upstream streaming thread; that thread waits only on the renderer's own
// stream lock and events, never on the filter's lock, so Stop, Pause and flushes are served
// while it waits.
#pragma once

#include "base/InputPin.h"
#include "base/SeekingPassThrough.h"

#include <dshowbase/EventObject.h>
#include <host/amvideo.h>
#include "base/FilterLock.h"

#include <mutex>

class RendererBase;

class RendererInputPin : public InputPin {
  public:
    RendererInputPin(RendererBase* renderer, CRITICAL_SECTION* lock, LPCWSTR name);

    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    HRESULT receiveSample(IMediaSample* sample) override;
    HRESULT receiveEndOfStream() override;
    HRESULT finishConnection(IPin* peer) override;
    HRESULT releasePeer() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

  private:
    RendererBase* renderer_;
};

class RendererBase : private FilterLockHolder, public FilterBase, public IQualProp {
  public:
    RendererBase(IUnknown* outer, REFCLSID classId, LPCWSTR pinName);
    ~RendererBase() override;

    KRDSHOW_DELEGATING_IUNKNOWN

    // IQualProp, IMediaSeeking (passed upstream), then the filter interfaces.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    // Paused without a sample (and before end of stream) the state is intermediate: the call
    // waits up to timeout milliseconds for one, then answers VFW_S_STATE_INTERMEDIATE.
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;

    // IQualProp: counts since the filter last left the stopped state.
    STDMETHODIMP get_FramesDroppedInRenderer(int* frames) override;
    STDMETHODIMP get_FramesDrawn(int* frames) override;
    STDMETHODIMP get_AvgFrameRate(int* rate) override;
    STDMETHODIMP get_Jitter(int* jitter) override;
    STDMETHODIMP get_AvgSyncOffset(int* offset) override;
    STDMETHODIMP get_DevSyncOffset(int* deviation) override;

    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }

    // The derived renderer's part: which types it takes, and rendering one sample when its
    // time has come (on the streaming thread, no lock held).
    virtual HRESULT checkMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT renderSample(IMediaSample* sample) = 0;
    // The sample that completes a pause, before the filter runs (a picture shows it at once).
    virtual void showPausedSample(IMediaSample* sample);
    // Whether a sample that arrives after its stop time is dropped; video is, by default.
    virtual bool dropsLateSamples();
    // A late sample was dropped, `late` after its start time (streaming thread, no lock held).
    virtual void sampleDropped(IMediaSample* sample, REFERENCE_TIME late);
    // The input was connected with `type`, or its connection is going (filter lock held). A
    // failure from inputConnected refuses the connection.
    virtual HRESULT inputConnected(const AM_MEDIA_TYPE* type);
    virtual void inputDisconnected();

  private:
    friend class RendererInputPin;

    HRESULT receive(IMediaSample* sample);
    HRESULT endOfStream();
    void beginFlush();
    void endFlush();
    // Under stream_: wakes the waiting streaming thread and updates the ready event.
    void changed();
    // Under stream_: paused without a sample or end of stream.
    bool waitingForData() const;
    // Waits until time on the stream clock or until woken; returns with the lock held again,
    // false when the clock refused the advise.
    bool waitUntil(std::unique_lock<std::mutex>& hold, REFERENCE_TIME time);
    // Under stream_: the stream time now, false without a clock.
    bool streamNow(REFERENCE_TIME* now);
    void sendComplete(std::unique_lock<std::mutex>& hold);

    RendererInputPin pin_;
    SeekingPassThrough seeking_;
    std::mutex stream_;
    FILTER_STATE streamState_ = State_Stopped;
    IReferenceClock* streamClock_ = nullptr;
    REFERENCE_TIME streamBase_ = 0;
    bool flushing_ = false;
    bool haveSample_ = false;
    bool endOfStream_ = false;
    bool completeSent_ = false;
    REFERENCE_TIME lastStop_ = 0;
    bool haveLastStop_ = false;
    int drawn_ = 0;
    int dropped_ = 0;
    EventObject wake_{true};
    EventObject advise_{true};
    EventObject ready_{true};
};
