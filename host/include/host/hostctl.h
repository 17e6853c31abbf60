// The host's control extension: what a person or the desktop would do, for tests and kmm.
// The library never includes this header.
#pragma once

#include <host/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- clock -------------------------------------------------------------------------------------
// In manual mode the host clock stands still until HostAdvanceClock moves it; every wait with a
// time-out, Sleep and tick count follows it. Switching back continues from the manual value.
void HostSetManualClock(BOOL manual);
BOOL HostIsManualClock(void);
void HostAdvanceClock(DWORD milliseconds);
// Threads now blocked in a wait with a time-out (to know that a thread has reached its wait
// before the test moves the clock).
DWORD HostTimedWaiterCount(void);

// ---- desktop and windows -----------------------------------------------------------------------
// Desktop size in pixels; 1920 x 1080 until set.
void HostSetDesktopSize(int width, int height);

// Copies the window's client area as the desktop shows it (the window's own pixels with its
// visible child windows drawn over them), 32-bit 0x00RRGGBB, top row first, `width` pixels per
// row. `pixels` may be null to ask for the size. Returns FALSE for a window that does not exist.
BOOL HostGetClientPixels(HWND window, DWORD* pixels, int* width, int* height);
// One pixel of the same picture; 0xFFFFFFFF outside the client area or for no window.
DWORD HostGetClientPixel(HWND window, int x, int y);

// Input as the desktop delivers it: posted to the window's queue with the window's thread's
// message order, coordinates in the window's client area.
#define HOST_MOUSE_MOVE 0
#define HOST_MOUSE_LEFT_DOWN 1
#define HOST_MOUSE_LEFT_UP 2
#define HOST_MOUSE_RIGHT_DOWN 3
#define HOST_MOUSE_RIGHT_UP 4
#define HOST_MOUSE_LEFT_DOUBLE 5
BOOL HostSendMouse(HWND window, int action, int x, int y);
// Key down, a character message through TranslateMessage when the key makes one, key up.
BOOL HostSendKey(HWND window, UINT virtualKey, BOOL down);

#ifdef __cplusplus
}
#endif
