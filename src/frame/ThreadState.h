// The per-thread state block and the library's process-wide variables.
#pragma once

#include <host/kernel.h>
#include <host/mmsystem.h>
#include <host/user.h>
#include <krvid10n.h>

namespace kmm {

// One per thread that uses the library, from a zero-filled kernel block, reached through
// tlsSlot. Only its own thread touches it.
struct ThreadState {
    CompressionOptions compressionOptions;  // four -1 at creation: no choice made
    char recordRawFile[MAX_PATH];           // temporary raw capture file
    char recordWavFile[MAX_PATH];           // WAV file a recording produces
    int32_t recording;                      // 1 while this thread records
    MovieHandle* recordTarget;              // handle loaded with the recording when it stops
    HANDLE recordRawHandle;                 // open raw capture file
    HWAVEIN recordWaveIn;                   // open wave input device
    WAVEFORMATEX recordFormat;              // the recording's wave format, for the WAV header
    HWND recordWnd;                         // receives wave input notifications while recording
    int32_t recordTargetOwnsFile;           // 1: recordWavFile is temporary, for recordTarget
    HWND eventWnd;                          // this thread's hidden event window
    MovieEventCallback eventCallback;       // set by K_MMSetEventCallback, null at creation
    uintptr_t eventUserData;                // passed back to eventCallback
};

// The library's module, stored on every entry-point call.
extern HINSTANCE moduleHandle;
// Process attaches not yet matched by a detach.
extern int32_t attachCount;
// Slot holding each thread's ThreadState.
extern DWORD tlsSlot;

// The calling thread's state. A thread the library has not seen before (one the host did not
// announce, such as the program's main thread when the library was loaded by another, or a
// std::thread) is announced now, which makes its state; it is released when the thread ends.
// Null only when the state cannot be made.
ThreadState* currentThreadState();

// Makes the calling thread's state; `first` also prepares the callback registry and tlsSlot.
bool createThreadState(bool first);
// Destroys the calling thread's event window and frees its state.
void releaseThreadState();

}  // namespace kmm
