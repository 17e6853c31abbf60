// The uncompressed picture formats decoders and the colour converter hand out or take, as
// VIDEOINFOHEADER media types: RGB of 8 (palette), 16 (5-5-5, 5-6-5), 24 and 32 bits in DIB rows
// (bottom-up unless the height is negative, each row padded to 4 bytes), and the packed and
// planar YUV layouts. Any thread.
#pragma once

#include <dshowbase/MediaTypes.h>
#include <host/dib.h>
#include <host/strmif.h>

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace host::codec {

struct DibFormat {
    const GUID* subtype;
    WORD bits;
    DWORD compression;  // BI_RGB, BI_BITFIELDS or the YUV layout's code
    AVPixelFormat pixel;
    bool rgb;
};

// What an uncompressed VIDEOINFOHEADER type holds.
struct DibPicture {
    const DibFormat* format = nullptr;
    int width = 0;
    int height = 0;        // positive
    bool topDown = false;  // rows first to last (a negative biHeight)
    REFERENCE_TIME frameTime = 0;
    const RGBQUAD* palette = nullptr;  // 256 entries (unused ones zero) for RGB8, else null
    int paletteSize = 0;
};

// The formats the decoders offer, in order of preference: RGB32, RGB24, RGB565, RGB555.
extern const DibFormat* const kDecoderOutputs[4];
const DibFormat& rgb32Format();

// The YUV layouts a decoder writes besides RGB: I420, IYUV, YV12, NV12, YUY2, UYVY.
extern const DibFormat* const kYuvOutputs[6];
bool isYuvOutput(const DibFormat* format);
// The YUV layout that holds a decoder's pictures of that format as they are (I420 for 4:2:0,
// YUY2 for 4:2:2, NV12 for NV12, ...); null when none does (RGB, 4:4:4, more than 8 bits).
const DibFormat* yuvFormatFor(AVPixelFormat picture);

// The picture an uncompressed VIDEOINFOHEADER type describes; false for anything else (or sizes
// that do not fit the format block and sample).
bool dibPictureOf(const AM_MEDIA_TYPE* type, DibPicture* picture);

// A frame lasts at most this long; a longer one in a header is damage, and such a time (or one
// of 0 or less) is no frame time: 0.
constexpr REFERENCE_TIME kLongestFrame = 100'000'000;  // ten seconds
REFERENCE_TIME usableFrameTime(REFERENCE_TIME time);

// Bytes of one row and of the whole picture.
int64_t dibStride(int width, WORD bits);
int64_t dibImageSize(const DibFormat& format, int width, int height);

// A bottom-up VIDEOINFOHEADER type of the format (RGB565 with its three masks); E_OUTOFMEMORY.
HRESULT makeDibType(const DibFormat& format, int width, int height, REFERENCE_TIME frameTime,
                    MediaTypeRecord* type);

}  // namespace host::codec
