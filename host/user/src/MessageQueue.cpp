// Per-thread message queues: posting, sending across threads, peeking, getting, dispatching and
// waiting for messages together with kernel objects.
#include <algorithm>

#include "WindowSystem.h"

namespace host::user {
namespace {

// As a filter this selects only messages that have no window, such as those from
// PostThreadMessageA. It is not a real handle, so validFilterWindow accepts it without a lookup.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

bool isKeyMessage(UINT m) {
    return m >= WM_KEYFIRST && m <= WM_KEYLAST;
}

// Gives the QS_ bit by which a filter selects a message in the input list. Whatever is neither a
// key nor a move counts as a button, so the answer means nothing for messages from the posted
// list.
DWORD kindOfInput(UINT m) {
    if (isKeyMessage(m)) return QS_KEY;
    return m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON;
}

// Reads the shared cursor position, so the kernel lock must be held.
MSG makeMsg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    m.pt = state().input.cursor;
    return m;
}

// With the lock held; handles one message sent to the calling thread, releasing the lock
// while the window procedure runs.
void handleOneSent(std::unique_lock<std::mutex>& lock, MessageQueue& queue) {
    // Taken off the queue before its handler runs. The handler may itself peek or send and come
    // back here, and would otherwise find the same message again.
    std::shared_ptr<SentMessage> sent = std::move(queue.sent.front());
    queue.sent.pop_front();
    // Like the window procedure below, DestroyWindow is called with the lock released: window code
    // may call functions here that take the lock, and a std::mutex can't be locked twice by one
    // thread.
    if (sent->destroyRequest) {
        lock.unlock();
        DestroyWindow(sent->hwnd);
        lock.lock();
        return;
    }
    LRESULT result = 0;
    Window* w = findWindow(sent->hwnd);
    // The window may have gone since the message was sent. Then no procedure runs and the sender
    // gets 0.
    if (w && w->threadId == queue.threadId) {
        WNDPROC proc = w->proc;
        lock.unlock();
        result = proc(sent->hwnd, sent->message, sent->wParam, sent->lParam);
        lock.lock();
    }
    // Done under the lock, so a sender that sees done also sees the result.
    sent->result = result;
    sent->done = true;
    sent->wakeWaiters();
}

// Runs until nothing sent is left, including what arrives while a handler runs. The queue is
// looked up again after each handler and the caller's pointer is updated, possibly to null, so
// callers must test it afterwards.
void handleAllSent(std::unique_lock<std::mutex>& lock, MessageQueue*& queue) {
    const DWORD self = queue->threadId;
    while (queue && !queue->sent.empty()) {
        handleOneSent(lock, *queue);
        queue = findQueue(self);  // a handler cannot end the thread, but stay safe
    }
}

bool validFilterWindow(HWND hwnd) {
    return !hwnd || hwnd == kThreadMessagesOnly || findWindow(hwnd) != nullptr;
}

// Refuses the message when kMaxQueuedMessages are already waiting. Needs the kernel lock.
bool postLocked(MessageQueue& queue, const MSG& msg) {
    if (queue.posted.size() >= kMaxQueuedMessages) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    queue.posted.push_back(msg);
    queue.wakeWaiters();
    return true;
}

}  // namespace

// ---- queue contents --------------------------------------------------------------------------
bool MessageFilter::matches(const MSG& msg) const {
    // The special value accepts only messages without a window, a real handle only messages for
    // that window, and null accepts both. The message range applies in each case.
    if (hwnd == kThreadMessagesOnly) {
        if (msg.hwnd) return false;
    } else if (hwnd && msg.hwnd != hwnd) {
        return false;
    }
    return inRange(msg.message);
}

// Finds a window that is owed a WM_PAINT. Such messages are not stored: a visible window with a
// non-empty update rectangle is itself the pending message, so many invalidations lead to one
// paint.
Window* MessageQueue::windowToPaint(const MessageFilter& filter) const {
    if (!(filter.kinds & QS_PAINT) || !filter.inRange(WM_PAINT) ||
        filter.hwnd == kThreadMessagesOnly)
        return nullptr;
    for (Window* w : windows) {
        if (filter.hwnd && w->handle != filter.hwnd) continue;
        if (!IsRectEmpty(&w->update) && isVisible(w)) return w;
    }
    return nullptr;
}

