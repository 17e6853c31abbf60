// Decompression through libavcodec.
#include "codecs/LavDecoder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

#include "frames/DibLayout.h"

namespace host::vfw {
namespace {

bool outputUsable(const BITMAPINFOHEADER& out) {
    return dibPixelFormat(out) != AV_PIX_FMT_NONE && dib::plausible(out);
}

// The codec-specific bytes after the 40-byte header (up to biSize), which the decoder needs to
// start (Huffman tables, parameter sets).
const uint8_t* extraOf(const BITMAPINFOHEADER& in, size_t& size) {
    size = in.biSize > sizeof(BITMAPINFOHEADER) ? in.biSize - sizeof(BITMAPINFOHEADER) : 0;
    return reinterpret_cast<const uint8_t*>(&in) + sizeof(BITMAPINFOHEADER);
}

// Whether the code in biCompression is one libavformat gives to this decoder's codec in AVI files.
bool codeOfCodec(DWORD code, AVCodecID id) {
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    return av_codec_get_id(tables, code) == id;
}

}  // namespace

LavDecoder::~LavDecoder() {
    close();
}

void LavDecoder::close() {
    endSequence();
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
    format_.clear();
}

void LavDecoder::endSequence() {
    for (AVFrame* f : held_) av_frame_free(&f);
    held_.clear();
    av_frame_free(&last_);
    draining_ = false;
    inFlight_ = 0;
    owed_ = 0;
    packets_ = 0;
    prerollUntil_ = 0;
    paletteSent_ = false;
    begun_ = false;
}

LRESULT LavDecoder::query(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const {
    if (avcodec_find_decoder(family_.id) == nullptr) return ICERR_UNSUPPORTED;
    // Uncompressed pictures (BI_RGB, BI_BITFIELDS, codes below 256) are the DIB entry's.
    if (in->biCompression < 256 || !codeOfCodec(in->biCompression, family_.id))
        return ICERR_BADFORMAT;
    // A stored picture needs a size; the codec's own header checks come when it opens.
    if (in->biWidth <= 0 || dib::rowCount(*in) <= 0 || in->biWidth > 16384 ||
        dib::rowCount(*in) > 16384)
        return ICERR_BADFORMAT;
    if (out == nullptr) return ICERR_OK;
    if (!outputUsable(*out)) return ICERR_BADFORMAT;
    return ICERR_OK;
}

LRESULT LavDecoder::formatSize(const BITMAPINFOHEADER* in) const {
    LRESULT r = query(in, nullptr);
    return r == ICERR_OK ? static_cast<LRESULT>(sizeof(BITMAPINFOHEADER)) : r;
}

// 24-bit bottom-up RGB of the picture's own size: every decoder's pictures convert to it.
LRESULT LavDecoder::format(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) const {
    LRESULT r = query(in, nullptr);
    if (r != ICERR_OK) return r;
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = in->biWidth;
    h.biHeight = dib::rowCount(*in);
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(dib::imageBytes(h));
    std::memcpy(out, &h, sizeof h);
    return ICERR_OK;
}

LRESULT LavDecoder::begin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    if (out == nullptr) return ICERR_BADPARAM;
    LRESULT r = query(in, out);
    if (r != ICERR_OK) return r;
    // The same input again (a reader going back to a key frame): the open decoder is emptied,
    // which costs far less than opening another.
    const auto* bytes = reinterpret_cast<const uint8_t*>(in);
    const size_t formatBytes = in->biSize + (in->biBitCount <= 8 ? dib::colourEntries(*in) * 4 : 0);
    if (context_ != nullptr && format_.size() == formatBytes &&
        std::equal(format_.begin(), format_.end(), bytes)) {
        endSequence();
        avcodec_flush_buffers(context_);
        begun_ = true;
        return ICERR_OK;
    }
    close();
    const AVCodec* codec = avcodec_find_decoder(family_.id);
    context_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    if (context_ == nullptr || packet_ == nullptr) {
        close();
        return ICERR_MEMORY;
    }
    context_->codec_tag = in->biCompression;
    context_->width = in->biWidth;
    context_->height = dib::rowCount(*in);
    context_->bits_per_coded_sample = in->biBitCount;
    // Slice threads only: frame threads would hold pictures back for every thread.
    context_->thread_type = FF_THREAD_SLICE;
    context_->thread_count = 0;
    size_t extraBytes = 0;
    const uint8_t* extra = extraOf(*in, extraBytes);
    if (extraBytes > 0) {
        context_->extradata =
            static_cast<uint8_t*>(av_mallocz(extraBytes + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context_->extradata == nullptr) {
            close();
            return ICERR_MEMORY;
        }
        std::memcpy(context_->extradata, extra, extraBytes);
        context_->extradata_size = static_cast<int>(extraBytes);
    }
    palette_.clear();
    if (in->biBitCount <= 8) {
        // The colour table after the header becomes the decoder's palette.
        const auto* table = reinterpret_cast<const uint8_t*>(in) + in->biSize;
        uint32_t entries = dib::colourEntries(*in);
        palette_.assign(AVPALETTE_SIZE, 0);
        for (uint32_t i = 0; i < entries && i < 256; ++i) {
            uint32_t argb = 0xFF000000u | uint32_t{table[4 * i + 2]} << 16 |
                            uint32_t{table[4 * i + 1]} << 8 | table[4 * i];
            std::memcpy(palette_.data() + 4 * i, &argb, 4);
        }
    }
    if (avcodec_open2(context_, codec, nullptr) < 0) {
        close();
        return ICERR_BADFORMAT;
    }
    format_.assign(bytes, bytes + formatBytes);
    begun_ = true;
    return ICERR_OK;
}

LRESULT LavDecoder::send(const AVPacket* packet) {
    int err = avcodec_send_packet(context_, packet);
    if (err == AVERROR(EAGAIN)) {
        // The decoder is full of pictures: take them, then it takes the packet.
        if (receiveAll() != ICERR_OK) return ICERR_ERROR;
        err = avcodec_send_packet(context_, packet);
    }
    if (err == AVERROR_EOF) return ICERR_OK;
    return err < 0 ? ICERR_ERROR : ICERR_OK;
}

LRESULT LavDecoder::receiveAll() {
    for (;;) {
        AVFrame* picture = av_frame_alloc();
        if (picture == nullptr) return ICERR_MEMORY;
        int err = avcodec_receive_frame(context_, picture);
        if (err < 0) {
            av_frame_free(&picture);
            if (err == AVERROR(EAGAIN)) return ICERR_OK;
            if (err == AVERROR_EOF) {
                payOwed(nullptr);
                inFlight_ = 0;
                return ICERR_OK;
            }
            return ICERR_ERROR;
        }
        // Pictures of preroll packets only bring the decoder up to date.
        if (picture->pts != AV_NOPTS_VALUE && picture->pts < prerollUntil_) {
            av_frame_free(&picture);
            if (inFlight_ > 0) --inFlight_;
            continue;
        }
        // The pictures lost before a key frame's picture belong before it.
        if (picture->key_frame) payOwed(picture);
        held_.push_back(picture);
        if (inFlight_ > 0) --inFlight_;
    }
}

void LavDecoder::payOwed(const AVFrame* next) {
    for (; owed_ > 0; --owed_) {
        const AVFrame* stand = !held_.empty() ? held_.back() : (last_ ? last_ : next);
        if (stand == nullptr) return;  // nothing to show in their place: they stay lost
        AVFrame* copy = av_frame_clone(stand);
        if (copy == nullptr) return;
        held_.push_back(copy);
    }
}

LRESULT LavDecoder::show(const AVFrame& picture, const ICDECOMPRESS& frame) {
    if (frame.dwFlags & ICDECOMPRESS_HURRYUP) return ICERR_OK;
    if (frame.lpOutput == nullptr) return ICERR_BADPARAM;
    return scaler_.toDib(picture, *frame.lpbiOutput, frame.lpOutput) ? ICERR_OK : ICERR_ERROR;
}

LRESULT LavDecoder::decompress(const ICDECOMPRESS& frame) {
    if (context_ == nullptr || !begun_) return ICERR_ERROR;  // no ICM_DECOMPRESS_BEGIN
    if (!outputUsable(*frame.lpbiOutput)) return ICERR_BADFORMAT;
    const size_t size = frame.lpbiInput->biSizeImage;
    LRESULT r = ICERR_OK;
    if (size > 0) {
        if (frame.lpInput == nullptr) return ICERR_BADPARAM;
        if (draining_) {
            // Held pictures are dropped: a new packet after the end starts a new sequence.
            avcodec_flush_buffers(context_);
            for (AVFrame* f : held_) av_frame_free(&f);
            held_.clear();
            draining_ = false;
            inFlight_ = 0;
            owed_ = 0;
        }
        input_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
        std::memcpy(input_.data(), frame.lpInput, size);
        std::memset(input_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        av_packet_unref(packet_);
        packet_->data = input_.data();
        packet_->size = static_cast<int>(size);
        if (!(frame.dwFlags & ICDECOMPRESS_NOTKEYFRAME)) packet_->flags |= AV_PKT_FLAG_KEY;
        // Each packet numbered, so that its picture is known when it comes out.
        packet_->pts = packets_++;
        if (frame.dwFlags & ICDECOMPRESS_PREROLL) prerollUntil_ = packets_;
        if (!palette_.empty() && !paletteSent_) {
            uint8_t* side = av_packet_new_side_data(packet_, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
            if (side != nullptr) std::memcpy(side, palette_.data(), AVPALETTE_SIZE);
            paletteSent_ = true;
        }
        ++inFlight_;
        r = send(packet_);
        av_packet_unref(packet_);
        if (r == ICERR_OK) r = receiveAll();
        if (r == ICERR_MEMORY) return r;
        if (r != ICERR_OK) {
            // A packet the decoder refused gives no picture, yet it had a place among the
            // pictures: the last good picture stands in, so that later ones keep theirs. A
            // decoder that reorders puts it at the end of the group, before the next key frame.
            if (inFlight_ > 0) --inFlight_;
            // A preroll packet's picture is never shown: nothing stands in for it.
            if (frame.dwFlags & ICDECOMPRESS_PREROLL) {
                receiveAll();
                return ICERR_ERROR;
            }
            if (context_->has_b_frames == 0 && held_.empty()) {
                return last_ != nullptr ? show(*last_, frame) : ICERR_ERROR;
            }
            ++owed_;
            receiveAll();
        }
    } else if (frame.dwFlags & ICDECOMPRESS_NULLFRAME) {
        // A frame that did not change: the last picture again, the decoder left as it is.
        return last_ != nullptr ? show(*last_, frame) : ICERR_DONTDRAW;
    } else if (held_.empty() && inFlight_ > 0 && !draining_) {
        // No new data: let the decoder give up what it holds back.
        draining_ = true;
        if (send(nullptr) != ICERR_OK) return ICERR_ERROR;
        if (receiveAll() != ICERR_OK) return ICERR_ERROR;
    } else if (held_.empty() && draining_) {
        if (receiveAll() != ICERR_OK) return ICERR_ERROR;
    }
    if (!held_.empty()) {
        av_frame_free(&last_);
        last_ = held_.front();
        held_.pop_front();
        return show(*last_, frame);
    }
    if (size > 0 || last_ == nullptr) return ICERR_DONTDRAW;
    return show(*last_, frame);
}

// The decoder stays open for a Begin with the same input.
LRESULT LavDecoder::end() {
    endSequence();
    return ICERR_OK;
}

}  // namespace host::vfw
