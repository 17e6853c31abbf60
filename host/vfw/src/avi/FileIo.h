// The files under an AVI file: a descriptor with 64-bit positioned reads and writes, the share
// lock the platform's open modes ask for, and the temporary file beside a target that replaces
// it once complete.
#pragma once

#include <host/kernel.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace host::vfw {

// Where the bytes of a file being written go: the file itself, or a writer downstream that owns
// it.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Writes all of `size` bytes at `offset`.
    virtual bool writeAt(uint64_t offset, const void* buffer, size_t size) = 0;
    // The same, for a region never written before: zeros may be left as holes.
    virtual bool writeSparseAt(uint64_t offset, const void* buffer, size_t size) = 0;
};

class PosixFile final : public ByteSink {
  public:
    PosixFile() = default;
    explicit PosixFile(int fd) : fd_(fd) {}
    PosixFile(PosixFile&& other) noexcept;
    PosixFile& operator=(PosixFile&& other) noexcept;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;
    ~PosixFile() override { close(); }

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

    // Reads exactly `size` bytes at `offset`; false on an error or when the file ends first.
    bool readAt(uint64_t offset, void* buffer, size_t size) const;
    // Reads up to `size` bytes; returns the count, or -1 on an error.
    int64_t readSomeAt(uint64_t offset, void* buffer, size_t size) const;
    // Writes all of `size` bytes at `offset`.
    bool writeAt(uint64_t offset, const void* buffer, size_t size) override;
    // Like writeAt, but leaves file-system blocks that would hold only zeros unwritten, so that
    // runs of zeros in data appended past the end become holes. Only for regions never written.
    bool writeSparseAt(uint64_t offset, const void* buffer, size_t size) override;
    // The size in bytes, or -1.
    int64_t size() const;
    bool truncate(uint64_t size);
    bool sync();

  private:
    int fd_ = -1;
};

// A kernel file handle held only for its access and share mode, so that opens elsewhere in the
// process meet the same sharing rules as on the platform.
class ShareLock {
  public:
    ShareLock() = default;
    ShareLock(ShareLock&& other) noexcept;
    ShareLock& operator=(ShareLock&& other) noexcept;
    ShareLock(const ShareLock&) = delete;
    ShareLock& operator=(const ShareLock&) = delete;
    ~ShareLock() { release(); }

    // Opens an existing file; on failure GetLastError tells why.
    bool acquire(const char* path, bool write, DWORD shareMode);
    void release();
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The kernel share mode for the OF_SHARE_* bits of an open mode.
DWORD shareModeFor(unsigned openMode);

// Creates a new, empty file in the folder of `target` with a name of its own, open for reading
// and writing. Returns false when none can be made (the folder is missing or not writable).
bool createSiblingTemp(const std::string& target, PosixFile& file, std::string& name);

// Puts `temp` in the place of `target` in one step and makes the change durable.
bool replaceWith(const std::string& temp, const std::string& target);

// Gives `file` the permission bits of the file at `path`, when there is one.
void copyPermissions(const std::string& path, PosixFile& file);

}  // namespace host::vfw
