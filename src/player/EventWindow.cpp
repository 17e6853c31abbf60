// The per-thread event window: the filter graph of every graph-mode movie loaded on this thread
// posts EWM_GRAPHNOTIFY here for each event it queues, and the window turns the event into the
// movie's notification.
#include "frame/CallbackRegistry.h"
#include "frame/GraphRef.h"
#include "frame/HandleCheck.h"
#include "frame/ThreadState.h"
#include "frame/WindowClasses.h"

namespace kmm {
namespace {

// The notification a graph event stands for; MMN_STOP (never a graph event) for none.
int32_t notificationOf(LONG eventCode) {
    switch (eventCode) {
        case EC_COMPLETE:
            return MMN_COMPLETE;
        case EC_USERABORT:
            return MMN_USERABORT;
        case EC_ERRORABORT:
            return MMN_ERRORABORT;
        case EC_VIDEO_SIZE_CHANGED:
            return MMN_SIZECHANGED;
        case EC_FULLSCREEN_LOST:
            return MMN_FULLSCREENLOST;
        default:
            return MMN_STOP;
    }
}

// Takes one waiting event of the movie's graph, if any, and reports it.
void takeGraphEvent(MovieHandle* handle) {
    // The message may come after the handle was freed (it was already queued): nothing to ask.
    if (!isOpen(handle) || handle->mode != kGraphMode) return;
    ComRef<IMediaEvent> events;
    if (!queryGraph(handle, IID_IMediaEvent, events)) return;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    if (events->GetEvent(&code, &param1, &param2, 0) != S_OK) return;
    // The parameters go back before anything is reported: a callback may free the handle.
    events->FreeEventParams(code, param1, param2);
    events.reset();
    const int32_t notification = notificationOf(code);
    if (notification == MMN_STOP) return;
    notifyEvent(handle, notification);
    // The movie has played to its end: it is stopped, and the stop is reported too. A callback
    // that freed the handle leaves nothing to stop.
    if (notification == MMN_COMPLETE && isOpen(handle)) K_MMStop(handle);
}

}  // namespace

LRESULT CALLBACK eventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == EWM_GRAPHNOTIFY && lParam && currentThreadState())
        takeGraphEvent(reinterpret_cast<MovieHandle*>(lParam));
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace kmm
