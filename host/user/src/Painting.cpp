// Invalid areas and painting: invalidating, validating, updating, BeginPaint and EndPaint.
#include "WindowSystem.h"

using namespace host::user;

namespace {

// The invalid area is one rectangle, so taking a part away leaves it as it was unless a whole
// side comes off.
void subtract(RECT& update, const RECT& taken) {
    RECT i;
    // Nothing overlaps, so the update area keeps its value.
    if (!IntersectRect(&i, &update, &taken)) return;
    if (EqualRect(&i, &update)) {
        // The taken part covers the whole update area, so nothing is left to paint.
        SetRectEmpty(&update);
    } else if (i.left == update.left && i.right == update.right) {
        // The overlap spans the full width, so a top or bottom band can come off. With an update
        // of 0,0,100,100, taking 0,0,100,30 leaves 0,30,100,100; a band from 30 to 60 touches
        // neither edge and changes nothing.
        if (i.top == update.top)
            update.top = i.bottom;
        else if (i.bottom == update.bottom)
            update.bottom = i.top;
    } else if (i.top == update.top && i.bottom == update.bottom) {
        // The same for a full-height strip at the left or right edge. An overlap that spans
        // neither dimension, such as a corner, falls through both branches and the area stays
        // larger than strictly needed.
        if (i.left == update.left)
            update.left = i.right;
        else if (i.right == update.right)
            update.right = i.left;
    }
}

// Call with the kernel lock held. A null rectangle validates the whole window. The pending erase
// is dropped once no invalid area remains; a partial validation keeps it for the next BeginPaint.
void validate(Window* w, const RECT* rect) {
    if (rect)
        subtract(w->update, *rect);
    else
        SetRectEmpty(&w->update);
    if (IsRectEmpty(&w->update)) {
        SetRectEmpty(&w->update);
        w->erase = false;
    }
}

}  // namespace

extern "C" BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    if (!hWnd) {  // every window
        state().windows.forEach([&](Window* w) {
            if (!w->isDesktop()) invalidateAll(w, bErase != FALSE);
        });
        return TRUE;
    }
    Window* w = findWindowOrFail(hWnd);
    if (!w) return FALSE;
    if (lpRect)
        invalidate(w, *lpRect, bErase != FALSE);
    else
        invalidateAll(w, bErase != FALSE);
    return TRUE;
}

extern "C" BOOL ValidateRect(HWND hWnd, const RECT* lpRect) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    if (!hWnd) {
        state().windows.forEach([&](Window* w) { validate(w, nullptr); });
        return TRUE;
    }
    Window* w = findWindowOrFail(hWnd);
    if (!w) return FALSE;
    validate(w, lpRect);
    return TRUE;
}

// Reports the area without validating it, so repeated calls give the same answer until something
// else changes it. A null lpRect is allowed and just asks whether anything is invalid.
extern "C" BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w) return FALSE;
    if (lpRect) *lpRect = w->update;
    return IsRectEmpty(&w->update) ? FALSE : TRUE;
}

extern "C" BOOL UpdateWindow(HWND hWnd) {
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        Window* w = findWindowOrFail(hWnd);
        if (!w) return FALSE;
        // Hidden windows paint too when asked: their pixels stay readable and up to date.
        if (w->isDesktop() || IsRectEmpty(&w->update)) return TRUE;
    }
    // Sent after the lock's scope ends: the window procedure normally calls BeginPaint, which
    // takes the same non-recursive mutex and would deadlock.
    SendMessageA(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}

extern "C" HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    if (!lpPaint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RECT area;
    bool erase;
    HDC hdc;
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        Window* w = findWindowOrFail(hWnd);
        if (!w) return nullptr;
        // Area and erase flag must be copied before validate, which clears both. Because the
        // window is validated before any drawing, an invalidation made while the program paints is
        // kept for a later WM_PAINT.
        area = w->update;
        if (IsRectEmpty(&area)) SetRectEmpty(&area);
        erase = w->erase;
        validate(w, nullptr);
        hdc = makeDc(w, area);
        if (!hdc) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    *lpPaint = PAINTSTRUCT{};
    lpPaint->hdc = hdc;
    lpPaint->rcPaint = area;
    // The lock is already released here, so the handler may call back into window functions. A
    // zero result means the background was not erased, and fErase then tells the program to do it.
    if (erase)
        lpPaint->fErase =
            SendMessageA(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) == 0 ? TRUE : FALSE;
    return hdc;
}

// Releases the device context that BeginPaint made. The update area needs no work here, since
// BeginPaint has already validated it.
extern "C" BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
    if (!lpPaint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    releaseDc(lpPaint->hdc, false);
    return TRUE;
}
