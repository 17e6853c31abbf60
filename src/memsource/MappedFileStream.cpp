#include "memsource/MappedFileStream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace kmm {

namespace {

// The system error codes a caller of a file function expects, as HRESULTs.
HRESULT openFailure(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return static_cast<HRESULT>(0x80070002);  // file not found
        case EACCES:
        case EPERM:
            return static_cast<HRESULT>(0x80070005);  // access denied
        case ENOMEM:
            return E_OUTOFMEMORY;
        default:
            return E_FAIL;
    }
}

}  // namespace

MappedFileStream::MappedFileStream(void* view, size_t length)
    : MemoryStream(static_cast<const BYTE*>(view), static_cast<LONGLONG>(length)),
      view_(view),
      length_(length) {}

MappedFileStream::~MappedFileStream() {
    if (view_) {
        munmap(view_, length_);
    }
}

HRESULT MappedFileStream::open(const char* path, std::shared_ptr<MappedFileStream>* out) {
    if (!out) {
        return E_POINTER;
    }
    out->reset();
    if (!path) {
        return E_POINTER;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return openFailure(errno);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return openFailure(error);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return E_INVALIDARG;
    }
    const auto length = static_cast<size_t>(st.st_size);
    void* view = nullptr;
    // A mapping of no bytes cannot be made; an empty file is an empty stream.
    if (length > 0) {
        view = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (view == MAP_FAILED) {
            close(fd);
            return E_OUTOFMEMORY;
        }
        // The parsers read front to back, mostly.
        madvise(view, length, MADV_SEQUENTIAL);
    }
    // The mapping keeps the file's pages; the descriptor is not needed any more.
    close(fd);
    std::shared_ptr<MappedFileStream> stream(new (std::nothrow) MappedFileStream(view, length));
    if (!stream) {
        if (view) {
            munmap(view, length);
        }
        return E_OUTOFMEMORY;
    }
    *out = std::move(stream);
    return S_OK;
}

}  // namespace kmm
