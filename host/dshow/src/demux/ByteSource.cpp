/*
 * Serves reads of an exact length at a given position, from an IAsyncReader or a host file, and
 * reports a short read as VFW_E_FILE_TOO_SHORT in both cases. The reader version keeps no position
 * of its own. The file version tracks the file pointer in next_, so that consecutive reads need no
 * seek.
 */
#include "ByteSource.h"

#include <host/vfwmsgs.h>

namespace host::demux {

AsyncReaderSource::AsyncReaderSource(IAsyncReader* reader) : reader_(reader) {
    if (reader_) reader_->AddRef();
}

AsyncReaderSource::~AsyncReaderSource() {
    if (reader_) reader_->Release();
}

HRESULT AsyncReaderSource::read(LONGLONG position, LONG length, BYTE* buffer) {
    if (!reader_) return E_POINTER;
    if (position < 0 || length < 0) return E_INVALIDARG;
    HRESULT hr = reader_->SyncRead(position, length, buffer);
    // S_FALSE is a short read: the bytes asked for are not all there.
    if (hr == S_FALSE) return VFW_E_FILE_TOO_SHORT;
    return hr;
}

LONGLONG AsyncReaderSource::length() {
    if (!reader_) return -1;
    LONGLONG total = 0;
    LONGLONG available = 0;
    if (FAILED(reader_->Length(&total, &available))) return -1;
    // An available count outside 0 to total falls back to the total: 500 of 1000 gives 500, -1 of
    // 1000 gives 1000.
    if (available < 0 || available > total) return total;
    return available;
}

FileByteSource::FileByteSource(const std::string& path) {
    file_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileByteSource::~FileByteSource() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

HRESULT FileByteSource::read(LONGLONG position, LONG length, BYTE* buffer) {
    if (file_ == INVALID_HANDLE_VALUE) return E_FAIL;
    if (position < 0 || length < 0) return E_INVALIDARG;
    // Reads mostly follow one another: move the file pointer only when they do not.
    if (position != next_) {
        LARGE_INTEGER where;
        where.QuadPart = position;
        // Stays -1 if the move fails; no valid position equals -1, so the next read seeks again.
        next_ = -1;
        if (!SetFilePointerEx(file_, where, nullptr, FILE_BEGIN)) return E_FAIL;
        next_ = position;
    }
    DWORD done = 0;
    // ReadFile may deliver less than asked, so the loop goes on until length is met; zero bytes
    // mean the end of the file.
    while (done < static_cast<DWORD>(length)) {
        DWORD got = 0;
        if (!ReadFile(file_, buffer + done, static_cast<DWORD>(length) - done, &got, nullptr)) {
            next_ = -1;
            return E_FAIL;
        }
        next_ += got;
        if (got == 0) return VFW_E_FILE_TOO_SHORT;
        done += got;
    }
    return S_OK;
}

LONGLONG FileByteSource::length() {
    if (file_ == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_, &size)) return -1;
    return size.QuadPart;
}

}  // namespace host::demux
