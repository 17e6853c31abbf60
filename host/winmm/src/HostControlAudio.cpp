// The audio part of the control extension: choosing the backend, bringing the virtual devices up
// to the clock, feeding the microphone and reading what the speaker played.
#include <host/hostctl.h>
#include <host/mmsystem.h>

#include <algorithm>

#include "DeviceSelection.h"
#include "GuardedCall.h"
#include "VirtualDevices.h"

using namespace host::audio;

namespace {

// The virtual backend's parts, or null when another backend is in use.
VirtualBackendControl* virtualDevices(std::shared_ptr<AudioBackend>& keep) {
    // The caller's `keep` owns the backend and the returned pointer is only another view of the
    // same object. It must not be used after `keep` is gone; while `keep` lives, a switch to
    // another backend cannot destroy it.
    keep = currentBackend();
    return dynamic_cast<VirtualBackendControl*>(keep.get());
}

}  // namespace

// An unknown kind and an exception both give -1; in either case the backend in use stays.
extern "C" int HostSetAudioBackend(int backend) {
    return guarded<int>(-1, [&] { return selectBackend(backend); });
}

// Asking is enough to create the backend if nothing has used audio yet, so the answer is the kind
// in use and not the one requested.
extern "C" int HostGetAudioBackend(void) {
    return guarded<int>(-1, [] { return currentBackend()->kind(); });
}

extern "C" void HostAudioUpdate(void) {
    // guarded() needs a result to return, so the body yields a 0 that nobody reads. An exception
    // from the update is swallowed.
    guarded<int>(0, [] {
        currentBackend()->update();
        return 0;
    });
}

extern "C" DWORD HostGetSpeakerPlayedSize(void) {
    return guarded<DWORD>(0, []() -> DWORD {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        if (!devices) return 0;
        // Blocks that are due by the host clock are played first, so the size is that of this
        // moment and not of the device's last step.
        keep->update();
        return static_cast<DWORD>(devices->speaker()->size());
    });
}

extern "C" DWORD HostGetSpeakerPlayed(void* bytes, DWORD offset, DWORD count) {
    return guarded<DWORD>(0, [&]() -> DWORD {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        // A null buffer gives 0 even when count is 0, before the devices are brought up to date.
        if (!devices || !bytes) return 0;
        // Updated here as well, so a copy can find more than an earlier size call reported if the
        // clock has moved between the two.
        keep->update();
        return static_cast<DWORD>(devices->speaker()->copy(bytes, offset, count));
    });
}

extern "C" BOOL HostGetSpeakerFormat(struct tWAVEFORMATEX* format) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        PcmFormat pcm;
        // The tests run left to right, so the speaker is asked only when there is a virtual
        // backend and somewhere to put the answer. On FALSE the caller's structure is untouched.
        if (!devices || !format || !devices->speaker()->format(pcm)) return FALSE;
        // The plain structure can tell integer from float only by its tag; validBits and
        // channelMask have no field in it and are not reported.
        format->wFormatTag = pcm.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
        format->nChannels = pcm.channels;
        format->nSamplesPerSec = pcm.samplesPerSec;
        format->nAvgBytesPerSec = pcm.avgBytesPerSec;
        format->nBlockAlign = pcm.blockAlign;
        format->wBitsPerSample = pcm.bitsPerSample;
        // No extension bytes follow the structure.
        format->cbSize = 0;
        return TRUE;
    });
}

extern "C" DWORD HostGetSpeakerUnderruns(void) {
    return guarded<DWORD>(0, []() -> DWORD {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        // Unlike the played size, this does not call update() first; call HostAudioUpdate() before
        // it when the count must cover everything due by now. A result of 0 can also mean that the
        // virtual devices are not in use.
        return devices ? devices->speaker()->underruns() : 0;
    });
}

extern "C" BOOL HostIsSpeakerOpen(void) {
    return guarded<BOOL>(FALSE, []() -> BOOL {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        return devices && devices->speaker()->isOpen();
    });
}

extern "C" BOOL HostFeedMicrophone(const void* bytes, DWORD count) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        // Null bytes are accepted only with a count of 0, where there is nothing to read.
        if (!devices || (!bytes && count != 0)) return FALSE;
        devices->microphone()->feed(static_cast<const BYTE*>(bytes), count);
        return TRUE;
    });
}

extern "C" BOOL HostSetMicrophoneTone(DWORD frequencyHz, DWORD amplitude) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        if (!devices) return FALSE;
        // The values are handed on unchecked, so TRUE says that the virtual microphone exists, not
        // that the tone was judged valid.
        devices->microphone()->setTone(frequencyHz, amplitude);
        return TRUE;
    });
}

extern "C" BOOL HostIsMicrophoneOpen(void) {
    return guarded<BOOL>(FALSE, []() -> BOOL {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        return devices && devices->microphone()->isOpen();
    });
}

extern "C" BOOL HostSetWaveOutLineChannels(DWORD channels) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        // FALSE has two causes: no virtual backend, or a mixer that turned the channel count down.
        return devices && devices->virtualMixer()->setWaveOutChannels(channels);
    });
}

extern "C" BOOL HostSetVirtualDeviceFormats(DWORD maxChannels, DWORD maxBits, BOOL takesFloat) {
    return guarded<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        if (!devices) return FALSE;
        // Any nonzero BOOL counts as true, so 2 allows float just as 1 does.
        devices->limitFormats(maxChannels, maxBits, takesFloat != FALSE);
        return TRUE;
    });
}

extern "C" BOOL HostSetSpeakerPositionLead(DWORD milliseconds) {
    return guarded<BOOL>(FALSE, [milliseconds]() -> BOOL {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        if (!devices) return FALSE;
        // The lead goes to the speaker of the backend in use now; selecting a backend afterwards
        // builds a fresh one.
        devices->speaker()->setPositionLead(milliseconds);
        return TRUE;
    });
}

extern "C" DWORD HostGetSpeakerStreamCount(void) {
    return guarded<DWORD>(0, []() -> DWORD {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        // 0 stands both for no streams yet and for another backend being in use.
        return devices ? static_cast<DWORD>(devices->speakerStreamCount()) : 0;
    });
}

extern "C" DWORD HostGetSpeakerStreamPlayedSize(DWORD stream) {
    return guarded<DWORD>(0, [stream]() -> DWORD {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        // The record is null without virtual devices or when speakerStream() has none for this
        // number, and the size is then 0, the same as for a stream that has played nothing.
        auto record = devices ? devices->speakerStream(stream) : nullptr;
        return record ? static_cast<DWORD>(record->size()) : 0;
    });
}

extern "C" DWORD HostGetSpeakerStreamPlayed(DWORD stream, void* bytes, DWORD offset, DWORD count) {
    // Tested before the backend is touched, so a call with no buffer does not create one.
    if (!bytes) return 0;
    return guarded<DWORD>(0, [=]() -> DWORD {
        std::shared_ptr<AudioBackend> keep;
        auto* devices = virtualDevices(keep);
        auto record = devices ? devices->speakerStream(stream) : nullptr;
        // The result is the number of bytes copy() reports, which callers should use instead of
        // assuming that `count` bytes were filled.
        return record ? static_cast<DWORD>(record->copy(bytes, offset, count)) : 0;
    });
}
