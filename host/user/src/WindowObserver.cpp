// The presenter's view of the window system: change and damage notes, and read-back.
#include <host/windowobserver.h>

#include <atomic>

#include "WindowSystem.h"

namespace host {
namespace {

// Atomic because setWindowObserver takes no lock. The release store pairs with the acquire loads
// below, so whoever sees the pointer also sees the observer fully set up.
std::atomic<WindowObserver*> observer{nullptr};

}  // namespace

// The pointer is borrowed, not owned. Null turns the notes off.
void setWindowObserver(WindowObserver* o) {
    observer.store(o, std::memory_order_release);
}

std::vector<HWND> topLevelWindows() {
    std::lock_guard<std::mutex> guard(kernelMutex());
    std::vector<HWND> out;
    // The result keeps the children's Z order, topmost first.
    for (user::Window* w : user::state().desktop->children)
        if (!w->destroying) out.push_back(w->handle);
    return out;
}

bool topLevelState(HWND window, TopLevelState& out) {
    std::lock_guard<std::mutex> guard(kernelMutex());
    user::Window* w = user::findWindow(window);
    // The desktop test has to come before the look at the parent, which is null for the desktop.
    if (!w || w->isDesktop() || !w->parent->isDesktop() || w->destroying) return false;
    out.threadId = w->threadId;
    out.visible = (w->style & WS_VISIBLE) != 0;
    out.window = w->window;
    out.client = w->client;
    out.style = w->style;
    out.exStyle = w->exStyle;
    out.text = w->text;
    return true;
}

bool topLevelArea(HWND window, RECT& area, HWND& topLevel) {
    std::lock_guard<std::mutex> guard(kernelMutex());
    user::Window* w = user::findWindow(window);
    if (!w || w->isDesktop()) return false;
    // Each step up adds the child's client offset: with a child's client area at (10,20),
    // (0,0)-(5,5) becomes (10,20)-(15,25). `area` may already be shifted when false is returned.
    // The top-level window's own visibility is not tested.
    while (!w->parent->isDesktop()) {
        if (!(w->style & WS_VISIBLE)) return false;  // a hidden child shows nothing
        OffsetRect(&area, w->client.left, w->client.top);
        w = w->parent;
        if (!w->parent) return false;
    }
    topLevel = w->handle;
    return true;
}

bool composeTopLevel(HWND window, const RECT& area, uint32_t* out) {
    // Must run before the lock is taken, because settleClient expects no lock to be held.
    user::settleClient(window);
    std::lock_guard<std::mutex> guard(kernelMutex());
    user::Window* w = user::findWindow(window);
    if (!w || w->isDesktop()) return false;
    RECT client{0, 0, w->clientWidth(), w->clientHeight()};
    RECT inside;
    // Accepts only a non-empty area lying wholly inside the client area. One that sticks out is
    // refused rather than clipped, as clipping would leave part of `out` unwritten.
    if (!IntersectRect(&inside, &area, &client) || !EqualRect(&inside, &area)) return false;
    user::composeClient(w, area, out);
    return true;
}

}  // namespace host

namespace host::user {

void noteChange(Window* w, WindowObserver::Change change) {
    WindowObserver* o = observer.load(std::memory_order_acquire);
    if (!o || w->isDesktop()) return;
    if (w->parent && w->parent->isDesktop()) {
        o->windowChanged(w->handle, change);
        return;
    }
    // A child that appears, goes or moves changes what its parent shows, where it was as well
    // as where it is: the parent's whole client area.
    if (change != WindowObserver::Change::Renamed && w->parent)
        o->surfaceDamaged(w->parent->handle,
                          RECT{0, 0, w->parent->clientWidth(), w->parent->clientHeight()});
}

void noteDamage(const Surface& s, const RECT& area) {
    WindowObserver* o = observer.load(std::memory_order_acquire);
    // Surfaces without a window and empty areas produce no note.
    if (o && s.window && !IsRectEmpty(&area)) o->surfaceDamaged(s.window, area);
}

}  // namespace host::user
