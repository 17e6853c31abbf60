/*
 * Shows the host's top-level windows as X windows and feeds X input, moves and close requests back
 * to them. Observer calls, on whatever thread they come, only note what changed in pending_ and
 * write to a pipe; one presenter thread takes the notes, compares them with the host's state, and
 * sends geometry, titles and pixels over the connection. mutex_ guards what the threads share,
 * while windows_ and the X resources belong to the presenter's thread once it runs. start() must
 * set up the connection and the pipe before that thread begins, and stop() must wait for its end
 * before the pipe is closed.
 */
#include "X11Presenter.h"

#include <fcntl.h>
#include <host/hostctl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "KeyMap.h"

namespace host::present {
namespace {

// Two left presses pair up when they are less than this many milliseconds apart and at most
// kDoubleClickDistance pixels apart on each axis.
constexpr uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickDistance = 4;

// Waits for the server's answer. The 0 has the server create the atom if it does not exist yet; a
// failed request gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// An inverted rectangle counts as empty too, which clipping in flushWindow can produce.
bool emptyRect(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Grows to the bounding box, which may cover more than both parts: {0,0,10,10} and {50,50,60,60}
// give {0,0,60,60}. Empty rectangles are skipped, since a zeroed one would otherwise pull the box
// to the origin.
void unite(RECT& into, const RECT& r) {
    if (emptyRect(r)) return;
    if (emptyRect(into)) {
        into = r;
        return;
    }
    into.left = std::min(into.left, r.left);
    into.top = std::min(into.top, r.top);
    into.right = std::max(into.right, r.right);
    into.bottom = std::max(into.bottom, r.bottom);
}

}  // namespace

X11Presenter& presenter() {
    // Never destroyed: the window system may call the observer on any thread until exit.
    static X11Presenter* p = new X11Presenter;
    return *p;
}

// Returns a HOST_PRESENT_ code, and HOST_PRESENT_OK at once when already running. A thread that
// ended by itself has to be joined through stop() first, because assigning to a joinable
// std::thread terminates the process.
int X11Presenter::start() {
    if (running_) return HOST_PRESENT_OK;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return HOST_PRESENT_NO_DISPLAY;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return HOST_PRESENT_CANNOT_CONNECT;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // The display string may name a screen other than the first; if the iterator runs out, screen
    // stays null and the display is refused below.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.rem ? it.data : nullptr;
    // The host's pixels are 0x00RRGGBB words: shown as they are on a 24- or 32-bit true-colour
    // visual with those masks and 32 bits a pixel.
    bool supported = false;
    // Depth, visual masks and pixmap format are all checked, because depth 24 alone does not say
    // that a pixel takes 32 bits in an image.
    if (screen && (screen->root_depth == 24 || screen->root_depth == 32)) {
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
            if (d.data->depth != screen->root_depth) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == screen->root_visual &&
                    v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000 &&
                    v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF)
                    supported = true;
            }
        }
        bool bpp32 = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == screen->root_depth && f.data->bits_per_pixel == 32) bpp32 = true;
        supported = supported && bpp32;
    }
    if (!supported) {
        xcb_disconnect(c);
        return HOST_PRESENT_UNSUPPORTED;
    }
    connection_ = c;
    screen_ = screen;
    swapBytes_ = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    // The server's limit is counted in units of four bytes: 65535 units make 262140 bytes.
    maxRequestBytes_ = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
    wmProtocols_ = internAtom(c, "WM_PROTOCOLS");
    wmDelete_ = internAtom(c, "WM_DELETE_WINDOW");
    netWmName_ = internAtom(c, "_NET_WM_NAME");
    utf8String_ = internAtom(c, "UTF8_STRING");
    gc_ = xcb_generate_id(c);
    xcb_create_gc(c, gc_, screen->root, 0, nullptr);
    // Reset for each connection, since an earlier one may have left other values behind.
    sharedOffered_ = false;
    shmEvent_ = 0;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (shm && shm->present) {
        xcb_shm_query_version_reply_t* v =
            xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
        if (v) {
            sharedOffered_ = true;
            shmEvent_ = shm->first_event;
        }
        std::free(v);
    }
    shared_ = sharedOffered_.load();
    loadKeyboard();

    int fds[2];
    // Non-blocking, so that the draining loop in run() ends when the pipe is empty and a full pipe
    // cannot hold up a writer that has mutex_.
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        closeConnection();
        return HOST_PRESENT_CANNOT_CONNECT;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
        stopRequested_ = false;
        ended_ = false;
        woken_ = false;
        pending_.clear();
        published_.clear();
        accepting_ = true;
    }
    running_ = true;
    // The observer is set before the existing windows are listed, so a window shown in between is
    // caught by one or both. Being noted twice does no harm, as pending_ has one entry for each
    // window.
    setWindowObserver(this);
    // Windows shown before the presenter came are presented too (read without mutex_: the
    // window system's lock comes first).
    std::vector<HWND> existing = topLevelWindows();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (HWND w : existing) pending_[w].changed = true;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Started under mutex_: run() needs the lock in its first pass, so the thread cannot end
        // before its handle is stored.
        thread_ = std::thread([this] { run(); });
        threadHandle_ = thread_.native_handle();
    }
    // A program that never takes the presenter away still closes its X windows at exit, and
    // its thread ends before the rest of the process goes.
    static const bool stopsAtExit = [] {
        std::atexit([] { presenter().stop(); });
        return true;
    }();
    (void)stopsAtExit;
    wake();
    return HOST_PRESENT_OK;
}

