/*
 * Draws uncompressed video samples into a window with GDI and keeps the last one so that it can be
 * painted again. Samples come through renderSample or showPausedSample into showSample, which
 * either holds the upstream buffer or copies it, then paints; resizes and paint requests draw that
 * same kept picture. The picture, its format and the rectangles are shared between threads under
 * sharedLock_. Where windowLock_ is needed too, it is taken first. Pause and Run call
 * beginStreaming before the base class starts, since that decides between holding and copying, and
 * Stop gives the held buffer back.
 */
#include "filters/VideoRenderer.h"

#include "base/FilterCreate.h"

#include <dshowbase/MediaTypes.h>
#include <host/comclass.h>
#include <host/evcode.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Only the registration data names these subtypes; whether a connection is accepted is decided by
// checkMediaType, so a format added in one place has to be added in the other.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},  {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB565}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB555},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB8},   {&MEDIATYPE_Video, &MEDIASUBTYPE_I420},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV},   {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12},   {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY}};
// The first TRUE marks the pin as rendered and the FALSE after it as an input. The type count
// comes from the array, so it follows any change to the list.
const AMOVIESETUP_PIN kPins[] = {{const_cast<LPWSTR>(u"Input"), TRUE, FALSE, FALSE, FALSE,
                                  &CLSID_NULL, nullptr, static_cast<UINT>(std::size(kInputTypes)),
                                  kInputTypes}};

}  // namespace

// Above the decoders and converters: a stream that is already RGB is drawn without a step
// between, and intelligent connection meets the renderer first for every video stream.
const AMOVIESETUP_FILTER VideoRenderer::kSetup = {&CLSID_VideoRenderer, u"Video Renderer",
                                                  MERIT_PREFERRED + 1, 1, kPins};

VideoRenderer::VideoRenderer(IUnknown* outer) : RendererBase(outer, CLSID_VideoRenderer, u"Input") {
    // Without its window the renderer still streams (frames are kept for GetCurrentImage); the
    // window methods then fail with E_UNEXPECTED.
    window_.start("Video Renderer");
}

VideoRenderer::~VideoRenderer() {
    // A sample is still held here if the filter goes away without a Stop after its last frame.
    if (heldSample_) heldSample_->Release();
    if (upstreamQuality_) upstreamQuality_->Release();
}

HRESULT VideoRenderer::innerQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // The casts choose the base whose vtable the caller will use; a plain pointer to the object
    // would not be the right interface pointer.
    if (IsEqualIID(iid, IID_IVideoWindow)) return handOut(static_cast<IVideoWindow*>(this), out);
    if (IsEqualIID(iid, IID_IBasicVideo)) return handOut(static_cast<IBasicVideo*>(this), out);
    return RendererBase::innerQueryInterface(iid, out);
}

const AMOVIESETUP_FILTER* VideoRenderer::setupData() {
    return &kSetup;
}

// ---- the stream ---------------------------------------------------------------------------

HRESULT VideoRenderer::checkMediaType(const AM_MEDIA_TYPE* type) {
    // Any result but S_OK becomes S_FALSE, the pin's plain "not this type", whatever the reason
    // was.
    VideoFrameFormat format;
    HRESULT hr = readVideoFrameFormat(type, &format);
    return hr == S_OK ? S_OK : S_FALSE;
}

