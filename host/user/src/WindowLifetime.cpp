// Creating and destroying windows.
#include <algorithm>

#include "WindowSystem.h"

namespace host::user {
namespace {

int clampExtent(int v) {
    return std::clamp(v, 0, kMaxExtent);
}
int clampCoordinate(int v) {
    return std::clamp(v, -kMaxCoordinate, kMaxCoordinate);
}

// The top-level window a window belongs to (an owner is always top-level).
Window* topLevelOf(Window* w) {
    while (w->parent && !w->parent->isDesktop()) w = w->parent;
    return w;
}

// With the lock held: takes a window of another thread out of a tree that is being destroyed
// and asks its own thread to destroy it.
void handOver(Window* w) {
    // A parent that has a parent itself is not the desktop, so this is a child window. It moves to
    // the front of the desktop's children, because the parent it points at is about to be freed.
    if (w->parent && w->parent->parent) {
        auto& siblings = w->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
        w->parent = state().desktop;
        state().desktop->children.insert(state().desktop->children.begin(), w);
    }
    w->owner = nullptr;
    // A former child would otherwise show up as a top-level window until its thread gets round to
    // destroying it. The note is sent after the move, so it names the window itself.
    if (w->style & WS_VISIBLE) {
        w->style &= ~WS_VISIBLE;
        noteChange(w, host::WindowObserver::Change::Hidden);
    }
    // With no live queue for that thread, no request is made. Otherwise the request is queued and
    // the thread woken, and the caller carries on without waiting.
    if (MessageQueue* q = findQueue(w->threadId)) {
        auto request = std::make_shared<SentMessage>();
        request->hwnd = w->handle;
        request->destroyRequest = true;
        q->sent.push_back(std::move(request));
        q->wakeWaiters();
    }
}

// With the lock held: the handles of the windows `pick` selects, same-thread ones returned,
// other threads' ones handed over.
template <class Pick>
std::vector<HWND> collect(DWORD threadId, Pick pick) {
    std::vector<HWND> mine;
    std::vector<Window*> others;
    state().windows.forEach([&](Window* w) {
        if (w->isDesktop() || w->destroying || !pick(w)) return;
        if (w->threadId == threadId)
            mine.push_back(w->handle);
        else
            others.push_back(w);
    });
    // Handing over waits until the walk is done, so the parent and owner links stay unchanged
    // while `pick` looks at them.
    for (Window* w : others) handOver(w);
    return mine;
}

// With the lock held: the window leaves every list and its handle becomes invalid.
void finalize(Window* w) {
    WindowSystem& s = state();
    for (Window* child : std::vector<Window*>(w->children)) {  // made during WM_NCDESTROY
        // The window is freed at the end of this function, so a child still pointing at it would
        // be left with a dangling parent. The desktop lives as long as the process.
        child->parent = s.desktop;
        s.desktop->children.push_back(child);
    }
    w->children.clear();
    if (w->parent) {
        // Must come before the parent link is cleared: noteChange uses the parent to tell a
        // top-level window from a child, and takes a window without one for the desktop.
        noteChange(w, host::WindowObserver::Change::Destroyed);
        auto& siblings = w->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
        w->parent = nullptr;
    }
    // Takes the window out of its thread's list and drops posted and input messages addressed to
    // it, which would otherwise name a handle that is no longer valid.
    if (MessageQueue* q = findQueue(w->threadId)) {
        q->windows.erase(std::remove(q->windows.begin(), q->windows.end(), w), q->windows.end());
        auto forWindow = [h = w->handle](const MSG& m) { return m.hwnd == h; };
        q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), forWindow),
                        q->posted.end());
        q->input.erase(std::remove_if(q->input.begin(), q->input.end(), forWindow), q->input.end());
    } else if (auto it = s.queues.find(w->threadId); it != s.queues.end()) {
        auto& windows = it->second->windows;
        windows.erase(std::remove(windows.begin(), windows.end(), w), windows.end());
    }
    if (w->windowClass) --w->windowClass->windowCount;
    // Walks a copy, so the loop does not depend on the list staying unchanged while the contexts
    // are released.
    for (HDC dc : std::vector<HDC>(w->dcs)) releaseDc(dc, true);
    if (w->ownDc) releaseDc(w->ownDc, true);
    s.windows.remove(w->handle);  // last: this frees the window
}

}  // namespace

