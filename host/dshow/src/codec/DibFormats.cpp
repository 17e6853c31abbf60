/*
 * Holds the table of uncompressed picture formats and translates between it and VIDEOINFOHEADER
 * media types. dibPictureOf matches a type against the table and checks its header, while
 * makeDibType builds a type from a table entry; both rely on the same frame time, size and layout
 * rules here. The table entries are constants, and code compares formats by address, so a
 * DibFormat pointer must point at one of these objects to be recognised.
 */
#include "codec/DibFormats.h"

#include <host/amvideo.h>
#include <host/uuids.h>

#include <cstring>

#include <limits>
#include "frames/DibLayout.h"

namespace host::codec {
namespace {

constexpr DWORD fourcc(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<uint8_t>(a)) |
           static_cast<DWORD>(static_cast<uint8_t>(b)) << 8 |
           static_cast<DWORD>(static_cast<uint8_t>(c)) << 16 |
           static_cast<DWORD>(static_cast<uint8_t>(d)) << 24;
}

const DibFormat kRgb32 = {&MEDIASUBTYPE_RGB32, 32, BI_RGB, AV_PIX_FMT_BGR0, true};
// Differs from RGB32 only in subtype and in having a real alpha channel; depth and compression are
// the same, so the header alone cannot tell the two apart.
const DibFormat kArgb32 = {&MEDIASUBTYPE_ARGB32, 32, BI_RGB, AV_PIX_FMT_BGRA, true};
const DibFormat kRgb24 = {&MEDIASUBTYPE_RGB24, 24, BI_RGB, AV_PIX_FMT_BGR24, true};
const DibFormat kRgb565 = {&MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, AV_PIX_FMT_RGB565LE, true};
const DibFormat kRgb555 = {&MEDIASUBTYPE_RGB555, 16, BI_RGB, AV_PIX_FMT_RGB555LE, true};
const DibFormat kRgb8 = {&MEDIASUBTYPE_RGB8, 8, BI_RGB, AV_PIX_FMT_PAL8, true};
const DibFormat kYuy2 = {&MEDIASUBTYPE_YUY2, 16, fourcc('Y', 'U', 'Y', '2'), AV_PIX_FMT_YUYV422,
                         false};
const DibFormat kUyvy = {&MEDIASUBTYPE_UYVY, 16, fourcc('U', 'Y', 'V', 'Y'), AV_PIX_FMT_UYVY422,
                         false};
const DibFormat kI420 = {&MEDIASUBTYPE_I420, 12, fourcc('I', '4', '2', '0'), AV_PIX_FMT_YUV420P,
                         false};
const DibFormat kIyuv = {&MEDIASUBTYPE_IYUV, 12, fourcc('I', 'Y', 'U', 'V'), AV_PIX_FMT_YUV420P,
                         false};
// YV12 stores V before U; the planes are swapped when read.
const DibFormat kYv12 = {&MEDIASUBTYPE_YV12, 12, fourcc('Y', 'V', '1', '2'), AV_PIX_FMT_YUV420P,
                         false};
const DibFormat kNv12 = {&MEDIASUBTYPE_NV12, 12, fourcc('N', 'V', '1', '2'), AV_PIX_FMT_NV12,
                         false};

// The formats dibPictureOf recognises. No two share a subtype, so their order does not matter.
const DibFormat* const kAll[] = {&kRgb32, &kArgb32, &kRgb24, &kRgb565, &kRgb555, &kRgb8,
                                 &kYuy2,  &kUyvy,   &kI420,  &kIyuv,   &kYv12,   &kNv12};

constexpr int kMaxSide = 32768;

}  // namespace

// The order is the order of preference, so moving an entry changes what is offered first.
const DibFormat* const kDecoderOutputs[4] = {&kRgb32, &kRgb24, &kRgb565, &kRgb555};

const DibFormat* const kYuvOutputs[6] = {&kI420, &kIyuv, &kYv12, &kNv12, &kYuy2, &kUyvy};

// Compares addresses, not contents: a copy of an entry is not found.
bool isYuvOutput(const DibFormat* format) {
    for (const DibFormat* f : kYuvOutputs)
        if (f == format) return true;
    return false;
}

const DibFormat* yuvFormatFor(AVPixelFormat picture) {
    switch (picture) {
        // The YUVJ formats differ from the plain ones in sample range, not in layout, so they
        // share an entry.
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            return &kI420;
        case AV_PIX_FMT_NV12:
            return &kNv12;
        // Planar 4:2:2 loses nothing in the packed layout.
        case AV_PIX_FMT_YUYV422:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
            return &kYuy2;
        case AV_PIX_FMT_UYVY422:
            return &kUyvy;
        default:
            return nullptr;
    }
}

const DibFormat& rgb32Format() {
    return kRgb32;
}

// The limit itself still counts: 100000000 is kept, while 100000001, 0 and negative times give 0,
// which means unknown.
REFERENCE_TIME usableFrameTime(REFERENCE_TIME time) {
    return time > 0 && time <= kLongestFrame ? time : 0;
}

int64_t dibStride(int width, WORD bits) {
    // Rounds the row's bits up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, so 3 words
    // or 12 bytes. The widening to 64 bits comes before the multiplication.
    return ((static_cast<int64_t>(width) * bits + 31) / 32) * 4;
}

