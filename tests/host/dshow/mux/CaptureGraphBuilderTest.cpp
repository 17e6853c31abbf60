// The capture graph builder: the writing part of a graph from SetOutputFileName, streams of
// files routed into it by RenderStream, run to completion and read back; and the same graph
// saved, loaded into a fresh graph manager and run again.
#include "../compress/CompressTestFilters.h"
#include "MuxTestSupport.h"

#include <gtest/gtest.h>

using namespace muxtest;

namespace {

Ref<ICaptureGraphBuilder> makeBuilder() {
    Ref<ICaptureGraphBuilder> builder;
    CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER,
                     IID_ICaptureGraphBuilder, builder.putVoid());
    return builder;
}

Ref<IGraphBuilder> makeGraph() {
    Ref<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     graph.putVoid());
    return graph;
}

std::u16string wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

LONG runToCompletion(IGraphBuilder* graph) {
    auto control = query<IMediaControl>(graph, IID_IMediaControl);
    auto events = query<IMediaEvent>(graph, IID_IMediaEvent);
    if (FAILED(control->Run())) return -2;
    LONG code = -1;
    if (FAILED(events->WaitForCompletion(60000, &code))) code = -1;
    control->Stop();
    return code;
}

// A graph that writes the streams of `input` into `output`, as a save does.
struct RemuxGraph {
    Ref<IGraphBuilder> graph = makeGraph();
    Ref<ICaptureGraphBuilder> builder = makeBuilder();
    Ref<IBaseFilter> source;
    Ref<IBaseFilter> mux;
    Ref<IFileSourceFilter> fileSource;
    std::vector<HRESULT> routed;

    // With `calls` streams routed without a compressor.
    RemuxGraph(const std::string& input, const std::string& output, int calls = 0) {
        EXPECT_EQ(S_OK, graph->AddSourceFilter(wide(input).c_str(), u"source", source.put()));
        EXPECT_EQ(S_OK, builder->SetFiltergraph(graph.get()));
        EXPECT_EQ(S_OK, builder->SetOutputFileName(&MEDIASUBTYPE_Avi, wide(output).c_str(),
                                                   mux.put(), nullptr));
        fileSource = query<IFileSourceFilter>(source.get(), IID_IFileSourceFilter);
        for (int i = 0; i < calls; ++i) routed.push_back(render(nullptr));
    }
    HRESULT render(IBaseFilter* compressor) {
        return builder->RenderStream(nullptr, fileSource.get(), compressor, mux.get());
    }
};

void expectSameStreams(const std::string& expected, const std::string& actual) {
    auto want = readWithHost(expected);
    auto got = readWithHost(actual);
    ASSERT_EQ(want.size(), got.size());
    for (size_t s = 0; s < want.size(); ++s) {
        EXPECT_EQ(want[s].type, got[s].type) << "stream " << s;
        EXPECT_EQ(want[s].length, got[s].length) << "stream " << s;
        ASSERT_EQ(want[s].samples.size(), got[s].samples.size()) << "stream " << s;
        for (size_t n = 0; n < want[s].samples.size(); ++n)
            ASSERT_EQ(want[s].samples[n], got[s].samples[n]) << "stream " << s << " sample " << n;
    }
}

// A movie of the library's AVI writer: 64 x 48 24-bit frames at 10 a second and 8 kHz sound.
bool writeLibraryMovie(const std::string& path, int frames) {
    testmovie::MovieShape shape;
    shape.frames = frames;
    shape.width = 64;
    shape.height = 48;
    shape.bitCount = 24;
    shape.audioRate = 8000;
    return testmovie::write(path, shape);
}

