// Placing the video: source and destination rectangles, play extent, parent, visibility and
// the window that receives the video window's input. In edit mode they act on the player's
// video window; in graph mode on every video renderer of the graph, each through its own
// IVideoWindow or IBasicVideo, so that a graph with several renderers keeps them all in step.
#include <host/dshow.h>
#include <host/user.h>

#include "frame/HandleCheck.h"
#include "frame/SharedFields.h"
#include "player/RendererWindows.h"

using kmm::isOpen;

namespace {

// The entry check of the placing functions: a movie whose video window went away (with its
// parent) has nothing to place, which is said (RC_FAIL) rather than done to no window.
std::optional<int> refuseWithoutWindow(const MovieHandle* handle,
                                       int otherMode = RC_INVALID_PARAM) {
    if (auto refused = kmm::refuseUnlessEditMode(handle, otherMode)) return refused;
    if (!kmm::sharedRead(handle->videoWnd)) return RC_FAIL;
    return std::nullopt;
}

// Window styles a video window may not take.
constexpr DWORD kForbiddenStyles =
    WS_MINIMIZE | WS_DISABLED | WS_MAXIMIZE | WS_VSCROLL | WS_HSCROLL;

bool isGraphMode(const MovieHandle* handle) {
    return isOpen(handle) && handle->mode == kmm::kGraphMode;
}

OAHWND asOa(HWND window) {
    return reinterpret_cast<OAHWND>(window);
}

// RC_OK when there was at least one renderer and every call on them succeeded; RC_FAIL when
// there was none (nothing took the request) or any of them failed.
int allSucceeded(int visited, bool failed) {
    return visited > 0 && !failed ? RC_OK : RC_FAIL;
}

// Which rectangle of the renderers a graph-mode setRect places.
enum class RectKind { Source, Destination };

// -1 in a coordinate takes each renderer's current one, -1 in a size the native video size.
int setGraphRect(MovieHandle* handle, RectKind kind, int32_t left, int32_t top, int32_t width,
                 int32_t height) {
    bool failed = false;
    const int visited =
        kmm::forEachRenderer<IBasicVideo>(handle, IID_IBasicVideo, [&](IBasicVideo* video, int) {
            LONG l = left, t = top, w = width, h = height;
            const bool source = kind == RectKind::Source;
            if (l == -1) (source ? video->get_SourceLeft(&l) : video->get_DestinationLeft(&l));
            if (t == -1) (source ? video->get_SourceTop(&t) : video->get_DestinationTop(&t));
            if (w == -1) video->get_VideoWidth(&w);
            if (h == -1) video->get_VideoHeight(&h);
            HRESULT hr = source ? video->SetSourcePosition(l, t, w, h)
                                : video->SetDestinationPosition(l, t, w, h);
            if (FAILED(hr)) failed = true;
        });
    return allSucceeded(visited, failed);
}

int setRect(MovieHandle* handle, WPARAM which, int32_t left, int32_t top, int32_t width,
            int32_t height) {
    if (isGraphMode(handle))
        return setGraphRect(handle, which == 1 ? RectKind::Source : RectKind::Destination, left,
                            top, width, height);
    if (auto refused = refuseWithoutWindow(handle)) return *refused;
    if (left == -1) left = 0;
    if (top == -1) top = 0;
    if (width == -1) width = handle->width;
    if (height == -1) height = handle->height;
    RECT rect{left, top, left + width, top + height};
    SendMessageA(handle->videoWnd, VWM_SETRECT, which, reinterpret_cast<LPARAM>(&rect));
    if (IsWindowVisible(handle->videoWnd)) {
        InvalidateRect(handle->videoWnd, nullptr, TRUE);
        UpdateWindow(handle->videoWnd);
    }
    return RC_OK;
}

}  // namespace

extern "C" KMM_API int K_MMSetSrcRect(MovieHandle* handle, int32_t left, int32_t top, int32_t width,
                                      int32_t height) {
    return setRect(handle, 1, left, top, width, height);
}

extern "C" KMM_API int K_MMSetDstRect(MovieHandle* handle, int32_t left, int32_t top, int32_t width,
                                      int32_t height) {
    return setRect(handle, 2, left, top, width, height);
}