// Decides whether a wait on this queue can end, judged by waitFilter, which the waiting thread
// must set before each wait. For GetMessageA this has to agree with what take would return, or the
// loop would keep waking and finding nothing.
bool MessageQueue::signaledFor(DWORD) const {
    const MessageFilter& f = waitFilter;
    if ((f.kinds & QS_SENDMESSAGE) && !sent.empty()) return true;
    if (f.kinds & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) {
        if (quitPending) return true;
        for (const MSG& m : posted)
            if (f.matches(m)) return true;
    }
    if (f.kinds & QS_INPUT) {
        for (const MSG& m : input)
            if ((f.kinds & kindOfInput(m.message)) && f.matches(m)) return true;
    }
    return windowToPaint(f) != nullptr;
}

// Returns at most one message, in a fixed order of preference: posted, input, quit, paint. With a
// key press queued and a window to paint, the key comes out first and the paint follows on a later
// call. With remove false, the queue stays as it was.
bool MessageQueue::take(const MessageFilter& filter, bool remove, MSG& out) {
    if (filter.kinds & QS_POSTMESSAGE) {
        for (auto it = posted.begin(); it != posted.end(); ++it) {
            if (!filter.matches(*it)) continue;
            out = *it;
            // Erasing invalidates the iterator, so the message is copied out first and the loop is
            // left at once.
            if (remove) posted.erase(it);
            return true;
        }
    }
    if (filter.kinds & QS_INPUT) {
        for (auto it = input.begin(); it != input.end(); ++it) {
            if (!(filter.kinds & kindOfInput(it->message)) || !filter.matches(*it)) continue;
            out = *it;
            if (remove) input.erase(it);
            return true;
        }
    }
    // WM_QUIT from PostQuitMessage comes once nothing else is queued, whatever the filter.
    if (quitPending) {
        out = makeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(quitCode), 0);
        // Clearing the flag makes one PostQuitMessage yield one WM_QUIT.
        if (remove) quitPending = false;
        return true;
    }
    if (Window* w = windowToPaint(filter)) {
        out = makeMsg(w->handle, WM_PAINT, 0, 0);
        return true;  // stays until the window is validated
    }
    return false;
}

// ---- thread end ------------------------------------------------------------------------------
void onThreadExit(DWORD threadId) {
    // Destroys one window tree per pass. The lock is released for each destruction, so the queue
    // and its windows are looked up afresh every time. The loop ends only if destroyWindowTree
    // leaves the window gone or marked as destroying; otherwise the same one would be picked
    // again.
    for (;;) {
        HWND next = nullptr;
        {
            std::lock_guard<std::mutex> guard(kernelMutex());
            auto it = state().queues.find(threadId);
            if (it == state().queues.end()) return;
            MessageQueue& q = *it->second;
            // Start from the top of one of the thread's trees, so a tree goes in one piece.
            for (Window* w : q.windows) {
                if (w->destroying) continue;
                // A window is the top of a tree here when it has no parent, or its parent belongs
                // to another thread or is already being destroyed.
                if (!w->parent || w->parent->threadId != threadId || w->parent->destroying) {
                    next = w->handle;
                    break;
                }
            }
            if (!next) {
                for (Window* w : q.windows)
                    if (!w->destroying) next = w->handle;
            }
            if (!next) {
                // Nothing left to destroy: answer whatever was sent here and drop the queue.
                q.dead = true;
                // Senders in SendMessageA wait without a time limit, so each message still queued
                // must be answered, with 0, or its sender would hang.
                for (auto& sent : q.sent) {
                    sent->result = 0;
                    sent->done = true;
                    sent->wakeWaiters();
                }
                q.sent.clear();
                q.wakeWaiters();
                state().endedThreads.insert(threadId);
                state().queues.erase(it);
                return;
            }
        }
        destroyWindowTree(next, true);
    }
}

}  // namespace host::user

using namespace host::user;

// ---- posting ---------------------------------------------------------------------------------
extern "C" BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    // With no window the message goes to the calling thread's own queue, as PostThreadMessageA
    // would deliver it.
    if (!hWnd) {
        MessageQueue* own = currentQueue();
        if (!own) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        return postLocked(*own, makeMsg(nullptr, Msg, wParam, lParam)) ? TRUE : FALSE;
    }
    if (hWnd == HWND_BROADCAST) {
        // Reaches the desktop's direct children only. A full queue is passed over and the call
        // still returns TRUE.
        for (Window* w : state().desktop->children)
            if (MessageQueue* q = findQueue(w->threadId))
                postLocked(*q, makeMsg(w->handle, Msg, wParam, lParam));
        return TRUE;
    }
    Window* w = findWindowOrFail(hWnd);
    if (!w) return FALSE;
    MessageQueue* q = findQueue(w->threadId);
    if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // the desktop takes no messages
        return FALSE;
    }
    return postLocked(*q, makeMsg(hWnd, Msg, wParam, lParam)) ? TRUE : FALSE;
}