// Does nothing if no thread was started, and also joins a thread that ended by itself. Joining
// directly could deadlock: the presenter may be inside SetWindowPos, waiting for a window that
// belongs to the calling thread. So this serves sent messages until ended_ is set, after which
// run() sends nothing more.
void X11Presenter::stop() {
    if (!thread_.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopRequested_ = true;
        accepting_ = false;
    }
    wake();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The presenter's thread may be sending a resize to a window of this thread.
        serveUntil([this] { return ended_; }, UINT32_MAX, lock);
    }
    thread_.join();
    setWindowObserver(nullptr);
    int read = -1, write = -1;
    {
        // A late wake (a sync that saw the presenter running) finds no pipe rather than another
        // file that took its number.
        std::lock_guard<std::mutex> guard(mutex_);
        // The members become -1, which wake() checks under the same lock before it writes.
        std::swap(read, wakeRead_);
        std::swap(write, wakeWrite_);
    }
    close(read);
    close(write);
}

// Used by start() when the pipe fails and by run() at its end. The flush comes before the
// disconnect because requests still in the client's buffer would be dropped with the connection.
void X11Presenter::closeConnection() {
    if (!connection_) return;
    for (auto& [hwnd, x] : windows_) destroyWindow(x);
    windows_.clear();
    xcb_free_gc(connection_, gc_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
    connection_ = nullptr;
    screen_ = nullptr;
}

// Called with the lock held, and returns with it held; done() is also called under it. UINT32_MAX
// means no time limit. The condition is tested before the deadline, so a timeout of 0 still
// succeeds when the work is already done.
bool X11Presenter::serveUntil(const std::function<bool()>& done, uint32_t realTimeoutMs,
                              std::unique_lock<std::mutex>& lock) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    while (!done()) {
        if (realTimeoutMs != UINT32_MAX && std::chrono::steady_clock::now() >= deadline)
            return false;
        // Short real-time slices: between them the thread answers what other threads sent it
        // (the presenter's resizes), as every wait a window's thread can reach does.
        cv_.wait_for(lock, std::chrono::milliseconds(1));
        if (done()) break;
        // The lock is released because a window procedure run by PeekMessageA may change its
        // window and so come back into windowChanged, which takes mutex_. PM_NOREMOVE leaves
        // posted messages in the queue.
        lock.unlock();
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        lock.lock();
    }
    return true;
}

// Each call draws a higher ticket, and run() answers with the highest it has seen: callers holding
// 4 and 5 are both released when syncDone_ becomes 5. A presenter that ends also ends the wait, so
// the ticket is compared once more to tell success from that.
bool X11Presenter::sync(uint32_t realTimeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_ || !accepting_) return false;
    const uint64_t ticket = ++syncRequested_;
    // wake() locks mutex_ itself, and the mutex is not recursive.
    lock.unlock();
    wake();
    lock.lock();
    return serveUntil([&] { return syncDone_ >= ticket || ended_; }, realTimeoutMs, lock) &&
           syncDone_ >= ticket;
}

