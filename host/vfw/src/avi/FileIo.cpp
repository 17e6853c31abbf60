/*
 * Reads and writes files at explicit offsets, repeating system calls until the whole range is
 * moved, and helps replace a file by a newly written one. PosixFile owns a descriptor and
 * ShareLock a Win32 handle; moving either leaves the source empty, so one object closes it. For a
 * replacement, createSiblingTemp supplies an open file to fill and replaceWith gives it the
 * target's name. The contents must be synced before that, because replaceWith syncs only the
 * folder.
 */
#include "avi/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace host::vfw {

namespace {

// One system call moves at most this much.
constexpr size_t kMaxTransfer = size_t{1} << 30;
// The granularity at which zeros are left as holes.
constexpr uint64_t kHoleBlock = 4096;

// The tail shorter than a block is compared separately, and an empty range counts as zero.
bool allZero(const uint8_t* p, size_t n) {
    // Blocks of real data rarely begin with zeros, so this usually stops at once.
    static const uint8_t zeros[kHoleBlock] = {};
    while (n >= kHoleBlock) {
        if (std::memcmp(p, zeros, kHoleBlock) != 0) return false;
        p += kHoleBlock;
        n -= kHoleBlock;
    }
    return n == 0 || std::memcmp(p, zeros, n) == 0;
}

// "a.avi" gives ".", "/a.avi" gives "/" and "/v/a.avi" gives "/v".
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

PosixFile::PosixFile(PosixFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept {
    // Without this test, moving a file onto itself would close its descriptor.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void PosixFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Returns fewer bytes than asked only at the end of the file: 100 bytes at offset 950 of a
// 1000-byte file give 50. An error gives -1 even when earlier rounds read something.
int64_t PosixFile::readSomeAt(uint64_t offset, void* buffer, size_t size) const {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd_, out + done, std::min(size - done, kMaxTransfer),
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// A range that runs past the end of the file fails, though the buffer may already be partly
// filled.
bool PosixFile::readAt(uint64_t offset, void* buffer, size_t size) const {
    return readSomeAt(offset, buffer, size) == static_cast<int64_t>(size);
}

bool PosixFile::writeAt(uint64_t offset, const void* buffer, size_t size) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd_, in + done, std::min(size - done, kMaxTransfer),
                             static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write without progress counts as failure, or the loop could run forever.
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Blocks are aligned to file offsets, not to the buffer. For 10,000 bytes at offset 1000 with
// zeros from 4096 to 8192, it writes 1000 to 4096 and 8192 to 11,000. Skipped blocks must already
// read as zeros, so the range may not hold older data. A skipped block at the very end does not
// lengthen the file; a later write past it does.
bool PosixFile::writeSparseAt(uint64_t offset, const void* buffer, size_t size) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    const uint64_t end = offset + size;
    uint64_t pos = offset;
    // Runs of non-zero blocks go out in one write each.
    uint64_t runStart = offset;
    while (pos < end) {
        uint64_t blockEnd = std::min(end, (pos / kHoleBlock + 1) * kHoleBlock);
        bool whole = pos % kHoleBlock == 0 && blockEnd - pos == kHoleBlock;
        if (whole && allZero(in + (pos - offset), kHoleBlock)) {
            // The pending run goes out before the hole; after another zero block it is empty and
            // nothing is written.
            if (runStart < pos && !writeAt(runStart, in + (runStart - offset), pos - runStart))
                return false;
            runStart = blockEnd;
        }
        pos = blockEnd;
    }
    if (runStart < end) return writeAt(runStart, in + (runStart - offset), end - runStart);
    return true;
}

int64_t PosixFile::size() const {
    struct stat st;
    if (fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

bool PosixFile::truncate(uint64_t size) {
    return ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool PosixFile::sync() {
    return fsync(fd_) == 0;
}

ShareLock::ShareLock(ShareLock&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

ShareLock& ShareLock::operator=(ShareLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
}

// The lock already held is given up first, so a failed call leaves none. OPEN_EXISTING makes a
// missing file fail rather than be created.
bool ShareLock::acquire(const char* path, bool write, DWORD shareMode) {
    release();
    DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
    handle_ = CreateFileA(path, access, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    return held();
}

// Resetting the handle makes a second release do nothing.
void ShareLock::release() {
    if (held()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

DWORD shareModeFor(unsigned openMode) {
    // Only the sharing bits count: 0x22 masks to 0x20 and lets others read but not write.
    switch (openMode & 0x70) {
        case 0x10:  // OF_SHARE_EXCLUSIVE
            return 0;
        case 0x20:  // OF_SHARE_DENY_WRITE
            return FILE_SHARE_READ;
        case 0x30:  // OF_SHARE_DENY_READ
            return FILE_SHARE_WRITE;
        default:
            // Compatibility and deny-none share everything. Deleting is shared too: a rewrite
            // elsewhere replaces the name while this open keeps reading what it opened.
            return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    }
}

// The file is made beside the target so that the later rename stays within one file system. On
// failure `file` and `name` are left as they were.
bool createSiblingTemp(const std::string& target, PosixFile& file, std::string& name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::mt19937 random(device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = target + ".~";
        for (int i = 0; i < 8; ++i) candidate += letters[random() % (sizeof(letters) - 1)];
        // O_EXCL makes the check for an existing name and the creation one step, so two writers
        // can't get the same file.
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file = PosixFile(fd);
            name = candidate;
            return true;
        }
        // Only a name already taken is worth another try; other errors would come back.
        if (errno != EEXIST) return false;
    }
    return false;
}

bool replaceWith(const std::string& temp, const std::string& target) {
    // The rename swaps the name in one step, so a reader opening the target finds either the old
    // file or the new one.
    if (::rename(temp.c_str(), target.c_str()) != 0) return false;
    // The new name must survive a crash too.
    int dir = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename has already taken effect, so a failed folder sync is not reported.
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return true;
}

void copyPermissions(const std::string& path, PosixFile& file) {
    struct stat st;
    // The mask keeps the permission and set-id bits and drops the file type. If `path` can't be
    // examined, the file keeps the mode it was created with.
    if (stat(path.c_str(), &st) == 0) fchmod(file.fd(), st.st_mode & 07777);
}

}  // namespace host::vfw
