// Device monikers and their property bags.
#include "DeviceMoniker.h"

#include <host/kernel.h>

#include <cstring>
#include <mutex>
#include <new>

namespace host::devenum {
namespace {

// The properties of one moniker, shared by every property bag bound from it.
class PropertyStore {
  public:
    // The variants are kept as plain structures that own their strings, so the vector alone would
    // not free them. No lock is taken: this runs once the last moniker or bag sharing the store
    // has let go.
    ~PropertyStore() {
        for (auto& p : values_) VariantClear(&p.second);
    }

    // Searches in insertion order and gives the caller a copy of its own, so a later write cannot
    // change or free a string already handed out. An unknown name gives E_INVALIDARG, which
    // DevicePropertyBag::Read takes as the sign to log.
    HRESULT read(const std::u16string& name, VARIANT* out) {
        std::lock_guard guard(lock_);
        for (auto& p : values_) {
            if (p.first != name) continue;
            // No conversion is tried: a variant preset to VT_BSTR gets DISP_E_TYPEMISMATCH for a
            // VT_I4 property, while VT_EMPTY accepts whatever is stored. The check must come
            // before VariantInit, which wipes the requested type.
            if (out->vt != VT_EMPTY && out->vt != p.second.vt) return DISP_E_TYPEMISMATCH;
            // The caller's variant is overwritten, not cleared: it is empty or only typed.
            VariantInit(out);
            return VariantCopy(out, &p.second);
        }
        return E_INVALIDARG;
    }

    // Replaces the value of a known name, whatever its old type, or adds a new one, so names stay
    // unique in the list. The copy is made before the lock and before the old value is touched, so
    // a failed VariantCopy leaves the property as it was.
    HRESULT write(const std::u16string& name, const VARIANT* value) {
        VARIANT copy;
        VariantInit(&copy);
        HRESULT hr = VariantCopy(&copy, value);
        if (FAILED(hr)) return hr;
        std::lock_guard guard(lock_);
        for (auto& p : values_) {
            if (p.first != name) continue;
            VariantClear(&p.second);
            // A plain structure assignment that moves ownership of the copy into the list. The
            // local must not be cleared after this, and the old value had to be cleared first or
            // its string would leak.
            p.second = copy;
            return S_OK;
        }
        try {
            values_.emplace_back(name, copy);
        } catch (const std::bad_alloc&) {
            // The list did not take the copy, so it is still owned here.
            VariantClear(&copy);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

  private:
    std::mutex lock_;
    std::vector<std::pair<std::u16string, VARIANT>> values_;
};

// The bag holds a share of the store, not of the moniker, so it goes on working after the moniker
// is released. A value written through one bag is seen by the other bags of the same moniker.
class DevicePropertyBag final : public DeviceObject<IPropertyBag, IID_IPropertyBag> {
  public:
    explicit DevicePropertyBag(std::shared_ptr<PropertyStore> store) : store_(std::move(store)) {}

    STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) override {
        if (!name || !value) return E_POINTER;
        HRESULT hr;
        try {
            // The name becomes a std::u16string for the call, and that allocation is what can
            // throw; no exception may cross the COM boundary.
            hr = store_->read(name, value);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Only a missing property is reported to the log; a type mismatch is told by the return
        // value alone.
        if (hr == E_INVALIDARG && log) {
            EXCEPINFO info{};
            info.scode = hr;
            log->AddError(name, &info);
        }
        return hr;
    }

    STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override {
        if (!name || !value) return E_POINTER;
        try {
            return store_->write(name, value);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

  private:
    std::shared_ptr<PropertyStore> store_;
};

class DeviceMoniker final
    : public DeviceObject<IMoniker, IID_IPersist, IID_IPersistStream, IID_IMoniker> {
  public:
    DeviceMoniker(std::u16string displayName, std::shared_ptr<PropertyStore> store,
                  std::function<HRESULT(REFIID, void**)> bind)
        : displayName_(std::move(displayName)), store_(std::move(store)), bind_(std::move(bind)) {}

    // ---- IPersist, IPersistStream: the moniker names a device and is not saved.
    STDMETHODIMP GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = CLSID_CDeviceMoniker;
        return S_OK;
    }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
        if (!size) return E_POINTER;
        return E_NOTIMPL;
    }

    // ---- IMoniker
    // A new object each time: a compressor filter bound to the moniker's codec. The wave
    // devices have no filters of their own yet, so their monikers bind to nothing.
    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (!bind_) return E_NOTIMPL;
        try {
            return bind_(riid, result);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    // Each call makes a new bag over the same store. The object's first reference passes to the
    // caller, so there is no AddRef here.
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (!IsEqualIID(riid, IID_IPropertyBag) && !IsEqualIID(riid, IID_IUnknown))
            return E_NOINTERFACE;
        auto* bag = new (std::nothrow) DevicePropertyBag(store_);
        if (!bag) return E_OUTOFMEMORY;
        *result = static_cast<IPropertyBag*>(bag);
        return S_OK;
    }

    // The caller owns the text and frees it with CoTaskMemFree. A name of 27 units takes 28 * 2 =
    // 56 bytes; copy writes no terminator, so the last unit is set separately.
    STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        if (!name) return E_POINTER;
        const size_t bytes = (displayName_.size() + 1) * sizeof(OLECHAR);
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*name) return E_OUTOFMEMORY;
        displayName_.copy(*name, displayName_.size());
        (*name)[displayName_.size()] = 0;
        return S_OK;
    }

