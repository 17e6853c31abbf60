// How a shared object becomes a module of the host loader.
//
// On the platform the loader finds a module's entry point in its image header. Here a module
// names its entry with HOST_DLL_ENTRY; the host loader then calls it with process attach when
// the object is loaded, thread attach and thread detach for every thread that the host runs
// while it is loaded, and process detach when it is unloaded. Entry calls are serialised by
// the loader lock.
#pragma once

#include <host/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef BOOL(WINAPI* PDLL_ENTRY)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

// Registers a module whose code contains `addressInModule` and calls its entry with process
// attach. Returns the module handle, or null when the entry refused the attach (the module is
// then not kept).
HMODULE HostLoaderAttachModule(PDLL_ENTRY entry, const void* addressInModule);
// Calls the module's entry with process detach and forgets it.
void HostLoaderDetachModule(HMODULE module);
// Announces the calling thread to every loaded module with thread attach, once. Threads made by
// CreateThread are announced by the host itself; a thread the host did not make (the program's
// main thread, a std::thread) is announced the first time a module asks for it, and announced
// with thread detach when it ends.
void HostLoaderAnnounceCurrentThread(void);

#ifdef __cplusplus
}
#endif

// Names the module's entry point. Use once per shared object, at namespace scope.
#define HOST_DLL_ENTRY(entryFunction)                                                    \
    static HMODULE hostDllModule__;                                                      \
    __attribute__((constructor)) static void hostDllLoad__(void) {                       \
        hostDllModule__ = HostLoaderAttachModule(&entryFunction, (const void*)&hostDllLoad__); \
    }                                                                                    \
    __attribute__((destructor)) static void hostDllUnload__(void) {                      \
        if (hostDllModule__) HostLoaderDetachModule(hostDllModule__);                    \
    }
