// What the demultiplexer filter's tests drive it with: a source whose IAsyncReader serves bytes
// held in memory (no file name behind them) under a chosen subtype, and a sink that records
// every sample, segment, flush and end of stream it is given, and can hold a delivery until told.
#pragma once

#include "FilterTestSupport.h"

#include <dshowbase/MemoryAllocator.h>
#include <host/vfwmsgs.h>

#include "base/InputPin.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace demuxtest {

class BytesSource;

// The pin a demultiplexer pulls from: once connected, the peer asks for IAsyncReader and reads
// through SyncRead at positions of its own choice. BytesSource fills in the bytes and subtype
// before any connection.
class BytesPin final : public PinBase, public IAsyncReader {
  public:
    BytesPin(FilterBase* filter, CRITICAL_SECTION* lock)
        : PinBase(filter, lock, u"Output", PINDIR_OUTPUT) {}

    KRDSHOW_DELEGATING_IUNKNOWN
    HRESULT innerQueryInterface(REFIID iid, void** out) override {
        // The cast matters: the class has two interface bases, and the address handed out through
        // void has to be that of the IAsyncReader one.
        if (IsEqualIID(iid, IID_IAsyncReader))
            return handOut(static_cast<IAsyncReader*>(this), out);
        return PinBase::innerQueryInterface(iid, out);
    }
    // Both GUIDs must match exactly, so a source made with GUID_NULL accepts only a type whose
    // subtype is GUID_NULL too, not any subtype.
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override {
        return IsEqualGUID(type->majortype, MEDIATYPE_Stream) && IsEqualGUID(type->subtype, subtype)
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        type->reset();
        type->majortype = MEDIATYPE_Stream;
        type->subtype = subtype;
        type->bFixedSizeSamples = TRUE;
        type->lSampleSize = 1;
        return S_OK;
    }
    // IPin's and IAsyncReader's flushes are one method: nothing is pending to give back.
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    // IAsyncReader: only the synchronous reads are served.
    STDMETHODIMP RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES* props,
                                  IMemAllocator** out) override {
        IMemAllocator* allocator = nullptr;
        // The caller's preferred allocator is ignored and a new one made for each request. Its
        // reference passes to the caller on success; if the properties are refused it is released
        // here and the output is left unset.
        HRESULT hr = MemoryAllocator::create(nullptr, IID_IMemAllocator,
                                             reinterpret_cast<void**>(&allocator));
        if (FAILED(hr)) return hr;
        ALLOCATOR_PROPERTIES actual = {};
        hr = allocator->SetProperties(props, &actual);
        if (FAILED(hr)) {
            allocator->Release();
            return hr;
        }
        *out = allocator;
        return S_OK;
    }
    STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    // Request queues nothing, so no read can ever complete: this returns at once, whatever timeout
    // is given.
    STDMETHODIMP WaitForNext(DWORD, IMediaSample** sample, DWORD_PTR* user) override {
        *sample = nullptr;
        *user = 0;
        return VFW_E_TIMEOUT;
    }
    STDMETHODIMP SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (position < 0 || length < 0) return E_INVALIDARG;
        if (failReads) return E_FAIL;
        const auto size = static_cast<LONGLONG>(bytes.size());
        // Clips the read to what is held. With 10 bytes, 4 asked at 8 copy 2 and give S_FALSE; 4
        // asked at 12 come out as -2, are raised to 0 and also give S_FALSE.
        const LONGLONG n = std::max<LONGLONG>(0, std::min<LONGLONG>(length, size - position));
        if (n > 0) memcpy(buffer, bytes.data() + position, static_cast<size_t>(n));
        return n == length ? S_OK : S_FALSE;
    }
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override {
        *total = *available = static_cast<LONGLONG>(bytes.size());
        return S_OK;
    }

    std::vector<BYTE> bytes;
    GUID subtype = GUID_NULL;
    // Atomic because a test sets it while another thread may be reading; reads that check it
    // afterwards fail.
    std::atomic<bool> failReads{false};

  private:
    // Serialises SyncRead only. Length looks at the bytes without it, so they must not change
    // while a peer is connected.
    std::mutex mutex_;
};

