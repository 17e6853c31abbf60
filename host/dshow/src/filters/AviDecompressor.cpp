/*
 * Decompresses video samples through the codec manager (ICLocate, ICDecompress) and delivers the
 * pictures as uncompressed bitmaps. While pins connect, the type checks look up a codec for each
 * proposed pair and outputFormat orders what is offered. While streaming, receive opens the codec
 * at the first sample through begin, and decompress has it draw straight into a downstream buffer.
 * Sample times wait in pending_ between the two, because a codec may give a picture later than its
 * frame. receive, endOfStream, endFlush and Stop each take streaming_ before they touch the codec,
 * the waiting times or the flags.
 */
#include "filters/AviDecompressor.h"
#include "base/BufferAgreement.h"

#include "base/FilterCreate.h"
#include "codec/DibFormats.h"
#include "codec/NativePicture.h"

#include <host/amvideo.h>
#include <host/comclass.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <cstdint>
#include <cstring>

using host::codec::DibPicture;

namespace {

// GUID_NULL registers any video subtype; which ones really connect is settled in checkInputType by
// asking for a codec.
const AMOVIESETUP_MEDIATYPE kVideo = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kRgb32 = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"XForm In"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideo},
    {const_cast<LPWSTR>(u"XForm Out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1,
     &kRgb32}};

// The RGB layouts the codec manager's decompressors write, after the YUV one of the decoder's
// own pictures.
const host::codec::DibFormat* rgbOutput(int position) {
    // Indexes into kDecoderOutputs, with entry 2 left out: position 2 gives entry 3, and position
    // 3 gives null, which ends the list.
    static const int kPositions[] = {0, 1, 3};  // RGB32, RGB24, RGB555 of the decoder outputs
    if (position < 0 || position >= 3) return nullptr;
    return host::codec::kDecoderOutputs[kPositions[position]];
}

bool isOutputFormat(const host::codec::DibFormat* format) {
    // Compared by address, so format has to point into the codec tables themselves; a copy of an
    // entry would not match.
    for (int i = 0; i < 3; ++i)
        if (rgbOutput(i) == format) return true;
    return host::codec::isYuvOutput(format);
}

// The bitmap header of a compressed VIDEOINFOHEADER type with the bytes after it; null for
// anything else.
const BITMAPINFOHEADER* compressedHeader(const AM_MEDIA_TYPE* type, size_t* bytes) {
    if (!type || !IsEqualGUID(type->majortype, MEDIATYPE_Video) ||
        !IsEqualGUID(type->formattype, FORMAT_VideoInfo) || !type->pbFormat ||
        type->cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    // The result points into the type's own format block, so it is valid only as long as that type
    // is.
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    const BITMAPINFOHEADER& bmi = info->bmiHeader;
    if (bmi.biCompression == BI_RGB || bmi.biCompression == BI_BITFIELDS) return nullptr;
    // A negative height means top-down rows, so both signs are let through. The limits also let
    // callers negate the height without overflow.
    if (bmi.biSize < sizeof(BITMAPINFOHEADER) || bmi.biWidth <= 0 || bmi.biHeight == 0 ||
        bmi.biWidth > 32768 || bmi.biHeight > 32768 || bmi.biHeight < -32768)
        return nullptr;
    *bytes = type->cbFormat - offsetof(VIDEOINFOHEADER, bmiHeader);
    // biSize may exceed the plain 40-byte header when codec data follows it, but must end inside
    // the format block. With cbFormat 98 and the header at offset 48, 50 bytes remain, so a biSize
    // of 50 passes and 51 does not.
    if (bmi.biSize > *bytes) return nullptr;
    return &bmi;
}

BITMAPINFOHEADER pictureHeader(const DibPicture& p) {
    BITMAPINFOHEADER out = {};
    out.biSize = sizeof out;
    out.biWidth = p.width;
    // DibPicture keeps the height as a magnitude and the row order apart; a bitmap header joins
    // them in the sign, so 480 rows top-down become -480.
    out.biHeight = p.topDown ? -p.height : p.height;
    out.biPlanes = 1;
    out.biBitCount = p.format->bits;
    out.biCompression = p.format->compression;
    out.biSizeImage = static_cast<DWORD>(host::codec::dibImageSize(*p.format, p.width, p.height));
    return out;
}

// Whether the codec manager has a decompressor for in into out.
bool decompresses(const BITMAPINFOHEADER* in, size_t inBytes, BITMAPINFOHEADER* out) {
    // ICLocate takes a writable header, so it gets a copy and the connection's type stays
    // untouched. The copy includes the bytes after the header, where a codec may look for its
    // setup data.
    std::vector<BYTE> copy(reinterpret_cast<const BYTE*>(in),
                           reinterpret_cast<const BYTE*>(in) + inBytes);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(copy.data());
    // A successful ICLocate returns an open codec. Only the answer matters here, so it is closed
    // again at once.
    HIC hic = ICLocate(ICTYPE_VIDEO, header->biCompression, header, out, ICMODE_DECOMPRESS);
    if (!hic) return false;
    ICClose(hic);
    return true;
}

}  // namespace

