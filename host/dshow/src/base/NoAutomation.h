// The dispatch slots of the graph's automation interfaces (IVideoWindow, IBasicVideo,
// IBasicAudio, ...) for a filter that offers them without automation: callers use the methods
// directly. The filter derives from this instead of the interfaces and supplies IUnknown.
#pragma once

#include <host/control.h>

template <class... Interfaces>
class NoAutomation : public Interfaces... {
  public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        return E_NOTIMPL;
    }

  protected:
    ~NoAutomation() = default;
};
