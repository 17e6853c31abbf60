// The picture format a libavcodec decoder gives a stream's pictures in, known before the first
// packet, so that a decoder filter can offer it as its first output type and a filter that takes
// it connects without a conversion. Any thread; keeps no state.
#pragma once

#include "codec/CodecSetup.h"
#include "codec/DibFormats.h"

namespace host::codec {

// What the decoder says once open, or else the format every common stream of the codec has (the
// 8-bit 4:2:0 of the MPEG family, H.264, VP8/VP9 and the like); AV_PIX_FMT_NONE when that is
// only known from the stream's pictures (Motion JPEG, the lossless codecs).
AVPixelFormat decoderPictureFormat(const CodecSetup& setup);

// The YUV layout holding those pictures as they are, or null.
const DibFormat* nativeYuvFormat(const CodecSetup& setup);

}  // namespace host::codec
