// Steps the host's streams share.
#pragma once

#include <host/storage.h>

#include <algorithm>
#include <cstdint>

namespace host::storage {

// The position a seek lands on, or false when it is before the start or overflows.
inline bool seekTarget(DWORD origin, uint64_t position, uint64_t size, int64_t move,
                       uint64_t& out) {
    int64_t base;
    switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<int64_t>(position);
            break;
        case STREAM_SEEK_END:
            base = static_cast<int64_t>(size);
            break;
        default:
            return false;
    }
    int64_t target;
    if (__builtin_add_overflow(base, move, &target) || target < 0) return false;
    out = static_cast<uint64_t>(target);
    return true;
}

// IStream::CopyTo through Read and Write, in pieces, so that no lock of the source is held while
// the destination writes (it may be a stream of the same document).
inline HRESULT copyStream(IStream* from, IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                          ULARGE_INTEGER* pcbWritten) {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!dest) return STG_E_INVALIDPOINTER;
    uint64_t read = 0, written = 0;
    BYTE piece[16384];
    HRESULT hr = S_OK;
    while (read < cb.QuadPart) {
        ULONG got = 0;
        const ULONG want = static_cast<ULONG>(std::min<uint64_t>(sizeof piece, cb.QuadPart - read));
        hr = from->Read(piece, want, &got);
        if (FAILED(hr) || got == 0) break;
        read += got;
        ULONG put = 0;
        hr = dest->Write(piece, got, &put);
        written += put;
        if (FAILED(hr)) break;
        if (put < got) {
            hr = STG_E_MEDIUMFULL;
            break;
        }
    }
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace host::storage
