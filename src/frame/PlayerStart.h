// The record handed to a new player thread, and starting one.
#pragma once

#include <krvid10n.h>

namespace kmm {

// From the process heap; the loading thread fills it, the player thread frees it as it ends.
struct PlayerStart {
    MovieHandle* handle;
    MovieEventCallback callback;  // the loading thread's event callback at load time
    uintptr_t userData;
    HANDLE startEvent;  // set by the player once its window exists
};

// Starts the handle's player thread with the loading thread's callback and waits until its
// window exists. 1, or -1 when the record cannot be made, 0 when the thread cannot be started
// (the handle is then freed; nothing waits for a thread that never ran).
int32_t startPlayerThread(MovieHandle* handle);

// The player thread's body.
DWORD WINAPI playerThreadMain(LPVOID parameter);

}  // namespace kmm
