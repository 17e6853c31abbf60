// DIB bits and libavcodec pictures through libswscale.
#include "codecs/DibScaler.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cstring>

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

// The planes of a DIB in libavutil's order, whatever its layout.
bool planesOf(const BITMAPINFOHEADER& h, const void* bits, uint8_t* planes[4], int strides[4]) {
    if (dib::yuvLayout(h) != dib::YuvLayout::None) return dib::yuvPlanes(h, bits, planes, strides);
    DibRows rows = rowsOf(h, bits);
    planes[0] = rows.top;
    strides[0] = rows.stride;
    for (int i = 1; i < 4; ++i) {
        planes[i] = nullptr;
        strides[i] = 0;
    }
    return true;
}

// A conversion through libswscale. The full-range (JPEG) layouts go in under their own names:
// told the range afterwards, a context made for two layouts that differ only in range keeps
// the plain copy it chose and converts nothing.
bool convert(ScalerCache& cache, const uint8_t* const src[4], const int srcStride[4],
             AVPixelFormat source, int sourceWidth, int sourceHeight, uint8_t* const dst[4],
             const int dstStride[4], AVPixelFormat target, int targetWidth, int targetHeight) {
    SwsContext* context = cache.get(sourceWidth, sourceHeight, source, targetWidth, targetHeight,
                                    target, kScaleFlags);
    if (context == nullptr) return false;
    return sws_scale(context, src, srcStride, 0, sourceHeight, dst, dstStride) == targetHeight;
}

// Limited-range values to full-range ones, for luma and for chroma, as libswscale maps them
// when it converts 4:2:0 pictures of one range to the other at the same size (each value on its
// own: the 1:1 filters have one tap). Made once, by libswscale itself, from ramps of every value.
struct RangeTables {
    std::array<uint8_t, 256> luma{};
    std::array<uint8_t, 256> chroma{};
    bool made = false;
};

RangeTables makeRangeTables() {
    RangeTables t;
    constexpr int kWidth = 512, kHeight = 2;  // chroma planes of 256 values
    std::array<uint8_t, kWidth * kHeight> y{}, outY{};
    std::array<uint8_t, kWidth / 2> u{}, v{}, outU{}, outV{};
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x) y[row * kWidth + x] = static_cast<uint8_t>(x);
    for (int x = 0; x < kWidth / 2; ++x) u[x] = v[x] = static_cast<uint8_t>(x);
    const uint8_t* src[4] = {y.data(), u.data(), v.data(), nullptr};
    const int srcStride[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
    uint8_t* dst[4] = {outY.data(), outU.data(), outV.data(), nullptr};
    const int dstStride[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
    ScalerCache cache;
    if (!convert(cache, src, srcStride, AV_PIX_FMT_YUV420P, kWidth, kHeight, dst, dstStride,
                 AV_PIX_FMT_YUVJ420P, kWidth, kHeight))
        return t;
    for (int i = 0; i < 256; ++i) {
        t.luma[i] = outY[i];
        t.chroma[i] = outU[i];
    }
    t.made = true;
    return t;
}

const RangeTables& rangeTables() {
    static const RangeTables tables = makeRangeTables();
    return tables;
}

void mapPlane(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int rows,
              const std::array<uint8_t, 256>& table) {
    for (int r = 0; r < rows; ++r) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(r) * srcStride;
        uint8_t* out = dst + static_cast<ptrdiff_t>(r) * dstStride;
        for (int x = 0; x < width; ++x) out[x] = table[in[x]];
    }
}

