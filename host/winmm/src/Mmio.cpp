// RIFF file I/O: buffered files on the kernel's file functions, and the chunk operations.
//
// A buffered file keeps one window of the file in memory: reads fill it, writes go into it and
// mark the bytes they changed, and the changed bytes go to disk when the window moves, on
// mmioFlush and on mmioClose. Positions are 32-bit, as the platform's.
#include <host/mmsystem.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "GuardedCall.h"
#include "MmHandles.h"

namespace host::audio {
namespace {

// The last offset a file position can take. Every size read from a file is added up in 64 bits
// and compared with this before it becomes a LONG (the C library's LONG_MAX is 64-bit here).
constexpr int64_t kLastOffset = std::numeric_limits<LONG>::max();

class MmioFile {
  public:
    MmioFile(HANDLE file, bool canRead, bool canWrite, char* buffer, LONG capacity)
        : file_(file),
          canRead_(canRead),
          canWrite_(canWrite),
          buffer_(buffer),
          capacity_(capacity) {
        if (!buffer_ && capacity_ > 0) {
            owned_.resize(static_cast<size_t>(capacity_));
            buffer_ = owned_.data();
        }
    }

    std::mutex mutex;

    int64_t position() const { return start_ + pos_; }

    LONG read(char* out, LONG count) {
        if (!canRead_ || count < 0) return -1;
        LONG total = 0;
        while (count > 0) {
            if (pos_ < len_) {
                LONG n = std::min<LONG>(count, len_ - pos_);
                std::memcpy(out, buffer_ + pos_, static_cast<size_t>(n));
                pos_ += n;
                out += n;
                count -= n;
                total += n;
                continue;
            }
            const int64_t at = position();
            if (!flushDirty()) return -1;
            if (capacity_ == 0 || count >= capacity_) {
                // Large reads go straight to the caller's memory.
                DWORD got = 0;
                if (!seekFile(at) ||
                    !ReadFile(file_, out, static_cast<DWORD>(count), &got, nullptr))
                    return -1;
                dropWindow(at + got);
                total += static_cast<LONG>(got);
                break;
            }
            DWORD got = 0;
            if (!seekFile(at) ||
                !ReadFile(file_, buffer_, static_cast<DWORD>(capacity_), &got, nullptr))
                return -1;
            start_ = at;
            len_ = static_cast<LONG>(got);
            pos_ = 0;
            if (got == 0) break;  // end of file
        }
        return total;
    }

    LONG write(const char* in, LONG count) {
        if (!canWrite_ || count < 0) return -1;
        if (position() + count > kLastOffset) return -1;
        if (capacity_ == 0 || count >= capacity_) {
            const int64_t at = position();
            DWORD wrote = 0;
            if (!flushDirty() || !seekFile(at) ||
                !WriteFile(file_, in, static_cast<DWORD>(count), &wrote, nullptr) ||
                wrote != static_cast<DWORD>(count))
                return -1;
            dropWindow(at + wrote);
            return count;
        }
        LONG total = 0;
        while (count > 0) {
            if (pos_ == capacity_) {
                if (!flushDirty()) return total > 0 ? total : -1;
                dropWindow(position());
            }
            LONG n = std::min<LONG>(count, capacity_ - pos_);
            std::memcpy(buffer_ + pos_, in, static_cast<size_t>(n));
            markDirty(pos_, pos_ + n);
            pos_ += n;
            len_ = std::max(len_, pos_);
            in += n;
            count -= n;
            total += n;
        }
        return total;
    }

    LONG seek(LONG offset, int origin) {
        int64_t target;
        switch (origin) {
            case SEEK_SET:
                target = offset;
                break;
            case SEEK_CUR:
                target = position() + offset;
                break;
            case SEEK_END: {
                LARGE_INTEGER size;
                if (!GetFileSizeEx(file_, &size)) return -1;
                target = std::max<int64_t>(size.QuadPart, start_ + len_) + offset;
                break;
            }
            default:
                return -1;
        }
        if (target < 0 || target > kLastOffset) return -1;
        if (capacity_ > 0 && target >= start_ && target <= start_ + len_) {
            pos_ = static_cast<LONG>(target - start_);
        } else {
            if (!flushDirty()) return -1;
            dropWindow(target);
        }
        return static_cast<LONG>(target);
    }

    MMRESULT flush(UINT flags) {
        if (!flushDirty()) return MMIOERR_CANNOTWRITE;
        if (flags & MMIO_EMPTYBUF) dropWindow(position());
        return MMSYSERR_NOERROR;
    }

