// Window placement: moving and sizing, Z order, window and client rectangles, coordinate
// mapping and the non-client metrics.
#include <algorithm>

#include "WindowSystem.h"

using namespace host::user;

namespace {

// Works on the parent's child list, which runs topmost first, so the front is the top of the Z
// order and the back is the bottom. It needs a non-null parent, which holds because SetWindowPos
// turns the desktop away before calling it.
void moveInZOrder(Window* w, HWND insertAfter) {
    auto& siblings = w->parent->children;
    // Clears the topmost bit and leaves the window at its present place in the list.
    if (insertAfter == HWND_NOTOPMOST) {
        w->exStyle &= ~WS_EX_TOPMOST;
        return;
    }
    Window* after = nullptr;
    if (insertAfter != HWND_TOP && insertAfter != HWND_BOTTOM && insertAfter != HWND_TOPMOST) {
        after = findWindow(insertAfter);
        // An unknown window, the window itself or one with another parent leaves the order as it
        // was. This is checked before the erase below, so an early return cannot lose the window
        // from its parent's list.
        if (!after || after == w || after->parent != w->parent) return;
    }
    if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
    // Taking the window out first keeps it from being listed twice. With [A, B, C], moving A
    // behind B gives [B, C] and then [B, A, C]. The position of `after` is looked up only after
    // the erase, since erasing invalidates iterators.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
    if (insertAfter == HWND_BOTTOM) {
        siblings.push_back(w);
    } else if (after) {
        siblings.insert(std::find(siblings.begin(), siblings.end(), after) + 1, w);
    } else {
        // Reached for both HWND_TOP and HWND_TOPMOST.
        siblings.insert(siblings.begin(), w);
    }
}

}  // namespace

// Does its work in two stages: geometry, Z order, invalidation and visibility under the kernel
// lock, then WM_SIZE and WM_MOVE after the lock is released, because no window procedure may run
// while it is held. `sized`, `moved` and `client` carry the outcome from one stage to the other.
extern "C" BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                             UINT uFlags) {
    bool sized = false, moved = false;
    RECT client{};
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        Window* w = findWindowOrFail(hWnd);
        if (!w) return FALSE;
        if (w->isDesktop()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        const RECT oldClient = w->client;
        RECT window = w->window;
        if (!(uFlags & SWP_NOMOVE)) {
            // Clamping before the arithmetic keeps the edges far from integer overflow: the
            // largest right edge is 16777216 + 32767 = 16809983.
            X = std::clamp(X, -kMaxCoordinate, kMaxCoordinate);
            Y = std::clamp(Y, -kMaxCoordinate, kMaxCoordinate);
            // Shifting the whole rectangle keeps its size, so a move with SWP_NOSIZE leaves width
            // and height alone.
            OffsetRect(&window, X - window.left, Y - window.top);
        }
        if (!(uFlags & SWP_NOSIZE)) {
            // The size is measured from the left and top edges already moved above, so this step
            // must come second. A negative size becomes 0.
            window.right = window.left + std::clamp(cx, 0, kMaxExtent);
            window.bottom = window.top + std::clamp(cy, 0, kMaxExtent);
        }
        // SWP_FRAMECHANGED forces the client rectangle to be worked out again even when the window
        // rectangle is the same, since a changed style can mean a different frame.
        const bool geometry = !EqualRect(&window, &w->window) || (uFlags & SWP_FRAMECHANGED);
        if (geometry) {
            w->window = window;
            // The client rectangle has to be set before syncSurface, which takes the new surface
            // size from it.
            w->client = clientFromWindow(window, w->style, w->exStyle);
            syncSurface(w);
        }
        client = w->client;
        const int oldWidth = oldClient.right - oldClient.left;
        const int oldHeight = oldClient.bottom - oldClient.top;
        // Compares client sizes, not window sizes. If the edge grows from 1 to 4 on a window 100
        // wide, the client shrinks from 98 to 92 and counts as sized although the window rectangle
        // did not change.
        sized = w->clientWidth() != oldWidth || w->clientHeight() != oldHeight;
        moved = client.left != oldClient.left || client.top != oldClient.top;

        if (!(uFlags & SWP_NOZORDER)) moveInZOrder(w, hWndInsertAfter);

        if (sized && !(uFlags & SWP_NOREDRAW)) {
            const UINT classStyle = w->windowClass ? w->windowClass->style : 0;
            const bool widthChanged = w->clientWidth() != oldWidth;
            const bool heightChanged = w->clientHeight() != oldHeight;
            // Classes with these styles want a full repaint when the matching dimension changes,
            // typically because their drawing depends on it.
            if (((classStyle & CS_HREDRAW) && widthChanged) ||
                ((classStyle & CS_VREDRAW) && heightChanged)) {
                invalidateAll(w, true);
            } else {
                // Only what the window did not cover before needs painting.
                if (w->clientWidth() > oldWidth)
                    invalidate(w, RECT{oldWidth, 0, w->clientWidth(), w->clientHeight()}, true);
                // The invalid area is kept as one rectangle. Growing from 100x50 to 120x80 joins
                // the strips (100,0)-(120,80) and (0,50)-(120,80) into the whole client area.
                if (w->clientHeight() > oldHeight)
                    invalidate(w, RECT{0, oldHeight, w->clientWidth(), w->clientHeight()}, true);
            }
        }
        // The style test limits the note to a real change. The bit is set before invalidating
        // because invalidate wakes the owner only for a visible window.
        if ((uFlags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
            w->style |= WS_VISIBLE;
            invalidateAll(w, true);
            noteChange(w, host::WindowObserver::Change::Shown);
        } else if ((uFlags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
            w->style &= ~WS_VISIBLE;
            noteChange(w, host::WindowObserver::Change::Hidden);
        }
        // A change of both size and position is reported once, as Resized.
        if (sized)
            noteChange(w, host::WindowObserver::Change::Resized);
        else if (moved || (geometry && (uFlags & SWP_FRAMECHANGED)))
            noteChange(w, host::WindowObserver::Change::Moved);
        wakeOwner(w);
    }
    // Uses the copy of the client rectangle made under the lock. Both extents fit the 16-bit
    // halves because kMaxExtent is 32767.
    if (sized)
        SendMessageA(hWnd, WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(client.right - client.left, client.bottom - client.top));
    if (moved) SendMessageA(hWnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    return TRUE;
}

// The null insert-after handle is ignored because of SWP_NOZORDER. Without bRepaint a size change
// still resizes the surface but invalidates nothing.
extern "C" BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

extern "C" BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w) return FALSE;
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT r = w->window;
    // The stored rectangle is in the parent's client coordinates. With the parent's client area at
    // (104,124) on screen, a child at (10,10) is reported at (114,134). For a top-level window the
    // desktop's origin (0,0) changes nothing.
    if (w->parent) {
        POINT origin = clientOriginOnScreen(w->parent);
        OffsetRect(&r, origin.x, origin.y);
    }
    *lpRect = r;
    return TRUE;
}

extern "C" BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w) return FALSE;
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpRect = RECT{0, 0, w->clientWidth(), w->clientHeight()};
    return TRUE;
}

