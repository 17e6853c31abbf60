// A virtual X server of the test's own (Xvfb on a display number it picks itself), and a client
// connection to it for looking at and poking the presenter's windows.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace xtest {

// Runs a private Xvfb process and drives it over xcb, so a test can inspect and poke real windows.
// A server object forks the program and learns through a pipe which display number it picked; a
// client then connects with that display string. Check the client with ok() before anything else,
// since its other calls use the connection and screen. Queries wait for their reply, and sent
// events or configure requests end with a round trip, so the server has handled them on return,
// though the window's owner may not have yet. Keep the server object alive longer than its
// clients.
inline bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all = path;
    size_t start = 0;
    // The bound is <= so that the last piece is looked at too: "a:b" gives the pieces at 0 and 2,
    // then start becomes 4, past the size of 3.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string candidate = all.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Owns one child process. Copies are deleted because two objects holding the same pid would both
// signal and reap it.
class XServer {
  public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { stop(); }

    // Empty on success, else why not.
    std::string start() {
        // Checked before forking, because a failed exec in the child would only show up later as a
        // missing display number.
        if (!onPath("Xvfb")) return "Xvfb is not installed (scripts/setup.sh installs it)";
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
        pid_ = fork();
        if (pid_ < 0) return "cannot fork";
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test program
            dup2(fds[1], 3);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            // With -displayfd the server chooses a free display and writes its number and a
            // newline to descriptor 3. With -noreset it keeps its state when the last client
            // leaves, so clients can come and go.
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit skips the exit handlers and stdio buffers that
            // the child inherited from the test program.
            _exit(127);
        }
        // The parent must drop its write end, or a server that dies early would never give
        // end-of-file on the read end.
        close(fds[1]);
        std::string number;
        // Reads byte by byte up to the newline. The 20 second limit applies to each wait, not to
        // the whole number; timeout, end-of-file and read errors also end the loop.
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            stop();
            return "Xvfb did not start";
        }
        // A server that writes "99" and a newline gives ":99".
        display_ = ":" + number;
        return {};
    }

    // Waits for the process to end, so no zombie is left. Resetting pid_ makes a second call
    // harmless, and the test for > 0 matters because kill with -1 would signal every process it
    // may.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // Empty until start() has succeeded; stop() does not clear it.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// A client of the server, as another program (or a window manager) would be.
