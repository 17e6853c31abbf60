/*
 * Compresses PCM sound with an encoder of the audio codec manager, chosen by format tag, and
 * delivers it as timed samples. useCodec picks the encoder, and setFormat or loadState may fix a
 * target layout; without one the connected input's layout is used. beginStreaming gathers the
 * formats of a run in seq_ and opens one stream, or two when the input must first be converted to
 * the target. compress and drain go through push, which runs the bytes through those streams into
 * seq_.outPending, where deliverPending cuts samples from them. discard restarts the streams with
 * the same formats after a flush.
 */
#include "filters/AudioCompressor.h"

#include "base/FilterCreate.h"

#include <host/comclass.h>
#include <host/mmreg.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <algorithm>
#include <cstring>

namespace {

const AMOVIESETUP_MEDIATYPE kInputType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_MEDIATYPE kOutputType = {&MEDIATYPE_Audio, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"In"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kInputType},
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kOutputType}};

constexpr char kStateMagic[4] = {'K', 'R', 'A', 'C'};
constexpr uint32_t kStateVersion = 1;
constexpr size_t kStateBytes = 6 * 4;  // magic, version, tag, channels, rate, bits

// The rates and channel counts a layout is offered in, where the encoder takes them.
constexpr DWORD kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
constexpr WORD kChannels[] = {1, 2};
// For each rate and channel count the 16-bit layout comes first and so gets the lower capability
// index. An encoder that takes every combination yields 7 x 2 x 2 = 28 layouts.
constexpr WORD kBits[] = {16, 8};

// The wave format of an audio type (a 16-byte record is read with cbSize 0); false when the type
// has none.
bool waveFormatOf(const AM_MEDIA_TYPE* type, WAVEFORMATEX* out) {
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
        type->cbFormat < 16)
        return false;
    *out = WAVEFORMATEX{};
    // Only the fixed header is copied. The extra bytes of a longer record stay in pbFormat, where
    // checkOutputType and beginStreaming take them from.
    std::memcpy(out, type->pbFormat, std::min<size_t>(type->cbFormat, sizeof *out));
    if (type->cbFormat < sizeof *out) out->cbSize = 0;
    return true;
}

WAVEFORMATEX pcmFormat(const AudioCompressor::Layout& l) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = l.channels;
    f.nSamplesPerSec = l.rate;
    f.wBitsPerSample = l.bits;
    // Stereo at 44,100 Hz and 16 bits gives a block of 4 bytes and 176,400 bytes a second.
    f.nBlockAlign = static_cast<WORD>(l.channels * l.bits / 8);
    f.nAvgBytesPerSec = l.rate * f.nBlockAlign;
    return f;
}

// A block size that disagrees with the channels and bits is refused, because a Layout carries only
// channels, rate and bits and would lose the difference.
bool isPlainPcm(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
           f.nChannels > 0 && f.nSamplesPerSec > 0 &&
           f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

// The result points into format without copying it, so format must outlive every use of the
// returned type.
AM_MEDIA_TYPE audioType(const GUID& subtype, const std::vector<BYTE>& format) {
    AM_MEDIA_TYPE t{};
    t.majortype = MEDIATYPE_Audio;
    t.subtype = subtype;
    t.formattype = FORMAT_WaveFormatEx;
    t.cbFormat = static_cast<ULONG>(format.size());
    t.pbFormat = const_cast<BYTE*>(format.data());
    WAVEFORMATEX f{};
    std::memcpy(&f, format.data(), std::min(format.size(), sizeof f));
    // Block codecs make samples of whole blocks; MPEG audio frames vary in size.
    t.bFixedSizeSamples = f.nBlockAlign > 1 || f.wFormatTag == WAVE_FORMAT_PCM;
    // PCM is named separately above because 8-bit mono has a block of 1 byte and would otherwise
    // count as varying in size.
    t.lSampleSize = t.bFixedSizeSamples ? f.nBlockAlign : 0;
    return t;
}

std::vector<BYTE> bytesOf(const WAVEFORMATEX& f) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&f);
    return std::vector<BYTE>(p, p + sizeof f);
}

// The query flag only asks whether the conversion is possible: no stream is opened, so there is
// none to close.
bool streamOpens(const WAVEFORMATEX* from, const WAVEFORMATEX* to) {
    return acmStreamOpen(nullptr, nullptr, const_cast<WAVEFORMATEX*>(from),
                         const_cast<WAVEFORMATEX*>(to), nullptr, 0, 0,
                         ACM_STREAMOPENF_QUERY) == MMSYSERR_NOERROR;
}