// Replaces everything that belonged to the previous connection in one locked step, so a paint on
// another thread never pairs old pixels with the new format. Calls that leave this class or touch
// the window come before or after that step.
HRESULT VideoRenderer::inputConnected(const AM_MEDIA_TYPE* type) {
    VideoFrameFormat format;
    HRESULT hr = readVideoFrameFormat(type, &format);
    if (FAILED(hr)) return hr;
    // Stays null when the peer has no IQualityControl; sampleDropped then reports nothing.
    IQualityControl* quality = nullptr;
    IMediaSample* released = nullptr;
    if (IPin* peer = pinAt(0)->peer())
        peer->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality));
    {
        std::lock_guard<std::mutex> hold(sharedLock_);
        if (upstreamQuality_) upstreamQuality_->Release();
        upstreamQuality_ = quality;
        format_ = format;
        connected_ = true;
        havePicture_ = false;
        reportedShortSample_ = false;
        // No copy is wanted: the old bytes are laid out for the old format.
        released = letGoLocked(false);
        picture_.clear();
        source_ = RECT{0, 0, format.width, format.height};
        defaultSource_ = true;
    }
    if (released) released->Release();
    // sharedLock_ must be free by now: resizing can make the window's thread run windowResized,
    // which takes that lock, while SetWindowPos waits for it.
    fitWindowToVideo(format.width, format.height);
    paintNow();
    return S_OK;
}

// Nothing is repainted here; the next paint finds no picture and fills the destination with the
// border colour.
void VideoRenderer::inputDisconnected() {
    IQualityControl* quality;
    {
        std::lock_guard<std::mutex> hold(sharedLock_);
        quality = upstreamQuality_;
        upstreamQuality_ = nullptr;
    }
    if (quality) quality->Release();
    IMediaSample* released;
    {
        std::lock_guard<std::mutex> hold(sharedLock_);
        connected_ = false;
        havePicture_ = false;
        released = letGoLocked(false);
        picture_.clear();
        // clear alone would keep the capacity, which is a whole frame once samples have been
        // copied.
        picture_.shrink_to_fit();
    }
    if (released) released->Release();
}

