// One libavcodec decoder fed with the packets of a stream: damaged packets are skipped (the
// decoder goes on with the next), pictures or sound come out through a callback, the decoder
// drains at the end and forgets what it holds on a flush. Times are in 100 ns units.
//
// Not thread-safe: the filter that owns one calls it from its streaming thread, or with the
// streaming stopped.
#pragma once

#include <host/strmif.h>

#include <functional>
#include <vector>

#include "codec/CodecSetup.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace host::codec {

class PacketDecoder {
  public:
    PacketDecoder() = default;
    ~PacketDecoder();
    PacketDecoder(const PacketDecoder&) = delete;
    PacketDecoder& operator=(const PacketDecoder&) = delete;

    // Each decoded frame; a failure stops the decoding and is returned from decode or drain.
    using FrameSink = std::function<HRESULT(AVFrame* frame)>;

    bool open(const CodecSetup& setup);
    void close();
    bool isOpen() const { return context_ != nullptr; }
    AVCodecContext* context() const { return context_; }

    // One packet; hasTime false sends it without a time. S_OK (damaged data included: it gives
    // no frame), or the sink's failure.
    HRESULT decode(const BYTE* data, LONG size, const REFERENCE_TIME* start,
                   const REFERENCE_TIME* stop, const FrameSink& sink);
    // Every frame the decoder still holds; the decoder then takes packets again.
    HRESULT drain(const FrameSink& sink);
    // Drops what the decoder holds (a seek).
    void flush();

    // Packets the decoder refused as damaged since opening.
    int damagedPackets() const { return damaged_; }

  private:
    HRESULT receiveAll(const FrameSink& sink);

    CodecSetup setup_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<uint8_t> input_;  // the packet with libavcodec's padding
    bool paletteSent_ = false;
    int damaged_ = 0;
};

}  // namespace host::codec
