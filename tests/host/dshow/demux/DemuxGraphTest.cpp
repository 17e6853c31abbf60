// Files of each container played by the filter graph: RenderFile chooses the file source by the
// file's first bytes, with the subtype that names the container, and the demultiplexer (or the
// AVI splitter) behind it; every stream reaches a renderer and the graph completes. Bytes held in
// memory, offered under one subtype after another as the memory loader does, render under the
// subtype of their container.
#include <host/vfwmsgs.h>

#include <fstream>
#include <iterator>

#include "DemuxFilterSupport.h"
#include "DemuxTestSupport.h"
#include "demux/ContainerSubtypes.h"
#include "filters/AvDemuxFilter.h"

namespace demuxtest {
namespace {

// Binary mode keeps the bytes as they are on disk. A path that does not open, such as the empty
// one Files gives when ffmpeg failed, yields an empty vector and no error.
std::vector<BYTE> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Widens char by char without decoding, so the path has to be plain ASCII to come out as the same
// name in UTF-16.
std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Plays to the end without a clock: EC_COMPLETE from every renderer.
void playGraphToCompletion(IGraphBuilder* graph) {
    query<IMediaFilter>(graph, IID_IMediaFilter)->SetSyncSource(nullptr);
    auto control = query<IMediaControl>(graph, IID_IMediaControl);
    auto events = query<IMediaEvent>(graph, IID_IMediaEvent);
    // Run may answer S_FALSE while filters are still changing state, so success is any result from
    // 0 up. A failure here returns from this helper and not from the test that called it.
    ASSERT_GE(control->Run(), 0);
    LONG code = 0;
    // The limit of 20 seconds turns a stream that never ends into a failed test instead of a hang.
    // These checks are EXPECT so that Stop is still reached.
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(control->Stop(), S_OK);
}

// Renderers first, so that they outlive the graph that holds them.
struct Graph {
    StreamRenderer renderers[2];
    Ref<IGraphBuilder> graph;

