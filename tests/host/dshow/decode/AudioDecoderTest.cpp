// The audio decoder between a source of packets and a sink: 16-bit sound as ffmpeg decodes it,
// times that follow the sound, flush, drain, a stereo output for many channels, damaged packets.
#include "DecodeTestSupport.h"
#include "filters/AudioDecoder.h"

#include <host/mmreg.h>
#include <host/uuids.h>

#include <algorithm>
#include <cmath>

using namespace decodetest;

namespace {

struct AudioCase {
    const char* name;
    const char* extension;
    int rate;
    int channels;
    std::vector<std::string> codec;
};

std::string fileOf(const AudioCase& c) {
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",  "sine=frequency=440:sample_rate=" + std::to_string(c.rate),
        "-t", "1",     "-ac", std::to_string(c.channels)};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    return makeFile(std::string(c.name) + "." + c.extension, args);
}

class AudioDecoderCodecs : public ::testing::TestWithParam<AudioCase> {};

// The sound is ffmpeg's decode of the same file, to within a step of rounding, and each
// sample's time is where the one before it ended.
TEST_P(AudioDecoderCodecs, DecodesTheSoundFfmpegDoesWithFollowingTimes) {
    const AudioCase& c = GetParam();
    expectSoundAsFfmpeg(fileOf(c), CLSID_KrAudioDecoder, c.rate, c.channels);
}

const AudioCase kAudioCases[] = {
    {"aac", "mp4", 44100, 2, {"-c:a", "aac", "-b:a", "64k"}},
    {"mp3", "mp3", 44100, 2, {"-c:a", "libmp3lame", "-b:a", "64k"}},
    {"mp2", "mp2", 44100, 2, {"-c:a", "mp2"}},
    {"vorbis", "ogg", 44100, 2, {"-c:a", "libvorbis"}},
    {"opus", "ogg", 48000, 2, {"-c:a", "libopus", "-b:a", "48k"}},
    {"flac", "flac", 44100, 1, {"-c:a", "flac"}},
    {"ac3", "ac3", 48000, 2, {"-c:a", "ac3"}},
    {"alaw", "wav", 8000, 1, {"-c:a", "pcm_alaw"}},
    {"ima_adpcm", "wav", 22050, 2, {"-c:a", "adpcm_ima_wav"}},
};

INSTANTIATE_TEST_SUITE_P(Codecs, AudioDecoderCodecs, ::testing::ValuesIn(kAudioCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Six channels go out as six, or in stereo for a renderer that takes no more.
TEST(AudioDecoder, ManyChannelsAlsoOfferedInStereo) {
    AudioCase c = {"ac3_6ch", "ac3", 48000, 6, {"-c:a", "ac3"}};
    std::string file = fileOf(c);
    ASSERT_FALSE(file.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, host::demux::StreamKind::Audio, &stream));
    Ref<IBaseFilter> decoder = createFilter(CLSID_KrAudioDecoder);
    {
        Chain chain(&stream.type, CLSID_KrAudioDecoder, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
        ASSERT_TRUE(chain.connected());
        EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(chain.sink.type().pbFormat)->nChannels, 6);
        // The second type offered is stereo.
        Ref<IPin> out = pinOf(chain.filter.get(), 1);
        Ref<IEnumMediaTypes> types;
        ASSERT_EQ(out->EnumMediaTypes(types.put()), S_OK);
        AM_MEDIA_TYPE* offered[2] = {};
        ULONG n = 0;
        ASSERT_EQ(types->Next(2, offered, &n), S_OK);
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(offered[1]->pbFormat)->nChannels, 2);
        // A stereo connection decodes into two channels.
        out->Disconnect();
        chain.sink.pin()->Disconnect();
        ASSERT_EQ(out->Connect(chain.sink.pin(), offered[1]), S_OK);
        destroyMediaType(offered[0]);
        destroyMediaType(offered[1]);
        chain.pause();
        ASSERT_EQ(chain.source.sendAll(stream.packets), S_OK);
        chain.source.endOfStream();
        std::vector<Received> got = chain.sink.received();
        ASSERT_FALSE(got.empty());
        size_t bytes = 0;
        for (auto& r : got) bytes += r.bytes.size();
        // About a second of stereo 16-bit sound.
        EXPECT_NEAR(static_cast<double>(bytes), 48000.0 * 4, 48000.0 * 4 * 0.1);
    }
}