extern "C" BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    MessageQueue* q = findQueue(idThread);
    if (!q || idThread == 0) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return postLocked(*q, makeMsg(nullptr, Msg, wParam, lParam)) ? TRUE : FALSE;
}

// Sets a flag and queues no message, so take can hold WM_QUIT back until posted and input messages
// it accepts are gone. A second call before that replaces the exit code.
extern "C" void PostQuitMessage(int nExitCode) {
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    if (MessageQueue* q = currentQueue()) {
        q->quitPending = true;
        q->quitCode = nExitCode;
        q->wakeWaiters();
    }
}

// ---- sending ---------------------------------------------------------------------------------
extern "C" LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // Has two paths. For a window of the calling thread, the procedure is called directly. For
    // another thread's window, the message is put on that thread's queue, and this thread sleeps
    // until it is answered.
    std::unique_lock<std::mutex> lock(host::kernelMutex());
    Window* w = findWindowOrFail(hWnd);
    if (!w) return 0;
    if (w->isDesktop()) return 0;
    const DWORD self = GetCurrentThreadId();
    if (w->threadId == self) {
        // Copied while locked, since the window must not be touched once the lock is released.
        WNDPROC proc = w->proc;
        lock.unlock();
        return proc(hWnd, Msg, wParam, lParam);
    }
    MessageQueue* target = findQueue(w->threadId);
    if (!target) return 0;
    MessageQueue* own = currentQueue();

    // Shared between the sender's stack and the target's queue, so it lives until both are
    // finished with it.
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hWnd;
    sent->message = Msg;
    sent->wParam = wParam;
    sent->lParam = lParam;
    target->sent.push_back(sent);
    target->wakeWaiters();

    // Wait for the answer, handling what other threads send us meanwhile, so that two threads
    // sending to each other both make progress.
    for (;;) {
        // Checked before each wait, because the answer may have come while a handler ran below.
        if (sent->done) return sent->result;
        // The message is first, so WAIT_OBJECT_0 means it was answered; the next index means
        // something was sent to this thread.
        host::Waitable* objects[2] = {sent.get(), own};
        DWORD count = 1;
        if (own) {
            // Only sent messages may wake this wait. Posted ones are not taken here, so they would
            // end every wait at once and make the loop spin. It is set again on each turn because
            // a handler may have waited with another filter.
            own->waitFilter = MessageFilter{nullptr, 0, 0, QS_SENDMESSAGE};
            count = 2;
        }
        DWORD r = host::waitLocked(lock, objects, count, false, INFINITE);
        if (r == WAIT_OBJECT_0) return sent->result;
        own = findQueue(self);
        if (own && !own->sent.empty()) handleOneSent(lock, *own);
        // Looked up once more, as the handler ran with the lock released.
        own = findQueue(self);
    }
}

// ---- taking messages -------------------------------------------------------------------------
namespace {

MessageFilter filterFor(HWND hwnd, UINT first, UINT last, UINT flags) {
    MessageFilter f;
    f.hwnd = hwnd;
    f.first = first;
    f.last = last;
    // The high word of the peek flags selects the kinds. PM_REMOVE alone leaves 0 there, which
    // means all of them; 0x00010001 is PM_REMOVE with QS_KEY, so only keys among the input.
    const DWORD kinds = flags >> 16;
    f.kinds = kinds ? kinds : QS_ALLINPUT;
    return f;
}

}  // namespace

