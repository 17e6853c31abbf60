// The demultiplexer filter connected to bytes in memory and to sinks that record what it sends:
// its pins and their types, every packet as a sample with its times and flags, seeking, rate,
// end of stream on every pin, a stop that does not wait for a held delivery, and the refusals
// of bytes that are no media or not the container the subtype names.
#include <host/vfwmsgs.h>

#include <fstream>
#include <future>
#include <iterator>

#include "DemuxFilterSupport.h"
#include "DemuxTestSupport.h"
#include "demux/ContainerSubtypes.h"
#include "filters/AvDemuxFilter.h"

using host::demux::AvDemuxer;
using host::demux::DemuxPacket;
using host::demux::FileByteSource;

namespace demuxtest {
namespace {

std::vector<BYTE> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// A source, the demultiplexer and a sink on each of its outputs, connected directly.
struct Chain {
    BytesSource source;
    std::vector<std::unique_ptr<CollectSink>> sinks;
    Ref<IBaseFilter> demux;
    Ref<IPin> input;
    std::vector<Ref<IPin>> outputs;
    HRESULT connected = E_FAIL;

    Chain(std::vector<BYTE> bytes, const GUID& subtype) : source(std::move(bytes), subtype) {
        demux = createFilter(CLSID_KrAvDemux);
        if (!demux) return;
        input = findPin(demux.get(), u"Input");
        connected = source.pin()->Connect(input.get(), nullptr);
        if (FAILED(connected)) return;
        EXPECT_TRUE(connectSinks(demux.get(), &outputs, &sinks));
    }
    ~Chain() {
        stop();
        for (size_t i = 0; i < outputs.size(); ++i) {
            outputs[i]->Disconnect();
            sinks[i]->pin()->Disconnect();
        }
        outputs.clear();
        if (input) input->Disconnect();
        source.pin()->Disconnect();
    }
    // Downstream first, as the graph does.
    void run() {
        for (auto& sink : sinks) sink->filter()->Run(0);
        demux->Run(0);
    }
    void stop() {
        if (demux) demux->Stop();
        for (auto& sink : sinks) sink->filter()->Stop();
    }
    // Runs with every sink holding the first sample it gets; true once each holds one.
    bool runHeld() {
        for (auto& sink : sinks) sink->setHold(true);
        run();
        for (auto& sink : sinks)
            if (!sink->waitForHeld()) return false;
        return true;
    }
    bool waitForEnds(int n = 1) {
        for (auto& sink : sinks)
            if (!sink->waitForEnd(n)) return false;
        return true;
    }
    Ref<IMediaSeeking> seeking() {
        return query<IMediaSeeking>(outputs.at(0).get(), IID_IMediaSeeking);
    }
};

// What the demuxer itself reads from the file, per stream.
std::vector<std::vector<DemuxPacket>> packetsByStream(const std::string& path) {
    FileByteSource file(path);
    AvDemuxer demuxer;
    std::vector<std::vector<DemuxPacket>> out;
    if (demuxer.open(&file) != S_OK) return out;
    out.resize(demuxer.streams().size());
    for (DemuxPacket& p : readAll(demuxer))
        out[static_cast<size_t>(p.stream)].push_back(std::move(p));
    return out;
}

struct PlayCase {
    const char* container;
    const GUID* subtype;  // what the file types name it by
};

const PlayCase kPlayCases[] = {
    {"mp4_h264_aac", &MEDIASUBTYPE_QTMovie},    {"mkv_mpeg4_vorbis", &MEDIASUBTYPE_KrMatroska},
    {"mp3", &MEDIASUBTYPE_MPEG1Audio},          {"mpeg_ps", &MEDIASUBTYPE_MPEG1System},
    {"mpeg_ts", &MEDIASUBTYPE_MPEG2_TRANSPORT}, {"wav_s16", &MEDIASUBTYPE_WAVE},
    {"ogg_theora_vorbis", &MEDIASUBTYPE_KrOgg}, {"flac", &MEDIASUBTYPE_KrFlac},
};

class DemuxFilterPlay : public ::testing::TestWithParam<PlayCase> {
  protected:
    void SetUp() override {
        path_ = Files::get().path(caseNamed(GetParam().container));
        ASSERT_FALSE(path_.empty());
    }
    std::string path_;
};

TEST_P(DemuxFilterPlay, EveryPacketArrivesAsASampleWithItsTimesThenEndOfStream) {
    const auto expected = packetsByStream(path_);
    ASSERT_FALSE(expected.empty());
    Chain chain(fileBytes(path_), *GetParam().subtype);
    ASSERT_EQ(chain.connected, S_OK);
    ASSERT_EQ(chain.outputs.size(), expected.size());

    // Each pin offers the type the mapping gives its stream: the type decoders are written for.
    FileByteSource file(path_);
    AvDemuxer demuxer;
    ASSERT_EQ(demuxer.open(&file), S_OK);
    for (size_t i = 0; i < chain.outputs.size(); ++i) {
        AM_MEDIA_TYPE mapped{}, connected{};
        ASSERT_EQ(host::demux::mediaTypeFor(demuxer.streams()[i], &mapped), S_OK);
        ASSERT_EQ(chain.outputs[i]->ConnectionMediaType(&connected), S_OK);
        EXPECT_TRUE(IsEqualGUID(connected.majortype, mapped.majortype)) << i;
        EXPECT_TRUE(IsEqualGUID(connected.subtype, mapped.subtype)) << i;
        EXPECT_TRUE(IsEqualGUID(connected.formattype, mapped.formattype)) << i;
        ASSERT_EQ(connected.cbFormat, mapped.cbFormat) << i;
        EXPECT_EQ(memcmp(connected.pbFormat, mapped.pbFormat, mapped.cbFormat), 0) << i;
        host::demux::freeMediaType(&mapped);
        CoTaskMemFree(connected.pbFormat);
    }

    chain.run();
    ASSERT_TRUE(chain.waitForEnds());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto samples = chain.sinks[i]->samples();
        EXPECT_EQ(samples.size(), expected[i].size());
        for (size_t n = 0; n < std::min(samples.size(), expected[i].size()); ++n) {
            const DemuxPacket& p = expected[i][n];
            const SinkSample& s = samples[n];
            ASSERT_EQ(s.size, p.size()) << n;
            ASSERT_EQ(s.hasStart, p.hasStart) << n;
            if (p.hasStart) EXPECT_EQ(s.start, p.start) << n;
            ASSERT_EQ(s.hasStop, p.hasStop) << n;
            if (p.hasStop) EXPECT_EQ(s.stop, p.stop) << n;
            EXPECT_EQ(s.sync, p.keyFrame) << n;
            EXPECT_EQ(s.discontinuity, n == 0) << n;
            // Only what ends before the start (an encoder's priming) is preroll.
            const bool before = p.hasStop ? p.stop <= 0 : p.hasStart && p.start < 0;
            EXPECT_EQ(s.preroll, before) << n;
        }
        EXPECT_EQ(chain.sinks[i]->endOfStreams(), 1);
        const auto segments = chain.sinks[i]->segments();
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].start, 0);
        EXPECT_EQ(segments[0].rate, 1.0);
    }
    // Played again from the start after a stop, as the graph does after seeking to 0: the same
    // samples once more.
    chain.stop();
    for (auto& sink : chain.sinks) sink->clear();
    LONGLONG zero = 0;
    ASSERT_EQ(chain.seeking()->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning),
              S_OK);
    chain.run();
    ASSERT_TRUE(chain.waitForEnds());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto samples = chain.sinks[i]->samples();
        ASSERT_EQ(samples.size(), expected[i].size()) << i;
        for (size_t n = 0; n < samples.size(); ++n)
            EXPECT_EQ(samples[n].start, expected[i][n].start) << i << " " << n;
    }
}

