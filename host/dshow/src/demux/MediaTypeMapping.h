// The media type a stream is offered with: the subtypes and format blocks the platform's
// decoders expect for each codec.
#pragma once

#include <host/strmif.h>

#include "StreamDescription.h"

namespace host::demux {

// Fills `type` (format block from CoTaskMemAlloc, freed with freeMediaType) for the stream.
// S_OK; VFW_E_UNSUPPORTED_STREAM for a stream no decoder of the platform would take (subtitles,
// data, a codec without a code, sizes that do not fit the format block); E_OUTOFMEMORY.
// On failure `type` is left empty.
HRESULT mediaTypeFor(const StreamDescription& stream, AM_MEDIA_TYPE* type);

// Frees the format block of a type filled by mediaTypeFor and empties it.
void freeMediaType(AM_MEDIA_TYPE* type);

}  // namespace host::demux
