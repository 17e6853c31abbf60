// The wave functions' devices, output and input alike: an open device over a stream of the audio
// backend, its handle, its notifications and its headers.
//
// A device's state (its queued count, its headers' flags) is guarded by its stream's lock, the
// same lock under which the stream reports a finished block, so a header is marked done and its
// message sent before any other call on the device can see it. A device the wave mapper opened in
// another format than the caller's converts each block (WaveMapper.h): a queued block's converted
// copy lives until the block is reported.
#pragma once

#include <host/mmsystem.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "AudioDevice.h"
#include "DeviceCallback.h"
#include "DeviceSelection.h"
#include "GuardedCall.h"
#include "MmHandles.h"
#include "WaveDeviceOpen.h"
#include "WaveFormat.h"
#include "WaveMapper.h"

namespace host::audio {

struct WaveOutTraits {
    using Handle = HWAVEOUT;
    using Stream = PlaybackStream;
    using Caps = WAVEOUTCAPSA;
    static constexpr bool recording = false;
    static constexpr UINT openMessage = MM_WOM_OPEN;
    static constexpr UINT closeMessage = MM_WOM_CLOSE;
    static constexpr UINT doneMessage = MM_WOM_DONE;
    static UINT count(AudioBackend& backend) { return backend.playbackCount(); }
    static void caps(AudioBackend& backend, UINT id, Caps& caps) { backend.playbackCaps(id, caps); }
    static MMRESULT open(AudioBackend& backend, UINT id, const PcmFormat& format,
                         BlockListener* listener, std::shared_ptr<Stream>* stream) {
        return backend.openPlayback(id, format, listener, stream);
    }
};

struct WaveInTraits {
    using Handle = HWAVEIN;
    using Stream = CaptureStream;
    using Caps = WAVEINCAPSA;
    static constexpr bool recording = true;
    static constexpr UINT openMessage = MM_WIM_OPEN;
    static constexpr UINT closeMessage = MM_WIM_CLOSE;
    static constexpr UINT doneMessage = MM_WIM_DATA;
    static UINT count(AudioBackend& backend) { return backend.captureCount(); }
    static void caps(AudioBackend& backend, UINT id, Caps& caps) { backend.captureCaps(id, caps); }
    static MMRESULT open(AudioBackend& backend, UINT id, const PcmFormat& format,
                         BlockListener* listener, std::shared_ptr<Stream>* stream) {
        return backend.openCapture(id, format, listener, stream);
    }
};

template <class Traits>
class WaveDevice final : public BlockListener {
  public:
    using Handle = typename Traits::Handle;

    Handle handle = nullptr;
    UINT deviceId = 0;
    DeviceCallback callback;
    PcmFormat format;  // what the device plays or records
    // The caller's format, in which positions are told.
    DWORD callerRate = 0;
    DWORD callerBytesPerSec = 0;
    std::shared_ptr<typename Traits::Stream> stream;
    std::unique_ptr<BlockConversion> conversion;
    std::unordered_map<WAVEHDR*, std::vector<BYTE>> converted;
    size_t queued = 0;
    int notifying = 0;  // > 0 while a notification runs on the thread that holds the lock
    bool closed = false;

    void blockDone(void* tag, DWORD bytes) override {
        auto* header = static_cast<WAVEHDR*>(tag);
        if constexpr (Traits::recording) {
            if (conversion) bytes = deliverConverted(header, bytes);
            header->dwBytesRecorded = bytes;
        } else {
            converted.erase(header);
        }
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        if (queued > 0) --queued;
        notify(Traits::doneMessage, reinterpret_cast<DWORD_PTR>(header));
    }

    void notify(UINT message, DWORD_PTR param) {
        ++notifying;
        callback.notify(handle, message, param);
        --notifying;
    }

    // Hands the block to the stream (converted first when the mapper converts).
    void queue(WAVEHDR* header) {
        BYTE* data = reinterpret_cast<BYTE*>(header->lpData);
        DWORD bytes = header->dwBufferLength;
        if (conversion) {
            std::vector<BYTE>& copy = converted[header];
            copy.clear();
            if constexpr (Traits::recording) {
                // The device fills as much as converts to the caller's block (whole blocks of a
                // codec); what a conversion makes beyond it goes into the next block.
                const size_t want = conversion->inputFor(bytes);
                copy.resize(want - want % format.blockAlign);
            } else if (!conversion->convert(data, bytes, copy)) {
                // A block the codec cannot read plays as silence rather than stopping the rest.
                copy.clear();
            }
            data = copy.data();
            bytes = static_cast<DWORD>(copy.size());
        }
        stream->queue(data, bytes, header);
    }

    // The caller's samples for the frames the device has played or recorded.
    uint64_t callerSamples(uint64_t frames) const {
        return frames * callerRate / format.samplesPerSec;
    }

