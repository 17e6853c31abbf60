// The base of the compressor filters: one input that takes uncompressed samples, one output that
// delivers what a codec of the codec managers makes, configured through IAMStreamConfig (and,
// for video, IAMVideoCompression) on the output pin, and saved with the graph through
// IPersistStream, whose state names the codec.
//
// Samples are compressed and delivered on the upstream streaming thread. The codec's streaming
// state is touched only under the streaming lock: Stop and flushes wait for the sample in hand,
// and the settings, which any thread may change under the filter's lock, reach the codec when
// the filter is paused from stopped. Every IBaseFilter, IPin, IAMStreamConfig,
// IAMVideoCompression and IPersistStream method may be called from any thread.
#pragma once

#include "base/FilterLock.h"
#include "base/InputPin.h"
#include "base/OutputPin.h"

#include <host/storage.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

class CompressorFilter;

// The subtype of a four-character code or wave format tag.
GUID compressorSubtype(DWORD code);

// The little-endian 32-bit fields of the compressors' persistent states.
void putStateField(std::vector<BYTE>& out, uint32_t value);
uint32_t stateField(const BYTE* at);

class CompressorInputPin final : public InputPin {
  public:
    CompressorInputPin(CompressorFilter* filter, CRITICAL_SECTION* lock);

    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    // A type that changes with a sample while streaming is refused (VFW_E_CHANGING_FORMAT):
    // the codec's sequence was begun for the connected one.
    HRESULT adoptMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    HRESULT receiveSample(IMediaSample* sample) override;
    HRESULT receiveEndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  private:
    CompressorFilter* filter_;
};

class CompressorOutputPin final : public OutputPin,
                                  public IAMStreamConfig,
                                  public IAMVideoCompression {
  public:
    CompressorOutputPin(CompressorFilter* filter, CRITICAL_SECTION* lock);

    KRDSHOW_DELEGATING_IUNKNOWN

    // IAMStreamConfig; IAMVideoCompression only when the filter compresses video.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    // VFW_E_NOT_CONNECTED until the input is connected: the output's format follows from it.
    HRESULT readyToConnect() override;
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override;

    // IAMStreamConfig
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

    // IAMVideoCompression
    STDMETHODIMP put_KeyFrameRate(LONG rate) override;
    STDMETHODIMP get_KeyFrameRate(LONG* rate) override;
    STDMETHODIMP put_PFramesPerKeyFrame(LONG frames) override;
    STDMETHODIMP get_PFramesPerKeyFrame(LONG* frames) override;
    STDMETHODIMP put_Quality(double quality) override;
    STDMETHODIMP get_Quality(double* quality) override;
    STDMETHODIMP put_WindowSize(DWORDLONG size) override;
    STDMETHODIMP get_WindowSize(DWORDLONG* size) override;
    STDMETHODIMP GetInfo(LPWSTR version, int* versionBytes, LPWSTR description,
                         int* descriptionBytes, LONG* defaultKeyFrameRate,
                         LONG* defaultPFramesPerKey, double* defaultQuality,
                         LONG* capabilities) override;
    STDMETHODIMP OverrideKeyFrame(LONG frame) override;
    STDMETHODIMP OverrideFrameSize(LONG frame, LONG size) override;

  private:
    CompressorFilter* filter_;
};

class CompressorFilter : private FilterLockHolder, public FilterBase, public IPersistStream {
  public:
    CompressorFilter(IUnknown* outer, REFCLSID classId);
    ~CompressorFilter() override;

    KRDSHOW_DELEGATING_IUNKNOWN

    // IPersistStream, then the filter interfaces.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    // IPersist (for both the filter and its persistence)
    STDMETHODIMP GetClassID(CLSID* classId) override;
    // IPersistStream: the codec and its settings.
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

    // Pause from stopped starts the codec (a codec that refuses the formats fails the Pause);
    // Stop ends it once the sample in hand is done.
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    int pinCount() override { return 2; }
    PinBase* pinAt(int index) override;

    CompressorInputPin& input() { return input_; }
    CompressorOutputPin& output() { return output_; }