const AMOVIESETUP_FILTER AviDecompressor::kSetup = {&CLSID_AVIDec, u"AVI Decompressor",
                                                    MERIT_NORMAL, 2, kPins};

AviDecompressor::AviDecompressor(IUnknown* outer) : TransformFilter(outer, CLSID_AVIDec) {}

AviDecompressor::~AviDecompressor() {
    end();
}

const AMOVIESETUP_FILTER* AviDecompressor::setupData() {
    return &kSetup;
}

HRESULT AviDecompressor::checkInputType(const AM_MEDIA_TYPE* type) {
    // Uncompressed layouts (RGB, packed and planar YUV) are the colour converter's.
    DibPicture uncompressed;
    if (host::codec::dibPictureOf(type, &uncompressed)) return VFW_E_TYPE_NOT_ACCEPTED;
    size_t bytes = 0;
    const BITMAPINFOHEADER* in = compressedHeader(type, &bytes);
    if (!in) return VFW_E_TYPE_NOT_ACCEPTED;
    // RGB32 at the input's own size is the probe: a codec that cannot write it is refused, even if
    // it could write another layout.
    DibPicture rgb32 = {rgbOutput(0), in->biWidth, in->biHeight < 0 ? -in->biHeight : in->biHeight};
    BITMAPINFOHEADER out = pictureHeader(rgb32);
    return decompresses(in, bytes, &out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AviDecompressor::checkTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) {
    size_t bytes = 0;
    const BITMAPINFOHEADER* in = compressedHeader(input, &bytes);
    DibPicture picture;
    if (!in || !host::codec::dibPictureOf(output, &picture)) return VFW_E_TYPE_NOT_ACCEPTED;
    const int height = in->biHeight < 0 ? -in->biHeight : in->biHeight;
    // Nothing here scales, so the output must have exactly the input's size. Heights are compared
    // without sign, which leaves either row order to the output type.
    if (!isOutputFormat(picture.format) || picture.width != in->biWidth || picture.height != height)
        return VFW_E_TYPE_NOT_ACCEPTED;
    BITMAPINFOHEADER out = pictureHeader(picture);
    return decompresses(in, bytes, &out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

const host::codec::DibFormat* AviDecompressor::outputFormat(int position) {
    size_t bytes = 0;
    const AM_MEDIA_TYPE& connected = input().connectionType();
    const BITMAPINFOHEADER* in = compressedHeader(&connected, &bytes);
    if (!in || position < 0) return nullptr;
    // The decoder's own pictures first, so that a filter taking them needs no conversion; the
    // RGB types after it for everyone else.
    const host::codec::DibFormat* native = native_.get(connected, [&] {
        host::codec::CodecSetup setup;
        const host::codec::DibFormat* found = host::codec::videoSetupFor(&connected, &setup)
                                                  ? host::codec::nativeYuvFormat(setup)
                                                  : nullptr;
        if (!found) return found;
        DibPicture picture = {found, in->biWidth, in->biHeight < 0 ? -in->biHeight : in->biHeight};
        BITMAPINFOHEADER out = pictureHeader(picture);
        // The decoder's own layout is offered only if the codec manager also finds a decompressor
        // that writes it; otherwise the list starts with RGB.
        return decompresses(in, bytes, &out) ? found : nullptr;
    });
    if (native && position == 0) return native;
    // With a native layout in front the RGB entries move down by one: position 1 is RGB32 and
    // position 4 is null. Without it, position 0 is RGB32 and position 3 is null.
    return rgbOutput(native ? position - 1 : position);
}

HRESULT AviDecompressor::outputType(int position, MediaTypeRecord* type) {
    if (position < 0) return E_INVALIDARG;
    const host::codec::DibFormat* format = outputFormat(position);
    size_t bytes = 0;
    const BITMAPINFOHEADER* in = compressedHeader(&input().connectionType(), &bytes);
    // Also the answer while the input has no compressed type, as before it is connected.
    if (!format || !in) return VFW_S_NO_MORE_ITEMS;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(input().connectionType().pbFormat);
    return host::codec::makeDibType(*format, in->biWidth,
                                    in->biHeight < 0 ? -in->biHeight : in->biHeight,
                                    info->AvgTimePerFrame, type);
}

HRESULT AviDecompressor::decideBufferSize(IMemAllocator* allocator,
                                          ALLOCATOR_PROPERTIES* requirements) {
    DibPicture picture;
    if (!host::codec::dibPictureOf(&output().connectionType(), &picture)) return E_UNEXPECTED;
    // Two buffers of one whole picture each, with no special alignment or prefix. A 640x480 RGB32
    // picture needs 640 * 480 * 4 = 1228800 bytes.
    ALLOCATOR_PROPERTIES wanted = {2,
                                   static_cast<LONG>(host::codec::dibImageSize(
                                       *picture.format, picture.width, picture.height)),
                                   1, 0};
    return agreeBuffers(allocator, requirements, wanted, wanted.cbBuffer);
}

HRESULT AviDecompressor::transform(IMediaSample*, IMediaSample*) {
    // receive decompresses: a frame may give its picture later, or none.
    return E_UNEXPECTED;
}

bool AviDecompressor::begin() {
    size_t bytes = 0;
    const BITMAPINFOHEADER* in = compressedHeader(&input().connectionType(), &bytes);
    DibPicture picture;
    if (!in || !host::codec::dibPictureOf(&output().connectionType(), &picture)) return false;
    // Kept as a private copy because decompress writes each frame's length into it.
    inputHeader_.assign(reinterpret_cast<const BYTE*>(in),
                        reinterpret_cast<const BYTE*>(in) + bytes);
    outputHeader_ = pictureHeader(picture);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(inputHeader_.data());
    codec_ =
        ICLocate(ICTYPE_VIDEO, header->biCompression, header, &outputHeader_, ICMODE_DECOMPRESS);
    if (!codec_) return false;
    // On failure codec_ goes back to null, so that end does not finish a decompression that never
    // began.
    if (ICDecompressBegin(codec_, header, &outputHeader_) != ICERR_OK) {
        ICClose(codec_);
        codec_ = nullptr;
        return false;
    }
    return true;
}

// May be called with no codec open, and repeatedly. The caller holds streaming_, except in the
// destructor.
void AviDecompressor::end() {
    if (codec_) {
        ICDecompressEnd(codec_);
        ICClose(codec_);
        codec_ = nullptr;
    }
    pending_.clear();
    discontinuity_ = true;
}

HRESULT AviDecompressor::decompress(DWORD flags, const BYTE* data, LONG length, bool* drawn) {
    *drawn = false;
    IMediaSample* out = nullptr;
    HRESULT hr = output().getDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* bits = nullptr;
    // The codec writes a whole picture without knowing the buffer's size, so a buffer that is too
    // small is turned down before it runs.
    if (FAILED(out->GetPointer(&bits)) ||
        out->GetSize() < static_cast<LONG>(outputHeader_.biSizeImage)) {
        out->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(inputHeader_.data());
    header->biSizeImage = static_cast<DWORD>(length);
    DWORD result =
        ICDecompress(codec_, flags, header, const_cast<BYTE*>(data), &outputHeader_, bits);
    // Codec errors are negative numbers returned in a DWORD. Going through LONG keeps the sign:
    // 0xFFFFFFFF becomes -1, not 4294967295.
    const LRESULT code = static_cast<LONG>(result);
    if (code == ICERR_OK) {
        *drawn = true;
        out->SetActualDataLength(static_cast<LONG>(outputHeader_.biSizeImage));
        Pending when = {false, 0, 0};
        // The oldest waiting time goes with the picture. If the codec runs one frame behind, the
        // picture from the second call gets the first frame's time.
        if (!pending_.empty()) {
            when = pending_.front();
            pending_.pop_front();
        }
        if (when.timed)
            out->SetTime(&when.start, &when.stop);
        else
            out->SetTime(nullptr, nullptr);
        // An uncompressed picture depends on no other, whatever kind of frame it came from.
        out->SetSyncPoint(TRUE);
        out->SetPreroll(FALSE);
        out->SetDiscontinuity(discontinuity_);
        discontinuity_ = false;
        hr = output().deliver(out);
    } else {
        // ICERR_DONTDRAW means the frame was taken but gave no picture, which is no failure. Other
        // codes become E_FAIL, which receive may answer by dropping the frame.
        hr = code == ICERR_DONTDRAW ? S_FALSE : E_FAIL;
    }
    out->Release();
    return hr;
}

HRESULT AviDecompressor::receive(IMediaSample* sample) {
    std::lock_guard<std::mutex> hold(streaming_);
    if (!output().isConnected()) return S_OK;
    // Stays set until Stop, so a codec that would not open is not looked up again for every
    // sample.
    if (failed_) return VFW_E_RUNTIME_ERROR;
    if (!codec_ && !begin()) {
        failed_ = true;
        return VFW_E_RUNTIME_ERROR;
    }
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    const LONG length = sample->GetActualDataLength();
    // An empty frame repeats the picture before it: the renderer still shows that.
    if (length <= 0) return S_OK;
    const bool preroll = sample->IsPreroll() == S_OK;
    DWORD flags = 0;
    if (sample->IsSyncPoint() != S_OK) flags |= ICDECOMPRESS_NOTKEYFRAME;
    // A preroll frame only brings the codec up to date: its picture never comes out.
    if (preroll) flags |= ICDECOMPRESS_PREROLL;
    if (!preroll) {
        Pending when = {false, 0, 0};
        HRESULT timed = sample->GetTime(&when.start, &when.stop);
        when.timed = SUCCEEDED(timed);
        // Without a stop time the shortest span is made up: a start of 400000 gets a stop of
        // 400001. At the largest start the stop equals it, as adding 1 would overflow.
        if (timed == VFW_S_NO_STOP_TIME)
            when.stop = when.start < INT64_MAX ? when.start + 1 : when.start;
        // Queued before decompressing, because decompress may take this very entry out again in
        // the same call.
        pending_.push_back(when);
    }
    bool drawn = false;
    HRESULT hr = decompress(flags, data, length, &drawn);
    if (hr == E_FAIL && !preroll && !pending_.empty()) {
        // A frame that does not decode is dropped with its time; the stream goes on.
        pending_.pop_back();
        return S_OK;
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT AviDecompressor::endOfStream() {
    {
        // The inner block releases streaming_ before the end of stream is passed on.
        std::lock_guard<std::mutex> hold(streaming_);
        // Each time still waiting belongs to a picture the codec holds back.
        while (codec_ && output().isConnected() && !pending_.empty()) {
            bool drawn = false;
            HRESULT hr = decompress(0, nullptr, 0, &drawn);
            // Each picture drawn removes one waiting time, so the loop ends at the latest when
            // none are left.
            if (FAILED(hr) || !drawn) break;
        }
        pending_.clear();
    }
    return TransformFilter::endOfStream();
}

void AviDecompressor::endFlush() {
    std::lock_guard<std::mutex> hold(streaming_);
    if (codec_) {
        // A new sequence: what the codec held is dropped.
        auto* header = reinterpret_cast<BITMAPINFOHEADER*>(inputHeader_.data());
        // The codec stays open and the headers from begin still apply, so no new lookup is needed
        // after a seek.
        ICDecompressEnd(codec_);
        ICDecompressBegin(codec_, header, &outputHeader_);
    }
    pending_.clear();
    discontinuity_ = true;
}

STDMETHODIMP AviDecompressor::Stop() {
    // Runs before streaming_ is taken: a receive waiting for an output buffer holds that lock, and
    // Stop would otherwise wait for it before the base class had begun to stop.
    HRESULT hr = TransformFilter::Stop();
    std::lock_guard<std::mutex> hold(streaming_);
    end();
    // The next run may try to open a codec again.
    failed_ = false;
    return hr;
}

HRESULT createAviDecompressor(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<AviDecompressor>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_AVIDec, createAviDecompressor)
