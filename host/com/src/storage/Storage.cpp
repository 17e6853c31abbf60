// Storages: IStorage over an element of an open document, its element enumerator, and the
// functions that create, open and recognise storage files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <host/kernel.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "ComObject.h"
#include "Document.h"

namespace host::storage {
namespace {

// Serves storage files as trees of elements in memory. StgCreateDocfile starts an empty tree and
// StgOpenStorage reads and parses a file into one; both wrap it in a Document and return a root
// StorageObject. Sub-storages and streams opened from there share that Document, whose mutex
// guards the tree, so helpers such as find, putChild and touch expect it to be held. The mutex is
// not recursive: work between two storages copies under the source's lock, lets go, then inserts
// under the destination's. Later changes reach the disk through the root's Commit or a direct
// document's destructor.
HRESULT openErrno(int error) {
    switch (error) {
        case ENOENT:
            return STG_E_FILENOTFOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
            return STG_E_PATHNOTFOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return STG_E_ACCESSDENIED;
        case EMFILE:
        case ENFILE:
            return STG_E_TOOMANYOPENFILES;
        case ENOMEM:
            return STG_E_INSUFFICIENTMEMORY;
        default:
            return STG_E_READFAULT;
    }
}

// Searches the tree depth first, comparing addresses and not names. An element counts as within
// itself, which is what MoveElementTo needs to refuse moving a storage into itself.
bool isWithin(const Element& ancestor, const Element* e) {
    if (&ancestor == e) return true;
    for (const auto& child : ancestor.children)
        if (isWithin(*child, e)) return true;
    return false;
}

// The names and records an enumerator hands out, taken when it was made.
struct ElementRecord {
    std::u16string name;
    // Its pwcsName stays null in the record; the name is kept in the string beside it, and each
    // caller gets a copy of its own.
    STATSTG stat;
};

ElementRecord recordOf(const Element& e) {
    // The empty braces zero the whole STATSTG, so the fields not set below, the name pointer and
    // mode among them, are null or zero.
    ElementRecord r{e.name, {}};
    r.stat.type = e.type;
    r.stat.cbSize.QuadPart = e.data.size();
    r.stat.mtime = toFileTime(e.mtime);
    r.stat.ctime = toFileTime(e.ctime);
    r.stat.atime = r.stat.mtime;
    r.stat.clsid = e.clsid;
    r.stat.grfStateBits = e.stateBits;
    return r;
}

// Walks a fixed list of records made by EnumElements, so adding or destroying elements meanwhile
// neither shifts nor invalidates it. It needs neither the document nor its lock; its own mutex
// guards just the position. Clones share the list, which is const, and have separate positions.
class ElementEnum final : public com::ComObject<IEnumSTATSTG, IID_IEnumSTATSTG> {
  public:
    ElementEnum(std::shared_ptr<const std::vector<ElementRecord>> records, size_t next)
        : records_(std::move(records)), next_(next) {}

    STDMETHODIMP Next(ULONG celt, STATSTG* rgelt, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!rgelt) return STG_E_INVALIDPOINTER;
        // A caller that asks for several records must be able to learn how many were filled in.
        if (celt > 1 && !fetched) return STG_E_INVALIDPARAMETER;
        std::lock_guard guard(lock_);
        ULONG n = 0;
        while (n < celt && next_ < records_->size()) {
            const ElementRecord& r = (*records_)[next_];
            rgelt[n] = r.stat;
            // Each record handed out gets a fresh task memory name, which the caller frees.
            rgelt[n].pwcsName = taskString(r.name);
            if (!rgelt[n].pwcsName) {
                // The caller is told that nothing was fetched, so the names already given out in
                // this call must be freed here.
                for (ULONG i = 0; i < n; ++i) CoTaskMemFree(rgelt[i].pwcsName);
                return STG_E_INSUFFICIENTMEMORY;
            }
            ++n;
            ++next_;
        }
        if (fetched) *fetched = n;
        // S_FALSE means fewer than asked for. With 5 records and requests of 3, the first call
        // gives 3 and S_OK, the second 2 and S_FALSE.
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override {
        std::lock_guard guard(lock_);
        const size_t left = records_->size() - next_;
        // The step is cut to what is left, so the position never passes the end and the
        // subtraction above cannot wrap. Skipping 3 with 2 left goes to the end and returns
        // S_FALSE.
        next_ += std::min<size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        std::lock_guard guard(lock_);
        // Starts over on the same records; the storage is not read again.
        next_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumSTATSTG** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        std::lock_guard guard(lock_);
        *out = new (std::nothrow) ElementEnum(records_, next_);
        return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
    }

