/*
 * Serves reads from a block of memory, either a copy made here or bytes a derived stream provides.
 * A reader sets the position and then reads; both take the stream's lock, but a caller that needs
 * the pair undivided must hold lockStream around them. Pacing compares the time since construction
 * with the time the requested bytes are due.
 */
#include "memsource/MemoryStream.h"

#include <host/mmsystem.h>
#include <krkrn10n.h>

#include <cstring>
#include <new>

namespace kmm {

MemoryStream::MemoryStream(const void* bytes, LONGLONG size, DWORD arrivalRate)
    : totalLength_(size),
      arrivalRate_(arrivalRate == 0 ? kUnpaced : arrivalRate),
      startTime_(timeGetTime()),
      ownsCopy_(true) {
    auto* copy = static_cast<BYTE*>(KrMemAlloc(static_cast<size_t>(size)));
    // Failure is only noted here; create() turns it into E_OUTOFMEMORY.
    bufferReady_ = copy != nullptr;
    if (copy) {
        std::memcpy(copy, bytes, static_cast<size_t>(size));
    }
    privateCopy_ = copy;
}

MemoryStream::MemoryStream(const BYTE* bytes, LONGLONG size)
    : bufferReady_(TRUE), privateCopy_(bytes), totalLength_(size), startTime_(timeGetTime()) {}

MemoryStream::~MemoryStream() {
    if (ownsCopy_ && privateCopy_) {
        KrMemFree(const_cast<BYTE*>(privateCopy_));
    }
}

HRESULT MemoryStream::create(const void* bytes, LONGLONG size, DWORD arrivalRate,
                             std::shared_ptr<MemoryStream>* out) {
    if (!out) {
        return E_POINTER;
    }
    out->reset();
    if (!bytes) {
        return E_POINTER;
    }
    if (size < 1) {
        return E_INVALIDARG;
    }
    std::shared_ptr<MemoryStream> stream(new (std::nothrow) MemoryStream(bytes, size, arrivalRate));
    if (!stream || !stream->bufferReady_) {
        return E_OUTOFMEMORY;
    }
    *out = std::move(stream);
    return S_OK;
}

int MemoryStream::setPosition(LONGLONG position) {
    ScopedLock hold(streamLock_);
    // The end itself is a valid position: with 100 bytes, 100 is accepted and a read there gives 0
    // bytes, while 101 is refused and the old position stays.
    if (position < 0 || position > totalLength_) {
        return 1;
    }
    readPosition_ = position;
    return 0;
}

HRESULT MemoryStream::read(BYTE* buffer, DWORD count, BOOL, DWORD* actual) {
    ScopedLock hold(streamLock_);
    const DWORD now = timeGetTime();
    LONGLONG n = count;
    // At position 90 of 100, a read of 20 is cut to 10.
    if (readPosition_ + n > totalLength_) {
        n = totalLength_ - readPosition_;
    }
    if (n > 0 && !buffer) {
        return E_POINTER;
    }
    if (arrivalRate_ != kUnpaced) {
        // The last byte arrives (end position / rate) milliseconds after the stream was made.
        const DWORD arrival = static_cast<DWORD>(readPosition_ + n) / arrivalRate_;
        const DWORD elapsed = now - startTime_;
        if (elapsed < arrival) {
            // At 100 bytes per millisecond, a read ending at byte 5000 is due after 50 ms; asked
            // for at 20 ms, it sleeps 30.
            Sleep(arrival - elapsed);
        }
    }
    if (n > 0) {
        std::memcpy(buffer, privateCopy_ + readPosition_, static_cast<size_t>(n));
    }
    readPosition_ += n;
    if (actual) {
        *actual = static_cast<DWORD>(n);
    }
    return S_OK;
}

// Needs no lock: the length, rate and start time do not change after construction.
LONGLONG MemoryStream::size(LONGLONG* available) {
    if (available) {
        if (arrivalRate_ == kUnpaced) {
            *available = totalLength_;
        } else {
            const DWORD elapsed = timeGetTime() - startTime_;
            // Widened first, since the product can pass 32 bits.
            const ULONGLONG arrived = static_cast<ULONGLONG>(elapsed) * arrivalRate_;
            *available = arrived < static_cast<ULONGLONG>(totalLength_)
                             ? static_cast<LONGLONG>(arrived)
                             : totalLength_;
        }
    }
    return totalLength_;
}

}  // namespace kmm
