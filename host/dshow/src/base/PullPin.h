// The base of parsers' input pins that pull from an upstream IAsyncReader: the allocator comes
// from the reader when the connection is made, and while the filter is active a thread of the
// pin's own reads the range [start, stop) in requests of the agreed buffer size and hands each
// sample to the derived pin (receivePulled), then calls endOfPull at the end of the range.
//
// Every method may be called from any thread. seek moves the range: the thread in hand ends
// (the reader is flushed so that a pending request comes back) and a new one starts there; the
// derived filter flushes downstream first, so that no delivery holds the thread.
// receivePulled runs on the pin's thread with no lock held.
#pragma once

#include <dshowbase/FilterBase.h>
#include <dshowbase/PinBase.h>

#include <atomic>
#include <mutex>
#include <thread>

class PullPin : public PinBase {
  public:
    PullPin(FilterBase* filter, CRITICAL_SECTION* lock, LPCWSTR name);
    ~PullPin() override;

    // A peer without IAsyncReader cannot be pulled from: VFW_E_NO_TRANSPORT.
    HRESULT checkPeer(IPin* peer) override;
    // Asks the reader for an allocator with requestedProperties and reads the stream's length.
    HRESULT finishConnection(IPin* peer) override;
    HRESULT releasePeer() override;
    // Commit and start pulling; stop pulling and decommit.
    HRESULT activate() override;
    HRESULT deactivate() override;
    // Nothing upstream pushes into this pin, so there is nothing to flush here.
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    // Pulls [start, stop) from now on (stop past the end means to the end); when pulling, the
    // thread in hand ends first. E_INVALIDARG for a range that ends before it starts.
    HRESULT seek(LONGLONG start, LONGLONG stop);

    // False for a parser that reads where it likes (SyncRead through reader()) instead of
    // having the range pulled for it; then no thread runs and seek does nothing.
    virtual bool pullsWhileActive();
    // The buffers wanted from the reader; the default is four of 64 KiB.
    virtual ALLOCATOR_PROPERTIES requestedProperties();
    // A sample read at its times (byte positions times 10,000,000); anything but S_OK stops
    // pulling.
    virtual HRESULT receivePulled(IMediaSample* sample) = 0;
    // The range was read to its end.
    virtual void endOfPull();
    // A read failed with hr; pulling has stopped.
    virtual void pullFailed(HRESULT hr);

    IAsyncReader* reader() const { return reader_; }
    LONGLONG streamLength() const { return length_; }

  private:
    void startThread();
    void stopThread();
    void pull(LONGLONG start, LONGLONG stop);

    IAsyncReader* reader_ = nullptr;
    IMemAllocator* allocator_ = nullptr;
    LONGLONG length_ = 0;
    std::mutex control_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    bool active_ = false;
    LONGLONG start_ = 0;
    LONGLONG stop_ = 0x7FFFFFFFFFFFFFFFLL;
};