    MMRESULT close() {
        const bool flushed = flushDirty();
        const bool closed = CloseHandle(file_) != FALSE;
        if (!flushed) return MMIOERR_CANNOTWRITE;
        return closed ? MMSYSERR_NOERROR : MMIOERR_CANNOTCLOSE;
    }

  private:
    bool seekFile(int64_t at) {
        LARGE_INTEGER distance;
        distance.QuadPart = at;
        return SetFilePointerEx(file_, distance, nullptr, FILE_BEGIN) != FALSE;
    }

    void dropWindow(int64_t at) {
        start_ = at;
        len_ = 0;
        pos_ = 0;
    }

    void markDirty(LONG begin, LONG end) {
        if (dirtyBegin_ < 0) {
            dirtyBegin_ = begin;
            dirtyEnd_ = end;
        } else {
            dirtyBegin_ = std::min(dirtyBegin_, begin);
            dirtyEnd_ = std::max(dirtyEnd_, end);
        }
    }

    // Every byte between the first and the last changed one is valid in the window (written or
    // read from the file), so writing the whole span back is right.
    bool flushDirty() {
        if (dirtyBegin_ < 0) return true;
        const DWORD n = static_cast<DWORD>(dirtyEnd_ - dirtyBegin_);
        DWORD wrote = 0;
        const bool ok = seekFile(start_ + dirtyBegin_) &&
                        WriteFile(file_, buffer_ + dirtyBegin_, n, &wrote, nullptr) && wrote == n;
        if (ok) dirtyBegin_ = dirtyEnd_ = -1;
        return ok;
    }

    HANDLE file_;
    bool canRead_;
    bool canWrite_;
    std::vector<char> owned_;
    char* buffer_;
    LONG capacity_;      // 0: unbuffered
    int64_t start_ = 0;  // file offset of the window
    LONG len_ = 0;       // valid bytes in the window
    LONG pos_ = 0;       // current position in the window
    LONG dirtyBegin_ = -1;
    LONG dirtyEnd_ = -1;
};

HandleTable<MmioFile>& files() {
    static auto* table = new HandleTable<MmioFile>;
    return *table;
}

UINT openError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return MMIOERR_FILENOTFOUND;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return MMIOERR_PATHNOTFOUND;
        case ERROR_ACCESS_DENIED:
            return MMIOERR_ACCESSDENIED;
        case ERROR_SHARING_VIOLATION:
            return MMIOERR_SHARINGVIOLATION;
        case ERROR_TOO_MANY_OPEN_FILES:
            return MMIOERR_TOOMANYOPENFILES;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return MMIOERR_OUTOFMEMORY;
        default:
            return MMIOERR_CANNOTOPEN;
    }
}

constexpr DWORD kOpenFlags = MMIO_RWMODE | MMIO_SHAREMODE | MMIO_CREATE | MMIO_PARSE | MMIO_DELETE |
                             MMIO_EXIST | MMIO_ALLOCBUF | MMIO_GETTEMP;

HMMIO openFile(LPCSTR name, LPMMIOINFO info, DWORD flags, UINT& error) {
    if (flags & ~kOpenFlags) {
        error = MMSYSERR_INVALFLAG;
        return nullptr;
    }
    // Only files on disk, named by path; the special opens are not offered.
    if (flags & (MMIO_PARSE | MMIO_DELETE | MMIO_EXIST | MMIO_GETTEMP)) {
        error = MMSYSERR_NOTSUPPORTED;
        return nullptr;
    }
    if (info && (info->pIOProc || (info->fccIOProc && info->fccIOProc != FOURCC_DOS))) {
        error = MMSYSERR_NOTSUPPORTED;
        return nullptr;
    }
    if (!name) {
        error = MMSYSERR_INVALPARAM;
        return nullptr;
    }
    char* userBuffer = nullptr;
    LONG capacity = 0;
    if (info && info->cchBuffer < 0) {
        error = MMSYSERR_INVALPARAM;
        return nullptr;
    }
    if (info && info->pchBuffer && info->cchBuffer > 0) {
        userBuffer = info->pchBuffer;
        capacity = info->cchBuffer;
    } else if (flags & MMIO_ALLOCBUF) {
        capacity = info && info->cchBuffer > 0 ? info->cchBuffer : MMIO_DEFAULTBUFFER;
    }

    DWORD access;
    switch (flags & MMIO_RWMODE) {
        case MMIO_READ:
            access = GENERIC_READ;
            break;
        case MMIO_WRITE:
            access = GENERIC_WRITE;
            break;
        case MMIO_READWRITE:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            error = MMSYSERR_INVALFLAG;
            return nullptr;
    }
    DWORD share;
    switch (flags & MMIO_SHAREMODE) {
        case MMIO_EXCLUSIVE:
            share = 0;
            break;
        case MMIO_DENYWRITE:
            share = FILE_SHARE_READ;
            break;
        case MMIO_DENYREAD:
            share = FILE_SHARE_WRITE;
            break;
        default:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
    }
    const DWORD disposition = (flags & MMIO_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;
    HANDLE handle =
        CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = openError(GetLastError());
        return nullptr;
    }
    std::shared_ptr<MmioFile> file;
    try {
        file = std::make_shared<MmioFile>(handle, access & GENERIC_READ, access & GENERIC_WRITE,
                                          userBuffer, capacity);
    } catch (...) {
        CloseHandle(handle);
        error = MMIOERR_OUTOFMEMORY;
        return nullptr;
    }
    error = MMSYSERR_NOERROR;
    return files().insert<HMMIO>(std::move(file));
}

