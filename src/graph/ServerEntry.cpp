// The in-process server entry points: class objects and the unload question.
#include <krvid10n.h>

#include <atomic>

#include "graph/ClassFactory.h"
#include "graph/ServerLifetime.h"

namespace kmm::graph {
namespace {

// Factories count as objects: a caller holding one may still call into the module.
std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};

}  // namespace

void objectCreated() {
    ++liveObjects;
}
void objectDestroyed() {
    --liveObjects;
}
void serverLocked(bool lock) {
    // An unlock without a lock is ignored rather than letting the count go below zero.
    if (lock) {
        ++serverLocks;
        return;
    }
    long locks = serverLocks.load();
    while (locks > 0 && !serverLocks.compare_exchange_weak(locks, locks - 1)) {
    }
}
bool serverIdle() {
    return liveObjects.load() == 0 && serverLocks.load() == 0;
}

}  // namespace kmm::graph

extern "C" KMM_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const kmm::graph::FactoryTemplate* found = kmm::graph::findTemplate(rclsid);
    if (!found) return CLASS_E_CLASSNOTAVAILABLE;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    IClassFactory* factory = kmm::graph::makeClassFactory(*found);
    if (!factory) return E_OUTOFMEMORY;
    *ppv = factory;
    return S_OK;
}

extern "C" KMM_API HRESULT DllCanUnloadNow(void) {
    return kmm::graph::serverIdle() ? S_OK : S_FALSE;
}