TEST(CaptureGraphBuilder, SetsUpTheWritingPartOfAGraph) {
    auto builder = makeBuilder();
    ASSERT_TRUE(builder);
    // Without a graph given, it makes its own.
    Ref<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, builder->GetFiltergraph(graph.put()));
    ASSERT_TRUE(graph);
    EXPECT_EQ(E_UNEXPECTED, builder->SetFiltergraph(makeGraph().get()));

    Ref<IBaseFilter> mux;
    Ref<IFileSinkFilter> sink;
    EXPECT_EQ(E_INVALIDARG,
              builder->SetOutputFileName(&MEDIASUBTYPE_WAVE, u"/tmp/x.wav", mux.put(), nullptr));
    EXPECT_EQ(E_POINTER,
              builder->SetOutputFileName(&MEDIASUBTYPE_Avi, nullptr, mux.put(), nullptr));
    EXPECT_EQ(E_POINTER, builder->SetOutputFileName(nullptr, u"/tmp/x.avi", mux.put(), nullptr));
    ASSERT_EQ(S_OK,
              builder->SetOutputFileName(&MEDIASUBTYPE_Avi, u"/tmp/x.avi", mux.put(), sink.put()));
    CLSID id{};
    mux->GetClassID(&id);
    EXPECT_TRUE(IsEqualGUID(CLSID_AviDest, id));
    LPOLESTR name = nullptr;
    ASSERT_EQ(S_OK, sink->GetCurFile(&name, nullptr));
    EXPECT_EQ(std::u16string(u"/tmp/x.avi"), std::u16string(name));
    CoTaskMemFree(name);
    // The multiplexer's output already goes to the writer.
    Ref<IPin> peer;
    EXPECT_EQ(S_OK, findPin(mux.get(), u"AVI Out")->ConnectedTo(peer.put()));
    // FindInterface reaches the writer from the multiplexer.
    Ref<IFileSinkFilter> found;
    EXPECT_EQ(S_OK,
              builder->FindInterface(nullptr, mux.get(), IID_IFileSinkFilter, found.putVoid()));
    Ref<IAsyncReader> none;
    EXPECT_EQ(E_NOINTERFACE,
              builder->FindInterface(nullptr, mux.get(), IID_IAsyncReader, none.putVoid()));
    EXPECT_EQ(E_NOTIMPL, builder->AllocCapFile(u"/tmp/x.avi", 1000));
    EXPECT_EQ(E_NOTIMPL, builder->CopyCaptureFile(nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(E_POINTER, builder->RenderStream(nullptr, nullptr, nullptr, mux.get()));
}

TEST(CaptureGraphBuilder, RemuxesAMovieOfTheLibrary) {
    SKIP_WITHOUT_FFMPEG();
    testmovie::ScratchFile in("builder-in.avi");
    testmovie::ScratchFile out("builder-out.avi");
    ASSERT_TRUE(writeLibraryMovie(in.path, 20));
    // Each call takes one stream; a third finds none left.
    RemuxGraph g(in.path, out.path, 3);
    EXPECT_EQ(S_OK, g.routed[0]);
    EXPECT_EQ(S_OK, g.routed[1]);
    EXPECT_TRUE(FAILED(g.routed[2]));
    // The graph's length is the longest input's, through the multiplexer.
    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, query<IMediaSeeking>(g.graph.get(), IID_IMediaSeeking)->GetDuration(&duration));
    EXPECT_EQ(2 * 10000000LL, duration);
    ASSERT_EQ(EC_COMPLETE, runToCompletion(g.graph.get()));
    // The graph's position is how far the file was written, not how long the copy took.
    LONGLONG position = 0;
    ASSERT_EQ(
        S_OK,
        query<IMediaSeeking>(g.graph.get(), IID_IMediaSeeking)->GetCurrentPosition(&position));
    EXPECT_EQ(duration, position);

    auto probed = vfwtest::ffprobeStreams(out.path, true);
    ASSERT_EQ(2u, probed.size());
    EXPECT_EQ("rawvideo", probed[0]["codec_name"]);
    EXPECT_EQ("20", probed[0]["nb_read_packets"]);
    EXPECT_NEAR(2.0, std::stod(probed[0]["duration"]), 0.01);
    EXPECT_EQ("pcm_s16le", probed[1]["codec_name"]);
    // Samples, from the stream header's length.
    EXPECT_EQ("16000", probed[1]["nb_frames"]);
    expectSameStreams(in.path, out.path);
}

