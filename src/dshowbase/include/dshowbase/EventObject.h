// One unnamed kernel event, unsignalled at first, closed with its owner. Any thread may set,
// reset and wait on it.
#pragma once

#include <host/kernel.h>

class EventObject {
  public:
    explicit EventObject(bool manualReset);
    ~EventObject();
    EventObject(const EventObject&) = delete;
    EventObject& operator=(const EventObject&) = delete;

    // Null when the event could not be made.
    HANDLE handle() const { return handle_; }
    bool set();
    bool reset();
    // True when the event was signalled within the timeout (milliseconds or INFINITE).
    bool wait(DWORD timeout);

  private:
    HANDLE handle_;
};
