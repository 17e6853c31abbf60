// The window part of the control extension: the desktop size, reading what a window shows, and
// mouse and keyboard input delivered as the desktop delivers it.
#include <host/hostctl.h>

#include "WindowSystem.h"

using namespace host::user;

namespace {

// Adds a message to the input list of the thread that owns the window, apart from posted messages,
// and wakes that thread. The time and cursor position are taken here, so a caller that moves the
// cursor must do so first. Fails when the thread has no queue or its input list is full. Needs the
// kernel lock.
bool postInput(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
    MessageQueue* q = findQueue(w->threadId);
    if (!q || q->input.size() >= kMaxQueuedMessages) return false;
    MSG m{};
    m.hwnd = w->handle;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    m.pt = state().input.cursor;
    q->input.push_back(m);
    q->wakeWaiters();
    return true;
}

// Which part of its frame a point outside a window's client area (client coordinates) is on.
LRESULT frameHit(const Window* w, POINT point) {
    // WS_CAPTION is two bits, one of them WS_BORDER, so both must be compared; a plain non-zero
    // test would accept a window with just a border.
    if ((w->style & WS_CAPTION) != WS_CAPTION) return HTBORDER;
    const RECT f = frameFor(w->style, w->exStyle);
    const LONG fromTop = point.y + f.top;  // from the window's top edge
    const LONG fromLeft = point.x + f.left;
    const LONG width = w->window.right - w->window.left;
    // The caption strip starts below the top border, taken to be as thick as the left one. With
    // f.left 3, f.top 22 and a caption height of 19, y = -10 is 12 from the top and on the
    // caption, while y = -20 is 2 from the top and on the border.
    const bool onCaption = fromTop >= f.left && fromTop < f.left + kCaptionHeight &&
                           fromLeft >= f.left && fromLeft < width - f.right;
    return onCaption ? HTCAPTION : HTBORDER;
}

// The window under a point given in `w`'s client coordinates: the deepest visible child that
// contains it. `point` becomes that window's client coordinates; `hit` tells whether the point
// is on its client area or its frame.
Window* windowAt(Window* w, POINT& point, LRESULT& hit) {
    hit = HTCLIENT;
    for (;;) {
        RECT client{0, 0, w->clientWidth(), w->clientHeight()};
        // Only the starting window can fail this test, and it is then returned with HTCLIENT, so a
        // point outside it still gives a client message.
        if (!PtInRect(&client, point)) return w;
        Window* next = nullptr;
        // The first match wins, so the order of children decides between overlapping siblings.
        for (Window* child : w->children) {
            if ((child->style & WS_VISIBLE) && PtInRect(&child->window, point)) {
                next = child;
                break;
            }
        }
        if (!next) return w;
        // A child's rectangles are in its parent's client coordinates: x = 25 with a client edge
        // at 10 becomes 15.
        point.x -= next->client.left;
        point.y -= next->client.top;
        w = next;
        // Inside the child's window but outside its client area means its frame, and the search
        // ends there.
        RECT own{0, 0, w->clientWidth(), w->clientHeight()};
        if (!PtInRect(&own, point)) {
            hit = frameHit(w, point);
            return w;
        }
    }
}

WPARAM keyFlags(const InputState& in) {
    return in.buttons | (in.shift ? MK_SHIFT : 0) | (in.control ? MK_CONTROL : 0);
}

}  // namespace

// Clamps both sides to 1..kMaxExtent. The desktop has no frame, so its window and client
// rectangles are equal, and syncSurface runs after both are set.
extern "C" void HostSetDesktopSize(int width, int height) {
    width = width < 1 ? 1 : (width > kMaxExtent ? kMaxExtent : width);
    height = height < 1 ? 1 : (height > kMaxExtent ? kMaxExtent : height);
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* desktop = state().desktop;
    desktop->window = RECT{0, 0, width, height};
    desktop->client = desktop->window;
    syncSurface(desktop);
}

// Each output is optional, so a caller can ask for the size first and then pass a buffer for width
// * height pixels. The size may change between the two calls. Settling is done before the lock is
// taken, and only when pixels are wanted.
extern "C" BOOL HostGetClientPixels(HWND window, DWORD* pixels, int* width, int* height) {
    if (pixels) settleClient(window);
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindowOrFail(window);
    if (!w) return FALSE;
    if (width) *width = w->clientWidth();
    if (height) *height = w->clientHeight();
    if (pixels) composeClient(w, RECT{0, 0, w->clientWidth(), w->clientHeight()}, pixels);
    return TRUE;
}

