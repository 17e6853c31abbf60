// Between libavcodec's pictures and uncompressed DIB bits (BI_RGB at 16 (5-5-5), 24 or 32 bits,
// either row order, and the YUV layouts of frames/DibLayout.h), through libswscale, which also
// scales when the sizes differ. Pictures already in the DIB's layout are copied plane by plane,
// and a limited-range 4:2:0 DIB going to a full-range (JPEG) 4:2:0 picture is mapped value by
// value through tables libswscale made, so both give what libswscale itself would.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <host/dib.h>

#include "codecs/ScalerCache.h"

namespace host::vfw {

// The pixel format of a DIB's bits (YV12 as yuv420p: its planes are swapped when they are
// found), or AV_PIX_FMT_NONE for depths and layouts the scaler does not handle.
AVPixelFormat dibPixelFormat(const BITMAPINFOHEADER& h);

// Writes a picture (planes and strides as libavutil lays them out, rows top first) into DIB
// bits of format `out`, through `scaler` where it converts. False when it cannot be made.
bool writeDib(ScalerCache& scaler, const uint8_t* const planes[4], const int strides[4],
              AVPixelFormat source, int width, int height, const BITMAPINFOHEADER& out, void* bits);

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
