// The pictures the video renderer draws: uncompressed RGB frames described by a VIDEOINFOHEADER
// (32 and 24 bits, 16 bits as 5-5-5 or 5-6-5, 8 bits with the palette of the format block), and
// YUV frames (I420, IYUV, YV12, NV12, YUY2, UYVY: rows of the picture's width, chroma planes half
// width and height rounded up, top row first), which the window's surface converts. Every
// size and offset of a format block is checked before it is used, so a damaged type is refused
// rather than read past its end.
#pragma once

#include <host/amvideo.h>
#include <host/strmif.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct VideoFrameFormat {
    // The header as StretchDIBits takes it: three masks (BI_BITFIELDS) or the palette follow.
    struct Info {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info{};
    GUID subtype{};
    int width = 0;
    int height = 0;        // rows, always positive
    bool topDown = false;  // always for YUV
    bool yuv = false;
    int pixelFormat = 0;   // YUV: the AVPixelFormat of the planes
    bool vFirst = false;   // YUV: V plane before U (YV12)
    size_t stride = 0;     // bytes per stored row (of the luma plane for planar YUV)
    size_t imageSize = 0;  // bytes of the whole picture
    int paletteEntries = 0;
    REFERENCE_TIME avgTimePerFrame = 0;
    DWORD bitRate = 0;
    DWORD bitErrorRate = 0;

    const BITMAPINFO* bitmapInfo() const { return reinterpret_cast<const BITMAPINFO*>(&info); }
    // Stored row of picture row y (0 is the top of the picture).
    size_t storedRow(int y) const { return static_cast<size_t>(topDown ? y : height - 1 - y); }
};

// S_OK with `out` filled when the renderer can draw the type; VFW_E_TYPE_NOT_ACCEPTED when it
// is not video it draws, VFW_E_INVALIDMEDIATYPE when its format block is damaged.
HRESULT readVideoFrameFormat(const AM_MEDIA_TYPE* type, VideoFrameFormat* out);

// The packed DIB (header, masks or palette, bottom-up rows) of `area` of a picture, `area` in
// picture coordinates (top row 0) and inside the picture. A YUV picture gives a 32-bit RGB DIB
// (the depth every reader takes without loss of what the picture holds), converted as the
// window shows it; false when that conversion could not be made (memory).
size_t packedDibSize(const VideoFrameFormat& format, const RECT& area);
bool writePackedDib(const VideoFrameFormat& format, const uint8_t* bits, const RECT& area,
                    uint8_t* out);
