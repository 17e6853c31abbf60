// Saving an open movie: an edit-mode movie's streams, with their edits, as a new AVI file through
// the AVI layer's save, one set of compression options per stream, or its active audio stream as
// a WAV file.
#pragma once

#include <host/avisave.h>
#include <krvid10n.h>

#include <cstdint>

namespace kmm {

// The progress function of the AVI save: the imaging kernel's progress callback, if one is set,
// sees `percent`; an answer other than 1 stops the save (AVIERR_USERABORT), otherwise 0. Called
// on the saving thread.
BOOL CALLBACK saveProgress(int percent);

// Writes every editable stream of the edit-mode `handle` to `fileName`. With a non-empty
// `videoCompressorName` (a compressor description, compared without regard to letter case)
// every video stream is compressed by that compressor with the thread's quality; without one
// each video stream keeps its own handler and quality. Audio streams keep their format or take
// the thread's PCM format code. 1; -251 for a compressor name that matches none; -1 when memory
// runs out; 0 when the AVI layer fails or the progress callback stops the save.
int32_t saveEditAvi(const char* fileName, MovieHandle* handle, const char* videoCompressorName);

}  // namespace kmm
