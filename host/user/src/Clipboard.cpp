// The clipboard: one per process, open for one thread (and window) at a time, holding global
// memory handles by format, which it owns and frees.
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "WindowSystem.h"

namespace host::user {
namespace {

// Implements the Win32 clipboard calls over one shared list of format and handle pairs, guarded by
// a single mutex. A writer opens the clipboard, empties it to drop the old data and become owner,
// sets handles by format and closes it; a reader opens, enumerates or fetches, and closes. Those
// steps check that the calling thread is the opener, while counting, format queries and name
// registration work without opening. An open clipboard is also given up when its opener window or
// thread goes away.
constexpr UINT kFirstRegisteredFormat = 0xC000;

struct Clipboard {
    std::mutex mutex;
    bool open = false;
    // Meaningful only while `open` is true; closing leaves the old thread and window values
    // behind.
    DWORD openerThread = 0;
    HWND openerWindow = nullptr;
    // Set by EmptyClipboard and kept after closing, so it may name a window that is gone by the
    // time it is read.
    HWND owner = nullptr;
    struct Entry {
        UINT format;
        HANDLE data;
    };
    std::vector<Entry> entries;           // in the order they were set
    std::vector<std::string> registered;  // format kFirstRegisteredFormat + i
};

// Declared ahead because clipboard() installs this hook, which itself calls clipboard().
void onThreadExitClipboard(DWORD threadId);

Clipboard& clipboard() {
    // Never destroyed; the exit hook closes the clipboard a thread left open.
    static Clipboard* c = [] {
        auto* made = new Clipboard;
        addThreadExitHook(onThreadExitClipboard);
        return made;
    }();
    return *c;
}

// With the clipboard's lock held: whether it is open at all, forgetting an opener window that no
// longer exists (nobody could close it any more).
bool isOpen(Clipboard& c) {
    // A null opener window is skipped here: that clipboard stays open until CloseClipboard or the
    // thread's exit.
    if (c.open && c.openerWindow && !IsWindow(c.openerWindow)) c.open = false;
    return c.open;
}

// Needs the clipboard's lock held. Compares the thread, not the window, and sets the last error so
// callers can simply return failure.
bool openedByCaller(Clipboard& c) {
    if (isOpen(c) && c.openerThread == GetCurrentThreadId()) return true;
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return false;
}

void onThreadExitClipboard(DWORD threadId) {
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (c.open && c.openerThread == threadId) c.open = false;
}

void freeAll(const std::vector<HANDLE>& handles) {
    for (HANDLE h : handles)
        if (h) GlobalFree(h);
}

}  // namespace
}  // namespace host::user

using namespace host::user;

extern "C" BOOL OpenClipboard(HWND hWndNewOwner) {
    if (hWndNewOwner && !IsWindow(hWndNewOwner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    const DWORD self = GetCurrentThreadId();
    // The same thread may open again with the same window; another window is refused even on that
    // thread. Opens aren't counted, so one CloseClipboard undoes them all.
    if (isOpen(c) && (c.openerThread != self || c.openerWindow != hWndNewOwner)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.open = true;
    c.openerThread = self;
    c.openerWindow = hWndNewOwner;
    return TRUE;
}

extern "C" BOOL CloseClipboard(void) {
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (!openedByCaller(c)) return FALSE;
    c.open = false;
    return TRUE;
}

extern "C" BOOL EmptyClipboard(void) {
    std::vector<HANDLE> doomed;
    {
        Clipboard& c = clipboard();
        std::lock_guard<std::mutex> guard(c.mutex);
        if (!openedByCaller(c)) return FALSE;
        // The handles are taken out of the list under the lock and freed after it is released,
        // when no other call can find them there.
        for (const auto& e : c.entries) doomed.push_back(e.data);
        c.entries.clear();
        // Null when the clipboard was opened without a window, which leaves it with no owner.
        c.owner = c.openerWindow;
    }
    freeAll(doomed);
    return TRUE;
}

extern "C" HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
    if (uFormat == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (hMem && (GlobalFlags(hMem) & GMEM_INVALID_HANDLE)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Kept so that a replaced handle is freed after the lock is dropped. Setting the same handle
    // again must not free it, as the entry still holds it.
    HANDLE previous = nullptr;
    {
        Clipboard& c = clipboard();
        std::lock_guard<std::mutex> guard(c.mutex);
        if (!openedByCaller(c)) return nullptr;
        // A format appears at most once: a second set replaces the handle in place and keeps its
        // position in the enumeration.
        auto it = std::find_if(c.entries.begin(), c.entries.end(),
                               [&](const auto& e) { return e.format == uFormat; });
        if (it == c.entries.end()) {
            c.entries.push_back({uFormat, hMem});
        } else {
            previous = it->data;
            it->data = hMem;
        }
    }
    // The clipboard owned the data it held before.
    if (previous && previous != hMem) GlobalFree(previous);
    // Null asks for rendering on demand, which nothing here does: the format shows, without data.
    return hMem;
}

// The handle returned still belongs to the clipboard, so the caller must not free it. Null means
// either an absent format or one set without data.
extern "C" HANDLE GetClipboardData(UINT uFormat) {
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (!openedByCaller(c)) return nullptr;
    for (const auto& e : c.entries)
        if (e.format == uFormat) return e.data;
    return nullptr;
}

extern "C" BOOL IsClipboardFormatAvailable(UINT format) {
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    for (const auto& e : c.entries)
        if (e.format == format) return TRUE;
    return FALSE;
}

extern "C" int CountClipboardFormats(void) {
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    return static_cast<int>(c.entries.size());
}

extern "C" UINT EnumClipboardFormats(UINT format) {
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (!openedByCaller(c)) return 0;
    size_t next = 0;
    if (format != 0) {
        auto it = std::find_if(c.entries.begin(), c.entries.end(),
                               [&](const auto& e) { return e.format == format; });
        // Format 0 starts the walk and an unknown format ends it. With formats 1 and 13 stored, 0
        // gives 1, 1 gives 13, and 13 gives 0.
        next = it == c.entries.end() ? c.entries.size() : (it - c.entries.begin()) + 1;
    }
    SetLastError(ERROR_SUCCESS);  // 0 at the end is not a failure
    return next < c.entries.size() ? c.entries[next].format : 0;
}

extern "C" UINT RegisterClipboardFormatA(LPCSTR lpszFormat) {
    if (!lpszFormat || !*lpszFormat) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    // Names match without regard to case, and a repeated name gets its earlier number. Entries are
    // only ever appended, so a number once given stays valid.
    for (size_t i = 0; i < c.registered.size(); ++i)
        if (strcasecmp(c.registered[i].c_str(), lpszFormat) == 0)
            return kFirstRegisteredFormat + static_cast<UINT>(i);
    // Leaves room for 0x4000 names, numbered 0xC000 to 0xFFFF; the third one registered gets
    // 0xC002.
    if (c.registered.size() >= 0x10000 - kFirstRegisteredFormat) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    c.registered.emplace_back(lpszFormat);
    return kFirstRegisteredFormat + static_cast<UINT>(c.registered.size() - 1);
}

extern "C" HWND GetClipboardOwner(void) {
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    return c.owner && IsWindow(c.owner) ? c.owner : nullptr;
}

extern "C" HWND GetOpenClipboardWindow(void) {
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    return isOpen(c) ? c.openerWindow : nullptr;
}