// Reads published_, the copy of the window ids kept for other threads; windows_ is used by the
// presenter's thread without a lock. 0 means that the window has no X window now.
uint32_t X11Presenter::xWindowOf(HWND window) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = published_.find(window);
    return it == published_.end() ? 0 : it->second;
}

// Returns the setting now in force, not whether the request was met: switching off gives false,
// and so does switching on when the server does not offer it or nothing runs.
bool X11Presenter::useSharedMemory(bool use) {
    shared_ = use && sharedOffered_ && running_;
    return shared_;
}

void X11Presenter::stats(uint64_t& images, uint64_t& pixels, uint64_t& cpuNs) {
    images = images_;
    pixels = pixels_;
    cpuNs = 0;
    std::lock_guard<std::mutex> guard(mutex_);
    // ended_ is set under this same lock as one of the thread's last steps, so the time is asked
    // for only while it is unset. Without a running thread cpuNs stays 0.
    if (running_ && !ended_) {
        clockid_t clock;
        timespec ts{};
        if (pthread_getcpuclockid(threadHandle_, &clock) == 0 && clock_gettime(clock, &ts) == 0)
            cpuNs = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + ts.tv_nsec;
    }
}

// Only notes the window and returns, because the caller may hold the window system's lock. The
// state itself is read later by applyChange, so many notes for one window collapse into one.
void X11Presenter::windowChanged(HWND window, Change) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!accepting_) return;
    pending_[window].changed = true;
    // One byte is enough for each pass of run(), which clears woken_ when it has drained the pipe.
    if (!woken_) {
        woken_ = true;
        char byte = 1;
        [[maybe_unused]] ssize_t n = write(wakeWrite_, &byte, 1);
    }
}

void X11Presenter::surfaceDamaged(HWND window, const RECT& area) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!accepting_) return;
    // Damage to the same window is merged until the next pass, in that window's own coordinates;
    // applyDamage moves it to the top-level window.
    unite(pending_[window].damage, area);
    if (!woken_) {
        woken_ = true;
        char byte = 1;
        [[maybe_unused]] ssize_t n = write(wakeWrite_, &byte, 1);
    }
}

// Writes even if woken_ is already set, unlike the two observer calls. After stop() there is no
// pipe and nothing happens.
void X11Presenter::wake() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (wakeWrite_ < 0) return;
    woken_ = true;
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(wakeWrite_, &byte, 1);
}

// ---- the presenter's thread -----------------------------------------------------------------

