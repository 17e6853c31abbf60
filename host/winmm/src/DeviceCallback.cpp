/*
 * Checks the callback an open asks for and later delivers a device's messages to it. make()
 * settles the kind and target once, and notify() relies on that, switching on the stored type
 * without looking at the open flags again. Windows and threads get posted messages, functions are
 * called directly on the notifying thread, and events are only signalled.
 */
#include "DeviceCallback.h"

#include <host/user.h>

namespace host::audio {

MMRESULT DeviceCallback::make(DWORD_PTR target, DWORD_PTR instance, DWORD openFlags,
                              DeviceCallback& out) {
    DWORD type = openFlags & CALLBACK_TYPEMASK;
    switch (type) {
        case CALLBACK_NULL:
        case CALLBACK_FUNCTION:
        case CALLBACK_EVENT:
        case CALLBACK_THREAD:
            break;
        case CALLBACK_WINDOW:
            // No window means no notifications, as on the platform.
            if (target != 0 && !IsWindow(reinterpret_cast<HWND>(target)))
                return MMSYSERR_INVALPARAM;
            break;
        default:
            return MMSYSERR_INVALFLAG;
    }
    // Stored only once the checks have passed, so a refused open leaves `out` as it was.
    out.type_ = type;
    out.target_ = target;
    out.instance_ = instance;
    return MMSYSERR_NOERROR;
}

void DeviceCallback::notify(HANDLE device, UINT message, DWORD_PTR param1) const {
    // A zero target silences every callback type, not just windows.
    if (target_ == 0) return;
    switch (type_) {
        case CALLBACK_WINDOW:
            PostMessageA(reinterpret_cast<HWND>(target_), message, reinterpret_cast<WPARAM>(device),
                         static_cast<LPARAM>(param1));
            break;
        case CALLBACK_THREAD:
            PostThreadMessageA(static_cast<DWORD>(target_), message,
                               reinterpret_cast<WPARAM>(device), static_cast<LPARAM>(param1));
            break;
        case CALLBACK_FUNCTION:
            // A callback that throws must not take the device thread down with it.
            try {
                // Only a function receives the instance value; posted messages have no room for
                // it.
                reinterpret_cast<LPWAVECALLBACK>(target_)(device, message, instance_, param1, 0);
            } catch (...) {
            }
            break;
        case CALLBACK_EVENT:
            // An event carries neither message nor header, so the waiter has to find out for
            // itself what happened.
            SetEvent(reinterpret_cast<HANDLE>(target_));
            break;
        default:
            break;
    }
}

}  // namespace host::audio
