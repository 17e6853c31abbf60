/*
 * Converts PCM and float audio from one sample format and channel count to another at the same
 * rate, passing each sample through a double in which full scale is 1.0. One helper parses a media
 * type into a small layout record, and type checks, buffer sizing and the conversion all start
 * from that record, so they agree on what a format means. The filter stores nothing between calls:
 * layouts are parsed again from the connected pins for each buffer. The conversion therefore
 * relies on the limits that negotiation set, above all the channel counts.
 */
#include "filters/SampleConverter.h"
#include "base/BufferAgreement.h"

#include "base/FilterCreate.h"

#include <host/comclass.h>
#include <host/mmreg.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The output pin is registered as PCM alone, though checkTransform also accepts a float type that
// downstream proposes.
const AMOVIESETUP_MEDIATYPE kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_MEDIATYPE kIn[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                     {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};
// The 2 and the 1 before the type pointers are the lengths of kIn and kPcm, and must change with
// them.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kIn},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPcm}};

// Bounds the output only. An input with more channels is still accepted, but must be mixed down to
// stereo or mono.
constexpr int kMaxChannels = 8;

struct PcmLayout {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    bool floating = false;
    int block = 0;  // bytes of one sample of every channel
};

// Leaves *out untouched on failure. The size test uses PCMWAVEFORMAT, which is WAVEFORMATEX
// without cbSize, so a plain PCM block lacking that field is accepted; cbSize is not read here.
bool layoutOf(const AM_MEDIA_TYPE* type, PcmLayout* out) {
    if (!type || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
        type->cbFormat < sizeof(PCMWAVEFORMAT))
        return false;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    PcmLayout l;
    l.rate = static_cast<int>(wf->nSamplesPerSec);
    l.channels = wf->nChannels;
    l.bits = wf->wBitsPerSample;
    WORD tag = wf->wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        // SubFormat lies beyond the plain header, so the block must be known to hold it before it
        // is read.
        if (type->cbFormat < sizeof(WAVEFORMATEXTENSIBLE)) return false;
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wf);
        if (IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
            tag = WAVE_FORMAT_PCM;
        else if (IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
            tag = WAVE_FORMAT_IEEE_FLOAT;
        else
            return false;
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT) {
        if (l.bits != 32 && l.bits != 64) return false;
        l.floating = true;
    } else if (tag != WAVE_FORMAT_PCM ||
               (l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32)) {
        return false;
    }
    // A rate too large for an int turns negative in the cast and is refused here. The limit of 64
    // channels is also the size of the values array in transform, so the two must change together.
    if (l.rate <= 0 || l.channels <= 0 || l.channels > 64) return false;
    l.block = l.channels * l.bits / 8;
    // Samples must be packed: 24-bit stereo has to state 2 * 24 / 8 = 6 bytes. transform steps
    // through the buffers by this figure.
    if (wf->nBlockAlign != l.block) return false;
    *out = l;
    return true;
}

// The format block comes from CoTaskMemAlloc because a media type's block is freed with
// CoTaskMemFree. When that allocation fails, the record is left reset.
HRESULT makeType(int rate, int channels, int bits, MediaTypeRecord* type) {
    type->reset();
    auto* wf = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (!wf) return E_OUTOFMEMORY;
    // Zeroing also sets cbSize to 0: no extra bytes follow the header.
    std::memset(wf, 0, sizeof *wf);
    wf->wFormatTag = WAVE_FORMAT_PCM;
    wf->nChannels = static_cast<WORD>(channels);
    wf->nSamplesPerSec = static_cast<DWORD>(rate);
    wf->wBitsPerSample = static_cast<WORD>(bits);
    wf->nBlockAlign = static_cast<WORD>(channels * bits / 8);
    // For 48000 Hz 16-bit stereo this is 48000 * 4 = 192000.
    wf->nAvgBytesPerSec = wf->nSamplesPerSec * wf->nBlockAlign;
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_PCM;
    type->formattype = FORMAT_WaveFormatEx;
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    type->lSampleSize = wf->nBlockAlign;
    type->pbFormat = reinterpret_cast<BYTE*>(wf);
    type->cbFormat = sizeof(WAVEFORMATEX);
    return S_OK;
}

// Integers are divided by a power of two, which a double holds exactly, so nothing is lost on the
// way in. 8-bit is unsigned around 128: 0 gives -1.0, 128 gives 0 and 255 gives 127 / 128. Float
// samples pass through unclamped.
double readSample(const PcmLayout& l, const uint8_t* p) {
    switch (l.bits) {
        case 8:
            return (static_cast<int>(p[0]) - 128) / 128.0;
        case 16:
            return static_cast<int16_t>(p[0] | (p[1] << 8)) / 32768.0;
        case 24: {
            // The three bytes fill the top of a 32-bit word, and the shift back down carries the
            // sign along: FF FF FF becomes 0xFFFFFF00, then -1.
            int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                             static_cast<uint32_t>(p[1]) << 16 |
                                             static_cast<uint32_t>(p[2]) << 24) >>
                        8;
            return v / 8388608.0;
        }
        case 32:
            if (l.floating) {
                float f;
                std::memcpy(&f, p, 4);
                return f;
            } else {
                int32_t v;
                std::memcpy(&v, p, 4);
                return v / 2147483648.0;
            }
        default: {
            double d;
            std::memcpy(&d, p, 8);
            return d;
        }
    }
}

