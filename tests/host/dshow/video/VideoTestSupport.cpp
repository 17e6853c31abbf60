/*
 * Feeds the playback tests known pictures and reads back what the renderer shows. A media type and
 * frame painter turn a shape and frame number into bits whose upper half has the frame's colour
 * and lower half its inverse, so flipped or misplaced pictures show up. A source filter delivers
 * these from its own thread, started when it leaves the stopped state and joined in Stop. A graph
 * wrapper connects source to renderer and takes them apart in order, while the remaining helpers
 * poll for conditions, find the renderer's window, compare its pixels and drain graph events.
 */
#include "VideoTestSupport.h"

#include <host/objbase.h>

#include <cmath>

namespace videotest {

namespace {

// Takes the colour as 0xRRGGBB and stores it blue first, as RGB bitmaps do. Other depths leave the
// row untouched; paintFrame writes 8-bit indices itself.
void putPixel(const Shape& s, BYTE* row, int x, DWORD colour) {
    const BYTE r = static_cast<BYTE>(colour >> 16), g = static_cast<BYTE>(colour >> 8),
               b = static_cast<BYTE>(colour);
    switch (s.bits) {
        case 32:
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 0;
            break;
        case 24:
            row[3 * x] = b;
            row[3 * x + 1] = g;
            row[3 * x + 2] = r;
            break;
        case 16: {
            const bool is565 = IsEqualGUID(*s.subtype, MEDIASUBTYPE_RGB565);
            // Each channel keeps its high bits. 0xFF8040 becomes 31, 32, 8 in 5-6-5, which is
            // 0xFC08, and 31, 16, 8 in 5-5-5, which is 0x7E08.
            const WORD v = is565 ? static_cast<WORD>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3))
                                 : static_cast<WORD>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
            std::memcpy(row + 2 * x, &v, 2);
            break;
        }
        default:
            break;
    }
}

}  // namespace

MediaTypeRecord mediaTypeOf(const Shape& s) {
    const bool masks = s.compression == BI_BITFIELDS;
    const bool palette = s.bits == 8;
    // Masks or palette follow the header directly, so the block must be sized for them before any
    // pointer into it is taken: 12 bytes for three masks, 64 for sixteen colours.
    std::vector<BYTE> block(sizeof(VIDEOINFOHEADER) + (masks ? 12 : 0) + (palette ? 16 * 4 : 0));
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block.data());
    vih->AvgTimePerFrame = kFrame;
    vih->dwBitRate = static_cast<DWORD>(imageSizeOf(s) * 8 * 25);
    vih->dwBitErrorRate = 3;
    BITMAPINFOHEADER& h = vih->bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = s.width;
    // A negative height marks an RGB bitmap as top-down; paintFrame orders its rows by the same
    // flag.
    h.biHeight = s.topDown ? -s.height : s.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(s.bits);
    h.biCompression = s.compression;
    h.biSizeImage = static_cast<DWORD>(imageSizeOf(s));
    BYTE* after = block.data() + sizeof(VIDEOINFOHEADER);
    if (masks) {
        // These are the 5-6-5 masks, so a shape with BI_BITFIELDS must also carry the RGB565
        // subtype, or putPixel would pack its pixels differently.
        const DWORD m[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(after, m, sizeof(m));
    }
    if (palette) {
        h.biClrUsed = 16;
        auto* colours = reinterpret_cast<RGBQUAD*>(after);
        for (int k = 0; k < 16; ++k) {
            // Entries 0 to 7 are frame colours and 8 to 15 their inverses, the layout paintFrame's
            // indices rely on: frame 3 uses entry 3 above and 11 below.
            const DWORD c = k < 8 ? frameColour(k) : inverse(frameColour(k - 8));
            colours[k] = RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8),
                                 static_cast<BYTE>(c >> 16), 0};
        }
    }
    AM_MEDIA_TYPE t;
    initMediaTypeRecord(&t);
    t.majortype = MEDIATYPE_Video;
    t.subtype = *s.subtype;
    t.formattype = FORMAT_VideoInfo;
    t.bFixedSizeSamples = TRUE;
    t.lSampleSize = h.biSizeImage;
    t.cbFormat = static_cast<ULONG>(block.size());
    // t only borrows the local block, so it must not be used beyond this function; the record is
    // what callers get.
    t.pbFormat = block.data();
    MediaTypeRecord record;
    record.assign(&t);
    return record;
}

