// Pieces the filter tests drive the stock filters with: a reference holder, a reference clock
// whose time only the test moves, a graph that only collects events, an upstream filter that
// pushes numbered samples on a thread of its own, and a renderer that records what it rendered
// and when.
#pragma once

#include "base/FilterLock.h"
#include "base/OutputPin.h"
#include "base/RendererBase.h"

#include <dshowbase/ScopedLock.h>
#include <host/dshow.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Test code scripts a stream on one side and reads back what happened on the other, with time
// moved by hand in between. Samples leave the source's worker thread through its output pin, and
// the renderer stores a copy of each one with the clock reading at that moment. The test thread
// learns of progress by blocking on condition variables in the clock, graph and renderer, each of
// which guards its records with its own mutex. A typical step waits for a pending advise, moves
// the clock to its due time, then waits for the next rendered sample. Interface pointers obtained
// along the way sit in a move-only holder that releases them when it goes out of scope.
template <typename T>
class Ref {
  public:
    Ref() = default;
    // Takes over the caller's reference without AddRef, so the caller must not release p as well.
    explicit Ref(T* p) : p_(p) {}
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        // Without this test, a self-move would release the pointer in reset() and leave the holder
        // empty.
        if (this != &other) {
            reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    // Releases what is held before handing out the address, since the callee overwrites the slot
    // and the old reference would leak.
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// The HRESULT is dropped. On failure the holder stays empty, so callers check it with the bool
// conversion before use.
inline Ref<IBaseFilter> createFilter(const CLSID& clsid) {
    Ref<IBaseFilter> filter;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.putVoid());
    return filter;
}

inline Ref<IPin> findPin(IBaseFilter* filter, const char16_t* name) {
    Ref<IPin> pin;
    filter->FindPin(name, pin.put());
    return pin;
}

template <typename T>
Ref<T> query(IUnknown* object, const IID& iid) {
    Ref<T> out;
    object->QueryInterface(iid, out.putVoid());
    return out;
}

// REFERENCE_TIME counts units of 100 ns, so 10000 of them make one millisecond.
constexpr REFERENCE_TIME kMs = 10000;

// The test moves its time; AdviseTime events are set when the time reaches them.
class TestClock final : public IReferenceClock {
  public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IReferenceClock)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    // Reaching zero deletes nothing. The object's lifetime belongs to whoever declared it, and it
    // must outlast every filter that still holds a pointer to it.
    STDMETHODIMP_(ULONG) Release() override { return --references_; }
    STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
        std::lock_guard<std::mutex> hold(mutex_);
        *time = now_;
        return S_OK;
    }
    STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event,
                            DWORD_PTR* cookie) override {
        std::lock_guard<std::mutex> hold(mutex_);
        const REFERENCE_TIME due = base + stream;
        // A time already reached signals at once and is never stored. With now_ at 1000000, base
        // 500000 plus stream 400000 is due at 900000, so the event is set here. Cookie 0 cannot
        // clash with a pending advise, because nextCookie_ is incremented before its first use.
        if (due <= now_) {
            SetEvent(reinterpret_cast<HANDLE>(event));
            *cookie = 0;
        } else {
            *cookie = ++nextCookie_;
            advises_[*cookie] = {due, reinterpret_cast<HANDLE>(event)};
        }
        ++adviseCalls_;
        changed_.notify_all();
        return S_OK;
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
        std::lock_guard<std::mutex> hold(mutex_);
        // A cookie that has already fired, or cookie 0, matches no entry, and the call still
        // succeeds.
        advises_.erase(cookie);
        changed_.notify_all();
        return S_OK;
    }

    // Sets the events of every advise due at or before the new time and forgets them, so each
    // fires once. Moving the time backwards is accepted and fires only what is still due at that
    // time.
    void setTime(REFERENCE_TIME time) {
        std::lock_guard<std::mutex> hold(mutex_);
        now_ = time;
        for (auto it = advises_.begin(); it != advises_.end();) {
            if (it->second.due <= now_) {
                SetEvent(it->second.event);
                // erase returns the following element, which keeps the loop valid while entries
                // are removed.
                it = advises_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Waits (a real-time bound that only a hang reaches) until count advises are pending.
    bool waitForPending(size_t count) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(20),
                                 [&] { return advises_.size() >= count; });
    }
    // The earliest pending advise time, or -1.
    REFERENCE_TIME nextDue() {
        std::lock_guard<std::mutex> hold(mutex_);
        // Pending times lie above now_, so -1 cannot be mistaken for a real one as long as the
        // test keeps its times at zero or higher.
        REFERENCE_TIME best = -1;
        for (auto& [cookie, advise] : advises_) {
            if (best < 0 || advise.due < best) best = advise.due;
        }
        return best;
    }

  private:
    struct Advise {
        REFERENCE_TIME due;
        HANDLE event;
    };
    std::atomic<ULONG> references_{1};
    std::mutex mutex_;
    std::condition_variable changed_;
    REFERENCE_TIME now_ = 0;
    DWORD_PTR nextCookie_ = 0;
    std::map<DWORD_PTR, Advise> advises_;
    int adviseCalls_ = 0;
};