extern "C" BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w) return FALSE;
    if (!lpPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    POINT origin = clientOriginOnScreen(w);
    lpPoint->x += origin.x;
    lpPoint->y += origin.y;
    return TRUE;
}

extern "C" BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w) return FALSE;
    if (!lpPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    POINT origin = clientOriginOnScreen(w);
    lpPoint->x -= origin.x;
    lpPoint->y -= origin.y;
    return TRUE;
}

// A null handle stands for the screen, whose origin is (0,0). With origins (100,50) and (30,20)
// the shift is (70,30), so the point (5,5) becomes (75,35). Both handles are resolved before the
// first point is changed.
extern "C" int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    POINT from{0, 0}, to{0, 0};
    if (hWndFrom) {
        Window* w = findWindowOrFail(hWndFrom);
        if (!w) return 0;
        from = clientOriginOnScreen(w);
    }
    if (hWndTo) {
        Window* w = findWindowOrFail(hWndTo);
        if (!w) return 0;
        to = clientOriginOnScreen(w);
    }
    const LONG dx = from.x - to.x, dy = from.y - to.y;
    if (lpPoints) {
        for (UINT i = 0; i < cPoints; ++i) {
            lpPoints[i].x += dx;
            lpPoints[i].y += dy;
        }
    }
    // Packs the low 16 bits of each shift, dx in the low word and dy in the high one. A result of
    // 0 can therefore also mean that the origins coincide.
    return MAKELONG(dx, dy);
}

// The reverse of clientFromWindow, built on the same frameFor so that the two agree. For
// WS_CAPTION the frame is 3 with a caption of 20, so (0,0)-(200,100) becomes (-3,-23)-(203,103).
// The menu argument is not used and adds no height.
extern "C" BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL, DWORD dwExStyle) {
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const RECT f = frameFor(dwStyle, dwExStyle);
    lpRect->left -= f.left;
    lpRect->top -= f.top;
    lpRect->right += f.right;
    lpRect->bottom += f.bottom;
    return TRUE;
}

extern "C" BOOL AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu) {
    return AdjustWindowRectEx(lpRect, dwStyle, bMenu, 0);
}

// The screen size is read from the desktop window, which is why only that case takes the lock. The
// other values are constants, and an unknown index gives 0.
extern "C" int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
        case SM_CXSCREEN:
        case SM_CYSCREEN: {
            std::lock_guard<std::mutex> guard(host::kernelMutex());
            const RECT& d = state().desktop->client;
            return nIndex == SM_CXSCREEN ? d.right - d.left : d.bottom - d.top;
        }
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return 17;
        case SM_CYCAPTION:
            return kCaptionHeight;
        // The border, dialog frame, sizing frame and edge values here (1, 3, 4 and 2) are the ones
        // frameFor uses; change them together.
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CXFRAME:
        case SM_CYFRAME:
            return 4;
        case SM_CXEDGE:
        case SM_CYEDGE:
            return 2;
        default:
            return 0;
    }
}