// A picture from one layout to another: copied when the layouts are the same, mapped through
// the range tables from limited to full range 4:2:0, else converted by libswscale.
bool transfer(ScalerCache& cache, const uint8_t* const src[4], const int srcStride[4],
              AVPixelFormat source, int sourceWidth, int sourceHeight, uint8_t* const dst[4],
              const int dstStride[4], AVPixelFormat target, int targetWidth, int targetHeight) {
    const bool sameSize = sourceWidth == targetWidth && sourceHeight == targetHeight;
    if (sameSize && source == target) {
        uint8_t* to[4] = {dst[0], dst[1], dst[2], dst[3]};
        const uint8_t* from[4] = {src[0], src[1], src[2], src[3]};
        int toStride[4] = {dstStride[0], dstStride[1], dstStride[2], dstStride[3]};
        int fromStride[4] = {srcStride[0], srcStride[1], srcStride[2], srcStride[3]};
        av_image_copy(to, toStride, from, fromStride, source, sourceWidth, sourceHeight);
        return true;
    }
    if (sameSize && source == AV_PIX_FMT_YUV420P && target == AV_PIX_FMT_YUVJ420P &&
        rangeTables().made) {
        const RangeTables& t = rangeTables();
        const int cw = (sourceWidth + 1) / 2, ch = (sourceHeight + 1) / 2;
        mapPlane(src[0], srcStride[0], dst[0], dstStride[0], sourceWidth, sourceHeight, t.luma);
        mapPlane(src[1], srcStride[1], dst[1], dstStride[1], cw, ch, t.chroma);
        mapPlane(src[2], srcStride[2], dst[2], dstStride[2], cw, ch, t.chroma);
        return true;
    }
    return convert(cache, src, srcStride, source, sourceWidth, sourceHeight, dst, dstStride, target,
                   targetWidth, targetHeight);
}

}  // namespace

AVPixelFormat dibPixelFormat(const BITMAPINFOHEADER& h) {
    switch (dib::yuvLayout(h)) {
        case dib::YuvLayout::I420:
        case dib::YuvLayout::Yv12:
            return h.biBitCount == 12 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NONE;
        case dib::YuvLayout::Nv12:
            return h.biBitCount == 12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_NONE;
        // Pixel pairs: an odd width has no layout the converters write within its rows.
        case dib::YuvLayout::Yuy2:
            return h.biBitCount == 16 && h.biWidth % 2 == 0 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_NONE;
        case dib::YuvLayout::Uyvy:
            return h.biBitCount == 16 && h.biWidth % 2 == 0 ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_NONE;
        case dib::YuvLayout::None:
            break;
    }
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

bool writeDib(ScalerCache& scaler, const uint8_t* const planes[4], const int strides[4],
              AVPixelFormat source, int width, int height, const BITMAPINFOHEADER& out,
              void* bits) {
    const AVPixelFormat format = dibPixelFormat(out);
    if (format == AV_PIX_FMT_NONE || width <= 0 || height <= 0 || bits == nullptr) return false;
    uint8_t* dst[4];
    int dstStride[4];
    if (!planesOf(out, bits, dst, dstStride)) return false;
    return transfer(scaler, planes, strides, source, width, height, dst, dstStride, format,
                    out.biWidth, dib::rowCount(out));
}

DibScaler::~DibScaler() = default;

bool DibScaler::toDib(const AVFrame& picture, const BITMAPINFOHEADER& out, void* bits) {
    return writeDib(scaler_, picture.data, picture.linesize,
                    static_cast<AVPixelFormat>(picture.format), picture.width, picture.height, out,
                    bits);
}

bool DibScaler::fromDib(const BITMAPINFOHEADER& in, const void* bits, AVFrame& picture) {
    const AVPixelFormat format = dibPixelFormat(in);
    if (format == AV_PIX_FMT_NONE || bits == nullptr) return false;
    uint8_t* src[4];
    int srcStride[4];
    if (!planesOf(in, bits, src, srcStride)) return false;
    return transfer(scaler_, src, srcStride, format, in.biWidth, dib::rowCount(in), picture.data,
                    picture.linesize, static_cast<AVPixelFormat>(picture.format), picture.width,
                    picture.height);
}

}  // namespace host::vfw
