/*
 * Turns compressed audio packets into 16-bit PCM by running each one through a packet decoder and
 * a resampler. Type negotiation fixes the output rate at the stream's own and leaves the channel
 * count to the connection. receive opens the decoder on the first sample, then hands it packets;
 * each decoded frame comes back through convert, which resamples, trims sound before time 0 and
 * passes the rest to deliverSound. receive, endOfStream, endFlush and Stop share the decoder,
 * resampler and delivery state under streaming_. Stop closes the decoder, so the next run opens it
 * again from the types then connected.
 */
#include "filters/AudioDecoder.h"
#include "base/BufferAgreement.h"

#include "base/FilterCreate.h"

#include <host/comclass.h>
#include <host/mmreg.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

using host::codec::CodecSetup;

namespace {

// GUID_NULL as subtype registers the input for any audio; checkInputType makes the real choice.
const AMOVIESETUP_MEDIATYPE kAudio = {&MEDIATYPE_Audio, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"XForm In"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAudio},
    {const_cast<LPWSTR>(u"XForm Out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPcm}};

// Fills in a 16-bit PCM type. The format block comes from CoTaskMemAlloc because that is how a
// media type's pbFormat is owned and freed. For 48000 Hz stereo the block align is 4 and the byte
// rate 192000.
HRESULT pcmType(int rate, int channels, MediaTypeRecord* type) {
    type->reset();
    auto* wf = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (!wf) return E_OUTOFMEMORY;
    std::memset(wf, 0, sizeof *wf);
    wf->wFormatTag = WAVE_FORMAT_PCM;
    wf->nChannels = static_cast<WORD>(channels);
    wf->nSamplesPerSec = static_cast<DWORD>(rate);
    wf->wBitsPerSample = 16;
    wf->nBlockAlign = static_cast<WORD>(channels * 2);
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

// The 16-bit PCM format of an output type; null for anything else.
const WAVEFORMATEX* pcm16Of(const AM_MEDIA_TYPE* type) {
    // PCMWAVEFORMAT is the least size accepted, since plain PCM may come without the trailing
    // cbSize field; nothing here may therefore read cbSize.
    if (!type || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
        type->cbFormat < sizeof(PCMWAVEFORMAT))
        return nullptr;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    // Callers divide by nBlockAlign and size buffers from nChannels, so a non-null result
    // guarantees 1 to 8 channels and a block align of exactly two bytes per channel.
    if (wf->wFormatTag != WAVE_FORMAT_PCM || wf->wBitsPerSample != 16 || wf->nChannels == 0 ||
        wf->nChannels > 8 || wf->nBlockAlign != wf->nChannels * 2)
        return nullptr;
    return wf;
}

}  // namespace

const AMOVIESETUP_FILTER AudioDecoder::kSetup = {&CLSID_KrAudioDecoder, u"Audio Decoder",
                                                 MERIT_NORMAL - 0x100, 2, kPins};

AudioDecoder::AudioDecoder(IUnknown* outer) : TransformFilter(outer, CLSID_KrAudioDecoder) {}

AudioDecoder::~AudioDecoder() {
    swr_free(&resampler_);
}

const AMOVIESETUP_FILTER* AudioDecoder::setupData() {
    return &kSetup;
}

HRESULT AudioDecoder::checkInputType(const AM_MEDIA_TYPE* type) {
    CodecSetup setup;
    return host::codec::audioSetupFor(type, &setup) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Only the rate must match the stream. Any channel count pcm16Of allows is accepted, because
// convert mixes the decoded channels to the connected count.
HRESULT AudioDecoder::checkTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) {
    CodecSetup setup;
    const WAVEFORMATEX* wf = pcm16Of(output);
    if (!host::codec::audioSetupFor(input, &setup) || !wf ||
        static_cast<int>(wf->nSamplesPerSec) != setup.sampleRate)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT AudioDecoder::outputType(int position, MediaTypeRecord* type) {
    if (position < 0) return E_INVALIDARG;
    CodecSetup setup;
    if (!host::codec::audioSetupFor(&input().connectionType(), &setup)) return VFW_S_NO_MORE_ITEMS;
    // The stream's own channels (at most eight: the PCM formats the devices take), then stereo
    // for a renderer that takes no more.
    int own = setup.channels > 8 ? 8 : setup.channels;
    // A 5.1 stream offers six channels at position 0 and stereo at position 1; a mono or stereo
    // stream has position 0 alone.
    if (position == 0) return pcmType(setup.sampleRate, own, type);
    if (position == 1 && own > 2) return pcmType(setup.sampleRate, 2, type);
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT AudioDecoder::decideBufferSize(IMemAllocator* allocator,
                                       ALLOCATOR_PROPERTIES* requirements) {
    const WAVEFORMATEX* wf = pcm16Of(&output().connectionType());
    if (!wf) return E_UNEXPECTED;
    // A tenth of a second each, enough of them for the renderer to queue half a second ahead.
    LONG bytes = static_cast<LONG>(wf->nSamplesPerSec / 10) * wf->nBlockAlign;
    // 48000 Hz stereo gives 4800 * 4 = 19200 bytes. 8000 Hz mono would give 1600 and is raised to
    // 4096; the size is then cut to whole blocks, so 4096 becomes 4092 for six channels.
    if (bytes < 4096) bytes = 4096;
    ALLOCATOR_PROPERTIES wanted = {8, bytes - bytes % wf->nBlockAlign, 1, 0};
    return agreeBuffers(allocator, requirements, wanted, wf->nBlockAlign);
}

HRESULT AudioDecoder::transform(IMediaSample*, IMediaSample*) {
    // receive decodes: one packet may give no sound or more than one buffer holds.
    return E_UNEXPECTED;
}

// Drops the delivery state and the resampler with any sound it holds, so nothing from before a
// flush or stop reaches what follows. The next frame makes convert build a new resampler. Call
// with streaming_ held.
void AudioDecoder::forget() {
    delivery_.reset();
    if (resampler_) swr_free(&resampler_);
    fromFormat_ = -1;
}

HRESULT AudioDecoder::receive(IMediaSample* sample) {
    std::lock_guard<std::mutex> hold(streaming_);
    if (!output().isConnected()) return S_OK;
    // A failed open is remembered: later samples are refused without another try until Stop clears
    // failed_.
    if (failed_) return VFW_E_RUNTIME_ERROR;
    if (!opened_) {
        CodecSetup setup;
        const WAVEFORMATEX* wf = pcm16Of(&output().connectionType());
        if (!host::codec::audioSetupFor(&input().connectionType(), &setup) || !wf ||
            !decoder_.open(setup)) {
            failed_ = true;
            return VFW_E_RUNTIME_ERROR;
        }
        rate_ = static_cast<int>(wf->nSamplesPerSec);
        channels_ = wf->nChannels;
        delivery_.setFormat(rate_, channels_ * 2);
        opened_ = true;
    }
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT timed = sample->GetTime(&start, &stop);
    preroll_ = sample->IsPreroll() == S_OK;
    // GetTime succeeds with a code other than S_OK when only the start time is known, so the start
    // needs mere success but the stop needs S_OK. The callback runs convert for each frame, still
    // under streaming_.
    HRESULT hr = decoder_.decode(
        data, sample->GetActualDataLength(), SUCCEEDED(timed) ? &start : nullptr,
        timed == S_OK ? &stop : nullptr, [this](AVFrame* frame) { return convert(frame); });
    return FAILED(hr) ? hr : S_OK;
}

HRESULT AudioDecoder::convert(AVFrame* frame) {
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0) return S_OK;
    const int channels = frame->ch_layout.nb_channels;
    if (!resampler_ || frame->format != fromFormat_ || frame->sample_rate != fromRate_ ||
        channels != fromChannels_) {
        swr_free(&resampler_);
        AVChannelLayout in = {};
        // A frame may carry just a channel count; the default layout for that count then gives the
        // resampler speaker positions to mix from.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, channels);
        else
            av_channel_layout_copy(&in, &frame->ch_layout);
        AVChannelLayout out = {};
        av_channel_layout_default(&out, channels_);
        int err = swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_S16, rate_, &in,
                                      static_cast<AVSampleFormat>(frame->format),
                                      frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (err < 0 || swr_init(resampler_) < 0) {
            swr_free(&resampler_);
            return S_OK;  // this sound is lost, not the stream
        }
        fromFormat_ = frame->format;
        fromRate_ = frame->sample_rate;
        fromChannels_ = channels;
    }
    // An upper bound that includes samples the resampler still holds; the count really written is
    // made.
    int most = swr_get_out_samples(resampler_, frame->nb_samples);
    if (most <= 0) return S_OK;
    converted_.resize(static_cast<size_t>(most) * channels_ * 2);
    uint8_t* out[1] = {converted_.data()};
    int made = swr_convert(resampler_, out, most, const_cast<const uint8_t**>(frame->extended_data),
                           frame->nb_samples);
    if (made <= 0) return S_OK;
    // Sound before time 0 (the encoder's priming, or preroll before a seek point) was decoded
    // so the decoder could settle, but is not played: a frame wholly before it is dropped, one
    // across it is cut there.
    int skip = 0;
    // Times are in 100 ns units. At 48000 Hz, 1024 samples last 213333 units; a frame at -100000
    // loses its first 480 samples, and the other 544 are delivered from time 0.
    if (frame->pts != AV_NOPTS_VALUE && frame->pts < 0) {
        // Compared before scaling: a damaged time far before 0 must not overflow.
        const int64_t length = static_cast<int64_t>(made) * 10'000'000 / rate_;
        if (frame->pts <= -length) return S_OK;
        const int64_t before = (-frame->pts * rate_ + 5'000'000) / 10'000'000;
        // Rounding to the nearest sample can reach the whole frame: in that example a time of
        // -213330 also gives 1024, leaving nothing to deliver.
        if (before >= made) return S_OK;
        skip = static_cast<int>(before);
        delivery_.timeAt(0);
    } else if (frame->pts != AV_NOPTS_VALUE) {
        // Without a time stamp timeAt is not called, and the sound follows on from what was
        // delivered before.
        delivery_.timeAt(frame->pts);
    }
    const size_t block = static_cast<size_t>(channels_) * 2;
    return deliverSound(converted_.data() + skip * block, static_cast<size_t>(made - skip) * block);
}

HRESULT AudioDecoder::deliverSound(const uint8_t* bytes, size_t length) {
    return delivery_.deliver(output(), bytes, length, preroll_);
}

HRESULT AudioDecoder::endOfStream() {
    {
        std::lock_guard<std::mutex> hold(streaming_);
        if (opened_ && output().isConnected()) {
            // The decoder is drained first, since its last frames pass through convert and can
            // leave more sound in the resampler.
            decoder_.drain([this](AVFrame* frame) { return convert(frame); });
            // What the converter holds back when it changes the rate.
            if (resampler_) {
                int most = swr_get_out_samples(resampler_, 0);
                if (most > 0) {
                    converted_.resize(static_cast<size_t>(most) * channels_ * 2);
                    uint8_t* out[1] = {converted_.data()};
                    // Null input tells swr_convert to hand out its buffered samples.
                    int made = swr_convert(resampler_, out, most, nullptr, 0);
                    if (made > 0)
                        deliverSound(converted_.data(), static_cast<size_t>(made) * channels_ * 2);
                }
            }
        }
    }
    // The end is passed on after the drained sound, with streaming_ already released.
    return TransformFilter::endOfStream();
}

void AudioDecoder::endFlush() {
    std::lock_guard<std::mutex> hold(streaming_);
    // The decoder is emptied but stays open, so samples after the flush decode without a new
    // setup.
    decoder_.flush();
    forget();
}

STDMETHODIMP AudioDecoder::Stop() {
    // The base class stops without streaming_ held; taking the lock afterwards waits for a receive
    // in progress before the decoder is closed under it.
    HRESULT hr = TransformFilter::Stop();
    std::lock_guard<std::mutex> hold(streaming_);
    decoder_.close();
    opened_ = false;
    failed_ = false;
    forget();
    return hr;
}

HRESULT createAudioDecoder(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<AudioDecoder>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_KrAudioDecoder, createAudioDecoder)
