// The picture format a libavcodec decoder gives a stream's pictures in, known before the first
// packet, so that a decoder filter can offer it as its first output type and a filter that takes
// it connects without a conversion. Any thread.
#pragma once

#include "codec/CodecSetup.h"
#include "codec/DibFormats.h"

#include <functional>
#include <mutex>
#include <vector>

namespace host::codec {

// What the decoder says once open, or else the format every common stream of the codec has (the
// 8-bit 4:2:0 of the MPEG family, H.264, VP8/VP9 and the like); AV_PIX_FMT_NONE when that is
// only known from the stream's pictures (Motion JPEG, the lossless codecs).
AVPixelFormat decoderPictureFormat(const CodecSetup& setup);

// The YUV layout holding those pictures as they are, or null.
const DibFormat* nativeYuvFormat(const CodecSetup& setup);

// A decoder filter's native layout for its connected input type, found once: the output types
// are asked for one position at a time, and finding the layout may open a decoder. Found again
// when the input type changes. Any thread.
class NativeFormatMemo {
  public:
    const DibFormat* get(const AM_MEDIA_TYPE& input, const std::function<const DibFormat*()>& find);

  private:
    std::mutex mutex_;
    bool known_ = false;
    std::vector<BYTE> key_;  // the input's subtype and format block
    const DibFormat* format_ = nullptr;
};

}  // namespace host::codec