  private:
    std::shared_ptr<const std::vector<ElementRecord>> records_;
    std::mutex lock_;
    size_t next_;
};

// A storage: the document's root (which follows the document through a revert) or one of its
// sub-storages. Commit and Revert act on the document as a whole from its root; a sub-storage's
// changes belong to the root's transaction, so its own Commit and Revert have nothing to do.
class StorageObject final : public com::ComObject<IStorage, IID_IStorage> {
  public:
    // A null element makes this object the root. Holding the document keeps the tree alive for as
    // long as any storage or stream on it is open.
    StorageObject(std::shared_ptr<Document> doc, std::shared_ptr<Element> element, DWORD mode)
        : doc_(std::move(doc)), element_(std::move(element)), mode_(mode) {}

    STDMETHODIMP CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD,
                              IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::shared_ptr<Element> e;
        // The element is put into the tree under the lock, which createElement has released by the
        // time the stream object is made.
        HRESULT hr = createElement(name, mode, STGTY_STREAM, e);
        if (FAILED(hr)) return hr;
        return makeElementStream(doc_, std::move(e), mode, out);
    }

    STDMETHODIMP OpenStream(const OLECHAR* name, void*, DWORD mode, DWORD, IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::shared_ptr<Element> e;
        // The element found is shared, not copied, so two streams opened on one name work on the
        // same bytes.
        HRESULT hr = openElement(name, mode, STGTY_STREAM, e);
        if (FAILED(hr)) return hr;
        return makeElementStream(doc_, std::move(e), mode, out);
    }

    STDMETHODIMP CreateStorage(const OLECHAR* name, DWORD mode, DWORD, DWORD,
                               IStorage** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        std::shared_ptr<Element> e;
        // As for streams, the element goes into the parent's tree first; the new object then
        // refers to it and uses the mode given here for its own checks.
        HRESULT hr = createElement(name, mode, STGTY_STORAGE, e);
        if (FAILED(hr)) return hr;
        *out = new (std::nothrow) StorageObject(doc_, std::move(e), mode);
        return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
    }

    STDMETHODIMP OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                             DWORD, IStorage** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        // Reopening from a priority storage and excluding elements are not offered.
        if (priority || exclude) return STG_E_INVALIDFUNCTION;
        std::shared_ptr<Element> e;
        // A stream of this name is reported as not found, since the type must match too.
        HRESULT hr = openElement(name, mode, STGTY_STORAGE, e);
        if (FAILED(hr)) return hr;
        *out = new (std::nothrow) StorageObject(doc_, std::move(e), mode);
        return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
    }