// A graph that only collects what filters report.
class EventGraph final : public IFilterGraph, public IMediaEventSink {
  public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        // Both bases derive from IUnknown, so each cast picks the matching base pointer. IUnknown
        // is always answered through IFilterGraph, which keeps the COM identity the same for every
        // query.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFilterGraph)) {
            *out = static_cast<IFilterGraph*>(this);
        } else if (IsEqualIID(iid, IID_IMediaEventSink)) {
            *out = static_cast<IMediaEventSink*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override { return --references_; }
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
    STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
        std::lock_guard<std::mutex> hold(mutex_);
        // Parameters are stored as plain numbers and no reference is taken on anything they point
        // to.
        events_.push_back({code, param1, param2});
        changed_.notify_all();
        return S_OK;
    }

    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };
    std::vector<Event> events() {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }
    // A non-null from is compared with param2, so it is useful only for event codes that carry the
    // reporting filter there.
    int count(LONG code, IBaseFilter* from = nullptr) {
        std::lock_guard<std::mutex> hold(mutex_);
        int n = 0;
        for (auto& e : events_) {
            if (e.code == code && (!from || e.param2 == reinterpret_cast<LONG_PTR>(from))) ++n;
        }
        return n;
    }
    // Counts from the first event ever recorded, as nothing clears the list. To wait for one more
    // event, pass the count seen so far plus one.
    bool waitFor(LONG code, int n) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(20), [&] {
            int seen = 0;
            for (auto& e : events_) seen += e.code == code;
            return seen >= n;
        });
    }

  private:
    std::atomic<ULONG> references_{1};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// Sample i holds 64 bytes of value i and lasts 10 ms from i * 10 ms.
inline REFERENCE_TIME sampleStart(int i) {
    // Sample 3 starts at 3 * 10 * 10000 = 300000, which is 30 ms.
    return i * 10 * kMs;
}

class PushSource;

class PushPin final : public OutputPin {
  public:
    PushPin(PushSource* source, CRITICAL_SECTION* lock);
    // Only the major type and subtype are compared; the format block plays no part.
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override {
        return IsEqualGUID(type->majortype, type_.majortype) &&
                       IsEqualGUID(type->subtype, type_.subtype)
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return type->assign(&type_);
    }
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* wants) override {
        ALLOCATOR_PROPERTIES request = {buffers, 64, 1, 0};
        // The larger buffer count wins: with buffers at 4, a downstream wish for 6 gives 6 and a
        // wish for 2 gives 4. Size stays at the 64 bytes that the push thread writes.
        if (wants->cBuffers > request.cBuffers) request.cBuffers = wants->cBuffers;
        ALLOCATOR_PROPERTIES actual = {};
        return allocator->SetProperties(&request, &actual);
    }

    MediaTypeRecord type_;
    // Read when decideBufferSize runs, so a change takes effect only at a later negotiation.
    LONG buffers = 4;
};

// Pushes samples first..last-1 then end of stream, on its own thread, while active.
class PushSource final : private FilterLockHolder, public FilterBase {
  public:
    // FilterLockHolder comes first among the bases, so filterLock exists before FilterBase and
    // pin_ are given its address.
    explicit PushSource(const GUID& major)
        : FilterBase(nullptr, filterLock.get(), GUID_NULL), pin_(this, filterLock.get()) {
        pin_.type_.majortype = major;
        pin_.type_.subtype = GUID_NULL;
        // This reference is never given back by the class, so balanced AddRef and Release calls
        // from others cannot bring the count to zero while the test owns the object.
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    // Destroying a joinable std::thread terminates the process, and the thread uses members of
    // this object. quit_ is not set here, so a run still in progress is waited for until it ends
    // by itself.
    ~PushSource() override { join(); }
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }
    IBaseFilter* filter() { return this; }
    IPin* pin() { return &pin_; }
    PushPin& output() { return pin_; }

