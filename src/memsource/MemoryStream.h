// A byte stream over the library's own copy of a caller's bytes, with an optional simulated
// arrival rate: a paced stream behaves like data that arrives at `arrivalRate` bytes per
// millisecond from its creation on, so a read waits until its last byte has "arrived".
//
// Every operation may be called from any thread; the stream's lock guards the read position and
// every read (a paced read sleeps while holding it, as data still on its way would block).
#pragma once

#include <dshowbase/ScopedLock.h>

#include <memory>

#include "memsource/ByteStream.h"

namespace kmm {

class MemoryStream : public ByteStream {
  public:
    // Reads never wait, whatever the stream's size.
    static constexpr DWORD kUnpaced = 0xFFFFFFFF;

    // A stream over a copy of `size` bytes; the caller's bytes are not used after this returns.
    // E_POINTER for null bytes or out, E_INVALIDARG for a size below 1, E_OUTOFMEMORY when the
    // copy cannot be had. A rate of 0 would never deliver a byte: it is taken as unpaced.
    static HRESULT create(const void* bytes, LONGLONG size, DWORD arrivalRate,
                          std::shared_ptr<MemoryStream>* out);
    ~MemoryStream() override;

    int setPosition(LONGLONG position) override;
    // Always S_OK (E_POINTER for a null buffer when there is something to copy); `aligned` is
    // not needed for memory.
    HRESULT read(BYTE* buffer, DWORD count, BOOL aligned, DWORD* actual) override;
    // The available count is what has "arrived" by now, all of it for an unpaced stream.
    LONGLONG size(LONGLONG* available = nullptr) override;
    DWORD alignment() override { return 1; }
    void lockStream() override { EnterCriticalSection(streamLock_.get()); }
    void unlockStream() override { LeaveCriticalSection(streamLock_.get()); }

  protected:
    // Over bytes that a derived stream keeps alive and releases itself (a file mapping); they
    // are neither copied nor freed here. Unpaced.
    MemoryStream(const BYTE* bytes, LONGLONG size);

  private:
    MemoryStream(const void* bytes, LONGLONG size, DWORD arrivalRate);

    BOOL bufferReady_ = FALSE;
    CriticalSection streamLock_;
    const BYTE* privateCopy_ = nullptr;
    LONGLONG totalLength_ = 0;
    LONGLONG readPosition_ = 0;
    DWORD arrivalRate_ = kUnpaced;
    DWORD startTime_ = 0;
    bool ownsCopy_ = false;
};

}  // namespace kmm