// A pass-through filter stands in for a compressor: the video stream goes through it, and the
// audio stream, asked for next without one, goes as it is.
TEST(CaptureGraphBuilder, RoutesTheVideoStreamThroughTheCompressorGiven) {
    SKIP_WITHOUT_FFMPEG();
    testmovie::ScratchFile in("builder-through-in.avi");
    testmovie::ScratchFile out("builder-through-out.avi");
    ASSERT_TRUE(writeLibraryMovie(in.path, 10));
    RemuxGraph g(in.path, out.path);
    auto tee = createFilter(CLSID_InfTee);
    ASSERT_EQ(S_OK, g.render(tee.get()));
    // The compressor joined the graph and takes the video.
    FILTER_INFO info{};
    ASSERT_EQ(S_OK, tee->QueryFilterInfo(&info));
    EXPECT_EQ(static_cast<IFilterGraph*>(g.graph.get()), info.pGraph);
    if (info.pGraph) info.pGraph->Release();
    Ref<IPin> upstream;
    ASSERT_EQ(S_OK, findPin(tee.get(), u"Input")->ConnectedTo(upstream.put()));
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(S_OK, upstream->ConnectionMediaType(&type));
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, type.majortype));
    CoTaskMemFree(type.pbFormat);
    // Used up, it takes no second stream; the audio goes without it.
    EXPECT_TRUE(FAILED(g.render(tee.get())));
    ASSERT_EQ(S_OK, g.render(nullptr));
    ASSERT_EQ(EC_COMPLETE, runToCompletion(g.graph.get()));
    expectSameStreams(in.path, out.path);
}

TEST(CaptureGraphBuilder, TranscodesTheVideoThroughACompressorOfTheDeviceEnumerator) {
    SKIP_WITHOUT_FFMPEG();
    testmovie::ScratchFile in("builder-mjpeg-in.avi");
    testmovie::ScratchFile out("builder-mjpeg-transcoded.avi");
    ASSERT_TRUE(writeLibraryMovie(in.path, 10));
    auto compressor = compresstest::findCompressor("Motion JPEG", CLSID_VideoCompressorCategory);
    ASSERT_TRUE(compressor);
    RemuxGraph g(in.path, out.path);
    ASSERT_EQ(S_OK, g.render(compressor.get()));
    ASSERT_EQ(S_OK, g.render(nullptr));
    ASSERT_EQ(EC_COMPLETE, runToCompletion(g.graph.get()));
    auto probed = vfwtest::ffprobeStreams(out.path, true);
    ASSERT_EQ(2u, probed.size());
    EXPECT_EQ("mjpeg", probed[0]["codec_name"]);
    EXPECT_EQ("10", probed[0]["nb_read_packets"]);
    EXPECT_EQ("pcm_s16le", probed[1]["codec_name"]);
    // The frames decode to the movie's colours, within what JPEG keeps.
    const std::string pictures = vfwtest::ffmpegDecode(out.path, "0:v:0", "rgb24", true);
    ASSERT_EQ(size_t{10} * 64 * 48 * 3, pictures.size());
    for (int frame = 0; frame < 10; ++frame) {
        const DWORD colour = testmovie::colourOf(frame);
        const auto* centre = reinterpret_cast<const uint8_t*>(pictures.data()) +
                             (size_t(frame) * 64 * 48 + 24 * 64 + 32) * 3;
        EXPECT_NEAR(int(colour >> 16 & 0xFF), centre[0], 12) << "frame " << frame;
        EXPECT_NEAR(int(colour >> 8 & 0xFF), centre[1], 12) << "frame " << frame;
        EXPECT_NEAR(int(colour & 0xFF), centre[2], 12) << "frame " << frame;
    }
}

