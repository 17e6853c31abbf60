// CLSID_FilterMapper2: registration and lookup of filters by merit and media type. What it finds
// comes back as monikers that bind to a new instance of the filter and read as property bags with
// "FriendlyName" and "CLSID".
#include <host/comclass.h>
#include <host/comobject.h>
#include <host/moniker.h>
#include <host/objbase.h>
#include <host/uuids.h>
#include <host/vfwmsgs.h>

#include <atomic>
#include <new>
#include <vector>

#include "mapper/FilterRegistry.h"
#include "mapper/GuidText.h"

#ifndef MK_S_REDUCED_TO_SELF
// The value has its top bit clear, so SUCCEEDED accepts it. Reduce returns it to report success
// while handing back the same object.
#define MK_S_REDUCED_TO_SELF ((HRESULT)0x000401E2L)
#endif

namespace {

// One registered filter seen through two interfaces: IMoniker creates or names the filter, and
// IPropertyBag describes it. It works from its own copy of the registration, so a moniker already
// handed out keeps its name, id and merit even if the filter is unregistered or registered again
// later. Binding is different: it looks up the class id at the time of the call.
class FilterMoniker final : public IMoniker, public IPropertyBag {
  public:
    explicit FilterMoniker(RegisteredFilter filter) : filter_(std::move(filter)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // Both bases derive from IUnknown, so a plain cast to IUnknown would be ambiguous.
        // IID_IUnknown is answered with the IMoniker side whichever interface asks, which keeps
        // the COM identity rule that two pointers to one object give the same IUnknown.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMoniker) ||
            IsEqualGUID(iid, IID_IPersistStream) || IsEqualGUID(iid, IID_IPersist)) {
            *out = static_cast<IMoniker*>(this);
        } else if (IsEqualGUID(iid, IID_IPropertyBag)) {
            *out = static_cast<IPropertyBag*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        // The class is final and deletes itself through its own type, so neither interface needs a
        // virtual destructor. After this line no member may be touched, which is why the count is
        // returned from a local.
        if (left == 0) delete this;
        return left;
    }

