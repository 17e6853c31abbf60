// The filter graph plays files with the stock filters: the source chosen by the file's first
// bytes, the AVI splitter's streams rendered into the renderers in the graph, the movie played to
// EC_COMPLETE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FilterTestSupport.h"
#include "TestMovie.h"

namespace {

std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

struct PlayGraph {
    Ref<IGraphBuilder> graph;
    PlayGraph() {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.putVoid());
    }
    int filterCount() {
        Ref<IEnumFilters> filters;
        if (FAILED(graph->EnumFilters(filters.put()))) return -1;
        int n = 0;
        IBaseFilter* f = nullptr;
        while (filters->Next(1, &f, nullptr) == S_OK) {
            f->Release();
            ++n;
        }
        return n;
    }
};

std::vector<Ref<IPin>> pinsOf(IBaseFilter* filter, PIN_DIRECTION direction) {
    std::vector<Ref<IPin>> out;
    Ref<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put()))) return out;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == direction)
            out.emplace_back(pin);
        else
            pin->Release();
    }
    return out;
}

bool connected(IPin* pin) {
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) != S_OK) return false;
    peer->Release();
    return true;
}

}  // namespace

TEST(GraphPlayback, AnAviMoviePlaysThroughTheStockFiltersToItsEnd) {
    testmovie::MovieShape shape;
    shape.frames = 5;
    shape.rate = 25;
    shape.audioRate = 8000;
    const std::string path = testmovie::scratchPath("graph-play.avi");
    ASSERT_TRUE(testmovie::write(path, shape));
    {
        PlayGraph g;
        ASSERT_TRUE(g.graph);
        // The source comes from the file's first bytes; the splitter takes its stream.
        Ref<IBaseFilter> source;
        ASSERT_EQ(g.graph->AddSourceFilter(wide(path).c_str(), u"source", source.put()), S_OK);
        CLSID sourceClass{};
        ASSERT_EQ(source->GetClassID(&sourceClass), S_OK);
        EXPECT_TRUE(IsEqualCLSID(sourceClass, CLSID_AsyncReader));
        Ref<IBaseFilter> splitter = createFilter(CLSID_AviSplitter);
        ASSERT_TRUE(splitter);
        ASSERT_EQ(g.graph->AddFilter(splitter.get(), u"splitter"), S_OK);
        auto sourceOut = pinsOf(source.get(), PINDIR_OUTPUT);
        auto splitterIn = pinsOf(splitter.get(), PINDIR_INPUT);
        ASSERT_EQ(sourceOut.size(), 1u);
        ASSERT_EQ(splitterIn.size(), 1u);
        ASSERT_EQ(g.graph->ConnectDirect(sourceOut[0].get(), splitterIn[0].get(), nullptr), S_OK);
        // Each stream goes to a renderer already in the graph.
        Ref<IBaseFilter> video = createFilter(CLSID_NullRenderer);
        Ref<IBaseFilter> audio = createFilter(CLSID_NullRenderer);
        ASSERT_EQ(g.graph->AddFilter(video.get(), u"video"), S_OK);
        ASSERT_EQ(g.graph->AddFilter(audio.get(), u"audio"), S_OK);
        auto streams = pinsOf(splitter.get(), PINDIR_OUTPUT);
        ASSERT_EQ(streams.size(), 2u);
        for (auto& stream : streams) EXPECT_EQ(g.graph->Render(stream.get()), S_OK);
        EXPECT_TRUE(connected(pinsOf(video.get(), PINDIR_INPUT)[0].get()));
        EXPECT_TRUE(connected(pinsOf(audio.get(), PINDIR_INPUT)[0].get()));
        EXPECT_EQ(g.filterCount(), 4);

        Ref<IMediaControl> control;
        Ref<IMediaEvent> events;
        ASSERT_EQ(g.graph->QueryInterface(IID_IMediaControl, control.putVoid()), S_OK);
        ASSERT_EQ(g.graph->QueryInterface(IID_IMediaEvent, events.putVoid()), S_OK);
        ASSERT_GE(control->Run(), 0);
        LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        // Every frame reached the video renderer.
        Ref<IQualProp> quality;
        ASSERT_EQ(video->QueryInterface(IID_IQualProp, quality.putVoid()), S_OK);
        int drawn = 0, dropped = 0;
        quality->get_FramesDrawn(&drawn);
        quality->get_FramesDroppedInRenderer(&dropped);
        EXPECT_EQ(drawn + dropped, shape.frames);
        EXPECT_EQ(control->Stop(), S_OK);
    }
    std::filesystem::remove(path);
}

TEST(GraphPlayback, FilesThatAreNoMovieFailToRenderAndLeaveNothing) {
    const std::string text = testmovie::scratchPath("graph-play.txt");
    std::ofstream(text) << "not a movie at all, just some words\n";
    const std::string missing = testmovie::scratchPath("graph-play-missing.avi");
    for (const std::string& path : {text, missing}) {
        SCOPED_TRACE(path);
        PlayGraph g;
        ASSERT_TRUE(g.graph);
        const HRESULT hr = g.graph->RenderFile(wide(path).c_str(), nullptr);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(g.filterCount(), 0) << "a failed render leaves no filter behind";
    }
    std::filesystem::remove(text);
}