namespace {

// The renderers' results are not reported: placing is best effort over whatever renderers the
// graph has, and a movie without video has nothing to place.
int setGraphPlayExt(MovieHandle* handle, HWND parent, int32_t x, int32_t y, int32_t width,
                    int32_t height, DWORD style) {
    RECT reference{};
    GetWindowRect(parent ? parent : GetDesktopWindow(), &reference);
    if (width == -1) width = handle->width;
    if (height == -1) height = handle->height;
    if (x == -1) x = (reference.left + reference.right) / 2 - width / 2;
    if (y == -1) y = (reference.top + reference.bottom) / 2 - height / 2;
    kmm::forEachRenderer<IVideoWindow>(handle, IID_IVideoWindow, [&](IVideoWindow* window, int) {
        if (parent) {
            window->put_Owner(asOa(parent));
            window->put_MessageDrain(asOa(parent));
        }
        if (style) {
            window->put_WindowStyle(static_cast<LONG>(style & 0xFFFF0000u));
            window->put_WindowStyleEx(static_cast<LONG>(style & 0xFFFFu));
        }
        window->SetWindowPosition(x, y, width, height);
    });
    return RC_OK;
}

}  // namespace

extern "C" KMM_API int K_MMSetPlayExt(MovieHandle* handle, HWND parent, int32_t x, int32_t y,
                                      int32_t width, int32_t height, DWORD style) {
    if (isGraphMode(handle)) return setGraphPlayExt(handle, parent, x, y, width, height, style);
    if (auto refused = refuseWithoutWindow(handle)) return *refused;
    if (style & kForbiddenStyles) return static_cast<int>(E_INVALIDARG);
    SetParent(handle->videoWnd, parent);
    if (!handle->messageWnd) handle->messageWnd = parent;
    RECT reference{};
    GetWindowRect(parent ? parent : GetDesktopWindow(), &reference);
    if (width == -1) width = handle->width;
    if (height == -1) height = handle->height;
    if (x == -1) x = (reference.left + reference.right) / 2 - width / 2;
    if (y == -1) y = (reference.top + reference.bottom) / 2 - height / 2;
    SetWindowLongPtrA(handle->videoWnd, GWL_STYLE, static_cast<LONG_PTR>(style));
    SetWindowPos(handle->videoWnd, nullptr, x, y, width, height, SWP_NOZORDER);
    return RC_OK;
}

extern "C" KMM_API int K_MMAdjustWin(MovieHandle* handle, int32_t x, int32_t y, int32_t width,
                                     int32_t height) {
    if (isGraphMode(handle)) {
        bool failed = false;
        const int visited = kmm::forEachRenderer<IVideoWindow>(
            handle, IID_IVideoWindow, [&](IVideoWindow* window, int) {
                if (FAILED(window->SetWindowPosition(x, y, width, height))) failed = true;
            });
        return allSucceeded(visited, failed);
    }
    if (auto refused = refuseWithoutWindow(handle, RC_OK)) return *refused;
    SetWindowPos(handle->videoWnd, nullptr, x, y, width, height, SWP_NOZORDER);
    return RC_OK;
}

extern "C" KMM_API int K_MMSetParentWin(MovieHandle* handle, HWND parent) {
    if (isGraphMode(handle)) {
        bool failed = false;
        const int visited = kmm::forEachRenderer<IVideoWindow>(
            handle, IID_IVideoWindow, [&](IVideoWindow* window, int) {
                if (FAILED(window->put_Owner(asOa(parent)))) failed = true;
                window->put_MessageDrain(asOa(parent));
            });
        return allSucceeded(visited, failed);
    }
    if (auto refused = refuseWithoutWindow(handle)) return *refused;
    SetParent(handle->videoWnd, parent);
    return RC_OK;
}

// Graph mode shows only the renderer whose place in the graph's order is the handle's
// activeVideoStream and hides every other; the result is 1 whatever the renderers say, since
// freeing a movie hides through here and cannot fail.
extern "C" KMM_API int K_MMSetWinVisible(MovieHandle* handle, BOOL visible) {
    if (isGraphMode(handle)) {
        const int32_t shown = visible ? kmm::sharedRead(handle->activeVideoStream) : -1;
        kmm::forEachRenderer<IVideoWindow>(
            handle, IID_IVideoWindow, [&](IVideoWindow* window, int index) {
                window->put_Visible(index == shown ? OATRUE : OAFALSE);
            });
        return RC_OK;
    }
    if (auto refused = refuseWithoutWindow(handle)) return *refused;
    ShowWindow(handle->videoWnd, visible ? SW_SHOW : SW_HIDE);
    return RC_OK;
}

extern "C" KMM_API int K_MMSetMessageWin(MovieHandle* handle, HWND messageWnd) {
    if (!isOpen(handle) || !IsWindow(messageWnd)) return RC_INVALID_PARAM;
    if (isGraphMode(handle)) {
        const int visited = kmm::forEachRenderer<IVideoWindow>(
            handle, IID_IVideoWindow,
            [&](IVideoWindow* window, int) { window->put_MessageDrain(asOa(messageWnd)); });
        return visited < 0 ? RC_GRAPH_FAILED : RC_OK;
    }
    if (auto refused = kmm::refuseUnlessEditMode(handle, RC_WRONG_MODE)) return *refused;
    handle->messageWnd = messageWnd;
    return RC_OK;
}
