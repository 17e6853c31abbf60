// The AVI multiplexer: any number of video (VIDEOINFOHEADER) and audio (WAVEFORMATEX) inputs,
// a new free one appearing as each connects, and one byte-stream output ("AVI Out",
// MEDIATYPE_Stream / MEDIASUBTYPE_Avi) to a writer that offers IStream on its input pin (the
// File Writer). Samples are written as they come, one chunk each, compressed or not. Audio with
// a byte rate and block size is counted in blocks; audio without one (FLAC, Vorbis) in packets
// of the first packet's length.
//
// Interleaving: a chunk is written once it is at most a second ahead of every input that may
// still deliver, so the file holds each second of every stream together; a chunk that must wait
// is copied, so the upstream buffer goes back at once, and when waiting chunks pass 64 MB the
// earliest is written anyway (an input that stalls costs interleaving, never data or a
// deadlock). The movi list, the idx1 index and, past a gigabyte, OpenDML AVIX forms with their
// ix## and indx indexes are written by the AVI file layer's writers; the header list (avih,
// strh with dwLength and dwSuggestedBufferSize, strf) is written last, into room left before the
// data. When every connected input has ended the file is finished, the writer's input is given
// end of stream (which completes the file) and EC_COMPLETE is reported; a failure is reported as
// EC_ERRORABORT with its code.
//
// IMediaSeeking (on the filter) gives the longest input's duration and the time written so far,
// and passes positions to the inputs' upstream pins; IPersistStream keeps the number of inputs,
// so that a saved graph's connections find their pins.
//
// Every IBaseFilter, IPin, IMediaSeeking and IPersistStream method may be called from any
// thread; samples come on the upstream streaming threads, one per input or shared.
#pragma once

#include "base/FilterLock.h"
#include "base/InputPin.h"
#include "base/SeekingPassThrough.h"

#include <dshowbase/FilterBase.h>
#include <dshowbase/PinBase.h>
#include <host/storage.h>

#include <memory>
#include <mutex>
#include <vector>

class AviMux;
class MuxSession;

class AviMuxInputPin final : public InputPin {
  public:
    AviMuxInputPin(AviMux* mux, CRITICAL_SECTION* lock, LPCWSTR name, int number);

    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    HRESULT finishConnection(IPin* peer) override;
    HRESULT receiveSample(IMediaSample* sample) override;
    HRESULT receiveEndOfStream() override;
    // A file cannot take back what it was given: flushes only pass.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    IMediaSeeking* upstreamSeeking() { return &seeking_; }
    int number() const { return number_; }
    // The file's stream this input writes, fixed when the filter leaves the stopped state.
    size_t stream() const { return stream_; }
    void setStream(size_t stream) { stream_ = stream; }

  private:
    AviMux* mux_;
    int number_;
    size_t stream_ = 0;
    SeekingPassThrough seeking_;
};

class AviMuxOutputPin final : public PinBase {
  public:
    AviMuxOutputPin(AviMux* mux, CRITICAL_SECTION* lock);
    ~AviMuxOutputPin() override;

    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    // The peer must take writes through IStream: else VFW_E_NO_TRANSPORT.
    HRESULT checkPeer(IPin* peer) override;
    HRESULT releasePeer() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    IStream* stream() const { return stream_; }

  private:
    IStream* stream_ = nullptr;
};

class AviMux final : private FilterLockHolder,
                     public FilterBase,
                     public IMediaSeeking,
                     public IPersistStream {
  public:
    explicit AviMux(IUnknown* outer);
    ~AviMux() override;

    KRDSHOW_DELEGATING_IUNKNOWN
    // IMediaSeeking, IPersistStream, then the filter interfaces.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    // Leaving the stopped state starts a file over the connected inputs; stopping drops an
    // unfinished one (the writer then deletes what it had).
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // IPersist (both paths)
    STDMETHODIMP GetClassID(CLSID* classId) override;
    // IPersistStream: "KRAM", version 1, the number of inputs.
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

    // IMediaSeeking, in media time only.
    STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    // The longest input's duration.
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    // The time every input has been written up to (the duration once all have ended); after a
    // stop, where writing stopped.
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                              DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

    // The inputs in order, then the output.
    int pinCount() override;
    PinBase* pinAt(int index) override;
    const AMOVIESETUP_FILTER* setupData() override;

    // From the pins.
    void inputConnected();
    HRESULT receive(AviMuxInputPin* pin, IMediaSample* sample);
    HRESULT endOfStream(AviMuxInputPin* pin);

    static const AMOVIESETUP_FILTER kSetup;

  private:
    void addInput();
    std::vector<AviMuxInputPin*> connectedInputs();
    // Reports how the file ended, outside the session's lock.
    void report(HRESULT result);

    std::vector<std::unique_ptr<AviMuxInputPin>> inputs_;
    AviMuxOutputPin output_;
    bool dirty_ = false;

    // Guards session_: the streaming threads write through it while the filter's lock is
    // taken by state changes that wait for them.
    std::mutex sessionLock_;
    std::unique_ptr<MuxSession> session_;
    REFERENCE_TIME stoppedAt_ = 0;
};
