// Sound for edit-mode playback: the active audio stream streamed to the wave output device
// through a ring of buffers, and the audio clock the player follows.
//
// Each player thread has its own wave output, so movies playing at the same time each open a
// device and each follow their own clock. All three functions act on the calling thread's
// output and are called on the player thread, where the device's notification window also
// lives: its buffer-done messages are handled while that thread dispatches messages.
#pragma once

#include <host/vfw.h>

#include <cstdint>

namespace kmm {

// Starts the samples [startSample, endSample) of the audio stream `stream` sounding (a negative
// bound means the stream's start or end). While a range plays, a second call only moves its end
// and the stream read; the clock keeps the first call's start. 1 when the range plays, 0 when
// there is nothing to play or no device could be opened. The stream is referenced while it
// plays. When the last buffer has played the device closes by itself.
int32_t startAudio(PAVISTREAM stream, int32_t startSample, int32_t endSample);

// Stops the sound at once and closes the device; nothing when it is closed.
void stopAudio();

// Movie time in milliseconds of the sample heard now (the range's start plus the device's
// position), or -1 while nothing plays.
int32_t audioClock();

}  // namespace kmm
