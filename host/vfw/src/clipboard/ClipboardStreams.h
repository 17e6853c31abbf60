// The streams a picture or a sound from the clipboard opens as: a packed DIB (CF_DIB) becomes a
// one-frame video stream, a RIFF WAVE (CF_WAVE) an audio stream. Every size in the data is
// checked against the bytes there are.
#pragma once

#include <host/avifile.h>

#include <cstddef>
#include <cstdint>

#include "streams/ComRef.h"

namespace host::vfw {

// Frames per second of the one-frame stream a picture becomes.
constexpr DWORD kPictureFrameRate = 15;

// AVIERR_BADFORMAT for data that are not a picture of that kind, AVIERR_UNSUPPORTED for a
// compressed picture, AVIERR_MEMORY.
HRESULT streamFromPackedDib(const uint8_t* data, size_t size, ComRef<IAVIStream>& stream);
HRESULT streamFromRiffWave(const uint8_t* data, size_t size, ComRef<IAVIStream>& stream);

}  // namespace host::vfw
