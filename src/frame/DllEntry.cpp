// The library's entry point: process and thread attach and detach.
#include <host/loader.h>
#include <host/objbase.h>
#include <host/vfw.h>
#include <krvid10n.h>

#include "frame/ThreadState.h"
#include "frame/WindowClasses.h"

namespace kmm {
namespace {

// The thread whose apartment the attach entered, or 0. Only an apartment the library entered
// is left at detach: a loading thread that was already in the other model keeps its own, and a
// detach on another thread leaves that thread's apartment alone.
DWORD comThread = 0;

BOOL processAttach() {
    if (attachCount == 0) {
        registerWindowClasses(moduleHandle);
        // The keys are rewritten at every load; a failure leaves the class unreachable through
        // the registry but the library usable.
        DllRegisterServer();
        AVIFileInit();
    }
    ++attachCount;
    if (!createThreadState(true)) return FALSE;
    if (SUCCEEDED(CoInitialize(nullptr))) comThread = GetCurrentThreadId();
    return TRUE;
}

BOOL processDetach() {
    // The calling thread's block goes with its window; the platform's version kept the block,
    // which leaked it on every unload.
    releaseThreadState();
    if (tlsSlot != TLS_OUT_OF_INDEXES) {
        TlsFree(tlsSlot);
        tlsSlot = TLS_OUT_OF_INDEXES;
    }
    if (--attachCount == 0) {
        unregisterWindowClasses(moduleHandle);
        AVIFileExit();
    }
    if (comThread && comThread == GetCurrentThreadId()) {
        CoUninitialize();
        comThread = 0;
    }
    return TRUE;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    // The same module every time; written only when it changes so that threads reading it
    // outside the loader lock never race with a store.
    if (moduleHandle != module) moduleHandle = module;
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            return processAttach();
        case DLL_THREAD_ATTACH:
            if (!createThreadState(false)) return FALSE;
            AVIFileInit();
            return TRUE;
        case DLL_THREAD_DETACH:
            releaseThreadState();
            AVIFileExit();
            return TRUE;
        case DLL_PROCESS_DETACH:
            return processDetach();
        default:
            return TRUE;
    }
}

}  // namespace kmm

HOST_DLL_ENTRY(kmm::DllMain)
