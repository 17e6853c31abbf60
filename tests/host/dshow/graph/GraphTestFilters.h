// Small filters of the tests' own for the filter graph manager, on the library's filter
// framework: a source pushing numbered samples from a thread of its own (with seeking in media
// time and frames, and its frame count persisted), a pass-through transform, a tee and a
// renderer that reports EC_COMPLETE at the end of its stream. Each has a class id in the host's
// class table, so a saved graph can make them again.
#pragma once

#include <dshowbase/FilterBase.h>
#include <dshowbase/MemoryAllocator.h>
#include <dshowbase/PinBase.h>
#include <dshowbase/ScopedLock.h>
#include <host/dshow.h>
#include <host/storage.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// {5E1F0A01-7C2B-4D3E-9A10-00000000A001} and following.
DEFINE_GUID(CLSID_TestSource, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00, 0xA0,
            0x01);
DEFINE_GUID(CLSID_TestTransform, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00,
            0xA0, 0x02);
DEFINE_GUID(CLSID_TestRenderer, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00,
            0xA0, 0x03);
DEFINE_GUID(CLSID_TestTee, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00, 0xA0,
            0x04);
DEFINE_GUID(CLSID_TestYuvRenderer, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00,
            0xA0, 0x05);
DEFINE_GUID(CLSID_TestConverter, 0x5E1F0A01, 0x7C2B, 0x4D3E, 0x9A, 0x10, 0x00, 0x00, 0x00, 0x00,
            0xA0, 0x06);

// Frames of 40 ms.
constexpr REFERENCE_TIME kFrameTime = 400000;

// Calls of state changes in the order filters saw them, for the order tests.
struct CallLog {
    std::mutex lock;
    std::vector<std::string> calls;
    void add(const std::string& s) {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(s);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> hold(lock);
        return std::move(calls);
    }
};
CallLog& callLog();

AM_MEDIA_TYPE videoType(const GUID& subtype);

struct FilterLock {
    CriticalSection filterLock;
};

// A filter that records its state changes in the call log under its name (tag).
class LoggingFilter : protected FilterLock, public FilterBase {
  public:
    LoggingFilter(const CLSID& clsid, std::string tag)
        : FilterBase(nullptr, filterLock.get(), clsid), tag(std::move(tag)) {}
    STDMETHODIMP Stop() override {
        callLog().add(tag + ".Stop");
        return FilterBase::Stop();
    }
    STDMETHODIMP Pause() override {
        callLog().add(tag + ".Pause");
        return FilterBase::Pause();
    }
    STDMETHODIMP Run(REFERENCE_TIME start) override {
        callLog().add(tag + ".Run");
        return FilterBase::Run(start);
    }
    IBaseFilter* base() { return this; }
    std::string tag;
};

// An input pin that takes samples: the owner says what to do with each.
class ReceivingPin : public PinBase, public IMemInputPin {
  public:
    ReceivingPin(FilterBase* filter, CRITICAL_SECTION* lock, const WCHAR* name)
        : PinBase(filter, lock, name, PINDIR_INPUT) {}
    KRDSHOW_DELEGATING_IUNKNOWN
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int, MediaTypeRecord*) override { return VFW_S_NO_MORE_ITEMS; }
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP EndOfStream() override;

    STDMETHODIMP GetAllocator(IMemAllocator** out) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* done) override;
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
    HRESULT releasePeer() override;

    std::vector<GUID> accepted;  // subtypes of video it takes
    IMemAllocator* allocator = nullptr;
    std::atomic<bool> flushing{false};
    // Set by the owner.
    std::function<HRESULT(IMediaSample*)> onSample;
    std::function<HRESULT()> onEndOfStream;
    std::function<void(bool)> onFlush;  // true at the start, false at the end
};

// An output pin that delivers to the peer's IMemInputPin; it offers one type.
class DeliveringPin : public PinBase {
  public:
    DeliveringPin(FilterBase* filter, CRITICAL_SECTION* lock, const WCHAR* name,
                  const GUID& subtype)
        : PinBase(filter, lock, name, PINDIR_OUTPUT), subtype(subtype) {}
    KRDSHOW_DELEGATING_IUNKNOWN
    HRESULT innerQueryInterface(REFIID iid, void** out) override;
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    HRESULT finishConnection(IPin* peer) override;
    HRESULT releasePeer() override;
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