// Bytes as a stream source filter, with one reference held by whoever made it.
class BytesSource final : private FilterLockHolder, public FilterBase {
  public:
    // FilterLockHolder comes first among the bases so that the lock exists before the filter and
    // the pin are given its address.
    BytesSource(std::vector<BYTE> bytes, const GUID& subtype)
        : FilterBase(nullptr, filterLock.get(), GUID_NULL), pin_(this, filterLock.get()) {
        pin_.bytes = std::move(bytes);
        pin_.subtype = subtype;
        // This reference keeps the count above zero when peers release theirs, so the object's
        // life is decided by its owner, such as a test's local variable.
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }
    IBaseFilter* filter() { return this; }
    IPin* pin() { return &pin_; }
    BytesPin& bytesPin() { return pin_; }

  private:
    BytesPin pin_;
};

// A copy of a sample's properties, so that tests can look at them after the sample itself has gone
// back to its allocator.
struct SinkSample {
    bool hasStart = false;
    bool hasStop = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool sync = false;
    bool discontinuity = false;
    bool preroll = false;
    LONG size = 0;
    BYTE first = 0;  // the first byte of the data, 0 for none
};

// Pin and sink refer to each other: the pin keeps a pointer, the sink holds the pin by value. The
// pin's methods therefore follow once both classes are complete.
class CollectSink;

class CollectPin final : public InputPin {
  public:
    CollectPin(CollectSink* sink, CRITICAL_SECTION* lock);
    // Streams, not bytes: a graph must not connect a source's bytes to it.
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override {
        return IsEqualGUID(type->majortype, MEDIATYPE_Stream) ? S_FALSE : S_OK;
    }
    HRESULT offeredMediaType(int position, MediaTypeRecord*) override {
        // Offers no type of its own, so the type of a connection has to come from the output pin.
        return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    }
    HRESULT receiveSample(IMediaSample* sample) override;
    HRESULT receiveEndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  private:
    CollectSink* sink_;
};

// Records what reaches it; while `hold` is set a delivery waits until a flush or release().
class CollectSink final : private FilterLockHolder, public FilterBase {
  public:
    // The pin is constructed before the mutex and the lists, which are declared after it, so
    // CollectPin's constructor may keep the sink's pointer but must not use those members.
    CollectSink() : FilterBase(nullptr, filterLock.get(), GUID_NULL), pin_(this, filterLock.get()) {
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }
    IBaseFilter* filter() { return this; }
    IPin* pin() { return &pin_; }

    struct Segment {
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
        double rate;
    };

    // Returns a copy made under the lock, as the streaming thread may still be adding to the list.
    std::vector<SinkSample> samples() {
        std::lock_guard<std::mutex> hold(mutex_);
        return samples_;
    }
    std::vector<Segment> segments() {
        std::lock_guard<std::mutex> hold(mutex_);
        return segments_;
    }
    int endOfStreams() {
        std::lock_guard<std::mutex> hold(mutex_);
        return ends_;
    }
    int flushes() {
        std::lock_guard<std::mutex> hold(mutex_);
        return flushes_;
    }
    // Starts the records afresh, so waitForEnd() then waits for a new end. The flush count and the
    // hold are kept.
    void clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        samples_.clear();
        segments_.clear();
        ends_ = 0;
    }
    // Waits (a bound only a hang reaches) for `n` ends of stream in all.
    bool waitForEnd(int n = 1) {
        std::unique_lock<std::mutex> hold(mutex_);
        // The count is tested before waiting, so an end that came before the call is not missed.
        // False means the time ran out.
        return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return ends_ >= n; });
    }
    // Waits until a delivery is held.
    bool waitForHeld() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return holding_; });
    }
    // Turning it off lets a waiting delivery go on and be recorded; turning it on affects
    // deliveries that arrive from then on.
    void setHold(bool on) {
        std::lock_guard<std::mutex> hold(mutex_);
        hold_ = on;
        changed_.notify_all();
    }

  private:
    friend class CollectPin;
    CollectPin pin_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SinkSample> samples_;
    std::vector<Segment> segments_;
    int ends_ = 0;
    int flushes_ = 0;
    // What the test asked for; holding_ tells whether a delivery is in fact waiting, and flushing_
    // ends such a wait even while this stays set.
    bool hold_ = false;
    bool holding_ = false;
    bool flushing_ = false;
};

inline CollectPin::CollectPin(CollectSink* sink, CRITICAL_SECTION* lock)
    : InputPin(sink, lock, u"In"), sink_(sink) {}