// Runs the bytes pending for a stream through it, appending what it makes to out; with end,
// everything it holds comes out too. False when the codec failed.
bool runStream(HACMSTREAM stream, std::vector<BYTE>& pending, bool end, std::vector<BYTE>& out) {
    std::vector<BYTE> chunk;
    BYTE none = 0;
    // Each pass offers all pending bytes and drops those the codec took, so a rest shorter than a
    // block stays for the next call. If 10,000 bytes are pending and 8192 are taken, the next pass
    // offers 1808; when none of them are taken and the output fitted, the loop ends.
    for (;;) {
        DWORD room = 0;
        if (acmStreamSize(stream, static_cast<DWORD>(std::max<size_t>(pending.size(), 1)), &room,
                          ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR)
            room = 0;
        room = std::max<DWORD>(room, 16384);
        chunk.resize(room);
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        // data() of an empty vector may be null, so a pass without input points at a spare byte
        // instead.
        h.pbSrc = pending.empty() ? &none : pending.data();
        h.cbSrcLength = static_cast<DWORD>(pending.size());
        h.pbDst = chunk.data();
        h.cbDstLength = room;
        if (acmStreamPrepareHeader(stream, &h, 0) != MMSYSERR_NOERROR) return false;
        const MMRESULT r = acmStreamConvert(
            stream, &h, ACM_STREAMCONVERTF_BLOCKALIGN | (end ? ACM_STREAMCONVERTF_END : 0));
        // Unpreparing comes before the result is looked at, so that the header is released after a
        // failed conversion too.
        acmStreamUnprepareHeader(stream, &h, 0);
        if (r != MMSYSERR_NOERROR) return false;
        out.insert(out.end(), chunk.begin(), chunk.begin() + h.cbDstLengthUsed);
        pending.erase(pending.begin(),
                      pending.begin() + std::min<size_t>(h.cbSrcLengthUsed, pending.size()));
        // Done for now when nothing was taken and what was made fitted.
        if (h.cbSrcLengthUsed == 0 && h.cbDstLengthUsed < room) return true;
    }
}

}  // namespace

// Never chosen by intelligent connection: a compressor is put in a graph by name.
const AMOVIESETUP_FILTER AudioCompressor::kSetup = {&CLSID_KrAudioCompressor, u"Audio Compressor",
                                                    MERIT_DO_NOT_USE, 2, kPins};

AudioCompressor::AudioCompressor(IUnknown* outer) : CompressorFilter(outer, CLSID_KrAudioCompressor) {}

AudioCompressor::~AudioCompressor() {
    closeStreams();
}

const AMOVIESETUP_FILTER* AudioCompressor::setupData() {
    return &kSetup;
}

// Fails unless the encoder takes at least one of the offered layouts, which layouts() finds out by
// trying them. PCM is refused because it is not a compressed format.
HRESULT AudioCompressor::useCodec(WORD tag) {
    if (tag == WAVE_FORMAT_PCM) return E_FAIL;
    ACMFORMATTAGDETAILSA details{};
    details.cbStruct = sizeof details;
    details.dwFormatTag = tag;
    if (acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) !=
            MMSYSERR_NOERROR ||
        !(details.fdwSupport & ACMDRIVERDETAILS_SUPPORTF_CODEC))
        return E_FAIL;
    tag_ = tag;
    // The target and the layout list belong to the previous encoder. Clearing layoutsFound_ makes
    // the layouts() call below search again with the new tag.
    target_ = Layout{};
    layouts_.clear();
    layoutsFound_ = false;
    return layouts().empty() ? E_FAIL : S_OK;
}

// Asks the codec manager which format it would make from PCM of this layout, with the tag as the
// only fixed field. An empty result means the layout cannot be encoded, and several callers use it
// just as that yes or no.
std::vector<BYTE> AudioCompressor::encodedFormat(const Layout& layout) const {
    if (!tag_ || !layout.channels) return {};
    WAVEFORMATEX pcm = pcmFormat(layout);
    alignas(WAVEFORMATEX) BYTE suggested[256] = {};
    auto* dst = reinterpret_cast<WAVEFORMATEX*>(suggested);
    dst->wFormatTag = tag_;
    // A suggestion may come back with other channels or another rate, and is then refused. cbSize
    // may be at most 256 - 18 = 238, so that the copy at the end stays inside suggested.
    if (acmFormatSuggest(nullptr, &pcm, dst, sizeof suggested, ACM_FORMATSUGGESTF_WFORMATTAG) !=
            MMSYSERR_NOERROR ||
        dst->wFormatTag != tag_ || dst->nChannels != layout.channels ||
        dst->nSamplesPerSec != layout.rate || dst->cbSize > sizeof suggested - sizeof *dst)
        return {};
    if (!streamOpens(&pcm, dst)) return {};
    return std::vector<BYTE>(suggested, suggested + sizeof *dst + dst->cbSize);
}

