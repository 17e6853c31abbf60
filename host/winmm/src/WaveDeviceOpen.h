// Choosing the wave device an open goes to: a numbered device, or for WAVE_MAPPER the first
// device that accepts the format. Shared by wave output and wave input.
#pragma once

#include <host/mmsystem.h>

namespace host::audio {

// MMSYSERR_NOERROR when `requested` names a device among `count` (or is the mapper and there
// is at least one).
inline MMRESULT checkWaveDeviceId(UINT requested, UINT count) {
    if (requested == WAVE_MAPPER) return count == 0 ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR;
    return requested >= count ? MMSYSERR_BADDEVICEID : MMSYSERR_NOERROR;
}

// Calls `open(id)` for the requested device, or for each device in turn for the mapper, until
// one opens; `opened` then holds its number. The mapper reports MMSYSERR_ALLOCATED when a device
// that would have taken the format was busy.
template <class Open>
MMRESULT openWaveDevice(UINT requested, UINT count, Open open, UINT& opened) {
    const bool mapper = requested == WAVE_MAPPER;
    MMRESULT result = WAVERR_BADFORMAT;
    bool busy = false;
    const UINT first = mapper ? 0 : requested;
    const UINT last = mapper ? count : requested + 1;
    for (UINT id = first; id < last; ++id) {
        result = open(id);
        if (result == MMSYSERR_NOERROR) {
            opened = id;
            return result;
        }
        busy = busy || result == MMSYSERR_ALLOCATED;
    }
    return mapper && busy ? MMSYSERR_ALLOCATED : result;
}

}  // namespace host::audio