// RGB rows are padded to 4 bytes, YUV rows are not. A 5 x 3 picture in 4:2:0 takes 15 luma bytes
// and two chroma planes of 3 x 2, 27 bytes in all.
int64_t dibImageSize(const DibFormat& format, int width, int height) {
    if (format.rgb) return dibStride(width, format.bits) * height;
    if (format.bits == 16) return static_cast<int64_t>(width) * 2 * height;
    // 4:2:0: a full luma plane and two quarter chroma planes (rounded up).
    int64_t chroma = static_cast<int64_t>((width + 1) / 2) * ((height + 1) / 2);
    return static_cast<int64_t>(width) * height + 2 * chroma;
}

// Fills a local picture and copies it out only when every check has passed. For RGB8 the result's
// palette points into the type's format block, so it must not be used after that block is freed or
// changed.
bool dibPictureOf(const AM_MEDIA_TYPE* type, DibPicture* picture) {
    if (!type || !picture || !IsEqualGUID(type->majortype, MEDIATYPE_Video) ||
        !IsEqualGUID(type->formattype, FORMAT_VideoInfo) || !type->pbFormat ||
        type->cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    const BITMAPINFOHEADER& bmi = info->bmiHeader;
    const DibFormat* format = nullptr;
    for (const DibFormat* f : kAll) {
        // Subtype and bit count must agree; a header whose depth contradicts its subtype matches
        // nothing.
        if (IsEqualGUID(type->subtype, *f->subtype) && bmi.biBitCount == f->bits) format = f;
    }
    if (!format) return false;
    // 5-6-5 is told by its masks; a 16-bit BI_RGB header is 5-5-5 whatever the subtype says.
    if (format->rgb && format->bits == 16 &&
        (bmi.biCompression == BI_BITFIELDS) != (format == &kRgb565))
        return false;
    if (format->rgb && bmi.biCompression != BI_RGB && bmi.biCompression != BI_BITFIELDS)
        return false;
    if (!format->rgb && host::vfw::dib::upperCode(bmi.biCompression) !=
                            host::vfw::dib::upperCode(format->compression))
        return false;
    DibPicture p;
    p.format = format;
    p.width = bmi.biWidth;
    p.topDown = bmi.biHeight < 0;
    // The sign moves into topDown, so height is positive from here on.
    p.height = p.topDown ? -bmi.biHeight : bmi.biHeight;
    if (p.width <= 0 || p.height <= 0 || p.width > kMaxSide || p.height > kMaxSide) return false;
    // Planar layouts have no bottom-up form.
    if (!format->rgb && p.topDown) p.topDown = false;
    p.frameTime = usableFrameTime(info->AvgTimePerFrame);
    if (format == &kRgb8) {
        // Zero means the full 256 colours. The size check below ensures that the block really
        // holds as many entries as paletteSize will claim.
        size_t colours = bmi.biClrUsed ? bmi.biClrUsed : 256;
        if (colours > 256) return false;
        if (type->cbFormat < sizeof(VIDEOINFOHEADER) + colours * sizeof(RGBQUAD)) return false;
        p.palette = reinterpret_cast<const RGBQUAD*>(info + 1);
        p.paletteSize = static_cast<int>(colours);
    }
    *picture = p;
    return true;
}

// Bad sizes are refused before type is touched, but once reset has run, a failed allocation leaves
// it empty.
HRESULT makeDibType(const DibFormat& format, int width, int height, REFERENCE_TIME frameTime,
                    MediaTypeRecord* type) {
    int64_t size = dibImageSize(format, width, height);
    // biSizeImage and lSampleSize are 32-bit fields, so the 64-bit size must be checked before it
    // is narrowed.
    if (width <= 0 || height <= 0 || size > std::numeric_limits<LONG>::max()) return E_INVALIDARG;
    // The three colour masks follow the header directly and count towards cbFormat.
    size_t masks = format.compression == BI_BITFIELDS ? 3 * sizeof(DWORD) : 0;
    size_t block = sizeof(VIDEOINFOHEADER) + masks;
    type->reset();
    // Format blocks of media types are by convention allocated with CoTaskMemAlloc, so that
    // whoever frees the type can release them.
    auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(block));
    if (!info) return E_OUTOFMEMORY;
    std::memset(info, 0, block);
    info->AvgTimePerFrame = frameTime;
    if (frameTime > 0) {
        // Bits per second: 1228800 bytes (640 x 480 RGB32) every 400000 units give 245760000. With
        // size limited above, the product fits in 64 bits; only the result may need capping to a
        // DWORD.
        int64_t rate = size * 8 * 10'000'000 / frameTime;
        info->dwBitRate = rate > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<DWORD>(rate);
    }
    BITMAPINFOHEADER& bmi = info->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = format.bits;
    bmi.biCompression = format.compression;
    bmi.biSizeImage = static_cast<DWORD>(size);
    if (masks) {
        auto* m = reinterpret_cast<DWORD*>(info + 1);
        // Red, green and blue masks of 5-6-5, in that order; RGB565 is the only table entry with
        // BI_BITFIELDS.
        m[0] = 0xF800;
        m[1] = 0x07E0;
        m[2] = 0x001F;
    }
    type->majortype = MEDIATYPE_Video;
    type->subtype = *format.subtype;
    type->formattype = FORMAT_VideoInfo;
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    type->lSampleSize = static_cast<ULONG>(size);
    type->pbFormat = reinterpret_cast<BYTE*>(info);
    type->cbFormat = static_cast<ULONG>(block);
    return S_OK;
}

}  // namespace host::codec
