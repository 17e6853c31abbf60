// The Infinite-Pin Tee: one input, as many outputs as are connected plus one free, each output
// passing on every sample of the input (the same sample, read-only, when the peer takes the
// input's allocator; a copy otherwise). Each output delivers on a streaming thread of its own, so
// a renderer that holds a sample until its time does not starve the others.
//
// Every IBaseFilter and IPin method may be called from any thread; samples come on the upstream
// streaming thread.
#pragma once

#include "base/InputPin.h"
#include "base/OutputPin.h"
#include "base/OutputQueue.h"
#include "base/SeekingPassThrough.h"

#include "base/FilterLock.h"

#include <memory>
#include <vector>

class InfiniteTee;

class TeeInputPin final : public InputPin {
  public:
    TeeInputPin(InfiniteTee* tee, CRITICAL_SECTION* lock);

    // Any type while no output is connected; after that, one every connected peer accepts.
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    HRESULT receiveSample(IMediaSample* sample) override;
    HRESULT receiveEndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  private:
    InfiniteTee* tee_;
};

class TeeOutputPin final : public OutputPin {
  public:
    TeeOutputPin(InfiniteTee* tee, CRITICAL_SECTION* lock, LPCWSTR name);

    // IMediaSeeking, passed to the pin upstream of the tee; then the pin interfaces.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;
    // VFW_E_NOT_CONNECTED until the input is connected: the output passes on its stream.
    HRESULT readyToConnect() override;
    // The input's type only.
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    // The input's allocator, read-only, when the peer takes it; else one of this pin's own with
    // buffers like the input's.
    HRESULT decideAllocator(IMemInputPin* peer, IMemAllocator** allocator) override;
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override;
    HRESULT finishConnection(IPin* peer) override;
    HRESULT activate() override;
    HRESULT deactivate() override;

    OutputQueue& queue() { return queue_; }
    // Queues the sample, or a copy of it in this pin's own buffers.
    HRESULT send(IMediaSample* sample);

  private:
    InfiniteTee* tee_;
    SeekingPassThrough seeking_;
    bool sharesAllocator_ = false;
    OutputQueue queue_{this};
};

class InfiniteTee final : private FilterLockHolder, public FilterBase {
  public:
    explicit InfiniteTee(IUnknown* outer);
    ~InfiniteTee() override;

    // The input first, then the outputs in the order they were made.
    int pinCount() override;
    PinBase* pinAt(int index) override;
    const AMOVIESETUP_FILTER* setupData() override;

    TeeInputPin& input() { return input_; }
    // Under the filter's lock: the outputs that are connected.
    std::vector<TeeOutputPin*> connectedOutputs();
    // After an output connects: a free output is added when none is left.
    void outputConnected();

    static const AMOVIESETUP_FILTER kSetup;

  private:
    TeeInputPin input_;
    std::vector<std::unique_ptr<TeeOutputPin>> outputs_;
    int nextOutputNumber_ = 1;
    void addOutput();
};