TEST_P(DemuxFilterPlay, ASeekStartsEveryStreamAtOrBeforeThePositionAfterAFlush) {
    Chain chain(fileBytes(path_), *GetParam().subtype);
    ASSERT_EQ(chain.connected, S_OK);
    // The sinks hold the first sample, so that the seek comes while a delivery is held and the
    // file is far from read.
    for (auto& sink : chain.sinks) sink->setHold(true);
    chain.run();
    ASSERT_TRUE(chain.sinks[0]->waitForHeld());
    Ref<IMediaSeeking> seeking = chain.seeking();
    ASSERT_TRUE(seeking);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    ASSERT_GT(duration, 10'000'000 / 2);
    LONGLONG target = duration / 2, none = 0;
    // Nothing is recorded while held; the flush ends the held delivery unrecorded.
    for (auto& sink : chain.sinks) sink->clear();
    ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &none,
                                    AM_SEEKING_NoPositioning),
              S_OK);
    for (auto& sink : chain.sinks) sink->setHold(false);
    ASSERT_TRUE(chain.waitForEnds());
    LONGLONG current = -1, stop = -1;
    EXPECT_EQ(seeking->GetPositions(&current, &stop), S_OK);
    EXPECT_EQ(current, target);
    EXPECT_EQ(stop, duration);
    for (size_t i = 0; i < chain.sinks.size(); ++i) {
        SCOPED_TRACE(i);
        CollectSink& sink = *chain.sinks[i];
        EXPECT_GE(sink.flushes(), 1);
        const auto segments = sink.segments();
        ASSERT_FALSE(segments.empty());
        EXPECT_EQ(segments.back().start, target);
        const auto samples = sink.samples();
        ASSERT_FALSE(samples.empty());
        // The first sample after the seek starts at or before the position (times count from
        // it), is a discontinuity and a point a decoder starts from.
        size_t first = 0;
        while (first < samples.size() && !samples[first].hasStart) ++first;
        ASSERT_LT(first, samples.size());
        EXPECT_TRUE(samples[0].discontinuity);
        EXPECT_TRUE(samples[0].sync);
        // Video lands on its key frame; the other streams start where the container's data for
        // that place starts, which may be a packet's length later.
        AM_MEDIA_TYPE type{};
        ASSERT_EQ(chain.outputs[i]->ConnectionMediaType(&type), S_OK);
        CoTaskMemFree(type.pbFormat);
        if (IsEqualGUID(type.majortype, MEDIATYPE_Video))
            EXPECT_LE(samples[first].start, 0);
        else
            EXPECT_LE(samples[first].start, 1'000'000);
        // Nothing from before the key frame, and the position itself is reached.
        REFERENCE_TIME last = 0;
        for (const SinkSample& s : samples) {
            if (s.hasStart) EXPECT_GE(s.start, samples[first].start - 10'000'000);
            if (s.hasStart) last = std::max(last, s.start);
            if (s.hasStart && s.hasStop && s.stop <= 0) EXPECT_TRUE(s.preroll);
        }
        EXPECT_GT(last, 0);
    }
}

