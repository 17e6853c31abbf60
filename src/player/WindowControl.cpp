// Placing the video: source and destination rectangles, play extent, parent, visibility and
// the window that receives the video window's input.
#include <host/user.h>

#include "frame/HandleCheck.h"
#include "frame/SharedFields.h"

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

int setRect(MovieHandle* handle, WPARAM which, int32_t left, int32_t top, int32_t width,
            int32_t height) {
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

extern "C" KMM_API int K_MMSetPlayExt(MovieHandle* handle, HWND parent, int32_t x, int32_t y,
                                      int32_t width, int32_t height, DWORD style) {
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
    if (auto refused = refuseWithoutWindow(handle, RC_OK)) return *refused;
    SetWindowPos(handle->videoWnd, nullptr, x, y, width, height, SWP_NOZORDER);
    return RC_OK;
}

extern "C" KMM_API int K_MMSetParentWin(MovieHandle* handle, HWND parent) {
    if (auto refused = refuseWithoutWindow(handle)) return *refused;
    SetParent(handle->videoWnd, parent);
    return RC_OK;
}

extern "C" KMM_API int K_MMSetWinVisible(MovieHandle* handle, BOOL visible) {
    if (auto refused = refuseWithoutWindow(handle)) return *refused;
    ShowWindow(handle->videoWnd, visible ? SW_SHOW : SW_HIDE);
    return RC_OK;
}

extern "C" KMM_API int K_MMSetMessageWin(MovieHandle* handle, HWND messageWnd) {
    if (!isOpen(handle) || !IsWindow(messageWnd)) return RC_INVALID_PARAM;
    if (auto refused = kmm::refuseUnlessEditMode(handle, RC_WRONG_MODE)) return *refused;
    handle->messageWnd = messageWnd;
    return RC_OK;
}
