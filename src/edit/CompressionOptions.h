// The calling thread's compression options and the PCM format codes they and the recording
// functions share.
#pragma once

#include <host/mmreg.h>
#include <krvid10n.h>

#include <cstdint>

namespace kmm {

// True for one of the twelve standard PCM format codes (WAVE_FORMAT_1M08 .. WAVE_FORMAT_4S16).
bool isPcmFormatCode(int32_t code);

// The compression options' quality factor (2 best .. 255 smallest) as a percentage
// (100 .. 0); -1 (no choice made) stays -1.
int32_t QualityFromFactor(int32_t factor);

// A new 18-byte PCM format for `code`, owned by the caller (KrMemFree). A code outside the table
// gives WAVE_FORMAT_PCM with every other member 0, which no device accepts. Null only when
// memory runs out.
WAVEFORMATEX* pcmFormatFromCode(int32_t code);

}  // namespace kmm
