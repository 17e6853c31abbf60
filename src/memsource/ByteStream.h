// A positioned source of bytes, as the request engine reads it. The engine knows nothing else
// about where the bytes come from, so any byte source can stand under the memory source filter.
//
// Callers hold lockStream() around setPosition() and read() so that positioning and copying of
// one read are never interleaved with another's; the implementations make every operation safe
// to call from any thread.
#pragma once

#include <host/types.h>

namespace kmm {

class ByteStream {
  public:
    virtual ~ByteStream() = default;

    // 0 when the position was taken (0 <= position <= size), 1 when it is out of range and the
    // position stays where it was.
    virtual int setPosition(LONGLONG position) = 0;
    // Copies up to count bytes from the position on into buffer and moves the position past
    // them; *actual is the number copied. `aligned` tells that position, count and buffer are
    // multiples of alignment().
    virtual HRESULT read(BYTE* buffer, DWORD count, BOOL aligned, DWORD* actual) = 0;
    // The total length; *available (when given) is how much of it can be read now.
    virtual LONGLONG size(LONGLONG* available = nullptr) = 0;
    // A power of two that aligned reads respect.
    virtual DWORD alignment() = 0;
    virtual void lockStream() = 0;
    virtual void unlockStream() = 0;
};

}  // namespace kmm
