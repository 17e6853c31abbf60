// Window attributes: styles, procedure, identifiers, user data, extra bytes and text.
#include <unistd.h>

#include <cstring>

#include "WindowSystem.h"

using namespace host::user;

namespace {

// With the lock held. `size` is the width of the value at a non-negative index.
bool readAttribute(Window* w, int index, size_t size, LONG_PTR& value) {
    if (index >= 0) {
        // The whole value must fit: with 8 extra bytes, a 4-byte value at index 4 is fine, but an
        // 8-byte one there would end at 12 and is refused. The sum is done in size_t, so a large
        // index cannot overflow int.
        if (static_cast<size_t>(index) + size > w->extra.size()) return false;
        if (size == sizeof(LONG_PTR)) {
            // memcpy, because the index may be any byte offset and need not be aligned.
            std::memcpy(&value, w->extra.data() + index, size);
        } else {
            // Going through LONG extends the sign: stored bytes 0xFFFFFFFF read back as -1, not
            // 4294967295.
            LONG v;
            std::memcpy(&v, w->extra.data() + index, size);
            value = v;
        }
        return true;
    }
    switch (index) {
        case GWLP_WNDPROC:
            value = reinterpret_cast<LONG_PTR>(w->proc);
            return true;
        case GWLP_HINSTANCE:
            value = reinterpret_cast<LONG_PTR>(w->instance);
            return true;
        case GWLP_HWNDPARENT:
            // A child window reports its parent; any other window reports its owner, which may be
            // null.
            value = reinterpret_cast<LONG_PTR>(
                (w->style & WS_CHILD) && w->parent ? w->parent->handle : w->owner);
            return true;
        case GWLP_ID:
            value = w->id;
            return true;
        case GWL_STYLE:
            // The cast to LONG makes a style with the top bit set, such as WS_POPUP, come back
            // negative, as it does from the 32-bit call.
            value = static_cast<LONG>(w->style);
            return true;
        case GWL_EXSTYLE:
            value = static_cast<LONG>(w->exStyle);
            return true;
        case GWLP_USERDATA:
            value = w->userData;
            return true;
        default:
            return false;
    }
}

// With the lock held. Sets `previous`; false for an index that does not exist.
bool writeAttribute(Window* w, int index, size_t size, LONG_PTR value, LONG_PTR& previous) {
    // Reading first fetches the old value and also proves that the index exists and the value
    // fits, so the copies below need no bounds check of their own.
    if (!readAttribute(w, index, size, previous)) return false;
    if (index >= 0) {
        if (size == sizeof(LONG_PTR)) {
            std::memcpy(w->extra.data() + index, &value, size);
        } else {
            LONG v = static_cast<LONG>(value);
            std::memcpy(w->extra.data() + index, &v, size);
        }
        return true;
    }
    switch (index) {
        case GWLP_WNDPROC:
            // A window must keep a procedure to receive messages, so null is refused. previous has
            // been set by then, but the callers ignore it on failure.
            if (!value) return false;
            w->proc = reinterpret_cast<WNDPROC>(value);
            return true;
        case GWLP_HINSTANCE:
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return true;
        case GWLP_HWNDPARENT: {
            // Changes the owner; SetParent changes a child's parent.
            Window* owner = findWindow(reinterpret_cast<HWND>(value));
            // A handle that is not found, the desktop, or the window itself clears the owner. The
            // window can therefore never own itself.
            w->owner = owner && !owner->isDesktop() && owner != w ? owner->handle : nullptr;
            return true;
        }
        case GWLP_ID:
            w->id = value;
            return true;
        case GWL_STYLE:
            // The frame follows the new style at the next SetWindowPos, as on the platform.
            w->style = static_cast<DWORD>(value);
            // Follows the store, so whoever reacts to the change finds the new style.
            noteChange(w, host::WindowObserver::Change::Restyled);
            wakeOwner(w);
            return true;
        case GWL_EXSTYLE:
            w->exStyle = static_cast<DWORD>(value);
            return true;
        case GWLP_USERDATA:
            w->userData = value;
            return true;
        default:
            return false;
    }
}

// Indexes that only make sense as pointers cannot be read or written 32 bits wide.
bool pointerOnly(int index) {
    return index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT;
}

}  // namespace

// Zero can be a stored value or a failure. Success does not reset the last error, so a caller who
// must tell them apart clears it beforehand.
extern "C" LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w) return 0;
    LONG_PTR value = 0;
    if (!readAttribute(w, nIndex, sizeof(LONG_PTR), value)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return value;
}

extern "C" LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w) return 0;
    // The desktop's attributes can be read but not changed.
    if (w->isDesktop()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    LONG_PTR previous = 0;
    if (!writeAttribute(w, nIndex, sizeof(LONG_PTR), dwNewLong, previous)) {
        // GWLP_WNDPROC is a valid index, so its failure means a null procedure, which is a bad
        // parameter rather than a bad index.
        SetLastError(nIndex == GWLP_WNDPROC ? ERROR_INVALID_PARAMETER : ERROR_INVALID_INDEX);
        return 0;
    }
    return previous;
}

extern "C" LONG GetWindowLongA(HWND hWnd, int nIndex) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w) return 0;
    LONG_PTR value = 0;
    // pointerOnly is tested first, so a procedure or handle is never returned cut to 32 bits.
    // GWLP_ID and GWLP_USERDATA are allowed and give their low 32 bits.
    if (pointerOnly(nIndex) || !readAttribute(w, nIndex, sizeof(LONG), value)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return static_cast<LONG>(value);
}

extern "C" LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w) return 0;
    if (w->isDesktop()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    LONG_PTR previous = 0;
    LONG_PTR value = dwNewLong;
    // Styles are bit sets, so they are widened without the sign: 0x80000000 stays that value
    // instead of becoming 0xFFFFFFFF80000000. Other values keep their sign.
    if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE) value = static_cast<DWORD>(dwNewLong);
    if (pointerOnly(nIndex) || !writeAttribute(w, nIndex, sizeof(LONG), value, previous)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return static_cast<LONG>(previous);
}

extern "C" BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    {
        // The lock serves the handle check and is released before the message is sent, since the
        // window procedure may call functions that take it again. The two text getters below do
        // the same.
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        if (!findWindowOrFail(hWnd)) return FALSE;
    }
    return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

extern "C" int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        if (!findWindowOrFail(hWnd)) return 0;
    }
    if (!lpString || nMaxCount <= 0) return 0;
    // Leaves a valid empty string in the buffer even if the window procedure does not answer
    // WM_GETTEXT.
    lpString[0] = '\0';
    return static_cast<int>(SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
}

extern "C" int GetWindowTextLengthA(HWND hWnd) {
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        if (!findWindowOrFail(hWnd)) return 0;
    }
    return static_cast<int>(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

extern "C" DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w) return 0;
    // Every window reports the calling process, because the id comes from getpid and not from the
    // window. The output is optional.
    if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(getpid());
    return w->threadId;
}

extern "C" BOOL IsChild(HWND hWndParent, HWND hWnd) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* parent = findWindow(hWndParent);
    Window* w = findWindow(hWnd);
    if (!parent || !w) return FALSE;
    // Climbs from the window's parent, so descendants at any depth count but a window is not its
    // own child. The climb stops at the desktop, which therefore never counts as a parent here.
    for (Window* p = w->parent; p && !p->isDesktop(); p = p->parent)
        if (p == parent) return TRUE;
    return FALSE;
}