namespace {

struct Yuv {
    BYTE y, u, v;
};

// BT.601 conversion to limited range: black gives (16, 128, 128), white has luma 235, and pure red
// gives (82, 90, 240).
Yuv yuvOf(DWORD colour) {
    const double r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    auto byte = [](double v) { return static_cast<BYTE>(std::lround(v)); };
    return Yuv{byte(16 + 0.257 * r + 0.504 * g + 0.098 * b),
               byte(128 - 0.148 * r - 0.291 * g + 0.439 * b),
               byte(128 + 0.439 * r - 0.368 * g - 0.071 * b)};
}

// The layout written from its definition: planes of the picture's width, top row first.
void paintYuvFrame(const Shape& s, int frame, BYTE* bits) {
    const Yuv top = yuvOf(frameColour(frame)), bottom = yuvOf(inverse(frameColour(frame)));
    auto at = [&](int y) { return y < s.height / 2 ? top : bottom; };
    const size_t w = static_cast<size_t>(s.width);
    if (s.bits == 16) {
        const bool yuy2 = s.compression == MAKEFOURCC('Y', 'U', 'Y', '2');
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; x += 2) {
                const Yuv c = at(y);
                // Two neighbouring pixels share one U and one V, so each step writes four bytes
                // for two pixels. The width must be even here.
                const BYTE yuyv[4] = {c.y, c.u, c.y, c.v}, uyvy[4] = {c.u, c.y, c.v, c.y};
                std::memcpy(bits + static_cast<size_t>(y) * w * 2 + 2 * x, yuy2 ? yuyv : uyvy, 4);
            }
        return;
    }
    // Chroma is halved both ways, rounding up so that an odd last column or row has a sample. At
    // 63 x 47 the chroma planes are 32 x 24: luma takes 2961 bytes, the second plane starts at
    // 3729 and the frame ends at 4497.
    const size_t cw = (w + 1) / 2, ch = (static_cast<size_t>(s.height) + 1) / 2;
    const size_t luma = w * s.height, chroma = cw * ch;
    for (int y = 0; y < s.height; ++y) std::memset(bits + y * w, at(y).y, w);
    const bool nv12 = s.compression == MAKEFOURCC('N', 'V', '1', '2');
    const bool vFirst = s.compression == MAKEFOURCC('Y', 'V', '1', '2');
    for (size_t y = 0; y < ch; ++y)
        for (size_t x = 0; x < cw; ++x) {
            // A chroma row serves two luma rows and takes the upper one's colour. With height 47
            // the halves meet at row 23, so chroma row 11, covering rows 22 and 23, still has the
            // top colour.
            const Yuv c = at(static_cast<int>(2 * y));
            const size_t i = y * cw + x;
            if (nv12) {
                bits[luma + 2 * i] = c.u;
                bits[luma + 2 * i + 1] = c.v;
            } else {
                bits[luma + i] = vFirst ? c.v : c.u;
                bits[luma + chroma + i] = vFirst ? c.u : c.v;
            }
        }
}

}  // namespace

void paintFrame(const Shape& s, int frame, BYTE* bits) {
    if (isYuv(s)) {
        paintYuvFrame(s, frame, bits);
        return;
    }
    const size_t stride = strideOf(s);
    // Clears any padding behind a row's last pixel, which the loop below does not reach.
    std::memset(bits, 0, stride * s.height);
    for (int y = 0; y < s.height; ++y) {
        const bool top = y < s.height / 2;
        // y counts from the top of the picture. In a bottom-up bitmap of 48 rows, y = 0 therefore
        // lands in the last row in memory.
        BYTE* row = bits + stride * static_cast<size_t>(s.topDown ? y : s.height - 1 - y);
        for (int x = 0; x < s.width; ++x) {
            if (s.bits == 8) {
                row[x] = static_cast<BYTE>(top ? frame % 8 : 8 + frame % 8);
            } else {
                putPixel(s, row, x, top ? frameColour(frame) : inverse(frameColour(frame)));
            }
        }
    }
}

// ---- the source ---------------------------------------------------------------------------

RgbPin::RgbPin(RgbSource* source, CRITICAL_SECTION* lock) : OutputPin(source, lock, u"Out") {}

HRESULT RgbPin::acceptsMediaType(const AM_MEDIA_TYPE* type) {
    return IsEqualGUID(type->subtype, *shape.subtype) ? S_OK : S_FALSE;
}

HRESULT RgbPin::offeredMediaType(int position, MediaTypeRecord* type) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    MediaTypeRecord made = mediaTypeOf(shape);
    return type->assign(&made);
}