const std::vector<AudioCompressor::Layout>& AudioCompressor::layouts() {
    if (layoutsFound_) return layouts_;
    // Set before the search, so that an encoder with no usable layout is not searched again on
    // each call. The list then stays unchanged until useCodec clears it.
    layoutsFound_ = true;
    for (DWORD rate : kRates) {
        for (WORD channels : kChannels) {
            // The encoder takes the sound at 16 bits; 8-bit sound is widened on the way.
            if (encodedFormat(Layout{channels, rate, 16}).empty()) continue;
            for (WORD bits : kBits) layouts_.push_back(Layout{channels, rate, bits});
        }
    }
    return layouts_;
}

// A target wins over the connected input. A result with 0 channels means there is neither, and
// encodedFormat turns it into an empty format.
AudioCompressor::Layout AudioCompressor::effectiveLayout() {
    if (target_.channels) return target_;
    WAVEFORMATEX in{};
    if (!input().isConnected() || !waveFormatOf(&input().connectionType(), &in)) return {};
    return Layout{in.nChannels, in.nSamplesPerSec, in.wBitsPerSample};
}

HRESULT AudioCompressor::checkInputType(const AM_MEDIA_TYPE* type) {
    WAVEFORMATEX in{};
    if (!tag_ || !waveFormatOf(type, &in) || !IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) ||
        !isPlainPcm(in))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // With a target the input may have another layout if the codec manager converts it: 48,000 Hz
    // sound passes for a 44,100 Hz target when that stream would open. Without a target the
    // encoder itself must take the input's layout.
    if (target_.channels) {
        const WAVEFORMATEX middle = pcmFormat(target_);
        const Layout own{in.nChannels, in.nSamplesPerSec, in.wBitsPerSample};
        return own == target_ || streamOpens(&in, &middle) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    return encodedFormat(Layout{in.nChannels, in.nSamplesPerSec, in.wBitsPerSample}).empty()
               ? VFW_E_TYPE_NOT_ACCEPTED
               : S_OK;
}

// The single type is made anew on each call, because it changes with the target and with the input
// connection.
HRESULT AudioCompressor::outputType(int position, MediaTypeRecord* type) {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    const std::vector<BYTE> format = encodedFormat(effectiveLayout());
    if (format.empty()) return VFW_S_NO_MORE_ITEMS;
    const AM_MEDIA_TYPE t = audioType(compressorSubtype(tag_), format);
    return type->assign(&t);
}

HRESULT AudioCompressor::checkOutputType(const AM_MEDIA_TYPE* type) {
    WAVEFORMATEX out{};
    const Layout layout = effectiveLayout();
    // The format need not be the suggested one: another bit rate of the same tag passes if the
    // encoder can make it. The size test ensures that the cbSize extra bytes are present before
    // the codec reads them.
    if (!waveFormatOf(type, &out) || out.wFormatTag != tag_ || !layout.channels ||
        out.nChannels != layout.channels || out.nSamplesPerSec != layout.rate ||
        type->cbFormat < sizeof(WAVEFORMATEX) + out.cbSize)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const WAVEFORMATEX pcm = pcmFormat(Layout{layout.channels, layout.rate, 16});
    return streamOpens(&pcm, reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat))
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AudioCompressor::decideBufferSize(IMemAllocator* allocator,
                                          ALLOCATOR_PROPERTIES* requirements) {
    WAVEFORMATEX out{};
    if (!waveFormatOf(&output().connectionType(), &out)) return VFW_E_TYPE_NOT_ACCEPTED;
    // About a quarter of a second of sound, in whole blocks.
    const DWORD block = std::max<WORD>(out.nBlockAlign, 1);
    const DWORD wanted = std::max<DWORD>(out.nAvgBytesPerSec / 4, 4096);
    // Rounds up to whole blocks: at 24,000 bytes a second the quarter is 6000, and with 1024-byte
    // blocks the buffer becomes 6144.
    const LONG size = static_cast<LONG>((wanted + block - 1) / block * block);
    ALLOCATOR_PROPERTIES want{std::max<LONG>(requirements->cBuffers, 4), size,
                              std::max<LONG>(requirements->cbAlign, 1), 0};
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may settle on less than asked, but a buffer smaller than one block would round
    // down to nothing in beginStreaming.
    return actual.cbBuffer < static_cast<LONG>(block) ? E_FAIL : S_OK;
}

