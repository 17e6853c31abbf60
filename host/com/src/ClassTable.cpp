// The host's own classes, and class lookup over them and then the registry.
#include <host/comclass.h>

#include "InprocServers.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct ClassEntry {
    CLSID clsid;
    HostClassCreate create;
};

// Built at load by static initialisers of several files, so it is made on first use.
std::mutex& tableLock() {
    static std::mutex lock;
    return lock;
}
std::vector<ClassEntry>& table() {
    static std::vector<ClassEntry> entries;
    return entries;
}

HostClassCreate findClass(REFCLSID clsid) {
    std::lock_guard<std::mutex> guard(tableLock());
    for (const ClassEntry& entry : table())
        if (IsEqualCLSID(entry.clsid, clsid)) return entry.create;
    return nullptr;
}

// One factory object per request; the host's classes need no server lock.
class BuiltinFactory final : public IClassFactory {
  public:
    explicit BuiltinFactory(HostClassCreate create) : create_(create) {}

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
        // An aggregated object hands its outer object only its own IUnknown.
        if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        return create_(outer, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  private:
    HostClassCreate create_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" void HostComAddClass(REFCLSID clsid, HostClassCreate create) {
    std::lock_guard<std::mutex> guard(tableLock());
    for (ClassEntry& entry : table()) {
        if (IsEqualCLSID(entry.clsid, clsid)) {
            entry.create = create;
            return;
        }
    }
    table().push_back({clsid, create});
}

extern "C" BOOL HostComHasClass(REFCLSID clsid) {
    return findClass(clsid) != nullptr;
}

extern "C" HostClassCreate HostComFindClass(REFCLSID clsid) {
    return findClass(clsid);
}

extern "C" HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid,
                                    LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(dwClsContext & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
    HostClassCreate create = findClass(rclsid);
    if (!create) return host::com::registeredClassObject(rclsid, riid, ppv);
    auto* factory = new (std::nothrow) BuiltinFactory(create);
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

extern "C" HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                    REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object can only hand its outer object its own IUnknown; refused before any
    // server is loaded.
    if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    // The platform answers CO_E_NOTINITIALIZED on a thread without an apartment. Here every
    // thread may create objects: the library's own worker threads and programs' std::threads
    // have none, and the in-process classes need none.
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}