    // IPersist, IPersistStream: the moniker is not saved.
    STDMETHODIMP GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = GUID_NULL;
        return E_NOTIMPL;
    }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    // Each call asks COM for a new in-process instance, and nothing is cached in the moniker. The
    // bind context and the moniker to the left are ignored. The out pointer is cleared first so
    // that it is null if creation stops early.
    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return CoCreateInstance(filter_.clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
    }
    // The only storage on offer is the property bag, which is this same object. The caller
    // therefore gets another reference to the moniker, not a separate bag.
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualGUID(iid, IID_IPropertyBag)) return MK_E_NOSTORAGE;
        return QueryInterface(iid, out);
    }
    STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** reduced) override {
        if (!reduced) return E_POINTER;
        *reduced = this;
        // The returned pointer is a second reference to this object, and the caller must release
        // it like any other.
        AddRef();
        return MK_S_REDUCED_TO_SELF;
    }
    STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
    // The moniker has no components, so success comes with a null enumerator. Callers must test
    // the pointer and not only the result.
    STDMETHODIMP Enum(BOOL, IEnumMoniker** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return S_OK;
    }
    // Equality is decided by display name, so it also works against a moniker of another class.
    // Two monikers for the same class id are equal even if their friendly names or merits differ.
    // If either name can't be had, the answer is S_FALSE rather than an error.
    STDMETHODIMP IsEqual(IMoniker* other) override {
        if (!other) return E_INVALIDARG;
        LPOLESTR mine = nullptr, theirs = nullptr;
        HRESULT result = S_FALSE;
        if (SUCCEEDED(GetDisplayName(nullptr, nullptr, &mine)) &&
            SUCCEEDED(other->GetDisplayName(nullptr, nullptr, &theirs))) {
            std::u16string a(mine), b(theirs);
            result = a == b ? S_OK : S_FALSE;
        }
        // Both pointers start as null and CoTaskMemFree accepts null, so this cleanup serves the
        // paths where one or both names were not produced.
        CoTaskMemFree(mine);
        CoTaskMemFree(theirs);
        return result;
    }
    // The hash is the first 32 bits of the class id. Monikers of this class that IsEqual calls
    // equal share a class id and so share a hash, as hash tables require; different ids may still
    // collide.
    STDMETHODIMP Hash(DWORD* hash) override {
        if (!hash) return E_POINTER;
        *hash = filter_.clsid.Data1;
        return S_OK;
    }
    STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
    STDMETHODIMP Inverse(IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    // The name is a fixed category prefix followed by the class id text. The caller owns the
    // buffer and frees it with CoTaskMemFree.
    STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        if (!name) return E_POINTER;
        std::string text =
            "@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\" + guidText(filter_.clsid);
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
        if (!*name) return E_OUTOFMEMORY;
        // The loop runs up to and including text.size(), so the terminating zero is copied too.
        // That is the extra character counted in the allocation above.
        for (size_t i = 0; i <= text.size(); ++i)
            (*name)[i] = static_cast<unsigned char>(text.c_str()[i]);
        return S_OK;
    }
    STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP IsSystemMoniker(DWORD* kind) override {
        if (!kind) return E_POINTER;
        *kind = MKSYS_NONE;
        return S_FALSE;
    }

    // IPropertyBag: read only.
    STDMETHODIMP Read(LPCOLESTR property, VARIANT* value, IErrorLog*) override {
        // The VARIANT must be initialised before the call, because VariantClear releases whatever
        // it currently holds. An unknown property name leaves it untouched.
        if (!property || !value) return E_POINTER;
        std::u16string name(property);
        std::u16string text;
        if (name == u"FriendlyName") {
            text = filter_.name;
        } else if (name == u"CLSID") {
            for (char c : guidText(filter_.clsid)) text.push_back(static_cast<unsigned char>(c));
        } else if (name == u"Merit") {
            VariantClear(value);
            value->vt = VT_I4;
            // The merit is unsigned but VT_I4 is signed, so a merit of 0x80000000 or more reads as
            // negative. Cast it back to DWORD before comparing.
            value->lVal = static_cast<LONG>(filter_.merit);
            return S_OK;
        } else {
            return E_INVALIDARG;
        }
        // The string is allocated before the caller's value is cleared, so running out of memory
        // leaves the old value intact. On success the BSTR belongs to the VARIANT.
        BSTR s = SysAllocString(text.c_str());
        if (!s) return E_OUTOFMEMORY;
        VariantClear(value);
        value->vt = VT_BSTR;
        value->bstrVal = s;
        return S_OK;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_FAIL; }

  private:
    std::atomic<ULONG> refs_{1};
    RegisteredFilter filter_;
};

// An enumerator over a fixed snapshot of filters, already matched and sorted by the caller.
// Monikers are made only when Next reaches them, and registrations made after the snapshot don't
// appear. The position at_ never goes past filters_.size(), which the subtraction in Skip relies
// on.
class MonikerList final : public host::com::ComObject<IEnumMoniker, IID_IEnumMoniker> {
  public:
    MonikerList(std::vector<RegisteredFilter> filters, size_t at)
        : filters_(std::move(filters)), at_(at) {}

    STDMETHODIMP Next(ULONG count, IMoniker** out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        // Without a fetched count, a caller asking for several items could not tell how many slots
        // were filled, so that is allowed only for a single item.
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG got = 0;
        while (got < count && at_ < filters_.size()) {
            FilterMoniker* m = new (std::nothrow) FilterMoniker(filters_[at_]);
            // A failed allocation ends the batch early. The position has not advanced for that
            // item, so a later call tries it again.
            if (!m) break;
            out[got++] = m;
            ++at_;
        }
        if (fetched) *fetched = got;
        // With three filters and the position at 2, Next(2) fills one slot, sets the fetched count
        // to 1 and returns S_FALSE. Asking for zero items returns S_OK.
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        size_t left = filters_.size() - at_;
        // Comparing with what is left avoids adding first and overshooting. With five filters and
        // the position at 3, Skip(2) moves to 5 and returns S_OK, while Skip(3) also stops at 5
        // but returns S_FALSE.
        if (count > left) {
            at_ = filters_.size();
            return S_FALSE;
        }
        at_ += count;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        at_ = 0;
        return S_OK;
    }
    // The clone gets its own copy of the list and starts at the current position, so the two
    // enumerators then advance independently.
    STDMETHODIMP Clone(IEnumMoniker** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) MonikerList(filters_, at_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

  private:
    std::vector<RegisteredFilter> filters_;
    size_t at_;
};

// The array holds count pairs, hence 2 * count GUIDs, with each major type followed by its
// subtype. A count of 2 reads types[0] to types[3] and gives (0,1) and (2,3). A null array is fine
// only when the count is zero.
std::vector<std::pair<GUID, GUID>> typePairs(DWORD count, const GUID* types) {
    std::vector<std::pair<GUID, GUID>> out;
    for (DWORD i = 0; i < count; ++i) out.emplace_back(types[2 * i], types[2 * i + 1]);
    return out;
}

// The COM face of the registry functions. It holds no state of its own, so separate mapper
// instances see the same registrations.
class FilterMapper final : public host::com::ComObject<IFilterMapper2, IID_IFilterMapper2> {
  public:
    // Categories are not kept apart: every filter is found by its types, whatever category it
    // was registered in.
    STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return S_OK; }

