// Shared state of the window system: classes, windows, message queues and GDI objects.
//
// Everything here is guarded by host::kernelMutex(), except the pixels of a Surface, which have
// their own lock (taken after the kernel lock when both are needed, never the other way round).
// No window procedure is ever called with the kernel lock held.
#pragma once

#include <host/kobject.h>
#include <host/user.h>
#include <host/windowobserver.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace host::user {

class YuvOverlay;

constexpr int kMaxExtent = 32767;        // largest window width or height
constexpr int kMaxCoordinate = 1 << 24;  // window positions are kept within +-this
constexpr size_t kMaxQueuedMessages = 10000;
constexpr int kCaptionHeight = 20;

// ---- pixels ----------------------------------------------------------------------------------
// A window's client pixels, 0x00RRGGBB, top row first. The pixel memory is made on first use, so
// windows that are never drawn or read cost nothing. A YUV picture drawn last may still wait in
// `overlay` to be converted: whoever reads or writes `pixels` calls materialize() (or settle())
// first, so nobody sees the pixels without it.
struct Surface {
    std::mutex mutex;
    int width = 0;   // guarded by mutex
    int height = 0;  // guarded by mutex
    std::vector<uint32_t> pixels;
    HWND window = nullptr;                // set once when the window is made
    std::shared_ptr<YuvOverlay> overlay;  // made at the first YUV picture; guarded by mutex

    // With mutex held: the pixel memory, with any pending picture converted into it. False when
    // the surface is too large to keep or memory ran out.
    bool materialize();
    // With mutex held: the pixel memory only (a pending picture stays pending).
    bool allocate();
    // With mutex held: converts a pending picture, making no memory otherwise (readers of a
    // surface never drawn see 0 without it).
    bool settle();
    // With mutex held. Keeps the pixels where old and new areas overlap; new pixels are 0.
    void resize(int newWidth, int newHeight);
};

// ---- classes and windows ---------------------------------------------------------------------
struct WindowClass {
    ATOM atom = 0;
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int classExtra = 0;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::string menuName;
    int windowCount = 0;
};

struct Window {
    HWND handle = nullptr;
    DWORD threadId = 0;  // 0 only for the desktop
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    HINSTANCE instance = nullptr;
    LONG_PTR id = 0;  // the hMenu argument of a child window
    LONG_PTR userData = 0;
    Window* parent = nullptr;  // the desktop for a top-level window; null only for the desktop
    HWND owner = nullptr;
    std::vector<Window*> children;  // Z order, topmost first
    RECT window{};  // in the parent's client coordinates (screen for a top-level window)
    RECT client{};  // same coordinates
    std::string text;
    std::vector<uint8_t> extra;
    RECT update{};  // invalid part of the client area, client coordinates
    bool erase = false;
    bool destroying = false;
    std::shared_ptr<Surface> surface = std::make_shared<Surface>();
    HDC ownDc = nullptr;   // CS_OWNDC
    std::vector<HDC> dcs;  // device contexts handed out and not yet released

    int clientWidth() const { return client.right - client.left; }
    int clientHeight() const { return client.bottom - client.top; }
    bool isDesktop() const { return parent == nullptr; }
};

// ---- message queues --------------------------------------------------------------------------
// A message sent from another thread, answered by the window's thread. A destroy request is
// not a message: the receiving thread destroys the window (a child or owned window of a window
// another thread destroyed); nobody waits for it.
struct SentMessage : Waitable {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool destroyRequest = false;
    bool done = false;
    LRESULT result = 0;
    bool signaledFor(DWORD) const override { return done; }
};

// What a thread waiting on its own queue is waiting for.
struct MessageFilter {
    HWND hwnd = nullptr;  // null: any; (HWND)-1: thread messages only; else that window
    UINT first = 0;
    UINT last = 0;              // first == last == 0: every message
    DWORD kinds = QS_ALLINPUT;  // QS_* bits

    bool matches(const MSG& msg) const;
    bool inRange(UINT message) const {
        return (first == 0 && last == 0) || (message >= first && message <= last);
    }
};

class MessageQueue : public Waitable {
  public:
    explicit MessageQueue(DWORD thread) : threadId(thread) {}

    // Signalled while the queue holds something its owner's current waitFilter asks for.
    bool signaledFor(DWORD) const override;

    // With the lock held: the first posted, input, quit or paint message the filter lets
    // through, removed from the queue when `remove`.
    bool take(const MessageFilter& filter, bool remove, MSG& out);
    // A visible window of the thread with an invalid area that the filter lets through.
    Window* windowToPaint(const MessageFilter& filter) const;

    const DWORD threadId;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<MSG> posted;
    std::deque<MSG> input;
    bool quitPending = false;
    int quitCode = 0;
    std::vector<Window*> windows;  // the thread's windows, in creation order
    MessageFilter waitFilter;      // set by the owner before it waits on the queue
    bool dead = false;             // the thread ended
};

// ---- GDI objects -----------------------------------------------------------------------------
enum class GdiKind { Brush, Pen, Font, Palette, DeviceContext };

struct GdiObject {
    explicit GdiObject(GdiKind k) : kind(k) {}
    virtual ~GdiObject() = default;
    GdiKind kind;
    bool stock = false;
    COLORREF color = 0;
    bool hollow = false;  // NULL_BRUSH / NULL_PEN
};

struct DeviceContext : GdiObject {
    DeviceContext() : GdiObject(GdiKind::DeviceContext) {}
    HWND window = nullptr;
    std::shared_ptr<Surface> surface;
    RECT clip{};  // client coordinates
    bool own = false;
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ font = nullptr;
};