  private:
    DWORD deliverConverted(WAVEHDR* header, DWORD bytes) {
        auto it = converted.find(header);
        if (it != converted.end()) {
            std::vector<BYTE> out;
            conversion->convert(it->second.data(), std::min<size_t>(bytes, it->second.size()), out);
            converted.erase(it);
            captured.insert(captured.end(), out.begin(), out.end());
        }
        const size_t n = std::min<size_t>(captured.size(), header->dwBufferLength);
        std::copy_n(captured.begin(), n, reinterpret_cast<BYTE*>(header->lpData));
        captured.erase(captured.begin(), captured.begin() + ptrdiff_t(n));
        return static_cast<DWORD>(n);
    }

    std::deque<BYTE> captured;  // converted capture not yet handed to a block
};

template <class Traits>
HandleTable<WaveDevice<Traits>>& waveDevices() {
    static auto* table = new HandleTable<WaveDevice<Traits>>;
    return *table;
}

template <class Traits, class Body>
MMRESULT withWaveDevice(typename Traits::Handle handle, Body body) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        auto device = waveDevices<Traits>().find(handle);
        if (!device) return MMSYSERR_INVALHANDLE;
        std::lock_guard<std::recursive_mutex> guard(device->stream->mutex());
        if (device->closed) return MMSYSERR_INVALHANDLE;
        return body(*device);
    });
}

inline bool sameLinearFormat(const PcmFormat& a, const PcmFormat& b) {
    return a.channels == b.channels && a.samplesPerSec == b.samplesPerSec &&
           a.bitsPerSample == b.bitsPerSample && a.isFloat == b.isFloat;
}

template <class Traits>
MMRESULT waveGetDevCaps(UINT_PTR uDeviceID, typename Traits::Caps* caps, UINT size) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!caps) return MMSYSERR_INVALPARAM;
        auto backend = currentBackend();
        const bool mapper = uDeviceID == WAVE_MAPPER || uDeviceID == static_cast<UINT_PTR>(-1);
        UINT id = 0;
        if (auto device =
                waveDevices<Traits>().find(reinterpret_cast<typename Traits::Handle>(uDeviceID))) {
            id = device->deviceId;
        } else if (mapper) {
            if (Traits::count(*backend) == 0) return MMSYSERR_NODRIVER;
        } else if (uDeviceID < Traits::count(*backend)) {
            id = static_cast<UINT>(uDeviceID);
        } else {
            return MMSYSERR_BADDEVICEID;
        }
        typename Traits::Caps filled;
        Traits::caps(*backend, id, filled);
        if (mapper) copyName(filled.szPname, "Wave Mapper");
        std::memcpy(caps, &filled, std::min<size_t>(size, sizeof filled));
        return MMSYSERR_NOERROR;
    });
}

constexpr DWORD kWaveOpenFlags =
    CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY | WAVE_ALLOWSYNC | WAVE_MAPPED | WAVE_FORMAT_DIRECT;

template <class Traits>
MMRESULT waveOpen(typename Traits::Handle* out, UINT uDeviceID, LPCWAVEFORMATEX pwfx,
                  DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
        if (fdwOpen & ~kWaveOpenFlags) return MMSYSERR_INVALFLAG;
        if (!query && out) *out = nullptr;
        if (!pwfx || (!query && !out)) return MMSYSERR_INVALPARAM;

        auto backend = currentBackend();
        const UINT count = Traits::count(*backend);
        if (MMRESULT r = checkWaveDeviceId(uDeviceID, count)) return r;

        // Only the mapper converts, and not when the caller asks for the device's own formats.
        const bool mapper = uDeviceID == WAVE_MAPPER && !(fdwOpen & WAVE_FORMAT_DIRECT);
        PcmFormat format;
        const MMRESULT parsed = pcmFormatFrom(pwfx, format);
        if (parsed != MMSYSERR_NOERROR && !mapper) return parsed;
        auto device = std::make_shared<WaveDevice<Traits>>();
        if (!query) {
            if (MMRESULT r =
                    DeviceCallback::make(dwCallback, dwInstance, fdwOpen, device->callback))
                return r;
        }
        auto openIn = [&](UINT requested, const PcmFormat& wanted) {
            return openWaveDevice(
                requested, count,
                [&](UINT id) {
                    return Traits::open(*backend, id, wanted, device.get(),
                                        query ? nullptr : &device->stream);
                },
                device->deviceId);
        };

        MMRESULT result = WAVERR_BADFORMAT;
        if (parsed == MMSYSERR_NOERROR) result = openIn(uDeviceID, format);
        MappedFormat mapped;
        if (result == WAVERR_BADFORMAT && mapper &&
            mapperFormatOf(pwfx, Traits::recording, mapped) == MMSYSERR_NOERROR) {
            for (const PcmFormat& candidate : deviceFormatsFor(mapped.decoded)) {
                if (parsed == MMSYSERR_NOERROR && sameLinearFormat(candidate, format)) continue;
                std::unique_ptr<BlockConversion> conversion =
                    Traits::recording ? makeCaptureConversion(candidate, pwfx)
                                      : makePlaybackConversion(pwfx, candidate);
                if (!conversion) continue;
                result = openIn(WAVE_MAPPER, candidate);
                if (result == MMSYSERR_NOERROR) {
                    device->conversion = std::move(conversion);
                    format = candidate;
                    break;
                }
                if (result != WAVERR_BADFORMAT) break;  // a busy device stays busy
            }
        }
        if (result != MMSYSERR_NOERROR) return result;
        if (query) return MMSYSERR_NOERROR;

        device->format = format;
        device->callerRate = pwfx->nSamplesPerSec;
        device->callerBytesPerSec = pwfx->nAvgBytesPerSec;
        std::lock_guard<std::recursive_mutex> guard(device->stream->mutex());
        device->handle = waveDevices<Traits>().template insert<typename Traits::Handle>(device);
        *out = device->handle;
        device->notify(Traits::openMessage, 0);
        return MMSYSERR_NOERROR;
    });
}