HRESULT RgbPin::decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* wants) {
    // Buffers are sized for the shape at connection, so a format changed to in mid-stream must not
    // need more bytes. The peer may raise the buffer count but not lower it.
    ALLOCATOR_PROPERTIES request = {buffers, static_cast<LONG>(imageSizeOf(shape)), 1, 0};
    if (wants->cBuffers > request.cBuffers) request.cBuffers = wants->cBuffers;
    ALLOCATOR_PROPERTIES actual = {};
    return allocator->SetProperties(&request, &actual);
}

STDMETHODIMP RgbPin::Notify(IBaseFilter*, Quality quality) {
    // The lateness is stored before the count goes up, so a thread that sees the new count does
    // not read an older lateness. The source does not skip frames in response.
    lastLate = quality.Late;
    qualityMessages.fetch_add(1);
    return S_OK;
}

RgbSource::RgbSource(const Shape& shape)
    : FilterBase(nullptr, filterLock.get(), GUID_NULL), pin_(this, filterLock.get()) {
    pin_.shape = shape;
    // This is the creator's reference, given back by the Release in ~RendererGraph.
    static_cast<IBaseFilter*>(this)->AddRef();
}

RgbSource::~RgbSource() {
    quit_ = true;
    join();
}

void RgbSource::join() {
    // A thread that has run to its end still has to be joined; the check lets Stop, Pause and the
    // destructor all call this.
    if (thread_.joinable()) thread_.join();
    threadId_ = 0;
}

STDMETHODIMP RgbSource::Stop() {
    HRESULT hr = FilterBase::Stop();
    // The decommit above ends the thread's wait for a buffer.
    quit_ = true;
    join();
    return hr;
}

STDMETHODIMP RgbSource::Pause() {
    bool wasStopped;
    {
        ScopedLock hold(lock());
        // Read before the base class changes the state: only leaving Stopped starts a thread,
        // while pausing a running graph leaves the current one streaming.
        wasStopped = state_ == State_Stopped;
    }
    HRESULT hr = FilterBase::Pause();
    if (FAILED(hr) || !wasStopped || !pin_.isConnected() || !streams) return hr;
    // Assigning to a std::thread that is still joinable ends the process, and quit_ must be
    // cleared before the new thread tests it.
    join();
    quit_ = false;
    thread_ = std::thread([this] {
        threadId_ = GetCurrentThreadId();
        const Shape s = pin_.shape;
        for (int i = first; i < last && !quit_; ++i) {
            // Runs on the streaming thread before this frame's settings are read, so a hook can
            // change sampleLength for the very frame it precedes.
            if (beforeEach) beforeEach();
            IMediaSample* sample = nullptr;
            if (FAILED(pin_.getDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            const bool changed = changeAt >= 0 && i >= changeAt;
            const Shape& now = changed ? changedShape : s;
            // Only the first changed sample carries the type; later ones are painted in the new
            // shape and rely on the format staying in force.
            if (i == changeAt) {
                MediaTypeRecord type = mediaTypeOf(changedShape);
                sample->SetMediaType(&type);
            }
            paintFrame(now, i, data);
            const LONG whole = static_cast<LONG>(imageSizeOf(now));
            sample->SetActualDataLength(sampleLength ? sampleLength : whole);
            // Times count from the first frame sent, not from frame number 0, so a stream with a
            // later first frame still starts at time 0.
            REFERENCE_TIME start = (i - first) * kFrame, stop = start + kFrame;
            sample->SetTime(&start, &stop);
            HRESULT delivered = pin_.deliver(sample);
            sample->Release();
            delivered_.fetch_add(1);
            // Anything but S_OK, S_FALSE included, ends the stream without an end-of-stream
            // notice.
            if (delivered != S_OK) return;
        }
        if (!quit_) pin_.deliverEndOfStream();
    });
    return hr;
}

// ---- the graph ----------------------------------------------------------------------------

RendererGraph::RendererGraph(const Shape& shape, int frames, LONG buffers) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     graph.putVoid());
    renderer = createFilter(CLSID_VideoRenderer);
    source = new RgbSource(shape);
    source->last = frames;
    source->output().buffers = buffers;
    // An early return leaves members unset, so tests check connected before using the rest.
    if (!graph || !renderer) return;
    graph->AddFilter(source->filter(), u"source");
    graph->AddFilter(renderer.get(), u"renderer");
    Ref<IPin> input = findPin(renderer.get(), u"Input");
    if (!input) return;
    // A direct connection puts no converter between the pins, so the renderer itself has to accept
    // the source's type.
    connected = graph->ConnectDirect(source->pin(), input.get(), nullptr);
    control = query<IMediaControl>(graph.get(), IID_IMediaControl);
    events = query<IMediaEventEx>(graph.get(), IID_IMediaEventEx);
    // Through the graph, as applications reach the renderer.
    window = query<IVideoWindow>(graph.get(), IID_IVideoWindow);
    video = query<IBasicVideo>(graph.get(), IID_IBasicVideo);
    if (window) hwnd = windowOf(window.get());
}

