// The video renderer: draws uncompressed RGB video (32, 24, 16-bit 5-5-5 and 5-6-5, 8-bit with a
// palette) and YUV video (I420, IYUV, YV12, NV12, YUY2, UYVY; straight from the sample's bits,
// the window's surface converting them as a display's overlay does) into a window of its own at
// each frame's time on the graph clock. Late frames are
// dropped (and upstream told through IQualityControl); paused, the first frame is shown and held;
// end of stream completes through the renderer base. The last picture shown stays after Stop:
// it is what WM_PAINT repaints and what IBasicVideo::GetCurrentImage gives. While streaming,
// that picture is the shown sample itself, held until the next one is shown (upstream pools of
// two or more buffers still have one to fill); Stop copies it and gives the sample back, so
// that upstream can decommit. A sample that
// carries a new format is drawn in it (EC_VIDEO_SIZE_CHANGED when the size changes); one too short
// for its format is not drawn and the graph hears EC_STREAM_ERROR_STILLPLAYING once.
//
// IVideoWindow controls the window (caption, styles, owner, message drain, placement, state,
// full screen, cursor) and IBasicVideo the picture (source and destination rectangles, the
// format's figures, the palette, the current image). Closing the window by the user reports
// EC_USERABORT. With AutoShow on, the window shows when the filter leaves the stopped state.
//
// Threads: every method may be called from any thread. The window belongs to a thread of the
// renderer's own that only takes its messages (VideoWindowThread); frames are drawn on the
// streaming thread straight into the window's surface, and the window thread repaints from the
// kept picture. Neither waits for the caller, so a Stop from an owner window's thread never
// deadlocks with painting.
//
// Locks, in this order: the filter lock (state, connection), windowLock_ (window placement
// calls, serialised), sharedLock_ (what the window and streaming threads read). No lock is held
// while a window function sends to the window's thread, except windowLock_, which that thread
// never takes.
#pragma once

#include "base/NoAutomation.h"
#include "base/RendererBase.h"
#include "render/VideoFrameFormat.h"
#include "render/VideoWindowThread.h"

#include <host/control.h>

#include <atomic>
#include <mutex>
#include <vector>