TEST_P(DemuxFilterPlay, ARateTimesTheSamplesReadAfterIt) {
    const auto expected = packetsByStream(path_);
    Chain chain(fileBytes(path_), *GetParam().subtype);
    ASSERT_EQ(chain.connected, S_OK);
    Ref<IMediaSeeking> seeking = chain.seeking();
    EXPECT_EQ(seeking->SetRate(0.0), E_INVALIDARG);
    EXPECT_EQ(seeking->SetRate(-1.0), E_INVALIDARG);
    ASSERT_EQ(seeking->SetRate(2.0), S_OK);
    double rate = 0;
    EXPECT_EQ(seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);
    chain.run();
    ASSERT_TRUE(chain.waitForEnds());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto samples = chain.sinks[i]->samples();
        ASSERT_EQ(samples.size(), expected[i].size()) << i;
        for (size_t n = 0; n < samples.size(); ++n)
            if (expected[i][n].hasStart) {
                EXPECT_NEAR(samples[n].start, expected[i][n].start / 2, 1) << i << " " << n;
            }
        EXPECT_EQ(chain.sinks[i]->segments().at(0).rate, 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, DemuxFilterPlay, ::testing::ValuesIn(kPlayCases),
                         [](const auto& info) { return std::string(info.param.container); });

TEST(DemuxFilter, AStopReturnsWhileADeliveryIsHeldDownstream) {
    const std::string path = Files::get().path(caseNamed("mp4_h264_aac"));
    ASSERT_FALSE(path.empty());
    Chain chain(fileBytes(path), MEDIASUBTYPE_QTMovie);
    ASSERT_EQ(chain.connected, S_OK);
    ASSERT_TRUE(chain.runHeld());
    // The demultiplexer alone stops, its peers still holding: the flush frees them.
    auto stopped = std::async(std::launch::async, [&] { return chain.demux->Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), S_OK);
    // And it plays again.
    for (auto& sink : chain.sinks) {
        sink->setHold(false);
        sink->clear();
    }
    chain.stop();
    chain.run();
    EXPECT_TRUE(chain.waitForEnds());
}

TEST(DemuxFilter, ARateSetWhileReadingComesDownstreamInANewSegment) {
    const std::string path = Files::get().path(caseNamed("mp4_h264_aac"));
    ASSERT_FALSE(path.empty());
    Chain chain(fileBytes(path), MEDIASUBTYPE_QTMovie);
    ASSERT_EQ(chain.connected, S_OK);
    ASSERT_TRUE(chain.runHeld());
    ASSERT_EQ(chain.seeking()->SetRate(2.0), S_OK);
    for (auto& sink : chain.sinks) sink->setHold(false);
    ASSERT_TRUE(chain.waitForEnds());
    for (auto& sink : chain.sinks) {
        const auto segments = sink->segments();
        ASSERT_GE(segments.size(), 2u);
        EXPECT_EQ(segments.front().rate, 1.0);
        EXPECT_EQ(segments.back().rate, 2.0);
    }
}

TEST(DemuxFilter, AStopPositionEndsEveryStreamThere) {
    const std::string path = Files::get().path(caseNamed("mkv_mpeg4_vorbis"));
    ASSERT_FALSE(path.empty());
    Chain chain(fileBytes(path), GUID_NULL);
    ASSERT_EQ(chain.connected, S_OK);
    LONGLONG start = 0, stop = 5'000'000;
    ASSERT_EQ(chain.seeking()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                            AM_SEEKING_AbsolutePositioning),
              S_OK);
    chain.run();
    ASSERT_TRUE(chain.waitForEnds());
    for (auto& sink : chain.sinks) {
        const auto samples = sink->samples();
        ASSERT_FALSE(samples.empty());
        for (const SinkSample& s : samples)
            if (s.hasStart) EXPECT_LT(s.start, stop);
        EXPECT_EQ(sink->segments().at(0).stop, stop);
    }
    // A stop before the start is refused.
    LONGLONG late = 8'000'000;
    EXPECT_EQ(chain.seeking()->SetPositions(&late, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning),
              E_INVALIDARG);
    EXPECT_EQ(chain.seeking()->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning),
              E_POINTER);
}

