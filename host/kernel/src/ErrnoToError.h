// Translation of Linux errno values into the platform's last-error codes, for the file and
// temporary-name services.
#pragma once

#include <host/kernel.h>

#include <cerrno>

namespace host {

// Error codes the file services give that the shared headers do not name.
constexpr DWORD kErrorNotSameDevice = 17;
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorDirNotEmpty = 145;
constexpr DWORD kErrorInvalidAddress = 487;

// ENOENT is ambiguous: the caller decides between a missing file and a missing folder, because
// only it knows the path (see pathNotFoundOrFileNotFound in Files.cpp).
inline DWORD errorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EXDEV:
            return kErrorNotSameDevice;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ESPIPE:
            return ERROR_INVALID_FUNCTION;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case EFAULT:
            return ERROR_NOACCESS;
        case EIO:
        default:
            return kErrorGenFailure;
    }
}

}  // namespace host
