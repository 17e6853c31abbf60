// IReferenceClock over the host clock. The host clock counts milliseconds, so the time moves in
// steps of 10000 units; it never goes back, even if the host clock were set back. Advise
// requests sit in a list that a thread of the clock's own watches; it waits with a time-out
// until the earliest request is due, so on the host's manual clock requests fire exactly when a
// test moves the clock past them.
#include "clock/SystemClock.h"

#include "clock/ClockAdvises.h"

#include <host/comclass.h>
#include <host/comobject.h>
#include <host/kernel.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <mutex>
#include <new>

namespace {

constexpr REFERENCE_TIME kUnitsPerMs = 10000;

class SystemClock final : public host::com::ComObject<IReferenceClock, IID_IReferenceClock> {
  public:
    SystemClock() : advises_([this] { return now(); }) {}

    STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
        if (!time) return E_POINTER;
        *time = now();
        return S_OK;
    }

    STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                            DWORD_PTR* cookie) override {
        return advises_.adviseTime(baseTime, streamTime, event, cookie);
    }

    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                DWORD_PTR* cookie) override {
        return advises_.advisePeriodic(start, period, semaphore, cookie);
    }

    STDMETHODIMP Unadvise(DWORD_PTR cookie) override { return advises_.unadvise(cookie); }

  private:
    REFERENCE_TIME now() {
        std::lock_guard<std::mutex> hold(lock_);
        REFERENCE_TIME now = static_cast<REFERENCE_TIME>(GetTickCount64()) * kUnitsPerMs;
        if (now < last_) now = last_;
        last_ = now;
        return now;
    }

    std::mutex lock_;
    REFERENCE_TIME last_ = 0;
    // Last, so that its thread ends before the time it reads goes.
    ClockAdvises advises_;
};

}  // namespace

HRESULT createSystemClock(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    SystemClock* clock = new (std::nothrow) SystemClock();
    if (!clock) return E_OUTOFMEMORY;
    HRESULT hr = clock->QueryInterface(iid, out);
    clock->Release();
    return hr;
}

HOST_COM_CLASS(CLSID_SystemClock, createSystemClock)