// ---- the process-wide state ------------------------------------------------------------------
// A table that hands out never-null handles with a generation, so that a handle stays invalid
// after its object is gone even when the slot is reused (slots are reused oldest first).
template <class T>
class GenerationTable {
  public:
    // `tag` (0..3) keeps the handles of different tables apart.
    explicit GenerationTable(uintptr_t tag) : tag_(tag) {}

    void* insert(std::shared_ptr<T> object);
    T* find(const void* handle) const;
    std::shared_ptr<T> findShared(const void* handle) const;
    bool remove(const void* handle);
    template <class F>
    void forEach(F f) const {
        for (const Slot& s : slots_)
            if (s.object) f(s.object.get());
    }

  private:
    static constexpr uint32_t kIndexBits = 20;
    static constexpr uint32_t kGenerationMask = 0x1FF;
    struct Slot {
        std::shared_ptr<T> object;
        uint32_t generation = 1;
    };
    bool decode(const void* handle, uint32_t& index) const;

    uintptr_t tag_;
    std::vector<Slot> slots_;
    std::deque<uint32_t> free_;
};

struct InputState {
    POINT cursor{};      // screen coordinates of the last mouse input
    WPARAM buttons = 0;  // MK_LBUTTON / MK_RBUTTON held
    bool shift = false;
    bool control = false;
};

struct WindowSystem {
    WindowSystem();
    GenerationTable<Window> windows{0};
    GenerationTable<GdiObject> gdi{1};
    std::vector<std::shared_ptr<WindowClass>> classes;
    ATOM nextAtom = 0xC000;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
    // Threads whose queue was dropped at their end: code that runs on them later (other exit
    // hooks) gets no new queue, so nothing it makes outlives the thread unnoticed.
    std::unordered_set<DWORD> endedThreads;
    Window* desktop = nullptr;
    std::vector<HGDIOBJ> stockObjects;  // by stock object index, null where none
    std::vector<HGDIOBJ> sysColorBrushes;
    InputState input;
    int cascade = 0;  // next default position step for overlapped windows
};

// The state; the first call also registers the thread-exit hook. Fields need kernelMutex().
WindowSystem& state();

// ---- helpers, all with kernelMutex() held ----------------------------------------------------
Window* findWindow(HWND hwnd);
// As findWindow; sets ERROR_INVALID_WINDOW_HANDLE when there is no such window.
Window* findWindowOrFail(HWND hwnd);
MessageQueue* findQueue(DWORD threadId);
// The calling thread's queue, made on first use; null for a thread the host no longer knows.
MessageQueue* currentQueue();
// Wakes the thread that owns the window if it waits on its queue.
void wakeOwner(const Window* w);

// The class CreateWindowExA uses for a name or atom: one registered with `instance`, else a
// global one.
std::shared_ptr<WindowClass> findClass(LPCSTR name, HINSTANCE instance);

// Non-client frame widths for a style, and the client rectangle for a window rectangle.
RECT frameFor(DWORD style, DWORD exStyle);
RECT clientFromWindow(const RECT& window, DWORD style, DWORD exStyle);
// Where the window's client area starts, in screen coordinates.
POINT clientOriginOnScreen(const Window* w);
// WS_VISIBLE on the window and all its ancestors.
bool isVisible(const Window* w);
// Grows the invalid rectangle (client coordinates, clipped to the client area).
void invalidate(Window* w, const RECT& rect, bool erase);
void invalidateAll(Window* w, bool erase);
// Keeps the window's surface as large as its client area.
void syncSurface(Window* w);

// 0x00BBGGRR to 0x00RRGGBB.
inline uint32_t pixelFromColor(COLORREF c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
COLORREF sysColor(int index);
// The colour a brush paints with: false for a bad brush; `hollow` for one that paints nothing.
// Accepts COLOR_x + 1 as well as brush handles.
bool brushColor(HBRUSH brush, uint32_t& pixel, bool& hollow);
DeviceContext* findDc(HDC hdc);
// A device context on the window's client area (its own one for CS_OWNDC), clipped to `clip`.
HDC makeDc(Window* w, const RECT& clip);
// Forgets a device context; own ones stay unless `force`.
bool releaseDc(HDC hdc, bool force);

// The window's client area as the desktop shows it: its own pixels with its visible children
// (and theirs) drawn over them. `area` is in client coordinates; `out` holds its pixels, top row
// first. Pixels outside the client area are left as they are.
void composeClient(Window* w, const RECT& area, uint32_t* out);
// No lock held: converts the pending pictures of the window's surface and its visible
// children's, so that composing them next does not convert while holding kernelMutex() (a
// picture drawn in between is still converted by the composition itself).
void settleClient(HWND window);

// Tells the presenter, if there is one (kernelMutex() held): a window changed, or (the surface's
// mutex held) pixels of a surface changed within `area`.
void noteChange(Window* w, WindowObserver::Change change);
void noteDamage(const Surface& s, const RECT& area);

// ---- message sending (no lock held) ----------------------------------------------------------
// Destroys the ending thread's windows, answers what was sent to it with 0 and drops its queue.
void onThreadExit(DWORD threadId);
// Destroys the window and what it owns on the calling thread (which owns the window).
// `created` is false when WM_NCCREATE failed: only WM_NCDESTROY is sent then.
void destroyWindowTree(HWND hwnd, bool created);

}  // namespace host::user