// Runs on the thread that delivers. The properties are read first, without the lock; the sample is
// recorded only after any hold ends, so a held one does not show in samples().
inline HRESULT CollectPin::receiveSample(IMediaSample* sample) {
    SinkSample s;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT times = sample->GetTime(&start, &stop);
    s.hasStart = SUCCEEDED(times);
    // GetTime also succeeds for a sample with a start but no stop, with a code other than S_OK. On
    // failure both times stay 0.
    s.hasStop = times == S_OK;
    s.start = start;
    s.stop = stop;
    s.sync = sample->IsSyncPoint() == S_OK;
    s.discontinuity = sample->IsDiscontinuity() == S_OK;
    s.preroll = sample->IsPreroll() == S_OK;
    s.size = sample->GetActualDataLength();
    BYTE* data = nullptr;
    if (s.size > 0 && SUCCEEDED(sample->GetPointer(&data))) s.first = data[0];
    std::unique_lock<std::mutex> hold(sink_->mutex_);
    // Set and announced before the wait, or waitForHeld() would not learn of the delivery. The
    // wait gives up the mutex, which lets the test and a flush in.
    sink_->holding_ = sink_->hold_;
    sink_->changed_.notify_all();
    sink_->changed_.wait(hold, [&] { return !sink_->hold_ || sink_->flushing_; });
    sink_->holding_ = false;
    // Checked after the wait and even with no hold: a sample caught by a flush is dropped
    // unrecorded, and S_FALSE tells the sender to stop sending.
    if (sink_->flushing_) return S_FALSE;
    sink_->samples_.push_back(s);
    sink_->changed_.notify_all();
    return S_OK;
}

// Not subject to the hold: an end of stream is counted as soon as it arrives.
inline HRESULT CollectPin::receiveEndOfStream() {
    std::lock_guard<std::mutex> hold(sink_->mutex_);
    ++sink_->ends_;
    sink_->changed_.notify_all();
    return S_OK;
}

inline STDMETHODIMP CollectPin::BeginFlush() {
    {
        // Wakes a held delivery before the base class does its part. The lock ends with this
        // scope, so that delivery can take the mutex and leave.
        std::lock_guard<std::mutex> hold(sink_->mutex_);
        sink_->flushing_ = true;
        ++sink_->flushes_;
        sink_->changed_.notify_all();
    }
    return InputPin::BeginFlush();
}

inline STDMETHODIMP CollectPin::EndFlush() {
    {
        std::lock_guard<std::mutex> hold(sink_->mutex_);
        // The hold is left as it was, so if it is still on, the first sample after the flush is
        // held again.
        sink_->flushing_ = false;
    }
    return InputPin::EndFlush();
}

inline STDMETHODIMP CollectPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    std::lock_guard<std::mutex> hold(sink_->mutex_);
    sink_->segments_.push_back({start, stop, rate});
    return S_OK;
}

// A renderer of any audio or video stream that counts what it rendered; it reports EC_COMPLETE
// to the graph like every renderer.
class StreamRenderer final : public RendererBase {
  public:
    StreamRenderer() : RendererBase(nullptr, GUID_NULL, u"In") {
        static_cast<IBaseFilter*>(this)->AddRef();
    }
    HRESULT checkMediaType(const AM_MEDIA_TYPE* type) override {
        return IsEqualGUID(type->majortype, MEDIATYPE_Stream) ? S_FALSE : S_OK;
    }
    HRESULT renderSample(IMediaSample*) override {
        rendered_.fetch_add(1);
        return S_OK;
    }
    // With late samples dropped, the count would depend on how fast the machine is.
    bool dropsLateSamples() override { return false; }
    IBaseFilter* filter() { return this; }
    int rendered() const { return rendered_.load(); }

  private:
    std::atomic<int> rendered_{0};
};

// Connects a new sink to each output pin of the filter; false when one refuses.
inline bool connectSinks(IBaseFilter* filter, std::vector<Ref<IPin>>* outputs,
                         std::vector<std::unique_ptr<CollectSink>>* sinks) {
    Ref<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put()))) return false;
    // A refusal does not end the loop: the remaining pins are still connected, and the result
    // stays false.
    bool all = true;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction != PINDIR_OUTPUT) {
            pin->Release();
            continue;
        }
        // Takes over the reference Next gave, which is why only the skipped input pins are
        // released by hand.
        outputs->emplace_back(pin);
        // Added whether or not the connection succeeds, so that outputs and sinks match by index.
        // Each sink is on the heap because its pin's address must survive the vector growing.
        sinks->push_back(std::make_unique<CollectSink>());
        all &= pin->Connect(sinks->back()->pin(), nullptr) == S_OK;
    }
    return all;
}

}  // namespace demuxtest