    GUID subtype;
    IMemInputPin* receiver = nullptr;
    IMemAllocator* allocator = nullptr;
    // Where IMediaSeeking asked of this pin goes (the source's, or upstream's).
    std::function<HRESULT(void**)> seeking;
};

class TestSource : public LoggingFilter,
                   public IMediaSeeking,
                   public IPersistStream,
                   public IFileSourceFilter {
  public:
    explicit TestSource(std::string tag = "source", LONG frames = 10);
    ~TestSource() override;
    static TestSource* create(std::string tag = "source", LONG frames = 10);

    KRDSHOW_DELEGATING_IUNKNOWN
    HRESULT innerQueryInterface(REFIID iid, void** out) override;
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &out_ : nullptr; }
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP GetClassID(CLSID* id) override { return FilterBase::GetClassID(id); }

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* caps) override;
    STDMETHODIMP CheckCapabilities(DWORD* caps) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                              DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;
    // IPersistStream: the frame count.
    STDMETHODIMP IsDirty() override { return S_OK; }
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
    // IFileSourceFilter
    STDMETHODIMP Load(LPCOLESTR file, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* type) override;

    LONG frames() const { return frames_; }
    // Media time of the last position the graph set.
    LONGLONG lastSeek() {
        std::lock_guard<std::mutex> hold(positionLock_);
        return current_;
    }
    std::u16string loadedFile;
    GUID loadedSubtype = GUID_NULL;
    std::atomic<int> seeks{0};

    DeliveringPin out_;

  private:
    HRESULT toMedia(LONGLONG value, const GUID& format, LONGLONG* out);
    HRESULT fromMedia(LONGLONG value, const GUID& format, LONGLONG* out);
    void startStreaming();
    void stopStreaming();
    void stream(LONGLONG from, LONGLONG to);

    LONG frames_;
    std::mutex positionLock_;
    LONGLONG current_ = 0;
    LONGLONG stop_;
    GUID format_;
    double rate_ = 1.0;
    std::thread thread_;
    std::atomic<bool> quit_{false};
};

class TestRenderer : public LoggingFilter {
  public:
    TestRenderer(std::string tag, const GUID& clsid, const GUID& accepts);
    static TestRenderer* create(std::string tag = "renderer",
                                const GUID& clsid = CLSID_TestRenderer,
                                const GUID& accepts = MEDIASUBTYPE_RGB32);
    KRDSHOW_DELEGATING_IUNKNOWN
    HRESULT innerQueryInterface(REFIID iid, void** out) override;
    int pinCount() override { return 1; }
    PinBase* pinAt(int index) override { return index == 0 ? &in_ : nullptr; }
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP Stop() override;

    // Samples received since the last stop, as start times.
    std::vector<REFERENCE_TIME> received();
    int endOfStreams() const { return endOfStreams_; }
    // With holdEndOfStream, the end of stream is reported only at releaseEndOfStream.
    bool holdEndOfStream = false;
    void releaseEndOfStream();
    // Paused without a sample: GetState says the change is not finished.
    bool intermediateUntilSample = false;

    ReceivingPin in_;

  private:
    std::mutex lock_;
    std::vector<REFERENCE_TIME> received_;
    std::atomic<int> endOfStreams_{0};
    bool heldEnd_ = false;
};

// One input, outputs that pass every sample on unchanged (outputs == 1: a transform).
class TestTransform : public LoggingFilter {
  public:
    TestTransform(std::string tag, const GUID& clsid, int outputs, const GUID& inSubtype,
                  const GUID& outSubtype);
    static TestTransform* create(std::string tag = "transform", int outputs = 1,
                                 const GUID& clsid = CLSID_TestTransform,
                                 const GUID& inSubtype = MEDIASUBTYPE_RGB32,
                                 const GUID& outSubtype = MEDIASUBTYPE_RGB32);
    int pinCount() override { return 1 + static_cast<int>(outs_.size()); }
    PinBase* pinAt(int index) override;

    ReceivingPin in_;
    std::vector<std::unique_ptr<DeliveringPin>> outs_;
};

// Adds the test classes to the host's class table (once) and clears the registry entries the
// tests make.
void addTestClasses();