class VideoRenderer final : public RendererBase,
                            public NoAutomation<IVideoWindow, IBasicVideo>,
                            private VideoWindowThread::Client {
  public:
    explicit VideoRenderer(IUnknown* outer);
    ~VideoRenderer() override;

    KRDSHOW_DELEGATING_IUNKNOWN
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    // RendererBase
    HRESULT checkMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT renderSample(IMediaSample* sample) override;
    void showPausedSample(IMediaSample* sample) override;
    void sampleDropped(IMediaSample* sample, REFERENCE_TIME late) override;
    HRESULT inputConnected(const AM_MEDIA_TYPE* type) override;
    void inputDisconnected() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    const AMOVIESETUP_FILTER* setupData() override;

    static const AMOVIESETUP_FILTER kSetup;

    // IVideoWindow (VideoRendererWindow.cpp). Before the input is connected every method
    // answers VFW_E_NOT_CONNECTED; booleans are OATRUE and OAFALSE, anything else E_INVALIDARG.
    STDMETHODIMP put_Caption(BSTR caption) override;
    STDMETHODIMP get_Caption(BSTR* caption) override;
    // WS_DISABLED, WS_HSCROLL, WS_VSCROLL, WS_MAXIMIZE and WS_MINIMIZE are refused; the
    // visibility stays as it is.
    STDMETHODIMP put_WindowStyle(LONG style) override;
    STDMETHODIMP get_WindowStyle(LONG* style) override;
    STDMETHODIMP put_WindowStyleEx(LONG style) override;
    STDMETHODIMP get_WindowStyleEx(LONG* style) override;
    STDMETHODIMP put_AutoShow(LONG autoShow) override;
    STDMETHODIMP get_AutoShow(LONG* autoShow) override;
    // SW_ commands: hide, show, normal/restore, minimise, maximise (filling the owner's client
    // area or the desktop). get_WindowState: SW_HIDE, SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED or
    // SW_SHOWNORMAL.
    STDMETHODIMP put_WindowState(LONG state) override;
    STDMETHODIMP get_WindowState(LONG* state) override;
    STDMETHODIMP put_BackgroundPalette(LONG background) override;
    STDMETHODIMP get_BackgroundPalette(LONG* background) override;
    STDMETHODIMP put_Visible(LONG visible) override;
    STDMETHODIMP get_Visible(LONG* visible) override;
    // The window rectangle, in the owner's client coordinates when owned, else the desktop's.
    STDMETHODIMP put_Left(LONG left) override;
    STDMETHODIMP get_Left(LONG* left) override;
    STDMETHODIMP put_Width(LONG width) override;
    STDMETHODIMP get_Width(LONG* width) override;
    STDMETHODIMP put_Top(LONG top) override;
    STDMETHODIMP get_Top(LONG* top) override;
    STDMETHODIMP put_Height(LONG height) override;
    STDMETHODIMP get_Height(LONG* height) override;
    // An owner makes the window its child (WS_CHILD set); none makes it top-level again.
    STDMETHODIMP put_Owner(OAHWND owner) override;
    STDMETHODIMP get_Owner(OAHWND* owner) override;
    // Mouse and key messages of the window are posted to the drain window, unchanged.
    STDMETHODIMP put_MessageDrain(OAHWND drain) override;
    STDMETHODIMP get_MessageDrain(OAHWND* drain) override;
    // The colour of the client area outside the destination rectangle; black at first.
    STDMETHODIMP get_BorderColor(LONG* colour) override;
    STDMETHODIMP put_BorderColor(LONG colour) override;
    // Full screen: a top-level popup over the whole desktop, placement, style and owner kept for
    // the way back.
    STDMETHODIMP get_FullScreenMode(LONG* fullScreen) override;
    STDMETHODIMP put_FullScreenMode(LONG fullScreen) override;
    STDMETHODIMP SetWindowForeground(LONG focus) override;
    // Messages an owner passes on that change how the window looks (colours, palette, display)
    // repaint it; the rest are ignored.
    STDMETHODIMP NotifyOwnerMessage(OAHWND window, LONG message, LONG_PTR wParam,
                                    LONG_PTR lParam) override;
    STDMETHODIMP SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
    STDMETHODIMP GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
    // The native video size is the smallest ideal size (below it detail is lost); the largest is
    // the desktop, at the video's aspect ratio.
    STDMETHODIMP GetMinIdealImageSize(LONG* width, LONG* height) override;
    STDMETHODIMP GetMaxIdealImageSize(LONG* width, LONG* height) override;
    // Where the window returns from minimised, maximised or full screen; its place otherwise.
    STDMETHODIMP GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
    STDMETHODIMP HideCursor(LONG hide) override;
    STDMETHODIMP IsCursorHidden(LONG* hidden) override;

    // IBasicVideo (VideoRendererBasicVideo.cpp). VFW_E_NOT_CONNECTED before the input is
    // connected. The source rectangle lies inside the video; the destination is any non-empty
    // rectangle of the client area's coordinates and follows the client area while default.
    STDMETHODIMP get_AvgTimePerFrame(REFTIME* time) override;
    STDMETHODIMP get_BitRate(LONG* rate) override;
    STDMETHODIMP get_BitErrorRate(LONG* rate) override;
    STDMETHODIMP get_VideoWidth(LONG* width) override;
    STDMETHODIMP get_VideoHeight(LONG* height) override;
    STDMETHODIMP put_SourceLeft(LONG value) override;
    STDMETHODIMP get_SourceLeft(LONG* value) override;
    STDMETHODIMP put_SourceWidth(LONG value) override;
    STDMETHODIMP get_SourceWidth(LONG* value) override;
    STDMETHODIMP put_SourceTop(LONG value) override;
    STDMETHODIMP get_SourceTop(LONG* value) override;
    STDMETHODIMP put_SourceHeight(LONG value) override;
    STDMETHODIMP get_SourceHeight(LONG* value) override;
    STDMETHODIMP put_DestinationLeft(LONG value) override;
    STDMETHODIMP get_DestinationLeft(LONG* value) override;
    STDMETHODIMP put_DestinationWidth(LONG value) override;
    STDMETHODIMP get_DestinationWidth(LONG* value) override;
    STDMETHODIMP put_DestinationTop(LONG value) override;
    STDMETHODIMP get_DestinationTop(LONG* value) override;
    STDMETHODIMP put_DestinationHeight(LONG value) override;
    STDMETHODIMP get_DestinationHeight(LONG* value) override;
    STDMETHODIMP SetSourcePosition(LONG left, LONG top, LONG width, LONG height) override;
    STDMETHODIMP GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
    STDMETHODIMP SetDefaultSourcePosition() override;
    STDMETHODIMP SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) override;
    STDMETHODIMP GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
    STDMETHODIMP SetDefaultDestinationPosition() override;
    STDMETHODIMP GetVideoSize(LONG* width, LONG* height) override;
    // Entries as PALETTEENTRY (red, green, blue, flags); a null palette asks for the count.
    // VFW_E_NO_PALETTE_AVAILABLE for video without a palette.
    STDMETHODIMP GetVideoPaletteEntries(LONG start, LONG entries, LONG* retrieved,
                                        LONG* palette) override;
    // A packed DIB of the source rectangle of the picture shown last (also after Stop): a null
    // buffer asks for the size, a smaller one gives E_OUTOFMEMORY; E_UNEXPECTED when nothing
    // was shown yet. A YUV picture gives a 32-bit RGB DIB.
    STDMETHODIMP GetCurrentImage(LONG* size, LONG* image) override;
    STDMETHODIMP IsUsingDefaultSource() override;
    STDMETHODIMP IsUsingDefaultDestination() override;

  private:
    // VideoWindowThread::Client, on the window's thread.
    void paintWindow(HDC dc, const RECT& client) override;
    void windowResized(int width, int height) override;
    void windowClosedByUser() override;
    void windowReplaced(HWND window) override;
    HWND messageDrain() override;
    bool cursorHidden() override;

    // The picture of a sample kept and drawn (streaming thread).
    HRESULT showSample(IMediaSample* sample);
    // Leaving the stopped state: whether shown samples may be held rather than copied.
    void beginStreaming();
    // Under sharedLock_: the held sample becomes a copy of its picture (or, with copy false,
    // is just dropped); returns the sample, to be released once the lock is left.
    IMediaSample* letGoLocked(bool copy);
    // Under sharedLock_: the client area, the border and the picture into dc.
    void drawLocked(HDC dc, const RECT& client);
    // Under sharedLock_: draws into the window now, visible or not.
    void paintLocked();
    void paintNow();
    // S_OK when connected and the window exists.
    HRESULT checkWindow();
    HRESULT checkConnected();
    // The window rectangle in the coordinates the position methods use.
    RECT windowPlacement(HWND window);
    HRESULT place(HWND window, const RECT& rect);
    // The client area sized to the video (connection).
    void fitWindowToVideo(int width, int height);
    void autoShowWindow();
    void leaveMinMax(HWND window);
    HRESULT setSource(const RECT& rect);
    HRESULT setDestination(const RECT& rect);

    std::mutex sharedLock_;
    bool connected_ = false;
    VideoFrameFormat format_;
    // The picture shown last: the bits of heldSample_, or of picture_ when it is a copy.
    const uint8_t* pictureBits_ = nullptr;
    IMediaSample* heldSample_ = nullptr;
    std::vector<uint8_t> picture_;
    bool havePicture_ = false;
    // Samples are held only while streaming from a pool that can spare one.
    bool mayHold_ = false;
    bool reportedShortSample_ = false;
    RECT source_{};
    RECT destination_{};
    bool defaultSource_ = true;
    bool defaultDestination_ = true;
    COLORREF borderColour_ = 0;
    HWND drain_ = nullptr;
    bool cursorHidden_ = false;
    IMediaEventSink* sink_ = nullptr;  // the graph's, not counted (the graph holds the filter)
    // The upstream pin's, while connected: late frames are reported there without the filter
    // lock, which the streaming thread never takes.
    IQualityControl* upstreamQuality_ = nullptr;

    std::mutex windowLock_;
    HWND owner_ = nullptr;
    bool autoShow_ = true;
    bool backgroundPalette_ = false;
    enum class Shape { Normal, Minimised, Maximised } shape_ = Shape::Normal;
    RECT restore_{};
    bool fullScreen_ = false;
    struct Saved {
        LONG style = 0;
        LONG exStyle = 0;
        HWND owner = nullptr;
        RECT rect{};
    } beforeFullScreen_;

    std::atomic<bool> replaced_{false};

    // Last, so that the window's thread ends before the state it reads goes.
    VideoWindowThread window_{this};
};
