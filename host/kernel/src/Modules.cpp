// Loading shared objects at run time as modules: LoadLibraryA, GetProcAddress, FreeLibrary.
#include <dlfcn.h>
#include <host/kernel.h>
#include <link.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "ModuleAttach.h"

namespace {

// What LoadLibraryA handed out: the module handle (the object's base, as the loader names it)
// and one dlopen reference per call.
struct Loaded {
    HMODULE module;
    void* dl;
    int references;
};

// Held across dlopen and dlclose as well: the dynamic linker fills in an object's records while
// it loads it, and reading them (moduleOf) must wait for that. Recursive, because a module's
// entry may load or free modules itself.
std::recursive_mutex& loadedLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}
std::vector<Loaded>& loaded() {
    static auto* list = new std::vector<Loaded>;
    return *list;
}

// The module handle of a dlopen handle: the base address of the object, found through an
// address inside it (its dynamic section), as the loader finds it for HOST_DLL_ENTRY.
HMODULE moduleOf(void* dl) {
    link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
    Dl_info info{};
    if (!map->l_ld || !dladdr(map->l_ld, &info) || !info.dli_fbase) return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

}  // namespace

extern "C" HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(loadedLock());
    // The object's constructors run here and announce its entry to the loader.
    void* dl = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE module = moduleOf(dl);
    if (!module || host::attachRefused(module)) {
        dlclose(dl);
        SetLastError(module ? ERROR_DLL_INIT_FAILED : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto& list = loaded();
    auto it = std::find_if(list.begin(), list.end(),
                           [module](const Loaded& entry) { return entry.module == module; });
    if (it == list.end()) {
        list.push_back({module, dl, 1});
    } else {
        // dlopen counted this call too; one dlclose per FreeLibrary balances it.
        ++it->references;
    }
    return module;
}

extern "C" FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (!hModule || !lpProcName) {
        SetLastError(hModule ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Any module the process has loaded, whether through LoadLibraryA or by the program's link.
    Dl_info info{};
    if (!dladdr(hModule, &info) || info.dli_fbase != static_cast<void*>(hModule)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* dl = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!dl) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = dlsym(dl, lpProcName);
    dlclose(dl);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

extern "C" BOOL FreeLibrary(HMODULE hLibModule) {
    // The last close runs the object's destructors and its process detach, which may load or
    // free modules itself: the lock is recursive.
    std::lock_guard<std::recursive_mutex> guard(loadedLock());
    auto& list = loaded();
    auto it = std::find_if(list.begin(), list.end(), [hLibModule](const Loaded& entry) {
        return entry.module == hLibModule;
    });
    if (it == list.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    void* dl = it->dl;
    if (--it->references == 0) list.erase(it);
    dlclose(dl);
    return TRUE;
}