// Frames as the graph's time format, for a movie whose filters count in media time only: the graph
// counts them from the rendered video's frame time, at 15 frames a second whose frame time the
// media type rounds (666,667 units).
TEST(GraphPlayback, FramesAreATimeFormatOfEveryMovieWithVideo) {
    testmovie::MovieShape shape;
    shape.frames = 12;
    shape.rate = 15;
    shape.audioRate = 8000;
    const std::string path = testmovie::scratchPath("graph-frames.avi");
    ASSERT_TRUE(testmovie::write(path, shape));
    {
        PlayGraph g;
        ASSERT_EQ(g.graph->RenderFile(wide(path).c_str(), nullptr), S_OK);
        Ref<IMediaSeeking> seeking;
        ASSERT_EQ(g.graph->QueryInterface(IID_IMediaSeeking, seeking.putVoid()), S_OK);
        LONGLONG media = 0;
        ASSERT_EQ(seeking->GetDuration(&media), S_OK);
        EXPECT_NEAR(static_cast<double>(media), 8000000.0, 10.0);
        EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
        ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
        EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK);
        LONGLONG frames = 0;
        ASSERT_EQ(seeking->GetDuration(&frames), S_OK);
        EXPECT_EQ(frames, 12);
        LONGLONG stop = 0;
        ASSERT_EQ(seeking->GetStopPosition(&stop), S_OK);
        EXPECT_EQ(stop, 12);
        // Conversions both ways; a position inside a frame truncates to that frame.
        LONGLONG converted = 0;
        ASSERT_EQ(seeking->ConvertTimeFormat(&converted, &TIME_FORMAT_MEDIA_TIME, 5,
                                             &TIME_FORMAT_FRAME),
                  S_OK);
        EXPECT_NEAR(static_cast<double>(converted), 5 * 666667.0, 5.0);
        ASSERT_EQ(seeking->ConvertTimeFormat(&converted, &TIME_FORMAT_FRAME, 1000000,
                                             &TIME_FORMAT_MEDIA_TIME),
                  S_OK);
        EXPECT_EQ(converted, 1);
        // A seek in frames lands on that frame, and the stop position moves in frames too.
        LONGLONG target = 7, end = 10;
        ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &end,
                                        AM_SEEKING_AbsolutePositioning),
                  S_OK);
        LONGLONG now = -1;
        ASSERT_EQ(seeking->GetCurrentPosition(&now), S_OK);
        EXPECT_EQ(now, 7);
        ASSERT_EQ(seeking->GetStopPosition(&stop), S_OK);
        EXPECT_EQ(stop, 10);
        // Back to media time: the filters never left it, the positions read in it again.
        ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
        ASSERT_EQ(seeking->GetCurrentPosition(&now), S_OK);
        EXPECT_NEAR(static_cast<double>(now), 7 * 666667.0, 10.0);
    }
    std::filesystem::remove(path);
}

// A graph with no video counts no frames.
TEST(GraphPlayback, SoundOnlyMoviesHaveNoFrameFormat) {
    testmovie::MovieShape shape;
    shape.video = false;
    shape.frames = 10;
    shape.audioRate = 8000;
    const std::string path = testmovie::scratchPath("graph-frames-sound.avi");
    ASSERT_TRUE(testmovie::write(path, shape));
    {
        PlayGraph g;
        ASSERT_EQ(g.graph->RenderFile(wide(path).c_str(), nullptr), S_OK);
        Ref<IMediaSeeking> seeking;
        ASSERT_EQ(g.graph->QueryInterface(IID_IMediaSeeking, seeking.putVoid()), S_OK);
        EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
        EXPECT_TRUE(FAILED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME)));
        EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    }
    std::filesystem::remove(path);
}

// A movie whose video goes through a decoder: the renderer seeks the demultiplexer through the
// decoder's output, and the frames are counted from the compressed stream's frame time.
TEST(GraphPlayback, PositionsReachTheSourceThroughADecoder) {
    const std::string path = testmovie::scratchPath("graph-decoded.mp4");
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v mpeg4 '" +
        path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    {
        PlayGraph g;
        ASSERT_EQ(g.graph->RenderFile(wide(path).c_str(), nullptr), S_OK);
        Ref<IMediaSeeking> seeking;
        ASSERT_EQ(g.graph->QueryInterface(IID_IMediaSeeking, seeking.putVoid()), S_OK);
        LONGLONG media = 0;
        ASSERT_EQ(seeking->GetDuration(&media), S_OK);
        EXPECT_EQ(media, 20000000);
        ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
        LONGLONG frames = 0;
        ASSERT_EQ(seeking->GetDuration(&frames), S_OK);
        EXPECT_EQ(frames, 20);
        LONGLONG target = 13;
        ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                        AM_SEEKING_NoPositioning),
                  S_OK);
        LONGLONG now = -1;
        ASSERT_EQ(seeking->GetCurrentPosition(&now), S_OK);
        EXPECT_EQ(now, 13);
    }
    std::filesystem::remove(path);
}