    // A constructor cannot use ASSERT, so a failed creation leaves graph null and the test has to
    // check it. renderersWanted may be at most 2, the size of the array.
    explicit Graph(int renderersWanted) {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.putVoid());
        if (!graph) return;
        // The renderers go in before anything is rendered: building a graph tries filters already
        // in it first, so the streams end in these counting renderers and not in default ones.
        for (int i = 0; i < renderersWanted; ++i)
            graph->AddFilter(renderers[i].filter(), i == 0 ? u"first" : u"second");
        // No clock: every sample renders as it comes, the test waits for nothing but the data.
        query<IMediaFilter>(graph.get(), IID_IMediaFilter)->SetSyncSource(nullptr);
    }
    // Runs before the members are released, so streaming has stopped by then even when a failed
    // ASSERT left the test early. After graph.reset() there is nothing to stop.
    ~Graph() {
        if (graph) query<IMediaControl>(graph.get(), IID_IMediaControl)->Stop();
    }
    // The filter of that class in the graph.
    Ref<IBaseFilter> filterOf(const CLSID& clsid) {
        // Needs a graph that was created. When no filter has the class, the result is a null Ref,
        // which the tests also use to show that a filter is absent.
        Ref<IEnumFilters> filters;
        graph->EnumFilters(filters.put());
        IBaseFilter* f = nullptr;
        // Next gives out a pointer with a reference added: a filter of another class is released
        // before the next step, while the match leaves with its reference in the returned Ref.
        while (filters->Next(1, &f, nullptr) == S_OK) {
            CLSID id{};
            f->GetClassID(&id);
            if (IsEqualCLSID(id, clsid)) return Ref<IBaseFilter>(f);
            f->Release();
        }
        return {};
    }
    void playToCompletion() { playGraphToCompletion(graph.get()); }
};

// The container is a name from containerCases(). The stream count sets both how many renderers the
// graph gets and how many must have received samples.
struct RenderCase {
    const char* container;
    const GUID* subtype;
    const CLSID* parser;
    int streams;
};

// The subtype follows the container and not the codec: mp4, mov and m4a share one. The AVI row is
// the one that expects the splitter instead of the demultiplexer.
const RenderCase kRenderCases[] = {
    {"mp4_h264_aac", &MEDIASUBTYPE_QTMovie, &CLSID_KrAvDemux, 2},
    {"mkv_mpeg4_opus", &MEDIASUBTYPE_KrMatroska, &CLSID_KrAvDemux, 2},
    {"mkv_hevc", &MEDIASUBTYPE_KrMatroska, &CLSID_KrAvDemux, 1},
    {"mov_prores", &MEDIASUBTYPE_QTMovie, &CLSID_KrAvDemux, 1},
    {"m4a_alac", &MEDIASUBTYPE_QTMovie, &CLSID_KrAvDemux, 1},
    {"mp3", &MEDIASUBTYPE_MPEG1Audio, &CLSID_KrAvDemux, 1},
    {"mpeg_ps", &MEDIASUBTYPE_MPEG1System, &CLSID_KrAvDemux, 2},
    {"mpeg_ts", &MEDIASUBTYPE_MPEG2_TRANSPORT, &CLSID_KrAvDemux, 2},
    {"wav_s16", &MEDIASUBTYPE_WAVE, &CLSID_KrAvDemux, 1},
    {"ogg_theora_vorbis", &MEDIASUBTYPE_KrOgg, &CLSID_KrAvDemux, 2},
    {"flac", &MEDIASUBTYPE_KrFlac, &CLSID_KrAvDemux, 1},
    {"avi_xvid_mp3", &MEDIASUBTYPE_Avi, &CLSID_AviSplitter, 2},
};

class DemuxGraphRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(DemuxGraphRender, RenderFilePlaysEveryStreamToCompletion) {
    const RenderCase& c = GetParam();
    const std::string path = Files::get().path(caseNamed(c.container));
    // An empty path means that ffmpeg could not make the file, which is reported here and not as a
    // rendering failure.
    ASSERT_FALSE(path.empty());
    Graph g(c.streams);
    ASSERT_TRUE(g.graph);
    ASSERT_EQ(g.graph->RenderFile(wide(path).c_str(), nullptr), S_OK);
    Ref<IBaseFilter> source = g.filterOf(CLSID_AsyncReader);
    ASSERT_TRUE(source);
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(findPin(source.get(), u"Output")->ConnectionMediaType(&type), S_OK);
    // ConnectionMediaType fills in a copy whose format block belongs to the caller. CoTaskMemFree
    // accepts null, so a type without a format needs no check.
    CoTaskMemFree(type.pbFormat);
    EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Stream));
    EXPECT_TRUE(IsEqualGUID(type.subtype, *c.subtype));
    EXPECT_TRUE(g.filterOf(*c.parser));
    g.playToCompletion();
    // A renderer can reach the end of its stream without having had a sample, so completion alone
    // would not show that data came through.
    for (int i = 0; i < c.streams; ++i) EXPECT_GT(g.renderers[i].rendered(), 0) << i;
}

// The container name becomes the end of the test's name, so it must be unique in the table and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Containers, DemuxGraphRender, ::testing::ValuesIn(kRenderCases),
                         [](const auto& info) { return std::string(info.param.container); });

TEST(DemuxGraph, FilesThatAreNoMediaFailToRenderAndLeaveNothing) {
    const std::string text = Files::get().scratch("words.mp4");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the graph opens the file.
    std::ofstream(text) << "not a movie at all, just some words\n";
    const std::string cut = Files::get().scratch("cut.mp4");
    auto bytes = bytesOf(Files::get().path(caseNamed("mp4_h264_aac")));
    // This case is made without faststart, so the index lies after the media data. The first third
    // keeps the opening bytes of an MP4 file but lacks the index that describes its streams.
    bytes.resize(bytes.size() / 3);
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    for (const std::string& path : {text, cut}) {
        SCOPED_TRACE(path);
        // A new graph for each file, so that a filter left behind by the first cannot be taken for
        // one of the second.
        Graph g(2);
        const HRESULT hr = g.graph->RenderFile(wide(path).c_str(), nullptr);
        EXPECT_EQ(hr, VFW_E_UNSUPPORTED_STREAM) << std::hex << hr;
        EXPECT_FALSE(g.filterOf(CLSID_AsyncReader));
        EXPECT_FALSE(g.filterOf(CLSID_KrAvDemux));
    }
}