// Marks the window, destroys what it owns, sends WM_DESTROY, destroys the children, sends
// WM_NCDESTROY and then frees it. A parent thus hears WM_DESTROY before its children and
// WM_NCDESTROY after them. Every stage finds the window again by handle, since any procedure
// called in between may have changed things.
void destroyWindowTree(HWND hwnd, bool created) {
    DWORD threadId;
    std::vector<HWND> owned;
    {
        std::lock_guard<std::mutex> guard(kernelMutex());
        Window* w = findWindow(hwnd);
        if (!w || w->destroying || w->isDesktop()) return;
        // Set under the lock before any message goes out, so a nested call for the same window,
        // for example from its WM_DESTROY handler, returns at once.
        w->destroying = true;
        threadId = w->threadId;
        // Handles are kept rather than pointers, because the lock is dropped and an owned window
        // may be gone by the time its turn comes.
        owned = collect(threadId, [&](Window* o) { return o->owner == hwnd; });
    }
    for (HWND o : owned) destroyWindowTree(o, true);
    if (created) SendMessageA(hwnd, WM_DESTROY, 0, 0);
    // Children made while the window is being destroyed go the same way.
    for (;;) {
        std::vector<HWND> children;
        {
            std::lock_guard<std::mutex> guard(kernelMutex());
            Window* w = findWindow(hwnd);
            if (!w) return;
            // Children already being destroyed are left out. The recursive call returns at once
            // for them, so counting them would keep this loop running without end.
            for (Window* child : w->children)
                if (!child->destroying && child->threadId == threadId)
                    children.push_back(child->handle);
            // Gathered first because handOver erases the window from the very list being walked.
            std::vector<Window*> foreign;
            for (Window* child : w->children)
                if (child->threadId != threadId) foreign.push_back(child);
            for (Window* child : foreign) handOver(child);
        }
        // Ends once a sweep finds no further child of this thread; handlers run by the previous
        // sweep may have made new ones.
        if (children.empty()) break;
        for (HWND child : children) destroyWindowTree(child, true);
    }
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> guard(kernelMutex());
    if (Window* w = findWindow(hwnd)) finalize(w);
}

}  // namespace host::user

using namespace host::user;

