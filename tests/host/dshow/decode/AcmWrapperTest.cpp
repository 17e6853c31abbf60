// The ACM Wrapper over the host's audio codec manager: the wave formats it decodes, as ffmpeg
// decodes them, with following times; part blocks across samples; flush; the formats it leaves
// to the libavcodec decoder.
#include "DecodeTestSupport.h"

#include <host/uuids.h>

using namespace decodetest;

namespace {

struct AcmCase {
    const char* name;
    const char* extension;
    int rate;
    int channels;
    std::vector<std::string> codec;
};

std::string fileOf(const AcmCase& c) {
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",  "sine=frequency=440:sample_rate=" + std::to_string(c.rate),
        "-t", "1",     "-ac", std::to_string(c.channels)};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    return makeFile(std::string("acm_") + c.name + "." + c.extension, args);
}

const AcmCase kCases[] = {
    {"ima_adpcm", "wav", 22050, 2, {"-c:a", "adpcm_ima_wav"}},
    {"ms_adpcm", "wav", 22050, 1, {"-c:a", "adpcm_ms"}},
    {"alaw", "wav", 8000, 1, {"-c:a", "pcm_alaw"}},
    {"mulaw", "wav", 8000, 2, {"-c:a", "pcm_mulaw"}},
    {"mp3", "mp3", 44100, 2, {"-c:a", "libmp3lame", "-b:a", "64k"}},
};

class AcmWrapperFormats : public ::testing::TestWithParam<AcmCase> {};

TEST_P(AcmWrapperFormats, DecodesTheSoundFfmpegDoesWithFollowingTimes) {
    const AcmCase& c = GetParam();
    expectSoundAsFfmpeg(fileOf(c), CLSID_ACMWrapper, c.rate, c.channels);
}

INSTANTIATE_TEST_SUITE_P(Formats, AcmWrapperFormats, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Samples cut anywhere (not on block bounds): the part blocks wait for the rest, and the sound
// is the same as from whole packets.
TEST(AcmWrapper, PartBlocksWaitForTheirRest) {
    std::string file = fileOf(kCases[0]);
    ASSERT_FALSE(file.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, host::demux::StreamKind::Audio, &stream));
    std::vector<BYTE> all;
    for (const Packet& p : stream.packets) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    Chain chain(&stream.type, CLSID_ACMWrapper, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    ASSERT_TRUE(chain.connected());
    chain.pause();
    Packet first;
    first.hasStart = first.hasStop = true;
    first.start = 0;
    first.stop = 1;
    for (size_t at = 0; at < all.size(); at += 777) {
        Packet p = at == 0 ? first : Packet{};
        p.bytes.assign(all.begin() + static_cast<ptrdiff_t>(at),
                       all.begin() + static_cast<ptrdiff_t>(std::min(all.size(), at + 777)));
        ASSERT_EQ(chain.source.send(p), S_OK);
    }
    chain.source.endOfStream();
    std::vector<int16_t> ours = samplesOf(chain.sink.received());
    std::vector<int16_t> reference = referenceSound(file, 2);
    SoundMatch match = bestMatch(ours, reference, 2);
    EXPECT_EQ(match.skip, 0);
    EXPECT_LE(match.largest, 1);
    EXPECT_EQ(ours.size(), reference.size());
}

// After a flush the sound starts at the new packets' time.
TEST(AcmWrapper, FlushStartsAgainAtTheNewPacketsTime) {
    std::string file = fileOf(kCases[0]);
    ASSERT_FALSE(file.empty());
    StreamPackets stream;
    ASSERT_TRUE(readStream(file, host::demux::StreamKind::Audio, &stream));
    ASSERT_GT(stream.packets.size(), 4u);
    Chain chain(&stream.type, CLSID_ACMWrapper, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    ASSERT_TRUE(chain.connected());
    chain.pause();
    ASSERT_EQ(chain.source.send(stream.packets[0]), S_OK);
    const size_t half = stream.packets.size() / 2;
    chain.source.flush(stream.packets[half].start);
    chain.sink.clear();
    ASSERT_EQ(chain.source.sendAll(stream.packets, half), S_OK);
    chain.source.endOfStream();
    std::vector<Received> got = chain.sink.received();
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got[0].discontinuity);
    EXPECT_EQ(got[0].start, stream.packets[half].start);
}

// Formats the codec manager does not decode (AAC, Vorbis) and PCM are not the wrapper's.
TEST(AcmWrapper, LeavesOtherFormats) {
    std::string aac =
        makeFile("acm_aac.mp4", {"-f", "lavfi", "-i", "sine", "-t", "0.2", "-c:a", "aac"});
    std::string pcm = makeFile("acm_pcm.wav", {"-f", "lavfi", "-i", "sine", "-t", "0.2"});
    Ref<IBaseFilter> wrapper = createFilter(CLSID_ACMWrapper);
    ASSERT_TRUE(wrapper);
    Ref<IPin> in = pinOf(wrapper.get(), 0);
    for (const std::string& file : {aac, pcm}) {
        StreamPackets stream;
        ASSERT_TRUE(readStream(file, host::demux::StreamKind::Audio, &stream)) << file;
        EXPECT_NE(in->QueryAccept(&stream.type), S_OK) << file;
    }
}

}  // namespace
