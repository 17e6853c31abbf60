/*
 * Feeds a libavcodec decoder one packet at a time and hands each resulting frame to the caller's
 * sink. decode copies the bytes into a padded buffer, sends them and then empties the decoder
 * through receiveAll, so its frames leave before the next packet goes in; drain does the same with
 * an end-of-stream packet. decode needs a successful open first, while drain and flush do nothing
 * on a closed decoder.
 */
#include "codec/PacketDecoder.h"

#include <cstring>

namespace host::codec {

PacketDecoder::~PacketDecoder() {
    close();
}

bool PacketDecoder::open(const CodecSetup& setup) {
    close();
    context_ = openDecoder(setup);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    // Any of the three may have failed; close frees whichever were made and leaves isOpen false.
    if (!context_ || !packet_ || !frame_) {
        close();
        return false;
    }
    setup_ = setup;
    paletteSent_ = false;
    damaged_ = 0;
    return true;
}

void PacketDecoder::close() {
    if (context_) avcodec_free_context(&context_);
    if (packet_) av_packet_free(&packet_);
    if (frame_) av_frame_free(&frame_);
}

HRESULT PacketDecoder::receiveAll(const FrameSink& sink) {
    for (;;) {
        int err = avcodec_receive_frame(context_, frame_);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
        if (err < 0) {
            // A picture that did not decode: the next one may.
            ++damaged_;
            continue;
        }
        HRESULT hr = sink(frame_);
        // The same frame is reused for the next picture, so a sink that keeps the data needs its
        // own reference before it returns.
        av_frame_unref(frame_);
        if (FAILED(hr)) return hr;
    }
}

HRESULT PacketDecoder::decode(const BYTE* data, LONG size, const REFERENCE_TIME* start,
                              const REFERENCE_TIME* stop, const FrameSink& sink) {
    if (!context_) return E_UNEXPECTED;
    if (!data || size <= 0) return S_OK;
    // libavcodec may read past a packet's end, so zeroed padding follows the data; the packet's
    // size leaves it out.
    input_.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(input_.data(), data, static_cast<size_t>(size));
    std::memset(input_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_packet_unref(packet_);
    packet_->data = input_.data();
    packet_->size = size;
    packet_->pts = start ? *start : AV_NOPTS_VALUE;
    packet_->duration = start && stop && *stop > *start ? *stop - *start : 0;
    if (!setup_.palette.empty() && !paletteSent_) {
        uint8_t* side = av_packet_new_side_data(packet_, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (side) std::memcpy(side, setup_.palette.data(), AVPALETTE_SIZE);
        paletteSent_ = true;
    }
    int err = avcodec_send_packet(context_, packet_);
    if (err == AVERROR(EAGAIN)) {
        // The decoder has frames to give first; then it takes the packet.
        HRESULT hr = receiveAll(sink);
        if (FAILED(hr)) return hr;
        err = avcodec_send_packet(context_, packet_);
    }
    av_packet_unref(packet_);
    if (err < 0 && err != AVERROR_EOF) ++damaged_;
    return receiveAll(sink);
}

HRESULT PacketDecoder::drain(const FrameSink& sink) {
    if (!context_) return S_OK;
    avcodec_send_packet(context_, nullptr);
    // The result is held back so that the flush below also runs when the sink failed; without it
    // the decoder would stay at its end and refuse packets.
    HRESULT hr = receiveAll(sink);
    // Ready for packets again (a run after the end, a seek back).
    avcodec_flush_buffers(context_);
    return hr;
}

void PacketDecoder::flush() {
    if (context_) avcodec_flush_buffers(context_);
}

}  // namespace host::codec
