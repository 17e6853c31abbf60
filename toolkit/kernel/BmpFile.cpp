// BMP files: a BITMAPFILEHEADER and a packed DIB.
#include <errno.h>
#include <fcntl.h>
#include <krkrn10n.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BitmapStorage.h"
#include "PackedDib.h"

namespace {

constexpr WORD kBmpSignature = 0x4D42;  // "BM"
// A BMP the kernel can read holds one image of at most kMaxImageBytes plus headers.
constexpr long kMaxFileBytes = static_cast<long>(kr::kMaxImageBytes) + 0x10000;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A new file beside `path`, made by open() so it gets what any new file gets there (0666 less
// the umask, default ACLs) without touching the process's umask; -1 when none can be made.
int createTemporaryBeside(const std::string& path, std::string& name) {
    static std::atomic<unsigned> counter{0};
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + ".krbmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A target that exists and is no regular file (a device, a pipe) is written in place: there is
// no old picture to keep, and renaming over it would replace the device itself.
int32_t writeInPlace(const char* target, const std::vector<uint8_t>& bytes) {
    int fd = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return KR_FILE_OPEN;
    bool written = writeAll(fd, bytes);
    if (close(fd) != 0) written = false;
    return written ? KR_OK : KR_FILE_WRITE;
}

// Writes `bytes` to `target` without ever leaving it half written: the bytes go to a temporary
// file in the target's folder (one file system, so the rename is atomic), which replaces the
// target only once it is complete on disk. A failure leaves the old file as it was and no
// temporary behind. A symbolic link stays a link: the file it names is the one replaced.
int32_t replaceFile(const char* target, const std::vector<uint8_t>& bytes) {
    struct stat existing;
    bool exists = stat(target, &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return writeInPlace(target, bytes);
    std::string path = target;
    struct stat link;
    if (exists && lstat(target, &link) == 0 && S_ISLNK(link.st_mode)) {
        std::unique_ptr<char, decltype(&free)> resolved(realpath(target, nullptr), &free);
        if (!resolved) return KR_FILE_OPEN;
        path = resolved.get();
    }
    // Renaming over a file needs only the folder's permission; a picture the caller may not
    // write is refused, as writing it in place would be.
    if (exists && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return KR_FILE_OPEN;
    std::string temporary;
    int fd = createTemporaryBeside(path, temporary);
    if (fd < 0) return KR_FILE_OPEN;
    // A picture saved over another keeps that file's owner where the caller may give it (root
    // may; others only their own groups, so a refusal is not an error) and its mode.
    if (exists && fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // Not the caller's to give: the new picture stays the caller's.
    }
    bool written = (!exists || fchmod(fd, existing.st_mode & 07777) == 0) && writeAll(fd, bytes) &&
                   fsync(fd) == 0;  // a full disk may show only at the flush
    if (close(fd) != 0) written = false;
    if (written && rename(temporary.c_str(), path.c_str()) == 0) return KR_OK;
    unlink(temporary.c_str());
    return KR_FILE_WRITE;
}

}  // namespace

extern "C" int32_t KrBitmapLoadBmp(KrBitmap* bitmap, const char* fileName) {
    if (bitmap == nullptr || fileName == nullptr) return KR_INVALID_PARAM;
    File file(fopen(fileName, "rb"));
    if (!file) return KR_FILE_OPEN;
    struct stat status;
    if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) return KR_FILE_OPEN;
    if (fseek(file.get(), 0, SEEK_END) != 0) return KR_FILE_READ;
    long size = ftell(file.get());
    if (size < 0 || fseek(file.get(), 0, SEEK_SET) != 0) return KR_FILE_READ;
    if (size < static_cast<long>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)) ||
        size > kMaxFileBytes)
        return KR_BAD_FORMAT;
    std::vector<uint8_t> data;
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return KR_NO_MEMORY;
    }
    if (fread(data.data(), 1, data.size(), file.get()) != data.size()) return KR_FILE_READ;

    BITMAPFILEHEADER fileHeader;
    memcpy(&fileHeader, data.data(), sizeof fileHeader);
    if (fileHeader.bfType != kBmpSignature) return KR_BAD_FORMAT;
    const uint8_t* dib = data.data() + sizeof fileHeader;
    size_t dibBytes = data.size() - sizeof fileHeader;
    // Some writers leave bfOffBits 0; the bits then follow the colour table.
    if (fileHeader.bfOffBits == 0) return kr::readDib(*bitmap, dib, dibBytes, nullptr, 0);
    if (fileHeader.bfOffBits < sizeof fileHeader + sizeof(BITMAPINFOHEADER) ||
        fileHeader.bfOffBits > data.size())
        return KR_BAD_FORMAT;
    return kr::readDib(*bitmap, dib, dibBytes, data.data() + fileHeader.bfOffBits,
                       data.size() - fileHeader.bfOffBits);
}

extern "C" int32_t KrBitmapSaveBmp(const KrBitmap* bitmap, const char* fileName) {
    if (!kr::holdsImage(bitmap) || fileName == nullptr) return KR_INVALID_PARAM;
    std::vector<uint8_t> data;
    size_t dibBytes = kr::dibSize(*bitmap);
    try {
        data.resize(sizeof(BITMAPFILEHEADER) + dibBytes);
    } catch (const std::bad_alloc&) {
        return KR_NO_MEMORY;
    }
    BITMAPFILEHEADER fileHeader{};
    fileHeader.bfType = kBmpSignature;
    fileHeader.bfSize = static_cast<DWORD>(data.size());
    fileHeader.bfOffBits = static_cast<DWORD>(sizeof fileHeader + sizeof(BITMAPINFOHEADER) +
                                              kr::dibColourTableBytes(*bitmap));
    memcpy(data.data(), &fileHeader, sizeof fileHeader);
    kr::writeDib(*bitmap, data.data() + sizeof fileHeader, true);

    try {
        return replaceFile(fileName, data);
    } catch (const std::bad_alloc&) {
        return KR_NO_MEMORY;
    }
}