    // The category and instance name are ignored and the filter goes by class id alone. S_FALSE
    // would pass SUCCEEDED, so it is turned into a failure code here.
    STDMETHODIMP UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID filter) override {
        HRESULT hr = registryRemoveFilter(filter);
        // As the platform reports a filter that was never registered.
        return hr == S_FALSE ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : hr;
    }

    // The caller's description is first turned into an owned record, then stored, and only then
    // moved into the optional moniker. That order matters because storing still needs the whole
    // record. The moniker pointer is cleared early so that a failed call leaves null.
    STDMETHODIMP RegisterFilter(REFCLSID clsid, LPCWSTR name, IMoniker** moniker, const CLSID*,
                                LPCOLESTR, const REGFILTER2* data) override {
        if (!data) return E_POINTER;
        if (moniker) *moniker = nullptr;
        RegisteredFilter f;
        HRESULT hr = registeredFilterFrom(clsid, name, data, &f);
        if (FAILED(hr)) return hr;
        hr = registryAddFilter(f);
        if (SUCCEEDED(hr) && moniker) {
            *moniker = new (std::nothrow) FilterMoniker(std::move(f));
            if (!*moniker) return E_OUTOFMEMORY;
        }
        return hr;
    }

    // The arguments become a FilterQuery, and the result is a snapshot ordered by descending
    // merit. Flags, mediums and pin categories take no part in matching. Finding nothing is still
    // S_OK with an empty enumerator, whose first Next returns S_FALSE.
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker** out, DWORD, BOOL exact, DWORD merit,
                                     BOOL inputNeeded, DWORD inputTypes, const GUID* inputs,
                                     const REGPINMEDIUM*, const CLSID*, BOOL render,
                                     BOOL outputNeeded, DWORD outputTypes, const GUID* outputs,
                                     const REGPINMEDIUM*, const CLSID*) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // typePairs indexes the arrays without checking them, so a nonzero count with a null array
        // must be stopped here.
        if ((inputTypes && !inputs) || (outputTypes && !outputs)) return E_POINTER;
        FilterQuery q;
        q.minimumMerit = merit;
        q.exact = exact;
        q.inputNeeded = inputNeeded;
        q.render = render;
        q.outputNeeded = outputNeeded;
        // Building the pairs, matching and copying all allocate through the standard library. The
        // catch turns a bad_alloc into an HRESULT instead of letting it cross the COM boundary.
        try {
            q.inputTypes = typePairs(inputTypes, inputs);
            q.outputTypes = typePairs(outputTypes, outputs);
            *out = new MonikerList(matchingFilters(q), 0);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
};

HRESULT createFilterMapper(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    FilterMapper* mapper = new (std::nothrow) FilterMapper();
    if (!mapper) return E_OUTOFMEMORY;
    HRESULT hr = mapper->QueryInterface(iid, out);
    // This gives up the creator's reference. If QueryInterface succeeded, the caller's reference
    // keeps the mapper alive; if it failed, the mapper is destroyed here.
    mapper->Release();
    return hr;
}

}  // namespace

HOST_COM_CLASS(CLSID_FilterMapper2, createFilterMapper)