int64_t toSteps(double v, double scale, int64_t low, int64_t high) {
    if (!(v == v)) return 0;  // NaN is silence
    double steps = std::nearbyint(v * scale);
    if (steps < static_cast<double>(low)) return low;
    if (steps > static_cast<double>(high)) return high;
    return static_cast<int64_t>(steps);
}

void writeSample(const PcmLayout& l, uint8_t* p, double v) {
    switch (l.bits) {
        case 8:
            // The signed step is moved up by 128 into 0 to 255, the inverse of readSample.
            p[0] = static_cast<uint8_t>(toSteps(v, 128.0, -128, 127) + 128);
            break;
        case 16: {
            int64_t s = toSteps(v, 32768.0, -32768, 32767);
            p[0] = static_cast<uint8_t>(s);
            p[1] = static_cast<uint8_t>(s >> 8);
            break;
        }
        case 24: {
            int64_t s = toSteps(v, 8388608.0, -8388608, 8388607);
            p[0] = static_cast<uint8_t>(s);
            p[1] = static_cast<uint8_t>(s >> 8);
            p[2] = static_cast<uint8_t>(s >> 16);
            break;
        }
        default:
            if (l.floating) {
                float f = static_cast<float>(v);
                std::memcpy(p, &f, 4);
            } else {
                // INT32_MAX is exact in a double, so the clamp holds 1.0 at 2147483647 and the
                // cast cannot overflow.
                int32_t s = static_cast<int32_t>(toSteps(v, 2147483648.0, INT32_MIN, INT32_MAX));
                std::memcpy(p, &s, 4);
            }
            break;
    }
}

}  // namespace

// Only when no renderer takes the stream as it is.
const AMOVIESETUP_FILTER SampleConverter::kSetup = {
    &CLSID_KrSampleConverter, u"Audio Sample Converter", MERIT_UNLIKELY, 2, kPins};

SampleConverter::SampleConverter(IUnknown* outer)
    : TransformFilter(outer, CLSID_KrSampleConverter) {}

const AMOVIESETUP_FILTER* SampleConverter::setupData() {
    return &kSetup;
}

