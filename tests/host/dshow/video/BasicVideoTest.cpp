// IBasicVideo of the video renderer, through the filter graph: the format's figures, the
// source and destination rectangles and what they do to the picture, the palette, and the
// current image, also after Stop and after a seek of a stopped movie.
#include "VideoTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestMovie.h"

using namespace videotest;

namespace {

// Shows frame 0 paused, as a movie opened and not yet played.
void prerolled(RendererGraph& g) {
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
    OAFilterState state;
    ASSERT_EQ(g.control->GetState(INFINITE, &state), S_OK);
}

std::vector<BYTE> currentImage(IBasicVideo* video, HRESULT* result = nullptr) {
    LONG size = 0;
    HRESULT hr = video->GetCurrentImage(&size, nullptr);
    std::vector<BYTE> image;
    if (hr == S_OK && size > 0) {
        image.resize(static_cast<size_t>(size));
        hr = video->GetCurrentImage(&size, reinterpret_cast<LONG*>(image.data()));
    }
    if (result) *result = hr;
    return image;
}

// Pixel (x, y), top row first, of a packed 32-bit or 24-bit bottom-up DIB.
DWORD dibPixel(const std::vector<BYTE>& dib, int x, int y) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), sizeof(h));
    const int bytes = h.biBitCount / 8;
    const size_t stride = ((static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    const size_t bitsAt =
        h.biSize + (h.biCompression == BI_BITFIELDS ? 12 : 0) + h.biClrUsed * sizeof(RGBQUAD);
    const BYTE* p = dib.data() + bitsAt + stride * static_cast<size_t>(h.biHeight - 1 - y) +
                    static_cast<size_t>(x) * bytes;
    return static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[1]) << 8 | p[0];
}

}  // namespace

