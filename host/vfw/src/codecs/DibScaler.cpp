// DIB bits and libavcodec pictures through libswscale.
#include "codecs/DibScaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "frames/DibLayout.h"

namespace host::vfw {
namespace {

// Bicubic, as the ffmpeg program converts by default, so that pictures match what it decodes.
constexpr int kScaleFlags = SWS_BICUBIC;

// The first row in memory of a DIB and the step to the next row down the picture: bottom-up
// DIBs are walked from their last stored row with a negative stride.
struct DibRows {
    uint8_t* top;
    int stride;
};

DibRows rowsOf(const BITMAPINFOHEADER& h, const void* bits) {
    auto* base = static_cast<uint8_t*>(const_cast<void*>(bits));
    const int stride = static_cast<int>(dib::rowBytes(h.biWidth, h.biBitCount));
    if (h.biHeight < 0) return {base, stride};
    return {base + static_cast<size_t>(dib::rowCount(h) - 1) * stride, -stride};
}

}  // namespace

AVPixelFormat dibPixelFormat(const BITMAPINFOHEADER& h) {
    if (h.biCompression != BI_RGB) return AV_PIX_FMT_NONE;
    switch (h.biBitCount) {
        case 16:
            return AV_PIX_FMT_RGB555LE;
        case 24:
            return AV_PIX_FMT_BGR24;
        case 32:
            return AV_PIX_FMT_BGR0;
        default:
            return AV_PIX_FMT_NONE;
    }
}

DibScaler::~DibScaler() = default;

bool DibScaler::toDib(const AVFrame& picture, const BITMAPINFOHEADER& out, void* bits) {
    const AVPixelFormat format = dibPixelFormat(out);
    if (format == AV_PIX_FMT_NONE || picture.width <= 0 || picture.height <= 0) return false;
    SwsContext* context =
        scaler_.get(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
                    out.biWidth, dib::rowCount(out), format, kScaleFlags);
    if (context == nullptr) return false;
    DibRows rows = rowsOf(out, bits);
    uint8_t* dst[4] = {rows.top, nullptr, nullptr, nullptr};
    int dstStride[4] = {rows.stride, 0, 0, 0};
    return sws_scale(context, picture.data, picture.linesize, 0, picture.height, dst, dstStride) ==
           dib::rowCount(out);
}

bool DibScaler::fromDib(const BITMAPINFOHEADER& in, const void* bits, AVFrame& picture) {
    const AVPixelFormat format = dibPixelFormat(in);
    if (format == AV_PIX_FMT_NONE) return false;
    SwsContext* context =
        scaler_.get(in.biWidth, dib::rowCount(in), format, picture.width, picture.height,
                    static_cast<AVPixelFormat>(picture.format), kScaleFlags);
    if (context == nullptr) return false;
    DibRows rows = rowsOf(in, bits);
    const uint8_t* src[4] = {rows.top, nullptr, nullptr, nullptr};
    int srcStride[4] = {rows.stride, 0, 0, 0};
    return sws_scale(context, src, srcStride, 0, dib::rowCount(in), picture.data,
                     picture.linesize) == picture.height;
}

}  // namespace host::vfw
