// YUV pictures drawn onto a client surface, the way a display's overlay takes them: the picture
// is kept (a copy of its planes) as the surface's pending picture over the rectangle it covers and
// converted into the surface's 0x00RRGGBB pixels (libswscale, which also scales) only when
// something reads or draws that surface. Until then a later YUV picture that covers it replaces
// it, so a picture nobody looks at costs a copy, not a conversion. What anyone reads is always
// what converting at once would have given. Everything here runs with the surface's mutex held.
#pragma once

#include <host/dib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct SwsContext;

namespace host::user {

struct Surface;

// Where the planes of a YUV DIB lie: rows of the picture's width (two bytes a pixel for the
// packed 4:2:2 layouts), chroma planes half the width and height rounded up, top row first
// whatever the sign of biHeight.
struct YuvLayout {
    int width = 0;
    int height = 0;
    int pixelFormat = 0;  // the AVPixelFormat libswscale reads
    int planes = 0;
    size_t offset[3] = {};
    int stride[3] = {};
    size_t size = 0;  // bytes of the whole picture
    bool chroma420 = false;
    bool packed = false;
};

// Whether biCompression names one of the YUV layouts (I420, IYUV, YV12, NV12, YUY2, UYVY; any
// letter case).
bool isYuvCompression(DWORD compression);
// The layout of a YUV header; false when its figures do not describe a picture of it.
bool yuvLayoutOf(const BITMAPINFOHEADER& header, YuvLayout& out);

// The arguments of the drawing call, and the part of the surface it may change (`area`: the
// destination clipped to the device context and the surface).
struct YuvDraw {
    int xDest = 0, yDest = 0, destWidth = 0, destHeight = 0;
    int xSrc = 0, ySrc = 0, srcWidth = 0, srcHeight = 0;  // ySrc counts from the top row
    RECT area{};
};

class YuvOverlay {
  public:
    YuvOverlay() = default;
    YuvOverlay(const YuvOverlay&) = delete;
    YuvOverlay& operator=(const YuvOverlay&) = delete;
    ~YuvOverlay();

    bool pending() const { return pending_; }
    // Whether drawing `draw` of a picture with `layout` writes every pixel the pending picture
    // would: the pending one can then be forgotten unseen.
    bool coveredBy(const YuvLayout& layout, const YuvDraw& draw) const;
    void drop() { pending_ = false; }
    // Keeps a copy of the picture as the pending one; false when memory ran out.
    bool keep(const YuvLayout& layout, const void* bits, const YuvDraw& draw);
    // Converts the pending picture into the surface's pixels, which the caller has made; false
    // when the conversion could not be set up (the pixels are then left as they were).
    bool convert(Surface& s);

  private:
    bool pending_ = false;
    YuvLayout layout_;
    YuvDraw draw_;
    std::vector<uint8_t> planes_;
    std::vector<uint32_t> scratch_;
    SwsContext* scaler_ = nullptr;
};

}  // namespace host::user
