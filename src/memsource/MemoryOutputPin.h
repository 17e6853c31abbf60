// The memory source filter's only pin, "Output": it offers the filter's one stream type and
// serves IAsyncReader, so that the parser connected to it pulls the bytes. Media sample times
// carry byte positions (10000000 units a byte): a sample timed t to u asks for (u - t) / 10^7
// bytes from t / 10^7 on.
//
// A peer must ask for IAsyncReader while it connects, else the connection is refused with
// VFW_E_NO_TRANSPORT. Every method may be called from any thread; the read path takes no
// filter lock and relies on the engine's. BeginFlush and EndFlush of IPin and of IAsyncReader
// are one and the same, so a flush through the pin also flushes the engine.
#pragma once

#include <dshowbase/PinBase.h>
#include <host/strmif.h>

#include <atomic>

#include "memsource/ReadRequestEngine.h"

namespace kmm {

class MemorySourceFilter;

class MemoryOutputPin : public PinBase, public IAsyncReader {
  public:
    // A sample's time unit for one byte.
    static constexpr LONGLONG kUnitsPerByte = 10000000;

    MemoryOutputPin(MemorySourceFilter* filter, ReadRequestEngine* engine);

    KRDSHOW_DELEGATING_IUNKNOWN

    // IAsyncReader (noting that the peer asked for it), then what PinBase answers.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;
    HRESULT checkPeer(IPin* peer) override;
    HRESULT finishConnection(IPin* peer) override;
    // The filter's offered type at position 0 and nothing else.
    HRESULT offeredMediaType(int position, MediaTypeRecord* type) override;
    // The offered major type, and its subtype unless the offered one has none.
    HRESULT acceptsMediaType(const AM_MEDIA_TYPE* type) override;

    // IAsyncReader. Null outputs (and a null sample) give E_POINTER before anything is done.
    // An allocator whose buffers fit the stream's alignment: the preferred one when it takes
    // the requested properties, else a new memory allocator.
    STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                  IMemAllocator** actual) override;
    // Queues a read into the sample, cut short at the end of the data (its stop time then says
    // where the data ends). VFW_E_BUFFER_OVERFLOW when the sample's buffer is smaller than the
    // read; E_INVALIDARG for a stop time before the start.
    STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override;
    // The next finished read's sample (also for a failed or flushed one; null when none came
    // back), with its actual data length set when the read succeeded.
    STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
    // Reads into the sample at once; its actual data length is the count read, whatever the
    // result.
    STDMETHODIMP SyncReadAligned(IMediaSample* sample) override;
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

  private:
    // The byte range and buffer a sample asks for.
    HRESULT sampleToRead(IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer);

    MemorySourceFilter* reader_;
    ReadRequestEngine* engine_;
    // Parser threads may ask for the reader at any time, the connecting thread clears it.
    std::atomic<bool> queriedForReader_{false};
};

}  // namespace kmm
