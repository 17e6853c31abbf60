#include "filters/VideoDecoder.h"
#include "base/BufferAgreement.h"

#include "base/FilterCreate.h"
#include "codec/NativePicture.h"

#include <host/comclass.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <cstdint>

using host::codec::CodecSetup;
using host::codec::DibPicture;

namespace {

const AMOVIESETUP_MEDIATYPE kVideo = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kRgb32 = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"XForm In"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kVideo},
    {const_cast<LPWSTR>(u"XForm Out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1,
     &kRgb32}};

// The output type's format at that place: the decoder's own YUV layout first when it has one,
// then the RGB ones.
const host::codec::DibFormat* outputFormat(const host::codec::DibFormat* native, int position) {
    if (native && position == 0) return native;
    if (native) --position;
    if (position < 0 || position >= static_cast<int>(std::size(host::codec::kDecoderOutputs)))
        return nullptr;
    return host::codec::kDecoderOutputs[position];
}

// Times kept for pictures not out yet: more than any decoder's reordering holds back, so only
// times of packets that never gave a picture fall out.
constexpr size_t kMaxPending = 32;

}  // namespace

// Just below the decompressor over the codec manager, which takes the AVI codes it has first.
const AMOVIESETUP_FILTER VideoDecoder::kSetup = {&CLSID_KrVideoDecoder, u"Video Decoder",
                                                 MERIT_NORMAL - 0x100, 2, kPins};

VideoDecoder::VideoDecoder(IUnknown* outer) : TransformFilter(outer, CLSID_KrVideoDecoder) {}

const AMOVIESETUP_FILTER* VideoDecoder::setupData() {
    return &kSetup;
}