RendererGraph::~RendererGraph() {
    // Stopping first joins the streaming thread, so no sample is under way while the filters are
    // removed. The interfaces go before the graph, and CoUninitialize comes after the last
    // release.
    if (control) control->Stop();
    window.reset();
    video.reset();
    events.reset();
    control.reset();
    if (graph) {
        graph->RemoveFilter(source->filter());
        graph->RemoveFilter(renderer.get());
    }
    graph.reset();
    renderer.reset();
    source->filter()->Release();
    CoUninitialize();
}

TestWindow::TestWindow(int width, int height) {
    // A class name can be registered only once per process, hence the static shared by all test
    // windows.
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "VideoTestWindow";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    // A popup without border or caption has a client area of exactly width x height.
    hwnd = CreateWindowExA(0, "VideoTestWindow", "test", WS_POPUP | WS_VISIBLE, 100, 100, width,
                           height, nullptr, nullptr, nullptr, nullptr);
}

TestWindow::~TestWindow() {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
}

// Polls in real time, independent of the manual clock, and spends the full 20 seconds only on
// failure. The condition may run many times, so one that consumes events must keep what it has
// taken.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

int framesDrawn(IBaseFilter* renderer) {
    auto prop = query<IQualProp>(renderer, IID_IQualProp);
    // Stays -1 when the interface is missing, which cannot be mistaken for a count.
    int n = -1;
    if (prop) prop->get_FramesDrawn(&n);
    return n;
}

int framesDropped(IBaseFilter* renderer) {
    auto prop = query<IQualProp>(renderer, IID_IQualProp);
    int n = -1;
    if (prop) prop->get_FramesDroppedInRenderer(&n);
    return n;
}

HWND windowOf(IVideoWindow* window) {
    // A fresh caption for each call tells this renderer's window from others still open. The
    // window keeps that caption afterwards.
    static std::atomic<int> counter{0};
    const std::string caption = "video-test-" + std::to_string(counter.fetch_add(1));
    const std::u16string wide(caption.begin(), caption.end());
    std::u16string text = wide;
    if (FAILED(window->put_Caption(text.data()))) return nullptr;
    for (HWND candidate : host::topLevelWindows()) {
        host::TopLevelState state;
        if (host::topLevelState(candidate, state) && state.text == caption) return candidate;
    }
    return nullptr;
}

bool near(DWORD actual, DWORD expected, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance) return false;
    }
    // The unused top byte must be zero, so a value such as 0xFFFFFFFF fails even where white is
    // expected.
    return (actual >> 24) == 0;
}

std::string showsFrame(HWND window, int frame, RECT area) {
    const int w = area.right - area.left, h = area.bottom - area.top;
    struct Probe {
        int x, y;
        bool top;
    };
    // Centres and edges of both halves: for 64 x 48 the top is probed at rows 12, 0 and 23, the
    // bottom at 36 and 47. The first row below the middle is left out, where halved chroma may
    // blend the colours.
    const Probe probes[] = {{area.left + w / 2, area.top + h / 4, true},
                            {area.left, area.top, true},
                            {area.right - 1, area.top + h / 2 - 1, true},
                            {area.left + w / 2, area.top + 3 * h / 4, false},
                            {area.left, area.bottom - 1, false},
                            {area.right - 1, area.bottom - 1, false}};
    for (const Probe& p : probes) {
        const DWORD expected = p.top ? frameColour(frame) : inverse(frameColour(frame));
        const DWORD actual = pixelAt(window, p.x, p.y);
        if (!near(actual, expected)) {
            char text[128];
            std::snprintf(text, sizeof(text), "frame %d at (%d, %d): %06X, expected %06X", frame,
                          p.x, p.y, static_cast<unsigned>(actual), static_cast<unsigned>(expected));
            return text;
        }
    }
    // Empty means every probe matched; otherwise the text describes the first mismatch, ready for
    // a test's message.
    return "";
}

std::string showsFrame(HWND window, int frame, int width, int height) {
    return showsFrame(window, frame, RECT{0, 0, width, height});
}

std::vector<LONG> takeEvents(IMediaEventEx* events) {
    std::vector<LONG> codes;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A timeout of 0 takes only what is queued now. Events are removed as they are read, so a
    // later call does not return them again.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        codes.push_back(code);
        events->FreeEventParams(code, p1, p2);
    }
    return codes;
}

}  // namespace videotest