// Makes the client area the size of the video, leaving a full-screen, minimised or otherwise
// reshaped window alone. Takes windowLock_, so callers must hold neither that nor sharedLock_.
void VideoRenderer::fitWindowToVideo(int width, int height) {
    std::lock_guard<std::mutex> hold(windowLock_);
    HWND window = window_.window();
    if (!window || fullScreen_ || shape_ != Shape::Normal) return;
    RECT rect{0, 0, width, height};
    // Grows the client rectangle by the frame, whose left and top go negative. With borders of 8
    // and a caption side of 31, 640x480 becomes {-8, -31, 648, 488}, so the window is set to
    // 656x519.
    AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HRESULT VideoRenderer::renderSample(IMediaSample* sample) {
    return showSample(sample);
}

void VideoRenderer::showPausedSample(IMediaSample* sample) {
    showSample(sample);
}

// Takes over a format change, keeps the picture and paints it. Returns S_OK even for a frame it
// cannot draw, so one bad sample does not end the stream. References to release and events to send
// are gathered under the lock and dealt with after it.
HRESULT VideoRenderer::showSample(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    const LONG length = sample->GetActualDataLength();
    // A sample may carry a new format (a source that changes size or depth in the stream).
    AM_MEDIA_TYPE* changed = nullptr;
    VideoFrameFormat newFormat;
    bool haveNewFormat = false;
    // GetMediaType hands over a type only when the sample carries one, and the caller must free
    // it. newFormat is used after that, so it must not point into the freed type.
    if (sample->GetMediaType(&changed) == S_OK && changed) {
        haveNewFormat = readVideoFrameFormat(changed, &newFormat) == S_OK;
        destroyMediaType(changed);
    }
    IMediaEventSink* report = nullptr;
    IMediaEventSink* resized = nullptr;
    IMediaSample* released = nullptr;
    {
        std::lock_guard<std::mutex> hold(sharedLock_);
        if (!connected_) return S_OK;
        // The negative check comes first because a length of -1 cast to size_t would be huge and
        // pass as long enough. A sample longer than imageSize is fine; the excess is ignored.
        const bool fits = length >= 0 && static_cast<size_t>(length) >=
                                             (haveNewFormat ? newFormat : format_).imageSize;
        if (haveNewFormat && !fits) {
            // The picture kept is in the old format, which is no longer the one drawn: nothing
            // stands until a frame of the new format is shown.
            havePicture_ = false;
            released = letGoLocked(false);
        }
        if (haveNewFormat) {
            const bool sizeChanged =
                newFormat.width != format_.width || newFormat.height != format_.height;
            // Adopted even when this frame is too short, because the samples that follow need not
            // repeat the type and are measured against format_.
            format_ = newFormat;
            // A source rectangle of the old size may not fit the new picture.
            if (sizeChanged) {
                source_ = RECT{0, 0, format_.width, format_.height};
                defaultSource_ = true;
                resized = sink_;
            }
        }
        if (!fits) {
            // A frame too short for its format is not drawn; the graph hears of it once.
            if (!reportedShortSample_) {
                // Cleared again only by inputConnected, so the event is sent at most once per
                // connection.
                reportedShortSample_ = true;
                report = sink_;
            }
        } else if (mayHold_) {
            // No copy: the sample stays until the next one is shown.
            sample->AddRef();
            // The new reference is taken before the old one is dropped, so showing the same sample
            // twice, paused and then running, leaves exactly one reference. pictureBits_ points
            // into the sample's own buffer and is valid only while heldSample_ is kept.
            released = heldSample_;
            heldSample_ = sample;
            pictureBits_ = data;
            havePicture_ = true;
            paintLocked();
        } else {
            // A sample held from earlier is let go first; the new bytes then go into picture_, and
            // the caller's buffer is free as soon as this returns.
            released = letGoLocked(false);
            try {
                picture_.assign(data, data + format_.imageSize);
                pictureBits_ = picture_.data();
                havePicture_ = true;
            } catch (const std::bad_alloc&) {
                havePicture_ = false;
            }
            paintLocked();
        }
    }
    // Release can run the allocator's code and Notify the graph's, so both wait until sharedLock_
    // is free.
    if (released) released->Release();
    if (resized)
        resized->Notify(EC_VIDEO_SIZE_CHANGED, MAKELPARAM(newFormat.width, newFormat.height), 0);
    if (report) report->Notify(EC_STREAM_ERROR_STILLPLAYING, VFW_E_BUFFER_UNDERFLOW, 0);
    return S_OK;
}

void VideoRenderer::sampleDropped(IMediaSample* sample, REFERENCE_TIME late) {
    // Upstream may skip work for frames that would be late too.
    IQualityControl* quality;
    {
        std::lock_guard<std::mutex> hold(sharedLock_);
        quality = upstreamQuality_;
        // The extra reference keeps the interface alive through Notify if inputDisconnected drops
        // the filter's own meanwhile.
        if (quality) quality->AddRef();
    }
    if (!quality) return;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    // Proportion counts in thousandths, so 500 asks upstream for about half its present rate.
    quality->Notify(static_cast<IBaseFilter*>(this), Quality{Famine, 500, late, start});
    quality->Release();
}

// Detaches the held sample and returns its reference, which the caller must release once
// sharedLock_ is free. With copy set, the pixels move to picture_ and stay drawable; format_ must
// then still describe the held sample, as it gives the byte count. Without a held sample nothing
// changes, so a picture already copied survives.
IMediaSample* VideoRenderer::letGoLocked(bool copy) {
    IMediaSample* held = heldSample_;
    if (!held) return nullptr;
    heldSample_ = nullptr;
    if (copy && havePicture_) {
        try {
            picture_.assign(pictureBits_, pictureBits_ + format_.imageSize);
            pictureBits_ = picture_.data();
        } catch (const std::bad_alloc&) {
            havePicture_ = false;
        }
    } else {
        havePicture_ = false;
    }
    if (!havePicture_) pictureBits_ = nullptr;
    return held;
}

// Must run before samples flow. The allocator gets a reference under the filter's lock because it
// is queried after that lock is released.
void VideoRenderer::beginStreaming() {
    IMemAllocator* pool = nullptr;
    {
        ScopedLock hold(lock());
        pool = static_cast<InputPin*>(pinAt(0))->allocator();
        if (pool) pool->AddRef();
    }
    // Holding one sample leaves a pool of two or more a buffer to fill; a pool of one would
    // stall until the next Stop.
    ALLOCATOR_PROPERTIES properties{};
    // With no allocator, failed properties or a single buffer this is false, and showSample copies
    // each frame instead.
    const bool spare =
        pool && SUCCEEDED(pool->GetProperties(&properties)) && properties.cBuffers >= 2;
    if (pool) pool->Release();
    std::lock_guard<std::mutex> hold(sharedLock_);
    mayHold_ = spare;
}

STDMETHODIMP VideoRenderer::Stop() {
    // The base class stops first; clearing mayHold_ afterwards makes any later sample be copied,
    // so none is held while stopped.
    HRESULT hr = RendererBase::Stop();
    IMediaSample* released;
    {
        // The picture stays; its buffer goes back upstream, which decommits after this.
        std::lock_guard<std::mutex> hold(sharedLock_);
        mayHold_ = false;
        released = letGoLocked(true);
    }
    if (released) released->Release();
    return hr;
}

STDMETHODIMP VideoRenderer::Pause() {
    bool wasStopped;
    {
        ScopedLock hold(lock());
        // Read before the base call, which changes the state. Going from running to paused is no
        // new start, so the holding choice stands and a window the user hid is not shown again.
        wasStopped = state_ == State_Stopped;
    }
    if (wasStopped) beginStreaming();
    HRESULT hr = RendererBase::Pause();
    if (SUCCEEDED(hr) && wasStopped) autoShowWindow();
    return hr;
}

STDMETHODIMP VideoRenderer::Run(REFERENCE_TIME start) {
    bool wasStopped;
    {
        ScopedLock hold(lock());
        wasStopped = state_ == State_Stopped;
    }
    if (wasStopped) beginStreaming();
    HRESULT hr = RendererBase::Run(start);
    if (SUCCEEDED(hr) && wasStopped) autoShowWindow();
    return hr;
}

void VideoRenderer::autoShowWindow() {
    std::lock_guard<std::mutex> hold(windowLock_);
    HWND window = window_.window();
    // windowLock_ is held here and sharedLock_ is taken inside it; taking them in the opposite
    // order elsewhere could deadlock.
    if (!autoShow_ || !window) return;
    {
        std::lock_guard<std::mutex> shared(sharedLock_);
        if (!connected_) return;
    }
    // sharedLock_ has been released by now, as showing the window can bring in paint calls that
    // need it. A visible window is skipped because SW_SHOW would also activate it.
    if (!(GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE)) ShowWindow(window, SW_SHOW);
}

STDMETHODIMP VideoRenderer::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    HRESULT hr = RendererBase::JoinFilterGraph(graph, name);
    IMediaEventSink* sink;
    {
        ScopedLock hold(lock());
        sink = eventSink();
    }
    std::lock_guard<std::mutex> shared(sharedLock_);
    // A second copy of the sink, guarded by sharedLock_, lets showSample and windowClosedByUser
    // read it without the filter's lock. No reference is added here.
    sink_ = sink;
    return hr;
}