HRESULT VideoDecoder::checkInputType(const AM_MEDIA_TYPE* type) {
    CodecSetup setup;
    return host::codec::videoSetupFor(type, &setup) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT VideoDecoder::checkTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) {
    CodecSetup setup;
    DibPicture picture;
    if (!host::codec::videoSetupFor(input, &setup) || !host::codec::dibPictureOf(output, &picture))
        return VFW_E_TYPE_NOT_ACCEPTED;
    bool offered = host::codec::isYuvOutput(picture.format);
    for (const auto* format : host::codec::kDecoderOutputs) offered |= format == picture.format;
    // The stream's own size: the renderer stretches, the decoder does not.
    if (!offered || picture.width != setup.width || picture.height != setup.height)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT VideoDecoder::outputType(int position, MediaTypeRecord* type) {
    if (position < 0) return E_INVALIDARG;
    CodecSetup setup;
    if (!host::codec::videoSetupFor(&input().connectionType(), &setup)) return VFW_S_NO_MORE_ITEMS;
    const host::codec::DibFormat* native =
        native_.get(input().connectionType(), [&] { return host::codec::nativeYuvFormat(setup); });
    const host::codec::DibFormat* format = outputFormat(native, position);
    if (!format) return VFW_S_NO_MORE_ITEMS;
    return host::codec::makeDibType(*format, setup.width, setup.height, setup.frameTime, type);
}

HRESULT VideoDecoder::decideBufferSize(IMemAllocator* allocator,
                                       ALLOCATOR_PROPERTIES* requirements) {
    DibPicture picture;
    if (!host::codec::dibPictureOf(&output().connectionType(), &picture)) return E_UNEXPECTED;
    // Two buffers: one the renderer holds until its time, one being decoded into.
    ALLOCATOR_PROPERTIES wanted = {2,
                                   static_cast<LONG>(host::codec::dibImageSize(
                                       *picture.format, picture.width, picture.height)),
                                   1, 0};
    return agreeBuffers(allocator, requirements, wanted, wanted.cbBuffer);
}

HRESULT VideoDecoder::transform(IMediaSample*, IMediaSample*) {
    // receive decodes: one packet may give no picture or several.
    return E_UNEXPECTED;
}

void VideoDecoder::forget() {
    pending_.clear();
    untimed_ = 0;
    haveLast_ = false;
    discontinuity_ = true;
}

HRESULT VideoDecoder::receive(IMediaSample* sample) {
    std::lock_guard<std::mutex> hold(streaming_);
    if (!output().isConnected()) return S_OK;
    if (failed_) return VFW_E_RUNTIME_ERROR;
    if (!opened_) {
        CodecSetup setup;
        if (!host::codec::videoSetupFor(&input().connectionType(), &setup) ||
            !host::codec::dibPictureOf(&output().connectionType(), &target_) ||
            !decoder_.open(setup)) {
            failed_ = true;
            return VFW_E_RUNTIME_ERROR;
        }
        if (target_.frameTime <= 0) target_.frameTime = setup.frameTime;
        opened_ = true;
    }
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    const LONG length = sample->GetActualDataLength();
    if (length <= 0) {
        // An empty frame repeats the picture before it: the renderer still shows that.
        return S_OK;
    }
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT timed = sample->GetTime(&start, &stop);
    const bool preroll = sample->IsPreroll() == S_OK;
    // A time already waiting, or one before the last picture's, is no picture's own: some
    // containers give a packet without a presentation time its decode time instead.
    if (SUCCEEDED(timed) && (pending_.count(start) || (haveLast_ && start <= lastStart_)))
        timed = VFW_E_SAMPLE_TIME_NOT_SET;
    if (FAILED(timed)) ++untimed_;
    if (SUCCEEDED(timed)) {
        pending_.emplace(start, preroll);
        if (pending_.size() > kMaxPending) pending_.erase(pending_.begin());
    }
    const int before = decoder_.damagedPackets();
    HRESULT hr = decoder_.decode(data, length, SUCCEEDED(timed) ? &start : nullptr,
                                 timed == S_OK ? &stop : nullptr,
                                 [this](AVFrame* frame) { return deliverPicture(frame); });
    // A packet the decoder refused gives no picture: its time must not go to the next one.
    if (SUCCEEDED(timed) && decoder_.damagedPackets() != before) {
        auto found = pending_.find(start);
        if (found != pending_.end()) pending_.erase(found);
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT VideoDecoder::deliverPicture(AVFrame* frame) {
    bool timed = false;
    bool preroll = false;
    REFERENCE_TIME start = 0;
    // A gap of more than a frame before the earliest time waiting belongs to a packet that came
    // without a time: that picture follows the last one.
    const bool canFollow =
        haveLast_ && target_.frameTime > 0 && lastStart_ < INT64_MAX - 2 * target_.frameTime;
    const bool gap = canFollow && !pending_.empty() &&
                     pending_.begin()->first > lastStart_ + target_.frameTime * 3 / 2;
    if (!pending_.empty() && !(gap && untimed_ > 0)) {
        auto earliest = pending_.begin();
        start = earliest->first;
        preroll = earliest->second;
        pending_.erase(earliest);
        timed = true;
    } else if (canFollow) {
        start = lastStart_ + target_.frameTime;
        timed = true;
        if (untimed_ > 0) --untimed_;
    }
    IMediaSample* out = nullptr;
    HRESULT hr = output().getDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    const LONG size = static_cast<LONG>(
        host::codec::dibImageSize(*target_.format, target_.width, target_.height));
    BYTE* bits = nullptr;
    if (FAILED(out->GetPointer(&bits)) || out->GetSize() < size) {
        out->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    if (!writer_.write(frame->data, frame->linesize, static_cast<AVPixelFormat>(frame->format),
                       frame->width, frame->height, target_, bits)) {
        // A picture of a format that cannot be converted is skipped, not the stream.
        out->Release();
        return S_OK;
    }
    out->SetActualDataLength(size);
    if (timed) {
        REFERENCE_TIME length = target_.frameTime > 0
                                    ? target_.frameTime
                                    : host::codec::usableFrameTime(frame->pkt_duration);
        if (length <= 0) length = 1;
        // Times near the end of the range (damaged ones) stop there.
        REFERENCE_TIME stop = start < INT64_MAX - length ? start + length : INT64_MAX;
        out->SetTime(&start, &stop);
        lastStart_ = start;
        haveLast_ = true;
    } else {
        out->SetTime(nullptr, nullptr);
    }
    out->SetSyncPoint(TRUE);
    out->SetPreroll(preroll);
    out->SetDiscontinuity(discontinuity_);
    discontinuity_ = false;
    hr = output().deliver(out);
    out->Release();
    return hr;
}

HRESULT VideoDecoder::endOfStream() {
    {
        std::lock_guard<std::mutex> hold(streaming_);
        if (opened_ && output().isConnected())
            decoder_.drain([this](AVFrame* frame) { return deliverPicture(frame); });
        pending_.clear();
    }
    return TransformFilter::endOfStream();
}

void VideoDecoder::endFlush() {
    std::lock_guard<std::mutex> hold(streaming_);
    decoder_.flush();
    forget();
}

STDMETHODIMP VideoDecoder::Stop() {
    HRESULT hr = TransformFilter::Stop();
    std::lock_guard<std::mutex> hold(streaming_);
    decoder_.close();
    opened_ = false;
    failed_ = false;
    forget();
    return hr;
}

HRESULT createVideoDecoder(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<VideoDecoder>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_KrVideoDecoder, createVideoDecoder)