template <class Traits>
MMRESULT waveClose(typename Traits::Handle handle) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        auto device = waveDevices<Traits>().find(handle);
        if (!device) return MMSYSERR_INVALHANDLE;
        {
            std::lock_guard<std::recursive_mutex> guard(device->stream->mutex());
            if (device->closed) return MMSYSERR_INVALHANDLE;
            // From inside its own notification the device cannot be closed: closing waits for
            // the device's thread, which may be waiting for this very call to return.
            if (device->notifying > 0) return MMSYSERR_HANDLEBUSY;
            if (device->queued > 0) return WAVERR_STILLPLAYING;
            device->closed = true;
            waveDevices<Traits>().remove(handle);
            device->notify(Traits::closeMessage, 0);
        }
        device->stream->close();
        return MMSYSERR_NOERROR;
    });
}

template <class Traits>
MMRESULT wavePrepareHeader(typename Traits::Handle handle, LPWAVEHDR pwh, UINT cbwh) {
    return withWaveDevice<Traits>(handle, [&](WaveDevice<Traits>&) -> MMRESULT {
        if (!pwh || cbwh < sizeof(WAVEHDR) || !pwh->lpData) return MMSYSERR_INVALPARAM;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        pwh->dwFlags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    });
}

template <class Traits>
MMRESULT waveUnprepareHeader(typename Traits::Handle handle, LPWAVEHDR pwh, UINT cbwh) {
    return withWaveDevice<Traits>(handle, [&](WaveDevice<Traits>&) -> MMRESULT {
        if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        pwh->dwFlags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    });
}

// waveOutWrite and waveInAddBuffer.
template <class Traits>
MMRESULT waveQueue(typename Traits::Handle handle, LPWAVEHDR pwh, UINT cbwh) {
    return withWaveDevice<Traits>(handle, [&](WaveDevice<Traits>& device) -> MMRESULT {
        if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
        if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        if (!pwh->lpData) return MMSYSERR_INVALPARAM;
        const DWORD flags = pwh->dwFlags;
        pwh->dwFlags = (flags & ~WHDR_DONE) | WHDR_INQUEUE;
        if constexpr (Traits::recording) pwh->dwBytesRecorded = 0;
        ++device.queued;
        try {
            device.queue(pwh);
        } catch (...) {
            pwh->dwFlags = flags;
            --device.queued;
            device.converted.erase(pwh);
            return MMSYSERR_NOMEM;
        }
        return MMSYSERR_NOERROR;
    });
}

template <class Traits>
MMRESULT waveGetPosition(typename Traits::Handle handle, LPMMTIME pmmt, UINT cbmmt) {
    return withWaveDevice<Traits>(handle, [&](WaveDevice<Traits>& device) -> MMRESULT {
        if (!pmmt || cbmmt < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
        const uint64_t samples = device.callerSamples(device.stream->position());
        switch (pmmt->wType) {
            case TIME_SAMPLES:
                pmmt->u.sample = static_cast<DWORD>(samples);
                break;
            case TIME_MS:
                pmmt->u.ms = static_cast<DWORD>(samples * 1000 / device.callerRate);
                break;
            default:
                // Any other unit is answered in bytes (of the caller's format), as the
                // platform's devices do.
                pmmt->wType = TIME_BYTES;
                pmmt->u.cb =
                    static_cast<DWORD>(samples * device.callerBytesPerSec / device.callerRate);
                break;
        }
        return MMSYSERR_NOERROR;
    });
}

}  // namespace host::audio
