// The class factory of a template: creation through the template's create function.
#include "graph/ClassFactory.h"

#include <atomic>
#include <new>

#include "graph/ServerLifetime.h"

namespace kmm::graph {
namespace {

class TemplateClassFactory final : public IClassFactory {
  public:
    explicit TemplateClassFactory(const FactoryTemplate& t) : template_(t) { objectCreated(); }
    ~TemplateClassFactory() { objectDestroyed(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An aggregated object gives its outer object nothing but its own IUnknown.
        if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        HRESULT hr = S_OK;
        IUnknown* object = template_.create(outer, &hr);
        if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        // The new object has no reference yet: this one either hands it out through the query
        // or, when construction failed, deletes it.
        object->AddRef();
        if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }

    STDMETHODIMP LockServer(BOOL lock) override {
        serverLocked(lock != FALSE);
        return S_OK;
    }

  private:
    const FactoryTemplate& template_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

IClassFactory* makeClassFactory(const FactoryTemplate& factoryTemplate) {
    return new (std::nothrow) TemplateClassFactory(factoryTemplate);
}

}  // namespace kmm::graph
