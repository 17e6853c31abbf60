// The process-wide registrations of K_MMOCXEventCallback and the notification rule.
#pragma once

#include <krvid10n.h>

namespace kmm {

// A callback registered for the handle whose videoWnd was keyWindow at registration.
struct CallbackRegistration {
    HWND keyWindow;
    MovieEventCallback callback;
    uintptr_t userData;
};

// Empties the registry (process start).
void clearCallbackRegistry();
// Appends a registration; false (registry unchanged) when memory runs out.
bool addCallbackRegistration(HWND keyWindow, MovieEventCallback callback, uintptr_t userData);

// Reports `code` for `handle`: the first registration keyed by the handle's videoWnd wins;
// otherwise `fallback` is called with `fallbackUserData`; otherwise nothing is reported.
void notifyEventWith(MovieHandle* handle, int32_t code, MovieEventCallback fallback,
                     uintptr_t fallbackUserData);
// The same, with the calling thread's event callback as the fallback.
void notifyEvent(MovieHandle* handle, int32_t code);

}  // namespace kmm
