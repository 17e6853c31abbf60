// The base of output pins that push samples into a peer's IMemInputPin: the allocator is agreed
// when the connection is made (decideAllocator, with the derived pin's decideBufferSize),
// committed while the filter is active, and samples, end of stream, flushes and segments are
// passed on to the peer.
//
// The deliver calls come on the filter's streaming thread; the peer and its input interface are
// fixed while connected (connections change only when stopped), so they are read unlocked.
#pragma once

#include <dshowbase/FilterBase.h>
#include <dshowbase/PinBase.h>

class OutputPin : public PinBase {
  public:
    OutputPin(FilterBase* filter, CRITICAL_SECTION* lock, LPCWSTR name);
    ~OutputPin() override;

    // readyToConnect first, then the framework's connection.
    STDMETHODIMP Connect(IPin* peer, const AM_MEDIA_TYPE* type) override;
    // Whether the pin has a stream to offer yet; a filter whose output types follow from its
    // input answers VFW_E_NOT_CONNECTED until the input is connected. S_OK by default.
    virtual HRESULT readyToConnect();
    // A peer without IMemInputPin cannot take pushed samples: VFW_E_NO_TRANSPORT.
    HRESULT checkPeer(IPin* peer) override;
    HRESULT finishConnection(IPin* peer) override;
    HRESULT releasePeer() override;
    // Commit and decommit of the agreed allocator.
    HRESULT activate() override;
    HRESULT deactivate() override;

    // The peer's allocator when it offers one, else a memory allocator of this pin's; the
    // buffers are sized by decideBufferSize and the peer told with NotifyAllocator.
    virtual HRESULT decideAllocator(IMemInputPin* peer, IMemAllocator** allocator);
    // Sets the allocator's properties; requirements holds the peer's wishes (zeroes if none).
    virtual HRESULT decideBufferSize(IMemAllocator* allocator,
                                     ALLOCATOR_PROPERTIES* requirements) = 0;

    // An output pin is not flushed from upstream: E_UNEXPECTED, as the platform's are.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    HRESULT getDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                              DWORD flags);
    HRESULT deliver(IMediaSample* sample);
    HRESULT deliverEndOfStream();
    HRESULT deliverBeginFlush();
    HRESULT deliverEndFlush();
    HRESULT deliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    IMemAllocator* allocator() const { return allocator_; }
    IMemInputPin* inputPin() const { return inputPin_; }

  protected:
    IMemAllocator* allocator_ = nullptr;
    IMemInputPin* inputPin_ = nullptr;
};
