// The audio compressor filter, reached through the device enumerator: every listed encoder binds
// by its friendly name; the PCM capabilities it lists are the ones a save compares, SetFormat
// chooses one and refuses the rest; IMA ADPCM decodes back to the sound it was given.
#include "CompressTestFilters.h"
#include "CompressTestMedia.h"
#include "filters/AudioCompressor.h"

#include <gtest/gtest.h>
#include <host/mmreg.h>
#include <host/msacm.h>

#include <cmath>
#include <cstring>

using namespace compresstest;

namespace {

// Pushes the sound in tenths of a second and gives what came out, joined, and the samples.
std::vector<Received> compressSound(Chain& chain, const std::vector<int16_t>& sound, int channels,
                                    int rate) {
    // The chain must be paused before the first push, because a stopped source has no committed
    // buffers to hand out.
    EXPECT_EQ(chain.pause(), S_OK);
    // A step is a whole number of frames, so no push splits one: at 44100 Hz stereo it is 4410 * 2
    // = 8820 samples, or 17640 bytes, which fits the 65536-byte buffers the tests ask for. The
    // last push may be shorter.
    const size_t step = size_t(rate / 10) * channels;
    for (size_t at = 0, n = 0; at < sound.size(); at += step, ++n) {
        const size_t count = std::min(step, sound.size() - at);
        // Here at counts samples of all channels, so dividing by channels gives frames. Both times
        // come from the position in the stream, not from adding up durations, so rounding never
        // accumulates and each stop equals the next start. For at = 8820 in stereo at 44100 Hz,
        // frame 4410 starts at 1000000 units, a tenth of a second.
        const REFERENCE_TIME start = REFERENCE_TIME(at / channels) * 10000000 / rate;
        const REFERENCE_TIME stop = REFERENCE_TIME((at + count) / channels) * 10000000 / rate;
        EXPECT_EQ(chain.source().push(sound.data() + at, count * 2, start, stop), S_OK);
    }
    // The end of stream goes down while the filters still run, so that the encoder can give out
    // its tail. The sink keeps its samples after the stop, so they can be read last.
    EXPECT_EQ(chain.source().end(), S_OK);
    chain.stop();
    return chain.sink().samples();
}

// Decodes compressed bytes of the format back to 16-bit PCM with the audio codec manager.
std::vector<int16_t> decode(const std::vector<BYTE>& format, const std::vector<BYTE>& bytes) {
    // The vector holds the whole format block, including the extra bytes that follow WAVEFORMATEX
    // for a compressed format; the codec needs those to decode.
    const auto* in = reinterpret_cast<const WAVEFORMATEX*>(format.data());
    PcmType out(in->nChannels, in->nSamplesPerSec);
    HACMSTREAM stream = nullptr;
    // When no codec takes the format the result is empty, which fails the length checks of the
    // callers.
    if (acmStreamOpen(&stream, nullptr, const_cast<WAVEFORMATEX*>(in), &out.wave, nullptr, 0, 0,
                      0) != MMSYSERR_NOERROR)
        return {};
    DWORD room = 0;
    acmStreamSize(stream, static_cast<DWORD>(bytes.size()), &room, ACM_STREAMSIZEF_SOURCE);
    // The spare 64 KB leaves room for more output than the codec's estimate.
    std::vector<BYTE> pcm(room + 65536);
    // The stream header wants a writable source pointer, so the input is copied.
    std::vector<BYTE> src = bytes;
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = src.data();
    h.cbSrcLength = static_cast<DWORD>(src.size());
    h.pbDst = pcm.data();
    h.cbDstLength = static_cast<DWORD>(pcm.size());
    acmStreamPrepareHeader(stream, &h, 0);
    // The whole stream is converted in one call. The end flag asks the codec to give out what it
    // would otherwise hold back for a next call.
    acmStreamConvert(stream, &h, ACM_STREAMCONVERTF_END);
    acmStreamUnprepareHeader(stream, &h, 0);
    acmStreamClose(stream, 0);
    // The used length is in bytes and the output is 16-bit, so half of it is the sample count over
    // all channels.
    std::vector<int16_t> samples(h.cbDstLengthUsed / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
}

// Signal-to-noise ratio in decibels over the length both have in common: an error of 100 on
// samples of 1000 gives a ratio of 100, so 20 dB. Samples are compared index by index, so a delay
// counts as noise. Equal sounds give 200, and so does an empty one, which is why the tests check
// lengths as well.
double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& got) {
    const size_t n = std::min(reference.size(), got.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        signal += double(reference[i]) * reference[i];
        const double d = double(reference[i]) - got[i];
        noise += d * d;
    }
    return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

std::vector<BYTE> joined(const std::vector<Received>& samples) {
    std::vector<BYTE> out;
    for (const Received& r : samples) out.insert(out.end(), r.data.begin(), r.data.end());
    return out;
}

// Null when no listed encoder has this name, so each test asserts the filter before using it.
Ref<IBaseFilter> imaAdpcm() {
    return findCompressor("IMA ADPCM", CLSID_AudioCompressorCategory);
}

}  // namespace

TEST(AudioCompressorTest, EveryListedEncoderBindsAndEncodes) {
    const std::vector<std::string> names = compressorNames(CLSID_AudioCompressorCategory);
    ASSERT_GE(names.size(), 3u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Ref<IBaseFilter> filter = findCompressor(name, CLSID_AudioCompressorCategory);
        ASSERT_TRUE(filter);
        CLSID clsid{};
        EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
        // All encoders share one class id, so the class alone does not tell which encoder a filter
        // holds; the moniker it was bound from does.
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_KrAudioCompressor));
        Chain chain(filter.get());
        ASSERT_TRUE(chain.streamConfig());
        // The output pin of an audio encoder offers stream configuration but not the video
        // compression interface.
        EXPECT_FALSE(chain.videoCompression());
        // Its first capability is a layout it encodes.
        AM_MEDIA_TYPE* caps = nullptr;
        AUDIO_STREAM_CONFIG_CAPS info{};
        ASSERT_EQ(chain.streamConfig()->GetStreamCaps(0, &caps, reinterpret_cast<BYTE*>(&info)),
                  S_OK);
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(caps->pbFormat);
        // Channels and rate are copied out here because wave points into caps, which is freed on
        // the next line.
        PcmType pcm(wave->nChannels, wave->nSamplesPerSec);
        destroyMediaType(caps);
        ASSERT_EQ(chain.connectInput(&pcm.type, 65536), S_OK);
        ASSERT_EQ(chain.connectOutput(), S_OK);
        MediaTypeRecord out;
        ASSERT_EQ(chain.sink().ConnectionMediaType(&out), S_OK);
        const auto* encoded = reinterpret_cast<const WAVEFORMATEX*>(out.pbFormat);
        EXPECT_NE(encoded->wFormatTag, WAVE_FORMAT_PCM);
        // The subtype of a wave format carries the format tag in its first field, so the two must
        // agree.
        EXPECT_EQ(out.subtype.Data1, encoded->wFormatTag);
        const int rate = int(pcm.wave.nSamplesPerSec), channels = pcm.wave.nChannels;
        const std::vector<Received> got =
            compressSound(chain, tone(channels, rate, rate / 2), channels, rate);
        ASSERT_FALSE(got.empty());
        // The end of stream must reach the sink exactly once, not once per flushed sample.
        EXPECT_EQ(chain.sink().ends(), 1);
        for (const Received& r : got) EXPECT_TRUE(r.sync);
        // The format is taken from the finished connection, so the decoder gets exactly what a
        // downstream filter was told.
        const std::vector<BYTE> format(out.pbFormat, out.pbFormat + out.cbFormat);
        const std::vector<int16_t> back = decode(format, joined(got));
        // Half a second in, about half a second out (encoders pad their last frame).
        EXPECT_GT(back.size(), size_t(rate / 2 * channels) * 9 / 10);
    }
}

