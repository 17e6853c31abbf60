/*
 * Decompresses audio to PCM through the platform's audio codec manager, as a transform filter.
 * While pins connect, types are judged by query-only opens; the real conversion stream is opened
 * by the first sample received and closed on flush or stop. Each sample is joined to the bytes the
 * codec left over from the one before, converted, and passed to delivery_, which sends it
 * downstream. The streaming_ mutex guards the stream, the leftover bytes and the failure flag
 * against flush and stop arriving on other threads.
 */
#include "filters/AcmWrapper.h"
#include "base/BufferAgreement.h"

#include "base/FilterCreate.h"

#include <host/comclass.h>
#include <host/mmreg.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <cstring>

namespace {

const AMOVIESETUP_MEDIATYPE kAudio = {&MEDIATYPE_Audio, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAudio},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPcm}};

// The wave format of a compressed audio type, whole (with its extra bytes); null otherwise.
WAVEFORMATEX* compressedFormat(const AM_MEDIA_TYPE* type) {
    // The block's size is checked before its fields are read, and then again with the extra bytes
    // it claims: a cbSize of 12 needs a block of 18 + 12 = 30 bytes, since the codec manager reads
    // them as well.
    if (!type || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
        type->cbFormat < sizeof(WAVEFORMATEX))
        return nullptr;
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(type->pbFormat);
    if (wf->wFormatTag == WAVE_FORMAT_PCM || wf->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
        wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE ||
        sizeof(WAVEFORMATEX) + wf->cbSize > type->cbFormat || wf->nBlockAlign == 0)
        return nullptr;
    return wf;
}

// Accepts the shorter PCMWAVEFORMAT block too. A block align of zero is refused because
// decideBufferSize divides by it.
const WAVEFORMATEX* pcmFormat(const AM_MEDIA_TYPE* type) {
    if (!type || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
        type->cbFormat < sizeof(PCMWAVEFORMAT))
        return nullptr;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    return wf->wFormatTag == WAVE_FORMAT_PCM && wf->nBlockAlign > 0 ? wf : nullptr;
}

// The PCM format the codec manager converts `in` to; false when none does.
bool suggestion(WAVEFORMATEX* in, WAVEFORMATEX* out) {
    // With no flags set, the codec manager picks tag, rate, channels and sample size itself. It
    // may suggest something other than PCM, hence the tag test on the result.
    std::memset(out, 0, sizeof *out);
    if (acmFormatSuggest(nullptr, in, out, sizeof *out, 0) != MMSYSERR_NOERROR) return false;
    return out->wFormatTag == WAVE_FORMAT_PCM;
}

// Asks whether the conversion is possible without opening a stream, so there is nothing to close.
bool converts(WAVEFORMATEX* in, const WAVEFORMATEX* out) {
    WAVEFORMATEX copy = *out;
    copy.cbSize = 0;
    return acmStreamOpen(nullptr, nullptr, in, &copy, nullptr, 0, 0, ACM_STREAMOPENF_QUERY) ==
           MMSYSERR_NOERROR;
}

}  // namespace

// Before the libavcodec audio decoder, which takes what the codec manager does not.
const AMOVIESETUP_FILTER AcmWrapper::kSetup = {&CLSID_ACMWrapper, u"ACM Wrapper", MERIT_NORMAL, 2,
                                               kPins};

AcmWrapper::AcmWrapper(IUnknown* outer) : TransformFilter(outer, CLSID_ACMWrapper) {}

AcmWrapper::~AcmWrapper() {
    close();
}

const AMOVIESETUP_FILTER* AcmWrapper::setupData() {
    return &kSetup;
}

// A suggestion alone is not enough; the conversion to it must open as well. The order matters, as
// suggestion fills the format that converts reads.
HRESULT AcmWrapper::checkInputType(const AM_MEDIA_TYPE* type) {
    WAVEFORMATEX* in = compressedFormat(type);
    WAVEFORMATEX out;
    return in && suggestion(in, &out) && converts(in, &out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The output may be any PCM format the codec manager converts to, not just the one outputType
// offers.
HRESULT AcmWrapper::checkTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) {
    WAVEFORMATEX* in = compressedFormat(input);
    const WAVEFORMATEX* out = pcmFormat(output);
    return in && out && converts(in, out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers a single type, the codec manager's suggestion for the connected input. Without a usable
// input type the list is simply empty.
HRESULT AcmWrapper::outputType(int position, MediaTypeRecord* type) {
    if (position < 0) return E_INVALIDARG;
    WAVEFORMATEX* in = compressedFormat(&input().connectionType());
    WAVEFORMATEX out;
    if (position > 0 || !in || !suggestion(in, &out)) return VFW_S_NO_MORE_ITEMS;
    type->reset();
    out.cbSize = 0;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof out));
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(block, &out, sizeof out);
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_PCM;
    type->formattype = FORMAT_WaveFormatEx;
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    type->lSampleSize = out.nBlockAlign;
    type->cbFormat = sizeof out;
    // The type owns the block from here on, which is why it comes from CoTaskMemAlloc.
    type->pbFormat = block;
    return S_OK;
}

HRESULT AcmWrapper::decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) {
    const WAVEFORMATEX* out = pcmFormat(&output().connectionType());
    if (!out) return E_UNEXPECTED;
    // A tenth of a second of sound, at least 4096 bytes, cut down to whole blocks. 44100 Hz 16-bit
    // stereo gives 176400 / 10 = 17640; 8000 Hz mono gives 1600 and is raised to 4096; with 6-byte
    // blocks 4096 becomes 4092.
    LONG bytes = static_cast<LONG>(out->nAvgBytesPerSec / 10);
    if (bytes < 4096) bytes = 4096;
    ALLOCATOR_PROPERTIES wanted = {8, bytes - bytes % out->nBlockAlign, 1, 0};
    return agreeBuffers(allocator, requirements, wanted, out->nBlockAlign);
}

