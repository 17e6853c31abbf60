// Compression through libavcodec.
#include "codecs/LavEncoder.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <host/avifile.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "frames/DibLayout.h"

namespace host::vfw {
namespace {

bool inputUsable(const BITMAPINFOHEADER& in) {
    return dibPixelFormat(in) != AV_PIX_FMT_NONE && dib::plausible(in) && in.biWidth <= 16384 &&
           dib::rowCount(in) <= 16384;
}

// Whether the list holds the full-range (JPEG) twin of a plain YUV format ("yuv420p" and
// "yuvj420p").
bool hasFullRangeTwin(const AVPixelFormat* list, AVPixelFormat format) {
    const char* name = av_get_pix_fmt_name(format);
    if (name == nullptr || std::strncmp(name, "yuv", 3) != 0 || name[3] == 'j') return false;
    const std::string twin = std::string("yuvj") + (name + 3);
    for (const AVPixelFormat* p = list; *p != AV_PIX_FMT_NONE; ++p) {
        const char* other = av_get_pix_fmt_name(*p);
        if (other != nullptr && twin == other) return true;
    }
    return false;
}

}  // namespace

LavEncoder::~LavEncoder() {
    end();
}

LRESULT LavEncoder::query(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const {
    if (family_.encoder == nullptr || avcodec_find_encoder_by_name(family_.encoder) == nullptr)
        return ICERR_UNSUPPORTED;
    if (!inputUsable(*in)) return ICERR_BADFORMAT;
    if (out == nullptr) return ICERR_OK;
    if (!sameHandler(out->biCompression, handler_)) return ICERR_BADFORMAT;
    if (out->biWidth != in->biWidth || dib::rowCount(*out) != dib::rowCount(*in))
        return ICERR_BADIMAGESIZE;
    return ICERR_OK;
}

// RGB pictures go to the family's own format. YUV ones go to the encoder's format nearest to
// theirs, as the ffmpeg program picks it: an encoder that takes full-range pictures (JPEG) is
// given those, not the plain formats it takes only against the standard, so that 4:2:0 stays
// 4:2:0 and the planes need only a change of range.
AVPixelFormat LavEncoder::pictureFormatFor(const BITMAPINFOHEADER& in) const {
    const AVPixelFormat source = dibPixelFormat(in);
    const AVCodec* codec = avcodec_find_encoder_by_name(family_.encoder);
    if (dib::yuvLayout(in) == dib::YuvLayout::None || codec == nullptr ||
        codec->pix_fmts == nullptr)
        return family_.encodeFormat;
    std::vector<AVPixelFormat> formats;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (!hasFullRangeTwin(codec->pix_fmts, *p)) formats.push_back(*p);
    formats.push_back(AV_PIX_FMT_NONE);
    const AVPixelFormat best =
        avcodec_find_best_pix_fmt_of_list(formats.data(), source, 0, nullptr);
    return best != AV_PIX_FMT_NONE ? best : family_.encodeFormat;
}

AVCodecContext* LavEncoder::openFor(const BITMAPINFOHEADER& in) const {
    const AVCodec* codec = avcodec_find_encoder_by_name(family_.encoder);
    if (codec == nullptr) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (c == nullptr) return nullptr;
    c->width = in.biWidth;
    c->height = dib::rowCount(in);
    c->pix_fmt = pictureFormatFor(in);
    c->time_base = av_inv_q(settings_.frameRate);
    c->framerate = settings_.frameRate;
    c->gop_size =
        settings_.keyRate > 0 ? settings_.keyRate : std::max<int>(family_.defaultKeyRate, 1);
    // The block codecs (Video 1, Zip Motion Blocks, Cinepak) take their key frame interval here.
    c->keyint_min = c->gop_size;
    // One frame in, one frame out: no reordering, no frame threads.
    c->max_b_frames = 0;
    c->thread_type = FF_THREAD_SLICE;
    c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (settings_.bytesPerSecond > 0) {
        // Held to within a second's worth: the default tolerance is megabits wide, which at the
        // low rates people ask of small pictures leaves the rate unheeded.
        c->bit_rate = settings_.bytesPerSecond * 8;
        c->bit_rate_tolerance = static_cast<int>(std::min<int64_t>(c->bit_rate, INT32_MAX));
    }
    AVDictionary* options = nullptr;
    if (family_.tune) family_.tune(c, &options, settings_);
    int err = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (err < 0) avcodec_free_context(&c);
    return c;
}

bool LavEncoder::makeFormat(const BITMAPINFOHEADER& in, std::vector<uint8_t>& out) {
    AVCodecContext* c = openFor(in);
    if (c == nullptr) return false;
    const size_t extra = c->extradata_size > 0 ? static_cast<size_t>(c->extradata_size) : 0;
    out.assign(sizeof(BITMAPINFOHEADER) + extra, 0);
    BITMAPINFOHEADER h{};
    h.biSize = static_cast<DWORD>(sizeof h + extra);
    h.biWidth = in.biWidth;
    h.biHeight = dib::rowCount(in);
    h.biPlanes = 1;
    // Some decoders read their pixel layout from the depth the encoder states.
    h.biBitCount = c->bits_per_coded_sample > 0 ? static_cast<WORD>(c->bits_per_coded_sample) : 24;
    h.biCompression = handler_;
    h.biSizeImage = static_cast<DWORD>(maxSize(&in, nullptr));
    std::memcpy(out.data(), &h, sizeof h);
    if (extra > 0) std::memcpy(out.data() + sizeof h, c->extradata, extra);
    avcodec_free_context(&c);
    return true;
}

LRESULT LavEncoder::formatSize(const BITMAPINFOHEADER* in) {
    LRESULT r = query(in, nullptr);
    if (r != ICERR_OK) return r;
    if (!makeFormat(*in, format_)) return ICERR_BADFORMAT;
    return static_cast<LRESULT>(format_.size());
}

LRESULT LavEncoder::format(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
    LRESULT r = query(in, nullptr);
    if (r != ICERR_OK) return r;
    if (!makeFormat(*in, format_)) return ICERR_BADFORMAT;
    std::memcpy(out, format_.data(), format_.size());
    return ICERR_OK;
}

// Room for the worst case of any of the codecs: twice a 32-bit picture and some headers.
LRESULT LavEncoder::maxSize(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER*) const {
    if (!inputUsable(*in)) return ICERR_BADFORMAT;
    uint64_t bytes = uint64_t{static_cast<uint32_t>(in->biWidth)} * dib::rowCount(*in) * 8 + 65536;
    return static_cast<LRESULT>(std::min<uint64_t>(bytes, 0x7FFFFFFF));
}

LRESULT LavEncoder::framesInfo(const ICCOMPRESSFRAMES& info) {
    if (info.lQuality >= 0) {
        settings_.quality = std::min<LONG>(info.lQuality, ICQUALITY_HIGH);
        qualityAsked_ = true;
    }
    settings_.keyRate = std::max<LONG>(info.lKeyRate, 0);
    settings_.bytesPerSecond = std::max<LONG>(info.lDataRate, 0);
    if (info.dwRate > 0 && info.dwScale > 0) {
        AVRational rate{static_cast<int>(std::min<DWORD>(info.dwRate, INT32_MAX)),
                        static_cast<int>(std::min<DWORD>(info.dwScale, INT32_MAX))};
        av_reduce(&settings_.frameRate.num, &settings_.frameRate.den, rate.num, rate.den,
                  INT32_MAX);
    }
    return ICERR_OK;
}

LRESULT LavEncoder::begin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    if (out == nullptr) return ICERR_BADPARAM;
    LRESULT r = query(in, out);
    if (r != ICERR_OK) return r;
    end();
    if (!qualityAsked_) settings_.quality = static_cast<int>(family_.defaultQuality);
    context_ = openFor(*in);
    picture_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (context_ == nullptr || picture_ == nullptr || packet_ == nullptr) {
        end();
        return ICERR_BADFORMAT;
    }
    picture_->width = context_->width;
    picture_->height = context_->height;
    picture_->format = context_->pix_fmt;
    if (av_frame_get_buffer(picture_, 0) < 0) {
        end();
        return ICERR_MEMORY;
    }
    return ICERR_OK;
}

LRESULT LavEncoder::compress(const ICCOMPRESS& frame) {
    if (context_ == nullptr) return ICERR_ERROR;  // no ICM_COMPRESS_BEGIN
    if (frame.lpInput == nullptr || frame.lpOutput == nullptr) return ICERR_BADPARAM;
    if (av_frame_make_writable(picture_) < 0) return ICERR_MEMORY;
    if (!scaler_.fromDib(*frame.lpbiInput, frame.lpInput, *picture_)) return ICERR_BADFORMAT;
    picture_->pts = frame.lFrameNum;
    picture_->pict_type =
        (frame.dwFlags & ICCOMPRESS_KEYFRAME) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    picture_->key_frame = (frame.dwFlags & ICCOMPRESS_KEYFRAME) ? 1 : 0;
    // Fixed-quantiser encoders read the quantiser from each picture: the frame's own quality
    // when it gives one, else the sequence's. (Other encoders take theirs at the beginning.)
    picture_->quality = context_->global_quality;
    if ((context_->flags & AV_CODEC_FLAG_QSCALE) && frame.dwQuality <= ICQUALITY_HIGH)
        picture_->quality = FF_QP2LAMBDA * quantiserFor(static_cast<int>(frame.dwQuality),
                                                        kBestMpegQuantiser, kWorstMpegQuantiser);
    if (avcodec_send_frame(context_, picture_) < 0) return ICERR_ERROR;
    int err = avcodec_receive_packet(context_, packet_);
    if (err < 0) return ICERR_INTERNAL;
    const LRESULT room = maxSize(frame.lpbiInput, nullptr);
    if (room < 0 || packet_->size > room) {
        av_packet_unref(packet_);
        return ICERR_BADSIZE;
    }
    std::memcpy(frame.lpOutput, packet_->data, static_cast<size_t>(packet_->size));
    frame.lpbiOutput->biSizeImage = static_cast<DWORD>(packet_->size);
    if (frame.lpdwFlags) *frame.lpdwFlags = (packet_->flags & AV_PKT_FLAG_KEY) ? AVIIF_KEYFRAME : 0;
    if (frame.lpckid) *frame.lpckid = 0;
    av_packet_unref(packet_);
    return ICERR_OK;
}

LRESULT LavEncoder::end() {
    avcodec_free_context(&context_);
    av_frame_free(&picture_);
    av_packet_free(&packet_);
    return ICERR_OK;
}

}  // namespace host::vfw