    // Elements of the same name in the destination are replaced.
    STDMETHODIMP CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,
                        IStorage* pstgDest) override {
        if (!pstgDest || (ciidExclude && !rgiidExclude)) return STG_E_INVALIDPOINTER;
        // The cast is needed because insert is private to this class and works on its elements
        // directly.
        auto* dest = dynamic_cast<StorageObject*>(pstgDest);
        if (!dest) return STG_E_INVALIDPARAMETER;  // only storages of this host
        bool skipStreams = false, skipStorages = false;
        for (DWORD i = 0; i < ciidExclude; ++i) {
            // The two interface ids leave out whole kinds of element: IID_IStream the streams,
            // IID_IStorage the sub-storages. Other ids have no effect.
            if (IsEqualIID(rgiidExclude[i], IID_IStream)) skipStreams = true;
            if (IsEqualIID(rgiidExclude[i], IID_IStorage)) skipStorages = true;
        }
        std::vector<std::shared_ptr<Element>> copies;
        try {
            std::lock_guard guard(doc_->lock);
            if (removed()) return STG_E_REVERTED;
            if (!canRead(mode_)) return STG_E_ACCESSDENIED;
            for (const auto& child : element()->children) {
                // The conditional picks the flag that fits the child's kind, and the child is
                // passed over when that flag is set.
                if (child->type == STGTY_STREAM ? skipStreams : skipStorages) continue;
                if (excluded(snbExclude, child->name)) continue;
                // Deep copies make the result independent of the source. As they are complete
                // before anything is inserted, copying a storage into one of its own children ends
                // normally.
                copies.push_back(deepCopy(*child));
            }
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        // The source's lock is released by now. The destination may belong to the same document,
        // where locking again would hang, and with two documents no thread holds both locks, so
        // copies in opposite directions cannot block each other.
        return dest->insert(std::move(copies));
    }

    STDMETHODIMP MoveElementTo(const OLECHAR* name, IStorage* pstgDest, const OLECHAR* newName,
                               DWORD flags) override {
        std::u16string from, to;
        // Null arguments are told apart from bad names before either name is converted.
        if (!name || !newName || !pstgDest) return STG_E_INVALIDPOINTER;
        if (!wideName(name, from) || !wideName(newName, to) || !validName(to))
            return STG_E_INVALIDNAME;
        if (flags != STGMOVE_MOVE && flags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
        auto* dest = dynamic_cast<StorageObject*>(pstgDest);
        if (!dest) return STG_E_INVALIDPARAMETER;
        std::shared_ptr<Element> copy;
        try {
            std::lock_guard guard(doc_->lock);
            if (removed()) return STG_E_REVERTED;
            // A move needs write access here because it ends by destroying the source element.
            if (flags == STGMOVE_MOVE && !canWrite(mode_)) return STG_E_ACCESSDENIED;
            std::shared_ptr<Element> source = find(from);
            if (!source) return STG_E_FILENOTFOUND;
            // Into itself the element would vanish with its source.
            if (dest->doc_ == doc_ && isWithin(*source, dest->element().get()))
                return STG_E_ACCESSDENIED;
            // The whole subtree is copied and just the copy gets the new name, so the source is
            // unchanged if a later step fails.
            copy = deepCopy(*source);
            copy->name = to;
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        // Insertion locks the destination's document, so it comes after the block above has
        // released this one. An element there with the new name is replaced.
        HRESULT hr = dest->insert({copy});
        if (FAILED(hr) || flags == STGMOVE_COPY) return hr;
        // The source goes after its copy is in place. Objects still open on it then report
        // STG_E_REVERTED; they do not follow the element to its new place.
        return DestroyElement(name);
    }

    STDMETHODIMP Commit(DWORD) override {
        std::lock_guard guard(doc_->lock);
        if (removed()) return STG_E_REVERTED;
        // For a sub-storage or a read-only root this succeeds without writing anything.
        if (!isRoot() || !canWrite(mode_)) return S_OK;
        return doc_->commit();
    }

    STDMETHODIMP Revert() override {
        std::lock_guard guard(doc_->lock);
        if (removed()) return STG_E_REVERTED;
        // In transacted mode this swaps the document's tree. Root objects carry on with the new
        // one, while sub-storages and streams opened earlier return STG_E_REVERTED and must be
        // opened again.
        if (isRoot()) doc_->revert();
        return S_OK;
    }

    STDMETHODIMP EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        *out = nullptr;
        try {
            // The records are gathered under the lock and the enumerator is made after it is
            // released. The plain new is inside the try, so its failure is reported like that of
            // the list.
            auto records = std::make_shared<std::vector<ElementRecord>>();
            {
                std::lock_guard guard(doc_->lock);
                if (removed()) return STG_E_REVERTED;
                if (!canRead(mode_)) return STG_E_ACCESSDENIED;
                for (const auto& child : element()->children) records->push_back(recordOf(*child));
            }
            *out = new ElementEnum(std::move(records), 0);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        return S_OK;
    }

    STDMETHODIMP DestroyElement(const OLECHAR* name) override {
        std::u16string n;
        if (!name) return STG_E_INVALIDPOINTER;
        if (!wideName(name, n)) return STG_E_INVALIDNAME;
        std::lock_guard guard(doc_->lock);
        if (removed()) return STG_E_REVERTED;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        auto& children = element()->children;
        for (auto it = children.begin(); it != children.end(); ++it) {
            if (!sameName((*it)->name, n)) continue;
            // Open objects share ownership of the element, so erasing it does not free it under
            // them; the mark makes their next call fail.
            markRemoved(**it);
            // Erasing invalidates the iterators, so the loop must end here and not go on to the
            // next child.
            children.erase(it);
            touch();
            return S_OK;
        }
        return STG_E_FILENOTFOUND;
    }

    STDMETHODIMP RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
        std::u16string from, to;
        if (!oldName || !newName) return STG_E_INVALIDPOINTER;
        if (!wideName(oldName, from) || !wideName(newName, to) || !validName(to))
            return STG_E_INVALIDNAME;
        std::lock_guard guard(doc_->lock);
        if (removed()) return STG_E_REVERTED;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        std::shared_ptr<Element> e = find(from);
        if (!e) return STG_E_FILENOTFOUND;
        std::shared_ptr<Element> other = find(to);
        // A match with the element itself is no conflict, so a new name that sameName treats as
        // equal to the old one is allowed.
        if (other && other != e) return STG_E_FILEALREADYEXISTS;
        // The element object stays the same, so streams and storages open on it go on working
        // under the new name.
        e->name = to;
        touch();
        return S_OK;
    }

    STDMETHODIMP SetElementTimes(const OLECHAR* name, const FILETIME* ctime, const FILETIME*,
                                 const FILETIME* mtime) override {
        std::lock_guard guard(doc_->lock);
        if (removed()) return STG_E_REVERTED;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        // A null name means the storage itself; otherwise the named child is looked up below.
        std::shared_ptr<Element> e = element();
        if (name) {
            std::u16string n;
            if (!wideName(name, n)) return STG_E_INVALIDNAME;
            e = find(n);
            if (!e) return STG_E_FILENOTFOUND;
        }
        // Joins the two 32-bit halves into one number: high 1 and low 5 give 4294967301. The cast
        // comes before the shift, which would otherwise lose the high half.
        auto value = [](const FILETIME* t) {
            return (uint64_t(t->dwHighDateTime) << 32) | t->dwLowDateTime;
        };
        // A null time leaves the stored one as it is. The access time argument is ignored, as
        // elements do not keep one.
        if (ctime) e->ctime = value(ctime);
        if (mtime) e->mtime = value(mtime);
        // touch() is not used here: it would overwrite a modification time just set on the storage
        // itself.
        doc_->changed();
        return S_OK;
    }

    STDMETHODIMP SetClass(REFCLSID clsid) override {
        std::lock_guard guard(doc_->lock);
        if (removed()) return STG_E_REVERTED;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        // The document is marked as changed, but the storage's modification time stays as it was.
        element()->clsid = clsid;
        doc_->changed();
        return S_OK;
    }

    STDMETHODIMP SetStateBits(DWORD bits, DWORD mask) override {
        std::lock_guard guard(doc_->lock);
        if (removed()) return STG_E_REVERTED;
        if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
        auto e = element();
        // Bits outside the mask keep their value. With 0x0C stored, bits 0x03 and mask 0x05, 0x08
        // is kept and 0x01 comes in, giving 0x09.
        e->stateBits = (e->stateBits & ~mask) | (bits & mask);
        doc_->changed();
        return S_OK;
    }

    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        if (flags & ~DWORD(STATFLAG_NONAME | STATFLAG_NOOPEN)) return STG_E_INVALIDFLAG;
        std::lock_guard guard(doc_->lock);
        if (removed()) return STG_E_REVERTED;
        // The record has a null name, so with STATFLAG_NONAME the caller gets null and has nothing
        // to free.
        ElementRecord r = recordOf(*element());
        *stat = r.stat;
        // The mode belongs to this open object and not to the element, so the record does not have
        // it.
        stat->grfMode = mode_;
        if (!(flags & STATFLAG_NONAME)) {
            // The root is named by its file.
            std::u16string name = isRoot() ? widePath(doc_->path()) : r.name;
            stat->pwcsName = taskString(name);
            if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
        }
        return S_OK;
    }

  private:
    bool isRoot() const { return !element_; }
    // The root is fetched from the document on each call and must not be cached, since a revert
    // replaces it. Call with the lock held.
    std::shared_ptr<Element> element() const { return element_ ? element_ : doc_->root(); }
    // Always false for a root object, which is why it survives a revert.
    bool removed() const { return element_ && element_->removed; }
    // Records a change to this storage's list of children: new modification time, and the document
    // marked for writing. Lock held.
    void touch() {
        element()->mtime = fileTimeNow();
        doc_->changed();
    }

    // Looks at direct children alone, not deeper levels, and returns null when no name matches.
    // Lock held.
    std::shared_ptr<Element> find(const std::u16string& name) const {
        for (const auto& child : element()->children)
            if (sameName(child->name, name)) return child;
        return nullptr;
    }

    // The list is an array of string pointers ended by a null pointer. A null list excludes
    // nothing, and an over-long entry matches nothing.
    static bool excluded(SNB names, const std::u16string& name) {
        if (!names) return false;
        for (; *names; ++names) {
            std::u16string n;
            if (wideName(*names, n) && sameName(n, name)) return true;
        }
        return false;
    }

    static std::u16string widePath(const std::string& path) {
        // UTF-16 never needs more units than UTF-8 has bytes: a two-byte letter becomes one unit,
        // a four-byte character two. The buffer is therefore large enough without measuring first.
        std::u16string out(path.size() + 1, u'\0');
        int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()),
                                    out.data(), static_cast<int>(out.size()));
        // The byte count passed in leaves out the terminator, so n counts just the characters. A
        // failed conversion gives an empty name.
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }

    // The name and mode of an element to make or open, checked.
    static HRESULT elementName(const OLECHAR* name, DWORD mode, std::u16string& n) {
        // Null, a bad name and a bad mode are told apart in that order, before the document is
        // locked.
        if (!name) return STG_E_INVALIDPOINTER;
        if (!wideName(name, n) || !validName(n)) return STG_E_INVALIDNAME;
        return checkMode(mode);
    }

    // Adds the element, in the place of one of the same name if there is one; lock held.
    void putChild(std::shared_ptr<Element> e) {
        // Keeps names unique within a storage, which find relies on when it returns the first
        // match.
        auto& children = element()->children;
        auto same = std::find_if(children.begin(), children.end(),
                                 [&](const auto& c) { return sameName(c->name, e->name); });
        if (same != children.end()) {
            // Objects open on the replaced element are cut off, not switched over to the new one.
            // The new element takes the old one's place in the order.
            markRemoved(**same);
            *same = std::move(e);
        } else {
            children.push_back(std::move(e));
        }
    }

    // Checks the name and mode, then makes an empty element and links it into this storage in one
    // locked step, so two callers cannot both add the same name. On success the caller shares the
    // element with the tree.
    HRESULT createElement(const OLECHAR* name, DWORD mode, DWORD type,
                          std::shared_ptr<Element>& out) {
        std::u16string n;
        HRESULT hr = elementName(name, mode, n);
        if (FAILED(hr)) return hr;
        try {
            std::lock_guard guard(doc_->lock);
            if (removed()) return STG_E_REVERTED;
            if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
            // With STGM_CREATE an existing element is replaced whatever its kind, so creating a
            // stream may remove a storage of that name.
            if (find(n) && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
            auto e = std::make_shared<Element>();
            e->name = n;
            e->type = type;
            e->ctime = e->mtime = fileTimeNow();
            // A copy of the pointer goes into the tree, as e is still needed for the caller.
            putChild(e);
            touch();
            out = std::move(e);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        return S_OK;
    }

    // Finds an existing child of the wanted kind and shares it with the caller; nothing in the
    // tree changes. From a read-only storage a child opens for reading, but a request for read and
    // write is denied.
    HRESULT openElement(const OLECHAR* name, DWORD mode, DWORD type,
                        std::shared_ptr<Element>& out) {
        std::u16string n;
        HRESULT hr = elementName(name, mode, n);
        if (FAILED(hr)) return hr;
        // STGM_CREATE belongs to the create calls and is refused here, not ignored.
        if (mode & STGM_CREATE) return STG_E_INVALIDFLAG;
        std::lock_guard guard(doc_->lock);
        if (removed()) return STG_E_REVERTED;
        // An element opens with no more access than its storage has.
        if ((canWrite(mode) && !canWrite(mode_)) || (canRead(mode) && !canRead(mode_)))
            return STG_E_ACCESSDENIED;
        std::shared_ptr<Element> e = find(n);
        if (!e || e->type != type) return STG_E_FILENOTFOUND;
        out = std::move(e);
        return S_OK;
    }

    // Called on the destination by CopyTo and MoveElementTo, with no document lock held. It takes
    // over copies that nothing else refers to yet, and checks this storage's own state and write
    // access.
    HRESULT insert(std::vector<std::shared_ptr<Element>> elements) {
        try {
            std::lock_guard guard(doc_->lock);
            if (removed()) return STG_E_REVERTED;
            if (!canWrite(mode_)) return STG_E_ACCESSDENIED;
            for (auto& e : elements) putChild(std::move(e));
            // One update covers the whole batch, and it is made even when the batch is empty.
            touch();
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        return S_OK;
    }

    std::shared_ptr<Document> doc_;
    std::shared_ptr<Element> element_;  // null for the root
    // The access this object was opened with; two objects on the same element may differ.
    DWORD mode_;
};

bool narrowPath(const WCHAR* name, std::string& out) {
    if (!name || !*name) return false;
    // The first call measures, counting the terminator because of the -1 length: one ASCII letter
    // gives 2. A failed conversion gives 0 and is refused by the same test as an empty result.
    int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return false;
    out.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, out.data(), n, nullptr, nullptr);
    // The terminator written by the call is cut off, since std::string keeps its own.
    out.resize(static_cast<size_t>(n - 1));
    return true;
}

// The folder part of a path: "/tmp/a" gives "/tmp", "/a" gives "/" and a bare "a" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder must exist and take new files, since commits write beside the file.
HRESULT checkFolderWritable(const std::string& path) {
    const std::string folder = folderOf(path);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return STG_E_PATHNOTFOUND;
    // Making a file in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return STG_E_ACCESSDENIED;
    return S_OK;
}

// Reads until `count` bytes or the end of the file; the bytes read.
size_t readUpTo(int fd, BYTE* into, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, into + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop just like the end of the file, so the caller sees it as a
        // short count.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// The file's bytes, when its header says it is a storage file of its size. The header comes
// first: a file that is not a storage file, or whose header does not fit its size, is refused
// without reading the rest of it.
HRESULT readStorageFile(const std::string& path, std::vector<BYTE>& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return openErrno(errno);
    // The open descriptor is examined rather than the path, so type and size belong to the file
    // being read even if the name is replaced meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return STG_E_READFAULT;
    }
    // Opening a folder for reading succeeds, so other kinds of file have to be turned away here.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return STG_E_ACCESSDENIED;
    }
    BYTE header[kHeaderSize];
    const size_t got = readUpTo(fd, header, sizeof header);
    HRESULT hr = checkHeader(header, got, static_cast<uint64_t>(st.st_size));
    if (SUCCEEDED(hr)) {
        try {
            // The header bytes have already been consumed from the descriptor, so they are kept
            // and the next read continues right after them.
            bytes.assign(header, header + got);
            // Sized to the expected length first so the rest can be read in place, then cut to
            // what really arrived: if 5000 bytes were expected and 4000 came, 4000 remain.
            bytes.resize(static_cast<size_t>(st.st_size));
            // Shorter than it was a moment ago: the parse then refuses what is there.
            bytes.resize(got + readUpTo(fd, bytes.data() + got, bytes.size() - got));
        } catch (const std::bad_alloc&) {
            hr = STG_E_INSUFFICIENTMEMORY;
        }
    }
    ::close(fd);
    return hr;
}

}  // namespace
}  // namespace host::storage

