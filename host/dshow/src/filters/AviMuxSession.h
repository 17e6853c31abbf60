// One file being written by the AVI multiplexer: the streams' headers from their media types,
// the interleaving of chunks by time, and the AVI file layer's writers underneath.
//
// Not locked: the multiplexer calls it under its session lock, from any streaming thread.
#pragma once

#include <host/storage.h>
#include <host/strmif.h>

#include <deque>
#include <memory>
#include <vector>

#include "avi/AviModel.h"
#include "avi/AviSegmentWriter.h"

class MuxSession {
  public:
    // A chunk may be written this far ahead of an input that may still deliver.
    static constexpr REFERENCE_TIME kInterleave = 10000000;
    // Past this many bytes of chunks waiting, the earliest is written anyway.
    static constexpr size_t kMaxWaiting = size_t{64} << 20;

    // One stream per type (video VIDEOINFOHEADER, audio WAVEFORMATEX), written through out.
    // formLimit is the size at which a RIFF form ends and an AVIX form begins.
    MuxSession(IStream* out, const std::vector<const AM_MEDIA_TYPE*>& types,
               uint64_t formLimit = host::vfw::AviSegmentWriter::kDefaultFormLimit);
    ~MuxSession();
    MuxSession(const MuxSession&) = delete;
    MuxSession& operator=(const MuxSession&) = delete;

    // Queues the sample as the stream's next chunk and writes what may be written. The first
    // failure, once writing has failed.
    HRESULT receive(size_t stream, IMediaSample* sample);
    // The stream has ended. Once all have, the file is finished: *finished is set and the
    // result says whether the file is complete.
    HRESULT endOfStream(size_t stream, bool* finished);

    // The time every stream still delivering has been written up to; the longest stream's end
    // once all have ended.
    REFERENCE_TIME writtenTime() const;
    HRESULT failure() const { return failure_; }

  private:
    struct Pending {
        std::vector<uint8_t> owned;
        const uint8_t* data;
        uint32_t size;
        bool key;
        uint32_t samples;
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
    };
    struct Stream {
        bool audio = false;
        uint32_t chunkId = 0;
        // Video, and audio of packets (a format without a byte rate): 100-ns units per frame or
        // packet (0 until known). Audio of blocks: bytes per second and block.
        REFERENCE_TIME frameDuration = 0;
        bool packets = false;
        uint32_t bytesPerSecond = 0;
        uint32_t blockAlign = 1;
        int64_t queued = 0;  // frames or bytes queued so far
        REFERENCE_TIME written = 0;
        bool ended = false;
        std::deque<Pending> pending;
    };
    class Sink;

    REFERENCE_TIME timeAt(const Stream& s, int64_t position) const;
    void setFrameDuration(size_t index, REFERENCE_TIME duration);
    void setPacketDuration(size_t index, REFERENCE_TIME duration);
    // Writes waiting chunks in time order while they may be written; all of them with force.
    void drain(bool force);
    void write(size_t index, const Pending& chunk);
    HRESULT finish();

    std::unique_ptr<Sink> sink_;
    host::vfw::FileModel model_;
    std::unique_ptr<host::vfw::AviSegmentWriter> writer_;
    std::vector<Stream> streams_;
    size_t waitingBytes_ = 0;
    HRESULT failure_ = S_OK;
    bool finished_ = false;
};
