// The default audio renderer: plays a stream of linear sound (PCM of 8, 16, 24 or 32 bits, or
// 32-bit float, any channel count and rate the wave mapper opens) through wave output, and
// provides the graph's reference clock from the device's played position.
//
// Samples are written to the device in stream-time order as they come (each copied into a block
// of the renderer's own, with the volume and balance applied); a sample that starts later than
// the previous one ended is preceded by silence, one that starts earlier is trimmed. Receive
// waits while more than a bounded amount of sound is queued ahead, so the device is fed, never
// flooded. At a rate other than 1 (the segment's), each sample is resampled to last its span of
// stream time, so the sound plays faster or slower and higher or lower. Pause prerolls into the
// paused device (the pause completes with the first sample), Run restarts it, Stop resets and
// closes it, a flush resets it. End of stream is reported as EC_COMPLETE once the device has played
// the last block (its done notification).
//
// The clock (IReferenceClock on the filter) follows the device's played position while it
// plays and the system time otherwise, continuous and never going back.
//
// Threads: every IBaseFilter, IPin, IBasicAudio and IReferenceClock method may be called from any
// thread. Samples and end of stream come on the upstream streaming thread; it waits only on the
// renderer's own locks and events, so Stop and flushes are served while it waits. The device's
// notifications come on its own thread.
#pragma once

#include "base/FilterLock.h"
#include "base/InputPin.h"
#include "base/SeekingPassThrough.h"
#include "clock/ClockAdvises.h"
#include "render/AudioClockTime.h"
#include "render/AudioRateStretch.h"
#include "render/AudioSamples.h"

#include <dshowbase/EventObject.h>
#include <host/control.h>
#include <host/mmsystem.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class AudioRenderer;

class AudioInputPin final : public InputPin {
  public:
    AudioInputPin(AudioRenderer* renderer, CRITICAL_SECTION* lock);

    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    HRESULT adoptMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT receiveSample(IMediaSample* sample) override;
    HRESULT receiveEndOfStream() override;
    // The segment's rate is the rate its sound plays at.
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

  private:
    AudioRenderer* renderer_;
};

class AudioRenderer final : private FilterLockHolder, public FilterBase, public IBasicAudio {
  public:
    explicit AudioRenderer(IUnknown* outer);
    ~AudioRenderer() override;

    KRDSHOW_DELEGATING_IUNKNOWN

    // IReferenceClock, IBasicAudio, IMediaSeeking (passed upstream), then the filter interfaces.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    // Pause from stopped opens the wave device: VFW_E_NO_AUDIO_HARDWARE when none opens.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    // Paused without a sample (and before end of stream) the state is intermediate: the call
    // waits up to timeout milliseconds for one, then answers VFW_S_STATE_INTERMEDIATE.
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    // The renderer's own clock is held without a reference: the filter would keep itself alive.
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;

    // IDispatch: no type information; the methods are called directly.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                               DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
    // IBasicAudio: volume in hundredths of a decibel (0 ... -10000), balance -10000 (left only)
    // ... 10000 (right only); E_INVALIDARG outside. They apply to the sound written from then on
    // (the blocks already queued, a fraction of a second, play as they were).
    STDMETHODIMP put_Volume(LONG volume) override;
    STDMETHODIMP get_Volume(LONG* volume) override;
    STDMETHODIMP put_Balance(LONG balance) override;
    STDMETHODIMP get_Balance(LONG* balance) override;

    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }
    const AMOVIESETUP_FILTER* setupData() override;

    static const AMOVIESETUP_FILTER kSetup;

  private:
    friend class AudioInputPin;

    class Clock final : public IReferenceClock {
      public:
        explicit Clock(AudioRenderer* renderer) : renderer_(renderer) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP GetTime(REFERENCE_TIME* time) override;
        STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                DWORD_PTR* cookie) override;
        STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period,
                                    HSEMAPHORE semaphore, DWORD_PTR* cookie) override;
        STDMETHODIMP Unadvise(DWORD_PTR cookie) override;

      private:
        AudioRenderer* renderer_;
    };

    // One buffer handed to the device.
    struct Block {
        WAVEHDR header{};
        std::vector<BYTE> bytes;
        DWORD frames = 0;
        bool inDevice = false;  // under stream_
    };

    static void CALLBACK deviceCallback(HANDLE device, UINT message, DWORD_PTR instance,
                                        DWORD_PTR param1, DWORD_PTR param2);
    void blockDone(WAVEHDR* header);

    HRESULT receive(IMediaSample* sample);
    HRESULT endOfStream();
    void beginFlush();
    void endFlush();
    bool takesFormatChange(const AM_MEDIA_TYPE* type);

    // Under stream_: why the streaming thread cannot go on (S_OK when it can).
    HRESULT streamingCheck() const;
    // Waits until the queue has room; S_OK, or why streaming stops.
    HRESULT waitForRoom();
    // Under device_: one block of frames (silence when data is null) to the device.
    HRESULT writeBlock(const BYTE* data, DWORD frames);
    // Under device_: opens the device in the connection's format, paused.
    HRESULT openDevice();
    // Under device_: resets and closes the device.
    void closeDevice();
    // Under device_: the device's played position in frames since it was opened or reset.
    uint64_t devicePosition();
    REFERENCE_TIME systemTime() const;
    REFERENCE_TIME clockTime();
    // Under stream_: updates the ready event of GetState and wakes a waiting writer.
    void changed();
    bool waitingForData() const;
    // Under stream_: EC_COMPLETE is due (running, end of stream, every block played).
    bool completionDue();
    void sendComplete();

    AudioInputPin pin_;
    SeekingPassThrough seeking_;
    Clock referenceClock_;

    // The device and what was written to it; the device is called only under this lock (and
    // never under stream_, which its notifications take).
    std::mutex device_;
    HWAVEOUT wave_ = nullptr;
    PcmLayout layout_;
    MediaTypeRecord deviceType_;
    std::vector<std::unique_ptr<Block>> blocks_;
    bool devicePaused_ = true;
    uint64_t written_ = 0;   // frames given to the device since it was opened or reset
    int64_t nextFrame_ = 0;  // stream position, in frames, of the next frame written
    DWORD lastRawPosition_ = 0;
    uint64_t positionHigh_ = 0;  // wraps of the device's 32-bit sample position
    AudioClockTime clockTime_;
    // The streaming thread's, under device_: sound at a rate other than 1.
    AudioRateStretch stretch_;
    std::vector<BYTE> stretched_;
    std::atomic<double> segmentRate_{1.0};

    // The streaming state, shared with the device's notifications.
    mutable std::mutex stream_;
    FILTER_STATE streamState_ = State_Stopped;
    bool connected_ = false;
    bool flushing_ = false;
    bool haveSample_ = false;
    bool endOfStream_ = false;
    bool completeSent_ = false;
    int queuedBlocks_ = 0;
    uint64_t queuedFrames_ = 0;
    uint64_t aheadFrames_ = 0;  // queued frames beyond which Receive waits
    IMediaEventSink* sink_ = nullptr;
    EventObject room_{true};
    EventObject ready_{true};

    std::atomic<LONG> volume_{0};
    std::atomic<LONG> balance_{0};

    // Last, so that its thread ends before the state its time reads goes.
    ClockAdvises advises_;
};
