// The module loader: modules announce themselves from their load-time constructors, and their
// entry points hear of process and thread attach and detach, serialised by the loader lock.
#include <host/loader.h>

#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "ModuleAttach.h"
#include "ThreadRecord.h"

namespace host {
namespace {

struct Module {
    HMODULE handle;
    PDLL_ENTRY entry;
};

struct Loader {
    std::recursive_mutex lock;
    std::vector<Module> modules;   // in load order
    std::vector<HMODULE> refused;  // modules whose entry refused their latest attach
};

Loader& loader() {
    static Loader* l = new Loader;
    return *l;
}

bool announced(const ThreadRecord& record, HMODULE module) {
    return std::find(record.announcedTo.begin(), record.announcedTo.end(), module) !=
           record.announcedTo.end();
}

}  // namespace

bool attachRefused(HMODULE module) {
    Loader& l = loader();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    return std::find(l.refused.begin(), l.refused.end(), module) != l.refused.end();
}

void announceThreadAttach(ThreadRecord& record) {
    Loader& l = loader();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    // Copy: an entry point may load or unload modules.
    std::vector<Module> modules = l.modules;
    for (const Module& module : modules) {
        if (announced(record, module.handle)) continue;
        record.announcedTo.push_back(module.handle);
        module.entry(module.handle, DLL_THREAD_ATTACH, nullptr);
    }
}

void announceThreadDetach(ThreadRecord& record) {
    // A thread no module heard of has nothing to say, and must not wait for the loader lock:
    // a module's detach code may be joining exactly this thread (a device's worker, say).
    if (record.announcedTo.empty()) return;
    Loader& l = loader();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    std::vector<Module> modules = l.modules;
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        if (announced(record, it->handle)) it->entry(it->handle, DLL_THREAD_DETACH, nullptr);
    }
    record.announcedTo.clear();
}

}  // namespace host

extern "C" HMODULE HostLoaderAttachModule(PDLL_ENTRY entry, const void* addressInModule) {
    Dl_info info{};
    if (!entry || !dladdr(addressInModule, &info) || !info.dli_fbase) return nullptr;
    HMODULE module = static_cast<HMODULE>(info.dli_fbase);
    host::Loader& l = host::loader();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    l.refused.erase(std::remove(l.refused.begin(), l.refused.end(), module), l.refused.end());
    l.modules.push_back(host::Module{module, entry});
    // The loading thread hears process attach instead of thread attach; it is detached from the
    // module when it ends like any other thread.
    host::ThreadRecord& record = host::currentThreadRecord();
    record.announcedTo.push_back(module);
    if (entry(module, DLL_PROCESS_ATTACH, nullptr)) return module;
    // A refused attach is followed by process detach, so the module can undo its partial work.
    HostLoaderDetachModule(module);
    l.refused.push_back(module);
    return nullptr;
}

extern "C" void HostLoaderDetachModule(HMODULE module) {
    host::Loader& l = host::loader();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    auto it = std::find_if(l.modules.begin(), l.modules.end(),
                           [module](const host::Module& m) { return m.handle == module; });
    if (it == l.modules.end()) return;
    PDLL_ENTRY entry = it->entry;
    l.modules.erase(it);
    host::ThreadRecord& record = host::currentThreadRecord();
    auto mine = std::find(record.announcedTo.begin(), record.announcedTo.end(), module);
    if (mine != record.announcedTo.end()) record.announcedTo.erase(mine);
    entry(module, DLL_PROCESS_DETACH, nullptr);
}

extern "C" void HostLoaderAnnounceCurrentThread(void) {
    host::ThreadRecord& record = host::currentThreadRecord();
    if (record.ended) return;
    host::announceThreadAttach(record);
}

extern "C" DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char path[4096];
    size_t length = 0;
    if (!hModule) {
        ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
        if (n < 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        length = static_cast<size_t>(n);
        path[length] = '\0';
    } else {
        Dl_info info{};
        if (!dladdr(hModule, &info) || info.dli_fbase != static_cast<void*>(hModule) ||
            !info.dli_fname) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // dladdr gives the name the object was loaded by; make it absolute like the platform.
        if (!realpath(info.dli_fname, path)) {
            strncpy(path, info.dli_fname, sizeof(path) - 1);
            path[sizeof(path) - 1] = '\0';
        }
        length = strlen(path);
    }
    if (length >= nSize) {
        // Truncated and terminated, with the platform's error.
        memcpy(lpFilename, path, nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    memcpy(lpFilename, path, length + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
}