// The subtypes the memory loader offers, in its order.
const GUID* const kTrialOrder[] = {
    &MEDIASUBTYPE_Avi,        &MEDIASUBTYPE_MPEG1System,  &MEDIASUBTYPE_MPEG1Audio,
    &MEDIASUBTYPE_MPEG1Video, &MEDIASUBTYPE_MPEG1VideoCD, &MEDIASUBTYPE_QTMovie,
    &MEDIASUBTYPE_WAVE,
};

struct TrialCase {
    const char* container;
    int subtype;  // index into kTrialOrder of the first that renders, -1 for none
    // Renderers put in the graph; they are there for a case that renders under no subtype too,
    // where nothing is played.
    int streams;
};

// The index counts the refusals before the match: mp4_h264_aac at 5 means that the subtypes 0 to 4
// must fail first. Matroska has no subtype in the list, so its bytes must be refused seven times.
const TrialCase kTrialCases[] = {
    {"avi_mjpeg_pcm", 0, 2}, {"mpeg_ps", 1, 2}, {"mp3", 2, 1},
    {"mp4_h264_aac", 5, 2},  {"wav_s16", 6, 1}, {"mkv_mpeg4_vorbis", -1, 2},
};

class DemuxGraphTrial : public ::testing::TestWithParam<TrialCase> {};

TEST_P(DemuxGraphTrial, BytesInMemoryRenderUnderTheSubtypeOfTheirContainerAndPlay) {
    const TrialCase& c = GetParam();
    const auto bytes = bytesOf(Files::get().path(caseNamed(c.container)));
    ASSERT_FALSE(bytes.empty());
    Graph g(c.streams);
    // Keeps the refused sources alive as well, at fixed addresses while the vector grows. It is
    // declared after the graph and would be destroyed before it, hence the explicit reset at the
    // end.
    std::vector<std::unique_ptr<BytesSource>> tried;
    int rendered = -1;
    for (int i = 0; i < static_cast<int>(std::size(kTrialOrder)) && rendered < 0; ++i) {
        tried.push_back(std::make_unique<BytesSource>(bytes, *kTrialOrder[i]));
        ASSERT_EQ(g.graph->AddFilter(tried.back()->filter(), nullptr), S_OK);
        // SUCCEEDED also lets through a partial rendering, in which some stream found no renderer;
        // the sample counts below catch that. A refused source is taken out before the next
        // subtype is tried.
        if (SUCCEEDED(g.graph->Render(tried.back()->pin())))
            rendered = i;
        else
            EXPECT_EQ(g.graph->RemoveFilter(tried.back()->filter()), S_OK);
    }
    EXPECT_EQ(rendered, c.subtype);
    if (rendered >= 0) {
        g.playToCompletion();
        for (int i = 0; i < c.streams; ++i) EXPECT_GT(g.renderers[i].rendered(), 0) << i;
    }
    // The graph goes before the sources it holds.
    g.graph.reset();
}

INSTANTIATE_TEST_SUITE_P(Containers, DemuxGraphTrial, ::testing::ValuesIn(kTrialCases),
                         [](const auto& info) { return std::string(info.param.container); });

TEST(DemuxGraph, TheAviSplitterReadsAviBytesWithNoFileAndRefusesOthers) {
    const auto avi = bytesOf(Files::get().path(caseNamed("avi_mjpeg_pcm")));
    const auto mp4 = bytesOf(Files::get().path(caseNamed("mp4_h264_aac")));
    struct Case {
        const std::vector<BYTE>* bytes;
        HRESULT expected;
        int outputs;
    };
    for (const Case& c : {Case{&avi, S_OK, 2}, Case{&mp4, VFW_E_INVALID_FILE_FORMAT, 0}}) {
        // Both inputs are offered as AVI, so the outcome depends on the bytes alone. The source
        // stands outside the inner block to outlive the splitter connected to it.
        BytesSource source(*c.bytes, MEDIASUBTYPE_Avi);
        {
            Ref<IBaseFilter> splitter = createFilter(CLSID_AviSplitter);
            ASSERT_TRUE(splitter);
            Ref<IPin> input = findPin(splitter.get(), u"input pin");
            ASSERT_TRUE(input);
            EXPECT_EQ(source.pin()->Connect(input.get(), nullptr), c.expected);
            Ref<IEnumPins> pins;
            splitter->EnumPins(pins.put());
            IPin* pin[4] = {};
            ULONG got = 0;
            // Room for four pins where at most three are expected, so one pin too many would show
            // in the count. A refused connection must leave the input pin alone: 1 + 0.
            pins->Next(4, pin, &got);
            for (ULONG i = 0; i < got; ++i) pin[i]->Release();
            EXPECT_EQ(static_cast<int>(got), 1 + c.outputs);
            // Disconnect frees one end of a connection, so the splitter's pin is let go here and
            // the source's pin after the block.
            input->Disconnect();
        }
        source.pin()->Disconnect();
    }
}

}  // namespace
}  // namespace demuxtest

