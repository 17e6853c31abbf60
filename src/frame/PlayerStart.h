// The record handed to a new player thread, and starting one.
#pragma once

#include <krvid10n.h>

#include <memory>

namespace kmm {

class PlayerChannel;

// From the process heap; the loading thread fills it, the player thread frees it as it ends.
struct PlayerStart {
    MovieHandle* handle;
    MovieEventCallback callback;  // the loading thread's event callback at load time
    uintptr_t userData;
    HANDLE startEvent;  // set by the player once its window exists
    // The player's command queue, handed over to the player (which deletes this holder).
    std::shared_ptr<PlayerChannel>* channel;
};

// Starts the handle's player thread with the loading thread's callback and waits until its
// window exists. 1, or -1 when the record cannot be made, 0 when the thread cannot be started
// (the handle is then freed; nothing waits for a thread that never ran).
int32_t startPlayerThread(MovieHandle* handle);

// The player thread's body.
DWORD WINAPI playerThreadMain(LPVOID parameter);

enum class FreeOnPlayer {
    NotHere,         // not called on this handle's player thread
    Released,        // the player let go of the handle; its thread ends by itself
    AlreadyFreeing,  // a free of this handle is under way (its quit reported a stop)
};
// K_MMFree called on the handle's own player thread (from a notification callback).
FreeOnPlayer freeOnPlayerThread(MovieHandle* handle);

}  // namespace kmm
