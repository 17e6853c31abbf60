// Wave output: the platform's waveOut functions over a playback stream of the audio backend.
#include "WaveDevice.h"

using namespace host::audio;
using Out = WaveOutTraits;

// Counts playback devices only; capture devices are numbered separately by waveInGetNumDevs.
extern "C" UINT waveOutGetNumDevs(void) {
    return guarded<UINT>(0, [] { return currentBackend()->playbackCount(); });
}

extern "C" MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, LPWAVEOUTCAPSA pwoc, UINT cbwoc) {
    return waveGetDevCaps<Out>(uDeviceID, pwoc, cbwoc);
}

// Differs from waveInOpen only in the traits type, so a change to the shared waveOpen template
// affects both directions.
extern "C" MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx,
                                DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) {
    return waveOpen<Out>(phwo, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}

// By the platform's contract, buffers still queued must have played out or been returned by
// waveOutReset first.
extern "C" MMRESULT waveOutClose(HWAVEOUT hwo) {
    return waveClose<Out>(hwo);
}

extern "C" MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return wavePrepareHeader<Out>(hwo, pwh, cbwh);
}

// By the platform's contract this comes after the device has finished with the buffer and before
// the caller frees it.
extern "C" MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return waveUnprepareHeader<Out>(hwo, pwh, cbwh);
}

// The header must have been through waveOutPrepareHeader first, as the platform requires.
extern "C" MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return waveQueue<Out>(hwo, pwh, cbwh);
}

extern "C" MMRESULT waveOutPause(HWAVEOUT hwo) {
    return withWaveDevice<Out>(hwo, [&](WaveDevice<Out>& device) -> MMRESULT {
        device.stream->pause();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveOutRestart(HWAVEOUT hwo) {
    return withWaveDevice<Out>(hwo, [&](WaveDevice<Out>& device) -> MMRESULT {
        // Counterpart of the pause() call in waveOutPause, made on the same stream object.
        device.stream->restart();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveOutReset(HWAVEOUT hwo) {
    return withWaveDevice<Out>(hwo, [&](WaveDevice<Out>& device) -> MMRESULT {
        // The device stays open: only its stream is reset, and closing is left to waveOutClose.
        device.stream->reset();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt) {
    return waveGetPosition<Out>(hwo, pmmt, cbmmt);
}
