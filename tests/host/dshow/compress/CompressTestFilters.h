// What the compressor tests drive the compressor filters with: a source that pushes the test's
// buffers on the calling thread, a sink that keeps every sample it is given, a chain of source,
// compressor and sink in a filter graph, and finding a compressor by its friendly name the way
// a program does (the device enumerator's monikers, first match wins).
#pragma once

#include "../filters/FilterTestSupport.h"
#include "base/FilterLock.h"
#include "base/InputPin.h"
#include "base/OutputPin.h"

#include <dshowbase/ScopedLock.h>
#include <host/amvideo.h>
#include <host/devenum.h>
#include <host/dshow.h>
#include <host/vfwmsgs.h>

#include <mutex>
#include <string>
#include <vector>

namespace compresstest {

// Keeps ASCII and turns every other UTF-16 unit into a question mark, so a character made of a
// surrogate pair gives two. A null string gives an empty one.
inline std::string narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out.push_back(*s < 0x80 ? char(*s) : '?');
    return out;
}

// Calls visit(friendly name, moniker) for each moniker of a compressor category, in enumeration
// order, until it answers false.
template <typename Visit>
void forEachCompressor(REFCLSID category, Visit visit) {
    Ref<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, devices.putVoid())))
        return;
    Ref<IEnumMoniker> monikers;
    // An empty category answers S_FALSE with no enumerator, which is a success code, so only S_OK
    // may go on.
    if (devices->CreateClassEnumerator(category, monikers.put(), 0) != S_OK) return;
    IMoniker* m = nullptr;
    bool more = true;
    while (more && monikers->Next(1, &m, nullptr) == S_OK) {
        Ref<IMoniker> moniker(m);
        Ref<IPropertyBag> bag;
        // A moniker whose properties cannot be opened is passed over and the enumeration goes on.
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid())))
            continue;
        VARIANT name;
        VariantInit(&name);
        name.vt = VT_BSTR;
        // When the name cannot be read, visit is not called and more stays true, so the next
        // moniker follows.
        if (SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)))
            more = visit(narrow(name.bstrVal), moniker.get());
        // Frees the string the property bag allocated; visit was given a narrowed copy.
        VariantClear(&name);
    }
}

inline std::vector<std::string> compressorNames(REFCLSID category) {
    std::vector<std::string> names;
    // Always answers true, so the list is complete, in enumeration order and with duplicates kept.
    forEachCompressor(category, [&](const std::string& name, IMoniker*) {
        names.push_back(name);
        return true;
    });
    return names;
}

// The filter of the first moniker of the category with that friendly name, or null.
inline Ref<IBaseFilter> findCompressor(const std::string& wanted, REFCLSID category) {
    Ref<IBaseFilter> filter;
    forEachCompressor(category, [&](const std::string& name, IMoniker* moniker) {
        if (name != wanted) return true;
        // The search ends at the first match even if binding fails; the result is then null and no
        // later moniker of the same name is tried.
        moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid());
        return false;
    });
    return filter;
}

// Offers the single type the test put in type, which must be set before connecting. Only major
// type and subtype are compared, so a damaged format block passes here and is left to the
// compressor to judge.
class SourcePin final : public OutputPin {
  public:
    SourcePin(FilterBase* filter, CRITICAL_SECTION* lock) : OutputPin(filter, lock, u"Out") {}
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* t) override {
        return IsEqualGUID(t->majortype, type.majortype) && IsEqualGUID(t->subtype, type.subtype)
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT offeredMediaType(int position, MediaTypeRecord* t) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return t->assign(&type);
    }
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
        // Two buffers of bufferSize bytes, whatever the downstream pin would prefer.
        ALLOCATOR_PROPERTIES want = {2, bufferSize, 1, 0}, actual = {};
        return allocator->SetProperties(&want, &actual);
    }
    MediaTypeRecord type;
    LONG bufferSize = 65536;
};

// Pushes the test's buffers, one sample each, on the calling thread.
class Source final : private FilterLockHolder, public FilterBase {
  public:
    // The lock holder is the first base class, so the lock exists before the filter base and the
    // pin that receive it, and outlives both.
    explicit Source(REFCLSID clsid = GUID_NULL)
        : FilterBase(nullptr, filterLock.get(), clsid), pin_(this, filterLock.get()) {}
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }
    SourcePin& pin() { return pin_; }

    // `changed`, when given, travels with the sample as a new media type.
    HRESULT push(const void* data, size_t bytes, REFERENCE_TIME start, REFERENCE_TIME stop,
                 AM_MEDIA_TYPE* changed = nullptr) {
        IMediaSample* sample = nullptr;
        // Waits while both buffers are in use downstream, and fails when the source is stopped.
        HRESULT hr = pin_.getDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* to = nullptr;
        sample->GetPointer(&to);
        // The caller keeps bytes within bufferSize: a tenth of a second of 44100 Hz stereo takes
        // 17640 of the default 65536.
        memcpy(to, data, bytes);
        sample->SetActualDataLength(static_cast<LONG>(bytes));
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        if (changed) sample->SetMediaType(changed);
        // The result is what the compressor answered to the sample, so a test sees a refusal
        // directly. The release that follows gives up the source's own reference, so the buffer
        // can return to the allocator.
        hr = pin_.deliver(sample);
        sample->Release();
        return hr;
    }
    HRESULT end() { return pin_.deliverEndOfStream(); }

  private:
    SourcePin pin_;
};

// A copy of one delivered sample, because its buffer is used again once released. The result of
// GetTime is kept to tell whether start and stop were really set.
struct Received {
    std::vector<BYTE> data;
    bool sync;
    REFERENCE_TIME start, stop;
    HRESULT timeResult;
};

