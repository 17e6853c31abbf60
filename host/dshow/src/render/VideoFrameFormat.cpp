/*
 * Turns a video media type into a checked VideoFrameFormat and copies part of a picture out as a
 * packed DIB. Reading splits early: YUV subtypes are described through the codec's layout table,
 * RGB subtypes through the header and the masks or palette after it. The DIB functions trust the
 * format, so it must come from a successful readVideoFrameFormat. A caller sizes its buffer with
 * packedDibSize and passes the same format and area to writePackedDib, which crops, flips and, for
 * YUV, converts.
 */
#include "render/VideoFrameFormat.h"

#include "codec/DibFormats.h"

#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// Pictures beyond this many bytes are refused: no display shows them and a damaged header
// must not make the renderer allocate gigabytes.
constexpr size_t kMaxImageBytes = size_t(256) << 20;
// With both sides bounded, even the largest 32-bit picture, 131068 * 32767 = 4294705156 bytes,
// stays below 2^32, so the size cannot wrap before it is compared with kMaxImageBytes.
constexpr int kMaxExtent = 32767;

const DWORD kMasks565[3] = {0xF800, 0x07E0, 0x001F};
const DWORD kMasks555[3] = {0x7C00, 0x03E0, 0x001F};
const DWORD kMasks888[3] = {0xFF0000, 0x00FF00, 0x0000FF};

// An RGB subtype and the only biBitCount accepted with it.
struct Expected {
    const GUID* subtype;
    WORD bits;
};
const Expected kTypes[] = {{&MEDIASUBTYPE_RGB32, 32},
                           {&MEDIASUBTYPE_RGB24, 24},
                           {&MEDIASUBTYPE_RGB565, 16},
                           {&MEDIASUBTYPE_RGB555, 16},
                           {&MEDIASUBTYPE_RGB8, 8}};

// The YUV layouts the window's surface draws are those the decoders write.
bool isYuvType(const GUID& subtype) {
    for (const host::codec::DibFormat* f : host::codec::kYuvOutputs)
        if (IsEqualGUID(subtype, *f->subtype)) return true;
    return false;
}

// DIB rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which round up to 4
// words, 16 bytes.
size_t rowBytes(int width, int bits) {
    return ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
}

bool sameMasks(const DWORD* a, const DWORD* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

}  // namespace

namespace {

// Expects the major and format types to have been checked by readVideoFrameFormat. The format
// block is measured first, then the codec's description of the picture supplies size, planes and
// compression code.
HRESULT readYuvFormat(const AM_MEDIA_TYPE* type, VideoFrameFormat* out) {
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return VFW_E_INVALIDMEDIATYPE;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    const BITMAPINFOHEADER& h = vih->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) ||
        SIZE_PREHEADER + static_cast<size_t>(h.biSize) > type->cbFormat)
        return VFW_E_INVALIDMEDIATYPE;
    host::codec::DibPicture picture;
    // The depth and the code must be the layout's; the sizes are checked there too.
    if (!host::codec::dibPictureOf(type, &picture) || picture.format->rgb)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (picture.width > kMaxExtent || picture.height > kMaxExtent) return VFW_E_INVALIDMEDIATYPE;
    VideoFrameFormat f;
    f.subtype = type->subtype;
    f.width = picture.width;
    f.height = picture.height;
    // YUV rows are stored top first, whatever the sign of the height.
    f.yuv = true;
    f.topDown = true;
    f.pixelFormat = picture.format->pixel;
    f.vFirst = IsEqualGUID(type->subtype, MEDIASUBTYPE_YV12);
    // Packed 16-bit layouts hold two bytes per pixel; the planar ones hold one luma byte. A
    // 320-pixel row is 640 bytes as YUY2 and 320 as NV12, with no padding to a word.
    f.stride = static_cast<size_t>(f.width) * (picture.format->bits == 16 ? 2 : 1);
    f.imageSize = static_cast<size_t>(
        host::codec::dibImageSize(*picture.format, picture.width, picture.height));
    if (f.imageSize > kMaxImageBytes) return VFW_E_INVALIDMEDIATYPE;
    f.avgTimePerFrame = vih->AvgTimePerFrame;
    f.bitRate = vih->dwBitRate;
    f.bitErrorRate = vih->dwBitErrorRate;
    f.info.header = h;
    // Only the basic header is kept, so its size must say so even when the source header was
    // longer.
    f.info.header.biSize = sizeof(BITMAPINFOHEADER);
    f.info.header.biCompression = picture.format->compression;
    f.info.header.biSizeImage = static_cast<DWORD>(f.imageSize);
    f.info.header.biClrUsed = 0;
    *out = f;
    return S_OK;
}

}  // namespace