TEST(DemuxFilter, PositionsCountInFramesOfTheVideoWhenAsked) {
    const std::string path =
        Files::get().path(caseNamed("mkv_mpeg4_vorbis"));  // 10 frames a second
    ASSERT_FALSE(path.empty());
    Chain chain(fileBytes(path), GUID_NULL);
    ASSERT_EQ(chain.connected, S_OK);
    ASSERT_EQ(chain.outputs.size(), 2u);
    auto frames = chain.seeking();
    auto media = query<IMediaSeeking>(chain.outputs[1].get(), IID_IMediaSeeking);
    EXPECT_EQ(frames->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
    ASSERT_EQ(frames->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(frames->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(media->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK) << "each pin its own";
    LONGLONG duration = 0, mediaDuration = 0;
    ASSERT_EQ(frames->GetDuration(&duration), S_OK);
    ASSERT_EQ(media->GetDuration(&mediaDuration), S_OK);
    EXPECT_EQ(duration, mediaDuration / 1'000'000);
    LONGLONG converted = 0;
    EXPECT_EQ(frames->ConvertTimeFormat(&converted, &TIME_FORMAT_MEDIA_TIME, 5, nullptr), S_OK);
    EXPECT_EQ(converted, 5'000'000);
    EXPECT_EQ(frames->ConvertTimeFormat(&converted, nullptr, 5'999'999, &TIME_FORMAT_MEDIA_TIME),
              S_OK);
    EXPECT_EQ(converted, 5) << "the frame a time falls in";
    // A seek to frame 7 is one to its time, on every pin.
    LONGLONG seven = 7;
    ASSERT_EQ(frames->SetPositions(&seven, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime,
                                   nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(seven, 7);
    LONGLONG current = 0;
    EXPECT_EQ(media->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, 7'000'000);

    // Without video there are no frames to count.
    const std::string mp3 = Files::get().path(caseNamed("mp3"));
    Chain sound(fileBytes(mp3), GUID_NULL);
    ASSERT_EQ(sound.connected, S_OK);
    EXPECT_EQ(sound.seeking()->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
    EXPECT_EQ(sound.seeking()->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
}

TEST(DemuxFilter, AReadFailureEndsTheStreamsAndIsReported) {
    // Longer than what libavformat reads ahead while opening, so that streaming reads more.
    const std::string path = Files::get().scratch("long.wav");
    ASSERT_TRUE(vfwtest::ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=44100", "-t", "12", "-ac",
                                 "2", "-c:a", "pcm_s16le", path}));
    Chain chain(fileBytes(path), GUID_NULL);
    ASSERT_EQ(chain.connected, S_OK);
    EventGraph graph;
    ASSERT_EQ(chain.demux->JoinFilterGraph(&graph, u"demux"), S_OK);
    for (auto& sink : chain.sinks) sink->setHold(true);
    chain.run();
    ASSERT_TRUE(chain.sinks[0]->waitForHeld());
    chain.source.bytesPin().failReads = true;
    for (auto& sink : chain.sinks) sink->setHold(false);
    EXPECT_TRUE(chain.waitForEnds());
    EXPECT_TRUE(graph.waitFor(EC_ERRORABORT, 1));
    chain.stop();
    chain.demux->JoinFilterGraph(nullptr, nullptr);
}

// Bytes the filter must refuse at the connection, with the reason.
struct RefusalCase {
    const char* name;
    std::vector<BYTE> (*bytes)();
    const GUID* subtype;
    HRESULT expected;
};

std::vector<BYTE> textBytes() {
    const std::string text = "not a movie at all, just some words that go on for a while\n";
    std::vector<BYTE> out;
    for (int i = 0; i < 64; ++i) out.insert(out.end(), text.begin(), text.end());
    return out;
}
std::vector<BYTE> noBytes() {
    return {};
}
std::vector<BYTE> mp4Bytes() {
    return fileBytes(Files::get().path(caseNamed("mp4_h264_aac")));
}
// The index of this file comes after its data.
std::vector<BYTE> mp4WithoutIndex() {
    auto bytes = mp4Bytes();
    bytes.resize(bytes.size() / 2);
    return bytes;
}

const RefusalCase kRefusals[] = {
    {"text", textBytes, &GUID_NULL, VFW_E_INVALID_FILE_FORMAT},
    {"empty", noBytes, &GUID_NULL, VFW_E_FILE_TOO_SHORT},
    {"cut_before_its_index", mp4WithoutIndex, &GUID_NULL, VFW_E_FILE_TOO_SHORT},
    // Another container than the subtype names: the next parser or subtype is tried instead.
    {"mp4_as_wave", mp4Bytes, &MEDIASUBTYPE_WAVE, VFW_E_INVALID_FILE_FORMAT},
    {"mp4_as_avi", mp4Bytes, &MEDIASUBTYPE_Avi, VFW_E_INVALID_FILE_FORMAT},
    {"mp4_as_mpeg1_system", mp4Bytes, &MEDIASUBTYPE_MPEG1System, VFW_E_INVALID_FILE_FORMAT},
};

class DemuxFilterRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DemuxFilterRefusal, TheConnectionFailsWithTheReasonAndLeavesNoOutputs) {
    Chain chain(GetParam().bytes(), *GetParam().subtype);
    EXPECT_EQ(chain.connected, GetParam().expected) << std::hex << chain.connected;
    Ref<IPin> peer;
    EXPECT_EQ(chain.input->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
    Ref<IEnumPins> pins;
    ASSERT_EQ(chain.demux->EnumPins(pins.put()), S_OK);
    IPin* pin[4] = {};
    ULONG got = 0;
    pins->Next(4, pin, &got);
    for (ULONG i = 0; i < got; ++i) pin[i]->Release();
    EXPECT_EQ(got, 1u) << "only the input";
}

INSTANTIATE_TEST_SUITE_P(Bytes, DemuxFilterRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemuxFilter, DamagedFilesThatConnectPlayToTheirEnd) {
    for (const char* name : {"mp4_faststart", "mkv_mpeg4_opus", "mpeg_ts", "ogg_theora_vorbis"}) {
        SCOPED_TRACE(name);
        const auto whole = fileBytes(Files::get().path(caseNamed(name)));
        ASSERT_GT(whole.size(), 4096u);
        std::vector<std::vector<BYTE>> damaged;
        damaged.emplace_back(whole.begin(),
                             whole.begin() + static_cast<long>(whole.size() * 3 / 5));
        auto flipped = whole;
        for (size_t at = 2048; at < flipped.size(); at += 997) flipped[at] ^= 0x5A;
        damaged.push_back(flipped);
        for (auto& bytes : damaged) {
            Chain chain(bytes, GUID_NULL);
            if (FAILED(chain.connected)) continue;  // refused: also right, as long as nothing hangs
            chain.run();
            EXPECT_TRUE(chain.waitForEnds());
        }
    }
}

}  // namespace
}  // namespace demuxtest