    // Two monikers are equal when their display names match exactly, case included. The comparison
    // goes through the interface, so the other one need not be a DeviceMoniker; one that cannot
    // give its name counts as different.
    STDMETHODIMP IsEqual(IMoniker* other) override {
        if (!other) return E_INVALIDARG;
        LPOLESTR otherName = nullptr;
        if (FAILED(other->GetDisplayName(nullptr, nullptr, &otherName))) return S_FALSE;
        const bool same = displayName_ == std::u16string(otherName);
        CoTaskMemFree(otherName);
        return same ? S_OK : S_FALSE;
    }

    // Uses the display name alone, the same text IsEqual compares, so equal device monikers hash
    // alike. The unsigned product wraps at 32 bits by design of the hash.
    STDMETHODIMP Hash(DWORD* hash) override {
        if (!hash) return E_POINTER;
        DWORD h = 2166136261u;
        for (char16_t c : displayName_) h = (h ^ c) * 16777619u;
        *hash = h;
        return S_OK;
    }

    STDMETHODIMP IsSystemMoniker(DWORD* kind) override {
        if (!kind) return E_POINTER;
        *kind = MKSYS_NONE;
        return S_FALSE;
    }

    // Composition, reduction and the rest of the naming algebra are not needed for devices.
    STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker** left, IMoniker** reduced) override {
        if (!reduced) return E_POINTER;
        *reduced = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker** composite) override {
        if (!composite) return E_POINTER;
        *composite = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP Enum(BOOL, IEnumMoniker** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME* time) override {
        if (!time) return E_POINTER;
        return E_NOTIMPL;
    }
    STDMETHODIMP Inverse(IMoniker** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP RelativePathTo(IMoniker*, IMoniker** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten,
                                  IMoniker** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (eaten) *eaten = 0;
        return E_NOTIMPL;
    }

  private:
    std::u16string displayName_;
    std::shared_ptr<PropertyStore> store_;
    std::function<HRESULT(REFIID, void**)> bind_;
};

// The store makes its own copy of the value, so the string allocated here is released whether or
// not the write succeeded.
HRESULT putString(PropertyStore& store, const std::u16string& name, const std::u16string& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!v.bstrVal) return E_OUTOFMEMORY;
    HRESULT hr = store.write(name, &v);
    VariantClear(&v);
    return hr;
}

}  // namespace

std::u16string widen(const char* text) {
    // Names are in the ANSI code page (UTF-8).
    std::u16string out(std::strlen(text) + 1, u'\0');
    // UTF-8 never yields more UTF-16 units than it has bytes, so one unit per byte plus the
    // terminator is enough room. The length -1 makes the terminator part of the count: "abc" gives
    // n = 4 and is cut back to 3. A failed conversion gives 0 and so an empty string.
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

// Everything is copied out of the entry, so it may be discarded afterwards. Any failure drops the
// half-filled store with its shared pointer. FriendlyName goes in first; an entry that listed the
// same name again would replace it.
IMoniker* makeDeviceMoniker(const DeviceEntry& entry) {
    try {
        auto store = std::make_shared<PropertyStore>();
        if (FAILED(putString(*store, u"FriendlyName", entry.friendlyName))) return nullptr;
        for (const auto& s : entry.strings)
            if (FAILED(putString(*store, s.first, s.second))) return nullptr;
        for (const auto& n : entry.numbers) {
            VARIANT v;
            VariantInit(&v);
            // A number owns no memory, so this variant needs no VariantClear after the write.
            v.vt = VT_I4;
            v.lVal = n.second;
            if (FAILED(store->write(n.first, &v))) return nullptr;
        }
        return new DeviceMoniker(entry.displayName, std::move(store), entry.bind);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace host::devenum