class Client {
  public:
    explicit Client(const std::string& display) {
        // xcb_connect returns an object even when connecting fails, hence the separate error
        // check. On failure screen_ stays null, which is what ok() reports.
        c_ = xcb_connect(display.c_str(), nullptr);
        if (c_ && !xcb_connection_has_error(c_))
            screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~Client() {
        if (c_) xcb_disconnect(c_);
    }
    bool ok() const { return screen_ != nullptr; }
    xcb_connection_t* c() const { return c_; }
    // Needs ok(): screen_ is dereferenced unchecked.
    xcb_window_t root() const { return screen_->root; }

    // Makes sure the server has handled everything sent so far.
    void roundTrip() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    // The window's pixels as the server holds them, 0x00RRGGBB.
    std::vector<uint32_t> image(xcb_window_t w, int x, int y, int width, int height) {
        std::vector<uint32_t> out;
        // The reply is null if the server refuses, for example for an unviewable window, and the
        // result is then empty. Pixel (x, y) of the area is at y * width + x.
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), static_cast<uint16_t>(width),
                          static_cast<uint16_t>(height), ~0u),
            nullptr);
        if (!r) return out;
        const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
        out.assign(data, data + static_cast<size_t>(width) * height);
        // The top byte carries no colour at depth 24, so it is cleared to let pixels compare equal
        // to plain RGB values.
        for (uint32_t& p : out) p &= 0x00FFFFFF;
        std::free(r);
        return out;
    }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // Leaves g untouched on failure. The position is relative to the parent window.
    bool geometry(xcb_window_t w, Geometry& g) {
        xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        if (!r) return false;
        g = Geometry{r->x, r->y, r->width, r->height};
        std::free(r);
        return true;
    }
    // Viewable is stricter than mapped: the ancestors must be mapped as well. An unknown window
    // counts as not mapped.
    bool mapped(xcb_window_t w) {
        xcb_get_window_attributes_reply_t* r =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        if (!r) return false;
        const bool viewable = r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
        return viewable;
    }
    bool exists(xcb_window_t w) {
        xcb_get_window_attributes_reply_t* r =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        std::free(r);
        return r != nullptr;
    }

    // The 0 for only-if-exists makes the server create a missing atom, so a result of 0 means the
    // request failed.
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    std::string property(xcb_window_t w, const char* name) {
        // The 1024 counts four-byte units, so at most 4096 bytes are read. A missing property
        // gives an empty string.
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        if (!r) return {};
        std::string v(static_cast<const char*>(xcb_get_property_value(r)),
                      static_cast<size_t>(xcb_get_property_value_length(r)));
        std::free(r);
        return v;
    }

    // The top-level windows whose _NET_WM_NAME is `title`.
    std::vector<xcb_window_t> windowsTitled(const std::string& title) {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, root()), nullptr);
        if (!r) return out;
        // Only direct children of the root are looked at, in stacking order from the bottom up.
        const xcb_window_t* kids = xcb_query_tree_children(r);
        for (int i = 0; i < xcb_query_tree_children_length(r); ++i)
            if (property(kids[i], "_NET_WM_NAME") == title) out.push_back(kids[i]);
        std::free(r);
        return out;
    }

    // Input and the close button as the server delivers them to the window's owner.
    void click(xcb_window_t w, int x, int y, uint8_t button = 1) {
        // Runs with 1 for the press, then 0 for the release.
        for (int press = 1; press >= 0; --press) {
            xcb_button_press_event_t e{};
            e.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
            e.detail = button;
            e.root = root();
            e.event = w;
            e.event_x = static_cast<int16_t>(x);
            e.event_y = static_cast<int16_t>(y);
            e.same_screen = 1;
            send(w, press ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE, &e);
        }
    }
    // Key press and release of the key that makes `keysym`; false when no key does.
    bool key(xcb_window_t w, uint32_t keysym) {
        // 0 can stand for "no key" because X keycodes start at 8.
        const uint8_t code = keycodeOf(keysym);
        if (!code) return false;
        for (int press = 1; press >= 0; --press) {
            xcb_key_press_event_t e{};
            e.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
            e.detail = code;
            e.root = root();
            e.event = w;
            e.same_screen = 1;
            send(w, press ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE, &e);
        }
        return true;
    }
    void close(xcb_window_t w) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = atom("WM_PROTOCOLS");
        e.data.data32[0] = atom("WM_DELETE_WINDOW");
        // With an empty event mask the event goes to the client that created the window, whatever
        // events it selected.
        send(w, XCB_EVENT_MASK_NO_EVENT, &e);
    }
    void configure(xcb_window_t w, int x, int y, int width, int height) {
        // The values must follow the order of the mask bits. A negative position keeps its bits in
        // the cast: -5 is sent as 0xFFFFFFFB.
        const uint32_t v[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                              static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        xcb_configure_window(c_, w,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             v);
        roundTrip();
    }

  private:
    // xcb_send_event reads exactly 32 bytes, so a shorter event is copied into a zeroed buffer of
    // that size first.
    template <class Event>
    void send(xcb_window_t w, uint32_t mask, const Event* e) {
        char buffer[32] = {};
        static_assert(sizeof(Event) <= 32);
        std::memcpy(buffer, e, sizeof(Event));
        xcb_send_event(c_, 0, w, mask, buffer);
        roundTrip();
    }
    uint8_t keycodeOf(uint32_t keysym) {
        const xcb_setup_t* s = xcb_get_setup(c_);
        const uint8_t count = static_cast<uint8_t>(s->max_keycode - s->min_keycode + 1);
        xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, s->min_keycode, count), nullptr);
        if (!r) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
        uint8_t found = 0;
        // Only the first symbol of each keycode is compared, the one made without modifiers.
        for (int i = 0; i < count && !found; ++i)
            if (syms[i * r->keysyms_per_keycode] == keysym)
                found = static_cast<uint8_t>(s->min_keycode + i);
        std::free(r);
        return found;
    }

    xcb_connection_t* c_ = nullptr;
    // Points into the connection's setup data: not freed here, and invalid after disconnecting.
    xcb_screen_t* screen_ = nullptr;
};

}  // namespace xtest
