// What the window system tells a desktop presenter: top-level windows that were shown, hidden,
// moved, resized, renamed or destroyed, and client pixels that painting changed. The presenter
// reads a window's state and pixels back through the functions below, from its own thread.
#pragma once

#include <host/user.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host {

class WindowObserver {
  public:
    enum class Change { Shown, Hidden, Moved, Resized, Renamed, Restyled, Destroyed };

    // `window` is top-level. Called on the thread that made the change, with the window
    // system's lock held: it must only note the change (taking no host lock and never waiting).
    virtual void windowChanged(HWND window, Change change) = 0;
    // Pixels of `window` (top-level or a child) changed within `area`, its client coordinates.
    // Called on the painting thread with the surface's lock held; the same rules apply.
    virtual void surfaceDamaged(HWND window, const RECT& area) = 0;

  protected:
    ~WindowObserver() = default;
};

// One observer at a time; null removes it. The observer must stay alive for as long as the
// process runs (a call may be under way on another thread while it is replaced). Any thread.
void setWindowObserver(WindowObserver* observer);

struct TopLevelState {
    DWORD threadId = 0;
    bool visible = false;
    RECT window{};  // screen coordinates
    RECT client{};  // screen coordinates
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string text;
};

// The top-level windows there are now (visible or not), topmost first. Any thread.
std::vector<HWND> topLevelWindows();

// The state of a top-level window; false for no window, the desktop or a child. Any thread;
// it never sends a message.
bool topLevelState(HWND window, TopLevelState& out);

// The top-level window that shows `window`, with `area` (client coordinates of `window`) moved
// into its client coordinates; false when the window is gone. Any thread.
bool topLevelArea(HWND window, RECT& area, HWND& topLevel);

// The pixels a top-level window's client area shows within `area` (0x00RRGGBB, top row first,
// `area` width per row), its visible children drawn over its own. `area` must lie inside the
// client area. False when the window is gone. Any thread.
bool composeTopLevel(HWND window, const RECT& area, uint32_t* out);

}  // namespace host