HRESULT readVideoFrameFormat(const AM_MEDIA_TYPE* type, VideoFrameFormat* out) {
    if (!type || !out) return E_POINTER;
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Video) ||
        !IsEqualGUID(type->formattype, FORMAT_VideoInfo))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (isYuvType(type->subtype)) return readYuvFormat(type, out);
    const Expected* expected = nullptr;
    for (const Expected& e : kTypes)
        if (IsEqualGUID(type->subtype, *e.subtype)) expected = &e;
    if (!expected) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return VFW_E_INVALIDMEDIATYPE;

    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    const BITMAPINFOHEADER& h = vih->bmiHeader;
    // The masks or palette start here. Using biSize rather than the structure's size skips the
    // extra fields of a longer header.
    const size_t headerEnd = SIZE_PREHEADER + static_cast<size_t>(h.biSize);
    if (h.biSize < sizeof(BITMAPINFOHEADER) || headerEnd > type->cbFormat)
        return VFW_E_INVALIDMEDIATYPE;
    if (h.biBitCount != expected->bits) return VFW_E_TYPE_NOT_ACCEPTED;
    // The lower bound on the height also keeps std::abs below from meeting the most negative
    // value, which has no positive counterpart.
    if (h.biWidth <= 0 || h.biWidth > kMaxExtent || h.biHeight == 0 || h.biHeight < -kMaxExtent ||
        h.biHeight > kMaxExtent)
        return VFW_E_INVALIDMEDIATYPE;

    // Filled apart and copied to out only at the end, so a refused type leaves the caller's format
    // as it was.
    VideoFrameFormat f;
    f.subtype = type->subtype;
    f.width = h.biWidth;
    f.height = std::abs(h.biHeight);
    f.topDown = h.biHeight < 0;
    f.stride = rowBytes(f.width, h.biBitCount);
    f.imageSize = f.stride * static_cast<size_t>(f.height);
    f.avgTimePerFrame = vih->AvgTimePerFrame;
    f.bitRate = vih->dwBitRate;
    f.bitErrorRate = vih->dwBitErrorRate;
    f.info.header = h;
    // Info places its colours right after a basic header, so a longer source header is cut to that
    // size for the two to stay adjacent.
    f.info.header.biSize = sizeof(BITMAPINFOHEADER);
    // Tested before the cast below, which therefore loses nothing.
    if (f.imageSize > kMaxImageBytes) return VFW_E_INVALIDMEDIATYPE;
    f.info.header.biSizeImage = static_cast<DWORD>(f.imageSize);
    const uint8_t* after = type->pbFormat + headerEnd;
    // Cannot wrap, since headerEnd was found to lie within cbFormat.
    const size_t left = type->cbFormat - headerEnd;
    DWORD masks[3];
    // BI_RGB at 16 bits already means 5-5-5, so RGB555 needs no masks there, while RGB565 has to
    // be turned into BI_BITFIELDS.
    switch (h.biCompression) {
        case BI_RGB:
            if (expected->bits == 8) {
                // A count of 0 stands for the full palette of 256.
                const DWORD entries = h.biClrUsed ? h.biClrUsed : 256;
                // The limit of 256 keeps the copy inside info.colours, and the comparison with
                // left keeps it inside the format block: 256 entries need 1024 bytes.
                if (entries > 256 || entries * sizeof(RGBQUAD) > left)
                    return VFW_E_INVALIDMEDIATYPE;
                std::memcpy(f.info.colours, after, entries * sizeof(RGBQUAD));
                f.paletteEntries = static_cast<int>(entries);
                f.info.header.biClrUsed = entries;
            } else if (IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB565)) {
                // 5-6-5 named by the subtype alone: the masks are the standard ones.
                f.info.header.biCompression = BI_BITFIELDS;
                std::memcpy(f.info.colours, kMasks565, sizeof(kMasks565));
            }
            break;
        case BI_BITFIELDS:
            // Masks have a meaning only at 16 and 32 bits, and all three DWORDs must be present.
            if (expected->bits == 8 || expected->bits == 24 || left < sizeof(masks))
                return VFW_E_INVALIDMEDIATYPE;
            std::memcpy(masks, after, sizeof(masks));
            // Only the layouts the subtypes name are drawn.
            if (IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB565)   ? !sameMasks(masks, kMasks565)
                : IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB555) ? !sameMasks(masks, kMasks555)
                                                                  : !sameMasks(masks, kMasks888))
                return VFW_E_TYPE_NOT_ACCEPTED;
            std::memcpy(f.info.colours, masks, sizeof(masks));
            break;
        default:
            return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Without a palette the count must be 0, or a reader of the packed DIB would look for colour
    // entries that tableBytes does not provide.
    if (expected->bits != 8) f.info.header.biClrUsed = 0;
    *out = f;
    return S_OK;
}

