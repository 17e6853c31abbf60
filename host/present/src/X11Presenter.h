// Shows the host's top-level windows as X windows and brings their input back.
//
// Threads: the window system notes changes and damage from any thread (windowChanged and
// surfaceDamaged only record them under mutex_ and wake the presenter's thread). Everything that
// touches the X connection runs on that one thread. It never holds mutex_ while it calls into
// the window system, so the lock order stays window system -> mutex_.
#pragma once

#include <host/windowobserver.h>
#include <pthread.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace host::present {

class X11Presenter final : public WindowObserver {
  public:
    // A HOST_PRESENT_* result; on success the presenter's thread runs.
    int start();
    // Takes the X windows away and closes the connection. Serves messages sent to the caller
    // while it waits for the presenter's thread.
    void stop();
    bool running() const { return running_.load(); }

    bool sync(uint32_t realTimeoutMs);
    uint32_t xWindowOf(HWND window);
    bool useSharedMemory(bool use);
    void stats(uint64_t& images, uint64_t& pixels, uint64_t& cpuNs);

    void windowChanged(HWND window, Change change) override;
    void surfaceDamaged(HWND window, const RECT& area) override;

  private:
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Geometry&) const = default;
    };
    struct Segment {
        uint32_t id = 0;  // xcb shm seg, 0 for none
        int shmId = -1;
        uint8_t* memory = nullptr;
        size_t size = 0;
    };
    struct XWindow {
        uint32_t id = 0;
        bool mapped = false;
        Geometry geometry;              // as we last know the X window
        std::deque<Geometry> expected;  // configures we asked for and have not heard back of
        std::string title;
        bool parentIsRoot = true;
        RECT dirty{};       // client coordinates, to be sent
        bool busy = false;  // the server still reads the segment
        Segment segment;
        // For double clicks.
        uint32_t lastClickTime = 0;
        int lastClickX = -1000, lastClickY = -1000;
        uint8_t lastClickButton = 0;
    };
    struct Pending {
        bool changed = false;
        RECT damage{};
    };

    void run();
    void applyChange(HWND window);
    void applyDamage(HWND window, const RECT& area);
    void createWindow(HWND window, XWindow& x, const Geometry& g);
    void destroyWindow(XWindow& x);
    void setTitle(XWindow& x, const std::string& title);
    void flushWindow(HWND window, XWindow& x);
    // A shared image as large as the window; false when there can be none.
    bool ensureSegment(XWindow& x);
    void putPlain(XWindow& x, const RECT& area, const uint32_t* pixels);
    void releaseSegment(Segment& s);
    void handleEvent(xcb_generic_event_t* event);
    HWND windowOf(uint32_t xid) const;
    uint32_t keysymOf(uint8_t keycode) const;
    void loadKeyboard();
    void wake();
    void closeConnection();
    bool serveUntil(const std::function<bool()>& done, uint32_t realTimeoutMs,
                    std::unique_lock<std::mutex>& lock);

    // Set by start, read by the presenter's thread only (and by stop after it ended).
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_gcontext_t gc_ = 0;
    xcb_atom_t wmProtocols_ = 0, wmDelete_ = 0, netWmName_ = 0, utf8String_ = 0;
    uint8_t shmEvent_ = 0;  // the first event code of the shm extension, 0 without it
    bool swapBytes_ = false;
    size_t maxRequestBytes_ = 0;
    std::vector<uint32_t> keysyms_;
    uint8_t minKeycode_ = 0;
    int keysymsPerKeycode_ = 0;
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::thread thread_;
    pthread_t threadHandle_{};
    std::unordered_map<HWND, XWindow> windows_;  // the presenter's thread only
    std::vector<uint32_t> scratch_;              // composed pixels on their way to the server

    std::atomic<bool> running_{false};
    std::atomic<bool> shared_{false};  // shared memory wanted and offered
    std::atomic<bool> sharedOffered_{false};
    std::atomic<uint64_t> images_{0}, pixels_{0};

    std::mutex mutex_;
    std::condition_variable cv_;
    bool accepting_ = false;  // notes are taken
    bool stopRequested_ = false;
    bool ended_ = false;
    bool woken_ = false;
    std::map<HWND, Pending> pending_;
    uint64_t syncRequested_ = 0, syncDone_ = 0;
    std::unordered_map<HWND, uint32_t> published_;  // host window -> X window, for callers
};

X11Presenter& presenter();

}  // namespace host::present
