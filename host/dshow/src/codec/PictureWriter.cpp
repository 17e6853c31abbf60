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
    // The full-range (JPEG) layouts are the others with the range told apart.
    bool fullRange = true;
    switch (source) {
        case AV_PIX_FMT_YUVJ420P:
            source = AV_PIX_FMT_YUV420P;
            break;
        case AV_PIX_FMT_YUVJ422P:
            source = AV_PIX_FMT_YUV422P;
            break;
        case AV_PIX_FMT_YUVJ444P:
            source = AV_PIX_FMT_YUV444P;
            break;
        case AV_PIX_FMT_YUVJ440P:
            source = AV_PIX_FMT_YUV440P;
            break;
        case AV_PIX_FMT_YUVJ411P:
            source = AV_PIX_FMT_YUV411P;
            break;
        default:
            fullRange = false;
            break;
    }
    scaler_ = sws_getCachedContext(scaler_, sourceWidth, sourceHeight, source, target.width,
                                   target.height, target.format->pixel, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
    if (!scaler_) return false;
    if (fullRange != fullRange_ || scaler_ != rangeSetFor_) {
        int* inverse = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(scaler_, &inverse, &srcRange, &table, &dstRange, &brightness,
                                     &contrast, &saturation) >= 0)
            sws_setColorspaceDetails(scaler_, inverse, fullRange ? 1 : 0, table, dstRange,
                                     brightness, contrast, saturation);
        fullRange_ = fullRange;
        rangeSetFor_ = scaler_;
    }
    const int stride = static_cast<int>(dibStride(target.width, target.format->bits));
    // Bottom-up rows: the first row written is the last in memory.
    uint8_t* first =
        target.topDown ? out : out + static_cast<ptrdiff_t>(stride) * (target.height - 1);
    uint8_t* dst[4] = {first, nullptr, nullptr, nullptr};
    int dstStride[4] = {target.topDown ? stride : -stride, 0, 0, 0};
    return sws_scale(scaler_, planes, strides, 0, sourceHeight, dst, dstStride) == target.height;
}

}  // namespace host::codec
