// The demultiplexer filter: reads any container libavformat knows (MP4 and QuickTime, Matroska
// and WebM, MPEG program and transport streams, MPEG audio, Ogg, FLAC, WAVE, AVI, ...) from an
// upstream IAsyncReader ("Input") and offers one output pin per audio or video stream ("Video",
// "Audio", "Audio 2", ...) with the media type the platform's decoders take for its codec.
//
// The input takes MEDIATYPE_Stream of any subtype; the connection reads the container's headers
// and refuses bytes that are no media (VFW_E_INVALID_FILE_FORMAT), that end before their headers
// do (VFW_E_FILE_TOO_SHORT), that hold no stream a decoder takes (VFW_E_UNSUPPORTED_STREAM), or
// that are another container than the subtype names (VFW_E_INVALID_FILE_FORMAT), so that a
// source trying subtypes goes on to the next.
//
// While the filter is active one thread reads the packets in file order and queues each as a
// sample on its pin's OutputQueue, whose thread delivers it: a renderer that holds a sample
// until its time holds up only its own stream (as far as the pin's buffers go). Sample times are
// in 100 ns units from the position sought, divided by the rate; key frames are sync points, the
// first sample of each stream after a start or a seek is a discontinuity, and samples before the
// position (what a decoder needs to reach it) are preroll. Every pin gets end of stream at the
// end of the file or at the stop position.
//
// IMediaSeeking on every output pin (media time, or frames of the video stream) moves all
// streams together: downstream is flushed, reading starts again at the key frame at or before
// the position. SetRate takes any rate above 0; samples read from then on are timed at it (no new
// segment is sent for a change while reading: the times stay continuous). A stop position ends
// each stream at its first packet from there on.
//
// Every IBaseFilter, IPin and IMediaSeeking method may be called from any thread.
#pragma once

#include "base/FilterLock.h"
#include "base/OutputPin.h"
#include "base/OutputQueue.h"
#include "demux/AvDemuxer.h"
#include "filters/ParserInputPin.h"
#include "filters/ParserSeeking.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// {6B2F4E10-93A1-4C57-8E3D-2A64C1F0B7A5}
DEFINE_GUID(CLSID_KrAvDemux, 0x6B2F4E10, 0x93A1, 0x4C57, 0x8E, 0x3D, 0x2A, 0x64, 0xC1, 0xF0, 0xB7,
            0xA5);

class AvDemuxFilter;

// How the reading thread times samples: media time `anchorMedia` is stream time `anchorStream`,
// and media time runs `rate` times as fast.
struct SampleTiming {
    REFERENCE_TIME segmentStart = 0;
    REFERENCE_TIME anchorMedia = 0;
    REFERENCE_TIME anchorStream = 0;
    double rate = 1.0;
    REFERENCE_TIME streamTime(REFERENCE_TIME media) const;
};

class AvDemuxOutputPin final : public OutputPin, public ParserSeeking {
  public:
    AvDemuxOutputPin(AvDemuxFilter* filter, CRITICAL_SECTION* lock, LPCWSTR name, int stream,
                     const host::demux::StreamDescription& description);
    ~AvDemuxOutputPin() override;

    KRDSHOW_DELEGATING_IUNKNOWN
    // IMediaSeeking (the filter's), then the pin interfaces.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    // Buffers for the stream's largest packets, enough of them to ride out the container's
    // interleaving.
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override;
    // VFW_E_NOT_CONNECTED once the input has let go of the file the pin was made for.
    HRESULT readyToConnect() override;
    void retire() { retired_ = true; }

    MediaTypeRecord& streamType() { return type_; }
    OutputQueue& queue() { return queue_; }
    int stream() const { return stream_; }

    // On the reading thread: the packet as a sample, queued. S_OK, also for a packet dropped
    // because it does not fit a buffer; S_FALSE when stopping or flushing; downstream's failure.
    // beforeWaiting runs when no buffer is free, before the wait for one.
    HRESULT send(const host::demux::DemuxPacket& packet, const SampleTiming& timing,
                 const std::function<void()>& beforeWaiting);

  private:
    int stream_;
    host::demux::StreamDescription description_;
    MediaTypeRecord type_;
    OutputQueue queue_;
    bool retired_ = false;
    bool lostPacket_ = false;  // the next sample follows a gap
};

class AvDemuxFilter final : private FilterLockHolder,
                            public FilterBase,
                            public SeekingTarget,
                            public ParserInput {
  public:
    explicit AvDemuxFilter(IUnknown* outer);
    ~AvDemuxFilter() override;

    // Reading starts with the pause and ends before the pins stop; a stop returns even while a
    // delivery is held downstream (downstream is flushed).
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    int pinCount() override;
    PinBase* pinAt(int index) override;
    const AMOVIESETUP_FILTER* setupData() override;

    // From the input pin's connection.
    HRESULT openStreams(IAsyncReader* reader, REFGUID subtype) override;
    void closeStreams() override;

    REFERENCE_TIME duration() override;
    void positions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT setPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                         DWORD stopFlags) override;
    HRESULT setRate(double rate) override;
    double rate() override;
    // The first video stream's, when the container tells it.
    bool frameRate(LONGLONG* num, LONGLONG* den) override;

    static const AMOVIESETUP_FILTER kSetup;

  private:
    void startReading();
    void stopReading();
    void read(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // On the reading thread: the demuxer to the key frames at or before start.
    HRESULT moveTo(REFERENCE_TIME start);
    // The longest a position may be: the duration, or no limit when the container does not say.
    REFERENCE_TIME seekLimit() const;

    ParserInputPin input_;
    std::unique_ptr<host::demux::AsyncReaderSource> source_;
    host::demux::AvDemuxer demuxer_;
    std::vector<std::unique_ptr<AvDemuxOutputPin>> outputs_;
    // Pins of a file no longer connected: a caller may still hold them, so they live as long as
    // the filter, out of its pin list.
    std::vector<std::unique_ptr<AvDemuxOutputPin>> retired_;
    std::thread reader_;
    std::atomic<bool> quit_{false};
    std::atomic<double> rate_{1.0};
    bool reading_ = false;
    bool positioned_ = false;  // the demuxer stands at start_ with nothing read
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME stop_ = 0;
    // The demuxer's, kept here: the reading thread may open the demuxer again meanwhile.
    REFERENCE_TIME duration_ = 0;
    LONGLONG frameRateNum_ = 0;  // 0 without video
    LONGLONG frameRateDen_ = 1;
};
