// What the wave notification window (KORA_WAV_WIN) hands on to playback and recording. Both
// run on the thread that owns the window, which is the thread that opened the device.
#pragma once

#include <host/mmsystem.h>
#include <host/user.h>

namespace kmm {

// MM_WOM_DONE: a played buffer came back; the ring is refilled. False when the window or the
// device is not the calling thread's open wave output.
bool waveOutDone(HWND window, HWAVEOUT device);

// MM_WIM_DATA: a filled capture buffer came back; its bytes go to the raw file and it is queued
// again while recording. False when the window or device is not this thread's recording.
bool waveInData(HWND window, HWAVEIN device, WAVEHDR* header);

}  // namespace kmm