// ---- painting -----------------------------------------------------------------------------

void VideoRenderer::drawLocked(HDC dc, const RECT& client) {
    const RECT& d = destination_;
    HBRUSH border = CreateSolidBrush(borderColour_);
    // The border: what the destination leaves of the client area.
    const RECT bands[4] = {
        {client.left, client.top, client.right, std::min(d.top, client.bottom)},
        {client.left, std::max(d.bottom, client.top), client.right, client.bottom},
        {client.left, std::max(d.top, client.top), std::min(d.left, client.right),
         std::min(d.bottom, client.bottom)},
        {std::max(d.right, client.left), std::max(d.top, client.top), client.right,
         std::min(d.bottom, client.bottom)}};
    // For a client area of 800x600 and a destination of {100, 50, 700, 550}, the bands are the top
    // 50 rows, the bottom 50, and 100 columns left and right between them. Where the destination
    // reaches or passes an edge, the band is empty or inverted and is skipped.
    for (const RECT& band : bands)
        if (band.right > band.left && band.bottom > band.top) FillRect(dc, &band, border);
    if (havePicture_ && connected_) {
        const RECT& s = source_;
        const int sourceHeight = s.bottom - s.top;
        // The source rectangle counts rows from the top of the picture; a bottom-up DIB counts
        // them from its bottom.
        const int ySource = format_.topDown ? s.top : format_.height - s.bottom;
        // In a bottom-up picture 480 rows high, source rows 100 to 300 start at 480 - 300 = 180;
        // top-down they start at 100.
        StretchDIBits(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, s.left, ySource,
                      s.right - s.left, sourceHeight, pictureBits_, format_.bitmapInfo(),
                      DIB_RGB_COLORS, SRCCOPY);
    } else {
        FillRect(dc, &d, border);
    }
    DeleteObject(border);
}

