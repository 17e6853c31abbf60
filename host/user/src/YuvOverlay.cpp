#include "YuvOverlay.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DibRows.h"
#include "WindowSystem.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace host::user {
namespace {

DWORD upperFourcc(DWORD code) {
    DWORD out = 0;
    for (int i = 0; i < 4; ++i) {
        DWORD c = (code >> (8 * i)) & 0xFF;
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        out |= c << (8 * i);
    }
    return out;
}

struct Kind {
    DWORD fourcc;
    WORD bits;
    AVPixelFormat pixel;
    bool swapChroma;  // V before U
};

const Kind kKinds[] = {
    {MAKEFOURCC('I', '4', '2', '0'), 12, AV_PIX_FMT_YUV420P, false},
    {MAKEFOURCC('I', 'Y', 'U', 'V'), 12, AV_PIX_FMT_YUV420P, false},
    {MAKEFOURCC('Y', 'V', '1', '2'), 12, AV_PIX_FMT_YUV420P, true},
    {MAKEFOURCC('N', 'V', '1', '2'), 12, AV_PIX_FMT_NV12, false},
    {MAKEFOURCC('Y', 'U', 'Y', '2'), 16, AV_PIX_FMT_YUYV422, false},
    {MAKEFOURCC('U', 'Y', 'V', 'Y'), 16, AV_PIX_FMT_UYVY422, false},
};

const Kind* kindOf(DWORD compression) {
    const DWORD code = upperFourcc(compression);
    for (const Kind& k : kKinds)
        if (k.fourcc == code) return &k;
    return nullptr;
}

constexpr int kMaxSide = 32767;
// libswscale reads and writes whole vector blocks past a row's end; the copies and the scratch
// picture leave it room.
constexpr size_t kPlanePadding = 64;
constexpr int kScratchAlign = 32;

// The output positions [first, last) of a span of `destExtent` whose centres sample a source
// position inside [0, size) of the source span starting at `srcStart`.
void sampledRange(int64_t srcStart, int64_t srcExtent, int64_t destExtent, int64_t size,
                  int64_t& first, int64_t& last) {
    // sampleIndex is non-decreasing in the output position: bisect for both ends.
    auto firstWith = [&](auto pred) {
        int64_t lo = 0, hi = destExtent;
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (pred(sampleIndex(mid, srcStart, srcExtent, destExtent)))
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    first = firstWith([](int64_t s) { return s >= 0; });
    last = firstWith([size](int64_t s) { return s >= size; });
    if (last < first) last = first;
}

}  // namespace

bool isYuvCompression(DWORD compression) {
    return kindOf(compression) != nullptr;
}

bool yuvLayoutOf(const BITMAPINFOHEADER& h, YuvLayout& out) {
    const Kind* kind = kindOf(h.biCompression);
    if (!kind || h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != kind->bits) return false;
    const int height = h.biHeight < 0 ? (h.biHeight < -kMaxSide ? 0 : -h.biHeight) : h.biHeight;
    if (h.biWidth <= 0 || h.biWidth > kMaxSide || height <= 0 || height > kMaxSide) return false;
    YuvLayout l;
    l.width = h.biWidth;
    l.height = height;
    l.pixelFormat = kind->pixel;
    const size_t w = static_cast<size_t>(l.width), rows = static_cast<size_t>(l.height);
    if (kind->bits == 16) {
        l.packed = true;
        l.planes = 1;
        l.stride[0] = static_cast<int>(2 * w);
        l.size = 2 * w * rows;
    } else {
        l.chroma420 = true;
        const size_t cw = (w + 1) / 2, ch = (rows + 1) / 2;
        l.stride[0] = static_cast<int>(w);
        if (kind->pixel == AV_PIX_FMT_NV12) {
            l.planes = 2;
            l.offset[1] = w * rows;
            l.stride[1] = static_cast<int>(2 * cw);
        } else {
            l.planes = 3;
            // libswscale takes U then V; YV12 stores V first.
            const size_t first = w * rows, second = first + cw * ch;
            l.offset[1] = kind->swapChroma ? second : first;
            l.offset[2] = kind->swapChroma ? first : second;
            l.stride[1] = l.stride[2] = static_cast<int>(cw);
        }
        l.size = w * rows + 2 * cw * ch;
    }
    out = l;
    return true;
}

YuvOverlay::~YuvOverlay() {
    sws_freeContext(scaler_);
}

bool YuvOverlay::coveredBy(const YuvLayout& layout, const YuvDraw& draw) const {
    if (!pending_) return true;
    // A source rectangle reaching outside the picture leaves part of its destination as it was.
    const RECT source = spanRect(draw.xSrc, draw.ySrc, draw.srcWidth, draw.srcHeight);
    if (source.left < 0 || source.top < 0 || source.right > layout.width ||
        source.bottom > layout.height)
        return false;
    RECT both;
    UnionRect(&both, &draw.area, &draw_.area);
    return EqualRect(&both, &draw.area) != FALSE;
}

bool YuvOverlay::keep(const YuvLayout& layout, const void* bits, const YuvDraw& draw) {
    try {
        // The caller's bits are only borrowed for the call; the buffer is kept for the next one.
        if (planes_.size() < layout.size + kPlanePadding)
            planes_.resize(layout.size + kPlanePadding);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::memcpy(planes_.data(), bits, layout.size);
    layout_ = layout;
    draw_ = draw;
    pending_ = true;
    return true;
}

bool YuvOverlay::convert(Surface& s) {
    if (!pending_) return true;
    pending_ = false;
    const YuvLayout& l = layout_;
    const YuvDraw& d = draw_;
    const RECT dest = spanRect(d.xDest, d.yDest, d.destWidth, d.destHeight);
    const RECT src = spanRect(d.xSrc, d.ySrc, d.srcWidth, d.srcHeight);
    const int64_t dw = dest.right - dest.left, dh = dest.bottom - dest.top;
    const int64_t sw = src.right - src.left, sh = src.bottom - src.top;
    const bool mirrorX = (d.destWidth < 0) != (d.srcWidth < 0);
    const bool mirrorY = (d.destHeight < 0) != (d.srcHeight < 0);

    // The part of the (unmirrored) output whose pixels sample the picture, and the part of the
    // picture it shows.
    int64_t ox0, ox1, oy0, oy1;
    sampledRange(src.left, sw, dw, l.width, ox0, ox1);
    sampledRange(src.top, sh, dh, l.height, oy0, oy1);
    if (ox0 >= ox1 || oy0 >= oy1) return true;
    int64_t cx0 = std::max<int64_t>(src.left, 0), cx1 = std::min<int64_t>(src.right, l.width);
    int64_t cy0 = std::max<int64_t>(src.top, 0), cy1 = std::min<int64_t>(src.bottom, l.height);
    // Packed 4:2:2 pixels come in pairs: a crop starts on a pair.
    if (l.packed) cx0 &= ~int64_t(1);
    const int cropWidth = static_cast<int>(cx1 - cx0), cropHeight = static_cast<int>(cy1 - cy0);
    const int outWidth = static_cast<int>(ox1 - ox0), outHeight = static_cast<int>(oy1 - oy0);

    const uint8_t* planes[4] = {};
    int strides[4] = {};
    for (int p = 0; p < l.planes; ++p) {
        const bool chroma = p > 0 && l.chroma420;
        const size_t row = static_cast<size_t>(chroma ? cy0 / 2 : cy0);
        size_t column = static_cast<size_t>(cx0);
        if (l.packed)
            column *= 2;
        else if (chroma)
            column = l.planes == 2 ? (column / 2) * 2 : column / 2;
        planes[p] = planes_.data() + l.offset[p] + row * static_cast<size_t>(l.stride[p]) + column;
        strides[p] = l.stride[p];
    }

    // BGRA rather than BGR0: a context made for BGR0 records it as BGRA, so the cached context
    // would compare unequal and be made anew for every picture. The alpha byte is cleared below.
    scaler_ = sws_getCachedContext(scaler_, cropWidth, cropHeight,
                                   static_cast<AVPixelFormat>(l.pixelFormat), outWidth, outHeight,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_) return false;
    const size_t scratchStride = static_cast<size_t>(
        (outWidth + kScratchAlign - 1) / kScratchAlign * kScratchAlign + kScratchAlign);
    try {
        const size_t need = scratchStride * static_cast<size_t>(outHeight);
        if (scratch_.size() < need) scratch_.resize(need);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* outPlanes[4] = {reinterpret_cast<uint8_t*>(scratch_.data())};
    const int outStrides[4] = {static_cast<int>(scratchStride * sizeof(uint32_t))};
    if (sws_scale(scaler_, planes, strides, 0, cropHeight, outPlanes, outStrides) <= 0)
        return false;

    // Into the surface: only the visible part, mirrored where asked; the unused byte (which
    // libswscale fills) becomes 0 as the surface keeps it.
    const RECT& area = d.area;
    for (LONG y = area.top; y < area.bottom; ++y) {
        int64_t oy = y - dest.top;
        if (mirrorY) oy = dh - 1 - oy;
        if (oy < oy0 || oy >= oy1) continue;
        const uint32_t* row = scratch_.data() + static_cast<size_t>(oy - oy0) * scratchStride;
        uint32_t* out = s.pixels.data() + static_cast<size_t>(y) * s.width;
        if (!mirrorX) {
            const int64_t left = std::max<int64_t>(area.left, dest.left + ox0);
            const int64_t right = std::min<int64_t>(area.right, dest.left + ox1);
            if (left < right)
                convertBgrx32Row(reinterpret_cast<const uint8_t*>(row + (left - dest.left - ox0)),
                                 out + left, static_cast<size_t>(right - left));
            continue;
        }
        for (LONG x = area.left; x < area.right; ++x) {
            const int64_t ox = dw - 1 - (x - dest.left);
            if (ox >= ox0 && ox < ox1) out[x] = row[ox - ox0] & 0x00FFFFFFu;
        }
    }
    return true;
}

}  // namespace host::user
