// Movies from memory: the input is handed to K_MMLoadMemory, which offers it to the graph as each
// stream subtype in turn; what loads is played on the manual clock until it ends or a few
// seconds of it have passed, moved, stopped and freed. Every call must return a code, and a
// movie that loads must free.
#include <host/dshow.h>
#include <host/hostctl.h>
#include <host/objbase.h>
#include <host/user.h>
#include <krvid10n.h>

#include <cstdlib>

#include "FallbackRenderer.h"

namespace {

int ended = 0;

int countEnd(MovieHandle*, int32_t code, uintptr_t) {
    if (code == MMN_STOP || code == MMN_ERRORABORT) ++ended;
    return 1;
}

void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool initialised = [] {
        HostSetAudioBackend(HOST_AUDIO_VIRTUAL);
        HostSetManualClock(TRUE);
        K_MMSetEventCallback(countEnd, 0);
        return registerFallbackRenderer();
    }();
    if (!initialised || size == 0 || size > 0x7FFFFFFF) return 0;
    MovieHandle handle;
    K_MMInit(&handle);
    const int result = K_MMLoadMemory(data, &handle, static_cast<int32_t>(size));
    if (result != RC_OK) {
        if (handle.flags & MH_OPEN) abort();  // a failed load leaves the handle closed
        return 0;
    }
    ended = 0;
    K_MMPlay(&handle, nullptr);
    for (int round = 0; round < 300 && !ended; ++round) {
        pump();
        HostAdvanceClock(10);
        HostAudioUpdate();
    }
    int32_t position = 0;
    K_MMGetCurrentPos(&handle, &position);
    K_MMSetCurrentPos(&handle, position / 2);
    K_MMStop(&handle);
    pump();
    if (K_MMFree(&handle) != RC_OK) abort();
    pump();
    return 0;
}