extern "C" DWORD HostGetClientPixel(HWND window, int x, int y) {
    settleClient(window);
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindow(window);
    // The failure value has its top byte set, which a 0x00RRGGBB pixel does not.
    if (!w || x < 0 || y < 0 || x >= w->clientWidth() || y >= w->clientHeight()) return 0xFFFFFFFFu;
    uint32_t pixel = 0;
    composeClient(w, RECT{x, y, x + 1, y + 1}, &pixel);
    return pixel;
}

extern "C" BOOL HostSendMouse(HWND window, int action, int x, int y) {
    static const UINT kClientMessages[] = {WM_MOUSEMOVE,   WM_LBUTTONDOWN, WM_LBUTTONUP,
                                           WM_RBUTTONDOWN, WM_RBUTTONUP,   WM_LBUTTONDBLCLK};
    // The action indexes kClientMessages directly, so the table must stay in the order of the
    // HOST_MOUSE_ values.
    if (action < HOST_MOUSE_MOVE || action > HOST_MOUSE_LEFT_DOUBLE) return FALSE;
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindow(window);
    if (!w || w->isDesktop()) return FALSE;
    InputState& in = state().input;
    POINT origin = clientOriginOnScreen(w);
    in.cursor = POINT{origin.x + x, origin.y + y};
    // Button state changes before the message is built, so a press carries its own button in the
    // flags and a release no longer does.
    switch (action) {
        case HOST_MOUSE_LEFT_DOWN:
        case HOST_MOUSE_LEFT_DOUBLE:
            in.buttons |= MK_LBUTTON;
            break;
        case HOST_MOUSE_LEFT_UP:
            in.buttons &= ~static_cast<WPARAM>(MK_LBUTTON);
            break;
        case HOST_MOUSE_RIGHT_DOWN:
            in.buttons |= MK_RBUTTON;
            break;
        case HOST_MOUSE_RIGHT_UP:
            in.buttons &= ~static_cast<WPARAM>(MK_RBUTTON);
            break;
        default:
            break;
    }
    POINT point{x, y};
    LRESULT hit;
    Window* target = windowAt(w, point, hit);
    UINT message = kClientMessages[action];
    const bool doubleClicks = target->windowClass && (target->windowClass->style & CS_DBLCLKS);
    // Client and non-client mouse messages run in the same order, so an offset converts them:
    // WM_LBUTTONDOWN, 0x201 - 0x200 + 0xA0, gives 0xA1, WM_NCLBUTTONDOWN.
    if (hit != HTCLIENT) {
        // On a frame: the non-client message, with screen coordinates.
        message = message - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
        return postInput(target, message, static_cast<WPARAM>(hit),
                         MAKELPARAM(in.cursor.x, in.cursor.y))
                   ? TRUE
                   : FALSE;
    }
    // A class without CS_DBLCLKS sees the second press as an ordinary one. Frame messages have
    // returned above and keep their double click.
    if (message == WM_LBUTTONDBLCLK && !doubleClicks) message = WM_LBUTTONDOWN;
    return postInput(target, message, keyFlags(in), MAKELPARAM(point.x, point.y)) ? TRUE : FALSE;
}

// The key goes to the given window itself, with no search for a child. Shift and control are
// remembered for the flags of later mouse messages, and TranslateMessage reads shift to choose the
// letter case.
extern "C" BOOL HostSendKey(HWND window, UINT virtualKey, BOOL down) {
    if (virtualKey == 0 || virtualKey > 0xFE) return FALSE;
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    Window* w = findWindow(window);
    if (!w || w->isDesktop()) return FALSE;
    InputState& in = state().input;
    if (virtualKey == VK_SHIFT) in.shift = down != FALSE;
    if (virtualKey == VK_CONTROL) in.control = down != FALSE;
    // Repeat count 1; a release also sets the previous-state and transition bits.
    LPARAM lParam = 1;
    if (!down) lParam |= static_cast<LPARAM>(0xC0000000u);
    return postInput(w, down ? WM_KEYDOWN : WM_KEYUP, virtualKey, lParam) ? TRUE : FALSE;
}
