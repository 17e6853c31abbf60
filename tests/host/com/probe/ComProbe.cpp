// An in-process server for the COM tests: one class that can be aggregated, a factory, and the
// unload question answered from its live objects and locks.
#include <host/kernel.h>
#include <host/loader.h>

#include <atomic>

#include "ComProbeIds.h"

// Hands out Probe objects through the usual COM module entry points and keeps the counts that
// decide whether the module may be unloaded. DllGetClassObject makes a Factory, whose
// CreateInstance makes a Probe; LockServer moves a separate lock count. The counters are atomic
// because calls may come from several threads. The macro gives a function an unmangled name and
// default visibility, so that it can be looked up by name.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> attaches{0};
// Counts factories as well as probes, so a held factory alone keeps DllCanUnloadNow at S_FALSE.
std::atomic<int> liveObjects{0};
std::atomic<int> locks{0};

BOOL WINAPI probeEntry(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) ++attaches;
    return TRUE;
}

// The object: IComProbe delegates its IUnknown to the controlling unknown (the outer object
// when aggregated); `inner` is the non-delegating IUnknown.
class Probe final : public IComProbe {
  public:
    // With no outer object the owner is inner_, so the delegating methods need no branch. The
    // outer pointer is not AddRef'd: the outer object holds the inner one, and a counted reference
    // back would form a cycle.
    explicit Probe(IUnknown* outer) : inner_(this), owner_(outer ? outer : &inner_) {
        ++liveObjects;
    }
    ~Probe() { --liveObjects; }

    IUnknown* inner() { return &inner_; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return owner_->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }
    STDMETHODIMP_(int) Value() override { return 7; }

  private:
    struct Inner final : IUnknown {
        Probe* self;
        std::atomic<ULONG> refs{0};
        explicit Inner(Probe* s) : self(s) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv) return E_POINTER;
            if (IsEqualIID(riid, IID_IUnknown)) {
                *ppv = static_cast<IUnknown*>(this);
            } else if (IsEqualIID(riid, IID_IComProbe)) {
                *ppv = static_cast<IComProbe*>(self);
            } else {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            // The reference is added through the pointer handed out. For IComProbe that goes
            // through owner_, so an aggregated probe is counted by the outer object and not in
            // refs.
            static_cast<IUnknown*>(*ppv)->AddRef();
            return S_OK;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
        STDMETHODIMP_(ULONG) Release() override {
            // Deleting self destroys this Inner as well, since it is a member, so the result is
            // kept in a local.
            ULONG left = --refs;
            if (left == 0) delete self;
            return left;
        }
    };
    Inner inner_;
    IUnknown* owner_;
};

class Factory final : public IClassFactory {
  public:
    Factory() { ++liveObjects; }
    ~Factory() { --liveObjects; }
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
        // The outer object must ask for IUnknown, because it needs the non-delegating one to
        // control the probe's lifetime.
        if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        auto* probe = new Probe(outer);
        IUnknown* inner = probe->inner();
        // Inner's count starts at 0, so one reference is held across the query. Success runs 1, 2,
        // 1; failure runs 1, 0, and the Release deletes the probe.
        inner->AddRef();
        HRESULT hr = inner->QueryInterface(riid, ppv);
        inner->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        locks += lock ? 1 : -1;
        return S_OK;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace

HOST_DLL_ENTRY(probeEntry)

PROBE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_ComProbe)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new Factory;
    HRESULT hr = factory->QueryInterface(riid, ppv);
    // Gives up the reference the factory was born with. After a failed query it was the last one,
    // and the factory is deleted.
    factory->Release();
    return hr;
}

PROBE_EXPORT HRESULT DllCanUnloadNow() {
    return liveObjects == 0 && locks == 0 ? S_OK : S_FALSE;
}

PROBE_EXPORT int comProbeAttaches() {
    return attaches;
}
PROBE_EXPORT int comProbeLiveObjects() {
    return liveObjects;
}
