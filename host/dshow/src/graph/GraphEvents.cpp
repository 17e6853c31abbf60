// The graph's events: what filters report through IMediaEventSink, queued for the application,
// one window message posted per queued event, and the graph's own handling of completion.
#include <host/user.h>

#include "graph/FilterGraph.h"

namespace {

// These codes are the ones that release WaitForCompletion; any other code is only queued.
bool endsPlayback(LONG code) {
    return code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT;
}

}  // namespace

// Clears the completion count, code and handle together under eventLock_, so no reader sees a mix
// of old and new. Events still queued are kept and can be read later.
void FilterGraph::resetCompletion() {
    std::lock_guard<std::mutex> hold(eventLock_);
    completed_ = 0;
    completionCode_ = 0;
    ResetEvent(completionHandle_);
}

// eventLock_ is not recursive, so nothing here may take it again. The push comes first because it
// can throw: then neither handle is set and no message is posted, and Notify turns the exception
// into a result code.
void FilterGraph::queueEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // Called with eventLock_ held.
    events_.push_back({code, param1, param2});
    SetEvent(eventHandle_);
    if (notifyWindow_ && !(notifyFlags_ & AM_MEDIAEVENT_NONOTIFY))
        PostMessageA(reinterpret_cast<HWND>(notifyWindow_), static_cast<UINT>(notifyMessage_), 0,
                     static_cast<LPARAM>(notifyInstance_));
    // The first ending code wins until resetCompletion: an EC_COMPLETE after an EC_ERRORABORT is
    // still queued, but the waiter gets EC_ERRORABORT.
    if (endsPlayback(code) && !completionCode_) {
        completionCode_ = code;
        SetEvent(completionHandle_);
    }
}

STDMETHODIMP FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    std::lock_guard<std::mutex> hold(eventLock_);
    try {
        // With two renderers the first report makes completed_ 1 and queues nothing; the second
        // makes it 2 and queues the one event. With default handling cancelled, every report is
        // queued with its own parameters and is not counted.
        if (code == EC_COMPLETE && defaultComplete_) {
            // One EC_COMPLETE for the graph, once every renderer reached its end.
            ++completed_;
            if (completed_ == renderers_ || (renderers_ == 0 && completed_ == 1))
                queueEvent(EC_COMPLETE, S_OK, 0);
            return S_OK;
        }
        queueEvent(code, param1, param2);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP FilterGraph::GetEventHandle(OAEVENT* event) {
    if (!event) return E_POINTER;
    *event = reinterpret_cast<OAEVENT>(eventHandle_);
    return S_OK;
}

STDMETHODIMP FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) {
    if (!code || !param1 || !param2) return E_POINTER;
    *code = 0;
    *param1 = *param2 = 0;
    // The wait holds no lock, since Notify needs eventLock_ to queue the event awaited. A timeout
    // of -1 becomes INFINITE, and 0 just polls.
    if (WaitForSingleObject(eventHandle_, static_cast<DWORD>(timeout)) != WAIT_OBJECT_0)
        return E_ABORT;
    std::lock_guard<std::mutex> hold(eventLock_);
    // Another reader may have taken the event meanwhile.
    if (events_.empty()) return E_ABORT;
    Event e = events_.front();
    events_.pop_front();
    // Reset under the lock that guards the push and SetEvent, so an event arriving now cannot have
    // its signal wiped out.
    if (events_.empty()) ResetEvent(eventHandle_);
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
}

// Waits on completionHandle_ and leaves the queue alone, so the completion event can still be read
// with GetEvent.
STDMETHODIMP FilterGraph::WaitForCompletion(LONG timeout, LONG* code) {
    if (!code) return E_POINTER;
    *code = 0;
    {
        // lock_ is taken before eventLock_, and both are released before the wait so that other
        // threads can stop the graph or report to it.
        std::lock_guard<std::recursive_mutex> hold(lock_);
        std::lock_guard<std::mutex> events(eventLock_);
        // A graph no longer running is accepted if its completion code is already latched.
        if (state_ != State_Running && !completionCode_) return VFW_E_WRONG_STATE;
    }
    DWORD total = static_cast<DWORD>(timeout);
    // A fixed deadline keeps served messages from extending the wait: with a timeout of 500 from
    // tick 1000, a wake at 1200 leaves 300.
    ULONGLONG deadline = GetTickCount64() + total;
    for (;;) {
        DWORD left = INFINITE;
        if (total != INFINITE) {
            ULONGLONG now = GetTickCount64();
            left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        // Messages sent to this thread (a window's thread waiting here) are served meanwhile.
        DWORD got = MsgWaitForMultipleObjects(1, &completionHandle_, FALSE, left, QS_SENDMESSAGE);
        if (got == WAIT_OBJECT_0) break;
        if (got == WAIT_OBJECT_0 + 1) {
            MSG msg;
            // The peek is what delivers the sent messages; PM_NOREMOVE leaves posted ones for the
            // thread's own loop.
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
            continue;
        }
        return E_ABORT;
    }
    std::lock_guard<std::mutex> hold(eventLock_);
    *code = completionCode_;
    return S_OK;
}

STDMETHODIMP FilterGraph::CancelDefaultHandling(LONG code) {
    if (code != EC_COMPLETE) return S_FALSE;
    std::lock_guard<std::mutex> hold(eventLock_);
    // From here on each renderer's EC_COMPLETE reaches the application, and the first one already
    // ends WaitForCompletion.
    defaultComplete_ = false;
    return S_OK;
}

STDMETHODIMP FilterGraph::RestoreDefaultHandling(LONG code) {
    if (code != EC_COMPLETE) return S_FALSE;
    std::lock_guard<std::mutex> hold(eventLock_);
    defaultComplete_ = true;
    return S_OK;
}

STDMETHODIMP FilterGraph::FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // Only the automation event carries strings of its own.
    if (code == EC_OLE_EVENT) {
        // SysFreeString accepts null, so either string may be absent.
        SysFreeString(reinterpret_cast<BSTR>(param1));
        SysFreeString(reinterpret_cast<BSTR>(param2));
    }
    return S_OK;
}

STDMETHODIMP FilterGraph::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) {
    // A zero window skips the check and turns the messages off.
    if (window && !IsWindow(reinterpret_cast<HWND>(window))) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(eventLock_);
    // Read before the overwrite: replacing one window with another posts nothing for events
    // already queued.
    bool hadWindow = notifyWindow_ != 0;
    notifyWindow_ = window;
    notifyMessage_ = message;
    notifyInstance_ = instance;
    // Events queued while no window was named are announced to it now, one message each.
    if (window && !hadWindow && !(notifyFlags_ & AM_MEDIAEVENT_NONOTIFY))
        for (size_t i = 0; i < events_.size(); ++i)
            PostMessageA(reinterpret_cast<HWND>(window), static_cast<UINT>(message), 0,
                         static_cast<LPARAM>(instance));
    return S_OK;
}

STDMETHODIMP FilterGraph::SetNotifyFlags(LONG flags) {
    if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(eventLock_);
    // The flag silences only the window messages; eventHandle_ is still set. Clearing it does not
    // announce events queued in the meantime.
    notifyFlags_ = flags;
    return S_OK;
}

STDMETHODIMP FilterGraph::GetNotifyFlags(LONG* flags) {
    if (!flags) return E_POINTER;
    std::lock_guard<std::mutex> hold(eventLock_);
    *flags = notifyFlags_;
    return S_OK;
}