void X11Presenter::run() {
    const int xfd = xcb_get_file_descriptor(connection_);
    // One pass takes the notes, reads events, applies changes and damage, sends pixels, answers a
    // sync if it can, and then sleeps until the socket or the pipe has something.
    for (;;) {
        bool stopNow = false, anyBusy = false;
        std::map<HWND, Pending> work;
        uint64_t ticket = 0, done = 0;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            char buffer[64];
            // Draining, clearing woken_ and taking pending_ happen under one lock. A note made
            // before is in this batch, and one made after writes a new byte, so poll below cannot
            // sleep through it.
            while (read(wakeRead_, buffer, sizeof buffer) > 0) {
            }
            woken_ = false;
            work.swap(pending_);
            ticket = syncRequested_;
            done = syncDone_;
            stopNow = stopRequested_;
        }
        if (stopNow) break;
        while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
            handleEvent(e);
            std::free(e);
        }
        if (xcb_connection_has_error(connection_)) break;  // windows stay in-process
        // Changes go before damage, so that a window shown in this batch has its X window when its
        // damage is looked up.
        for (auto& [hwnd, p] : work)
            if (p.changed) applyChange(hwnd);
        for (auto& [hwnd, p] : work)
            if (!emptyRect(p.damage)) applyDamage(hwnd, p.damage);
        // Goes through all windows and not just those in the batch: an expose or a finished shared
        // image may have left one ready to send without any note from the host.
        for (auto& [hwnd, x] : windows_) {
            flushWindow(hwnd, x);
            anyBusy = anyBusy || x.busy;
        }
        // XCB buffers requests; without this the server might see nothing while the thread sleeps
        // in poll.
        xcb_flush(connection_);
        // While a shared image is still being read the ticket stays open: the completion event
        // wakes poll, and the next pass sees the same ticket again.
        if (ticket > done && !anyBusy) {
            // A round trip: the server has taken every request, and every event it had for us
            // (sent before its reply) is read.
            std::free(
                xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
            while (xcb_generic_event_t* e = xcb_poll_for_queued_event(connection_)) {
                handleEvent(e);
                std::free(e);
            }
            // A server gone meanwhile has not shown what the caller waits for.
            if (xcb_connection_has_error(connection_)) break;
            bool dirty = false;
            for (auto& [hwnd, x] : windows_) dirty = dirty || (x.mapped && !emptyRect(x.dirty));
            std::lock_guard<std::mutex> guard(mutex_);
            if (!pending_.empty() || dirty) continue;  // what the events caused goes first
            syncDone_ = ticket;
            cv_.notify_all();
        }
        // Replies read on the way (a round trip, an attach check) may have brought events that
        // the socket no longer shows: they go first, or they would wait for the next wake.
        bool queued = false;
        while (xcb_generic_event_t* e = xcb_poll_for_queued_event(connection_)) {
            handleEvent(e);
            std::free(e);
            queued = true;
        }
        if (queued) continue;
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        poll(fds, 2, -1);
    }
    // Runs before ended_ is set, so that a caller of stop() finds the X windows closed when it
    // returns.
    closeConnection();
    std::lock_guard<std::mutex> guard(mutex_);
    accepting_ = false;
    published_.clear();
    pending_.clear();
    // Releases the threads waiting in stop() and sync(), also when the loop ended through a lost
    // connection.
    ended_ = true;
    running_ = false;
    cv_.notify_all();
}

// Brings one X window in line with the host's present state, whatever the note was about. It
// compares with what was last sent, so a note without a real difference sends nothing.
void X11Presenter::applyChange(HWND window) {
    TopLevelState st;
    auto it = windows_.find(window);
    if (!topLevelState(window, st)) {
        if (it != windows_.end()) {
            destroyWindow(it->second);
            windows_.erase(it);
            std::lock_guard<std::mutex> guard(mutex_);
            published_.erase(window);
        }
        return;
    }
    // The X window covers the client area only: a client rectangle {100,50,420,290} becomes 320 by
    // 240 at (100,50).
    Geometry g{st.client.left, st.client.top, st.client.right - st.client.left,
               st.client.bottom - st.client.top};
    // X refuses windows without width or height, so an empty client area is treated as hidden.
    const bool show = st.visible && g.width > 0 && g.height > 0;
    if (it == windows_.end()) {
        // A window that was never shown gets no X window until it first becomes visible.
        if (!show) return;
        // createWindow stores g as the geometry, so the configure step below is skipped for a new
        // window, while the mapping step runs and marks it all dirty.
        it = windows_.emplace(window, XWindow{}).first;
        createWindow(window, it->second, g);
        setTitle(it->second, st.text);
        std::lock_guard<std::mutex> guard(mutex_);
        published_[window] = it->second.id;
    }
    XWindow& x = it->second;
    if (x.title != st.text) setTitle(x, st.text);
    if (show && !(g == x.geometry)) {
        const bool resized = g.width != x.geometry.width || g.height != x.geometry.height;
        const uint32_t values[] = {static_cast<uint32_t>(g.x), static_cast<uint32_t>(g.y),
                                   static_cast<uint32_t>(g.width), static_cast<uint32_t>(g.height)};
        xcb_configure_window(connection_, x.id,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        // Remembered so that the server's notice of this request is not taken for a move by the
        // user. geometry changes at once, without waiting for that notice.
        x.expected.push_back(g);
        // Notices may never come for some requests, so the list is kept to the newest 16.
        if (x.expected.size() > 16) x.expected.pop_front();
        x.geometry = g;
        // A mere move keeps the pixels; a new size sends everything again.
        if (resized) x.dirty = RECT{0, 0, g.width, g.height};
    }
    if (show && !x.mapped) {
        xcb_map_window(connection_, x.id);
        x.mapped = true;
        x.dirty = RECT{0, 0, g.width, g.height};
    } else if (!show && x.mapped) {
        xcb_unmap_window(connection_, x.id);
        x.mapped = false;
    }
}

// The damaged window may lie inside a top-level one, so the damage is booked on the window
// topLevelArea reports. Nothing is kept for an unmapped window, because mapping marks the whole
// area dirty.
void X11Presenter::applyDamage(HWND window, const RECT& area) {
    RECT r = area;
    HWND top = nullptr;
    if (!topLevelArea(window, r, top)) return;
    auto it = windows_.find(top);
    if (it == windows_.end() || !it->second.mapped) return;
    unite(it->second.dirty, r);
}

void X11Presenter::createWindow(HWND, XWindow& x, const Geometry& g) {
    x.id = xcb_generate_id(connection_);
    // With no background pixmap the server does not paint exposed areas itself, which avoids a
    // flash before the pixels arrive. The values must stand in the order of the mask bits, so the
    // pixmap comes before the events.
    const uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK;
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                   XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                   XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS |
                                   XCB_EVENT_MASK_KEY_RELEASE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, x.id, screen_->root,
                      static_cast<int16_t>(g.x), static_cast<int16_t>(g.y),
                      static_cast<uint16_t>(g.width), static_cast<uint16_t>(g.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, mask, values);
    // Announcing WM_DELETE_WINDOW makes a window manager send a client message on close, which
    // handleEvent turns into WM_CLOSE, instead of cutting the connection.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, x.id, wmProtocols_, XCB_ATOM_ATOM, 32,
                        1, &wmDelete_);
    // Size hints: the position and size are the program's, so a window manager keeps them.
    uint32_t hints[18] = {};
    hints[0] = (1u << 2) | (1u << 3);  // PPosition | PSize
    hints[1] = static_cast<uint32_t>(g.x);
    hints[2] = static_cast<uint32_t>(g.y);
    hints[3] = static_cast<uint32_t>(g.width);
    hints[4] = static_cast<uint32_t>(g.height);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, x.id, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    x.geometry = g;
}