using namespace host::storage;

extern "C" HRESULT StgCreateDocfile(const WCHAR* pwcsName, DWORD grfMode, DWORD,
                                    IStorage** ppstgOpen) {
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    HRESULT hr = checkMode(grfMode);
    if (FAILED(hr)) return hr;
    // A new storage has to be filled, so a read-only mode makes no sense here.
    if (!canWrite(grfMode)) return STG_E_INVALIDFLAG;
    try {
        std::string path;
        bool deleteOnRelease = (grfMode & STGM_DELETEONRELEASE) != 0;
        // Without a name the storage lives in a temporary file, which goes away with the document
        // whatever the flags say.
        if (!pwcsName) {
            char folder[MAX_PATH], name[MAX_PATH];
            if (!GetTempPathA(MAX_PATH, folder) || !GetTempFileNameA(folder, "STG", 0, name))
                return STG_E_ACCESSDENIED;
            path = name;
            deleteOnRelease = true;
        } else {
            if (!narrowPath(pwcsName, path)) return STG_E_INVALIDNAME;
            struct stat st;
            if (::stat(path.c_str(), &st) == 0) {
                // An existing file is replaced just when the caller asked for it, and then it must
                // be a regular, writable file.
                if (!(grfMode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
                if (!S_ISREG(st.st_mode)) return STG_E_ACCESSDENIED;
                if (::access(path.c_str(), W_OK) != 0) return STG_E_ACCESSDENIED;
            }
            // Checked now so that an unusable folder shows up at creation and not at the first
            // commit.
            hr = checkFolderWritable(path);
            if (FAILED(hr)) return hr;
        }
        auto root = std::make_shared<Element>();
        root->ctime = root->mtime = fileTimeNow();
        const bool transacted = (grfMode & STGM_TRANSACTED) != 0;
        auto doc =
            std::make_shared<Document>(path, std::move(root), transacted, true, deleteOnRelease);
        // A direct document exists on disk at once; a transacted one replaces any old file only
        // when first committed, so that giving up leaves the old file as it was.
        if (!transacted) {
            // No other thread can see the document yet; the lock is taken because commit is
            // defined to run with it held.
            std::lock_guard guard(doc->lock);
            hr = doc->commit();
            // Nothing has called changed() yet, so the destructor that runs on this return does
            // not try to write again.
            if (FAILED(hr)) return hr;
        }
        *ppstgOpen = new StorageObject(std::move(doc), nullptr, grfMode);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    return S_OK;
}

extern "C" HRESULT StgOpenStorage(const WCHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                                  SNB snbExclude, DWORD, IStorage** ppstgOpen) {
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    // Reopening from a priority storage and excluding elements are not offered.
    if (pstgPriority || snbExclude) return STG_E_INVALIDFUNCTION;
    HRESULT hr = checkMode(grfMode);
    if (FAILED(hr)) return hr;
    // Opening needs an existing file; replacing one is the work of StgCreateDocfile.
    if (grfMode & STGM_CREATE) return STG_E_INVALIDFLAG;
    try {
        std::string path;
        if (!narrowPath(pwcsName, path)) return STG_E_INVALIDNAME;
        std::vector<BYTE> bytes;
        // The whole file is read and closed here, so later reads through the storage come from
        // memory.
        hr = readStorageFile(path, bytes);
        if (FAILED(hr)) return hr;
        if (canWrite(grfMode)) {
            // A commit replaces the file by renaming, which asks for rights on the folder and not
            // on the file. Write permission on the file itself is therefore checked here.
            if (::access(path.c_str(), W_OK) != 0) return STG_E_ACCESSDENIED;
            hr = checkFolderWritable(path);
            if (FAILED(hr)) return hr;
        }
        std::shared_ptr<Element> root;
        // The tree is built completely before any object exists, so a damaged file is refused here
        // and not at a later read.
        hr = parse(bytes.data(), bytes.size(), root);
        if (FAILED(hr)) return hr;
        // A document opened for reading alone is marked as not writable, so neither commit nor the
        // destructor writes it.
        auto doc =
            std::make_shared<Document>(path, std::move(root), (grfMode & STGM_TRANSACTED) != 0,
                                       canWrite(grfMode), (grfMode & STGM_DELETEONRELEASE) != 0);
        *ppstgOpen = new StorageObject(std::move(doc), nullptr, grfMode);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    return S_OK;
}

// Looks at the header alone and builds no tree, so S_OK does not promise that StgOpenStorage will
// succeed. A file that opens but has another header gives S_FALSE, while one that cannot be opened
// gives an error.
extern "C" HRESULT StgIsStorageFile(const WCHAR* pwcsName) {
    std::string path;
    if (!narrowPath(pwcsName, path)) return STG_E_INVALIDNAME;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return openErrno(errno);
    BYTE header[kHeaderSize];
    const size_t got = readUpTo(fd, header, sizeof header);
    ::close(fd);
    return isStorageHeader(header, got) ? S_OK : S_FALSE;
}