// Builds and registers the window under the lock, then releases it to send WM_NCCREATE, WM_CREATE,
// WM_SIZE and WM_MOVE in that order, and shows the window last. Either of the first two messages
// can refuse the creation, which destroys the window and returns null.
extern "C" HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName,
                                DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                                HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
    HWND hwnd;
    CREATESTRUCTA cs{};
    const bool visible = (dwStyle & WS_VISIBLE) != 0;
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        WindowSystem& s = state();
        auto windowClass = findClass(lpClassName, hInstance);
        if (!windowClass) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        // The queue is made on the thread's first use. It is null for a thread that has already
        // ended, which could not receive the window's messages.
        MessageQueue* queue = currentQueue();
        if (!queue) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return nullptr;
        }
        if (hWndParent == HWND_MESSAGE) hWndParent = nullptr;  // a window that is never shown
        Window* parent = s.desktop;
        Window* owner = nullptr;
        if (hWndParent) {
            Window* given = findWindowOrFail(hWndParent);
            if (!given) return nullptr;
            // With WS_CHILD the given window becomes the parent. Otherwise the new window stays
            // under the desktop and is owned by the top-level window that the given one belongs
            // to.
            if (dwStyle & WS_CHILD)
                parent = given;
            else if (!given->isDesktop())
                owner = topLevelOf(given);
        } else if (dwStyle & WS_CHILD) {
            // A child needs a real parent. HWND_MESSAGE was turned into null above, so combining
            // it with WS_CHILD fails here too.
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }

        // WS_VISIBLE is held back until the creation messages have succeeded; ShowWindow applies
        // it at the end. The CREATESTRUCT still shows the style the caller asked for.
        DWORD style = dwStyle & ~WS_VISIBLE;
        const bool overlapped = !(style & (WS_CHILD | WS_POPUP));
        if (overlapped) style |= WS_CAPTION | WS_CLIPSIBLINGS;

        // Default placement: overlapped windows cascade and take three quarters of the desktop;
        // popups and children start at 0 with no size, as on the platform.
        const RECT desk = s.desktop->client;
        if (X == CW_USEDEFAULT) {
            if (overlapped) {
                // The offsets run 0, 26, 52 up to 234 and then start again at 0 with the eleventh
                // window. A default X replaces Y as well.
                const int step = 26 * (s.cascade++ % 10);
                X = desk.left + step;
                Y = desk.top + step;
            } else {
                X = 0;
                Y = 0;
            }
        } else if (Y == CW_USEDEFAULT) {
            Y = 0;
        }
        if (nWidth == CW_USEDEFAULT) {
            if (overlapped) {
                // On a 1920x1080 desktop this gives 1440x810. A default width replaces the given
                // height as well.
                nWidth = (desk.right - desk.left) * 3 / 4;
                nHeight = (desk.bottom - desk.top) * 3 / 4;
            } else {
                nWidth = 0;
                nHeight = 0;
            }
        } else if (nHeight == CW_USEDEFAULT) {
            nHeight = 0;
        }
        // Must follow the default handling, since CW_USEDEFAULT lies outside the range and
        // clamping would hide it. It must also come before the rectangle is built, so that X +
        // nWidth cannot overflow.
        X = clampCoordinate(X);
        Y = clampCoordinate(Y);
        nWidth = clampExtent(nWidth);
        nHeight = clampExtent(nHeight);

        auto w = std::make_shared<Window>();
        // Stays valid after the shared pointer is moved away, because the handle table then keeps
        // the window alive.
        Window* raw = w.get();
        w->threadId = queue->threadId;
        w->windowClass = windowClass;
        w->proc = windowClass->proc;
        w->style = style;
        w->exStyle = dwExStyle;
        w->instance = hInstance;
        w->id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(hMenu) : 0;
        w->parent = parent;
        w->owner = owner ? owner->handle : nullptr;
        w->window = RECT{X, Y, X + nWidth, Y + nHeight};
        w->client = clientFromWindow(w->window, style, dwExStyle);
        w->extra.assign(static_cast<size_t>(windowClass->windowExtra), 0);
        // Records the size only; the pixel memory is made on first use.
        w->surface->width = w->clientWidth();
        w->surface->height = w->clientHeight();
        hwnd = static_cast<HWND>(s.windows.insert(std::move(w)));
        // The insert fails when the table is full. The parent's list, the queue's list and the
        // class count are touched only after it succeeds, so there is nothing to undo.
        if (!hwnd) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        raw->handle = hwnd;
        raw->surface->window = hwnd;
        // The front of the list is the top of the Z order, so a new window starts above its
        // siblings.
        parent->children.insert(parent->children.begin(), raw);
        queue->windows.push_back(raw);
        // Balanced by the decrement in finalize.
        ++windowClass->windowCount;
        // The whole client area starts out invalid. The window is not visible yet, so this wakes
        // nobody.
        invalidateAll(raw, true);

        cs.lpCreateParams = lpParam;
        cs.hInstance = hInstance;
        cs.hMenu = hMenu;
        cs.hwndParent = hWndParent;
        cs.cy = nHeight;
        cs.cx = nWidth;
        cs.y = Y;
        cs.x = X;
        cs.style = static_cast<LONG>(style | (visible ? WS_VISIBLE : 0));
        cs.lpszName = lpWindowName;
        cs.lpszClass = lpClassName;
        cs.dwExStyle = dwExStyle;
    }

    // After a refusal here the window gets WM_NCDESTROY but no WM_DESTROY; a refused WM_CREATE
    // below leads to both.
    if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        destroyWindowTree(hwnd, false);
        return nullptr;
    }
    if (SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        destroyWindowTree(hwnd, true);
        return nullptr;
    }
    RECT client{};
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        Window* w = findWindow(hwnd);
        if (!w) return nullptr;  // destroyed by its own WM_CREATE
        // Read again because the handlers above may have moved or resized the window.
        client = w->client;
    }
    SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(client.right - client.left, client.bottom - client.top));
    SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    if (visible) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

extern "C" BOOL DestroyWindow(HWND hWnd) {
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        Window* w = findWindowOrFail(hWnd);
        if (!w) return FALSE;
        // Destruction calls the window procedure directly on the calling thread, so it is limited
        // to the thread that owns the window.
        if (w->isDesktop() || w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A call made while the window is already being destroyed succeeds without starting a
        // second round.
        if (w->destroying) return TRUE;
    }
    destroyWindowTree(hWnd, true);
    return TRUE;
}

// Stays TRUE through WM_DESTROY and WM_NCDESTROY, until finalize removes the handle. Unlike the
// other calls it leaves the last error alone.
extern "C" BOOL IsWindow(HWND hWnd) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    return findWindow(hWnd) ? TRUE : FALSE;
}
