// Wave output: the platform's waveOut functions over a playback stream of the audio backend.
//
// A device's state (its queued count, its headers' flags) is guarded by its stream's lock, the
// same lock under which the stream reports a played block, so a header is marked done and its
// MM_WOM_DONE sent before any other call on the device can see it.
#include <host/mmsystem.h>

#include <algorithm>
#include <cstring>

#include "AudioDevice.h"
#include "DeviceCallback.h"
#include "DeviceSelection.h"
#include "GuardedCall.h"
#include "MmHandles.h"
#include "WaveDeviceOpen.h"
#include "WaveFormat.h"

namespace host::audio {
namespace {

class WaveOutDevice final : public BlockListener {
  public:
    HWAVEOUT handle = nullptr;
    UINT deviceId = 0;
    DeviceCallback callback;
    PcmFormat format;
    std::shared_ptr<PlaybackStream> stream;
    size_t queued = 0;
    int notifying = 0;  // > 0 while a notification runs on the thread that holds the lock
    bool closed = false;

    void blockDone(void* tag, DWORD) override {
        auto* header = static_cast<WAVEHDR*>(tag);
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        if (queued > 0) --queued;
        notify(MM_WOM_DONE, reinterpret_cast<DWORD_PTR>(header));
    }

    void notify(UINT message, DWORD_PTR param) {
        ++notifying;
        callback.notify(handle, message, param);
        --notifying;
    }
};

HandleTable<WaveOutDevice>& devices() {
    static auto* table = new HandleTable<WaveOutDevice>;
    return *table;
}

template <class Body>
MMRESULT withDevice(HWAVEOUT hwo, Body body) {
    auto device = devices().find(hwo);
    if (!device) return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::recursive_mutex> guard(device->stream->mutex());
    if (device->closed) return MMSYSERR_INVALHANDLE;
    return body(*device);
}

bool validHeader(const WAVEHDR* header, UINT size) {
    return header && size >= sizeof(WAVEHDR) && header->lpData;
}

constexpr DWORD kOpenFlags =
    CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED | WAVE_FORMAT_DIRECT;

}  // namespace
}  // namespace host::audio

using namespace host::audio;

extern "C" UINT waveOutGetNumDevs(void) {
    return guarded<UINT>(0, [] { return currentBackend()->playbackCount(); });
}

extern "C" MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, LPWAVEOUTCAPSA pwoc, UINT cbwoc) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pwoc) return MMSYSERR_INVALPARAM;
        auto backend = currentBackend();
        UINT id = 0;
        if (auto device = devices().find(reinterpret_cast<HWAVEOUT>(uDeviceID))) {
            id = device->deviceId;
        } else if (uDeviceID == WAVE_MAPPER || uDeviceID == static_cast<UINT_PTR>(-1)) {
            if (backend->playbackCount() == 0) return MMSYSERR_NODRIVER;
        } else if (uDeviceID < backend->playbackCount()) {
            id = static_cast<UINT>(uDeviceID);
        } else {
            return MMSYSERR_BADDEVICEID;
        }
        WAVEOUTCAPSA caps;
        backend->playbackCaps(id, caps);
        if (uDeviceID == WAVE_MAPPER || uDeviceID == static_cast<UINT_PTR>(-1))
            copyName(caps.szPname, "Wave Mapper");
        std::memcpy(pwoc, &caps, std::min<size_t>(cbwoc, sizeof caps));
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx,
                                DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
        if (fdwOpen & ~kOpenFlags) return MMSYSERR_INVALFLAG;
        if (!query && phwo) *phwo = nullptr;
        if (!pwfx || (!query && !phwo)) return MMSYSERR_INVALPARAM;

        auto backend = currentBackend();
        const UINT count = backend->playbackCount();
        if (MMRESULT r = checkWaveDeviceId(uDeviceID, count)) return r;

        PcmFormat format;
        if (MMRESULT r = pcmFormatFrom(pwfx, format)) return r;
        auto device = std::make_shared<WaveOutDevice>();
        if (!query) {
            if (MMRESULT r =
                    DeviceCallback::make(dwCallback, dwInstance, fdwOpen, device->callback))
                return r;
        }

        MMRESULT result = openWaveDevice(
            uDeviceID, count,
            [&](UINT id) {
                return backend->openPlayback(id, format, device.get(),
                                             query ? nullptr : &device->stream);
            },
            device->deviceId);
        if (result != MMSYSERR_NOERROR) return result;
        if (query) return MMSYSERR_NOERROR;

        device->format = format;
        std::lock_guard<std::recursive_mutex> guard(device->stream->mutex());
        device->handle = devices().insert<HWAVEOUT>(device);
        *phwo = device->handle;
        device->notify(MM_WOM_OPEN, 0);
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveOutClose(HWAVEOUT hwo) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        auto device = devices().find(hwo);
        if (!device) return MMSYSERR_INVALHANDLE;
        {
            std::lock_guard<std::recursive_mutex> guard(device->stream->mutex());
            if (device->closed) return MMSYSERR_INVALHANDLE;
            // From inside its own notification the device cannot be closed: closing waits for
            // the device's thread, which may be waiting for this very call to return.
            if (device->notifying > 0) return MMSYSERR_HANDLEBUSY;
            if (device->queued > 0) return WAVERR_STILLPLAYING;
            device->closed = true;
            devices().remove(hwo);
            device->notify(MM_WOM_CLOSE, 0);
        }
        device->stream->close();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return withDevice(hwo, [&](WaveOutDevice&) -> MMRESULT {
        if (!validHeader(pwh, cbwh)) return MMSYSERR_INVALPARAM;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        pwh->dwFlags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return withDevice(hwo, [&](WaveOutDevice&) -> MMRESULT {
        if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        pwh->dwFlags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return withDevice(hwo, [&](WaveOutDevice& device) -> MMRESULT {
        if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
        if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        if (!pwh->lpData) return MMSYSERR_INVALPARAM;
        const DWORD flags = pwh->dwFlags;
        pwh->dwFlags = (flags & ~WHDR_DONE) | WHDR_INQUEUE;
        ++device.queued;
        try {
            device.stream->queue(reinterpret_cast<const BYTE*>(pwh->lpData), pwh->dwBufferLength,
                                 pwh);
        } catch (...) {
            pwh->dwFlags = flags;
            --device.queued;
            return MMSYSERR_NOMEM;
        }
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveOutPause(HWAVEOUT hwo) {
    return withDevice(hwo, [&](WaveOutDevice& device) -> MMRESULT {
        device.stream->pause();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveOutRestart(HWAVEOUT hwo) {
    return withDevice(hwo, [&](WaveOutDevice& device) -> MMRESULT {
        device.stream->restart();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveOutReset(HWAVEOUT hwo) {
    return withDevice(hwo, [&](WaveOutDevice& device) -> MMRESULT {
        device.stream->reset();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt) {
    return withDevice(hwo, [&](WaveOutDevice& device) -> MMRESULT {
        if (!pmmt || cbmmt < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
        const uint64_t frames = device.stream->position();
        switch (pmmt->wType) {
            case TIME_SAMPLES:
                pmmt->u.sample = static_cast<DWORD>(frames);
                break;
            case TIME_MS:
                pmmt->u.ms = static_cast<DWORD>(frames * 1000 / device.format.samplesPerSec);
                break;
            default:
                // Any other unit is answered in bytes, as the platform's devices do.
                pmmt->wType = TIME_BYTES;
                pmmt->u.cb = static_cast<DWORD>(frames * device.format.blockAlign);
                break;
        }
        return MMSYSERR_NOERROR;
    });
}