template <class Result, class Body>
Result withFile(HMMIO hmmio, Result invalid, Body body) {
    auto file = files().find(hmmio);
    if (!file) return invalid;
    std::lock_guard<std::mutex> guard(file->mutex);
    return body(*file);
}

bool writeDword(MmioFile& file, DWORD value) {
    BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    return file.write(reinterpret_cast<const char*>(bytes), 4) == 4;
}

// 0 at the end of the file.
LONG readDword(MmioFile& file, DWORD& value) {
    BYTE bytes[4];
    LONG got = file.read(reinterpret_cast<char*>(bytes), 4);
    if (got == 4) value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (DWORD(bytes[3]) << 24);
    return got;
}

}  // namespace
}  // namespace host::audio

using namespace host::audio;

extern "C" HMMIO mmioOpenA(LPSTR pszFileName, LPMMIOINFO pmmioinfo, DWORD fdwOpen) {
    return guarded<HMMIO>(nullptr, [&]() -> HMMIO {
        UINT error = MMSYSERR_NOERROR;
        HMMIO handle = openFile(pszFileName, pmmioinfo, fdwOpen, error);
        if (pmmioinfo) {
            pmmioinfo->wErrorRet = error;
            if (handle) pmmioinfo->hmmio = handle;
        }
        return handle;
    });
}

extern "C" MMRESULT mmioClose(HMMIO hmmio, UINT fuClose) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        auto file = files().remove(hmmio);
        if (!file) return MMSYSERR_INVALHANDLE;
        std::lock_guard<std::mutex> guard(file->mutex);
        return file->close();
    });
}

extern "C" LONG mmioRead(HMMIO hmmio, HPSTR pch, LONG cch) {
    return guarded<LONG>(-1, [&]() -> LONG {
        if (!pch && cch != 0) return -1;
        return withFile(hmmio, LONG(-1), [&](MmioFile& file) { return file.read(pch, cch); });
    });
}

extern "C" LONG mmioWrite(HMMIO hmmio, const char* pch, LONG cch) {
    return guarded<LONG>(-1, [&]() -> LONG {
        if (!pch && cch != 0) return -1;
        return withFile(hmmio, LONG(-1), [&](MmioFile& file) { return file.write(pch, cch); });
    });
}

extern "C" LONG mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin) {
    return guarded<LONG>(-1, [&]() -> LONG {
        return withFile(hmmio, LONG(-1),
                        [&](MmioFile& file) { return file.seek(lOffset, iOrigin); });
    });
}

extern "C" MMRESULT mmioFlush(HMMIO hmmio, UINT fuFlush) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        return withFile(hmmio, MMRESULT(MMSYSERR_INVALHANDLE),
                        [&](MmioFile& file) { return file.flush(fuFlush); });
    });
}

extern "C" MMRESULT mmioCreateChunk(HMMIO hmmio, LPMMCKINFO pmmcki, UINT fuCreate) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pmmcki) return MMSYSERR_INVALPARAM;
        if ((fuCreate & MMIO_CREATERIFF) && (fuCreate & MMIO_CREATELIST)) return MMSYSERR_INVALFLAG;
        return withFile(hmmio, MMRESULT(MMSYSERR_INVALHANDLE), [&](MmioFile& file) -> MMRESULT {
            const int64_t start = file.position();
            if (start + 12 > kLastOffset) return MMIOERR_CANNOTSEEK;
            FOURCC id = pmmcki->ckid;
            if (fuCreate & MMIO_CREATERIFF) id = FOURCC_RIFF;
            if (fuCreate & MMIO_CREATELIST) id = FOURCC_LIST;
            const bool form = (fuCreate & (MMIO_CREATERIFF | MMIO_CREATELIST)) != 0;
            if (!writeDword(file, id) || !writeDword(file, pmmcki->cksize) ||
                (form && !writeDword(file, pmmcki->fccType)))
                return MMIOERR_CANNOTWRITE;
            pmmcki->ckid = id;
            // For RIFF and LIST the data begin with the form type.
            pmmcki->dwDataOffset = static_cast<DWORD>(start + 8);
            pmmcki->dwFlags = MMIO_DIRTY;
            return MMSYSERR_NOERROR;
        });
    });
}