namespace {

// What lies between header and pixels: 12 bytes of masks, 4 bytes per palette entry, or nothing.
// YUV formats have no palette entries and so come out as 0.
size_t tableBytes(const VideoFrameFormat& format) {
    if (format.info.header.biCompression == BI_BITFIELDS) return 3 * sizeof(DWORD);
    return static_cast<size_t>(format.paletteEntries) * sizeof(RGBQUAD);
}

// Bits of a pixel in the packed DIB a picture gives.
int packedBits(const VideoFrameFormat& format) {
    return format.yuv ? 32 : format.info.header.biBitCount;
}

// The whole YUV picture as 0x00RRGGBB words, top row first: the conversion (libswscale, BT.601)
// the window's surface makes of it, so the grab equals what the window shows at its own size.
bool yuvToRgb32(const VideoFrameFormat& format, const uint8_t* bits, std::vector<uint32_t>& out) {
    const AVPixelFormat pixel = static_cast<AVPixelFormat>(format.pixelFormat);
    const int w = format.width, h = format.height;
    // Chroma sizes round up for odd pictures: 5 by 3 has 15 luma bytes and chroma planes of 3 by
    // 2, so I420 has U at 15 and V at 21.
    const size_t cw = (static_cast<size_t>(w) + 1) / 2, ch = (static_cast<size_t>(h) + 1) / 2;
    const size_t luma = static_cast<size_t>(w) * h;
    // Packed layouts use this first plane alone; the branches below add the chroma planes.
    const uint8_t* planes[4] = {bits};
    int strides[4] = {static_cast<int>(format.stride)};
    if (pixel == AV_PIX_FMT_NV12) {
        planes[1] = bits + luma;
        strides[1] = static_cast<int>(2 * cw);
    } else if (pixel == AV_PIX_FMT_YUV420P) {
        // The scaler expects U in planes[1] and V in planes[2], so for YV12 the offsets are
        // exchanged rather than the data.
        planes[1] = bits + luma + (format.vFirst ? cw * ch : 0);
        planes[2] = bits + luma + (format.vFirst ? 0 : cw * ch);
        strides[1] = strides[2] = static_cast<int>(cw);
    }
    // libswscale writes whole vector blocks past a row's end: rows of the scratch leave room.
    const int stride = (w + 31) / 32 * 32 + 32;
    // Source and destination have the same size, so only the colours change. BGR0 bytes read as
    // 0x00RRGGBB in a little-endian word.
    SwsContext* scaler =
        sws_getContext(w, h, pixel, w, h, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) return false;
    std::vector<uint32_t> scratch;
    // The scaler is a plain C object that no destructor frees, so a failed allocation is caught
    // here to release it and report false.
    try {
        scratch.resize(static_cast<size_t>(stride) * h);
        out.resize(luma);
    } catch (const std::bad_alloc&) {
        sws_freeContext(scaler);
        return false;
    }
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(scratch.data())};
    const int dstStrides[4] = {stride * 4};
    const int rows = sws_scale(scaler, planes, strides, 0, h, dst, dstStrides);
    sws_freeContext(scaler);
    if (rows <= 0) return false;
    // libswscale fills the unused byte; a DIB's is 0.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[static_cast<size_t>(y) * w + x] =
                scratch[static_cast<size_t>(y) * stride + x] & 0x00FFFFFFu;
    return true;
}

}  // namespace