class SinkPin final : public InputPin {
  public:
    SinkPin(FilterBase* filter, CRITICAL_SECTION* lock) : InputPin(filter, lock, u"In") {}
    // Takes every type and offers none, so the format of the connection is decided by the
    // compressor alone.
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT offeredMediaType(int position, MediaTypeRecord*) override {
        return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    }
    HRESULT receiveSample(IMediaSample* sample) override {
        Received r{};
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        r.data.assign(data, data + sample->GetActualDataLength());
        r.sync = sample->IsSyncPoint() == S_OK;
        r.timeResult = sample->GetTime(&r.start, &r.stop);
        // Taken only after the bytes are copied, so a test reading the results waits just for the
        // append. The mutex guards both the samples and the end count, as delivery may come from
        // another thread.
        std::lock_guard<std::mutex> hold(mutex_);
        samples_.push_back(std::move(r));
        return S_OK;
    }
    HRESULT receiveEndOfStream() override {
        std::lock_guard<std::mutex> hold(mutex_);
        ++ends_;
        return S_OK;
    }
    std::vector<Received> samples() {
        std::lock_guard<std::mutex> hold(mutex_);
        // Returns a copy, which stays valid while more samples arrive or after a clear.
        return samples_;
    }
    int ends() {
        std::lock_guard<std::mutex> hold(mutex_);
        return ends_;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        samples_.clear();
        ends_ = 0;
    }

  private:
    std::mutex mutex_;
    std::vector<Received> samples_;
    int ends_ = 0;
};

class Sink final : private FilterLockHolder, public FilterBase {
  public:
    explicit Sink(REFCLSID clsid = GUID_NULL)
        : FilterBase(nullptr, filterLock.get(), clsid), pin_(this, filterLock.get()) {}
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &pin_ : nullptr; }
    SinkPin& pin() { return pin_; }

  private:
    SinkPin pin_;
};

// Source, compressor and sink in a filter graph, connected by the test.
class Chain {
  public:
    // Takes a reference of its own on each of the three filters, given back in the destructor; the
    // caller's reference to the compressor is untouched.
    explicit Chain(IBaseFilter* compressor) : compressor_(compressor) {
        compressor_->AddRef();
        source_ = new Source;
        static_cast<IBaseFilter*>(source_)->AddRef();
        sink_ = new Sink;
        static_cast<IBaseFilter*>(sink_)->AddRef();
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph_.putVoid());
        if (graph_) {
            graph_->AddFilter(source_, u"Source");
            graph_->AddFilter(compressor_, u"Compressor");
            graph_->AddFilter(sink_, u"Sink");
        }
    }
    ~Chain() {
        // Streaming has to end before the filters leave the graph, and they leave it before their
        // last references go.
        stop();
        if (graph_) {
            graph_->RemoveFilter(sink_);
            graph_->RemoveFilter(compressor_);
            graph_->RemoveFilter(source_);
        }
        static_cast<IBaseFilter*>(sink_)->Release();
        static_cast<IBaseFilter*>(source_)->Release();
        compressor_->Release();
    }

    // The source offers `type`; S_OK when the compressor's input takes it.
    HRESULT connectInput(const AM_MEDIA_TYPE* type, LONG bufferSize) {
        // The type and size must be in place first, since the pin offers the one and requests
        // buffers with the other while connecting.
        source_->pin().type.assign(type);
        source_->pin().bufferSize = bufferSize;
        Ref<IPin> in = findPin(compressor_, u"In");
        // A direct connection puts no other filter in between, so a refusal is not hidden by a
        // converter. The null type leaves the choice to the pins.
        return graph_->ConnectDirect(&source_->pin(), in.get(), nullptr);
    }
    HRESULT connectOutput() {
        Ref<IPin> out = findPin(compressor_, u"Out");
        return graph_->ConnectDirect(out.get(), &sink_->pin(), nullptr);
    }
    HRESULT pause() {
        // Starts from the sink upwards, so each filter is ready to receive before the one above it
        // can send. The first failure ends the sequence and is returned.
        HRESULT hr = static_cast<IBaseFilter*>(sink_)->Pause();
        if (SUCCEEDED(hr)) hr = compressor_->Pause();
        if (SUCCEEDED(hr)) hr = static_cast<IBaseFilter*>(source_)->Pause();
        return hr;
    }
    void stop() {
        // Also downstream first, so a filter waiting on the one below it is let go before its own
        // stop. The destructor calls this again after a test has already stopped the chain.
        static_cast<IBaseFilter*>(sink_)->Stop();
        compressor_->Stop();
        static_cast<IBaseFilter*>(source_)->Stop();
    }

    Ref<IAMStreamConfig> streamConfig() {
        // The interface belongs to the output pin, not to the filter, and the result is null when
        // the pin lacks it.
        Ref<IPin> out = findPin(compressor_, u"Out");
        return query<IAMStreamConfig>(out.get(), IID_IAMStreamConfig);
    }
    Ref<IAMVideoCompression> videoCompression() {
        Ref<IPin> out = findPin(compressor_, u"Out");
        return query<IAMVideoCompression>(out.get(), IID_IAMVideoCompression);
    }

    Source& source() { return *source_; }
    SinkPin& sink() { return sink_->pin(); }
    IBaseFilter* compressor() { return compressor_; }
    IGraphBuilder* graph() { return graph_.get(); }

  private:
    // Plain pointers, each holding one counted reference that the destructor releases by hand.
    IBaseFilter* compressor_;
    Source* source_;
    Sink* sink_;
    Ref<IGraphBuilder> graph_;
};

}  // namespace compresstest
