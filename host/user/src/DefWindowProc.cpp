// Default message handling.
#include <algorithm>
#include <cstring>

#include "WindowSystem.h"

using namespace host::user;

namespace {

// Supplies the fallback behaviour for messages a window procedure passes on: storing and returning
// the window text, erasing, painting, closing and hit testing. Text is read and written under the
// kernel lock, and a change is noted under that same lock. Work that calls other window functions
// runs without it.
void setText(HWND hwnd, LPCSTR text) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    if (Window* w = findWindow(hwnd)) {
        w->text = text ? text : "";
        noteChange(w, host::WindowObserver::Change::Renamed);
    }
}

LRESULT eraseBackground(HWND hwnd, HDC hdc) {
    HBRUSH brush;
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        Window* w = findWindow(hwnd);
        if (!w || !w->windowClass || !w->windowClass->background) return 0;
        // Only the brush is copied out here, because GetClipBox takes the same non-recursive lock
        // and would deadlock if it were still held.
        brush = w->windowClass->background;
    }
    RECT area;
    if (!GetClipBox(hdc, &area)) return 0;
    FillRect(hdc, &area, brush);
    return 1;
}

}  // namespace

extern "C" LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // The name may be a small integer resource id instead of a pointer, which must not be
            // read as a string.
            if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) setText(hWnd, cs->lpszName);
            return TRUE;
        }
        case WM_ERASEBKGND:
            return eraseBackground(hWnd, reinterpret_cast<HDC>(wParam));
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // The begin and end pair validates the update region; without it WM_PAINT would keep
            // coming back.
            if (BeginPaint(hWnd, &ps)) EndPaint(hWnd, &ps);
            return 0;
        }
        case WM_CLOSE:
            DestroyWindow(hWnd);
            return 0;
        case WM_SETTEXT:
            setText(hWnd, reinterpret_cast<LPCSTR>(lParam));
            return TRUE;
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<LPSTR>(lParam);
            if (!buffer || wParam == 0) return 0;
            std::lock_guard<std::mutex> guard(host::kernelMutex());
            Window* w = findWindow(hWnd);
            if (!w) return 0;
            // wParam counts the terminator: "Hello" with a size of 4 copies "Hel" and returns 3.
            // The zero check above keeps the subtraction from wrapping.
            const size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
            std::memcpy(buffer, w->text.data(), n);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard<std::mutex> guard(host::kernelMutex());
            Window* w = findWindow(hWnd);
            return w ? static_cast<LRESULT>(w->text.size()) : 0;
        }
        case WM_MOUSEACTIVATE:
            return MA_ACTIVATE;
        case WM_NCHITTEST:
            return HTCLIENT;
        default:
            return 0;
    }
}
