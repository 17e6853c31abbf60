// The decoders and converters as intelligent connection finds them: the filter graph's Connect
// from a stream's source pin to a renderer that takes only some formats puts the right filters
// between them, by their registered types and merits.
#include "DecodeTestSupport.h"
#include "filters/AudioDecoder.h"
#include "filters/SampleConverter.h"
#include "filters/VideoDecoder.h"

#include <host/amvideo.h>
#include <host/uuids.h>

using namespace decodetest;

namespace {

// The class ids of the graph's filters other than the test's own two.
std::vector<CLSID> insertedFilters(IGraphBuilder* graph) {
    std::vector<CLSID> out;
    Ref<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.put()))) return out;
    IBaseFilter* f = nullptr;
    while (filters->Next(1, &f, nullptr) == S_OK) {
        CLSID id = GUID_NULL;
        f->GetClassID(&id);
        if (!IsEqualGUID(id, GUID_NULL)) out.push_back(id);
        f->Release();
    }
    return out;
}

struct ConnectCase {
    const char* name;
    const char* file;
    std::vector<std::string> args;
    host::demux::StreamKind kind;
    std::function<bool(const AM_MEDIA_TYPE*)> renderer;  // what the renderer takes
    std::vector<const CLSID*> expected;                  // the filters put between
};

WORD videoBits(const AM_MEDIA_TYPE* t) {
    if (!IsEqualGUID(t->formattype, FORMAT_VideoInfo) || t->cbFormat < sizeof(VIDEOINFOHEADER))
        return 0;
    return reinterpret_cast<const VIDEOINFOHEADER*>(t->pbFormat)->bmiHeader.biBitCount;
}
WORD audioBits(const AM_MEDIA_TYPE* t) {
    if (!IsEqualGUID(t->formattype, FORMAT_WaveFormatEx) || t->cbFormat < sizeof(PCMWAVEFORMAT))
        return 0;
    return reinterpret_cast<const WAVEFORMATEX*>(t->pbFormat)->wBitsPerSample;
}
bool rgb32(const AM_MEDIA_TYPE* t) {
    return IsEqualGUID(t->subtype, MEDIASUBTYPE_RGB32) && videoBits(t) == 32;
}
bool rgb565(const AM_MEDIA_TYPE* t) {
    return IsEqualGUID(t->subtype, MEDIASUBTYPE_RGB565) && videoBits(t) == 16;
}
bool pcm16(const AM_MEDIA_TYPE* t) {
    return IsEqualGUID(t->subtype, MEDIASUBTYPE_PCM) && audioBits(t) == 16;
}
bool pcm16Stereo(const AM_MEDIA_TYPE* t) {
    return pcm16(t) && reinterpret_cast<const WAVEFORMATEX*>(t->pbFormat)->nChannels == 2;
}

const std::string kVideo = "testsrc=size=64x48:rate=25";
const std::string kTone = "sine=sample_rate=44100";

std::vector<ConnectCase> cases() {
    using K = host::demux::StreamKind;
    return {
        {"mp4_h264",
         "ic_h264.mp4",
         {"-f", "lavfi", "-i", kVideo, "-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
         K::Video,
         rgb32,
         {&CLSID_KrVideoDecoder}},
        // The AVI codes the codec manager has go to its decompressor.
        {"avi_xvid",
         "ic_xvid.avi",
         {"-f", "lavfi", "-i", kVideo, "-frames:v", "3", "-c:v", "mpeg4", "-vtag", "XVID"},
         K::Video,
         rgb32,
         {&CLSID_AVIDec}},
        // A format the decoder makes itself needs no converter.
        {"mp4_h264_rgb565",
         "ic_h264.mp4",
         {"-f", "lavfi", "-i", kVideo, "-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
         K::Video,
         rgb565,
         {&CLSID_KrVideoDecoder}},
        // One the codec manager's decompressor does not make (5-6-5) takes the converter too.
        {"avi_xvid_rgb565",
         "ic_xvid.avi",
         {"-f", "lavfi", "-i", kVideo, "-frames:v", "3", "-c:v", "mpeg4", "-vtag", "XVID"},
         K::Video,
         rgb565,
         {&CLSID_AVIDec, &CLSID_Colour}},
        // Uncompressed YUV goes through the colour converter.
        {"avi_yuy2",
         "ic_yuy2.avi",
         {"-f", "lavfi", "-i", kVideo, "-frames:v", "3", "-c:v", "rawvideo", "-pix_fmt", "yuyv422"},
         K::Video,
         rgb32,
         {&CLSID_Colour}},
        {"mp4_aac",
         "ic_aac.mp4",
         {"-f", "lavfi", "-i", kTone, "-t", "0.3", "-c:a", "aac"},
         K::Audio,
         pcm16,
         {&CLSID_KrAudioDecoder}},
        {"wav_ima_adpcm",
         "ic_ima.wav",
         {"-f", "lavfi", "-i", kTone, "-t", "0.3", "-c:a", "adpcm_ima_wav"},
         K::Audio,
         pcm16,
         {&CLSID_ACMWrapper}},
        // 24-bit six-channel sound to a renderer of 16-bit stereo.
        {"wav_s24_6ch",
         "ic_s24.wav",
         {"-f", "lavfi", "-i", kTone, "-t", "0.3", "-ac", "6", "-c:a", "pcm_s24le"},
         K::Audio,
         pcm16Stereo,
         {&CLSID_KrSampleConverter}},
    };
}

TEST(IntelligentConnect, PutsTheRightDecoderOrConverterBetween) {
    for (const ConnectCase& c : cases()) {
        std::string file = makeFile(c.file, c.args);
        ASSERT_FALSE(file.empty()) << c.name;
        StreamPackets stream;
        ASSERT_TRUE(readStream(file, c.kind, &stream)) << c.name;
        Ref<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.putVoid()),
                  S_OK);
        PacketSource source(&stream.type);
        const bool video = c.kind == host::demux::StreamKind::Video;
        Sink sink(video ? MEDIATYPE_Video : MEDIATYPE_Audio, GUID_NULL);
        sink.input().accepts = c.renderer;
        ASSERT_EQ(graph->AddFilter(source.filter(), u"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.filter(), u"Renderer"), S_OK);
        ASSERT_EQ(graph->Connect(source.pin(), sink.pin()), S_OK) << c.name;
        std::vector<CLSID> between = insertedFilters(graph.get());
        ASSERT_EQ(between.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < between.size(); ++i)
            EXPECT_TRUE(IsEqualGUID(between[i], *c.expected[i])) << c.name;
        EXPECT_TRUE(c.renderer(&sink.type())) << c.name;
        // Sound and pictures reach the renderer.
        Ref<IMediaFilter> control;
        graph->QueryInterface(IID_IMediaFilter, control.putVoid());
        ASSERT_TRUE(control);
        ASSERT_EQ(control->SetSyncSource(nullptr), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Pause()));
        EXPECT_EQ(source.sendAll(stream.packets), S_OK) << c.name;
        source.endOfStream();
        EXPECT_FALSE(sink.received().empty()) << c.name;
        EXPECT_EQ(sink.ends(), 1) << c.name;
        control->Stop();
        graph->RemoveFilter(source.filter());
        graph->RemoveFilter(sink.filter());
    }
}

}  // namespace
