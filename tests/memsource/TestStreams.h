// Byte streams of the tests' own: bytes whose value tells their position, an alignment a test
// chooses, a record of the aligned flag each read was given, reads that fail, and reads held at
// a gate until the test opens it (to catch the worker in the middle of a request).
#pragma once

#include <dshowbase/ScopedLock.h>
#include <host/kernel.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "memsource/ByteStream.h"

namespace memtest {

// The byte at position i of every test stream.
inline BYTE byteAt(LONGLONG i) {
    return static_cast<BYTE>((i * 131 + i / 251) & 0xFF);
}

inline std::vector<BYTE> patternBytes(size_t n) {
    std::vector<BYTE> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = byteAt(static_cast<LONGLONG>(i));
    return bytes;
}

// True when buffer holds exactly the pattern bytes from `start` on for `count` bytes.
inline bool holdsPattern(const BYTE* buffer, LONGLONG start, LONG count) {
    for (LONG i = 0; i < count; ++i)
        if (buffer[i] != byteAt(start + i)) return false;
    return true;
}

class TestStream : public kmm::ByteStream {
  public:
    TestStream(LONGLONG length, DWORD alignment) : length_(length), alignment_(alignment) {
        gateOpen_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        entered_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~TestStream() override {
        CloseHandle(gateOpen_);
        CloseHandle(entered_);
    }

    int setPosition(LONGLONG position) override {
        if (position < 0 || position > length_) return 1;
        position_ = position;
        return 0;
    }
    HRESULT read(BYTE* buffer, DWORD count, BOOL aligned, DWORD* actual) override {
        alignedFlags.push_back(aligned);
        ++reads;
        SetEvent(entered_);
        WaitForSingleObject(gateOpen_, INFINITE);
        if (FAILED(failure)) return failure;
        LONGLONG n = count;
        if (position_ + n > length_) n = length_ - position_;
        for (LONGLONG i = 0; i < n; ++i) buffer[i] = byteAt(position_ + i);
        position_ += n;
        *actual = static_cast<DWORD>(n);
        return S_OK;
    }
    LONGLONG size(LONGLONG* available) override {
        if (available) *available = length_;
        return length_;
    }
    DWORD alignment() override { return alignment_; }
    void lockStream() override { EnterCriticalSection(lock_.get()); }
    void unlockStream() override { LeaveCriticalSection(lock_.get()); }

    // Reads from now on wait at the gate until openGate().
    void closeGate() {
        ResetEvent(entered_);
        ResetEvent(gateOpen_);
    }
    void openGate() { SetEvent(gateOpen_); }
    // Waits until a read has reached the gate.
    bool waitUntilEntered() { return WaitForSingleObject(entered_, 10000) == WAIT_OBJECT_0; }

    // Set before the reads start; read under the stream's lock.
    HRESULT failure = S_OK;
    std::vector<BOOL> alignedFlags;
    std::atomic<int> reads{0};

  private:
    CriticalSection lock_;
    LONGLONG length_;
    DWORD alignment_;
    LONGLONG position_ = 0;
    HANDLE gateOpen_;
    HANDLE entered_;
};

}  // namespace memtest
