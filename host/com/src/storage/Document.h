// One open storage file: its element tree, the last committed tree (transacted mode) and the
// file it is written to. Every storage and stream object of the file holds the document and works
// under its lock.
#pragma once

#include <host/storage.h>

#include <memory>
#include <mutex>
#include <string>

#include "StorageFile.h"

namespace host::storage {

class Document {
  public:
    Document(std::string path, std::shared_ptr<Element> root, bool transacted, bool writable,
             bool deleteOnRelease);
    // A direct document with changes is written here; errors cannot be reported any more.
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    std::mutex lock;

    const std::string& path() const { return path_; }
    bool transacted() const { return transacted_; }
    const std::shared_ptr<Element>& root() const { return root_; }
    void changed() { dirty_ = true; }

    // Writes the tree (a new file beside the old one, then renamed over it); with the lock held.
    HRESULT commit();
    // Back to the last committed tree; objects opened before see STG_E_REVERTED. Lock held.
    void revert();

  private:
    std::string path_;
    std::shared_ptr<Element> root_;
    std::shared_ptr<Element> committed_;  // transacted only
    bool transacted_;
    bool writable_;
    bool deleteOnRelease_;
    bool dirty_ = false;
};

// Writes `bytes` as the file at `path`, atomically.
HRESULT writeFileAtomically(const std::string& path, const std::vector<BYTE>& bytes);

// Mode checks shared by the storage and stream objects.
inline bool canRead(DWORD mode) {
    return (mode & 3) == STGM_READ || (mode & 3) == STGM_READWRITE;
}
inline bool canWrite(DWORD mode) {
    return (mode & 3) == STGM_WRITE || (mode & 3) == STGM_READWRITE;
}
// STG_E_INVALIDFLAG for an access or share value that does not exist, or an unknown bit.
HRESULT checkMode(DWORD mode);

// A wide name as a string, or false for a null or over-long one.
bool wideName(const OLECHAR* name, std::u16string& out);
// A copy of the name in task memory (null when out of memory).
LPOLESTR taskString(const std::u16string& s);

// An IStream over a stream element.
HRESULT makeElementStream(std::shared_ptr<Document> doc, std::shared_ptr<Element> element,
                          DWORD mode, IStream** out);

}  // namespace host::storage
