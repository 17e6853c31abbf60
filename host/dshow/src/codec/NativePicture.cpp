#include "codec/NativePicture.h"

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

}  // namespace host::codec