TEST(BasicVideo, TheFormatsFiguresAndTheDefaultRectangles) {
    RendererGraph g;
    ASSERT_EQ(g.connected, S_OK);
    REFTIME perFrame = 0;
    ASSERT_EQ(g.video->get_AvgTimePerFrame(&perFrame), S_OK);
    EXPECT_DOUBLE_EQ(perFrame, 0.04);
    LONG value = 0;
    ASSERT_EQ(g.video->get_BitRate(&value), S_OK);
    EXPECT_EQ(value, 64 * 48 * 4 * 8 * 25);
    ASSERT_EQ(g.video->get_BitErrorRate(&value), S_OK);
    EXPECT_EQ(value, 3);
    ASSERT_EQ(g.video->get_VideoWidth(&value), S_OK);
    EXPECT_EQ(value, 64);
    ASSERT_EQ(g.video->get_VideoHeight(&value), S_OK);
    EXPECT_EQ(value, 48);
    LONG l = -1, t = -1, w = -1, h = -1;
    ASSERT_EQ(g.video->GetSourcePosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ((std::vector<LONG>{l, t, w, h}), (std::vector<LONG>{0, 0, 64, 48}));
    ASSERT_EQ(g.video->GetDestinationPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ((std::vector<LONG>{l, t, w, h}), (std::vector<LONG>{0, 0, 64, 48}));
    EXPECT_EQ(g.video->IsUsingDefaultSource(), S_OK);
    EXPECT_EQ(g.video->IsUsingDefaultDestination(), S_OK);
    EXPECT_EQ(g.video->get_VideoWidth(nullptr), E_POINTER);
    // No palette in 32-bit video.
    LONG retrieved = -1;
    EXPECT_EQ(g.video->GetVideoPaletteEntries(0, 16, &retrieved, nullptr),
              VFW_E_NO_PALETTE_AVAILABLE);
}

TEST(BasicVideo, TheRectanglesAreCheckedAndChangeThePicture) {
    RendererGraph g;
    prerolled(g);
    IBasicVideo* v = g.video.get();
    // The source lies inside the video; the destination is not empty.
    EXPECT_EQ(v->SetSourcePosition(-1, 0, 10, 10), E_INVALIDARG);
    EXPECT_EQ(v->SetSourcePosition(0, 0, 65, 48), E_INVALIDARG);
    EXPECT_EQ(v->SetSourcePosition(0, 40, 10, 10), E_INVALIDARG);
    EXPECT_EQ(v->SetSourcePosition(0, 0, 0, 10), E_INVALIDARG);
    EXPECT_EQ(v->put_SourceLeft(60), E_INVALIDARG);  // 60 + 64 is beyond the video
    EXPECT_EQ(v->SetDestinationPosition(0, 0, 10, 0), E_INVALIDARG);
    EXPECT_EQ(v->put_DestinationWidth(-5), E_INVALIDARG);
    EXPECT_EQ(v->IsUsingDefaultSource(), S_OK);

    // The bottom half of the picture stretched over the whole window: all of it the inverse.
    ASSERT_EQ(v->SetSourcePosition(0, 24, 64, 24), S_OK);
    EXPECT_EQ(v->IsUsingDefaultSource(), S_FALSE);
    EXPECT_TRUE(near(pixelAt(g.hwnd, 32, 2), inverse(frameColour(0))));
    EXPECT_TRUE(near(pixelAt(g.hwnd, 32, 45), inverse(frameColour(0))));
    LONG value = 0;
    ASSERT_EQ(v->get_SourceTop(&value), S_OK);
    EXPECT_EQ(value, 24);
    ASSERT_EQ(v->get_SourceHeight(&value), S_OK);
    EXPECT_EQ(value, 24);
    // The image grabbed is what the source rectangle shows.
    std::vector<BYTE> image = currentImage(v);
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    std::memcpy(&header, image.data(), sizeof(header));
    EXPECT_EQ(header.biWidth, 64);
    EXPECT_EQ(header.biHeight, 24);
    EXPECT_EQ(dibPixel(image, 0, 0), inverse(frameColour(0)));
    ASSERT_EQ(v->SetDefaultSourcePosition(), S_OK);
    EXPECT_EQ(v->IsUsingDefaultSource(), S_OK);
    ASSERT_EQ(v->put_SourceWidth(32), S_OK);
    ASSERT_EQ(v->put_SourceLeft(32), S_OK);
    ASSERT_EQ(v->get_SourceLeft(&value), S_OK);
    EXPECT_EQ(value, 32);
    ASSERT_EQ(v->SetDefaultSourcePosition(), S_OK);

    // The picture in a quarter of the window, the border colour around it.
    ASSERT_EQ(g.window->put_BorderColor(RGB(0x10, 0x20, 0x30)), S_OK);
    ASSERT_EQ(v->SetDestinationPosition(16, 12, 32, 24), S_OK);
    EXPECT_EQ(v->IsUsingDefaultDestination(), S_FALSE);
    EXPECT_EQ(showsFrame(g.hwnd, 0, RECT{16, 12, 48, 36}), "");
    EXPECT_EQ(pixelAt(g.hwnd, 2, 2), 0x102030u);
    EXPECT_EQ(pixelAt(g.hwnd, 60, 40), 0x102030u);
    EXPECT_EQ(pixelAt(g.hwnd, 50, 20), 0x102030u);
    ASSERT_EQ(v->put_DestinationLeft(0), S_OK);
    ASSERT_EQ(v->get_DestinationLeft(&value), S_OK);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(v->get_DestinationWidth(&value), S_OK);
    EXPECT_EQ(value, 32);
    // A destination set by the caller stays when the window is resized; the default follows.
    ASSERT_EQ(g.window->put_Width(300), S_OK);
    LONG l, t, w, h;
    ASSERT_EQ(v->GetDestinationPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ((std::vector<LONG>{l, t, w, h}), (std::vector<LONG>{0, 12, 32, 24}));
    ASSERT_EQ(v->SetDefaultDestinationPosition(), S_OK);
    RECT client{};
    GetClientRect(g.hwnd, &client);
    ASSERT_EQ(v->GetDestinationPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ((std::vector<LONG>{l, t, w, h}), (std::vector<LONG>{0, 0, client.right, 48}));
    EXPECT_EQ(showsFrame(g.hwnd, 0, client.right, 48), "");
}

TEST(BasicVideo, ThePaletteOfEightBitVideo) {
    Shape paletted{&MEDIASUBTYPE_RGB8, 8, BI_RGB, 64, 48, false};
    RendererGraph g(paletted);
    ASSERT_EQ(g.connected, S_OK);
    LONG retrieved = 0;
    ASSERT_EQ(g.video->GetVideoPaletteEntries(0, 0, &retrieved, nullptr), S_OK);
    EXPECT_EQ(retrieved, 16);
    LONG entries[4] = {};
    ASSERT_EQ(g.video->GetVideoPaletteEntries(14, 4, &retrieved, entries), S_OK);
    EXPECT_EQ(retrieved, 2);  // only 14 and 15 exist
    const BYTE* bytes = reinterpret_cast<const BYTE*>(entries);
    const DWORD colour = inverse(frameColour(6));  // entry 14
    EXPECT_EQ(bytes[0], static_cast<BYTE>(colour >> 16));
    EXPECT_EQ(bytes[1], static_cast<BYTE>(colour >> 8));
    EXPECT_EQ(bytes[2], static_cast<BYTE>(colour));
    EXPECT_EQ(g.video->GetVideoPaletteEntries(16, 1, &retrieved, entries), E_INVALIDARG);
    EXPECT_EQ(g.video->GetVideoPaletteEntries(0, 1, nullptr, entries), E_POINTER);
}

TEST(BasicVideo, TheCurrentImageIsAPackedDibOfThePictureShownLast) {
    RendererGraph g(Shape(), 3);
    ASSERT_EQ(g.connected, S_OK);
    LONG size = 0;
    // Nothing shown yet.
    EXPECT_EQ(g.video->GetCurrentImage(&size, nullptr), E_UNEXPECTED);
    EXPECT_EQ(g.video->GetCurrentImage(nullptr, nullptr), E_POINTER);
    prerolled(g);
    ASSERT_EQ(g.video->GetCurrentImage(&size, nullptr), S_OK);
    EXPECT_EQ(size, static_cast<LONG>(sizeof(BITMAPINFOHEADER) + 64 * 48 * 4));
    // A buffer one byte short is refused and left alone.
    std::vector<BYTE> small(static_cast<size_t>(size) - 1, 0xAB);
    LONG smallSize = size - 1;
    EXPECT_EQ(g.video->GetCurrentImage(&smallSize, reinterpret_cast<LONG*>(small.data())),
              E_OUTOFMEMORY);
    EXPECT_EQ(small[0], 0xAB);
    // The whole picture, bottom-up, after the graph stopped.
    ASSERT_EQ(g.control->Stop(), S_OK);
    std::vector<BYTE> image = currentImage(g.video.get());
    ASSERT_EQ(image.size(), static_cast<size_t>(size));
    BITMAPINFOHEADER header;
    std::memcpy(&header, image.data(), sizeof(header));
    EXPECT_EQ(header.biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(header.biWidth, 64);
    EXPECT_EQ(header.biHeight, 48);
    EXPECT_EQ(header.biBitCount, 32);
    EXPECT_EQ(dibPixel(image, 5, 5), frameColour(0));
    EXPECT_EQ(dibPixel(image, 5, 40), inverse(frameColour(0)));
    // And the window still shows it after Stop, repainted when asked.
    InvalidateRect(g.hwnd, nullptr, TRUE);
    UpdateWindow(g.hwnd);
    EXPECT_EQ(showsFrame(g.hwnd, 0), "");
}

// A YUV picture is taken as 32-bit RGB (every reader takes it; nothing the picture holds is
// lost), from the source rectangle, and still after Stop.
TEST(BasicVideo, AYuvPictureIsTakenAsThirtyTwoBitRgb) {
    for (const GUID* subtype : {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_NV12,
                                &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_UYVY}) {
        RendererGraph g(yuvShape(subtype));
        SCOPED_TRACE(static_cast<unsigned>(subtype->Data1));
        prerolled(g);
        std::vector<BYTE> image = currentImage(g.video.get());
        ASSERT_EQ(image.size(), sizeof(BITMAPINFOHEADER) + 64 * 48 * 4);
        BITMAPINFOHEADER header;
        std::memcpy(&header, image.data(), sizeof(header));
        EXPECT_EQ(header.biWidth, 64);
        EXPECT_EQ(header.biHeight, 48);
        EXPECT_EQ(header.biBitCount, 32);
        EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(header.biSizeImage, 64u * 48 * 4);
        EXPECT_TRUE(near(dibPixel(image, 5, 5), frameColour(0)))
            << std::hex << dibPixel(image, 5, 5);
        EXPECT_TRUE(near(dibPixel(image, 60, 44), inverse(frameColour(0))));
        // The unused byte of every pixel is 0.
        for (size_t i = sizeof(BITMAPINFOHEADER) + 3; i < image.size(); i += 4)
            if (image[i] != 0) {
                ADD_FAILURE() << "byte " << i << " is " << int(image[i]);
                break;
            }
        // Most of the bottom half of the picture, after Stop (its first rows may blend the
        // chroma of both halves).
        ASSERT_EQ(g.video->SetSourcePosition(8, 26, 40, 22), S_OK);
        ASSERT_EQ(g.control->Stop(), S_OK);
        image = currentImage(g.video.get());
        ASSERT_EQ(image.size(), sizeof(BITMAPINFOHEADER) + 40 * 22 * 4);
        std::memcpy(&header, image.data(), sizeof(header));
        EXPECT_EQ(header.biWidth, 40);
        EXPECT_EQ(header.biHeight, 22);
        EXPECT_TRUE(near(dibPixel(image, 0, 0), inverse(frameColour(0))));
        EXPECT_TRUE(near(dibPixel(image, 39, 21), inverse(frameColour(0))));
        // The window shows that source rectangle stretched over its client area.
        InvalidateRect(g.hwnd, nullptr, TRUE);
        UpdateWindow(g.hwnd);
        EXPECT_TRUE(near(pixelAt(g.hwnd, 2, 2), inverse(frameColour(0))));
        EXPECT_TRUE(near(pixelAt(g.hwnd, 62, 46), inverse(frameColour(0))));
    }
}

TEST(BasicVideo, WithoutAConnectionThereIsNoVideo) {
    Ref<IBaseFilter> renderer = createFilter(CLSID_VideoRenderer);
    ASSERT_TRUE(renderer);
    auto video = query<IBasicVideo>(renderer.get(), IID_IBasicVideo);
    auto window = query<IVideoWindow>(renderer.get(), IID_IVideoWindow);
    ASSERT_TRUE(video);
    ASSERT_TRUE(window);
    LONG value = 0, size = 0;
    EXPECT_EQ(video->get_VideoWidth(&value), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(video->GetCurrentImage(&size, nullptr), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(video->SetDefaultSourcePosition(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(window->get_Visible(&value), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(window->put_Visible(OATRUE), VFW_E_NOT_CONNECTED);
}

// A movie opened from a file: intelligent connection picks the video renderer for its RGB
// stream, and a seek of the stopped movie (pause, show, stop) leaves that frame to grab.
TEST(BasicVideo, AGrabAfterASeekOfAStoppedMovieGivesThatFrame) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    testmovie::MovieShape shape;
    shape.frames = 6;
    shape.width = 32;
    shape.height = 24;
    const std::string path = testmovie::scratchPath("video-seek.avi");
    ASSERT_TRUE(testmovie::write(path, shape));
    {
        Ref<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.putVoid()),
                  S_OK);
        const std::u16string file(path.begin(), path.end());
        ASSERT_EQ(graph->RenderFile(file.c_str(), nullptr), S_OK);
        bool rendererAdded = false;
        Ref<IEnumFilters> filters;
        ASSERT_EQ(graph->EnumFilters(filters.put()), S_OK);
        for (IBaseFilter* f = nullptr; filters->Next(1, &f, nullptr) == S_OK; f->Release()) {
            CLSID id{};
            f->GetClassID(&id);
            rendererAdded |= IsEqualCLSID(id, CLSID_VideoRenderer) != FALSE;
        }
        ASSERT_TRUE(rendererAdded);
        auto control = query<IMediaControl>(graph.get(), IID_IMediaControl);
        auto seeking = query<IMediaSeeking>(graph.get(), IID_IMediaSeeking);
        auto video = query<IBasicVideo>(graph.get(), IID_IBasicVideo);
        ASSERT_TRUE(control && seeking && video);
        for (LONGLONG frame : {3, 1}) {
            SCOPED_TRACE(frame);
            // In media time: the movie has ten frames a second.
            LONGLONG at = frame * 1000000;
            ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning),
                      S_OK);
            ASSERT_TRUE(SUCCEEDED(control->Pause()));
            OAFilterState state;
            ASSERT_EQ(control->GetState(INFINITE, &state), S_OK);
            ASSERT_EQ(control->Stop(), S_OK);
            std::vector<BYTE> image = currentImage(video.get());
            ASSERT_FALSE(image.empty());
            EXPECT_EQ(dibPixel(image, 3, 3), testmovie::colourOf(static_cast<int>(frame)));
        }
        control->Stop();
    }
    std::filesystem::remove(path);
    CoUninitialize();
}
