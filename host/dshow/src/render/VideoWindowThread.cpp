/*
 * Runs a window on a dedicated thread and passes its paint, size, close, cursor and input events
 * to a Client. start() launches the thread, which creates the window, signals ready_ and then
 * loops on its message queue. windowProc finds its object through a pointer kept in the window's
 * extra bytes. The atomics window_ and ending_ tell an expected destruction from one caused by an
 * owner: the latter posts kReplace, and the loop then makes a new window. The destructor posts
 * kQuit and waits for the thread to end.
 */
#include "render/VideoWindowThread.h"

#include <mutex>

namespace {

constexpr char kClassName[] = "VideoRendererWindow";
// Thread messages of the window's thread.
constexpr UINT kQuit = WM_APP + 1;
constexpr UINT kReplace = WM_APP + 2;

bool isInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

// Null until WM_NCCREATE has stored the pointer and again after WM_NCDESTROY has cleared it;
// windowProc then falls back to default handling.
VideoWindowThread* owningThread(HWND window) {
    return reinterpret_cast<VideoWindowThread*>(GetWindowLongPtrA(window, 0));
}

}  // namespace

VideoWindowThread::VideoWindowThread(Client* client) : client_(client) {}

VideoWindowThread::~VideoWindowThread() {
    if (!thread_) {
        if (ready_) CloseHandle(ready_);
        return;
    }
    // Set before kQuit is posted, so a kReplace already queued ahead of it makes no new window.
    ending_ = true;
    PostThreadMessageA(threadId_, kQuit, 0, 0);
    // Messages sent to this thread's windows are served meanwhile.
    while (MsgWaitForMultipleObjects(1, &thread_, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
        MSG msg;
        // Peeking delivers the pending sent messages; PM_NOREMOVE and the send-only filter leave
        // the caller's posted messages queued.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    CloseHandle(thread_);
    CloseHandle(ready_);
}

bool VideoWindowThread::start(LPCSTR caption) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSA wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
        wc.lpfnWndProc = windowProc;
        wc.cbWndExtra = sizeof(LONG_PTR);
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        RegisterClassA(&wc);
    });
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ready_) return false;
    // Only the pointer is kept. That suffices because start() does not return until run() has used
    // it to create the window.
    startCaption_ = caption;
    thread_ = CreateThread(nullptr, 0, threadMain, this, 0, &threadId_);
    if (!thread_) return false;
    WaitForSingleObject(ready_, INFINITE);
    return window_.load() != nullptr;
}

DWORD WINAPI VideoWindowThread::threadMain(LPVOID self) {
    static_cast<VideoWindowThread*>(self)->run();
    return 0;
}

HWND VideoWindowThread::makeWindow(LPCSTR caption) {
    return CreateWindowExA(0, kClassName, caption, WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS,
                           CW_USEDEFAULT, CW_USEDEFAULT, 320, 240, nullptr, nullptr, nullptr, this);
}

void VideoWindowThread::run() {
    window_ = makeWindow(startCaption_);
    const bool made = window_.load() != nullptr;
    // Signalled on failure too, otherwise start() would wait forever; it tells the outcomes apart
    // by window_.
    SetEvent(ready_);
    if (!made) return;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!msg.hwnd && msg.message == kQuit) break;
        if (!msg.hwnd && msg.message == kReplace) {
            if (ending_) continue;
            HWND replacement = makeWindow("");
            // If creation fails, window_ stays null, the client is not told and the loop goes on
            // until kQuit.
            window_ = replacement;
            if (replacement) client_->windowReplaced(replacement);
            continue;
        }
        DispatchMessageA(&msg);
    }
    // Cleared before DestroyWindow, so that WM_NCDESTROY finds no match in window_ and requests no
    // replacement.
    HWND window = window_.exchange(nullptr);
    if (window) {
        // Away from any owner first, so that the owner's window is left as it was.
        SetParent(window, nullptr);
        DestroyWindow(window);
    }
}

LRESULT CALLBACK VideoWindowThread::windowProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcA(window, message, wParam, lParam);
    }
    VideoWindowThread* self = owningThread(window);
    if (!self) return DefWindowProcA(window, message, wParam, lParam);
    Client* client = self->client_;
    if (isInput(message)) {
        if (HWND drain = client->messageDrain()) {
            // Posted rather than sent, so this thread never waits for the drain's thread. Mouse
            // coordinates stay relative to this window.
            PostMessageA(drain, message, wParam, lParam);
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // painting covers the whole client area
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            if (dc) {
                RECT client{};
                GetClientRect(window, &client);
                self->client_->paintWindow(dc, client);
                EndPaint(window, &ps);
            }
            return 0;
        }
        case WM_SIZE:
            // The low word is the width and the high word the height: 0x00F00140 gives 320 by 240.
            client->windowResized(LOWORD(lParam), HIWORD(lParam));
            return 0;
        case WM_CLOSE:
            // Returning without DefWindowProcA keeps the window, since the default handling of
            // WM_CLOSE destroys it.
            client->windowClosedByUser();
            return 0;
        case WM_SETCURSOR:
            // TRUE stops further cursor handling; otherwise the default procedure would set the
            // class arrow again.
            if (client->cursorHidden()) return TRUE;
            break;
        case WM_NCDESTROY:
            SetWindowLongPtrA(window, 0, 0);
            // Destroyed along with an owner of another thread: a new window takes its place.
            if (!self->ending_ && self->window_.load() == window) {
                self->window_ = nullptr;
                // Posted, so the new window is made from run() after this destruction has
                // finished.
                PostThreadMessageA(GetCurrentThreadId(), kReplace, 0, 0);
            }
            break;
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
