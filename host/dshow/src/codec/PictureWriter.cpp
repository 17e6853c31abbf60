/*
 * Converts one picture into a DIB along one of two routes that share a scaler cache. YUV targets
 * go to writeDib with a header built from the target; RGB targets go through libswscale, with the
 * source's range told apart from its plane layout. Palette targets and empty sources are refused
 * before either.
 */
#include "codec/PictureWriter.h"

#include "codecs/DibScaler.h"
#include "codecs/ScalerCache.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace host::codec {

PictureWriter::PictureWriter() : scaler_(std::make_unique<host::vfw::ScalerCache>()) {}

// Defined here, where ScalerCache is complete: unique_ptr cannot delete a type that the header
// only declares.
PictureWriter::~PictureWriter() = default;

bool PictureWriter::write(const uint8_t* const planes[4], const int strides[4],
                          AVPixelFormat source, int sourceWidth, int sourceHeight,
                          const DibPicture& target, uint8_t* out) {
    if (!target.format || target.format->pixel == AV_PIX_FMT_PAL8 || sourceWidth <= 0 ||
        sourceHeight <= 0)
        return false;
    if (!target.format->rgb) {
        // YUV layouts: copied plane by plane when the picture is in the layout already.
        BITMAPINFOHEADER header = {};
        header.biSize = sizeof header;
        header.biWidth = target.width;
        header.biHeight = target.height;
        header.biPlanes = 1;
        header.biBitCount = target.format->bits;
        header.biCompression = target.format->compression;
        return host::vfw::writeDib(*scaler_, planes, strides, source, sourceWidth, sourceHeight,
                                   header, out);
    }
    // The full-range (JPEG) layouts are the others with the range told apart.
    bool fullRange = true;
    // Only the format's name changes, as the planes are laid out alike: YUVJ420P becomes YUV420P
    // with fullRange left true. Any source not listed, RGB included, clears it.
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
    bool made = false;
    SwsContext* scaler = scaler_->get(sourceWidth, sourceHeight, source, target.width,
                                      target.height, target.format->pixel, SWS_BICUBIC, &made);
    if (!scaler) return false;
    // A new scaler has not been told the range yet, even when fullRange_ matches. The other
    // details are read first and passed back as they were, since the set call replaces them all.
    if (fullRange != fullRange_ || made) {
        int* inverse = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(scaler, &inverse, &srcRange, &table, &dstRange, &brightness,
                                     &contrast, &saturation) >= 0)
            sws_setColorspaceDetails(scaler, inverse, fullRange ? 1 : 0, table, dstRange,
                                     brightness, contrast, saturation);
        fullRange_ = fullRange;
    }
    const int stride = static_cast<int>(dibStride(target.width, target.format->bits));
    // Bottom-up rows: the first row written is the last in memory.
    uint8_t* first =
        target.topDown ? out : out + static_cast<ptrdiff_t>(stride) * (target.height - 1);
    uint8_t* dst[4] = {first, nullptr, nullptr, nullptr};
    // A negative stride makes libswscale walk up through memory: with a stride of 12 and 2 rows,
    // the first row goes to offset 12 and the second to offset 0.
    int dstStride[4] = {target.topDown ? stride : -stride, 0, 0, 0};
    // sws_scale returns the number of rows written; anything but the full height counts as a
    // failure.
    return sws_scale(scaler, planes, strides, 0, sourceHeight, dst, dstStride) == target.height;
}

}  // namespace host::codec
