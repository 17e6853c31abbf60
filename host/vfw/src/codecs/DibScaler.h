// Between libavcodec's pictures and uncompressed DIB bits (BI_RGB at 16 (5-5-5), 24 or 32 bits,
// either row order), through libswscale, which also scales when the sizes differ.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <host/dib.h>

#include "codecs/ScalerCache.h"

namespace host::vfw {

// The pixel format of a DIB's bits, or AV_PIX_FMT_NONE for depths other than 16, 24 and 32.
AVPixelFormat dibPixelFormat(const BITMAPINFOHEADER& h);

class DibScaler {
  public:
    DibScaler() = default;
    ~DibScaler();
    DibScaler(const DibScaler&) = delete;
    DibScaler& operator=(const DibScaler&) = delete;

    // A decoded picture into DIB bits of format `out`.
    bool toDib(const AVFrame& picture, const BITMAPINFOHEADER& out, void* bits);
    // DIB bits of format `in` into `picture`, whose size and format are set and buffers allocated.
    bool fromDib(const BITMAPINFOHEADER& in, const void* bits, AVFrame& picture);

  private:
    ScalerCache scaler_;
};

}  // namespace host::vfw
