#include "codec/NativePicture.h"

#include <cstring>

namespace host::codec {
namespace {

// Codecs whose decoders set their format only from the first picture's headers, though their
// common profiles are all 8-bit 4:2:0. A stream in another format still decodes right: the
// picture is converted into the type connected, it only costs more.
bool usually420(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_MPEG4:
        case AV_CODEC_ID_H263:
        case AV_CODEC_ID_H263P:
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_VP9:
        case AV_CODEC_ID_THEORA:
        case AV_CODEC_ID_FLV1:
        case AV_CODEC_ID_VC1:
        case AV_CODEC_ID_WMV3:
        case AV_CODEC_ID_AV1:
            return true;
        default:
            return false;
    }
}

}  // namespace

AVPixelFormat decoderPictureFormat(const CodecSetup& setup) {
    if (usually420(setup.codec)) return AV_PIX_FMT_YUV420P;
    AVCodecContext* context = openDecoder(setup);
    if (!context) return AV_PIX_FMT_NONE;
    const AVPixelFormat format = context->pix_fmt;
    avcodec_free_context(&context);
    return format;
}

const DibFormat* nativeYuvFormat(const CodecSetup& setup) {
    return yuvFormatFor(decoderPictureFormat(setup));
}

const DibFormat* NativeFormatMemo::get(const AM_MEDIA_TYPE& input,
                                       const std::function<const DibFormat*()>& find) {
    std::vector<BYTE> key(sizeof(GUID) + input.cbFormat);
    std::memcpy(key.data(), &input.subtype, sizeof(GUID));
    if (input.cbFormat > 0 && input.pbFormat)
        std::memcpy(key.data() + sizeof(GUID), input.pbFormat, input.cbFormat);
    std::lock_guard<std::mutex> hold(mutex_);
    if (!known_ || key != key_) {
        format_ = find();
        key_ = std::move(key);
        known_ = true;
    }
    return format_;
}

}  // namespace host::codec
