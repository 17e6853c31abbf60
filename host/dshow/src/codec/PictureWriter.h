// Writes a picture of any libavutil pixel format (a decoder's frame, a YUV or RGB buffer) into a
// DIB of one of the RGB formats or YUV layouts, scaled to the DIB's size when the sizes differ. Not
// thread-safe: one per streaming thread.
#pragma once

#include <cstdint>

#include <memory>

#include "codec/DibFormats.h"

namespace host::vfw {
class ScalerCache;
}

namespace host::codec {

class PictureWriter {
  public:
    PictureWriter();
    ~PictureWriter();
    PictureWriter(const PictureWriter&) = delete;
    PictureWriter& operator=(const PictureWriter&) = delete;

    // planes/strides as libavutil lays them out, rows top first. False when the conversion
    // cannot be made.
    bool write(const uint8_t* const planes[4], const int strides[4], AVPixelFormat source,
               int sourceWidth, int sourceHeight, const DibPicture& target, uint8_t* out);

  private:
    std::unique_ptr<host::vfw::ScalerCache> scaler_;
    bool fullRange_ = false;  // the range the scaler was last told
};

}  // namespace host::codec
