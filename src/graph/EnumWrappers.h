// Enumerators that wrap another filter or pin enumerator: the forwarding wrapper and the filtered
// one that yields only what its test accepts. The graph-wide enumerators are built from these.
//
// AddRef and Release may be called from any thread. The other methods of these single-source
// enumerators serve one caller at a time, as the enumerators they wrap do.
#pragma once

#include <host/kernel.h>
#include <host/strmif.h>

#include <new>

namespace kmm::graph {

// What differs between the two enumerator families.
template <class Enum>
struct EnumTraits;
template <>
struct EnumTraits<IEnumFilters> {
    using Item = IBaseFilter;
    static constexpr const IID& iid = IID_IEnumFilters;
};
template <>
struct EnumTraits<IEnumPins> {
    using Item = IPin;
    static constexpr const IID& iid = IID_IEnumPins;
};

// Releases the items a call had stored before it failed, so a failure hands out nothing.
template <class Item>
void releaseItems(Item** items, ULONG count) {
    if (!items) return;
    for (ULONG i = 0; i < count; ++i) {
        items[i]->Release();
        items[i] = nullptr;
    }
}

// Next's arguments: a caller that gives an array for more than one item must say where the
// count goes. Without an array the items are taken and released, which is how Skip walks.
inline bool nextArgumentsValid(ULONG count, const void* items, const ULONG* fetched) {
    return fetched || !items || count <= 1;
}

template <class Enum>
class EnumWrapper : public Enum {
  public:
    using Item = typename EnumTraits<Enum>::Item;

    // Takes over the caller's reference on inner (which may be null: an enumerator that has
    // nothing to walk).
    explicit EnumWrapper(Enum* inner) : inner_(inner) {}
    EnumWrapper(const EnumWrapper&) = delete;
    EnumWrapper& operator=(const EnumWrapper&) = delete;

    // The enumerator answers for IUnknown and for its own enumerator interface.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, EnumTraits<Enum>::iid)) {
            *out = static_cast<Enum*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    STDMETHODIMP_(ULONG) Release() override {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    STDMETHODIMP Next(ULONG count, Item** items, ULONG* fetched) override {
        if (!nextArgumentsValid(count, items, fetched)) return E_POINTER;
        if (fetched) *fetched = 0;
        if (count == 0) return S_OK;
        ULONG got = 0;
        HRESULT hr = take(count, items, &got);
        if (FAILED(hr)) {
            releaseItems(items, got);
            return hr;
        }
        if (fetched) *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        if (!inner_) return S_FALSE;
        return inner_->Skip(count);
    }
    STDMETHODIMP Reset() override {
        if (!inner_) return S_OK;
        return inner_->Reset();
    }
    STDMETHODIMP Clone(Enum** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        Enum* innerClone = nullptr;
        if (inner_) {
            HRESULT hr = inner_->Clone(&innerClone);
            if (FAILED(hr)) return hr;
        }
        EnumWrapper* clone = cloneWith(innerClone);
        if (!clone) {
            if (innerClone) innerClone->Release();
            return E_OUTOFMEMORY;
        }
        *out = clone;
        return S_OK;
    }

    virtual ~EnumWrapper() {
        if (inner_) inner_->Release();
    }

  protected:
    // A new enumerator of this class over innerClone (whose reference it takes), or null when
    // none can be allocated.
    virtual EnumWrapper* cloneWith(Enum* innerClone) {
        return new (std::nothrow) EnumWrapper(innerClone);
    }

    // Takes up to count items from inner into items (or releases them when items is null),
    // counting them in *got. S_OK when count were taken, S_FALSE when inner ran out first, or
    // inner's failure (the items counted so far are still stored).
    virtual HRESULT take(ULONG count, Item** items, ULONG* got) {
        *got = 0;
        if (!inner_) return S_FALSE;
        if (items) return inner_->Next(count, items, got);
        while (*got < count) {
            Item* item = nullptr;
            ULONG one = 0;
            HRESULT hr = inner_->Next(1, &item, &one);
            if (FAILED(hr)) return hr;
            if (one == 0) return S_FALSE;
            item->Release();
            ++*got;
        }
        return S_OK;
    }

    LONG volatile references_ = 1;
    Enum* inner_;
};

// Yields only the items that accept() takes; Skip walks by Next, so it passes over accepted
// items only.
template <class Enum>
class FilteredEnum : public EnumWrapper<Enum> {
  public:
    using Item = typename EnumWrapper<Enum>::Item;
    using EnumWrapper<Enum>::EnumWrapper;

    STDMETHODIMP Skip(ULONG count) override {
        ULONG skipped = 0;
        return this->Next(count, nullptr, &skipped);
    }

  protected:
    // True when the item is to be yielded. It may replace the item by another reference, and
    // then releases the one it was given.
    virtual bool accept(Item*& item) = 0;
    EnumWrapper<Enum>* cloneWith(Enum* innerClone) override = 0;

    HRESULT take(ULONG count, Item** items, ULONG* got) override {
        *got = 0;
        if (!this->inner_) return S_FALSE;
        while (*got < count) {
            Item* item = nullptr;
            ULONG one = 0;
            HRESULT hr = this->inner_->Next(1, &item, &one);
            if (FAILED(hr)) return hr;
            if (one == 0 || !item) return S_FALSE;
            if (!accept(item)) {
                item->Release();
                continue;
            }
            if (items) {
                items[*got] = item;
            } else {
                item->Release();
            }
            ++*got;
        }
        return S_OK;
    }
};

using PinEnumWrapper = EnumWrapper<IEnumPins>;
using FilterEnumWrapper = EnumWrapper<IEnumFilters>;
using FilteredPinEnum = FilteredEnum<IEnumPins>;
using FilteredFilterEnum = FilteredEnum<IEnumFilters>;

}  // namespace kmm::graph
