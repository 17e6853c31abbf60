// What the video renderer's tests share: a source that pushes RGB frames with times from a
// thread of its own, a filter graph holding it and the stock video renderer, the renderer's
// window found among the desktop's windows, and its pixels read through the host control API.
//
// Frame i lasts 40 ms from i * 40 ms. Its top half has colour frameColour(i), its bottom half the
// inverse, so a picture drawn upside down or from the wrong frame differs at once.
#pragma once

#include "base/FilterLock.h"
#include "base/OutputPin.h"

#include <ManualClock.h>
#include <dshowbase/MediaTypes.h>
#include <host/dshow.h>
#include <host/hostctl.h>
#include <host/objbase.h>
#include <host/user.h>
#include <host/windowobserver.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FilterTestSupport.h"

namespace videotest {

constexpr REFERENCE_TIME kFrame = 40 * kMs;

// Colours every depth keeps exactly enough to tell apart: each channel a multiple of 8.
inline DWORD frameColour(int frame) {
    static const DWORD colours[] = {0xF80000, 0x00F800, 0x0000F8, 0xF8F800,
                                    0x00F8F8, 0xF800F8, 0x808000, 0x308050};
    return colours[frame % 8];
}
inline DWORD inverse(DWORD colour) {
    return colour ^ 0xF8F8F8;
}

// The stream a source offers: one of the depths the renderer draws.
struct Shape {
    const GUID* subtype = &MEDIASUBTYPE_RGB32;
    int bits = 32;
    DWORD compression = BI_RGB;
    int width = 64;
    int height = 48;
    bool topDown = false;
};

inline size_t strideOf(const Shape& s) {
    return ((static_cast<size_t>(s.width) * s.bits + 31) / 32) * 4;
}

// A YUV stream (I420, IYUV, YV12, NV12, YUY2, UYVY): the code its subtype carries names it.
inline Shape yuvShape(const GUID* subtype, int width = 64, int height = 48) {
    const DWORD code = subtype->Data1;
    const bool packed =
        code == MAKEFOURCC('Y', 'U', 'Y', '2') || code == MAKEFOURCC('U', 'Y', 'V', 'Y');
    return Shape{subtype, packed ? 16 : 12, code, width, height, false};
}
inline bool isYuv(const Shape& s) {
    return s.compression != BI_RGB && s.compression != BI_BITFIELDS;
}
// Bytes of one frame: DIB rows, or the planes of a YUV layout (rows of the picture's width,
// chroma planes half width and height rounded up).
inline size_t imageSizeOf(const Shape& s) {
    const size_t w = static_cast<size_t>(s.width), h = static_cast<size_t>(s.height);
    if (!isYuv(s)) return strideOf(s) * h;
    if (s.bits == 16) return 2 * w * h;
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// The media type of the shape, with a palette of the eight frame colours and their inverses for
// 8 bits and the 5-6-5 masks for BI_BITFIELDS.
MediaTypeRecord mediaTypeOf(const Shape& s);

// Writes frame `frame` of the shape into bits (YUV as limited-range BT.601).
void paintFrame(const Shape& s, int frame, BYTE* bits);

class RgbSource;

class RgbPin final : public OutputPin {
  public:
    RgbPin(RgbSource* source, CRITICAL_SECTION* lock);
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* wants) override;
    // Quality messages from downstream.
    STDMETHODIMP Notify(IBaseFilter* self, Quality quality) override;

    Shape shape;
    // Buffers the pin asks its allocator for.
    LONG buffers = 2;
    std::atomic<int> qualityMessages{0};
    std::atomic<REFERENCE_TIME> lastLate{0};
};

// Pushes frames first..last-1 and end of stream once the filter leaves the stopped state.
class RgbSource final : private FilterLockHolder, public FilterBase {
  public:
    explicit RgbSource(const Shape& shape = Shape());
    ~RgbSource() override;
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    IBaseFilter* filter() { return this; }
    IPin* pin() { return &pin_; }
    RgbPin& output() { return pin_; }
    // Host thread id of the streaming thread (0 while none runs).
    DWORD streamingThread() const { return threadId_.load(); }
    int delivered() const { return delivered_.load(); }

    int first = 0;
    int last = 10;
    // Bytes of each sample; 0 gives the whole frame.
    LONG sampleLength = 0;
    // From frame changeAt on, frames have changedShape, announced on that frame's sample.
    int changeAt = -1;
    Shape changedShape;
    // False: the filter runs without a streaming thread (the caller delivers).
    bool streams = true;
    // Called on the streaming thread before each frame is delivered.
    std::function<void()> beforeEach;

  private:
    void join();

    RgbPin pin_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::atomic<DWORD> threadId_{0};
    std::atomic<int> delivered_{0};
};

// A graph with the source and the stock video renderer connected directly.
struct RendererGraph {
    explicit RendererGraph(const Shape& shape = Shape(), int frames = 10, LONG buffers = 2);
    ~RendererGraph();
    IVideoWindow* videoWindow() { return window.get(); }

    Ref<IGraphBuilder> graph;
    Ref<IMediaControl> control;
    Ref<IMediaEventEx> events;
    Ref<IBaseFilter> renderer;
    Ref<IVideoWindow> window;
    Ref<IBasicVideo> video;
    RgbSource* source = nullptr;
    HRESULT connected = E_FAIL;
    HWND hwnd = nullptr;  // the renderer's window
};

// A plain top-level window of the test's thread, to own the video or take its input.
struct TestWindow {
    explicit TestWindow(int width = 400, int height = 300);
    ~TestWindow();
    OAHWND handle() const { return reinterpret_cast<OAHWND>(hwnd); }
    HWND hwnd;
};

// Polls (real time, bounded far beyond need) until the condition holds.
bool eventually(const std::function<bool()>& condition);
int framesDrawn(IBaseFilter* renderer);
int framesDropped(IBaseFilter* renderer);

// The renderer's window, found by a caption made unique for the search (top-level only).
HWND windowOf(IVideoWindow* window);

// The pixel of the window's client area (0x00RRGGBB).
inline DWORD pixelAt(HWND window, int x, int y) {
    return HostGetClientPixel(window, x, y);
}
// Channel-wise within tolerance (16-bit depths widen 5 bits to 8).
bool near(DWORD actual, DWORD expected, int tolerance = 7);
// "" when the window's area (left, top, width, height) shows frame `frame` (top half its
// colour, bottom half the inverse), else what differs.
std::string showsFrame(HWND window, int frame, RECT area);
std::string showsFrame(HWND window, int frame, int width = 64, int height = 48);

// Collects the graph's events without blocking.
std::vector<LONG> takeEvents(IMediaEventEx* events);

}  // namespace videotest
