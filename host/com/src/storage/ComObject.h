// The reference counting and interface lookup every host COM object of this layer shares: an
// object of one interface (and the interfaces it derives from, named in Ids), freed at its last
// release.
#pragma once

#include <host/com.h>

#include <atomic>

namespace host::com {

template <typename Interface, const GUID&... Ids>
class ComObject : public Interface {
  public:
    virtual ~ComObject() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, Ids) || ...)) {
            *ppv = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace host::com
