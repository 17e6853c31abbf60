// Per-thread state: creation at thread attach, release at thread detach.
#include "frame/ThreadState.h"

#include <host/loader.h>
#include <krkrn10n.h>

#include "audio/Recording.h"
#include "frame/CallbackRegistry.h"
#include "frame/WindowClasses.h"

namespace kmm {

HINSTANCE moduleHandle = nullptr;
int32_t attachCount = 0;
DWORD tlsSlot = TLS_OUT_OF_INDEXES;

// The block goes into the slot before the window is made, because CreateWindowExA calls
// eventWindowProc before it returns. A window that cannot be created is no failure here: eventWnd
// stays null and releaseThreadState passes over it.
bool createThreadState(bool first) {
    if (first) {
        clearCallbackRegistry();
        tlsSlot = TlsAlloc();
        if (tlsSlot == TLS_OUT_OF_INDEXES) return false;
    }
    auto* state = static_cast<ThreadState*>(KrMemAllocZeroed(sizeof(ThreadState), 1));
    if (!state) return false;
    if (!TlsSetValue(tlsSlot, state)) {
        KrMemFree(state);
        return false;
    }
    state->recording = 0;
    state->compressionOptions = CompressionOptions{-1, -1, -1, -1};
    state->eventCallback = nullptr;
    state->eventWnd =
        CreateWindowExA(0, kEventWindowClass, nullptr, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, moduleHandle, nullptr);
    return true;
}

// Must run on the thread that owns the state, since DestroyWindow works only on the window's own
// thread. The recording ends first, while the state is whole. The slot is cleared before the block
// is freed, so no later lookup finds freed memory.
void releaseThreadState() {
    if (tlsSlot == TLS_OUT_OF_INDEXES) return;
    auto* state = static_cast<ThreadState*>(TlsGetValue(tlsSlot));
    if (!state) return;
    endRecording(state);
    if (state->eventWnd) DestroyWindow(state->eventWnd);
    TlsSetValue(tlsSlot, nullptr);
    KrMemFree(state);
}

ThreadState* currentThreadState() {
    if (tlsSlot == TLS_OUT_OF_INDEXES) return nullptr;
    auto* state = static_cast<ThreadState*>(TlsGetValue(tlsSlot));
    if (state) return state;
    // The slot is read again because the announcement stores the state there, not in a return
    // value.
    HostLoaderAnnounceCurrentThread();
    return static_cast<ThreadState*>(TlsGetValue(tlsSlot));
}

}  // namespace kmm
