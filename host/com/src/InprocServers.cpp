// In-process servers: modules named in the registry, loaded on demand and freed when they say
// they can be.
#include "InprocServers.h"

#include <host/kernel.h>
#include <host/objbase.h>
#include <host/registry.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace host::com {
namespace {

struct Server {
    std::string path;
    HMODULE module;
    LPFNGETCLASSOBJECT getClassObject;
    LPFNCANUNLOADNOW canUnloadNow;  // may be missing: such a module stays loaded
    int callsInProgress;            // a module is never freed while COM is inside it
};

struct Servers {
    std::mutex lock;
    std::vector<Server> list;
};

Servers& servers() {
    static auto* s = new Servers;
    return *s;
}

std::string keyPath(REFCLSID clsid) {
    OLECHAR wide[39];
    StringFromGUID2(clsid, wide, 39);
    std::string path = "CLSID\\";
    for (int i = 0; i < 38; ++i) path += static_cast<char>(wide[i]);
    return path + "\\InprocServer32";
}

// The module path of the class's in-process server entry, or empty.
std::string serverPath(REFCLSID clsid) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyPath(clsid).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return {};
    DWORD type = 0, size = 0;
    std::string path;
    if (RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        path.resize(size);
        if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path.data()),
                             &size) != ERROR_SUCCESS)
            path.clear();
        path.resize(std::min<size_t>(path.size(), path.find('\0')));
    }
    RegCloseKey(key);
    return path;
}

Server* findServer(const std::string& path) {
    for (Server& server : servers().list)
        if (server.path == path) return &server;
    return nullptr;
}

}  // namespace

HRESULT registeredClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    std::string path = serverPath(clsid);
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    Servers& all = servers();
    std::unique_lock<std::mutex> guard(all.lock);
    Server* server = findServer(path);
    HMODULE spare = nullptr;  // a second load of a module another thread loaded meanwhile
    if (!server) {
        // Loading runs the module's attach, which may itself ask COM for classes: not under the
        // lock.
        guard.unlock();
        HMODULE module = LoadLibraryA(path.c_str());
        if (!module) return HRESULT_FROM_WIN32(GetLastError());
        auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
        if (!get) {
            FreeLibrary(module);
            return CO_E_ERRORINDLL;
        }
        guard.lock();
        server = findServer(path);
        if (server) {
            spare = module;
        } else {
            all.list.push_back({path, module, get, canUnload, 0});
            server = &all.list.back();
        }
    }
    // Marked busy before the lock is left, so the module cannot be freed under the call.
    LPFNGETCLASSOBJECT get = server->getClassObject;
    ++server->callsInProgress;
    guard.unlock();
    HRESULT hr = get(clsid, riid, ppv);
    guard.lock();
    if (Server* again = findServer(path)) --again->callsInProgress;
    guard.unlock();
    if (spare) FreeLibrary(spare);
    return hr;
}

}  // namespace host::com

extern "C" void CoFreeUnusedLibraries(void) {
    host::com::Servers& all = host::com::servers();
    std::vector<HMODULE> toFree;
    {
        std::lock_guard<std::mutex> guard(all.lock);
        auto& list = all.list;
        for (auto it = list.begin(); it != list.end();) {
            // Asked under the lock, so no new class object can be fetched from the module
            // between its answer and its unloading.
            if (it->canUnloadNow && it->callsInProgress == 0 && it->canUnloadNow() == S_OK) {
                toFree.push_back(it->module);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (HMODULE module : toFree) FreeLibrary(module);
}
