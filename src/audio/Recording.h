// Recording from the wave input device, as the library's own code reaches it.
#pragma once

#include "frame/ThreadState.h"

namespace kmm {

// A thread that ends while it records: the device is closed and what was recorded is written
// to the recording's WAV file; no handle is loaded with it.
void endRecording(ThreadState* state);

}  // namespace kmm