// An MPEG-4 movie saved through Motion JPEG: the decompressor hands the compressor its own 4:2:0
// pictures, no RGB between them, and the file holds what ffmpeg's own transcoding at the
// compressor's quantiser (7 for its default quality) holds: full-range 4:2:0 JPEG frames that
// decode to the same pictures.
TEST(CaptureGraphBuilder, SavesMpeg4ThroughMjpegWithYuvBetweenDecoderAndCompressor) {
    SKIP_WITHOUT_FFMPEG();
    testmovie::ScratchFile in("builder-mpeg4-in.avi");
    testmovie::ScratchFile out("builder-mpeg4-mjpeg.avi");
    testmovie::ScratchFile theirs("builder-mpeg4-ffmpeg.avi");
    ASSERT_TRUE(vfwtest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v",
                                 "10", "-c:v", "mpeg4", "-q:v", "3", in.path}));
    ASSERT_TRUE(vfwtest::ffmpeg({"-i", in.path, "-c:v", "mjpeg", "-q:v", "7", theirs.path}));
    auto compressor = compresstest::findCompressor("Motion JPEG", CLSID_VideoCompressorCategory);
    ASSERT_TRUE(compressor);
    RemuxGraph g(in.path, out.path);
    ASSERT_EQ(S_OK, g.render(compressor.get()));
    Ref<IPin> upstream;
    ASSERT_EQ(S_OK, findPin(compressor.get(), u"In")->ConnectedTo(upstream.put()));
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(S_OK, upstream->ConnectionMediaType(&type));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_I420, type.subtype));
    CoTaskMemFree(type.pbFormat);
    PIN_INFO pin{};
    ASSERT_EQ(S_OK, upstream->QueryPinInfo(&pin));
    CLSID decoder{};
    ASSERT_TRUE(pin.pFilter);
    EXPECT_EQ(S_OK, pin.pFilter->GetClassID(&decoder));
    pin.pFilter->Release();
    EXPECT_TRUE(IsEqualCLSID(CLSID_AVIDec, decoder));
    ASSERT_EQ(EC_COMPLETE, runToCompletion(g.graph.get()));

    auto probed = vfwtest::ffprobeStreams(out.path, true);
    ASSERT_EQ(1u, probed.size());
    EXPECT_EQ("mjpeg", probed[0]["codec_name"]);
    EXPECT_EQ("yuvj420p", probed[0]["pix_fmt"]);
    EXPECT_EQ("10", probed[0]["nb_read_packets"]);
    const std::string ours = vfwtest::ffmpegDecode(out.path, "0:v:0", "yuvj420p", true);
    const std::string want = vfwtest::ffmpegDecode(theirs.path, "0:v:0", "yuvj420p", true);
    ASSERT_EQ(size_t{10} * 64 * 48 * 3 / 2, want.size());
    ASSERT_EQ(want.size(), ours.size());
    int largest = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        largest = std::max(largest, std::abs(int(uint8_t(ours[i])) - int(uint8_t(want[i]))));
    EXPECT_LE(largest, 2);
}

// Files of ffmpeg with compressed streams, copied as they are: through the AVI splitter, and
// through the demultiplexer for MP4.
struct FfmpegMovie {
    const char* name;
    const char* extension;
    std::vector<std::string> codecs;  // ffmpeg's encoding arguments
    const char* videoCodec;
    const char* audioCodec;
};

class CaptureGraphBuilderRemux : public ::testing::TestWithParam<FfmpegMovie> {};

TEST_P(CaptureGraphBuilderRemux, CopiesTheCompressedStreamsAsTheyAre) {
    SKIP_WITHOUT_FFMPEG();
    const FfmpegMovie& movie = GetParam();
    testmovie::ScratchFile in((std::string("builder-remux-in.") + movie.extension).c_str());
    testmovie::ScratchFile out("builder-remux-out.avi");
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                                     "-t", "1"};
    args.insert(args.end(), movie.codecs.begin(), movie.codecs.end());
    args.push_back(in.path);
    ASSERT_TRUE(vfwtest::ffmpeg(args));
    RemuxGraph g(in.path, out.path, 2);
    EXPECT_EQ(S_OK, g.routed[0]);
    EXPECT_EQ(S_OK, g.routed[1]);
    ASSERT_EQ(EC_COMPLETE, runToCompletion(g.graph.get()));
    auto probed = vfwtest::ffprobeStreams(out.path, true);
    ASSERT_EQ(2u, probed.size());
    EXPECT_EQ(movie.videoCodec, probed[0]["codec_name"]);
    EXPECT_EQ("10", probed[0]["nb_read_packets"]);
    EXPECT_NEAR(1.0, std::stod(probed[0]["duration"]), 0.01);
    EXPECT_EQ(movie.audioCodec, probed[1]["codec_name"]);
    // The compressed frames are the source's own: the pictures decode to the same bytes.
    EXPECT_EQ(vfwtest::ffmpegDecode(in.path, "0:v:0", "rgb24", true),
              vfwtest::ffmpegDecode(out.path, "0:v:0", "rgb24", true));
    if (std::string(movie.extension) == "avi") expectSameStreams(in.path, out.path);
}

