// Helpers for the window system tests: a window class whose procedure records messages and runs
// a per-window handler, and a thread that owns windows and pumps its queue.
#pragma once

#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/user.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testwin {

// Gives tests windows whose messages can be checked afterwards. A Recorder travels through
// createWindow as the creation parameter; recordingProc stores it in the window, then logs each
// message and offers it to the handler before the default procedure. Windows may belong to other
// threads, so the log is guarded by a mutex and read as a copy. A recorder and its ScopedClass
// must outlive their windows, since messages arrive up to WM_NCDESTROY and a class in use can't be
// unregistered.
struct Logged {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
};

// One per window: handed over as lpCreateParams, kept in GWLP_USERDATA.
struct Recorder {
    using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;
    // A returned value becomes the message's result and skips the default procedure; an empty one
    // lets it run. It is read without the mutex, so set it before another thread can use it.
    Handler handler;
    // Kept out of the log so that reading or setting a caption doesn't disturb an expected
    // sequence. The handler still gets these messages.
    std::vector<UINT> ignored{WM_GETTEXT, WM_GETTEXTLENGTH, WM_SETTEXT};

    void record(UINT m, WPARAM w, LPARAM l) {
        for (UINT i : ignored)
            if (i == m) return;
        std::lock_guard<std::mutex> guard(mutex);
        log.push_back(Logged{m, w, l, GetCurrentThreadId()});
    }
    // Returns a copy, so a test can walk through it while other threads go on recording.
    std::vector<Logged> messages() {
        std::lock_guard<std::mutex> guard(mutex);
        return log;
    }
    std::vector<UINT> ids() {
        std::vector<UINT> out;
        // messages() takes the lock itself; holding it here as well would deadlock, as the mutex
        // is not recursive.
        for (const Logged& l : messages()) out.push_back(l.message);
        return out;
    }
    int count(UINT m) {
        int n = 0;
        for (const Logged& l : messages()) n += l.message == m;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex);
        log.clear();
    }

  private:
    std::mutex mutex;
    std::vector<Logged> log;
};

inline LRESULT CALLBACK recordingProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
    // Null until WM_NCCREATE has stored the recorder. Messages before that, or of a window created
    // without one, go straight to the default procedure.
    auto* r = reinterpret_cast<Recorder*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (m == WM_NCCREATE) {
        r = static_cast<Recorder*>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(r));
    }
    if (r) {
        // Logged before the handler runs, so a message that the handler refuses still appears. The
        // lock is free again by then, so the handler may read the log.
        r->record(m, w, l);
        if (r->handler)
            if (auto result = r->handler(hwnd, m, w, l)) return *result;
    }
    return DefWindowProcA(hwnd, m, w, l);
}

// Registers a class with the recording procedure for the scope.
class ScopedClass {
  public:
    explicit ScopedClass(const char* name, UINT style = 0, HBRUSH background = nullptr,
                         int windowExtra = 0)
        : name_(name) {
        WNDCLASSA wc{};
        wc.style = style;
        wc.lpfnWndProc = recordingProc;
        wc.cbWndExtra = windowExtra;
        wc.hbrBackground = background;
        wc.lpszClassName = name;
        // A failed registration leaves the atom 0, and the destructor then has nothing to
        // unregister.
        atom_ = RegisterClassA(&wc);
        EXPECT_NE(atom_, 0) << "RegisterClassA " << name << " error " << GetLastError();
    }
    ~ScopedClass() {
        if (atom_) UnregisterClassA(name_.c_str(), nullptr);
    }
    const char* name() const { return name_.c_str(); }
    ATOM atom() const { return atom_; }

  private:
    std::string name_;
    ATOM atom_ = 0;
};

inline HWND createWindow(const char* cls, Recorder* r, DWORD style, int x, int y, int w, int h,
                         HWND parent = nullptr, DWORD exStyle = 0) {
    return CreateWindowExA(exStyle, cls, "test", style, x, y, w, h, parent, nullptr, nullptr, r);
}

// Pumps the calling thread's queue until nothing is left (sent, posted, input or paint).
inline void pump() {
    MSG msg;
    // Returns as soon as the queue is empty, where GetMessageA would wait.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// A thread that runs `setup` (to make its windows), then pumps messages until stop().
class PumpThread {
  public:
    explicit PumpThread(std::function<void()> setup = {}) {
        // Can live on this stack and be captured by reference because the constructor waits for
        // its value.
        std::promise<DWORD> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, setup, &ready] {
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
            if (setup) setup();
            // Sent after the setup, so the constructor returns with the thread's windows made and
            // its queue ready for stop() to post to.
            ready.set_value(GetCurrentThreadId());
            // Ends on WM_QUIT, which gives 0, and on an error, which gives -1.
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        });
        id_ = started.get();
    }
    ~PumpThread() { stop(); }
    void stop() {
        // Lets the destructor run after an explicit stop().
        if (!thread_.joinable()) return;
        PostThreadMessageA(id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    DWORD id() const { return id_; }

  private:
    std::thread thread_;
    DWORD id_ = 0;
};

inline std::vector<DWORD> clientPixels(HWND hwnd, int* width = nullptr, int* height = nullptr) {
    int w = 0, h = 0;
    // The first call passes no buffer and only asks for the size; the second fills the pixels. On
    // failure the result is empty and the caller's width and height stay as they were.
    if (!HostGetClientPixels(hwnd, nullptr, &w, &h)) return {};
    std::vector<DWORD> pixels(static_cast<size_t>(w) * h);
    HostGetClientPixels(hwnd, pixels.data(), &w, &h);
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
}

}  // namespace testwin
