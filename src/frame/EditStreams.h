// Edit-mode stream bookkeeping shared by loading, playback and editing.
#pragma once

#include <host/vfw.h>
#include <krvid10n.h>

#include "frame/SharedFields.h"

namespace kmm {

// The handle's stream at `index`, or null when the index names none.
PAVISTREAM streamAt(const MovieHandle* handle, int32_t index);
inline PAVISTREAM activeVideoStream(const MovieHandle* h) {
    return streamAt(h, sharedRead(h->activeVideoStream));
}
inline PAVISTREAM activeAudioStream(const MovieHandle* h) {
    return streamAt(h, sharedRead(h->activeAudioStream));
}

// The stream whose samples positions count: the active video stream, else (a movie with sound
// only) the active audio stream; null for a movie without either.
PAVISTREAM timelineStream(const MovieHandle* handle);

// Wraps every stream of the handle's file as an editable stream into `streams`. Returns the
// number of streams, or -1 (no memory) / -302 (a stream cannot be made editable), in which case
// the streams wrapped so far are released and the array freed.
int32_t discoverStreams(MovieHandle* handle);

// Recomputes the stream indices, length and play range after any change to the streams.
int32_t refreshStreams(MovieHandle* handle);

// Releases the editable streams and frees the array.
void releaseStreams(MovieHandle* handle);

}  // namespace kmm
