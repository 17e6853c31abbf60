// The reference the MJPEG benchmarks measure against: libavcodec's MJPEG encoder with the
// settings of the codec manager's MJPG entry (its default quantiser, 4:2:2 JPEG, slice
// threads) fed BGR24 pictures through libswscale's conversion, from memory. Header-only: the
// programs that include it link libavcodec, libswscale and libavutil.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdint>

namespace benchsupport {

class MjpegReference {
  public:
    // The MJPG entry's default quality (8500) as its quantiser: 31 - 29 * 8500 / 10000.
    static constexpr int kQuantiser = 7;

    MjpegReference(int width, int height, int fps) : width_(width), height_(height) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
        context_ = avcodec_alloc_context3(codec);
        context_->width = width;
        context_->height = height;
        context_->pix_fmt = AV_PIX_FMT_YUVJ422P;
        context_->time_base = AVRational{1, fps};
        context_->thread_type = FF_THREAD_SLICE;
        context_->flags |= AV_CODEC_FLAG_QSCALE;
        context_->global_quality = FF_QP2LAMBDA * kQuantiser;
        if (avcodec_open2(context_, codec, nullptr) < 0) return;
        sws_ = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUVJ422P,
                              SWS_BICUBIC, nullptr, nullptr, nullptr);
        picture_ = av_frame_alloc();
        picture_->width = width;
        picture_->height = height;
        picture_->format = context_->pix_fmt;
        av_frame_get_buffer(picture_, 0);
        packet_ = av_packet_alloc();
        open_ = sws_ && packet_;
    }
    ~MjpegReference() {
        av_packet_free(&packet_);
        av_frame_free(&picture_);
        sws_freeContext(sws_);
        avcodec_free_context(&context_);
    }
    MjpegReference(const MjpegReference&) = delete;
    MjpegReference& operator=(const MjpegReference&) = delete;

    bool ok() const { return open_; }
    // Encodes one picture whose top row starts at `top`, the next row `stride` bytes on (negative
    // for bottom-up rows).
    void encode(const uint8_t* top, int stride) {
        av_frame_make_writable(picture_);
        const uint8_t* src[1] = {top};
        const int strides[1] = {stride};
        sws_scale(sws_, src, strides, 0, height_, picture_->data, picture_->linesize);
        picture_->pts = frame_++;
        picture_->quality = context_->global_quality;
        avcodec_send_frame(context_, picture_);
        while (avcodec_receive_packet(context_, packet_) == 0) {
            bytes_ += packet_->size;
            av_packet_unref(packet_);
        }
    }
    int64_t bytes() const { return bytes_; }

  private:
    int width_;
    int height_;
    bool open_ = false;
    int64_t frame_ = 0;
    int64_t bytes_ = 0;
    AVCodecContext* context_ = nullptr;
    SwsContext* sws_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
};

}  // namespace benchsupport
