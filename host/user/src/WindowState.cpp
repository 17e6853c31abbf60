// The window system's process-wide state: handle tables, the desktop window, queue lookup and
// the helpers every part shares.
#include <algorithm>

#include "WindowSystem.h"
#include "YuvOverlay.h"

namespace host::user {

// ---- handle tables ---------------------------------------------------------------------------
// Handle value = (((generation << 20) | (index + 1)) << 2) | tag: never null, below 2^31, and a
// stale handle's generation no longer matches once its slot is reused.
template <class T>
void* GenerationTable<T>::insert(std::shared_ptr<T> object) {
    uint32_t index;
    // Fresh slots are preferred until more than 64 are free, which puts off the reuse of a
    // handle's slot. When the table has reached its full 1048575 slots, a free one is taken
    // however few there are.
    if (!free_.empty() && (free_.size() > 64 || slots_.size() >= (1u << kIndexBits) - 1)) {
        index = free_.front();
        free_.pop_front();
    } else {
        if (slots_.size() >= (1u << kIndexBits) - 1) return nullptr;
        index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.object = std::move(object);
    // The first window inserted has generation 1, index 0 and tag 0, which gives 0x400004. The
    // same slot in the table with tag 1 gives 0x400005.
    uintptr_t value =
        ((((static_cast<uintptr_t>(slot.generation) << kIndexBits) | (index + 1)) << 2) | tag_);
    return reinterpret_cast<void*>(value);
}

// Undoes the packing done by insert: 0x400004 shifted right by 2 is 0x100001, so slot 1 (index 0)
// and generation 1. `index` is meaningful only when true is returned.
template <class T>
bool GenerationTable<T>::decode(const void* handle, uint32_t& index) const {
    auto value = reinterpret_cast<uintptr_t>(handle);
    // Tag, index and generation take 2 + 20 + 9 = 31 bits, so a larger value cannot have come from
    // this table.
    if ((value & 3) != tag_ || value >= (1ull << 31)) return false;
    value >>= 2;
    uint32_t slot = static_cast<uint32_t>(value) & ((1u << kIndexBits) - 1);
    if (slot == 0 || slot > slots_.size()) return false;
    index = slot - 1;
    uint32_t generation = static_cast<uint32_t>(value >> kIndexBits) & kGenerationMask;
    return slots_[index].object && slots_[index].generation == generation;
}

// The pointer is borrowed from the table. Use it under the kernel lock and look the handle up
// again after releasing it; findShared is for keeping the object alive beyond that.
template <class T>
T* GenerationTable<T>::find(const void* handle) const {
    uint32_t index;
    return decode(handle, index) ? slots_[index].object.get() : nullptr;
}

template <class T>
std::shared_ptr<T> GenerationTable<T>::findShared(const void* handle) const {
    uint32_t index;
    return decode(handle, index) ? slots_[index].object : nullptr;
}

template <class T>
bool GenerationTable<T>::remove(const void* handle) {
    uint32_t index;
    if (!decode(handle, index)) return false;
    Slot& slot = slots_[index];
    slot.object.reset();
    // Steps through 1 to 511 and skips 0: 5 becomes 6, and 511 becomes 1. Handles given out for
    // the old object stop matching at once.
    slot.generation = (slot.generation % kGenerationMask) + 1;
    // Freed slots join the back and insert takes from the front, so the slot free the longest is
    // reused first.
    free_.push_back(index);
    return true;
}

template class GenerationTable<Window>;
template class GenerationTable<GdiObject>;

// ---- surfaces --------------------------------------------------------------------------------
namespace {
constexpr int64_t kMaxSurfacePixels = int64_t(64) << 20;
}

bool Surface::materialize() {
    // Memory comes first because the conversion writes into it. Only a failed allocation gives
    // false; a failed conversion drops the picture and still succeeds.
    if (!allocate()) return false;
    // A picture the overlay could not convert is lost rather than left to fail every later call.
    if (overlay && overlay->pending() && !overlay->convert(*this)) overlay->drop();
    return true;
}

bool Surface::settle() {
    return !overlay || !overlay->pending() || materialize();
}

bool Surface::allocate() {
    const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (pixels.size() == need && need > 0) return true;
    // A surface with no area needs no memory, and that counts as success.
    if (need == 0) return true;
    // The limit is 67108864 pixels: 8192x8192 still fits, while 32767x32767 does not.
    if (static_cast<int64_t>(need) > kMaxSurfacePixels) return false;
    try {
        pixels.assign(need, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void Surface::resize(int newWidth, int newHeight) {
    if (newWidth == width && newHeight == height) return;
    // The pending picture belongs to the old size: it is converted before the pixels move.
    settle();
    // A surface with no pixels yet just takes on the new size, so resizing does not cost it any
    // memory.
    if (pixels.empty()) {
        width = newWidth;
        height = newHeight;
        return;
    }
    // Moving the old pixels out copies nothing and lets allocate build a zeroed buffer of the new
    // size.
    std::vector<uint32_t> old = std::move(pixels);
    const int oldWidth = width, oldHeight = height;
    width = newWidth;
    height = newHeight;
    pixels.clear();
    // If the memory cannot be had, the old picture is lost but the new size stands, and a later
    // call to materialize tries again.
    if (!allocate()) {
        pixels.clear();
        return;
    }
    // Going from 100x50 to 80x60 copies 80 pixels from each of 50 rows. Every row is placed by its
    // own buffer's width, since the two widths differ, and the 10 new rows stay 0.
    const int w = std::min(oldWidth, newWidth), h = std::min(oldHeight, newHeight);
    for (int y = 0; y < h; ++y)
        std::copy_n(old.begin() + static_cast<size_t>(y) * oldWidth, w,
                    pixels.begin() + static_cast<size_t>(y) * newWidth);
}

// ---- state -----------------------------------------------------------------------------------
void makeStockObjects(WindowSystem& s);  // GdiObjects.cpp

// The desktop keeps a null parent, which is how isDesktop knows it, and thread 0. It has no frame,
// so its client and window rectangles are the same.
WindowSystem::WindowSystem() {
    auto desktopWindow = std::make_shared<Window>();
    desktopWindow->style = WS_VISIBLE | WS_POPUP | WS_CLIPCHILDREN;
    desktopWindow->window = RECT{0, 0, 1920, 1080};
    desktopWindow->client = desktopWindow->window;
    desktopWindow->surface->width = 1920;
    desktopWindow->surface->height = 1080;
    desktopWindow->proc = DefWindowProcA;
    desktop = desktopWindow.get();
    desktop->handle = static_cast<HWND>(windows.insert(std::move(desktopWindow)));
    // Gets the object passed in because state() cannot be called yet: its static pointer is still
    // being initialised while this constructor runs.
    makeStockObjects(*this);
}

WindowSystem& state() {
    // Never destroyed: threads may end (and destroy their windows) during process exit.
    static WindowSystem* s = [] {
        auto* made = new WindowSystem;
        addThreadExitHook(onThreadExit);
        return made;
    }();
    return *s;
}

Window* findWindow(HWND hwnd) {
    return hwnd ? state().windows.find(hwnd) : nullptr;
}

Window* findWindowOrFail(HWND hwnd) {
    Window* w = findWindow(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

MessageQueue* findQueue(DWORD threadId) {
    auto& queues = state().queues;
    auto it = queues.find(threadId);
    // A queue marked dead is treated as missing, so nothing more is sent to a thread that has
    // ended.
    return it == queues.end() || it->second->dead ? nullptr : it->second.get();
}

MessageQueue* currentQueue() {
    const DWORD self = GetCurrentThreadId();
    if (self == 0) return nullptr;  // the thread's host record is already gone
    auto& queues = state().queues;
    auto it = queues.find(self);
    if (it != queues.end()) return it->second.get();
    // Without this test, code running late on an ended thread would be given a new queue that
    // nobody cleans up.
    if (state().endedThreads.count(self)) return nullptr;
    auto queue = std::make_shared<MessageQueue>(self);
    MessageQueue* raw = queue.get();
    queues.emplace(self, std::move(queue));
    return raw;
}

void wakeOwner(const Window* w) {
    if (MessageQueue* q = findQueue(w->threadId)) q->wakeWaiters();
}

// ---- geometry helpers ------------------------------------------------------------------------
RECT frameFor(DWORD style, DWORD exStyle) {
    // The first matching style decides the edge, from thickest to thinnest, and a client edge adds
    // 2. WS_OVERLAPPEDWINDOW gives 4 on three sides and 24 on top.
    int edge = 0;
    if (style & WS_THICKFRAME)
        edge = 4;
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        edge = 3;
    else if (style & WS_BORDER)
        edge = 1;
    if (exStyle & WS_EX_CLIENTEDGE) edge += 2;
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared. A
    // plain border does not bring a caption.
    const int caption = (style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0;
    return RECT{edge, edge + caption, edge, edge};
}

RECT clientFromWindow(const RECT& window, DWORD style, DWORD exStyle) {
    RECT f = frameFor(style, exStyle);
    RECT c{window.left + f.left, window.top + f.top, window.right - f.right,
           window.bottom - f.bottom};
    // Stops the client area from turning inside out. A window 5 wide with an edge of 4 would get
    // left 4 and right 1; right becomes 4 and the width 0.
    c.right = std::max(c.right, c.left);
    c.bottom = std::max(c.bottom, c.top);
    return c;
}

// Each client rectangle is relative to the parent's client area, so the offsets up to the desktop
// add up to the screen position.
POINT clientOriginOnScreen(const Window* w) {
    POINT p{0, 0};
    for (; w && !w->isDesktop(); w = w->parent) {
        p.x += w->client.left;
        p.y += w->client.top;
    }
    return p;
}

bool isVisible(const Window* w) {
    for (; w && !w->isDesktop(); w = w->parent)
        if (!(w->style & WS_VISIBLE)) return false;
    // Null means the chain ended without reaching the desktop, or that null was passed in.
    return w != nullptr;
}

void invalidate(Window* w, const RECT& rect, bool erase) {
    RECT bounds{0, 0, w->clientWidth(), w->clientHeight()};
    RECT clipped;
    // An empty rectangle, or one outside the client area, leaves the window's update state
    // untouched.
    if (!IntersectRect(&clipped, &rect, &bounds)) return;
    // The result is the bounding rectangle of old and new, so it can cover parts that neither of
    // them did.
    UnionRect(&w->update, &w->update, &clipped);
    // Once requested, erasing stays requested; a later call without it does not take it back.
    if (erase) w->erase = true;
    // A hidden window still gathers its invalid area, but its thread is not woken because there is
    // nothing to paint yet.
    if (isVisible(w)) wakeOwner(w);
}

void invalidateAll(Window* w, bool erase) {
    invalidate(w, RECT{0, 0, w->clientWidth(), w->clientHeight()}, erase);
}

void syncSurface(Window* w) {
    // The kernel lock is already held here, which is the required order: the surface's mutex
    // second.
    std::lock_guard<std::mutex> guard(w->surface->mutex);
    w->surface->resize(w->clientWidth(), w->clientHeight());
}

}  // namespace host::user
