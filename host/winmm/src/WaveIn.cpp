// Wave input: the platform's waveIn functions over a capture stream of the audio backend.
#include "WaveDevice.h"

using namespace host::audio;
using In = WaveInTraits;

// Asks the current backend at each call, so the count is not remembered here.
extern "C" UINT waveInGetNumDevs(void) {
    return guarded<UINT>(0, [] { return currentBackend()->captureCount(); });
}

// The id is pointer-sized because the platform also lets an open handle stand in its place.
extern "C" MMRESULT waveInGetDevCapsA(UINT_PTR uDeviceID, LPWAVEINCAPSA pwic, UINT cbwic) {
    return waveGetDevCaps<In>(uDeviceID, pwic, cbwic);
}

// How dwCallback is read, as a window, thread, event or function, depends on the callback type
// bits in fdwOpen.
extern "C" MMRESULT waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx,
                               DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) {
    return waveOpen<In>(phwi, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}

// By the platform's contract a caller first gets its queued buffers back with waveInReset.
extern "C" MMRESULT waveInClose(HWAVEIN hwi) {
    return waveClose<In>(hwi);
}

extern "C" MMRESULT waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    return wavePrepareHeader<In>(hwi, pwh, cbwh);
}

extern "C" MMRESULT waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    return waveUnprepareHeader<In>(hwi, pwh, cbwh);
}

// Goes through the same waveQueue template as waveOutWrite; the traits type tells it the
// direction.
extern "C" MMRESULT waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    return waveQueue<In>(hwi, pwh, cbwh);
}

extern "C" MMRESULT waveInStart(HWAVEIN hwi) {
    return withWaveDevice<In>(hwi, [&](WaveDevice<In>& device) -> MMRESULT {
        // The success below says only that start() returned, not that any sound has arrived.
        device.stream->start();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveInStop(HWAVEIN hwi) {
    return withWaveDevice<In>(hwi, [&](WaveDevice<In>& device) -> MMRESULT {
        device.stream->stop();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveInReset(HWAVEIN hwi) {
    return withWaveDevice<In>(hwi, [&](WaveDevice<In>& device) -> MMRESULT {
        device.stream->reset();
        return MMSYSERR_NOERROR;
    });
}

// By the platform's contract the caller names the unit it wants in wType and must check it
// afterwards, since another may come back.
extern "C" MMRESULT waveInGetPosition(HWAVEIN hwi, LPMMTIME pmmt, UINT cbmmt) {
    return waveGetPosition<In>(hwi, pmmt, cbmmt);
}
