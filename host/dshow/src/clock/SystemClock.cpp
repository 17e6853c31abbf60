// IReferenceClock over the host clock. The host clock counts milliseconds, so the time moves in
// steps of 10000 units; it never goes back, even if the host clock were set back. Advise
// requests sit in a list that a thread of the clock's own watches; it waits with a time-out
// until the earliest request is due, so on the host's manual clock requests fire exactly when a
// test moves the clock past them.
#include "clock/SystemClock.h"

#include <host/comclass.h>
#include <host/comobject.h>
#include <host/kernel.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr REFERENCE_TIME kUnitsPerMs = 10000;

struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for a one-shot request
    HANDLE target;          // an event (one-shot) or a semaphore (periodic)
};

class SystemClock final : public host::com::ComObject<IReferenceClock, IID_IReferenceClock> {
  public:
    // The thread never outlives the object: the destructor ends it before anything is freed.
    SystemClock() { wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr); }
    ~SystemClock() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        if (thread_) {
            SetEvent(wake_);
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        if (wake_) CloseHandle(wake_);
    }

    STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
        if (!time) return E_POINTER;
        std::lock_guard<std::mutex> hold(lock_);
        *time = nowLocked();
        return S_OK;
    }

    STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                            DWORD_PTR* cookie) override {
        if (!cookie) return E_POINTER;
        *cookie = 0;
        if (!event || baseTime < 0 || streamTime < 0 || baseTime + streamTime < 0)
            return E_INVALIDARG;
        return add(baseTime + streamTime, 0, reinterpret_cast<HANDLE>(event), cookie);
    }

    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                DWORD_PTR* cookie) override {
        if (!cookie) return E_POINTER;
        *cookie = 0;
        if (!semaphore || start < 0 || period <= 0) return E_INVALIDARG;
        return add(start, period, reinterpret_cast<HANDLE>(semaphore), cookie);
    }

    STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = advises_.begin(); it != advises_.end(); ++it) {
            if (it->cookie == cookie) {
                advises_.erase(it);
                return S_OK;
            }
        }
        return S_FALSE;
    }

  private:
    REFERENCE_TIME nowLocked() {
        REFERENCE_TIME now = static_cast<REFERENCE_TIME>(GetTickCount64()) * kUnitsPerMs;
        if (now < last_) now = last_;
        last_ = now;
        return now;
    }

    HRESULT add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE target, DWORD_PTR* cookie) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!wake_) return E_OUTOFMEMORY;
        if (!thread_) {
            thread_ = CreateThread(nullptr, 0, &SystemClock::threadMain, this, 0, nullptr);
            if (!thread_) return E_OUTOFMEMORY;
        }
        try {
            advises_.push_back({nextCookie_, due, period, target});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        *cookie = nextCookie_++;
        SetEvent(wake_);
        return S_OK;
    }

    static DWORD WINAPI threadMain(LPVOID self) {
        static_cast<SystemClock*>(self)->serve();
        return 0;
    }

    // Fires what is due, then sleeps until the next request is due or the list changes.
    void serve() {
        for (;;) {
            DWORD wait = INFINITE;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (quit_) return;
                REFERENCE_TIME now = nowLocked();
                for (size_t i = 0; i < advises_.size();) {
                    Advise& a = advises_[i];
                    if (a.due > now) {
                        ++i;
                        continue;
                    }
                    if (a.period == 0) {
                        SetEvent(a.target);
                        advises_.erase(advises_.begin() + static_cast<ptrdiff_t>(i));
                        continue;
                    }
                    ReleaseSemaphore(a.target, 1, nullptr);
                    a.due += a.period;
                    // A periodic request that fell far behind fires once, not once per period.
                    if (a.due <= now) a.due += ((now - a.due) / a.period + 1) * a.period;
                    ++i;
                }
                for (const Advise& a : advises_) {
                    REFERENCE_TIME ms = (a.due - now + kUnitsPerMs - 1) / kUnitsPerMs;
                    if (ms < 1) ms = 1;
                    if (static_cast<DWORD>(ms) < wait) wait = static_cast<DWORD>(ms);
                }
            }
            WaitForSingleObject(wake_, wait);
        }
    }

    std::mutex lock_;
    std::vector<Advise> advises_;
    DWORD_PTR nextCookie_ = 1;
    REFERENCE_TIME last_ = 0;
    HANDLE wake_ = nullptr;
    HANDLE thread_ = nullptr;
    bool quit_ = false;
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
