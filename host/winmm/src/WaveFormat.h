// The wave formats the devices take: linear PCM or IEEE float, as WAVE_FORMAT_PCM,
// WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_EXTENSIBLE with either subformat, whose fields agree
// with each other.
#pragma once

#include <host/mmreg.h>

#include "AudioDevice.h"

namespace host::audio {

// WAVERR_BADFORMAT unless `format` is such a format with 1 to 32 channels, 8, 16, 24 or 32 bits
// of integer PCM (valid bits no more than the container) or 32 or 64 bits of float, 1000 to
// 384000 samples per second, a block align of channels x bytes per sample and a byte rate of
// samples per second x block align. Reads the extensible part only when cbSize says it is there.
MMRESULT pcmFormatFrom(const WAVEFORMATEX* format, PcmFormat& out);

// The format record for `format`: WAVE_FORMAT_PCM for 8- and 16-bit integers in up to two
// channels, WAVE_FORMAT_EXTENSIBLE otherwise (as files and devices describe them).
WAVEFORMATEXTENSIBLE waveFormatOf(const PcmFormat& format);

// A linear format from its parts, the derived fields filled in.
PcmFormat linearFormat(WORD channels, DWORD rate, WORD bits, bool isFloat = false);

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