// The entry stays in windows_; erasing it is left to the caller, which may be looping over the
// map.
void X11Presenter::destroyWindow(XWindow& x) {
    releaseSegment(x.segment);
    if (x.id) xcb_destroy_window(connection_, x.id);
    x.id = 0;
}

// Also stores the text, which applyChange compares to avoid sending an unchanged title.
void X11Presenter::setTitle(XWindow& x, const std::string& title) {
    const auto length = static_cast<uint32_t>(title.size());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, x.id, netWmName_, utf8String_, 8,
                        length, title.data());
    // WM_NAME for older window managers; the host's text is UTF-8, which it says when needed.
    const bool ascii = std::all_of(title.begin(), title.end(),
                                   [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, x.id, XCB_ATOM_WM_NAME,
                        ascii ? static_cast<xcb_atom_t>(XCB_ATOM_STRING) : utf8String_, 8, length,
                        title.data());
    x.title = title;
}

void X11Presenter::flushWindow(HWND window, XWindow& x) {
    // A busy or unmapped window keeps its dirty area, so damage that arrives meanwhile is gathered
    // for a later pass.
    if (!x.mapped || x.busy || emptyRect(x.dirty)) return;
    RECT area = x.dirty;
    // The window may have shrunk since the damage was noted: in a 320 by 240 window {-5,0,400,100}
    // becomes {0,0,320,100}.
    area.left = std::max<LONG>(area.left, 0);
    area.top = std::max<LONG>(area.top, 0);
    area.right = std::min<LONG>(area.right, x.geometry.width);
    area.bottom = std::min<LONG>(area.bottom, x.geometry.height);
    x.dirty = RECT{};
    if (emptyRect(area)) return;
    const size_t width = area.right - area.left, height = area.bottom - area.top;
    // The shared image always has the full width of the window, counted in pixels, however narrow
    // the dirty area is.
    const size_t stride = static_cast<size_t>(x.geometry.width);
    const bool shared = shared_ && ensureSegment(x);
    // Whole rows (a video frame) are composed straight into the shared image.
    uint32_t* target;
    // Only full-width rows lie next to each other in the segment just as composing writes them.
    // For a width of 320 and a top of 10, writing starts at pixel 3200.
    if (shared && width == stride) {
        target = reinterpret_cast<uint32_t*>(x.segment.memory) + area.top * stride;
    } else {
        // The buffer is shared by the windows and never shrinks, so repeated frames do not
        // allocate.
        if (scratch_.size() < width * height) scratch_.resize(width * height);
        target = scratch_.data();
    }
    // The host may have resized the window since: then a change note follows and sends it all.
    if (!composeTopLevel(window, area, target)) return;
    if (swapBytes_)
        for (size_t i = 0; i < width * height; ++i) target[i] = __builtin_bswap32(target[i]);
    if (shared) {
        auto* base = reinterpret_cast<uint32_t*>(x.segment.memory);
        // Narrower areas were composed tightly packed and are spread row by row to their places in
        // the full-width image.
        if (target == scratch_.data())
            for (LONG y = area.top; y < area.bottom; ++y)
                std::memcpy(base + y * stride + area.left, target + (y - area.top) * width,
                            width * 4);
        // The total size given is the window's, even if the segment is larger, because the server
        // derives the row length from it. The 1 before the segment id asks for the completion
        // event that clears busy.
        xcb_shm_put_image(connection_, x.id, gc_, static_cast<uint16_t>(x.geometry.width),
                          static_cast<uint16_t>(x.geometry.height),
                          static_cast<uint16_t>(area.left), static_cast<uint16_t>(area.top),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                          static_cast<int16_t>(area.left), static_cast<int16_t>(area.top),
                          screen_->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 1, x.segment.id, 0);
        // The segment is ours again when the server says it has read it.
        x.busy = true;
    } else {
        // The pixels are copied into the request here, so scratch_ may be reused at once and the
        // window does not become busy.
        putPlain(x, area, target);
    }
    images_++;
    pixels_ += width * height;
}