HRESULT AcmWrapper::transform(IMediaSample*, IMediaSample*) {
    // receive converts: part blocks wait, and one sample may fill several.
    return E_UNEXPECTED;
}

// Called by receive with streaming_ held, when both pins have their final types.
bool AcmWrapper::open() {
    WAVEFORMATEX* in = compressedFormat(&input().connectionType());
    const WAVEFORMATEX* pcm = pcmFormat(&output().connectionType());
    if (!in || !pcm) return false;
    WAVEFORMATEX out = *pcm;
    out.cbSize = 0;
    if (acmStreamOpen(&stream_, nullptr, in, &out, nullptr, 0, 0, 0) != MMSYSERR_NOERROR) {
        // close tests this handle, so a failed open must leave it null.
        stream_ = nullptr;
        return false;
    }
    delivery_.setFormat(static_cast<int>(out.nSamplesPerSec), out.nBlockAlign);
    return true;
}

// May be called repeatedly or with no stream open. It leaves failed_ alone: only Stop clears that,
// so a flush does not bring a new attempt to open.
void AcmWrapper::close() {
    if (stream_) acmStreamClose(stream_, 0);
    stream_ = nullptr;
    pendingInput_.clear();
    delivery_.reset();
}

// Converts one run of bytes, keeps what the codec did not use and delivers the result. `bytes`
// must not point into pendingInput_, which is reassigned from it below; both callers pass a copy.
HRESULT AcmWrapper::convert(const BYTE* bytes, DWORD length, bool end) {
    DWORD most = 0;
    // The final call may have no bytes left, yet still needs room for what the codec holds back,
    // so the size is asked for at least one byte.
    if (acmStreamSize(stream_, length > 0 ? length : 1, &most, ACM_STREAMSIZEF_SOURCE) !=
        MMSYSERR_NOERROR)
        return S_OK;
    // Output kept back from the last call comes out too.
    most += 65536;
    converted_.resize(most);
    ACMSTREAMHEADER header = {};
    header.cbStruct = sizeof header;
    header.pbSrc = const_cast<BYTE*>(bytes);
    header.cbSrcLength = length;
    header.pbDst = converted_.data();
    header.cbDstLength = most;
    if (acmStreamPrepareHeader(stream_, &header, 0) != MMSYSERR_NOERROR) return S_OK;
    MMRESULT result = acmStreamConvert(stream_, &header, end ? ACM_STREAMCONVERTF_END : 0);
    acmStreamUnprepareHeader(stream_, &header, 0);
    // Bytes that do not convert are lost, not the stream.
    if (result != MMSYSERR_NOERROR) return S_OK;
    // If the codec uses 834 of 1000 bytes, the last 166 wait here and go in front of the next
    // sample.
    if (header.cbSrcLengthUsed < length)
        pendingInput_.assign(bytes + header.cbSrcLengthUsed, bytes + length);
    else
        pendingInput_.clear();
    return delivery_.deliver(output(), converted_.data(), header.cbDstLengthUsed, preroll_);
}

HRESULT AcmWrapper::receive(IMediaSample* sample) {
    std::lock_guard<std::mutex> hold(streaming_);
    if (!output().isConnected()) return S_OK;
    // After a failed open, samples are refused at once instead of trying the codec again for each
    // one.
    if (failed_) return VFW_E_RUNTIME_ERROR;
    if (!stream_ && !open()) {
        failed_ = true;
        return VFW_E_RUNTIME_ERROR;
    }
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    const LONG length = sample->GetActualDataLength();
    if (length <= 0) return S_OK;
    // Kept as a member because convert passes it on, also from endOfStream, where no sample is at
    // hand.
    preroll_ = sample->IsPreroll() == S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    // A part block waiting makes the sound out start before this sample's time: only the first
    // time, or one after a gap, is taken.
    if (SUCCEEDED(sample->GetTime(&start, &stop)) && pendingInput_.empty()) delivery_.timeAt(start);
    std::vector<BYTE> joined;
    const BYTE* from = data;
    DWORD bytes = static_cast<DWORD>(length);
    if (!pendingInput_.empty()) {
        joined = pendingInput_;
        joined.insert(joined.end(), data, data + length);
        from = joined.data();
        bytes = static_cast<DWORD>(joined.size());
    }
    HRESULT hr = convert(from, bytes, false);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT AcmWrapper::endOfStream() {
    {
        std::lock_guard<std::mutex> hold(streaming_);
        if (stream_ && output().isConnected()) {
            std::vector<BYTE> rest = pendingInput_;
            // Run even when nothing is left over, since the end flag makes the codec give out
            // sound it still holds. The result is ignored so that the end of the stream is passed
            // on regardless.
            convert(rest.data(), static_cast<DWORD>(rest.size()), true);
        }
        pendingInput_.clear();
    }
    // The last sound must go out before the base class handles the end; the lock has been released
    // by then.
    return TransformFilter::endOfStream();
}

void AcmWrapper::endFlush() {
    std::lock_guard<std::mutex> hold(streaming_);
    // A new conversion: what the old one held is dropped.
    close();
}

STDMETHODIMP AcmWrapper::Stop() {
    // The base class stops first, without the lock: receive holds streaming_ while it delivers, so
    // locking earlier would make this call wait for that delivery before stopping anything.
    HRESULT hr = TransformFilter::Stop();
    std::lock_guard<std::mutex> hold(streaming_);
    close();
    failed_ = false;
    return hr;
}

HRESULT createAcmWrapper(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<AcmWrapper>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_ACMWrapper, createAcmWrapper)
