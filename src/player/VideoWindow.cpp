// The video window of an edit-mode movie: paints frames while playing and a still picture
// otherwise, hands stop and pause requests to the player, keeps its rectangles, and forwards
// input.
#include <host/user.h>
#include <krdis10n.h>

#include "edit/FrameGrab.h"
#include "frame/SharedFields.h"
#include "frame/WindowClasses.h"
#include "player/VideoWindowData.h"

namespace kmm {
namespace {

bool isForwardedInput(UINT message) {
    return message == WM_MOUSEACTIVATE ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONDBLCLK) || message == WM_KEYDOWN ||
           message == WM_KEYUP || (message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK);
}

LRESULT onCreate(HWND window) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(VideoWindowData));
    if (!memory) return -1;
    auto* data = static_cast<VideoWindowData*>(GlobalLock(memory));  // locked for its lifetime
    if (!data) {
        GlobalFree(memory);
        return -1;
    }
    KrBitmapInit(&data->stillPicture, 0, 0, 0);
    SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(memory));
    return 0;
}

void onDestroy(HWND window) {
    auto memory = reinterpret_cast<HGLOBAL>(GetWindowLongPtrA(window, 0));
    if (!memory) return;
    VideoWindowData* data = videoWindowData(window);
    if (data) {
        closeFrameDrawing(data);
        KrBitmapFree(&data->stillPicture);
    }
    SetWindowLongPtrA(window, 0, 0);
    GlobalUnlock(memory);
    GlobalFree(memory);
}

void paint(HWND window, VideoWindowData* data) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    HBRUSH black = CreateSolidBrush(0);
    HGDIOBJ previous = SelectObject(dc, black);
    MovieHandle* handle = data ? data->handle : nullptr;

    // Inside a parent, the parent must not paint over the video afterwards. A hidden window
    // leaves the parent alone, so a thread that hides the video and then waits is never asked
    // to paint. A parent of another thread paints when that thread takes its messages: updating
    // it from here would wait for a thread that may not pump at all.
    HWND parent = GetParent(window);
    if (data && parent && IsWindowVisible(window)) {
        RECT inParent = data->destination;
        MapWindowPoints(window, parent, reinterpret_cast<POINT*>(&inParent), 2);
        ValidateRect(parent, &inParent);
        if (GetWindowThreadProcessId(parent, nullptr) == GetCurrentThreadId()) UpdateWindow(parent);
    }

    bool drewFrame = false;
    if (handle && K_MMIsPlaying(handle) && data->frameReader && data->drawContext) {
        auto* header = static_cast<BITMAPINFOHEADER*>(
            AVIStreamGetFrame(data->frameReader, sharedRead(handle->currentFrame)));
        if (header) {
            const RECT& s = data->source;
            const RECT& d = data->destination;
            DrawDibDraw(data->drawContext, dc, d.left, d.top, d.right - d.left, d.bottom - d.top,
                        header, packedDibBits(header), s.left, s.top, s.right - s.left,
                        s.bottom - s.top, DDF_BACKGROUNDPAL);
            drewFrame = true;
        }
    }
    if (!drewFrame && !(handle && K_MMIsPlaying(handle))) {
        FillRect(dc, &client, black);
        if (data && (data->stillPicture.flags & KR_BITMAP_ALLOCATED))
            KrDisplayPaintBitmap(dc, &data->stillPicture, &data->source, nullptr,
                                 &data->destination, &data->destination, SRCCOPY);
    }
    SelectObject(dc, previous);
    DeleteObject(black);
    EndPaint(window, &ps);
}

}  // namespace

VideoWindowData* videoWindowData(HWND window) {
    auto memory = reinterpret_cast<HGLOBAL>(GetWindowLongPtrA(window, 0));
    if (!memory) return nullptr;
    // The block stays locked while the window lives, so its address does not change.
    void* data = GlobalLock(memory);
    GlobalUnlock(memory);
    return static_cast<VideoWindowData*>(data);
}

void closeFrameDrawing(VideoWindowData* data) {
    if (data->drawContext) {
        DrawDibClose(data->drawContext);
        data->drawContext = nullptr;
    }
    if (data->frameReader) {
        AVIStreamGetFrameClose(data->frameReader);
        data->frameReader = nullptr;
    }
}

void repaintVideo(HWND window) {
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
}

void takeStillPicture(VideoWindowData* data) {
    if (!data->handle) return;
    // A grab that cannot read the frame leaves the previous picture; an empty movie has none.
    K_MMGetBitmap(data->handle, &data->stillPicture, sharedRead(data->handle->currentFrame));
}

LRESULT CALLBACK videoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        if (onCreate(window) != 0) return -1;
        return DefWindowProcA(window, message, wParam, lParam);
    }
    if (message == WM_DESTROY) {
        playerWindowLost(window);
        onDestroy(window);
        return DefWindowProcA(window, message, wParam, lParam);
    }
    VideoWindowData* data = videoWindowData(window);
    if (!data) return DefWindowProcA(window, message, wParam, lParam);
    MovieHandle* handle = data->handle;

    switch (message) {
        case WM_SIZE:
            data->destination.right = LOWORD(lParam);
            data->destination.bottom = HIWORD(lParam);
            repaintVideo(window);
            break;
        case WM_PAINT:
            paint(window, data);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_CLOSE:
            playerWindowRequest(Command{CommandKind::WindowStop, 0});
            ShowWindow(window, SW_HIDE);
            return 0;
        case WM_SHOWWINDOW:
            if (wParam) takeStillPicture(data);
            break;
        case VWM_STOP:
            playerWindowRequest(Command{CommandKind::WindowStop, static_cast<int32_t>(lParam)});
            break;
        case VWM_PAUSE:
            playerWindowRequest(Command{CommandKind::Pause});
            break;
        case VWM_SETRECT: {
            auto* rect = reinterpret_cast<const RECT*>(lParam);
            if (rect && wParam == 1) data->source = *rect;
            if (rect && wParam == 2) data->destination = *rect;
            break;
        }
        default:
            // Posted, in the order it came: a send would hold the player until the message
            // window's thread takes it, and that thread may be the one waiting for the player.
            if (isForwardedInput(message) && handle && handle->messageWnd)
                PostMessageA(handle->messageWnd, message, wParam, lParam);
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace kmm
