// The base of input pins that take samples pushed to them (IMemInputPin): allocator agreement,
// the streaming checks every Receive makes, flushing and end of stream.
//
// Receive, ReceiveMultiple, EndOfStream, BeginFlush and EndFlush come on the upstream filter's
// streaming thread; the other IMemInputPin methods come while connecting. Any thread may call
// them. The streaming checks read flags of their own, not the filter's lock, because a filter
// that stops holds its lock while it waits for streaming to end.
#pragma once

#include <dshowbase/FilterBase.h>
#include <dshowbase/PinBase.h>

#include <atomic>

class InputPin : public PinBase, public IMemInputPin {
  public:
    InputPin(FilterBase* filter, CRITICAL_SECTION* lock, LPCWSTR name);
    ~InputPin() override;

    KRDSHOW_DELEGATING_IUNKNOWN

    // IMemInputPin, then the pin interfaces.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    // IMemInputPin
    // The allocator upstream told of, else a new memory allocator that stays the pin's.
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    // No requirements of its own: E_NOTIMPL, as the negotiation expects.
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
    // The streaming checks, then receiveSample.
    STDMETHODIMP Receive(IMediaSample* sample) override;
    // Receive for each sample until one is not taken with S_OK.
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    // S_OK: a derived pin that never waits answers S_FALSE.
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin: end of stream once per run, flushing refuses samples until EndFlush.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // Why a sample (or end of stream) cannot be taken now: S_OK when it can, S_FALSE while
    // flushing, VFW_E_WRONG_STATE when stopped, VFW_E_SAMPLE_REJECTED_EOS after end of stream,
    // VFW_E_RUNTIME_ERROR after a streaming error.
    HRESULT checkStreaming();
    // A sample that passed the checks; the default takes it and does nothing.
    virtual HRESULT receiveSample(IMediaSample* sample);
    // End of stream that passed the checks.
    virtual HRESULT receiveEndOfStream();

    HRESULT activate() override;
    HRESULT deactivate() override;
    HRESULT releasePeer() override;

    bool isFlushing() const { return flushing_.load(); }
    bool isReadOnly() const { return readOnly_; }
    IMemAllocator* allocator() const { return allocator_; }
    // Marks a streaming error: samples are refused until the pin is activated again.
    void setRuntimeError() { runtimeError_.store(true); }

  protected:
    IMemAllocator* allocator_ = nullptr;
    bool readOnly_ = false;
    std::atomic<bool> active_{false};
    std::atomic<bool> flushing_{false};
    std::atomic<bool> atEndOfStream_{false};
    std::atomic<bool> runtimeError_{false};
};
