// Installing event callbacks: per thread, or per handle in the process-wide registry.
#include <krvid10n.h>

#include "frame/CallbackRegistry.h"
#include "frame/ThreadState.h"

extern "C" KMM_API int K_MMSetEventCallback(MovieEventCallback callback, uintptr_t userData) {
    kmm::ThreadState* state = kmm::currentThreadState();
    // Without a state there is nowhere to keep the callback; say so rather than pretend.
    if (!state) return RC_NO_MEMORY;
    state->eventCallback = callback;
    state->eventUserData = callback ? userData : 0;
    return RC_OK;
}

extern "C" KMM_API int K_MMOCXEventCallback(MovieHandle* handle, MovieEventCallback callback,
                                            uintptr_t userData) {
    if (!handle) return RC_INVALID_PARAM;
    return kmm::addCallbackRegistration(handle->videoWnd, callback, userData) ? RC_OK
                                                                              : RC_NO_MEMORY;
}
