// Bind contexts: the options of one binding operation, the objects it keeps alive until it ends,
// and objects the caller hands to the monikers by name.
#include <host/moniker.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "storage/ComObject.h"

namespace {

// Keeps the state of one binding operation: a list of bound objects, a list of named parameters
// and the bind options, all guarded by one mutex. Both lists own one reference per entry, taken
// when the entry goes in and given up when it is revoked, replaced or dropped with the context.
// Methods that take an entry out do so under the lock and call Release after unlocking, because a
// final release may call back into this context and the mutex cannot be locked twice by one
// thread.
class BindContext final : public host::com::ComObject<IBindCtx, IID_IBindCtx> {
  public:
    // No lock is taken: the last reference is gone, so no other caller can be using the lists.
    ~BindContext() {
        for (IUnknown* object : bound_) object->Release();
        for (auto& param : params_) param.second->Release();
    }

    STDMETHODIMP RegisterObjectBound(IUnknown* punk) override {
        if (!punk) return E_INVALIDARG;
        std::lock_guard guard(lock_);
        try {
            bound_.push_back(punk);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // The reference is taken after push_back has succeeded, so running out of memory leaves
        // nothing to undo. It is still inside the lock, so a concurrent revoke cannot release the
        // object before this reference exists.
        punk->AddRef();
        return S_OK;
    }
    STDMETHODIMP RevokeObjectBound(IUnknown* punk) override {
        if (!punk) return E_INVALIDARG;
        IUnknown* found = nullptr;
        {
            std::lock_guard guard(lock_);
            // The same object may be registered more than once, and one call removes one entry:
            // after two registrations it takes two revokes to drop both references.
            auto it = std::find(bound_.begin(), bound_.end(), punk);
            if (it == bound_.end()) return MK_E_NOTBINDABLE;
            found = *it;
            bound_.erase(it);
        }
        found->Release();
        return S_OK;
    }
    STDMETHODIMP ReleaseBoundObjects() override {
        std::vector<IUnknown*> objects;
        {
            std::lock_guard guard(lock_);
            objects.swap(bound_);
        }
        // Outside the lock: a release may run code that uses this context.
        for (IUnknown* object : objects) object->Release();
        return S_OK;
    }

    STDMETHODIMP SetBindOptions(BIND_OPTS* options) override {
        if (!options) return E_POINTER;
        // A caller with a larger structure is accepted, but just the BIND_OPTS part is read.
        if (options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
        std::lock_guard guard(lock_);
        options_ = *options;
        // The stored size is reset to that of the part kept, so GetBindOptions does not report a
        // larger size passed in here.
        options_.cbStruct = sizeof(BIND_OPTS);
        return S_OK;
    }
    STDMETHODIMP GetBindOptions(BIND_OPTS* options) override {
        if (!options) return E_POINTER;
        if (options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
        std::lock_guard guard(lock_);
        *options = options_;
        return S_OK;
    }
    STDMETHODIMP GetRunningObjectTable(IRunningObjectTable** table) override {
        if (!table) return E_POINTER;
        *table = nullptr;
        return E_NOTIMPL;
    }

    STDMETHODIMP RegisterObjectParam(LPOLESTR key, IUnknown* punk) override {
        if (!key || !punk) return E_INVALIDARG;
        std::u16string name(key);
        IUnknown* replaced = nullptr;
        {
            std::lock_guard guard(lock_);
            auto it = findParam(name);
            try {
                if (it != params_.end()) {
                    // The old object is remembered and released after unlocking. Since the new
                    // reference is taken first, registering the same object again under its own
                    // key cannot bring its count to zero.
                    replaced = it->second;
                    it->second = punk;
                } else {
                    params_.emplace_back(std::move(name), punk);
                }
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            punk->AddRef();
        }
        if (replaced) replaced->Release();
        return S_OK;
    }
    STDMETHODIMP GetObjectParam(LPOLESTR key, IUnknown** punk) override {
        if (!punk) return E_POINTER;
        *punk = nullptr;
        if (!key) return E_INVALIDARG;
        std::lock_guard guard(lock_);
        auto it = findParam(key);
        if (it == params_.end()) return E_FAIL;
        *punk = it->second;
        (*punk)->AddRef();
        return S_OK;
    }
    STDMETHODIMP EnumObjectParam(IEnumString** ppenum) override {
        if (!ppenum) return E_POINTER;
        *ppenum = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP RevokeObjectParam(LPOLESTR key) override {
        if (!key) return E_INVALIDARG;
        IUnknown* found = nullptr;
        {
            std::lock_guard guard(lock_);
            auto it = findParam(key);
            if (it == params_.end()) return S_FALSE;
            found = it->second;
            params_.erase(it);
        }
        found->Release();
        return S_OK;
    }

  private:
    using Params = std::vector<std::pair<std::u16string, IUnknown*>>;
    // Keys are compared exactly, so case matters. The caller holds the lock and must not keep the
    // iterator past it.
    Params::iterator findParam(const std::u16string& key) {
        return std::find_if(params_.begin(), params_.end(),
                            [&](const auto& p) { return p.first == key; });
    }

    std::mutex lock_;
    BIND_OPTS options_{sizeof(BIND_OPTS), 0, STGM_READWRITE, 0};
    std::vector<IUnknown*> bound_;
    Params params_;
};

}  // namespace

extern "C" HRESULT CreateBindCtx(DWORD reserved, LPBC* ppbc) {
    if (!ppbc) return E_POINTER;
    *ppbc = nullptr;
    // The reserved argument must be zero. A new context starts with a count of one, which belongs
    // to the caller.
    if (reserved != 0) return E_INVALIDARG;
    *ppbc = new (std::nothrow) BindContext;
    return *ppbc ? S_OK : E_OUTOFMEMORY;
}
