// The temporary folder and unique temporary file names in it.
#include <fcntl.h>
#include <host/kernel.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ErrnoToError.h"

namespace {

// Gives up after this many names were taken in a row; with 32-bit numbers that only happens in
// a folder that refuses every name.
constexpr int kMaxAttempts = 10000;

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t processSeed() {
    static const uint64_t seed = [] {
        uint64_t value = 0;
        if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value))
            value = static_cast<uint64_t>(
                std::chrono::high_resolution_clock::now().time_since_epoch().count());
        return value;
    }();
    return seed;
}

// The platform uses 16-bit numbers (four hex digits); 65536 names are too few for many
// processes making temporary files at once, so ours are 32-bit and always eight hex digits
// (0x10000000 and up), mixing random bits, the process id and a counter. The exclusive create
// makes a collision a retry, never a shared name.
UINT nextNumber() {
    static std::atomic<uint64_t> counter{0};
    const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    const uint64_t pid = static_cast<uint64_t>(getpid());
    const uint64_t x = mix(processSeed() ^ (pid << 40) ^ mix(n));
    return 0x10000000u + static_cast<UINT>(x % 0xF0000000ull);
}

// Up to three characters of the prefix, never cutting a UTF-8 sequence.
std::string prefixPart(LPCSTR prefix) {
    std::string result;
    if (!prefix) return result;
    int characters = 0;
    for (const char* p = prefix; *p; ++p) {
        const bool starts = (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
        if (starts && ++characters > 3) break;
        result += *p;
    }
    return result;
}

std::string formName(const std::string& folder, const std::string& prefix, UINT number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%X", number);
    return folder + prefix + digits + ".tmp";
}

bool fitsMaxPath(const std::string& name) {
    if (name.size() + 1 > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

}  // namespace

extern "C" DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    const char* env = std::getenv("TMPDIR");
    std::string folder = env && *env ? env : "/tmp/";
    if (folder.back() != '/') folder += '/';
    const auto length = static_cast<DWORD>(folder.size());
    // Too small (or no buffer): the size needed, terminator included.
    if (!lpBuffer || nBufferLength <= length) return length + 1;
    std::memcpy(lpBuffer, folder.c_str(), folder.size() + 1);
    return length;
}

extern "C" UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                                 LPSTR lpTempFileName) {
    if (!lpPathName || !lpTempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = lpPathName;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string prefix = prefixPart(lpPrefixString);

    if (uUnique != 0) {
        // The caller's own number: only the name is formed, no file is made.
        std::string name = formName(folder, prefix, uUnique);
        if (!fitsMaxPath(name)) return 0;
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique;
    }

    if (!fitsMaxPath(formName(folder, prefix, 0xFFFFFFFFu))) return 0;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const UINT number = nextNumber();
        std::string name = formName(folder, prefix, number);
        int fd;
        do {
            fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            const int err = errno;
            SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : host::errorFromErrno(err));
            return 0;
        }
        // Owner only, whatever the umask says.
        fchmod(fd, 0600);
        close(fd);
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return number;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}