extern "C" MMRESULT mmioAscend(HMMIO hmmio, LPMMCKINFO pmmcki, UINT fuAscend) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pmmcki) return MMSYSERR_INVALPARAM;
        return withFile(hmmio, MMRESULT(MMSYSERR_INVALHANDLE), [&](MmioFile& file) -> MMRESULT {
            const int64_t data = pmmcki->dwDataOffset;
            if (pmmcki->dwFlags & MMIO_DIRTY) {
                // A chunk being written: its size is what was written since its header.
                const int64_t end = file.position();
                if (end < data) return MMIOERR_CANNOTSEEK;
                const int64_t size = end - data;
                if (size > 0xFFFFFFFFll) return MMIOERR_CANNOTWRITE;
                if (size & 1) {
                    const char pad = 0;
                    if (file.write(&pad, 1) != 1) return MMIOERR_CANNOTWRITE;
                }
                if (size != pmmcki->cksize) {
                    if (file.seek(static_cast<LONG>(data - 4), SEEK_SET) < 0)
                        return MMIOERR_CANNOTSEEK;
                    if (!writeDword(file, static_cast<DWORD>(size))) return MMIOERR_CANNOTWRITE;
                    pmmcki->cksize = static_cast<DWORD>(size);
                }
                if (file.seek(static_cast<LONG>(end + (size & 1)), SEEK_SET) < 0)
                    return MMIOERR_CANNOTSEEK;
                pmmcki->dwFlags &= ~MMIO_DIRTY;
                return MMSYSERR_NOERROR;
            }
            const int64_t next = data + pmmcki->cksize + (pmmcki->cksize & 1);
            if (next > kLastOffset || file.seek(static_cast<LONG>(next), SEEK_SET) < 0)
                return MMIOERR_CANNOTSEEK;
            return MMSYSERR_NOERROR;
        });
    });
}

extern "C" MMRESULT mmioDescend(HMMIO hmmio, LPMMCKINFO pmmcki, LPCMMCKINFO pmmckiParent,
                                UINT fuDescend) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pmmcki) return MMSYSERR_INVALPARAM;
        const UINT find = fuDescend & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST);
        if (find != 0 && find != MMIO_FINDCHUNK && find != MMIO_FINDRIFF && find != MMIO_FINDLIST)
            return MMSYSERR_INVALFLAG;
        // The keys are read before the record is overwritten (it may be the parent too).
        const FOURCC wantId = pmmcki->ckid;
        const FOURCC wantType = pmmcki->fccType;
        const int64_t limit =
            pmmckiParent ? int64_t(pmmckiParent->dwDataOffset) + pmmckiParent->cksize : INT64_MAX;
        return withFile(hmmio, MMRESULT(MMSYSERR_INVALHANDLE), [&](MmioFile& file) -> MMRESULT {
            for (;;) {
                const int64_t start = file.position();
                if (start + 8 > limit) return MMIOERR_CHUNKNOTFOUND;
                DWORD id = 0, size = 0, type = 0;
                if (readDword(file, id) != 4 || readDword(file, size) != 4)
                    return MMIOERR_CHUNKNOTFOUND;
                const bool form = id == FOURCC_RIFF || id == FOURCC_LIST;
                if (form && readDword(file, type) != 4) return MMIOERR_CHUNKNOTFOUND;
                bool match = true;
                if (find == MMIO_FINDCHUNK) match = id == wantId;
                if (find == MMIO_FINDRIFF) match = id == FOURCC_RIFF && type == wantType;
                if (find == MMIO_FINDLIST) match = id == FOURCC_LIST && type == wantType;
                if (match) {
                    pmmcki->ckid = id;
                    pmmcki->cksize = size;
                    pmmcki->fccType = form ? type : 0;
                    pmmcki->dwDataOffset = static_cast<DWORD>(start + 8);
                    pmmcki->dwFlags = 0;
                    return MMSYSERR_NOERROR;
                }
                // Each step moves forward: a size that would come back to this chunk ends the
                // search instead of repeating it.
                const int64_t next = start + 8 + int64_t{size} + (size & 1);
                if (next <= start || next > kLastOffset ||
                    file.seek(static_cast<LONG>(next), SEEK_SET) < 0)
                    return MMIOERR_CHUNKNOTFOUND;
            }
        });
    });
}
