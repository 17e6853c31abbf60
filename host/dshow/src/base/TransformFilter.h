// The base of filters with one input and one output that make one output sample of each input
// sample (decoders, converters): the output's types follow from the input's, the output buffer
// comes from the allocator agreed downstream, and end of stream, flushes and segments pass
// through. Samples are transformed and delivered on the upstream streaming thread.
//
// Every IBaseFilter and IPin method may be called from any thread.
#pragma once

#include "base/FilterLock.h"
#include "base/InputPin.h"
#include "base/OutputPin.h"
#include "base/SeekingPassThrough.h"

class TransformFilter;

class TransformInputPin final : public InputPin {
  public:
    TransformInputPin(TransformFilter* filter, CRITICAL_SECTION* lock);

    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    HRESULT receiveSample(IMediaSample* sample) override;
    HRESULT receiveEndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  private:
    TransformFilter* filter_;
};

class TransformOutputPin final : public OutputPin {
  public:
    TransformOutputPin(TransformFilter* filter, CRITICAL_SECTION* lock);

    // VFW_E_NOT_CONNECTED until the input is connected: the output passes on its stream.
    HRESULT readyToConnect() override;
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    HRESULT decideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requirements) override;
    // IMediaSeeking passes upstream through the input, so that the renderers after a decoder
    // reach the parser's positions and duration.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

  private:
    TransformFilter* filter_;
    SeekingPassThrough seeking_;
};

class TransformFilter : private FilterLockHolder, public FilterBase {
  public:
    TransformFilter(IUnknown* outer, REFCLSID classId);

    int pinCount() override { return 2; }
    PinBase* pinAt(int index) override;

    // The derived filter's part. checkInputType: S_OK for an input type it takes.
    virtual HRESULT checkInputType(const AM_MEDIA_TYPE* type) = 0;
    // S_OK when input can become output.
    virtual HRESULT checkTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) = 0;
    // The output types for the connected input, by position (VFW_S_NO_MORE_ITEMS past the last).
    virtual HRESULT outputType(int position, MediaTypeRecord* type) = 0;
    virtual HRESULT decideBufferSize(IMemAllocator* allocator,
                                     ALLOCATOR_PROPERTIES* requirements) = 0;
    // Fills output from input (times and flags are copied already); S_FALSE drops the sample.
    virtual HRESULT transform(IMediaSample* input, IMediaSample* output) = 0;

    TransformInputPin& input() { return input_; }
    TransformOutputPin& output() { return output_; }

  protected:
    friend class TransformInputPin;
    // For filters that do not make exactly one output of each input (decoders that hold
    // pictures back): receive makes what one input sample gives (the default: one output through
    // transform); endOfStream hands out what is held, then passes end of stream on; endFlush
    // drops what is held, before EndFlush goes downstream. All on the streaming thread, except
    // endFlush, which comes once the upstream streaming has stopped.
    virtual HRESULT receive(IMediaSample* sample);
    virtual HRESULT endOfStream();
    virtual void endFlush() {}

  private:
    TransformInputPin input_;
    TransformOutputPin output_;
};
