// Saving an edit-mode movie's active audio stream as a WAV file, all at once.
#pragma once

#include <krvid10n.h>

#include <cstdint>

namespace kmm {

// Writes "RIFF" size "WAVE", "fmt " with the stream's first 18 format bytes (a shorter format
// completed with zeros) and "data" with every sample of the stream; no "fact" chunk and no pad
// byte after odd data. An empty stream gives the header and the format only. 1; -13 for a null
// name, a handle that is not open in edit mode or no active audio stream; -254 when the active
// audio stream is not audio (no file is made); -5 when the file cannot be made or written; -7
// when the stream cannot be read; -1 when memory runs out. The file is written under a name of
// its own beside the target and takes the target's name only when complete, so a failed save
// leaves no file at the target and a file already there untouched.
int32_t saveWav(const char* fileName, MovieHandle* handle);

}  // namespace kmm