// Both streams must be closed on entry, as their handles are overwritten. With a middle format the
// first stream converts the input to it and the encoder starts from there; without one the encoder
// reads the input directly.
HRESULT AudioCompressor::openStreams() {
    auto* in = reinterpret_cast<WAVEFORMATEX*>(seq_.input.data());
    auto* out = reinterpret_cast<WAVEFORMATEX*>(seq_.output.data());
    WAVEFORMATEX* encodeFrom = in;
    if (!seq_.middle.empty()) {
        encodeFrom = reinterpret_cast<WAVEFORMATEX*>(seq_.middle.data());
        if (acmStreamOpen(&seq_.convert, nullptr, in, encodeFrom, nullptr, 0, 0, 0) !=
            MMSYSERR_NOERROR)
            return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (acmStreamOpen(&seq_.encode, nullptr, encodeFrom, out, nullptr, 0, 0, 0) !=
        MMSYSERR_NOERROR) {
        closeStreams();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

// Can be called repeatedly, since a closed handle is null. A null encode handle is also how
// compress and drain know that no stream is open.
void AudioCompressor::closeStreams() {
    if (seq_.convert) acmStreamClose(seq_.convert, 0);
    if (seq_.encode) acmStreamClose(seq_.encode, 0);
    seq_.convert = nullptr;
    seq_.encode = nullptr;
}

HRESULT AudioCompressor::beginStreaming() {
    // Closing has to come before the reset, which would otherwise lose the handles of streams
    // still open.
    closeStreams();
    seq_ = Sequence{};
    WAVEFORMATEX in{}, out{};
    const AM_MEDIA_TYPE& outType = output().connectionType();
    if (!waveFormatOf(&input().connectionType(), &in) || !waveFormatOf(&outType, &out))
        return VFW_E_NOT_CONNECTED;
    // The stored copy is the header alone, so it must not announce extra bytes behind it.
    in.cbSize = 0;
    seq_.input = bytesOf(in);
    const Layout own{in.nChannels, in.nSamplesPerSec, in.wBitsPerSample};
    // middle stays empty when there is no target or the input already matches it, and openStreams
    // takes that as no conversion.
    if (target_.channels && !(target_ == own)) seq_.middle = bytesOf(pcmFormat(target_));
    // Kept whole, extra bytes included, because a codec may read its settings from them.
    seq_.output.assign(outType.pbFormat, outType.pbFormat + outType.cbFormat);
    seq_.output.resize(std::max(seq_.output.size(), sizeof(WAVEFORMATEX)));
    const DWORD block = std::max<WORD>(out.nBlockAlign, 1);
    IMemAllocator* allocator = output().allocator();
    ALLOCATOR_PROPERTIES props{};
    if (!allocator || FAILED(allocator->GetProperties(&props)) ||
        props.cbBuffer < static_cast<LONG>(block))
        return VFW_E_NO_ALLOCATOR;
    // Rounded down so that a full sample does not split a block: a 10,000-byte buffer with
    // 1024-byte blocks carries 9216.
    seq_.chunk = static_cast<DWORD>(props.cbBuffer) / block * block;
    return openStreams();
}

void AudioCompressor::endStreaming() {
    closeStreams();
}

HRESULT AudioCompressor::deliverPending(bool end) {
    const WAVEFORMATEX* out = reinterpret_cast<const WAVEFORMATEX*>(seq_.output.data());
    const DWORD block = std::max<WORD>(out->nBlockAlign, 1);
    const DWORD bytesPerSecond = std::max<DWORD>(out->nAvgBytesPerSec, 1);
    size_t at = 0;
    HRESULT hr = S_OK;
    // Any result other than S_OK ends the loop and is returned, S_FALSE from downstream included.
    while (hr == S_OK && at < seq_.outPending.size()) {
        size_t n = std::min<size_t>(seq_.chunk, seq_.outPending.size() - at);
        // Whole blocks only, but for the very last bytes of the stream.
        if (!end) n = n / block * block;
        // Less than a block is left and waits for more. With 3000 bytes pending and 1024-byte
        // blocks, 2048 go out and 952 stay.
        if (n == 0) break;
        IMediaSample* sample = nullptr;
        hr = output().getDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) break;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, seq_.outPending.data() + at, n);
        sample->SetActualDataLength(static_cast<LONG>(n));
        // Times come from the total of bytes since base, not from adding up durations, so rounding
        // errors do not accumulate. At 16,000 bytes a second, 4000 bytes that follow 8000 run from
        // 0.5 to 0.75 seconds.
        REFERENCE_TIME start =
            seq_.base + static_cast<REFERENCE_TIME>(seq_.bytesOut * 10000000 / bytesPerSecond);
        REFERENCE_TIME stop = seq_.base + static_cast<REFERENCE_TIME>((seq_.bytesOut + n) *
                                                                      10000000 / bytesPerSecond);
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(seq_.discontinuity);
        seq_.discontinuity = false;
        seq_.bytesOut += n;
        at += n;
        hr = output().deliver(sample);
        sample->Release();
    }
    // Runs after a failure too. The bytes of a sample that downstream refused were already
    // counted, so they leave the queue and are not sent again.
    seq_.outPending.erase(seq_.outPending.begin(), seq_.outPending.begin() + at);
    return hr;
}

HRESULT AudioCompressor::push(const BYTE* data, size_t bytes, bool end) {
    std::vector<BYTE>& toEncode = seq_.encodePending;
    // Bytes short of a block wait in convertPending or encodePending between calls. The end flag
    // reaches the converter first, so that what it still holds gets to the encoder before the
    // encoder finishes.
    if (seq_.convert) {
        seq_.convertPending.insert(seq_.convertPending.end(), data, data + bytes);
        if (!runStream(seq_.convert, seq_.convertPending, end, toEncode))
            return streamError(E_FAIL);
    } else {
        toEncode.insert(toEncode.end(), data, data + bytes);
    }
    if (!runStream(seq_.encode, toEncode, end, seq_.outPending)) return streamError(E_FAIL);
    return deliverPending(end);
}

HRESULT AudioCompressor::compress(IMediaSample* sample) {
    if (!seq_.encode) return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
    const LONG length = std::max<LONG>(sample->GetActualDataLength(), 0);
    // Only the first sample's start time is used; later times follow from the bytes made. haveBase
    // is set even when that sample has no time, so that a later one cannot shift the times in
    // mid-stream.
    if (!seq_.haveBase) {
        REFERENCE_TIME start = 0, stop = 0;
        if (SUCCEEDED(sample->GetTime(&start, &stop))) seq_.base = start;
        seq_.haveBase = true;
    }
    return push(data, static_cast<size_t>(length), false);
}

HRESULT AudioCompressor::drain() {
    if (!seq_.encode) return S_OK;
    return push(nullptr, 0, true);
}

void AudioCompressor::discard() {
    // What follows a flush is a new stream: the codecs start afresh and the times from its
    // first sample.
    closeStreams();
    // The formats and the chunk size in seq_ stay, as openStreams needs them to open the same
    // streams again. If that fails, encode stays null and compress answers VFW_E_WRONG_STATE.
    seq_.convertPending.clear();
    seq_.encodePending.clear();
    seq_.outPending.clear();
    seq_.haveBase = false;
    seq_.bytesOut = 0;
    seq_.discontinuity = true;
    openStreams();
}

// Takes a PCM type, which names the layout to encode from, or a type with the encoder's own tag,
// of which the channels and rate are used with 16 bits. target_ changes only after the last check,
// so a refused type leaves the old setting.
HRESULT AudioCompressor::setFormat(const AM_MEDIA_TYPE* type) {
    WAVEFORMATEX f{};
    if (!tag_ || !waveFormatOf(type, &f)) return VFW_E_INVALIDMEDIATYPE;
    Layout wanted;
    if (f.wFormatTag == WAVE_FORMAT_PCM) {
        if (!isPlainPcm(f)) return VFW_E_INVALIDMEDIATYPE;
        wanted = Layout{f.nChannels, f.nSamplesPerSec, f.wBitsPerSample};
    } else if (f.wFormatTag == tag_) {
        wanted = Layout{f.nChannels, f.nSamplesPerSec, 16};
    } else {
        return VFW_E_INVALIDMEDIATYPE;
    }
    const auto& offered = layouts();
    if (std::find(offered.begin(), offered.end(), wanted) == offered.end())
        return VFW_E_INVALIDMEDIATYPE;
    WAVEFORMATEX in{};
    // An input already connected must be convertible to the new target. One connected later is
    // tested by checkInputType.
    if (input().isConnected() && waveFormatOf(&input().connectionType(), &in)) {
        const WAVEFORMATEX middle = pcmFormat(wanted);
        const Layout own{in.nChannels, in.nSamplesPerSec, in.wBitsPerSample};
        if (!(own == wanted) && !streamOpens(&in, &middle)) return VFW_E_INVALIDMEDIATYPE;
    }
    target_ = wanted;
    return S_OK;
}

HRESULT AudioCompressor::getFormat(MediaTypeRecord* type) {
    if (output().isConnected()) return type->assign(&output().connectionType());
    if (!effectiveLayout().channels) return VFW_E_NOT_CONNECTED;
    HRESULT hr = outputType(0, type);
    // outputType reports a missing type with VFW_S_NO_MORE_ITEMS, which is a success code, so it
    // is turned into an error here.
    return hr == S_OK ? S_OK : VFW_E_NO_TYPES;
}

HRESULT AudioCompressor::capabilities(int* count, int* size) {
    *count = static_cast<int>(layouts().size());
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT AudioCompressor::streamCaps(int index, MediaTypeRecord* type, BYTE* caps) {
    const auto& offered = layouts();
    // A negative index becomes a huge unsigned value and ends the list just as one past the end
    // does.
    if (static_cast<size_t>(index) >= offered.size()) return S_FALSE;
    const Layout& l = offered[static_cast<size_t>(index)];
    // The entries are PCM layouts, not encoded formats; setFormat takes such a type back as the
    // target.
    const std::vector<BYTE> format = bytesOf(pcmFormat(l));
    const AM_MEDIA_TYPE t = audioType(MEDIASUBTYPE_PCM, format);
    HRESULT hr = type->assign(&t);
    if (FAILED(hr)) return hr;
    AUDIO_STREAM_CONFIG_CAPS c{};
    c.guid = MEDIATYPE_Audio;
    c.MinimumChannels = c.MaximumChannels = l.channels;
    c.ChannelsGranularity = 1;
    c.MinimumBitsPerSample = c.MaximumBitsPerSample = l.bits;
    c.BitsPerSampleGranularity = 8;
    c.MinimumSampleFrequency = c.MaximumSampleFrequency = l.rate;
    c.SampleFrequencyGranularity = 1;
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
}

void AudioCompressor::saveState(std::vector<BYTE>& out) {
    // The order must match the offsets loadState reads: version at 4, tag at 8, channels at 12,
    // rate at 16, bits at 20. Saving 0 channels stands for no target.
    out.assign(kStateMagic, kStateMagic + 4);
    putStateField(out, kStateVersion);
    putStateField(out, tag_);
    putStateField(out, target_.channels);
    putStateField(out, target_.rate);
    putStateField(out, target_.bits);
}

size_t AudioCompressor::stateSize() const {
    return kStateBytes;
}

HRESULT AudioCompressor::loadState(const BYTE* data, size_t size) {
    // The size is tested first so that every field can be read. A tag above 0xFFFF is refused
    // because the cast to WORD would turn it into another one, 0x10055 into 0x55.
    if (size != kStateBytes || std::memcmp(data, kStateMagic, 4) != 0 ||
        stateField(data + 4) != kStateVersion || stateField(data + 8) > 0xFFFF)
        return VFW_E_INVALID_FILE_FORMAT;
    // useCodec clears target_, so it has to run before the saved layout is stored; layouts() then
    // answers for this encoder.
    HRESULT hr = useCodec(static_cast<WORD>(stateField(data + 8)));
    if (FAILED(hr)) return hr;
    // Clamping stops an oversized count from wrapping into a valid one: 65,537 channels would be
    // cut to 1, but become 65,535, which matches no offered layout.
    const Layout saved{static_cast<WORD>(std::min<uint32_t>(stateField(data + 12), 0xFFFF)),
                       stateField(data + 16),
                       static_cast<WORD>(std::min<uint32_t>(stateField(data + 20), 0xFFFF))};
    if (saved.channels) {
        const auto& offered = layouts();
        if (std::find(offered.begin(), offered.end(), saved) == offered.end())
            return VFW_E_INVALID_FILE_FORMAT;
        target_ = saved;
    }
    return S_OK;
}

HRESULT createAudioCompressorFor(WORD tag, REFIID iid, void** out) {
    return createBoundCompressor<AudioCompressor>(tag, iid, out);
}

HRESULT createAudioCompressor(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<AudioCompressor>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_KrAudioCompressor, createAudioCompressor)
