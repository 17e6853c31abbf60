/*
 * Converts each uncompressed video sample to an RGB layout of the same width and height. The type
 * checks and transform all describe pictures through dibPictureOf, and transform does so again for
 * each sample because a sample can bring its own type. From there a picture takes one of three
 * ways: 24 and 32 bit RGB swaps and YUV go through writer_, while other RGB goes row by row
 * through readRow and writeRow, or a plain copy when the layouts match. The ways that use writer_
 * hold streaming_ while they do.
 */
#include "filters/ColourConverter.h"
#include "base/BufferAgreement.h"

#include "base/FilterCreate.h"

#include <host/comclass.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <cstring>
#include <vector>

using host::codec::DibFormat;
using host::codec::DibPicture;

namespace {

// Registered for video without a particular subtype; checkInputType decides which layouts are
// really taken.
const AMOVIESETUP_MEDIATYPE kVideo = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kRgb32 = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideo},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kRgb32}};

// Compares addresses, not contents, so a format passes only if it is the very object that
// kDecoderOutputs points to.
bool isOutputFormat(const DibFormat* format) {
    for (const auto* f : host::codec::kDecoderOutputs)
        if (f == format) return true;
    return false;
}

// The 8-bit form that rows pass through between two RGB layouts, in the byte order 24-bit DIBs
// use.
struct Bgr {
    uint8_t b, g, r;
};