    STDMETHODIMP Stop() override {
        HRESULT hr = FilterBase::Stop();
        // The decommit above ends the thread's wait for a buffer.
        quit_ = true;
        join();
        return hr;
    }

    void play(int first, int last) {
        // Lets an earlier run finish, because assigning to a joinable std::thread terminates the
        // process. quit_ is cleared only afterwards, so the old thread cannot miss a request to
        // quit.
        join();
        quit_ = false;
        thread_ = std::thread([this, first, last] {
            // With first equal to last no sample is sent, only the end of stream.
            for (int i = first; i < last && !quit_; ++i) {
                IMediaSample* sample = nullptr;
                // Ends the run quietly, as happens when the allocator is decommitted; lastFailure_
                // keeps its value and no end of stream follows.
                if (FAILED(pin_.getDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;
                BYTE* data = nullptr;
                sample->GetPointer(&data);
                // The value is the low byte of the index, so sample 258 is filled with 2 and
                // values repeat every 256 samples.
                memset(data, i & 0xFF, 64);
                sample->SetActualDataLength(64);
                REFERENCE_TIME start = sampleStart(i), stop = sampleStart(i + 1);
                sample->SetTime(&start, &stop);
                HRESULT hr = pin_.deliver(sample);
                sample->Release();
                // Counts every finished deliver call, including one that was refused, and runs on
                // across play() and seek().
                delivered_.fetch_add(1);
                // Any result other than S_OK ends the run, S_FALSE included, so lastFailure_ may
                // hold a success code.
                if (hr != S_OK) {
                    lastFailure_ = hr;
                    return;
                }
            }
            if (!quit_) pin_.deliverEndOfStream();
        });
    }
    // A seek: flush downstream, end the thread, start again at first.
    void seek(int first, int last) {
        quit_ = true;
        pin_.deliverBeginFlush();
        join();
        pin_.deliverEndFlush();
        pin_.deliverNewSegment(sampleStart(first), sampleStart(last), 1.0);
        play(first, last);
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    int delivered() const { return delivered_.load(); }
    HRESULT lastFailure() const { return lastFailure_.load(); }

  private:
    PushPin pin_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::atomic<int> delivered_{0};
    std::atomic<HRESULT> lastFailure_{S_OK};
};

// Defined here because converting PushSource to the filter base that OutputPin expects needs the
// complete class.
inline PushPin::PushPin(PushSource* source, CRITICAL_SECTION* lock)
    : OutputPin(source, lock, u"Out") {}

// Records each rendered sample: its first byte, its start time, the clock's time then, and the
// sample's buffer.
class RecordingRenderer final : public RendererBase {
  public:
    RecordingRenderer() : RendererBase(nullptr, GUID_NULL, u"In") {
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    HRESULT checkMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT renderSample(IMediaSample* sample) override {
        Rendered r{};
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // Reads the first byte unconditionally, so samples must hold at least one.
        r.value = data[0];
        r.buffer = data;
        // The bytes are copied because the allocator can hand the same buffer out again once the
        // sample is released.
        r.data.assign(data, data + sample->GetActualDataLength());
        REFERENCE_TIME stop = 0;
        sample->GetTime(&r.start, &stop);
        // Read before mutex_ is taken, so the clock's lock is never acquired inside this one.
        // Without a clock, clockTime stays 0.
        if (clock) clock->GetTime(&r.clockTime);
        std::lock_guard<std::mutex> hold(mutex_);
        rendered_.push_back(r);
        changed_.notify_all();
        return S_OK;
    }
    void showPausedSample(IMediaSample*) override { pausedShown_.fetch_add(1); }

    struct Rendered {
        int value;
        // Kept for comparing addresses, to see whether a buffer was reused; its contents may have
        // changed since, so read data instead.
        BYTE* buffer;
        REFERENCE_TIME start;
        REFERENCE_TIME clockTime;
        std::vector<BYTE> data;
    };
    std::vector<Rendered> rendered() {
        std::lock_guard<std::mutex> hold(mutex_);
        return rendered_;
    }
    // n is the total since construction, not the number of samples still to come.
    bool waitForRendered(size_t n) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(20),
                                 [&] { return rendered_.size() >= n; });
    }
    IBaseFilter* filter() { return this; }
    IPin* pin() { return pinAt(0); }
    int pausedShown() const { return pausedShown_.load(); }

    // Holds no reference. Set it before samples flow, since renderSample reads it without a lock,
    // and keep the clock alive for as long as it is set.
    TestClock* clock = nullptr;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Rendered> rendered_;
    std::atomic<int> pausedShown_{0};
};
