/*
 * Owns a Win32 event that starts unsignalled; if creating it failed, the handle is null and set,
 * reset and wait return false.
 */
#include <dshowbase/EventObject.h>

EventObject::EventObject(bool manualReset)
    : handle_(CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr)) {}

EventObject::~EventObject() {
    if (handle_) {
        CloseHandle(handle_);
    }
}

bool EventObject::set() {
    return handle_ && SetEvent(handle_);
}

bool EventObject::reset() {
    return handle_ && ResetEvent(handle_);
}

bool EventObject::wait(DWORD timeout) {
    return handle_ && WaitForSingleObject(handle_, timeout) == WAIT_OBJECT_0;
}
