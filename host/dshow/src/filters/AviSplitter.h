// The AVI splitter: reads an AVI file from an upstream IAsyncReader ("input pin", a byte stream
// of subtype AVI or none, with or without a file name behind it) and offers one output pin per
// stream ("Stream 00", "Stream 01", ...) with the stream's media type; bytes that are not RIFF AVI
// refuse the connection with VFW_E_INVALID_FILE_FORMAT. While the filter is active each connected
// output pin reads its stream's chunks and delivers them on a streaming thread of its own, so a
// renderer that holds a frame does not starve another stream however the file interleaves them.
// IMediaSeeking (on every output pin, in media time or frames of the video stream) moves all
// streams together: the streams start again at the key frame at or before the position, with
// times counted from it; samples before it are marked preroll.
//
// The chunks come from the OpenDML indexes when the streams have them, else from idx1 or a walk
// of the 'movi' lists, the AVIX parts' included (see AviStructure.h).
//
// Every IBaseFilter, IPin and IMediaSeeking method may be called from any thread.
#pragma once

#include "base/FilterLock.h"
#include "base/OutputPin.h"
#include "filters/AviStructure.h"
#include "filters/ParserInputPin.h"
#include "filters/ParserSeeking.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class AviSplitter;

class AviOutputPin final : public OutputPin, public ParserSeeking {
  public:
    AviOutputPin(AviSplitter* splitter, CRITICAL_SECTION* lock, LPCWSTR name, size_t stream);
    ~AviOutputPin() override;

    KRDSHOW_DELEGATING_IUNKNOWN
    // IMediaSeeking (the filter's), then the pin interfaces.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    // Buffers that hold the stream's largest chunk.
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override;
    // VFW_E_NOT_CONNECTED once the input has let go of the file the pin was made for.
    HRESULT readyToConnect() override;
    void retire() { retired_ = true; }

    // Reads and delivers [start, stop) of the stream on the pin's thread, then end of stream;
    // the segment is announced first.
    void startStreaming(REFERENCE_TIME start, REFERENCE_TIME stop);
    // Ends the thread: a wait for a buffer is ended by a decommit.
    void stopStreaming();

    size_t stream() const { return stream_; }
    MediaTypeRecord& streamType() { return type_; }

  private:
    void stream(REFERENCE_TIME start, REFERENCE_TIME stop);

    AviSplitter* splitter_;
    size_t stream_;
    MediaTypeRecord type_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    bool retired_ = false;
};

class AviSplitter final : private FilterLockHolder,
                          public FilterBase,
                          public SeekingTarget,
                          public ParserInput {
  public:
    explicit AviSplitter(IUnknown* outer);
    ~AviSplitter() override;

    // The streaming threads start with the pause and end before the pins stop.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    int pinCount() override;
    PinBase* pinAt(int index) override;
    const AMOVIESETUP_FILTER* setupData() override;

    // From the input pin's connection: a file that is not AVI refuses it with
    // VFW_E_INVALID_FILE_FORMAT.
    HRESULT openStreams(IAsyncReader* reader, REFGUID subtype) override;
    void closeStreams() override;
    const AviStreamStructure& structure(size_t stream) const { return streams_[stream]; }
    IAsyncReader* reader() const { return reader_; }

    // The seeking state of all streams.
    REFERENCE_TIME duration() override;
    HRESULT setPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                         DWORD stopFlags) override;
    void positions(LONGLONG* current, LONGLONG* stop) override;
    // Samples are stamped with their stream times at the rate (a rate set while streaming
    // applies from the next sample on) and the segment tells downstream the rate.
    HRESULT setRate(double rate) override;
    double rate() override { return rate_.load(); }
    // The first video stream's.
    bool frameRate(LONGLONG* num, LONGLONG* den) override;

    static const AMOVIESETUP_FILTER kSetup;

  private:
    void startReading();
    void stopReading();

    ParserInputPin input_;
    std::vector<AviStreamStructure> streams_;
    std::vector<std::unique_ptr<AviOutputPin>> outputs_;
    // Pins of a file no longer connected: a caller may still hold them, so they live as long as
    // the filter, out of its pin list.
    std::vector<std::unique_ptr<AviOutputPin>> retired_;
    IAsyncReader* reader_ = nullptr;
    bool reading_ = false;
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME stop_ = 0;
    std::atomic<double> rate_{1.0};
};