// A seek: the sound after the flush starts at the new packets' time, marked as a discontinuity.
TEST(AudioDecoder, FlushStartsAgainAtTheNewPacketsTime) {
    std::string file = fileOf(kAudioCases[1]);
    ASSERT_FALSE(file.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, host::demux::StreamKind::Audio, &stream));
    Chain chain(&stream.type, CLSID_KrAudioDecoder, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    ASSERT_TRUE(chain.connected());
    chain.pause();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(chain.source.send(stream.packets[i]), S_OK);
    const size_t half = stream.packets.size() / 2;
    chain.source.flush(stream.packets[half].start);
    chain.sink.clear();
    ASSERT_EQ(chain.source.sendAll(stream.packets, half), S_OK);
    chain.source.endOfStream();
    std::vector<Received> got = chain.sink.received();
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got[0].discontinuity);
    ASSERT_TRUE(got[0].timed);
    EXPECT_EQ(got[0].start, stream.packets[half].start);
}

// Damaged packets: no crash, the stream goes on, and the intact packets after them decode.
TEST(AudioDecoder, DamagedPacketsAreSkippedAndTheStreamGoesOn) {
    for (const AudioCase& c : {kAudioCases[0], kAudioCases[1], kAudioCases[3], kAudioCases[5]}) {
        std::string file = fileOf(c);
        ASSERT_FALSE(file.empty());
        StreamPackets stream;
        ASSERT_TRUE(readStream(file, host::demux::StreamKind::Audio, &stream));
        std::vector<Packet> damaged = stream.packets;
        const size_t half = damaged.size() / 2;
        for (size_t i = 1; i < half; ++i) {
            std::vector<BYTE>& b = damaged[i].bytes;
            if (i % 3 == 0) {
                for (size_t j = 0; j < b.size(); j += 2) b[j] ^= 0x5A;
            } else if (i % 3 == 1) {
                b.resize(b.size() / 2);
            } else {
                std::fill(b.begin(), b.end(), 0xFF);
            }
        }
        Chain chain(&stream.type, CLSID_KrAudioDecoder, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
        ASSERT_TRUE(chain.connected()) << c.name;
        chain.pause();
        EXPECT_EQ(chain.source.sendAll(damaged), S_OK) << c.name;
        chain.source.endOfStream();
        EXPECT_EQ(chain.sink.ends(), 1) << c.name;
        std::vector<Received> got = chain.sink.received();
        ASSERT_FALSE(got.empty()) << c.name;
        // Sound after the damage reaches the end of the stream.
        EXPECT_GE(got.back().stop, stream.packets.back().start) << c.name;
    }
}

// Uncompressed sound is the sample converter's; the decoder refuses it.
TEST(AudioDecoder, RefusesPcm) {
    Ref<IBaseFilter> decoder = createFilter(CLSID_KrAudioDecoder);
    ASSERT_TRUE(decoder);
    Ref<IPin> in = pinOf(decoder.get(), 0);
    WAVEFORMATEX wf = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    MediaTypeRecord type;
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    type.cbFormat = sizeof wf;
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof wf));
    memcpy(type.pbFormat, &wf, sizeof wf);
    EXPECT_NE(in->QueryAccept(&type), S_OK);
    // A header that claims more extra bytes than the block holds.
    reinterpret_cast<WAVEFORMATEX*>(type.pbFormat)->wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    EXPECT_EQ(in->QueryAccept(&type), S_OK);
    reinterpret_cast<WAVEFORMATEX*>(type.pbFormat)->cbSize = 100;
    EXPECT_NE(in->QueryAccept(&type), S_OK);
}

}  // namespace

// The encoder's priming samples, which the demuxer times before 0, are decoded but not played:
// as much sound comes out as ffmpeg decodes, the first of it at time 0.
TEST(AudioDecoder, PrimingBeforeTimeZeroIsNotDelivered) {
    const AudioCase cases[] = {
        {"aac_priming", "mp4", 44100, 1, {"-c:a", "aac", "-b:a", "64k"}},
        {"mp3_priming", "mp3", 44100, 1, {"-c:a", "libmp3lame", "-b:a", "64k"}},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = fileOf(c);
        ASSERT_FALSE(file.empty());
        StreamPackets stream;
        ASSERT_TRUE(readStream(file, host::demux::StreamKind::Audio, &stream));
        Chain chain(&stream.type, CLSID_KrAudioDecoder, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
        ASSERT_TRUE(chain.connected());
        chain.pause();
        ASSERT_EQ(chain.source.sendAll(stream.packets), S_OK);
        chain.source.endOfStream();
        std::vector<Received> got = chain.sink.received();
        ASSERT_FALSE(got.empty());
        ASSERT_TRUE(got[0].timed);
        EXPECT_NEAR(static_cast<double>(got[0].start), 0.0, 10'000.0);
        size_t delivered = 0;
        for (const Received& r : got)
            if (r.timed && r.start >= 0) delivered += r.bytes.size() / 2;
        const size_t reference = referenceSound(file, 1).size();
        // Within one frame: the end's padding is not yet trimmed.
        EXPECT_NEAR(static_cast<double>(delivered), static_cast<double>(reference), 1152.0);
    }
}