// The exact byte count writePackedDib fills. A 10 by 10 area of an 8-bit picture with 256 colours
// takes 40 + 1024 + 12 * 10 = 1184.
size_t packedDibSize(const VideoFrameFormat& format, const RECT& area) {
    const int width = area.right - area.left, height = area.bottom - area.top;
    return sizeof(BITMAPINFOHEADER) + tableBytes(format) +
           rowBytes(width, packedBits(format)) * static_cast<size_t>(height);
}

// Neither the area nor the buffer is checked: the area must lie inside the picture, bits must hold
// imageSize bytes, and out must have room for packedDibSize.
bool writePackedDib(const VideoFrameFormat& format, const uint8_t* bits, const RECT& area,
                    uint8_t* out) {
    const int width = area.right - area.left, height = area.bottom - area.top;
    if (format.yuv) {
        std::vector<uint32_t> rgb;
        // The whole picture is converted and cropped afterwards, because neighbouring pixels share
        // chroma samples and an area may start in the middle of such a group.
        if (!yuvToRgb32(format, bits, rgb)) return false;
        BITMAPINFOHEADER header{};
        header.biSize = sizeof(header);
        header.biWidth = width;
        header.biHeight = height;  // bottom-up, as most readers of a packed DIB expect
        header.biPlanes = 1;
        header.biBitCount = 32;
        header.biCompression = BI_RGB;
        header.biSizeImage = static_cast<DWORD>(static_cast<size_t>(width) * 4 * height);
        std::memcpy(out, &header, sizeof(header));
        out += sizeof(header);
        for (int row = 0; row < height; ++row) {
            // Output row 0 is the area's bottom row: for top 10 and bottom 20, row 0 reads picture
            // row 19 and row 9 reads picture row 10.
            const uint32_t* from =
                rgb.data() + static_cast<size_t>(area.bottom - 1 - row) * format.width + area.left;
            std::memcpy(out + static_cast<size_t>(row) * width * 4, from,
                        static_cast<size_t>(width) * 4);
        }
        return true;
    }
    // Comes out whole, since the accepted depths are 8, 16, 24 and 32 bits.
    const int bytesPerPixel = format.info.header.biBitCount / 8;
    const size_t outStride = rowBytes(width, format.info.header.biBitCount);
    // The copied header keeps its compression and colour count, which must match the table written
    // after it.
    BITMAPINFOHEADER header = format.info.header;
    header.biWidth = width;
    header.biHeight = height;  // bottom-up, as most readers of a packed DIB expect
    header.biSizeImage = static_cast<DWORD>(outStride * static_cast<size_t>(height));
    std::memcpy(out, &header, sizeof(header));
    out += sizeof(header);
    const size_t table = tableBytes(format);
    std::memcpy(out, format.info.colours, table);
    out += table;
    for (int row = 0; row < height; ++row) {
        const int pictureRow = area.bottom - 1 - row;
        // storedRow undoes the source's own row order: in a bottom-up picture of 100 rows, picture
        // row 19 is stored row 80.
        const uint8_t* from = bits + format.storedRow(pictureRow) * format.stride +
                              static_cast<size_t>(area.left) * bytesPerPixel;
        uint8_t* to = out + static_cast<size_t>(row) * outStride;
        const size_t used = static_cast<size_t>(width) * bytesPerPixel;
        std::memcpy(to, from, used);
        // The padding is cleared so that no leftover memory of the buffer ends up in the DIB; 5
        // pixels of 24 bits leave 1 such byte per row.
        std::memset(to + used, 0, outStride - used);
    }
    return true;
}