// Never waits for a message. Messages sent from other threads are handled first, inside this call,
// and are not returned to the caller; their handlers run even when the result is FALSE.
extern "C" BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                             UINT wRemoveMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock<std::mutex> lock(host::kernelMutex());
    if (!validFilterWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    MessageQueue* q = currentQueue();
    if (!q) return FALSE;
    const MessageFilter filter = filterFor(hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
    // A peek limited to other kinds leaves sent messages, and the threads waiting for them, as
    // they are.
    if (filter.kinds & QS_SENDMESSAGE) handleAllSent(lock, q);
    if (!q) return FALSE;
    return q->take(filter, (wRemoveMsg & PM_REMOVE) != 0, *lpMsg) ? TRUE : FALSE;
}

// Repeats three steps until a message fits: handle what was sent, try to take one, sleep. The
// result has three values, with -1 for errors, so a loop that only tests for non-zero would treat
// an error as a message.
extern "C" BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::unique_lock<std::mutex> lock(host::kernelMutex());
    const MessageFilter filter = filterFor(hWnd, wMsgFilterMin, wMsgFilterMax, 0);
    for (;;) {
        // Checked on every turn, as the window may be destroyed while this thread sleeps.
        if (!validFilterWindow(hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        MessageQueue* q = currentQueue();
        if (!q) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return -1;
        }
        handleAllSent(lock, q);
        if (!q) continue;
        // The test is on the message value, so a WM_QUIT posted with PostMessageA also gives
        // FALSE.
        if (q->take(filter, true, *lpMsg)) return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        // A handler run above may have destroyed the window. Going back to the top reports the
        // error; waiting here would be for a window that no longer exists.
        if (!validFilterWindow(hWnd)) continue;
        q->waitFilter = filter;
        host::Waitable* object = q;
        host::waitLocked(lock, &object, 1, false, INFINITE);
    }
}

extern "C" DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                           DWORD dwMilliseconds, DWORD dwWakeMask) {
    // The queue takes one place in the wait, so callers can pass at most MAXIMUM_WAIT_OBJECTS - 1
    // handles, which is 63.
    if (nCount >= MAXIMUM_WAIT_OBJECTS || (nCount > 0 && !pHandles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // These references keep the objects alive for the whole wait, even if another thread closes a
    // handle; waitLocked gets plain pointers.
    std::vector<std::shared_ptr<host::Waitable>> held;
    held.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = host::lookupHandleAs<host::Waitable>(pHandles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        held.push_back(std::move(object));
    }
    std::unique_lock<std::mutex> lock(host::kernelMutex());
    MessageQueue* q = currentQueue();
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return WAIT_FAILED;
    }
    std::vector<host::Waitable*> objects;
    for (auto& object : held) objects.push_back(object.get());
    // Placed last, so the caller's handles keep their own indices and the queue has index nCount.
    objects.push_back(q);
    // The wait looks at what the queue holds, so a matching message that is already there ends it
    // at once.
    q->waitFilter = MessageFilter{nullptr, 0, 0, dwWakeMask};
    return host::waitLocked(lock, objects.data(), static_cast<DWORD>(objects.size()),
                            fWaitAll != FALSE, dwMilliseconds);
}

// ---- handling messages -----------------------------------------------------------------------
namespace {

// The character a key makes, or 0.
char characterFor(UINT vk, bool shift) {
    // Key codes of letters equal the capital letters: 'A' is 0x41, and without shift 0x41 - 0x41 +
    // 0x61 gives 'a'.
    if (vk >= 'A' && vk <= 'Z') return static_cast<char>(shift ? vk : vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') return static_cast<char>(vk);
    switch (vk) {
        case VK_SPACE:
            return ' ';
        case VK_RETURN:
            return '\r';
        case VK_BACK:
            return '\b';
        case VK_TAB:
            return '\t';
        case VK_ESCAPE:
            return 27;
        default:
            return 0;
    }
}

}  // namespace

// Returns TRUE for the four key messages whether or not a character results; only WM_KEYDOWN can
// produce one.
extern "C" BOOL TranslateMessage(const MSG* lpMsg) {
    if (!lpMsg) return FALSE;
    const UINT m = lpMsg->message;
    if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return FALSE;
    if (m != WM_KEYDOWN) return TRUE;
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    // Uses the shift state at the time of this call, not the state when the key was queued.
    const char c = characterFor(static_cast<UINT>(lpMsg->wParam), state().input.shift);
    if (!c) return TRUE;
    MessageQueue* q = currentQueue();
    if (!q) return TRUE;
    // The character comes next, before anything posted earlier.
    MSG chr = *lpMsg;
    // The copy keeps the key's window, time, position and lParam. It goes to the front of the
    // posted list, which take searches before input, and it is not held to the kMaxQueuedMessages
    // limit.
    chr.message = WM_CHAR;
    chr.wParam = static_cast<WPARAM>(static_cast<unsigned char>(c));
    q->posted.push_front(chr);
    q->wakeWaiters();
    return TRUE;
}

// Looks up the procedure under the lock and calls it after the inner scope has released it.
// Messages without a window have no procedure to run and give 0.
extern "C" LRESULT DispatchMessageA(const MSG* lpMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!lpMsg->hwnd) return 0;
    WNDPROC proc;
    {
        std::lock_guard<std::mutex> guard(host::kernelMutex());
        Window* w = findWindowOrFail(lpMsg->hwnd);
        if (!w) return 0;
        if (w->isDesktop()) return 0;
        // A window procedure may run only on the thread that owns its window.
        if (w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
        proc = w->proc;
    }
    return proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

extern "C" LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                                   LPARAM lParam) {
    // The procedure is called on the current thread as it stands, with no lookup of the window or
    // its owner.
    if (!lpPrevWndFunc) return 0;
    return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}
