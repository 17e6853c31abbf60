// The open document and the atomic replacement of its file.
#include "Document.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <host/com.h>

namespace host::storage {

namespace {

// Holds a document's element tree in memory and writes it back as a whole file. Commit serializes
// the tree, writes it to a temporary file and renames that over the old one, so a failed write
// leaves the old file in place. In transacted mode a second tree, committed_, keeps the last
// written state for revert to copy back. The storage and stream objects change the tree directly
// and report it through changed(), which sets the flag the destructor looks at. The helpers at the
// end check modes and convert names for those objects.
HRESULT fromErrno(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return STG_E_MEDIUMFULL;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return STG_E_ACCESSDENIED;
        case ENOENT:
        case ENOTDIR:
            return STG_E_PATHNOTFOUND;
        case ENOMEM:
            return STG_E_INSUFFICIENTMEMORY;
        default:
            return STG_E_WRITEFAULT;
    }
}

}  // namespace

Document::Document(std::string path, std::shared_ptr<Element> root, bool transacted, bool writable,
                   bool deleteOnRelease)
    : path_(std::move(path)),
      root_(std::move(root)),
      transacted_(transacted),
      writable_(writable),
      deleteOnRelease_(deleteOnRelease) {
    // The snapshot must be a deep copy, since edits are made in place in root_ and would otherwise
    // change both trees.
    if (transacted_) committed_ = deepCopy(*root_);
}

Document::~Document() {
    if (deleteOnRelease_) {
        ::unlink(path_.c_str());
        return;
    }
    // Uncommitted changes of a transacted document are dropped here. The catch below matters
    // because an exception leaving a destructor ends the process.
    if (!transacted_ && writable_ && dirty_) {
        try {
            writeFileAtomically(path_, serialize(*root_));
        } catch (const std::bad_alloc&) {
        }
    }
}

HRESULT Document::commit() {
    if (!writable_) return S_OK;  // nothing can have changed
    HRESULT hr;
    try {
        hr = writeFileAtomically(path_, serialize(*root_));
        // The snapshot is renewed after the file is written, so a failed write leaves revert with
        // the earlier tree.
        if (SUCCEEDED(hr) && transacted_) committed_ = deepCopy(*root_);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    if (SUCCEEDED(hr)) dirty_ = false;
    return hr;
}

void Document::revert() {
    if (!transacted_) return;  // direct changes are already the document
    // Copying comes first: if it runs out of memory, the current tree is still whole. A copy is
    // used, not committed_ itself, so that a later revert still has an unedited tree.
    std::shared_ptr<Element> fresh = deepCopy(*committed_);
    // Objects still open on old elements keep them in memory; the mark is what makes their calls
    // fail.
    markRemoved(*root_);
    root_ = std::move(fresh);
    dirty_ = false;
}

HRESULT writeFileAtomically(const std::string& path, const std::vector<BYTE>& bytes) {
    // The new file goes beside the old one so that the rename stays on one file system.
    std::string temp = path + ".XXXXXX";
    // mkstemp fills in the X characters in place, so temp holds the real name from here on.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return fromErrno(errno);
    // mkstemp makes a file private to its owner, so the old file's permission bits are carried
    // over, or 0644 is used when there is no old file.
    struct stat old;
    ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a full disk; looping on it might never end.
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temp.c_str());
            return fromErrno(error);
        }
        done += static_cast<size_t>(n);
    }
    // The data is forced to disk before the rename, so the final name does not come to stand for
    // contents that were never stored.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fromErrno(error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // errno is saved first because unlink may overwrite it.
        const int error = errno;
        ::unlink(temp.c_str());
        return fromErrno(error);
    }
    return S_OK;
}

HRESULT checkMode(DWORD mode) {
    constexpr DWORD known = 3 | 0x70 | STGM_TRANSACTED | STGM_SIMPLE | STGM_PRIORITY |
                            STGM_DELETEONRELEASE | STGM_NOSCRATCH | STGM_CREATE | STGM_CONVERT |
                            STGM_NOSNAPSHOT;
    if (mode & ~known) return STG_E_INVALIDFLAG;
    if ((mode & 3) == 3) return STG_E_INVALIDFLAG;
    const DWORD share = mode & 0x70;
    // The mask above lets through values such as 0x50 that name no share mode; they are refused
    // here. Zero is accepted.
    if (share != 0 && share != STGM_SHARE_DENY_NONE && share != STGM_SHARE_DENY_READ &&
        share != STGM_SHARE_DENY_WRITE && share != STGM_SHARE_EXCLUSIVE)
        return STG_E_INVALIDFLAG;
    // Converting another format, and creating and converting at once, are not offered.
    if (mode & STGM_CONVERT) return STG_E_INVALIDFLAG;
    return S_OK;
}

bool wideName(const OLECHAR* name, std::u16string& out) {
    if (!name) return false;
    out.clear();
    for (size_t i = 0; name[i]; ++i) {
        // The limit stops a scan over text with no terminator: 4097 characters still pass, 4098 do
        // not. On failure out holds the part read so far.
        if (i > 4096) return false;
        out.push_back(name[i]);
    }
    return true;
}

LPOLESTR taskString(const std::u16string& s) {
    // An empty name still gets a block with its terminator, so null means just that memory ran
    // out. The caller frees the result with CoTaskMemFree.
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
    if (!p) return nullptr;
    std::memcpy(p, s.data(), s.size() * sizeof(OLECHAR));
    p[s.size()] = 0;
    return p;
}

}  // namespace host::storage
