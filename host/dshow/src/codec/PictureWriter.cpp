#include "codec/PictureWriter.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace host::codec {

PictureWriter::~PictureWriter() {
    sws_freeContext(scaler_);
}

bool PictureWriter::write(const uint8_t* const planes[4], const int strides[4],
                          AVPixelFormat source, int sourceWidth, int sourceHeight,
                          const DibPicture& target, uint8_t* out) {
    if (!target.format || !target.format->rgb || target.format->pixel == AV_PIX_FMT_PAL8 ||
        sourceWidth <= 0 || sourceHeight <= 0)
        return false;
    scaler_ = sws_getCachedContext(scaler_, sourceWidth, sourceHeight, source, target.width,
                                   target.height, target.format->pixel, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
    if (!scaler_) return false;
    const int stride = static_cast<int>(dibStride(target.width, target.format->bits));
    // Bottom-up rows: the first row written is the last in memory.
    uint8_t* first =
        target.topDown ? out : out + static_cast<ptrdiff_t>(stride) * (target.height - 1);
    uint8_t* dst[4] = {first, nullptr, nullptr, nullptr};
    int dstStride[4] = {target.topDown ? stride : -stride, 0, 0, 0};
    return sws_scale(scaler_, planes, strides, 0, sourceHeight, dst, dstStride) == target.height;
}

}  // namespace host::codec