// Draws straight to the window without waiting for WM_PAINT. The caller holds sharedLock_.
void VideoRenderer::paintLocked() {
    HWND window = window_.window();
    if (!window) return;
    HDC dc = GetDC(window);
    if (!dc) return;
    RECT client{};
    GetClientRect(window, &client);
    drawLocked(dc, client);
    ReleaseDC(window, dc);
}

// For callers without sharedLock_; the mutex is not recursive, so code that already holds it must
// use paintLocked.
void VideoRenderer::paintNow() {
    std::lock_guard<std::mutex> hold(sharedLock_);
    paintLocked();
}

void VideoRenderer::paintWindow(HDC dc, const RECT& client) {
    std::lock_guard<std::mutex> hold(sharedLock_);
    drawLocked(dc, client);
}

void VideoRenderer::windowResized(int width, int height) {
    std::lock_guard<std::mutex> hold(sharedLock_);
    // A destination set explicitly stays where it is; only the default one follows the client
    // area.
    if (defaultDestination_) destination_ = RECT{0, 0, width, height};
    // A hidden window gets no WM_PAINT: its surface is kept right here.
    paintLocked();
}

void VideoRenderer::windowClosedByUser() {
    HWND window = window_.window();
    // Closing only hides the window, so the stream can go on and the graph decides what
    // EC_USERABORT leads to.
    if (window) ShowWindow(window, SW_HIDE);
    IMediaEventSink* sink;
    {
        std::lock_guard<std::mutex> hold(sharedLock_);
        sink = sink_;
    }
    if (sink) sink->Notify(EC_USERABORT, 0, 0);
}

void VideoRenderer::windowReplaced(HWND window) {
    // The owner went with the old window; the new one starts top-level and hidden. The window
    // calls note it (this thread never takes windowLock_).
    replaced_ = true;
    // Width stays 0 without a connection, and the new window then keeps the size it was made with.
    int width = 0, height = 0;
    {
        std::lock_guard<std::mutex> hold(sharedLock_);
        if (connected_) {
            width = format_.width;
            height = format_.height;
        }
    }
    if (width > 0) {
        RECT rect{0, 0, width, height};
        AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
        // Called with sharedLock_ free, because the size change can reach windowResized on this
        // same thread before SetWindowPos returns.
        SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT client{};
    GetClientRect(window, &client);
    // Called directly so that the destination fits the new client area and the kept picture is
    // painted even if no size message came.
    windowResized(client.right, client.bottom);
}

HWND VideoRenderer::messageDrain() {
    std::lock_guard<std::mutex> hold(sharedLock_);
    return drain_;
}

bool VideoRenderer::cursorHidden() {
    std::lock_guard<std::mutex> hold(sharedLock_);
    return cursorHidden_;
}

// ---- creation -----------------------------------------------------------------------------

HRESULT createVideoRenderer(IUnknown* outer, REFIID iid, void** out) {
    return createStockFilter<VideoRenderer>(outer, iid, out);
}

HOST_COM_CLASS(CLSID_VideoRenderer, createVideoRenderer)
