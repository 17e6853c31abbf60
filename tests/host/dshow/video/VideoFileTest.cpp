// A movie file made by ffmpeg, rendered by the graph: the decoder's YUV pictures reach the video
// renderer without a converter between them, and the window shows what ffmpeg decodes.
#include <filesystem>

#include "ExternalTools.h"
#include "TestMovie.h"
#include "VideoTestSupport.h"

using namespace videotest;

namespace {

// The filter whose input pin is connected in the graph and is the stock video renderer.
Ref<IBaseFilter> videoRendererOf(IGraphBuilder* graph) {
    Ref<IBaseFilter> found;
    Ref<IEnumFilters> filters;
    // A failed enumeration gives an empty result, the same as finding no match, so the caller has
    // to test the returned reference.
    if (FAILED(graph->EnumFilters(filters.put()))) return found;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        CLSID id{};
        // Next hands over a reference with each filter. The first match moves that reference into
        // found without another AddRef; every other filter, including a second renderer, is
        // released here.
        if (!found && SUCCEEDED(filter->GetClassID(&id)) && IsEqualGUID(id, CLSID_VideoRenderer))
            *found.put() = filter;
        else
            filter->Release();
    }
    return found;
}

}  // namespace

TEST(VideoFile, AnMpeg4MoviesPicturesGoToTheRendererInI420AndShowAsFfmpegDecodesThem) {
    SKIP_WITHOUT_FFMPEG();
    testmovie::ScratchFile movie("yuv-renderer.mp4");
    // Four bands of colour, so that a swapped plane or a shifted row shows.
    ASSERT_TRUE(vfwtest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "0.2",
                                 "-c:v", "mpeg4", "-q:v", "2", movie.path}));
    std::string reference;
    ASSERT_TRUE(vfwtest::ffmpeg(
        {"-i", movie.path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
        &reference));
    // One 64 by 48 BGRA frame is 12288 bytes. The pixel loop indexes this buffer without further
    // checks, so a short result has to end the test here.
    ASSERT_EQ(reference.size(), 64u * 48 * 4);

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // The inner block makes the smart pointers release their COM objects before CoUninitialize
        // runs.
        Ref<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.putVoid()),
                  S_OK);
        // Each byte becomes one UTF-16 unit, which keeps the name intact only while the path is
        // ASCII.
        const std::u16string name(movie.path.begin(), movie.path.end());
        ASSERT_EQ(graph->RenderFile(name.c_str(), nullptr), S_OK);
        Ref<IBaseFilter> renderer = videoRendererOf(graph.get());
        ASSERT_TRUE(renderer);
        Ref<IPin> input = findPin(renderer.get(), u"Input");
        ASSERT_TRUE(input);
        MediaTypeRecord connected;
        ASSERT_EQ(input->ConnectionMediaType(&connected), S_OK);
        EXPECT_TRUE(IsEqualGUID(connected.subtype, MEDIASUBTYPE_I420));
        // Straight from the decoder: its upstream filter takes the compressed stream.
        IPin* upstream = nullptr;
        ASSERT_EQ(input->ConnectedTo(&upstream), S_OK);
        PIN_INFO info{};
        ASSERT_EQ(upstream->QueryPinInfo(&info), S_OK);
        upstream->Release();
        // QueryPinInfo adds a reference to pFilter, so the filter can still be searched after
        // upstream is released. That reference is dropped once both pin names have been tried.
        Ref<IPin> decoderInput = findPin(info.pFilter, u"Input");
        if (!decoderInput) decoderInput = findPin(info.pFilter, u"XForm In");
        info.pFilter->Release();
        ASSERT_TRUE(decoderInput);
        MediaTypeRecord compressed;
        ASSERT_EQ(decoderInput->ConnectionMediaType(&compressed), S_OK);
        EXPECT_FALSE(IsEqualGUID(compressed.subtype, MEDIASUBTYPE_I420));

        auto control = query<IMediaControl>(graph.get(), IID_IMediaControl);
        auto window = query<IVideoWindow>(graph.get(), IID_IVideoWindow);
        ASSERT_TRUE(control);
        ASSERT_TRUE(window);
        ASSERT_TRUE(SUCCEEDED(control->Pause()));
        OAFilterState state;
        // Pause may return before the change of state completes. Waiting here ensures the first
        // frame has reached the renderer before pixels are read.
        ASSERT_EQ(control->GetState(INFINITE, &state), S_OK);
        HWND hwnd = windowOf(window.get());
        ASSERT_NE(hwnd, nullptr);
        int differ = 0;
        // Samples 10 rows (2 to 47) and 13 columns (2 to 62), 130 points in all.
        for (int y = 2; y < 48; y += 5)
            for (int x = 2; x < 64; x += 5) {
                // Rows run top first without padding: (7, 2) starts at byte (2 * 64 + 7) * 4 =
                // 540. Blue comes first in memory, so the bytes are reassembled as 0xRRGGBB.
                const BYTE* p = reinterpret_cast<const BYTE*>(reference.data()) + (y * 64 + x) * 4;
                const DWORD want = DWORD(p[2]) << 16 | DWORD(p[1]) << 8 | p[0];
                const DWORD got = pixelAt(hwnd, x, y);
                // The counter advances only on a mismatch, so the first three are reported and
                // later ones add no output.
                if (!near(got, want, 12) && differ++ < 3)
                    ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << got << ", ffmpeg "
                                  << want;
            }
        control->Stop();
        window->put_Visible(OAFALSE);
    }
    CoUninitialize();
}
