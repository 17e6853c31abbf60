// Device contexts on window client surfaces.
#include <algorithm>

#include "WindowSystem.h"

namespace host::user {

// Hands out device contexts that draw on a window's client surface, and looks them up and releases
// them by handle. Ordinary contexts are made for each request and listed in their window, while a
// CS_OWNDC class gives its window one lasting context. The helpers take no lock themselves, so
// callers hold the kernel lock, as the exported functions do.
DeviceContext* findDc(HDC hdc) {
    GdiObject* o = state().gdi.find(hdc);
    return o && o->kind == GdiKind::DeviceContext ? static_cast<DeviceContext*>(o) : nullptr;
}

HDC makeDc(Window* w, const RECT& clip) {
    WindowSystem& s = state();
    const bool own = w->windowClass && (w->windowClass->style & CS_OWNDC);
    if (own && w->ownDc) {
        if (DeviceContext* dc = findDc(w->ownDc)) {
            // Only the clip is renewed; the brush, pen and font selected earlier stay in place.
            dc->clip = clip;
            return w->ownDc;
        }
    }
    auto dc = std::make_shared<DeviceContext>();
    dc->window = w->handle;
    dc->surface = w->surface;
    dc->clip = clip;
    dc->own = own;
    dc->brush = s.stockObjects[WHITE_BRUSH];
    dc->pen = s.stockObjects[BLACK_PEN];
    dc->font = s.stockObjects[SYSTEM_FONT];
    HDC hdc = static_cast<HDC>(s.gdi.insert(std::move(dc)));
    if (!hdc) return nullptr;
    if (own)
        w->ownDc = hdc;
    else
        w->dcs.push_back(hdc);
    return hdc;
}

bool releaseDc(HDC hdc, bool force) {
    DeviceContext* dc = findDc(hdc);
    if (!dc) return false;
    // Reports success without removing anything; only a forced release ends such a context.
    if (dc->own && !force) return true;  // lives as long as its window
    if (Window* w = findWindow(dc->window)) {
        // The window must forget the handle before the table drops it. If the window is already
        // gone, only the table entry is removed.
        w->dcs.erase(std::remove(w->dcs.begin(), w->dcs.end(), hdc), w->dcs.end());
        if (w->ownDc == hdc) w->ownDc = nullptr;
    }
    state().gdi.remove(hdc);
    return true;
}

}  // namespace host::user

using namespace host::user;

extern "C" HDC GetDC(HWND hWnd) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    // A null window means the desktop.
    Window* w = hWnd ? findWindowOrFail(hWnd) : state().desktop;
    if (!w) return nullptr;
    HDC hdc = makeDc(w, RECT{0, 0, w->clientWidth(), w->clientHeight()});
    if (!hdc) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return hdc;
}

extern "C" int ReleaseDC(HWND, HDC hDC) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    return releaseDc(hDC, false) ? 1 : 0;
}

extern "C" HWND WindowFromDC(HDC hDC) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    DeviceContext* dc = findDc(hDC);
    return dc && findWindow(dc->window) ? dc->window : nullptr;
}

extern "C" int GetClipBox(HDC hdc, LPRECT lprect) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    DeviceContext* dc = findDc(hdc);
    if (!dc || !lprect) {
        SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return 0;
    }
    *lprect = dc->clip;
    // An empty clip still gives a nonzero result, so callers can tell it from the 0 of a failure.
    return IsRectEmpty(lprect) ? NULLREGION : SIMPLEREGION;
}
