// The window tree and visibility: the desktop, parents and owners, showing and hiding.
#include <algorithm>

#include "WindowSystem.h"

using namespace host::user;

// Answers and changes the window tree and each window's visible flag, all under the one kernel
// mutex. Handles are turned into Window pointers that are used while the lock is held. SetParent
// relinks a window and ShowWindow flips WS_VISIBLE; both then report the change through noteChange
// and call wakeOwner. ShowWindow also sends a message, for which it gives up the lock midway.
extern "C" HWND GetDesktopWindow(void) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    return state().desktop->handle;
}

extern "C" HWND GetParent(HWND hWnd) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w || w->isDesktop()) return nullptr;
    if (!w->parent->isDesktop()) return w->parent->handle;
    // A window directly under the desktop reports its owner if it has WS_POPUP, otherwise null,
    // even when an owner is set.
    return (w->style & WS_POPUP) ? w->owner : nullptr;
}

extern "C" HWND SetParent(HWND hWndChild, HWND hWndNewParent) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWndChild);
    if (!w) return nullptr;
    Window* parent = state().desktop;
    if (hWndNewParent && !(parent = findWindowOrFail(hWndNewParent))) return nullptr;
    if (w->isDesktop()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The walk starts at the new parent itself, so passing the same window twice is refused too.
    // With B inside A, SetParent(A, B) visits B, then A, and stops before anything is unlinked.
    for (Window* p = parent; p; p = p->parent) {
        if (p == w) {  // a window cannot go inside itself
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    Window* previous = w->parent;
    if (previous != parent) {
        auto& siblings = previous->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
        // Leaving the desktop ends its life as a top-level window.
        noteChange(w, previous->isDesktop() ? host::WindowObserver::Change::Destroyed
                                            : host::WindowObserver::Change::Restyled);
        parent->children.insert(parent->children.begin(), w);
        w->parent = parent;
        noteChange(w, host::WindowObserver::Change::Restyled);
        wakeOwner(w);  // it may be visible (and due for painting) now
    }
    return previous->handle;
}

extern "C" BOOL IsWindowVisible(HWND hWnd) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindow(hWnd);
    return w && isVisible(w) ? TRUE : FALSE;
}

extern "C" BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    const bool show = nCmdShow != SW_HIDE;
    bool wasVisible;
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        Window* w = findWindowOrFail(hWnd);
        if (!w) return FALSE;
        wasVisible = (w->style & WS_VISIBLE) != 0;
        // Compares the window's own style bit, not its ancestors' state; when nothing would
        // change, no message is sent.
        if (w->isDesktop() || show == wasVisible) return wasVisible ? TRUE : FALSE;
    }
    // The window hears about it first, while it still has its old visibility.
    SendMessageA(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    // The mutex is not recursive, so it was released for the send. The handler may have destroyed
    // the window or changed its visibility, hence the second lookup and the fresh comparison.
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindow(hWnd);
    if (!w) return wasVisible ? TRUE : FALSE;
    const bool changed = show != ((w->style & WS_VISIBLE) != 0);
    if (show) {
        w->style |= WS_VISIBLE;
        invalidateAll(w, true);
    } else {
        w->style &= ~WS_VISIBLE;
    }
    if (changed)
        noteChange(
            w, show ? host::WindowObserver::Change::Shown : host::WindowObserver::Change::Hidden);
    wakeOwner(w);
    return wasVisible ? TRUE : FALSE;
}
