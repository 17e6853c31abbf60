// The video renderer in a graph on the manual clock: each frame painted into its window at its
// presentation time, the first frame shown and held while paused, late frames dropped with
// upstream told, EC_COMPLETE at the end, every depth drawn, bad samples and types refused.
#include "VideoTestSupport.h"

#include <gtest/gtest.h>

#include <host/evcode.h>

#include <cstring>
#include <vector>

using namespace videotest;

namespace {

// The stream waits in the renderer for its next frame's time, and the clock's thread waits for
// that time: moving the clock now reaches both.
bool settled(RendererGraph& g) {
    return HostWaitForThreadIdle(g.source->streamingThread(), 5000) && waitForTimedWaiters(1);
}

bool hasEvent(const std::vector<LONG>& events, LONG code) {
    for (LONG e : events)
        if (e == code) return true;
    return false;
}

}  // namespace

TEST(VideoPlayback, FramesAppearAtTheirPresentationTimesAndTheStreamCompletes) {
    ManualClockScope manual;
    RendererGraph g(Shape(), 4);
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_TRUE(g.hwnd);
    LONG visible = OATRUE;
    ASSERT_EQ(g.window->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, OAFALSE);

    // Paused: the first frame is shown (the window shows itself) and held however time goes.
    ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
    OAFilterState state = State_Stopped;
    ASSERT_EQ(g.control->GetState(INFINITE, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    EXPECT_TRUE(IsWindowVisible(g.hwnd));
    EXPECT_EQ(showsFrame(g.hwnd, 0), "");
    HostAdvanceClock(500);
    ASSERT_TRUE(HostWaitForThreadIdle(g.source->streamingThread(), 5000));
    EXPECT_EQ(showsFrame(g.hwnd, 0), "");
    EXPECT_EQ(framesDrawn(g.renderer.get()), 0);

    // Running from now: frame i comes at i * 40 ms, not a millisecond before.
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(eventually([&] { return framesDrawn(g.renderer.get()) == 1; }));
    for (int i = 1; i < 4; ++i) {
        ASSERT_TRUE(settled(g));
        HostAdvanceClock(39);
        ASSERT_TRUE(settled(g));
        EXPECT_EQ(showsFrame(g.hwnd, i - 1), "") << "before frame " << i;
        HostAdvanceClock(1);
        EXPECT_TRUE(eventually([&] { return showsFrame(g.hwnd, i).empty(); }))
            << showsFrame(g.hwnd, i);
    }
    EXPECT_TRUE(eventually([&] { return framesDrawn(g.renderer.get()) == 4; }));
    EXPECT_EQ(framesDropped(g.renderer.get()), 0);
    EXPECT_FALSE(hasEvent(takeEvents(g.events.get()), EC_COMPLETE));
    // Complete when the last frame's time is over.
    ASSERT_TRUE(settled(g));
    HostAdvanceClock(40);
    std::vector<LONG> events;
    EXPECT_TRUE(eventually([&] {
        for (LONG e : takeEvents(g.events.get())) events.push_back(e);
        return hasEvent(events, EC_COMPLETE);
    }));
    // The last picture stays after Stop, in the window and for a grab.
    ASSERT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(showsFrame(g.hwnd, 3), "");
    LONG size = 0;
    EXPECT_EQ(g.video->GetCurrentImage(&size, nullptr), S_OK);
    EXPECT_GT(size, 0);
}

TEST(VideoPlayback, LateFramesAreDroppedAndUpstreamIsTold) {
    ManualClockScope manual;
    RendererGraph g(Shape(), 6);
    ASSERT_EQ(g.connected, S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(eventually([&] { return framesDrawn(g.renderer.get()) == 1; }));
    ASSERT_TRUE(settled(g));
    // At 130 ms frames 1 (40-80 ms) and 2 (80-120 ms) are over; frame 3 is inside its time.
    HostAdvanceClock(130);
    EXPECT_TRUE(eventually([&] { return showsFrame(g.hwnd, 3).empty(); })) << showsFrame(g.hwnd, 3);
    EXPECT_TRUE(eventually([&] { return framesDrawn(g.renderer.get()) == 2; }));
    EXPECT_EQ(framesDropped(g.renderer.get()), 2);
    EXPECT_EQ(g.source->output().qualityMessages.load(), 2);
    // Frame 2 came 50 ms after its start.
    EXPECT_EQ(g.source->output().lastLate.load(), 50 * kMs);
}

TEST(VideoPlayback, AFormatChangeInTheStreamIsDrawnFromItsFrameOn) {
    ManualClockScope manual;
    RendererGraph g(Shape(), 3);
    ASSERT_EQ(g.connected, S_OK);
    g.source->changeAt = 1;
    g.source->changedShape = Shape{&MEDIASUBTYPE_RGB24, 24, BI_RGB, 32, 24, true};
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(eventually([&] { return framesDrawn(g.renderer.get()) == 1; }));
    EXPECT_EQ(showsFrame(g.hwnd, 0), "");
    ASSERT_TRUE(settled(g));
    HostAdvanceClock(40);
    // The smaller, top-down 24-bit frame fills the same destination.
    EXPECT_TRUE(eventually([&] { return showsFrame(g.hwnd, 1).empty(); })) << showsFrame(g.hwnd, 1);
    LONG width = 0, height = 0;
    ASSERT_EQ(g.video->GetVideoSize(&width, &height), S_OK);
    EXPECT_EQ((std::vector<LONG>{width, height}), (std::vector<LONG>{32, 24}));
    LONG size = 0;
    ASSERT_EQ(g.video->GetCurrentImage(&size, nullptr), S_OK);
    EXPECT_EQ(size, static_cast<LONG>(sizeof(BITMAPINFOHEADER) + 32 * 3 * 24));
    // The graph hears of the new size (reported once the frame is drawn, so waited for).
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    bool told = false;
    EXPECT_TRUE(eventually([&] {
        while (!told && g.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            if (code == EC_VIDEO_SIZE_CHANGED) {
                told = true;
                EXPECT_EQ(LOWORD(p1), 32);
                EXPECT_EQ(HIWORD(p1), 24);
            }
            g.events->FreeEventParams(code, p1, p2);
        }
        return told;
    }));
}

TEST(VideoPlayback, AFormatChangeBetweenRgbAndYuvIsDrawnFromItsFrameOn) {
    struct Case {
        const char* name;
        Shape before, after;
    };
    // Buffers are sized for the first format: the second is never larger.
    const Case cases[] = {
        {"RGB32 to I420", Shape(), yuvShape(&MEDIASUBTYPE_I420)},
        {"I420 to RGB24 of another size", yuvShape(&MEDIASUBTYPE_I420),
         Shape{&MEDIASUBTYPE_RGB24, 24, BI_RGB, 32, 24, false}},
        {"YUY2 to NV12", yuvShape(&MEDIASUBTYPE_YUY2), yuvShape(&MEDIASUBTYPE_NV12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClockScope manual;
        RendererGraph g(c.before, 3);
        ASSERT_EQ(g.connected, S_OK);
        g.source->changeAt = 1;
        g.source->changedShape = c.after;
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));
        ASSERT_TRUE(eventually([&] { return framesDrawn(g.renderer.get()) == 1; }));
        EXPECT_EQ(showsFrame(g.hwnd, 0), "");
        ASSERT_TRUE(settled(g));
        HostAdvanceClock(40);
        // The new format fills the same destination from its first frame.
        EXPECT_TRUE(eventually([&] { return showsFrame(g.hwnd, 1).empty(); }))
            << showsFrame(g.hwnd, 1);
        LONG width = 0, height = 0;
        ASSERT_EQ(g.video->GetVideoSize(&width, &height), S_OK);
        EXPECT_EQ(width, c.after.width);
        EXPECT_EQ(height, c.after.height);
        // The grab is in the new format's terms: RGB24 as it is, YUV as 32-bit RGB.
        LONG size = 0;
        ASSERT_EQ(g.video->GetCurrentImage(&size, nullptr), S_OK);
        const int bits = isYuv(c.after) ? 32 : c.after.bits;
        EXPECT_EQ(size, static_cast<LONG>(sizeof(BITMAPINFOHEADER) +
                                          (c.after.width * bits / 8 + 3) / 4 * 4 * c.after.height));
        ASSERT_EQ(g.control->Stop(), S_OK);
        // Stopped, the kept picture is repainted in its own format.
        InvalidateRect(g.hwnd, nullptr, TRUE);
        UpdateWindow(g.hwnd);
        EXPECT_EQ(showsFrame(g.hwnd, 1), "");
    }
}

TEST(VideoPlayback, EveryDepthIsDrawnTheRightWayUp) {
    struct Case {
        const char* name;
        Shape shape;
    };
    const Case cases[] = {
        {"32 bits", {&MEDIASUBTYPE_RGB32, 32, BI_RGB, 64, 48, false}},
        {"32 bits top-down", {&MEDIASUBTYPE_RGB32, 32, BI_RGB, 64, 48, true}},
        {"24 bits, padded rows", {&MEDIASUBTYPE_RGB24, 24, BI_RGB, 63, 48, false}},
        {"16 bits 5-6-5 with masks", {&MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, 64, 48, false}},
        {"16 bits 5-6-5 by subtype", {&MEDIASUBTYPE_RGB565, 16, BI_RGB, 64, 48, false}},
        {"16 bits 5-5-5", {&MEDIASUBTYPE_RGB555, 16, BI_RGB, 64, 48, false}},
        {"8 bits with palette", {&MEDIASUBTYPE_RGB8, 8, BI_RGB, 62, 48, false}},
        {"I420", yuvShape(&MEDIASUBTYPE_I420)},
        {"I420 of odd width and height", yuvShape(&MEDIASUBTYPE_I420, 63, 47)},
        {"IYUV", yuvShape(&MEDIASUBTYPE_IYUV)},
        {"YV12", yuvShape(&MEDIASUBTYPE_YV12)},
        {"NV12", yuvShape(&MEDIASUBTYPE_NV12)},
        {"YUY2", yuvShape(&MEDIASUBTYPE_YUY2)},
        {"UYVY", yuvShape(&MEDIASUBTYPE_UYVY)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RendererGraph g(c.shape, 3);
        ASSERT_EQ(g.connected, S_OK);
        LONG width = 0, height = 0;
        ASSERT_EQ(g.video->GetVideoSize(&width, &height), S_OK);
        EXPECT_EQ(width, c.shape.width);
        EXPECT_EQ(height, c.shape.height);
        ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
        OAFilterState state;
        ASSERT_EQ(g.control->GetState(INFINITE, &state), S_OK);
        // The window's client area was fitted to the video.
        RECT client{};
        GetClientRect(g.hwnd, &client);
        EXPECT_EQ(client.right, c.shape.width);
        EXPECT_EQ(client.bottom, c.shape.height);
        EXPECT_EQ(showsFrame(g.hwnd, 0, c.shape.width, c.shape.height), "");
        ASSERT_EQ(g.control->Stop(), S_OK);
    }
}

TEST(VideoPlayback, AShortSampleIsNotDrawnAndTheGraphHearsOfIt) {
    RendererGraph g(Shape(), 2);
    ASSERT_EQ(g.connected, S_OK);
    g.source->sampleLength = 100;  // far less than 64 x 48 x 4
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    std::vector<LONG> events;
    EXPECT_TRUE(eventually([&] {
        for (LONG e : takeEvents(g.events.get())) events.push_back(e);
        return hasEvent(events, EC_STREAM_ERROR_STILLPLAYING) && hasEvent(events, EC_COMPLETE);
    }));
    LONG size = 0;
    EXPECT_EQ(g.video->GetCurrentImage(&size, nullptr), E_UNEXPECTED);
    // Nothing drawn: the window shows its border colour.
    EXPECT_EQ(pixelAt(g.hwnd, 10, 10), 0u);
}

// The renderer keeps the sample it shows instead of a copy when upstream's pool can spare it:
// pools of every size still stream every frame, the picture stays after Stop, and Stop gives
// every buffer back, so that the pool commits again whole.
TEST(VideoPlayback, PoolsOfEverySizeStreamAndGetEveryBufferBackAtStop) {
    for (LONG buffers : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << buffers << " buffers");
        ManualClockScope manual;
        RendererGraph g(Shape(), 4, buffers);
        ASSERT_EQ(g.connected, S_OK);
        ASSERT_TRUE(SUCCEEDED(g.control->Run()));
        ASSERT_TRUE(eventually([&] { return framesDrawn(g.renderer.get()) == 1; }));
        for (int i = 1; i < 4; ++i) {
            ASSERT_TRUE(settled(g));
            HostAdvanceClock(40);
            EXPECT_TRUE(eventually([&] { return showsFrame(g.hwnd, i).empty(); }))
                << showsFrame(g.hwnd, i);
        }
        EXPECT_TRUE(eventually([&] { return framesDrawn(g.renderer.get()) == 4; }));
        ASSERT_EQ(g.control->Stop(), S_OK);
        // Repainted from the picture kept at Stop, and grabbed from it.
        InvalidateRect(g.hwnd, nullptr, TRUE);
        UpdateWindow(g.hwnd);
        EXPECT_EQ(showsFrame(g.hwnd, 3), "");
        LONG size = 0;
        ASSERT_EQ(g.video->GetCurrentImage(&size, nullptr), S_OK);
        std::vector<LONG> image((static_cast<size_t>(size) + 3) / 4);
        ASSERT_EQ(g.video->GetCurrentImage(&size, image.data()), S_OK);
        const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
        const auto* bits = reinterpret_cast<const BYTE*>(header + 1);
        // Bottom-up: the last row in memory is the top of the picture, frame 3's colour.
        DWORD top = 0;
        std::memcpy(&top, bits + static_cast<size_t>(47) * 64 * 4, 4);
        EXPECT_EQ(top & 0xFFFFFF, frameColour(3));
        // Every buffer is free: the pool commits again and hands them all out at once.
        IMemAllocator* pool = g.source->output().allocator();
        ASSERT_TRUE(pool);
        ASSERT_EQ(pool->Commit(), S_OK);
        std::vector<IMediaSample*> taken;
        for (LONG i = 0; i < buffers; ++i) {
            IMediaSample* sample = nullptr;
            EXPECT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
            if (sample) taken.push_back(sample);
        }
        for (IMediaSample* sample : taken) sample->Release();
        pool->Decommit();
    }
}

TEST(VideoPlayback, AShortSampleInANewFormatLeavesNoPictureOfTheOldOne) {
    RendererGraph g(Shape(), 3);
    ASSERT_EQ(g.connected, S_OK);
    g.source->changeAt = 1;
    g.source->changedShape = Shape{&MEDIASUBTYPE_RGB24, 24, BI_RGB, 64, 48, false};
    int frame = 0;
    g.source->beforeEach = [&] {
        if (frame++ == 1) g.source->sampleLength = 100;
    };
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    std::vector<LONG> events;
    EXPECT_TRUE(eventually([&] {
        for (LONG e : takeEvents(g.events.get())) events.push_back(e);
        return hasEvent(events, EC_COMPLETE);
    }));
    EXPECT_TRUE(hasEvent(events, EC_STREAM_ERROR_STILLPLAYING));
    // Frame 0 was drawn, but its bits are not a picture of the 24-bit format now in force.
    EXPECT_GE(framesDrawn(g.renderer.get()), 1);
    LONG size = 0;
    EXPECT_EQ(g.video->GetCurrentImage(&size, nullptr), E_UNEXPECTED);
    ASSERT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(g.video->GetCurrentImage(&size, nullptr), E_UNEXPECTED);
}

TEST(VideoPlayback, TypesItCannotDrawAreRefused) {
    Ref<IBaseFilter> renderer = createFilter(CLSID_VideoRenderer);
    ASSERT_TRUE(renderer);
    Ref<IPin> input = findPin(renderer.get(), u"Input");
    ASSERT_TRUE(input);
    struct Case {
        const char* name;
        std::function<void(AM_MEDIA_TYPE&, VIDEOINFOHEADER&)> damage;
        bool accepted;
    };
    const Case cases[] = {
        {"good", [](AM_MEDIA_TYPE&, VIDEOINFOHEADER&) {}, true},
        {"compressed", [](AM_MEDIA_TYPE& t, VIDEOINFOHEADER&) { t.subtype = MEDIASUBTYPE_MJPG; },
         false},
        {"YUV of the wrong depth",
         [](AM_MEDIA_TYPE& t, VIDEOINFOHEADER&) { t.subtype = MEDIASUBTYPE_YUY2; }, false},
        {"YUV subtype over an RGB header",
         [](AM_MEDIA_TYPE& t, VIDEOINFOHEADER& v) {
             t.subtype = MEDIASUBTYPE_I420;
             v.bmiHeader.biBitCount = 12;
         },
         false},
        {"audio", [](AM_MEDIA_TYPE& t, VIDEOINFOHEADER&) { t.majortype = MEDIATYPE_Audio; }, false},
        {"format block too short", [](AM_MEDIA_TYPE& t, VIDEOINFOHEADER&) { t.cbFormat = 60; },
         false},
        {"header beyond the block",
         [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biSize = 4000; }, false},
        {"no width", [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biWidth = 0; }, false},
        {"huge",
         [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) {
             v.bmiHeader.biWidth = 30000;
             v.bmiHeader.biHeight = 30000;
         },
         false},
        {"depth not the subtype's",
         [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biBitCount = 24; }, false},
        {"run-length coded",
         [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biCompression = BI_RLE8; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaTypeRecord type = mediaTypeOf(Shape());
        c.damage(type, *reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat));
        EXPECT_EQ(input->QueryAccept(&type), c.accepted ? S_OK : S_FALSE);
    }
    // An 8-bit type whose palette is not all in its block.
    Shape paletted{&MEDIASUBTYPE_RGB8, 8, BI_RGB, 64, 48, false};
    MediaTypeRecord type = mediaTypeOf(paletted);
    reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader.biClrUsed = 200;
    EXPECT_EQ(input->QueryAccept(&type), S_FALSE);
}