// Keeps a segment that is large enough, also after the window shrank; 320 by 240 needs 307200
// bytes. It may replace the old one because flushWindow calls it only when the window is not busy.
// On false the caller sends a plain image.
bool X11Presenter::ensureSegment(XWindow& x) {
    const size_t need = static_cast<size_t>(x.geometry.width) * x.geometry.height * 4;
    if (x.segment.size >= need) return true;
    releaseSegment(x.segment);
    Segment s;
    s.shmId = shmget(IPC_PRIVATE, need, IPC_CREAT | 0600);
    if (s.shmId < 0) return false;
    void* memory = shmat(s.shmId, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(s.shmId, IPC_RMID, nullptr);
        return false;
    }
    s.memory = static_cast<uint8_t*>(memory);
    s.size = need;
    s.id = xcb_generate_id(connection_);
    // The checked request waits for the server's verdict, which is needed before the segment is
    // marked for removal and before any image relies on it. The final 1 attaches it read-only.
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_shm_attach_checked(connection_, s.id, static_cast<uint32_t>(s.shmId), 1));
    // Marked for removal now: it goes when both sides have let go, even if we crash.
    shmctl(s.shmId, IPC_RMID, nullptr);
    if (error) {
        // A server on another machine cannot see our memory: plain images from now on.
        std::free(error);
        // The server never attached it, so only our own mapping is undone. With sharedOffered_
        // cleared, useSharedMemory cannot switch it on again until the next start.
        shmdt(s.memory);
        sharedOffered_ = false;
        shared_ = false;
        return false;
    }
    x.segment = s;
    return true;
}

// Expects the rows of the area packed without gaps.
void X11Presenter::putPlain(XWindow& x, const RECT& area, const uint32_t* pixels) {
    const size_t width = area.right - area.left;
    const size_t rowBytes = width * 4;
    // Bands of whole rows, each within the server's largest request.
    const size_t budget = maxRequestBytes_ > 64 ? maxRequestBytes_ - 64 : rowBytes;
    // At least one row, or the loop would not move on.
    const size_t rowsPerRequest = std::max<size_t>(1, budget / rowBytes);
    for (LONG y = area.top; y < area.bottom;) {
        const size_t rows = std::min<size_t>(rowsPerRequest, area.bottom - y);
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, x.id, gc_,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(rows),
                      static_cast<int16_t>(area.left), static_cast<int16_t>(y), 0,
                      screen_->root_depth, static_cast<uint32_t>(rows * rowBytes),
                      reinterpret_cast<const uint8_t*>(pixels + (y - area.top) * width));
        y += static_cast<LONG>(rows);
    }
}

