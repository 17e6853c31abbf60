// Wave input: the platform's waveIn functions over a capture stream of the audio backend.
//
// As for output, a device's state is guarded by its stream's lock, under which the stream
// reports a filled block: dwBytesRecorded and WHDR_DONE are set and MM_WIM_DATA sent before any
// other call on the device can see the header.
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

class WaveInDevice final : public BlockListener {
  public:
    HWAVEIN handle = nullptr;
    UINT deviceId = 0;
    DeviceCallback callback;
    PcmFormat format;
    std::shared_ptr<CaptureStream> stream;
    size_t queued = 0;
    int notifying = 0;
    bool closed = false;

    void blockDone(void* tag, DWORD bytes) override {
        auto* header = static_cast<WAVEHDR*>(tag);
        header->dwBytesRecorded = bytes;
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        if (queued > 0) --queued;
        notify(MM_WIM_DATA, reinterpret_cast<DWORD_PTR>(header));
    }

    void notify(UINT message, DWORD_PTR param) {
        ++notifying;
        callback.notify(handle, message, param);
        --notifying;
    }
};

HandleTable<WaveInDevice>& devices() {
    static auto* table = new HandleTable<WaveInDevice>;
    return *table;
}

template <class Body>
MMRESULT withDevice(HWAVEIN hwi, Body body) {
    auto device = devices().find(hwi);
    if (!device) return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::recursive_mutex> guard(device->stream->mutex());
    if (device->closed) return MMSYSERR_INVALHANDLE;
    return body(*device);
}

constexpr DWORD kOpenFlags =
    CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED | WAVE_FORMAT_DIRECT;

}  // namespace
}  // namespace host::audio

using namespace host::audio;

extern "C" UINT waveInGetNumDevs(void) {
    return guarded<UINT>(0, [] { return currentBackend()->captureCount(); });
}

extern "C" MMRESULT waveInGetDevCapsA(UINT_PTR uDeviceID, LPWAVEINCAPSA pwic, UINT cbwic) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pwic) return MMSYSERR_INVALPARAM;
        auto backend = currentBackend();
        const bool mapper = uDeviceID == WAVE_MAPPER || uDeviceID == static_cast<UINT_PTR>(-1);
        UINT id = 0;
        if (auto device = devices().find(reinterpret_cast<HWAVEIN>(uDeviceID))) {
            id = device->deviceId;
        } else if (mapper) {
            if (backend->captureCount() == 0) return MMSYSERR_NODRIVER;
        } else if (uDeviceID < backend->captureCount()) {
            id = static_cast<UINT>(uDeviceID);
        } else {
            return MMSYSERR_BADDEVICEID;
        }
        WAVEINCAPSA caps;
        backend->captureCaps(id, caps);
        if (mapper) copyName(caps.szPname, "Wave Mapper");
        std::memcpy(pwic, &caps, std::min<size_t>(cbwic, sizeof caps));
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx,
                               DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
        if (fdwOpen & ~kOpenFlags) return MMSYSERR_INVALFLAG;
        if (!query && phwi) *phwi = nullptr;
        if (!pwfx || (!query && !phwi)) return MMSYSERR_INVALPARAM;

        auto backend = currentBackend();
        const UINT count = backend->captureCount();
        if (MMRESULT r = checkWaveDeviceId(uDeviceID, count)) return r;

        PcmFormat format;
        if (MMRESULT r = pcmFormatFrom(pwfx, format)) return r;
        auto device = std::make_shared<WaveInDevice>();
        if (!query) {
            if (MMRESULT r =
                    DeviceCallback::make(dwCallback, dwInstance, fdwOpen, device->callback))
                return r;
        }

        MMRESULT result = openWaveDevice(
            uDeviceID, count,
            [&](UINT id) {
                return backend->openCapture(id, format, device.get(),
                                            query ? nullptr : &device->stream);
            },
            device->deviceId);
        if (result != MMSYSERR_NOERROR) return result;
        if (query) return MMSYSERR_NOERROR;

        device->format = format;
        std::lock_guard<std::recursive_mutex> guard(device->stream->mutex());
        device->handle = devices().insert<HWAVEIN>(device);
        *phwi = device->handle;
        device->notify(MM_WIM_OPEN, 0);
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveInClose(HWAVEIN hwi) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        auto device = devices().find(hwi);
        if (!device) return MMSYSERR_INVALHANDLE;
        {
            std::lock_guard<std::recursive_mutex> guard(device->stream->mutex());
            if (device->closed) return MMSYSERR_INVALHANDLE;
            if (device->notifying > 0) return MMSYSERR_HANDLEBUSY;
            if (device->queued > 0) return WAVERR_STILLPLAYING;
            device->closed = true;
            devices().remove(hwi);
            device->notify(MM_WIM_CLOSE, 0);
        }
        device->stream->close();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    return withDevice(hwi, [&](WaveInDevice&) -> MMRESULT {
        if (!pwh || cbwh < sizeof(WAVEHDR) || !pwh->lpData) return MMSYSERR_INVALPARAM;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        pwh->dwFlags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    return withDevice(hwi, [&](WaveInDevice&) -> MMRESULT {
        if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        pwh->dwFlags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    return withDevice(hwi, [&](WaveInDevice& device) -> MMRESULT {
        if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
        if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        if (!pwh->lpData) return MMSYSERR_INVALPARAM;
        const DWORD flags = pwh->dwFlags;
        pwh->dwFlags = (flags & ~WHDR_DONE) | WHDR_INQUEUE;
        pwh->dwBytesRecorded = 0;
        ++device.queued;
        try {
            device.stream->queue(reinterpret_cast<BYTE*>(pwh->lpData), pwh->dwBufferLength, pwh);
        } catch (...) {
            pwh->dwFlags = flags;
            --device.queued;
            return MMSYSERR_NOMEM;
        }
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveInStart(HWAVEIN hwi) {
    return withDevice(hwi, [&](WaveInDevice& device) -> MMRESULT {
        device.stream->start();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveInStop(HWAVEIN hwi) {
    return withDevice(hwi, [&](WaveInDevice& device) -> MMRESULT {
        device.stream->stop();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveInReset(HWAVEIN hwi) {
    return withDevice(hwi, [&](WaveInDevice& device) -> MMRESULT {
        device.stream->reset();
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT waveInGetPosition(HWAVEIN hwi, LPMMTIME pmmt, UINT cbmmt) {
    return withDevice(hwi, [&](WaveInDevice& device) -> MMRESULT {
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
                pmmt->wType = TIME_BYTES;
                pmmt->u.cb = static_cast<DWORD>(frames * device.format.blockAlign);
                break;
        }
        return MMSYSERR_NOERROR;
    });
}
