// The file each edit-mode movie was opened on, by device and inode.
#include "frame/MovieFile.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace kmm {
namespace {

// Maps each handle to the identity its file had when noted, so a later path is matched by file and
// not by spelling. Paths are resolved before the shared mutex is taken, so the lock covers only
// the map access.
struct FileIdentity {
    dev_t device;
    ino_t inode;
};

struct MovieFiles {
    std::mutex mutex;
    std::map<const MovieHandle*, FileIdentity> files;
};

MovieFiles& movieFiles() {
    static MovieFiles* files = new MovieFiles;  // outlives every handle freed at exit
    return *files;
}

// Follows symbolic links, so a link yields its target's identity; on a null path or failed stat,
// `identity` is left untouched.
bool identityOf(const char* path, FileIdentity& identity) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    identity = FileIdentity{st.st_dev, st.st_ino};
    return true;
}

}  // namespace

void rememberMovieFile(const MovieHandle* handle, const char* path) {
    FileIdentity identity{};
    const bool known = identityOf(path, identity);
    MovieFiles& table = movieFiles();
    std::lock_guard<std::mutex> guard(table.mutex);
    // A failed lookup erases the older entry, which would otherwise keep matching the previous
    // file.
    if (known)
        table.files[handle] = identity;
    else
        table.files.erase(handle);
}

void forgetMovieFile(const MovieHandle* handle) {
    MovieFiles& table = movieFiles();
    std::lock_guard<std::mutex> guard(table.mutex);
    table.files.erase(handle);
}

bool isMovieFile(const MovieHandle* handle, const char* path) {
    FileIdentity identity{};
    if (!identityOf(path, identity)) return false;
    MovieFiles& table = movieFiles();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto found = table.files.find(handle);
    // Inode numbers are unique only within one device, so both must agree.
    return found != table.files.end() && found->second.device == identity.device &&
           found->second.inode == identity.inode;
}

}  // namespace kmm