namespace demuxtest {
namespace {

// Returns the pin with a reference the caller takes over, or null when there are too few. With
// skip 1 and outputs wanted on pins input, video, audio: the input fails the direction test and
// leaves skip alone, video lowers it to 0, audio is returned.
IPin* nthPin(IBaseFilter* filter, PIN_DIRECTION wanted, int skip) {
    Ref<IEnumPins> pins;
    filter->EnumPins(pins.put());
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == wanted && skip-- == 0) return pin;
        pin->Release();
    }
    return nullptr;
}

// A graph saved with the demultiplexer in it loads again (the source, the filter, its streams'
// connections by pin name and type) and plays to its end.
TEST(DemuxGraph, ASavedGraphLoadsAgainAndPlays) {
    const std::string path = Files::get().path(caseNamed("mkv_mpeg4_vorbis"));
    ASSERT_FALSE(path.empty());
    Ref<IStream> saved;
    // TRUE frees the memory block together with the last reference to the stream.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, saved.put()), S_OK);
    {
        // The first graph lives in this block, so it is gone before loading and the loaded graph
        // must build its own filters.
        Ref<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.putVoid()),
                  S_OK);
        Ref<IBaseFilter> source;
        ASSERT_EQ(graph->AddSourceFilter(wide(path).c_str(), u"source", source.put()), S_OK);
        Ref<IBaseFilter> demux = createFilter(CLSID_KrAvDemux);
        ASSERT_EQ(graph->AddFilter(demux.get(), u"demux"), S_OK);
        Ref<IPin> out(nthPin(source.get(), PINDIR_OUTPUT, 0));
        Ref<IPin> in(nthPin(demux.get(), PINDIR_INPUT, 0));
        // The output pins depend on the streams in the file, so the input is connected before the
        // loop below asks for them.
        ASSERT_EQ(graph->ConnectDirect(out.get(), in.get(), nullptr), S_OK);
        for (int i = 0; i < 2; ++i) {
            // Loading creates filters anew from their class ids, so the renderer must be one that
            // can be created by class, unlike the test's own StreamRenderer objects.
            Ref<IBaseFilter> renderer = createFilter(CLSID_NullRenderer);
            ASSERT_EQ(graph->AddFilter(renderer.get(), i ? u"audio" : u"video"), S_OK);
            Ref<IPin> stream(nthPin(demux.get(), PINDIR_OUTPUT, i));
            Ref<IPin> rendererIn(nthPin(renderer.get(), PINDIR_INPUT, 0));
            ASSERT_TRUE(stream && rendererIn);
            ASSERT_EQ(graph->ConnectDirect(stream.get(), rendererIn.get(), nullptr), S_OK);
        }
        ASSERT_EQ(query<IPersistStream>(graph.get(), IID_IPersistStream)->Save(saved.get(), TRUE),
                  S_OK);
    }
    // Saving leaves the position behind the last byte written, and Load reads from the current
    // position.
    LARGE_INTEGER zero{};
    saved->Seek(zero, STREAM_SEEK_SET, nullptr);
    Ref<IGraphBuilder> loaded;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               loaded.putVoid()),
              S_OK);
    ASSERT_EQ(query<IPersistStream>(loaded.get(), IID_IPersistStream)->Load(saved.get()), S_OK);
    playGraphToCompletion(loaded.get());
}

}  // namespace
}  // namespace demuxtest