// The reset at the end makes a second call do nothing, and lets ensureSegment see a size of 0.
void X11Presenter::releaseSegment(Segment& s) {
    if (s.id) xcb_shm_detach(connection_, s.id);
    if (s.memory) shmdt(s.memory);
    s = Segment{};
}

// Null for an id that is not in windows_, as happens with events that were under way when the
// window was destroyed.
HWND X11Presenter::windowOf(uint32_t xid) const {
    for (const auto& [hwnd, x] : windows_)
        if (x.id == xid) return hwnd;
    return nullptr;
}

// Called by start() before the thread exists, and later by that thread when the mapping changes.
// If the request fails the table stays empty and keysymOf answers 0 for each key.
void X11Presenter::loadKeyboard() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    minKeycode_ = setup->min_keycode;
    // Both ends count: keycodes 8 to 255 are 248 codes.
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
    keysyms_.clear();
    keysymsPerKeycode_ = 0;
    if (!r) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r));
    keysymsPerKeycode_ = r->keysyms_per_keycode;
    std::free(r);
}

// The table holds keysymsPerKeycode_ entries for each keycode, and the first of them, the one
// without modifiers, is taken. With a lowest keycode of 8 and 7 entries each, keycode 38 starts at
// index 210.
uint32_t X11Presenter::keysymOf(uint8_t keycode) const {
    if (keysymsPerKeycode_ == 0 || keycode < minKeycode_) return 0;
    const size_t index = static_cast<size_t>(keycode - minKeycode_) * keysymsPerKeycode_;
    return index < keysyms_.size() ? keysyms_[index] : 0;
}