// Repeating the top bits makes the range reach both ends: 31 becomes 248 | 7 = 255 and 16 becomes
// 128 | 4 = 132. Shifting right by 3 gives the 5-bit value back unchanged.
uint8_t widen5(unsigned v) {
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}
// The same for 6 bits: 63 becomes 252 | 3 = 255 and 32 becomes 128 | 2 = 130.
uint8_t widen6(unsigned v) {
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// One row into 8-bit channels; the layout is chosen once per row, not per pixel.
void readRow(const DibPicture& in, const uint8_t* row, Bgr* out) {
    const int w = in.width;
    switch (in.format->bits) {
        case 8:
            for (int x = 0; x < w; ++x) {
                const uint8_t index = row[x];
                // A pixel may name a colour the palette does not have; it turns black instead of
                // reading past the palette's end.
                if (index >= in.paletteSize) {
                    out[x] = {0, 0, 0};
                } else {
                    const RGBQUAD& q = in.palette[index];
                    out[x] = {q.rgbBlue, q.rgbGreen, q.rgbRed};
                }
            }
            break;
        case 16:
            if (in.format->compression == BI_BITFIELDS) {
                for (int x = 0; x < w; ++x) {
                    // The low byte comes first in memory: the bytes 00 F8 make 0xF800, which is
                    // red 31 and nothing else, so the pixel becomes full red.
                    unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
                    out[x] = {widen5(v & 31), widen6((v >> 5) & 63), widen5((v >> 11) & 31)};
                }
            } else {
                for (int x = 0; x < w; ++x) {
                    unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
                    // The top bit belongs to no channel in 5-5-5 and is masked away: 0x7C00 and
                    // 0xFC00 both give full red.
                    out[x] = {widen5(v & 31), widen5((v >> 5) & 31), widen5((v >> 10) & 31)};
                }
            }
            break;
        case 24:
            for (int x = 0; x < w; ++x) out[x] = {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
            break;
        default:
            for (int x = 0; x < w; ++x) out[x] = {row[4 * x], row[4 * x + 1], row[4 * x + 2]};
            break;
    }
}

// The reverse of readRow for the output layouts, dropping the low bits a channel has no room for.
// In 5-6-5, red 255, green 128 and blue 0 give 0xF800 | 0x0400 = 0xFC00, stored as 00 FC.
void writeRow(const DibFormat& out, const Bgr* in, int w, uint8_t* row) {
    switch (out.bits) {
        case 16:
            for (int x = 0; x < w; ++x) {
                const Bgr p = in[x];
                unsigned v = out.compression == BI_BITFIELDS
                                 ? ((p.r >> 3) << 11) | ((p.g >> 2) << 5) | (p.b >> 3)
                                 : ((p.r >> 3) << 10) | ((p.g >> 3) << 5) | (p.b >> 3);
                row[2 * x] = static_cast<uint8_t>(v);
                row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            }
            break;
        case 24:
            for (int x = 0; x < w; ++x) {
                row[3 * x] = in[x].b;
                row[3 * x + 1] = in[x].g;
                row[3 * x + 2] = in[x].r;
            }
            break;
        default:
            for (int x = 0; x < w; ++x) {
                row[4 * x] = in[x].b;
                row[4 * x + 1] = in[x].g;
                row[4 * x + 2] = in[x].r;
                row[4 * x + 3] = 0;
            }
            break;
    }
}

// The planes of a YUV picture in a buffer, top row first.
void yuvPlanes(const DibPicture& in, const uint8_t* bits, const uint8_t* planes[4],
               int strides[4]) {
    const int w = in.width;
    const int h = in.height;
    // Chroma covers two pixels each way and rounds up, so a picture 5 wide has 3 chroma samples in
    // a row.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    planes[0] = bits;
    planes[1] = planes[2] = planes[3] = nullptr;
    strides[1] = strides[2] = strides[3] = 0;
    // The 16-bit YUV layouts are packed: one plane with two bytes for each pixel, and the other
    // planes stay null.
    if (in.format->bits == 16) {
        strides[0] = w * 2;
        return;
    }
    strides[0] = w;
    // Planes follow each other with no gap between rows. In a 4 by 4 picture the second plane
    // starts at byte 16 and, for the three-plane layouts, the third at 16 + 2 * 2 = 20.
    const uint8_t* second = bits + static_cast<ptrdiff_t>(w) * h;
    // NV12 keeps both chroma samples side by side in one plane, so its rows are twice the chroma
    // width.
    if (in.format->pixel == AV_PIX_FMT_NV12) {
        planes[1] = second;
        strides[1] = cw * 2;
        return;
    }
    const uint8_t* third = second + static_cast<ptrdiff_t>(cw) * ch;
    // YV12 stores V ahead of U. The pointers are swapped so that planes[1] is U and planes[2] is V
    // for both three-plane orders.
    const bool vFirst = IsEqualGUID(*in.format->subtype, MEDIASUBTYPE_YV12);
    planes[1] = vFirst ? third : second;
    planes[2] = vFirst ? second : third;
    strides[1] = strides[2] = cw;
}

}  // namespace

// Only when no renderer takes the stream as it is.
const AMOVIESETUP_FILTER ColourConverter::kSetup = {&CLSID_Colour, u"Color Space Converter",
                                                    MERIT_UNLIKELY, 2, kPins};

ColourConverter::ColourConverter(IUnknown* outer) : TransformFilter(outer, CLSID_Colour) {}

const AMOVIESETUP_FILTER* ColourConverter::setupData() {
    return &kSetup;
}

HRESULT ColourConverter::checkInputType(const AM_MEDIA_TYPE* type) {
    DibPicture picture;
    return host::codec::dibPictureOf(type, &picture) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Nothing here scales, so both sizes must agree, and the output has to be one of the layouts
// offered by outputType.
HRESULT ColourConverter::checkTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) {
    DibPicture in, out;
    if (!host::codec::dibPictureOf(input, &in) || !host::codec::dibPictureOf(output, &out) ||
        !isOutputFormat(out.format) || in.width != out.width || in.height != out.height)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Position indexes kDecoderOutputs directly, so the order of that table is the order in which
// downstream sees the types. Size and frame time are carried over from the input connection; if
// that type cannot be read, the list is simply empty.
HRESULT ColourConverter::outputType(int position, MediaTypeRecord* type) {
    if (position < 0) return E_INVALIDARG;
    if (position >= static_cast<int>(std::size(host::codec::kDecoderOutputs)))
        return VFW_S_NO_MORE_ITEMS;
    DibPicture in;
    if (!host::codec::dibPictureOf(&input().connectionType(), &in)) return VFW_S_NO_MORE_ITEMS;
    return host::codec::makeDibType(*host::codec::kDecoderOutputs[position], in.width, in.height,
                                    in.frameTime, type);
}

HRESULT ColourConverter::decideBufferSize(IMemAllocator* allocator,
                                          ALLOCATOR_PROPERTIES* requirements) {
    DibPicture out;
    if (!host::codec::dibPictureOf(&output().connectionType(), &out)) return E_UNEXPECTED;
    // Asks for two buffers of one whole output picture each, with no alignment and no prefix.
    ALLOCATOR_PROPERTIES wanted = {
        2, static_cast<LONG>(host::codec::dibImageSize(*out.format, out.width, out.height)), 1, 0};
    return agreeBuffers(allocator, requirements, wanted, wanted.cbBuffer);
}

HRESULT ColourConverter::transform(IMediaSample* inSample, IMediaSample* outSample) {
    DibPicture in, out;
    // A sample may carry a new type of its own (a palette change, a new row order).
    AM_MEDIA_TYPE* changed = nullptr;
    MediaTypeRecord sampleType;
    if (inSample->GetMediaType(&changed) == S_OK && changed) {
        // GetMediaType hands over a type that the receiver must free, so it is destroyed as soon
        // as sampleType has been assigned from it.
        sampleType.assign(changed);
        destroyMediaType(changed);
    }
    // A format block in sampleType shows that the sample brought its own type; without one the
    // connection's type describes the data.
    const AM_MEDIA_TYPE* inType = sampleType.pbFormat ? &sampleType : &input().connectionType();
    if (!host::codec::dibPictureOf(inType, &in) ||
        !host::codec::dibPictureOf(&output().connectionType(), &out))
        return E_UNEXPECTED;
    // A type that came with the sample has not been through checkTransform, so the sizes are
    // compared again before any row is written.
    if (in.width != out.width || in.height != out.height) return VFW_E_TYPE_NOT_ACCEPTED;
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    if (FAILED(inSample->GetPointer(&source)) || FAILED(outSample->GetPointer(&target)))
        return E_POINTER;
    const int64_t need = host::codec::dibImageSize(*in.format, in.width, in.height);
    const int64_t made = host::codec::dibImageSize(*out.format, out.width, out.height);
    // A short sample is damaged: it is dropped, the stream goes on.
    if (inSample->GetActualDataLength() < need) return S_FALSE;
    // Unlike a short input, an output buffer that cannot hold the picture is reported as an error.
    if (outSample->GetSize() < made) return VFW_E_BUFFER_OVERFLOW;
    // Equal layouts are left out here because the row loop below handles them with a plain copy.
    const bool shuffle = in.format != out.format && in.format->bits >= 24 && out.format->bits >= 24;
    if (shuffle) {
        // 24 and 32 bits differ only in the byte between pixels: libswscale's unscaled copy
        // moves the same bytes, faster than a loop here.
        std::lock_guard<std::mutex> hold(streaming_);
        const int inStride = static_cast<int>(host::codec::dibStride(in.width, in.format->bits));
        // For a bottom-up picture the top row is the last one in memory, so the pointer starts
        // there and the stride is negative: with 4 rows of 100 bytes it starts at 300 and steps
        // back by 100.
        const uint8_t* planes[4] = {
            in.topDown ? source : source + static_cast<ptrdiff_t>(inStride) * (in.height - 1),
            nullptr, nullptr, nullptr};
        int strides[4] = {in.topDown ? inStride : -inStride, 0, 0, 0};
        // A picture the writer cannot convert is dropped with S_FALSE in the same way as a short
        // sample.
        if (!writer_.write(planes, strides, in.format->pixel, in.width, in.height, out, target))
            return S_FALSE;
    } else if (in.format->rgb) {
        const int64_t inStride = host::codec::dibStride(in.width, in.format->bits);
        const int64_t outStride = host::codec::dibStride(out.width, out.format->bits);
        // Equal layouts can still differ in row order, so the copy goes row by row. Format and
        // width match, so both strides are the same and one length serves for both.
        const bool same = in.format == out.format;
        std::vector<Bgr> line(static_cast<size_t>(in.width));
        for (int y = 0; y < in.height; ++y) {
            // y counts rows from the top of the picture.
            const uint8_t* from = source + inStride * (in.topDown ? y : in.height - 1 - y);
            uint8_t* to = target + outStride * (out.topDown ? y : out.height - 1 - y);
            if (same) {
                std::memcpy(to, from, static_cast<size_t>(outStride));
            } else {
                readRow(in, from, line.data());
                writeRow(*out.format, line.data(), out.width, to);
            }
        }
    } else {
        // writer_ is a member shared by all calls of transform, so its use is kept to one thread
        // at a time.
        std::lock_guard<std::mutex> hold(streaming_);
        const uint8_t* planes[4];
        int strides[4];
        yuvPlanes(in, source, planes, strides);
        if (!writer_.write(planes, strides, in.format->pixel, in.width, in.height, out, target))
            return S_FALSE;
    }
    // The buffer may be larger than the picture, so the length is set to the bytes really made. An
    // uncompressed picture depends on no other, hence the sync point on each sample.
    outSample->SetActualDataLength(static_cast<LONG>(made));
    outSample->SetSyncPoint(TRUE);
    return S_OK;
}

HRESULT createColourConverter(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<ColourConverter>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_Colour, createColourConverter)