    // ---- the derived filter's part. Unless said otherwise, called under the filter's lock.
    // S_OK for an input type the codec compresses.
    virtual HRESULT checkInputType(const AM_MEDIA_TYPE* type) = 0;
    // S_OK for an output type the codec makes from the connected input.
    virtual HRESULT checkOutputType(const AM_MEDIA_TYPE* type) = 0;
    // The output types for the connected input, by position (VFW_S_NO_MORE_ITEMS past the last).
    virtual HRESULT outputType(int position, MediaTypeRecord* type) = 0;
    virtual HRESULT decideBufferSize(IMemAllocator* allocator,
                                     ALLOCATOR_PROPERTIES* requirements) = 0;
    // Both pins connected, going from stopped to paused; also under the streaming lock.
    virtual HRESULT beginStreaming() = 0;
    // Under the streaming lock only: end the codec's sequence.
    virtual void endStreaming() = 0;
    // Under the streaming lock only, on the streaming thread.
    virtual HRESULT compress(IMediaSample* sample) = 0;
    // Under the streaming lock only: deliver what the codec still holds, at end of stream.
    virtual HRESULT drain() = 0;
    // Under the streaming lock only: forget what the codec holds (a flush); the next sample
    // starts a new sequence.
    virtual void discard() = 0;

    // IAMStreamConfig's work, with the arguments checked for null.
    virtual HRESULT setFormat(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT getFormat(MediaTypeRecord* type);
    virtual HRESULT capabilities(int* count, int* size) = 0;
    virtual HRESULT streamCaps(int index, MediaTypeRecord* type, BYTE* caps) = 0;

    // IAMVideoCompression's work; a filter that answers false here offers no such interface.
    virtual bool compressesVideo() const { return false; }
    // Reads the value into *value, or with set takes *value.
    virtual HRESULT keyFrameRate(LONG* value, bool set) { return E_NOTIMPL; }
    virtual HRESULT pFramesPerKeyFrame(LONG* value, bool set) { return E_NOTIMPL; }
    virtual HRESULT quality(double* value, bool set) { return E_NOTIMPL; }
    virtual HRESULT info(LPWSTR version, int* versionBytes, LPWSTR description,
                         int* descriptionBytes, LONG* keyRate, LONG* pFrames, double* quality,
                         LONG* caps) {
        return E_NOTIMPL;
    }

    // The persistent state as bytes, and back; load may fail for a state it cannot take.
    virtual void saveState(std::vector<BYTE>& out) = 0;
    virtual HRESULT loadState(const BYTE* data, size_t size) = 0;
    // The largest state saveState writes.
    virtual size_t stateSize() const = 0;

    // Called by the output pin's SetFormat when a format was taken: a connected output is
    // connected again through the graph, so that the new format reaches downstream.
    HRESULT reconnectOutput();
    void markDirty() { dirty_ = true; }
    // A sample the codec could not take: the stream stops taking samples until the filter is
    // paused again, the graph hears EC_ERRORABORT, and hr comes back. (A delivery that fails,
    // as it does while downstream stops, is no error of the stream.)
    HRESULT streamError(HRESULT hr);

    // The pins' streaming entries.
    HRESULT receiveSample(IMediaSample* sample);
    HRESULT endOfStream();
    void flush();

  protected:
    // Held while the codec streams; taken after the filter's lock, never before it.
    std::mutex streamLock_;
    bool streaming_ = false;

  private:
    CompressorInputPin input_;
    CompressorOutputPin output_;
    bool dirty_ = false;
};

// A new compressor of the class, bound to the codec through useCodec, handed out through iid.
template <typename Filter, typename Code>
HRESULT createBoundCompressor(Code code, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* filter = new (std::nothrow) Filter(nullptr);
    if (!filter) return E_OUTOFMEMORY;
    IUnknown* inner = filter->innerUnknown();
    inner->AddRef();
    HRESULT hr = filter->useCodec(code);
    if (SUCCEEDED(hr)) hr = inner->QueryInterface(iid, out);
    inner->Release();
    return hr;
}
