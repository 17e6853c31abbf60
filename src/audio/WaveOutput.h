// Sound for edit-mode playback: the active audio stream streamed to the wave output device
// through a ring of buffers, and the audio clock the player follows.
//
// Each player thread has its own wave output, so movies playing at the same time each sound
// and each follow their own clock. All three functions act on the calling thread's output and
// are called on the player thread, where the device's notification window also lives.
#pragma once

#include <host/vfw.h>

#include <cstdint>

namespace kmm {

// Starts the samples [startSample, endSample) of `stream` sounding (a negative bound means the
// stream's start or end). While a range plays, a second call only moves its end. 1 when the
// range plays, 0 when there is nothing to play or no device could be opened.
int32_t startAudio(PAVISTREAM stream, int32_t startSample, int32_t endSample);

// Stops the sound at once and closes the device; nothing when it is closed.
void stopAudio();

// Movie time in milliseconds of the sample heard now, or -1 while nothing plays.
int32_t audioClock();

}  // namespace kmm
