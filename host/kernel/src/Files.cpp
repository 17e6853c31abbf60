// Files on Linux descriptors: CreateFileA's dispositions and sharing rules, synchronous reads and
// writes, the file pointer, sizes, deletion, renaming and attributes.
//
// Paths are UTF-8 Linux paths, taken as they are (a backslash is an ordinary character).
// Sharing between handles of this process is enforced the platform's way: every open file is
// listed under its (device, inode) with its access and share mode, and an open, delete or rename
// that the existing handles do not share fails with ERROR_SHARING_VIOLATION.
//
// A file whose permission bits allow nobody to write is the platform's read-only file: it cannot
// be opened for writing, truncated or deleted (ERROR_ACCESS_DENIED), whoever runs the program.
#include <fcntl.h>
#include <host/kernel.h>
#include <host/kobject.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ErrnoToError.h"

namespace {

constexpr DWORD kFileAttributeDirectory = 0x00000010;
constexpr DWORD kGenericAll = 0x10000000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One read or write call moves at most this much; larger requests loop.
constexpr size_t kMaxChunk = size_t{1} << 30;

struct FileKey {
    dev_t device;
    ino_t inode;
    bool operator<(const FileKey& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

FileKey keyOf(const struct stat& st) {
    return FileKey{st.st_dev, st.st_ino};
}

struct OpenMode {
    bool read;
    bool write;
    DWORD share;
};

// The open files of the process, by (device, inode), with how each handle opened them.
class ShareTable {
  public:
    std::mutex mutex;

    // Whether a new handle with `mode` may join the handles already open on `key`. A handle
    // without read or write access (one that only asks about the file) takes part on neither
    // side, as on the platform.
    bool compatibleLocked(const FileKey& key, const OpenMode& mode) const {
        if (!mode.read && !mode.write) return true;
        auto it = open_.find(key);
        if (it == open_.end()) return true;
        for (const OpenMode* other : it->second) {
            if (!other->read && !other->write) continue;
            if (mode.read && !(other->share & FILE_SHARE_READ)) return false;
            if (mode.write && !(other->share & FILE_SHARE_WRITE)) return false;
            if (other->read && !(mode.share & FILE_SHARE_READ)) return false;
            if (other->write && !(mode.share & FILE_SHARE_WRITE)) return false;
        }
        return true;
    }

    // Whether every handle open on `key` lets the file be deleted or renamed.
    bool deletableLocked(const FileKey& key) const {
        auto it = open_.find(key);
        if (it == open_.end()) return true;
        return std::all_of(it->second.begin(), it->second.end(), [](const OpenMode* m) {
            return (!m->read && !m->write) || (m->share & FILE_SHARE_DELETE);
        });
    }

    void addLocked(const FileKey& key, const OpenMode* mode) { open_[key].push_back(mode); }

    void remove(const FileKey& key, const OpenMode* mode) {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = open_.find(key);
        if (it == open_.end()) return;
        auto& modes = it->second;
        modes.erase(std::remove(modes.begin(), modes.end(), mode), modes.end());
        if (modes.empty()) open_.erase(it);
    }

  private:
    std::map<FileKey, std::vector<const OpenMode*>> open_;
};

ShareTable& shareTable() {
    // Never destroyed: handles may be closed from static destructors.
    static ShareTable* table = new ShareTable;
    return *table;
}

class FileObject : public host::KernelObject {
  public:
    FileObject(int fd, FileKey key, OpenMode mode, bool regular)
        : fd(fd), key(key), mode(mode), regular(regular) {}
    ~FileObject() override {
        if (registered) shareTable().remove(key, &mode);
        close(fd);
    }

    const int fd;
    const FileKey key;
    const OpenMode mode;
    const bool regular;
    bool registered = false;
    // Each read, write and seek runs whole, so that threads sharing a handle see the file
    // pointer move by whole requests.
    std::mutex io;
};

std::shared_ptr<FileObject> fileFor(HANDLE handle) {
    auto file = host::lookupHandleAs<FileObject>(handle);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

bool isReadOnlyFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && !(st.st_mode & 0222);
}

// ENOENT means a missing file when the folder exists and a missing path otherwise.
DWORD notFoundError(const char* path) {
    std::string text(path);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    auto slash = text.rfind('/');
    std::string parent = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : text.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

DWORD errorForPath(int err, const char* path) {
    return err == ENOENT ? notFoundError(path) : host::errorFromErrno(err);
}

// A null path is a bad argument; an empty one names nothing.
bool checkPath(LPCSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

struct Opened {
    int fd = -1;
    bool created = false;
};

// Opens without truncating: truncation waits until the sharing check has passed, so a refused
// open never destroys another handle's data.
bool openForDisposition(const char* path, int accessFlags, DWORD disposition, mode_t mode,
                        Opened& out, DWORD& error) {
    const int base = accessFlags | O_CLOEXEC | O_NOCTTY;
    if (disposition == CREATE_NEW) {
        out.fd = open(path, base | O_CREAT | O_EXCL, mode);
        out.created = out.fd >= 0;
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        out.fd = open(path, base);
    } else {
        // CREATE_ALWAYS and OPEN_ALWAYS must tell whether the file existed; retry when it comes
        // or goes between the two calls.
        for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
            out.fd = open(path, base | O_CREAT | O_EXCL, mode);
            if (out.fd >= 0) {
                out.created = true;
                break;
            }
            if (errno != EEXIST) break;
            out.fd = open(path, base);
            if (out.fd < 0 && errno != ENOENT) break;
        }
    }
    if (out.fd >= 0) return true;
    const int err = errno;
    // Creating in a folder that does not exist.
    if (err == ENOENT && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING)
        error = ERROR_PATH_NOT_FOUND;
    else
        error = errorForPath(err, path);
    return false;
}

// Runs `step(offset, chunk)` until `total` bytes are done, a step returns 0 or fails; EINTR
// repeats the step. Returns the bytes done and sets `err` to the errno of a failure.
template <class Step>
size_t transferLoop(size_t total, bool stopAfterData, Step step, int& err) {
    size_t done = 0;
    err = 0;
    while (done < total) {
        ssize_t n = step(done, std::min(total - done, kMaxChunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
        if (stopAfterData) break;
    }
    return done;
}

// Moves the file pointer to no further than `limit`; `error` is set on failure and the pointer
// is unchanged then.
bool seekFile(FileObject& file, int64_t distance, DWORD method, int64_t limit, int64_t& position,
              DWORD& error) {
    int64_t origin = 0;
    if (method == FILE_CURRENT) {
        off_t current = lseek(file.fd, 0, SEEK_CUR);
        if (current < 0) {
            error = host::errorFromErrno(errno);
            return false;
        }
        origin = current;
    } else if (method == FILE_END) {
        struct stat st;
        if (fstat(file.fd, &st) != 0) {
            error = host::errorFromErrno(errno);
            return false;
        }
        origin = st.st_size;
    } else if (method != FILE_BEGIN) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    int64_t target;
    if (__builtin_add_overflow(origin, distance, &target)) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (target < 0) {
        error = ERROR_NEGATIVE_SEEK;
        return false;
    }
    if (target > limit) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (lseek(file.fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        error = host::errorFromErrno(errno);
        return false;
    }
    position = target;
    return true;
}

}  // namespace

extern "C" HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                              DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                              HANDLE hTemplateFile) {
    if (!checkPath(lpFileName)) return INVALID_HANDLE_VALUE;
    const bool wantRead = dwDesiredAccess & (GENERIC_READ | kGenericAll);
    const bool wantWrite = dwDesiredAccess & (GENERIC_WRITE | kGenericAll);
    if ((dwShareMode & ~kShareAll) || dwCreationDisposition < CREATE_NEW ||
        dwCreationDisposition > TRUNCATE_EXISTING ||
        (dwCreationDisposition == TRUNCATE_EXISTING && !wantWrite)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool truncate =
        dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING;
    // Truncating needs a writable descriptor even for a read-only handle; the handle's own
    // access is checked by ReadFile and WriteFile.
    const bool fdWrite = wantWrite || truncate;
    int accessFlags = fdWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) accessFlags |= O_DSYNC;
    // Like any program, new files get 0666 less the umask; the read-only attribute takes write
    // permission away (the new handle itself may still write).
    const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    Opened opened;
    DWORD error = ERROR_SUCCESS;
    if (!openForDisposition(lpFileName, accessFlags, dwCreationDisposition, mode, opened, error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (fstat(opened.fd, &st) != 0) {
        error = host::errorFromErrno(errno);
        close(opened.fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // Folders are not files; an existing read-only file refuses writers.
    if (S_ISDIR(st.st_mode) || (!opened.created && fdWrite && isReadOnlyFile(st))) {
        close(opened.fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    std::shared_ptr<FileObject> file;
    try {
        file = std::make_shared<FileObject>(
            opened.fd, keyOf(st), OpenMode{wantRead, wantWrite, dwShareMode}, S_ISREG(st.st_mode));
    } catch (const std::bad_alloc&) {
        close(opened.fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    {
        ShareTable& table = shareTable();
        std::lock_guard<std::mutex> guard(table.mutex);
        // Truncation writes to the file, so it must be shared for writing as well.
        OpenMode asChecked{wantRead, wantWrite || (truncate && !opened.created), dwShareMode};
        if (!table.compatibleLocked(file->key, asChecked)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;  // `file` closes the descriptor
        }
        try {
            table.addLocked(file->key, &file->mode);
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return INVALID_HANDLE_VALUE;
        }
        file->registered = true;
    }
    if (truncate && !opened.created && ftruncate(file->fd, 0) != 0) {
        SetLastError(host::errorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = host::insertHandle(file);
    if (!handle) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return INVALID_HANDLE_VALUE;
    }
    if (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS)
        SetLastError(opened.created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return handle;
}

extern "C" BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                         LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    // Overlapped reads are not offered; a synchronous read must report its count.
    if (lpOverlapped || !lpNumberOfBytesRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpNumberOfBytesRead = 0;
    auto file = fileFor(hFile);
    if (!file) return FALSE;
    if (!file->mode.read) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!lpBuffer && nNumberOfBytesToRead) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    auto* out = static_cast<char*>(lpBuffer);
    int err;
    std::lock_guard<std::mutex> guard(file->io);
    // A regular file is read until the request is met or the end is reached; a pipe or device
    // gives what it has, as on the platform.
    size_t done = transferLoop(
        nNumberOfBytesToRead, !file->regular,
        [&](size_t offset, size_t chunk) { return read(file->fd, out + offset, chunk); }, err);
    *lpNumberOfBytesRead = static_cast<DWORD>(done);
    if (err) {
        SetLastError(err == EIO ? ERROR_READ_FAULT : host::errorFromErrno(err));
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                          LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpOverlapped || !lpNumberOfBytesWritten) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpNumberOfBytesWritten = 0;
    auto file = fileFor(hFile);
    if (!file) return FALSE;
    if (!file->mode.write) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!lpBuffer && nNumberOfBytesToWrite) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const auto* in = static_cast<const char*>(lpBuffer);
    int err;
    std::lock_guard<std::mutex> guard(file->io);
    size_t done = transferLoop(
        nNumberOfBytesToWrite, false,
        [&](size_t offset, size_t chunk) { return write(file->fd, in + offset, chunk); }, err);
    *lpNumberOfBytesWritten = static_cast<DWORD>(done);
    if (err || done < nNumberOfBytesToWrite) {
        // write() returning 0 for a regular file means no room was left.
        SetLastError(err == 0     ? ERROR_DISK_FULL
                     : err == EIO ? ERROR_WRITE_FAULT
                                  : host::errorFromErrno(err));
        return FALSE;
    }
    return TRUE;
}

extern "C" DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LPLONG lpDistanceToMoveHigh,
                                DWORD dwMoveMethod) {
    auto file = fileFor(hFile);
    if (!file) return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is a signed 32-bit value and the result must fit in 32
    // bits; with one, the two halves form a signed 64-bit distance.
    int64_t distance =
        lpDistanceToMoveHigh
            ? static_cast<int64_t>(
                  (static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                  static_cast<uint32_t>(lDistanceToMove))
            : static_cast<int64_t>(lDistanceToMove);
    std::lock_guard<std::mutex> guard(file->io);
    int64_t position = 0;
    DWORD error = ERROR_SUCCESS;
    const int64_t limit = lpDistanceToMoveHigh ? INT64_MAX : int64_t{0xFFFFFFFF};
    if (!seekFile(*file, distance, dwMoveMethod, limit, position, error)) {
        SetLastError(error);
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
    const auto low = static_cast<DWORD>(position & 0xFFFFFFFF);
    // The low part can look like the failure value; the caller tells them apart by the error.
    if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
    return low;
}

extern "C" BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                                 LARGE_INTEGER* lpNewFilePointer, DWORD dwMoveMethod) {
    auto file = fileFor(hFile);
    if (!file) return FALSE;
    std::lock_guard<std::mutex> guard(file->io);
    int64_t position = 0;
    DWORD error = ERROR_SUCCESS;
    if (!seekFile(*file, liDistanceToMove.QuadPart, dwMoveMethod, INT64_MAX, position, error)) {
        SetLastError(error);
        return FALSE;
    }
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
    return TRUE;
}

extern "C" DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto file = fileFor(hFile);
    if (!file) return INVALID_FILE_SIZE;
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        SetLastError(host::errorFromErrno(errno));
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    const auto low = static_cast<DWORD>(size & 0xFFFFFFFF);
    if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
    return low;
}

extern "C" BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
    auto file = fileFor(hFile);
    if (!file) return FALSE;
    if (!lpFileSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        SetLastError(host::errorFromErrno(errno));
        return FALSE;
    }
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

extern "C" BOOL SetEndOfFile(HANDLE hFile) {
    auto file = fileFor(hFile);
    if (!file) return FALSE;
    if (!file->mode.write) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(file->io);
    off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(file->fd, position) != 0) {
        SetLastError(host::errorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL FlushFileBuffers(HANDLE hFile) {
    auto file = fileFor(hFile);
    if (!file) return FALSE;
    if (!file->mode.write) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Devices that keep nothing to flush (EINVAL) count as flushed.
    if (fsync(file->fd) != 0 && errno != EINVAL) {
        SetLastError(errno == EIO ? ERROR_WRITE_FAULT : host::errorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL DeleteFileA(LPCSTR lpFileName) {
    if (!checkPath(lpFileName)) return FALSE;
    ShareTable& table = shareTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    struct stat st;
    if (lstat(lpFileName, &st) != 0) {
        SetLastError(errorForPath(errno, lpFileName));
        return FALSE;
    }
    if (S_ISDIR(st.st_mode) || isReadOnlyFile(st)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Removing a symbolic link leaves the file it names alone.
    if (!S_ISLNK(st.st_mode) && !table.deletableLocked(keyOf(st))) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (unlink(lpFileName) != 0) {
        SetLastError(errorForPath(errno, lpFileName));
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    if (!checkPath(lpExistingFileName) || !checkPath(lpNewFileName)) return FALSE;
    if (dwFlags & ~MOVEFILE_REPLACE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool replace = dwFlags & MOVEFILE_REPLACE_EXISTING;
    ShareTable& table = shareTable();
    std::lock_guard<std::mutex> guard(table.mutex);
    struct stat source;
    if (lstat(lpExistingFileName, &source) != 0) {
        SetLastError(errorForPath(errno, lpExistingFileName));
        return FALSE;
    }
    if (!S_ISLNK(source.st_mode) && !table.deletableLocked(keyOf(source))) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    struct stat target;
    if (lstat(lpNewFileName, &target) == 0) {
        const bool same = target.st_dev == source.st_dev && target.st_ino == source.st_ino;
        if (!same) {
            if (!replace) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return FALSE;
            }
            if (S_ISDIR(target.st_mode) || isReadOnlyFile(target)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            if (!S_ISLNK(target.st_mode) && !table.deletableLocked(keyOf(target))) {
                SetLastError(ERROR_SHARING_VIOLATION);
                return FALSE;
            }
        }
    }
    int result;
    if (replace) {
        result = rename(lpExistingFileName, lpNewFileName);
    } else {
        // Without replacing, a file that appears at the new name in the meantime is kept.
        result = renameat2(AT_FDCWD, lpExistingFileName, AT_FDCWD, lpNewFileName, RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL) {
            // The file system cannot do that; the check above has to do.
            result = rename(lpExistingFileName, lpNewFileName);
        }
    }
    if (result != 0) {
        const int err = errno;
        if (err == EEXIST)
            SetLastError(ERROR_ALREADY_EXISTS);
        else if (err == ENOENT)
            SetLastError(ERROR_PATH_NOT_FOUND);  // the source was there: the new folder is not
        else if (err == ENOTEMPTY)
            SetLastError(ERROR_ACCESS_DENIED);
        else
            SetLastError(host::errorFromErrno(err));
        return FALSE;
    }
    return TRUE;
}

extern "C" DWORD GetFileAttributesA(LPCSTR lpFileName) {
    if (!checkPath(lpFileName)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(lpFileName, &st) != 0) {
        SetLastError(errorForPath(errno, lpFileName));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode)) return kFileAttributeDirectory;
    return isReadOnlyFile(st) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}