void X11Presenter::handleEvent(xcb_generic_event_t* event) {
    // The top bit only marks events sent by another client through SendEvent, so it is split off
    // before the type is compared.
    const uint8_t type = event->response_type & 0x7F;
    const bool synthetic = (event->response_type & 0x80) != 0;
    // shmEvent_ is 0 when there is no shared memory extension. The event number is assigned by the
    // server, so it cannot be a case of the switch.
    if (shmEvent_ && type == shmEvent_ + XCB_SHM_COMPLETION) {
        auto* e = reinterpret_cast<xcb_shm_completion_event_t*>(event);
        auto it = windows_.find(windowOf(e->drawable));
        if (it != windows_.end()) it->second.busy = false;
        return;
    }
    switch (type) {
        // The server need not keep covered pixels, so the exposed part is marked dirty and
        // composed again in flushWindow.
        case XCB_EXPOSE: {
            auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
            auto it = windows_.find(windowOf(e->window));
            if (it != windows_.end())
                unite(it->second.dirty, RECT{e->x, e->y, e->x + e->width, e->y + e->height});
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            HWND hwnd = windowOf(e->window);
            // Only the window's own notices count, not those reported through another window.
            if (!hwnd || e->event != e->window) break;
            XWindow& x = windows_[hwnd];
            // Starts from the known position, since a real notice inside a frame gives coordinates
            // relative to that frame.
            Geometry heard{x.geometry.x, x.geometry.y, e->width, e->height};
            // Inside a window manager's frame only its synthetic notes give the root position.
            if (synthetic || x.parentIsRoot) {
                heard.x = e->x;
                heard.y = e->y;
            }
            auto match = std::find(x.expected.begin(), x.expected.end(), heard);
            if (match != x.expected.end()) {
                // Older requests are dropped together with the match, as their notices are no
                // longer awaited: with A, B and C expected, hearing B leaves C.
                x.expected.erase(x.expected.begin(), match + 1);
                break;  // our own request coming back
            }
            x.expected.clear();
            const bool resized =
                heard.width != x.geometry.width || heard.height != x.geometry.height;
            // Stored before the host window is moved, so that the change note this causes finds
            // equal geometry in applyChange and sends no request back.
            x.geometry = heard;
            if (resized) x.dirty = RECT{0, 0, heard.width, heard.height};
            TopLevelState st;
            if (!topLevelState(hwnd, st)) break;
            const int clientX = st.client.left, clientY = st.client.top;
            const int clientW = st.client.right - st.client.left;
            const int clientH = st.client.bottom - st.client.top;
            if (heard.x == clientX && heard.y == clientY && heard.width == clientW &&
                heard.height == clientH)
                break;
            // The frame stays as the host draws it around the client area the desktop chose.
            const int frameW = (st.window.right - st.window.left) - clientW;
            const int frameH = (st.window.bottom - st.window.top) - clientH;
            // Converts the client area back to the outer rectangle: with the window at 96, its
            // client at 100 and a frame 8 wide in all, a client of 400 at 200 becomes a window of
            // 408 at 196. mutex_ must not be held here, since the resulting change note takes it.
            SetWindowPos(hwnd, nullptr, heard.x - (clientX - st.window.left),
                         heard.y - (clientY - st.window.top), heard.width + frameW,
                         heard.height + frameH, SWP_NOZORDER | SWP_NOACTIVATE);
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
            auto it = windows_.find(windowOf(e->window));
            // Tells the configure case above whether real notices carry root coordinates.
            if (it != windows_.end()) it->second.parentIsRoot = e->parent == screen_->root;
            break;
        }
        case XCB_MOTION_NOTIFY: {
            auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
            if (HWND hwnd = windowOf(e->event))
                HostSendMouse(hwnd, HOST_MOUSE_MOVE, e->event_x, e->event_y);
            break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
            HWND hwnd = windowOf(e->event);
            if (!hwnd || (e->detail != 1 && e->detail != 3)) break;  // wheel and middle: none
            const bool down = type == XCB_BUTTON_PRESS;
            int action = e->detail == 1 ? (down ? HOST_MOUSE_LEFT_DOWN : HOST_MOUSE_LEFT_UP)
                                        : (down ? HOST_MOUSE_RIGHT_DOWN : HOST_MOUSE_RIGHT_UP);
            if (down && e->detail == 1) {
                XWindow& x = windows_[hwnd];
                // Presses at 1000 and 1400 in the same place make a double click, as 400 is below
                // 500. One at 1600 is then single again, because the button was reset to 0.
                const bool again = x.lastClickButton == 1 &&
                                   e->time - x.lastClickTime < kDoubleClickMs &&
                                   std::abs(e->event_x - x.lastClickX) <= kDoubleClickDistance &&
                                   std::abs(e->event_y - x.lastClickY) <= kDoubleClickDistance;
                if (again) action = HOST_MOUSE_LEFT_DOUBLE;
                // A third click starts a new pair.
                x.lastClickButton = again ? 0 : 1;
                x.lastClickTime = e->time;
                x.lastClickX = e->event_x;
                x.lastClickY = e->event_y;
            }
            HostSendMouse(hwnd, action, e->event_x, e->event_y);
            break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
            HWND hwnd = windowOf(e->event);
            // Keys without a virtual-key code give 0 and are dropped.
            const unsigned vk = virtualKeyFromKeysym(keysymOf(e->detail));
            if (hwnd && vk) HostSendKey(hwnd, vk, type == XCB_KEY_PRESS ? TRUE : FALSE);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
            HWND hwnd = windowOf(e->window);
            // Posted, as the desktop's close does: the presenter never waits for a window here.
            if (hwnd && e->type == wmProtocols_ && e->format == 32 &&
                e->data.data32[0] == wmDelete_)
                PostMessageA(hwnd, WM_CLOSE, 0, 0);
            break;
        }
        // Without a reload, key presses would go on being translated with the old layout.
        case XCB_MAPPING_NOTIFY:
            loadKeyboard();
            break;
        case XCB_DESTROY_NOTIFY: {
            auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
            HWND hwnd = windowOf(e->window);
            // After our own destroyWindow the entry is already gone, so the late notice ends here.
            if (!hwnd || e->event != e->window) break;
            // Gone by someone else's hand: forget it; the host window stays.
            XWindow& x = windows_[hwnd];
            x.id = 0;
            releaseSegment(x.segment);
            // With the entry gone, a later change note for a visible host window makes applyChange
            // create a new X window.
            windows_.erase(hwnd);
            std::lock_guard<std::mutex> guard(mutex_);
            published_.erase(hwnd);
            break;
        }
        default:
            break;
    }
}

}  // namespace host::present