INSTANTIATE_TEST_SUITE_P(
    Movies, CaptureGraphBuilderRemux,
    ::testing::Values(
        FfmpegMovie{
            "MjpegPcmAvi", "avi", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}, "mjpeg", "pcm_s16le"},
        FfmpegMovie{"Mpeg4Mp3Mp4",
                    "mp4",
                    {"-c:v", "mpeg4", "-g", "5", "-c:a", "libmp3lame", "-b:a", "64k"},
                    "mpeg4",
                    "mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

// How the saved graph reaches the fresh graph manager: its IPersistStream on a stream in memory,
// or a graph file (a storage file with the "ActiveMovieGraph" stream) that RenderFile opens.
enum class SavedAs { memory, graphFile };

class CaptureGraphBuilderSaved : public ::testing::TestWithParam<SavedAs> {};

TEST_P(CaptureGraphBuilderSaved, LoadedAfreshItWritesTheSameFile) {
    SKIP_WITHOUT_FFMPEG();
    testmovie::ScratchFile in("builder-saved-in.avi");
    testmovie::ScratchFile out("builder-saved-out.avi");
    testmovie::ScratchFile graphFile("builder-saved.grf");
    ASSERT_TRUE(writeLibraryMovie(in.path, 10));
    Ref<IStream> saved;
    Ref<IStorage> storage;
    if (GetParam() == SavedAs::memory) {
        ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, saved.put()));
    } else {
        ASSERT_EQ(S_OK, StgCreateDocfile(wide(graphFile.path).c_str(),
                                         STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                                         storage.put()));
        ASSERT_EQ(S_OK, storage->CreateStream(u"ActiveMovieGraph",
                                              STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0,
                                              saved.put()));
    }
    {
        RemuxGraph g(in.path, out.path, 2);
        ASSERT_EQ(S_OK, g.routed[1]);
        ASSERT_EQ(
            S_OK,
            query<IPersistStream>(g.graph.get(), IID_IPersistStream)->Save(saved.get(), TRUE));
    }
    EXPECT_FALSE(exists(out.path));
    auto fresh = makeGraph();
    if (GetParam() == SavedAs::memory) {
        LARGE_INTEGER zero{};
        saved->Seek(zero, STREAM_SEEK_SET, nullptr);
        ASSERT_EQ(S_OK, query<IPersistStream>(fresh.get(), IID_IPersistStream)->Load(saved.get()));
    } else {
        saved.reset();
        storage.reset();
        ASSERT_EQ(S_OK, fresh->RenderFile(wide(graphFile.path).c_str(), nullptr));
    }
    ASSERT_EQ(EC_COMPLETE, runToCompletion(fresh.get()));
    auto probed = vfwtest::ffprobeStreams(out.path, true);
    ASSERT_EQ(2u, probed.size());
    EXPECT_EQ("10", probed[0]["nb_read_packets"]);
    expectSameStreams(in.path, out.path);
}

INSTANTIATE_TEST_SUITE_P(Ways, CaptureGraphBuilderSaved,
                         ::testing::Values(SavedAs::memory, SavedAs::graphFile),
                         [](const auto& info) {
                             return info.param == SavedAs::memory ? "InMemory" : "AsGraphFile";
                         });

}  // namespace