TEST(AudioCompressorTest, CapabilitiesAreThePcmLayoutsASaveCompares) {
    Ref<IBaseFilter> filter = imaAdpcm();
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    Ref<IAMStreamConfig> config = chain.streamConfig();
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    // A caller allocates this many bytes for each capability, so the size must match the structure
    // GetStreamCaps fills.
    EXPECT_EQ(size, int(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
    ASSERT_GT(count, 0);
    bool sawMono11k16 = false, sawStereo44k8 = false;
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        AUDIO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
        EXPECT_TRUE(IsEqualGUID(type->majortype, MEDIATYPE_Audio));
        EXPECT_TRUE(IsEqualGUID(type->formattype, FORMAT_WaveFormatEx));
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
        // Block align must follow from channels and bits: stereo 8-bit gives 2 * 8 / 8 = 2.
        EXPECT_EQ(w->nBlockAlign, w->nChannels * w->wBitsPerSample / 8);
        EXPECT_EQ(caps.MinimumChannels, w->nChannels);
        EXPECT_EQ(caps.MaximumSampleFrequency, w->nSamplesPerSec);
        // A block align of 2 means 16-bit when there is one channel, but 8-bit when there are two,
        // so these two lines look for different sample sizes.
        sawMono11k16 |= w->nChannels == 1 && w->nSamplesPerSec == 11025 && w->nBlockAlign == 2;
        sawStereo44k8 |= w->nChannels == 2 && w->nSamplesPerSec == 44100 && w->nBlockAlign == 2;
        // Each call allocates a new media type that the caller owns, so it is freed on every pass.
        destroyMediaType(type);
    }
    EXPECT_TRUE(sawMono11k16);
    EXPECT_TRUE(sawStereo44k8);
    AM_MEDIA_TYPE* type = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    // One past the last index ends an enumeration with S_FALSE, which is not a failure code. A
    // negative index and a null capability buffer are errors.
    EXPECT_EQ(config->GetStreamCaps(count, &type, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
    EXPECT_EQ(config->GetStreamCaps(-1, &type, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);
    EXPECT_EQ(config->GetStreamCaps(0, &type, nullptr), E_POINTER);
}

TEST(AudioCompressorTest, SetFormatChoosesACapabilityAndRefusesOthers) {
    Ref<IBaseFilter> filter = imaAdpcm();
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    Ref<IAMStreamConfig> config = chain.streamConfig();
    // The order of the cases matters: the checks after the loop expect the last accepted one, mono
    // 44100, to have survived the three refusals after it.
    struct Case {
        const char* what;
        WORD channels;
        DWORD rate;
        WORD bits;
        HRESULT result;
    } cases[] = {
        {"stereo 22050 16-bit", 2, 22050, 16, S_OK},
        {"mono 44100 8-bit", 1, 44100, 8, S_OK},
        {"three channels", 3, 22050, 16, VFW_E_INVALIDMEDIATYPE},
        {"an odd rate", 1, 12345, 16, VFW_E_INVALIDMEDIATYPE},
        {"24-bit", 1, 22050, 24, VFW_E_INVALIDMEDIATYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcmType pcm(c.channels, c.rate, c.bits);
        EXPECT_EQ(config->SetFormat(&pcm.type), c.result);
    }
    // The last accepted layout stands: the output is IMA ADPCM mono at 44100.
    AM_MEDIA_TYPE* format = nullptr;
    // SetFormat was given PCM layouts, but GetFormat answers with the compressed format the
    // encoder makes from the chosen one.
    ASSERT_EQ(config->GetFormat(&format), S_OK);
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(format->pbFormat);
    EXPECT_EQ(w->wFormatTag, WAVE_FORMAT_IMA_ADPCM);
    EXPECT_EQ(w->nChannels, 1);
    EXPECT_EQ(w->nSamplesPerSec, 44100u);
    // Another encoder's format is not this one's.
    auto* changed = reinterpret_cast<WAVEFORMATEX*>(format->pbFormat);
    // Only the tag changes and the rest stays a format the filter itself returned, so a refusal
    // can only come from the tag.
    changed->wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    EXPECT_EQ(config->SetFormat(format), VFW_E_INVALIDMEDIATYPE);
    destroyMediaType(format);
    EXPECT_EQ(config->SetFormat(nullptr), E_POINTER);
}

TEST(AudioCompressorTest, ImaAdpcmDecodesBackToTheSound) {
    Ref<IBaseFilter> filter = imaAdpcm();
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    // No layout is chosen here, so the encoder works on the layout of the input.
    PcmType pcm(1, 22050);
    ASSERT_EQ(chain.connectInput(&pcm.type, 65536), S_OK);
    ASSERT_EQ(chain.connectOutput(), S_OK);
    MediaTypeRecord out;
    ASSERT_EQ(chain.sink().ConnectionMediaType(&out), S_OK);
    const std::vector<int16_t> sound = tone(1, 22050, 22050);
    const std::vector<Received> got = compressSound(chain, sound, 1, 22050);
    ASSERT_FALSE(got.empty());
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(out.pbFormat);
    // Whole blocks in every sample, times counted from the first sample by the byte rate.
    REFERENCE_TIME expectedStart = 0;
    for (const Received& r : got) {
        // Each IMA ADPCM block starts with its own decoder state, so a sample cut inside a block
        // could not be decoded by itself.
        EXPECT_EQ(r.data.size() % w->nBlockAlign, 0u);
        EXPECT_EQ(r.start, expectedStart);
        // The next start is compared with the stop actually received, which allows any rounding of
        // the durations but no gap or overlap.
        expectedStart = r.stop;
    }
    const std::vector<BYTE> format(out.pbFormat, out.pbFormat + out.cbFormat);
    const std::vector<int16_t> back = decode(format, joined(got));
    // Nothing may be lost, and padding of the last block may add fewer than 2048 samples. This
    // stops the test on a short result, since snrDb would compare only the part that exists.
    ASSERT_GE(back.size(), sound.size());
    EXPECT_LT(back.size(), sound.size() + 2048);
    // Above 20 dB the error has less than a hundredth of the energy of the sound.
    EXPECT_GT(snrDb(sound, back), 20.0);
}

TEST(AudioCompressorTest, ChosenLayoutConvertsTheInputBeforeEncoding) {
    Ref<IBaseFilter> filter = imaAdpcm();
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    PcmType want(1, 22050);
    // The layout is chosen before anything is connected; the input below still connects as stereo
    // 44100, so the filter has to convert.
    ASSERT_EQ(chain.streamConfig()->SetFormat(&want.type), S_OK);
    PcmType pcm(2, 44100);
    ASSERT_EQ(chain.connectInput(&pcm.type, 65536), S_OK);
    ASSERT_EQ(chain.connectOutput(), S_OK);
    MediaTypeRecord out;
    ASSERT_EQ(chain.sink().ConnectionMediaType(&out), S_OK);
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(out.pbFormat);
    EXPECT_EQ(w->nChannels, 1);
    EXPECT_EQ(w->nSamplesPerSec, 22050u);
    const std::vector<Received> got = compressSound(chain, tone(2, 44100, 44100), 2, 44100);
    const std::vector<BYTE> format(out.pbFormat, out.pbFormat + out.cbFormat);
    const std::vector<int16_t> back = decode(format, joined(got));
    // One second at 22050 mono: the sound at half the rate, one channel.
    EXPECT_GT(back.size(), 22050u * 95 / 100);
    // The upper limit of 26146 shows that both conversions took place: dropping only the rate or
    // only a channel would leave about 44100 samples.
    EXPECT_LT(back.size(), 22050u + 4096);
    // The reference is generated directly at the target layout, so the converted sound must line
    // up with it sample by sample.
    const std::vector<int16_t> reference = tone(1, 22050, 22050);
    // The limit is lower than in the plain round trip because resampling adds its own error to
    // that of the encoder.
    EXPECT_GT(snrDb(reference, back), 10.0);
}

TEST(AudioCompressorTest, RefusesInputsThatAreNotPlainPcm) {
    struct Case {
        const char* what;
        // Each case damages one aspect of an otherwise valid mono 22050 16-bit type.
        void (*spoil)(PcmType&);
    } cases[] = {
        {"float",
         [](PcmType& t) {
             // Bits and block align are changed along with the tag, 1 * 32 / 8 = 4, so the format
             // is consistent and only the kind of sample is wrong.
             t.wave.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
             t.wave.wBitsPerSample = 32;
             t.wave.nBlockAlign = 4;
         }},
        {"compressed",
         [](PcmType& t) {
             t.wave.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
             t.type.subtype.Data1 = WAVE_FORMAT_IMA_ADPCM;
         }},
        {"video", [](PcmType& t) { t.type.majortype = MEDIATYPE_Video; }},
        {"wrong block align", [](PcmType& t) { t.wave.nBlockAlign = 3; }},
        {"no channels", [](PcmType& t) { t.wave.nChannels = 0; }},
        {"short format", [](PcmType& t) { t.type.cbFormat = 8; }},
    };
    // Every case gets a new filter and chain, so one refusal cannot influence the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<IBaseFilter> filter = imaAdpcm();
        ASSERT_TRUE(filter);
        Chain chain(filter.get());
        PcmType pcm(1, 22050);
        c.spoil(pcm);
        // The source pin compares only major type and subtype with its own copy of this type, so
        // it agrees to each case and the refusal comes from the compressor. Any failure code will
        // do.
        EXPECT_TRUE(FAILED(chain.connectInput(&pcm.type, 65536)));
    }
}

TEST(AudioCompressorTest, ChosenLayoutSurvivesSaveAndLoad) {
    Ref<IBaseFilter> filter = imaAdpcm();
    ASSERT_TRUE(filter);
    PcmType want(2, 11025);
    {
        // The inner scope takes the filter out of its graph before the save; filter keeps it
        // alive.
        Chain chain(filter.get());
        ASSERT_EQ(chain.streamConfig()->SetFormat(&want.type), S_OK);
    }
    Ref<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    ASSERT_EQ(query<IPersistStream>(filter.get(), IID_IPersistStream)->Save(stream.get(), TRUE),
              S_OK);
    Ref<IBaseFilter> copy;
    // The copy is created from the class id and not from a moniker, so both the encoder and the
    // layout it reports later must come from the stream.
    ASSERT_EQ(CoCreateInstance(CLSID_KrAudioCompressor, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IBaseFilter, copy.putVoid()),
              S_OK);
    LARGE_INTEGER zero{};
    // Saving leaves the stream position behind the written data, so it has to go back to the start
    // before loading.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(query<IPersistStream>(copy.get(), IID_IPersistStream)->Load(stream.get()), S_OK);
    Chain chain(copy.get());
    AM_MEDIA_TYPE* format = nullptr;
    ASSERT_EQ(chain.streamConfig()->GetFormat(&format), S_OK);
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(format->pbFormat);
    EXPECT_EQ(w->wFormatTag, WAVE_FORMAT_IMA_ADPCM);
    EXPECT_EQ(w->nChannels, 2);
    EXPECT_EQ(w->nSamplesPerSec, 11025u);
    destroyMediaType(format);
}

// A save sets the format on a compressor already connected to the multiplexer: the output is
// connected again with the encoder's format for the chosen layout.
TEST(AudioCompressorTest, SetFormatOnAConnectedOutputReconnectsIt) {
    Ref<IBaseFilter> filter = imaAdpcm();
    ASSERT_TRUE(filter);
    Chain chain(filter.get());
    PcmType pcm(2, 44100);
    ASSERT_EQ(chain.connectInput(&pcm.type, 65536), S_OK);
    ASSERT_EQ(chain.connectOutput(), S_OK);
    PcmType want(1, 11025);
    // Both pins are connected by now and the chain is still stopped.
    ASSERT_EQ(chain.streamConfig()->SetFormat(&want.type), S_OK);
    MediaTypeRecord out;
    // The type is read from the sink's side after SetFormat, so the new format must have reached
    // the other end of the connection.
    ASSERT_EQ(chain.sink().ConnectionMediaType(&out), S_OK);
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(out.pbFormat);
    EXPECT_EQ(w->wFormatTag, WAVE_FORMAT_IMA_ADPCM);
    EXPECT_EQ(w->nChannels, 1);
    EXPECT_EQ(w->nSamplesPerSec, 11025u);
    // The input connection keeps its stereo 44100 type, so the sound is still pushed in that
    // layout and converted inside.
    const std::vector<Received> got = compressSound(chain, tone(2, 44100, 44100), 2, 44100);
    const std::vector<BYTE> format(out.pbFormat, out.pbFormat + out.cbFormat);
    EXPECT_GT(decode(format, joined(got)).size(), 11025u * 95 / 100);
}
