// The wave formats the devices take: linear PCM whose fields agree with each other.
#pragma once

#include "AudioDevice.h"

namespace host::audio {

// WAVERR_BADFORMAT unless `format` is linear PCM with 1 to 8 channels, 8, 16, 24 or 32 bits,
// 1000 to 192000 samples per second, a block align of channels x bytes per sample and a byte
// rate of samples per second x block align. Reads only the 16 bytes of a PCMWAVEFORMAT.
MMRESULT pcmFormatFrom(const WAVEFORMATEX* format, PcmFormat& out);

// The standard capability flags (WAVE_FORMAT_1M08 ...) of the formats for which `accepts` holds.
template <class Accepts>
DWORD standardFormats(Accepts accepts);

// One frame of silence in the format's sample encoding (8-bit PCM is unsigned).
BYTE silenceByte(const PcmFormat& format);

// The standard format of one capability flag.
PcmFormat standardFormat(int index);
constexpr int kStandardFormatCount = 12;

template <class Accepts>
DWORD standardFormats(Accepts accepts) {
    DWORD flags = 0;
    for (int i = 0; i < kStandardFormatCount; ++i)
        if (accepts(standardFormat(i))) flags |= 1u << i;
    return flags;
}

}  // namespace host::audio
