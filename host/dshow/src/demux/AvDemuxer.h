// The demultiplexer's core over libavformat: a container read through a ByteSource, its
// streams described, packets read in file order with their times, seeks to a time. The filter
// that offers the streams as output pins owns one; it has no pins of its own.
#pragma once

#include <host/strmif.h>

#include <deque>
#include <memory>
#include <vector>

#include "ByteSource.h"
#include "StreamDescription.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace host::demux {

// One packet of one stream. Times are in 100 ns units from the start of the file.
class DemuxPacket {
  public:
    DemuxPacket();
    ~DemuxPacket();
    DemuxPacket(DemuxPacket&& other) noexcept;
    DemuxPacket& operator=(DemuxPacket&& other) noexcept;
    DemuxPacket(const DemuxPacket&) = delete;
    DemuxPacket& operator=(const DemuxPacket&) = delete;

    const BYTE* data() const;
    LONG size() const;

    int stream = -1;  // index into AvDemuxer::streams()
    bool hasStart = false;
    bool hasStop = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool keyFrame = false;
    // The first packet of its stream after opening or seeking: what came before is not
    // continued.
    bool discontinuity = false;

  private:
    friend class AvDemuxer;
    AVPacket* packet_;
};

// Limits on how much of a file opening may read: bounded so that bytes that are not media cannot
// keep the demuxer reading forever.
struct DemuxLimits {
    int64_t probeBytes = 5 << 20;     // bytes read to find the format and the streams
    int64_t analyzeTime = 5'000'000;  // microseconds of streams read to describe them
};

// Not thread-safe: the owning filter calls it from one thread at a time.
class AvDemuxer {
  public:
    AvDemuxer();
    ~AvDemuxer();
    AvDemuxer(const AvDemuxer&) = delete;
    AvDemuxer& operator=(const AvDemuxer&) = delete;

    // Finds the container by its content and its streams. S_OK;
    // VFW_E_INVALID_FILE_FORMAT when the bytes are no container libavformat reads;
    // VFW_E_FILE_TOO_SHORT when the file ends before its headers do (or is empty);
    // VFW_E_UNSUPPORTED_STREAM when no stream has a media type a decoder would take;
    // the source's own failure when it cannot be read; E_OUTOFMEMORY; E_UNEXPECTED when
    // already open. The source must outlive the demuxer.
    HRESULT open(ByteSource* source, const DemuxLimits& limits = {});
    void close();
    bool isOpen() const { return context_ != nullptr; }

    // libavformat's short name of the container found ("mov,mp4,m4a,3gp,3g2,mj2", "ogg", ...).
    const char* formatName() const;
    // The streams that have a media type, in container order.
    const std::vector<StreamDescription>& streams() const { return streams_; }
    // Length of the longest stream, 0 when the container does not say.
    REFERENCE_TIME duration() const { return duration_; }

    // The next packet in file order: S_OK; S_FALSE at the end; VFW_E_INVALID_FILE_FORMAT for
    // damaged data libavformat cannot read past; the source's failure; E_UNEXPECTED when not open.
    HRESULT readPacket(DemuxPacket& packet);

    // Moves to the key frame at or before `time` (of the first video stream, else of every
    // stream): the next packets read start there. Times before the start go to the start.
    HRESULT seek(REFERENCE_TIME time);

  private:
    struct Io;
    HRESULT readRaw(DemuxPacket& packet);
    HRESULT mapReadError(int err) const;
    bool seekTo(REFERENCE_TIME target);
    HRESULT findKeyFrame(REFERENCE_TIME time, bool& found, bool& tooLate);
    HRESULT seekToFirstKeyFrame(REFERENCE_TIME time);

    std::unique_ptr<Io> io_;
    AVFormatContext* context_ = nullptr;
    std::vector<StreamDescription> streams_;
    std::vector<int> streamOf_;        // container index -> index in streams_, -1 when skipped
    std::vector<bool> continuing_;     // per stream in streams_: a packet came since open/seek
    std::deque<DemuxPacket> pending_;  // read while seeking, served before reading on
    int64_t startTime_ = 0;            // the container's first time, in AV_TIME_BASE units
    REFERENCE_TIME duration_ = 0;
    int reference_ = -1;  // the stream seeks land on key frames of
};

}  // namespace host::demux
