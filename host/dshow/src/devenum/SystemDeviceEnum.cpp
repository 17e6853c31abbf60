// The system device enumerator class and the moniker enumerators it makes.
#include <host/comclass.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "DeviceMoniker.h"

namespace host::devenum {
namespace {

// The monikers of one category as they were when the enumerator was made; clones share them.
class MonikerList {
  public:
    // Gives up the list's own reference to each moniker; those handed out by Next carry another
    // and outlive the list.
    ~MonikerList() {
        for (IMoniker* m : monikers) m->Release();
    }
    std::vector<IMoniker*> monikers;
};

// A position in a shared, unchanging list. The lock guards only that position, and each clone has
// its own of both.
class MonikerEnumerator final : public DeviceObject<IEnumMoniker, IID_IEnumMoniker> {
  public:
    MonikerEnumerator(std::shared_ptr<const MonikerList> list, size_t next)
        : list_(std::move(list)), next_(next) {}

    STDMETHODIMP Next(ULONG celt, IMoniker** rgelt, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!rgelt) return E_POINTER;
        // Without the count, a caller asking for several could not tell how many slots were
        // filled.
        if (celt > 1 && !fetched) return E_INVALIDARG;
        std::lock_guard guard(lock_);
        ULONG n = 0;
        // With three monikers and next_ at 2, a request for two fills one slot, sets the count to
        // 1 and returns S_FALSE. The caller must release each moniker it gets.
        for (; n < celt && next_ < list_->monikers.size(); ++n, ++next_) {
            rgelt[n] = list_->monikers[next_];
            rgelt[n]->AddRef();
        }
        if (fetched) *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override {
        std::lock_guard guard(lock_);
        // next_ never passes the size, so this cannot wrap. With three monikers and next_ at 1,
        // skipping 5 stops at 3 and returns S_FALSE.
        const size_t left = list_->monikers.size() - next_;
        next_ += std::min<size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        std::lock_guard guard(lock_);
        next_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMoniker** out) override {
        if (!out) return E_POINTER;
        std::lock_guard guard(lock_);
        *out = new (std::nothrow) MonikerEnumerator(list_, next_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

  private:
    std::shared_ptr<const MonikerList> list_;
    std::mutex lock_;
    size_t next_;
};

class SystemDeviceEnum final : public DeviceObject<ICreateDevEnum, IID_ICreateDevEnum> {
  public:
    // Lists the category afresh on each call, so properties written to monikers of one enumerator
    // do not show up in those of another.
    STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        try {
            std::vector<DeviceEntry> entries;
            // An unknown category and an empty one both give S_FALSE with a null enumerator; since
            // that is a success code, callers must test the pointer too.
            if (!listCategory(category, entries) || entries.empty()) return S_FALSE;
            auto list = std::make_shared<MonikerList>();
            for (const DeviceEntry& entry : entries) {
                IMoniker* moniker = makeDeviceMoniker(entry);
                // Leaving here destroys the list, which releases the monikers already made.
                if (!moniker) return E_OUTOFMEMORY;
                list->monikers.push_back(moniker);
            }
            auto* enumerator = new MonikerEnumerator(std::move(list), 0);
            *out = enumerator;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
};

HRESULT createSystemDeviceEnum(IUnknown* outer, REFIID riid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;  // it keeps no outer object
    auto* object = new (std::nothrow) SystemDeviceEnum;
    if (!object) return E_OUTOFMEMORY;
    // The object starts with one reference, given up after the query: on success the caller's
    // remains, on failure the Release destroys the object.
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

}  // namespace
}  // namespace host::devenum

using host::devenum::createSystemDeviceEnum;
HOST_COM_CLASS(CLSID_SystemDeviceEnum, createSystemDeviceEnum)
