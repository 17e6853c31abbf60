// The IUnknown of the graph runtime's small objects that offer one interface (clocks, mappers,
// enumerators): a reference count changed atomically, so AddRef and Release may be called from
// any thread, starting at one for the creator.
#pragma once

#include <host/com.h>

#include <atomic>

template <class Iface, const IID* Iid>
class SimpleObject : public Iface {
  public:
    virtual ~SimpleObject() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, *Iid)) {
            *out = static_cast<Iface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  private:
    std::atomic<ULONG> refs_{1};
};
