// Where a wave device's notifications go: a window, a thread, a function or an event, as chosen
// by the CALLBACK_ flag of the open.
#pragma once

#include <host/mmsystem.h>

namespace host::audio {

class DeviceCallback {
  public:
    // MMSYSERR_INVALFLAG for an unknown callback type, MMSYSERR_INVALPARAM for a callback window
    // that does not exist.
    static MMRESULT make(DWORD_PTR target, DWORD_PTR instance, DWORD openFlags,
                         DeviceCallback& out);

    // Posts, calls or signals; `param1` is the header for the done and data messages.
    void notify(HANDLE device, UINT message, DWORD_PTR param1) const;

  private:
    DWORD type_ = CALLBACK_NULL;
    DWORD_PTR target_ = 0;
    DWORD_PTR instance_ = 0;
};

}  // namespace host::audio