HRESULT SampleConverter::checkInputType(const AM_MEDIA_TYPE* type) {
    PcmLayout l;
    return layoutOf(type, &l) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The output may keep the input's channel count, up to 8, or be mono or stereo. Six channels may
// become 6, 2 or 1, but not 4; ten may become 2 or 1, but not 10.
HRESULT SampleConverter::checkTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) {
    PcmLayout in, out;
    if (!layoutOf(input, &in) || !layoutOf(output, &out) || out.rate != in.rate ||
        out.channels > kMaxChannels || (out.channels != in.channels && out.channels > 2))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// The position indexes a list built afresh from the input, in order of preference. Stereo input
// offers 16-bit stereo, 16-bit mono, then 8-bit stereo; position 3 ends the list.
HRESULT SampleConverter::outputType(int position, MediaTypeRecord* type) {
    if (position < 0) return E_INVALIDARG;
    PcmLayout in;
    if (!layoutOf(&input().connectionType(), &in)) return VFW_S_NO_MORE_ITEMS;
    struct Choice {
        int channels;
        int bits;
    };
    std::vector<Choice> choices;
    if (in.channels <= kMaxChannels) choices.push_back({in.channels, 16});
    if (in.channels != 2) choices.push_back({2, 16});
    if (in.channels != 1) choices.push_back({1, 16});
    if (in.channels <= kMaxChannels) choices.push_back({in.channels, 8});
    if (position >= static_cast<int>(choices.size())) return VFW_S_NO_MORE_ITEMS;
    const Choice& c = choices[static_cast<size_t>(position)];
    return makeType(in.rate, c.channels, c.bits, type);
}

HRESULT SampleConverter::decideBufferSize(IMemAllocator* allocator,
                                          ALLOCATOR_PROPERTIES* requirements) {
    PcmLayout in, out;
    if (!layoutOf(&input().connectionType(), &in) || !layoutOf(&output().connectionType(), &out))
        return E_UNEXPECTED;
    // Each output holds what one input buffer becomes.
    ALLOCATOR_PROPERTIES upstream = {};
    // Stays zero when the input has no allocator or it reports no properties, which selects the
    // fallback size below.
    LONG inputBytes = 0;
    if (input().allocator() && SUCCEEDED(input().allocator()->GetProperties(&upstream)))
        inputBytes = upstream.cbBuffer;
    // A tenth of a second: 48000 Hz 16-bit stereo gives 4800 * 4 = 19200 bytes.
    if (inputBytes <= 0) inputBytes = in.rate / 10 * in.block;
    // The extra frame covers a division that is not even. 19200 bytes of 4-byte frames give 4801
    // frames, or 9602 bytes as 16-bit mono.
    int64_t bytes = (static_cast<int64_t>(inputBytes) / in.block + 1) * out.block;
    ALLOCATOR_PROPERTIES wanted = {upstream.cBuffers > 4 ? upstream.cBuffers : 4,
                                   static_cast<LONG>(bytes), 1, 0};
    return agreeBuffers(allocator, requirements, wanted, wanted.cbBuffer);
}

HRESULT SampleConverter::transform(IMediaSample* inSample, IMediaSample* outSample) {
    PcmLayout in, out;
    if (!layoutOf(&input().connectionType(), &in) || !layoutOf(&output().connectionType(), &out))
        return E_UNEXPECTED;
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    if (FAILED(inSample->GetPointer(&source)) || FAILED(outSample->GetPointer(&target)))
        return E_POINTER;
    // A part sample at the end is left out: it is no whole sample of every channel.
    const int64_t frames = inSample->GetActualDataLength() / in.block;
    // Tested before the first write, since the loop below does no bounds checks of its own.
    if (frames * out.block > outSample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    const int inBytes = in.bits / 8;
    const int outBytes = out.bits / 8;
    double values[64];
    for (int64_t f = 0; f < frames; ++f) {
        const uint8_t* from = source + f * in.block;
        for (int c = 0; c < in.channels; ++c) values[c] = readSample(in, from + c * inBytes);
        uint8_t* to = target + f * out.block;
        if (out.channels == in.channels) {
            for (int c = 0; c < out.channels; ++c) writeSample(out, to + c * outBytes, values[c]);
        } else if (out.channels == 1) {
            // Dividing by the channel count keeps the mix within full scale: 0.5 and -0.25 give
            // 0.125.
            double sum = 0;
            for (int c = 0; c < in.channels; ++c) sum += values[c];
            writeSample(out, to, sum / in.channels);
        } else if (in.channels == 1) {
            for (int c = 0; c < out.channels; ++c) writeSample(out, to + c * outBytes, values[0]);
        } else {
            // checkTransform leaves only stereo from three or more channels for this branch, so
            // values[0] and values[1] are both set.
            for (int c = 0; c < out.channels; ++c) writeSample(out, to + c * outBytes, values[c]);
        }
    }
    // An empty input gives a length of zero and still succeeds.
    outSample->SetActualDataLength(static_cast<LONG>(frames * out.block));
    return S_OK;
}

HRESULT createSampleConverter(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<SampleConverter>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_KrSampleConverter, createSampleConverter)
