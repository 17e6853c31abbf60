/*
 * Holds the one audio backend of the process and swaps it on request. currentBackend() builds it
 * on first use from the requested kind, and selectBackend() replaces it at once. Both work on one
 * mutex-guarded Selection and hand out shared pointers, so a caller's backend outlives a swap.
 */
#include "DeviceSelection.h"

#include <host/hostctl.h>

namespace host::audio {
namespace {

struct Selection {
    std::mutex mutex;
    int requested = HOST_AUDIO_AUTO;
    std::shared_ptr<AudioBackend> current;
};

Selection& selection() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static Selection* s = new Selection;
    return *s;
}

std::shared_ptr<AudioBackend> make(int kind) {
    switch (kind) {
        case HOST_AUDIO_NONE:
            return makeNoAudioBackend();
        case HOST_AUDIO_VIRTUAL:
            return makeVirtualBackend();
        case HOST_AUDIO_ALSA:
            return makeAlsaBackend();
        default: {
            // HOST_AUDIO_AUTO: an ALSA backend that counts 0 playback devices is dropped for the
            // virtual one.
            auto alsa = makeAlsaBackend();
            if (alsa->playbackCount() > 0) return alsa;
            return makeVirtualBackend();
        }
    }
}

}  // namespace

std::shared_ptr<AudioBackend> currentBackend() {
    Selection& s = selection();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Built under the lock so that racing first callers share one backend. If make() throws,
    // `current` stays empty and the next call tries again.
    if (!s.current) s.current = make(s.requested);
    return s.current;
}

int selectBackend(int kind) {
    if (kind != HOST_AUDIO_NONE && kind != HOST_AUDIO_VIRTUAL && kind != HOST_AUDIO_ALSA &&
        kind != HOST_AUDIO_AUTO)
        return -1;
    // Built before the lock is taken: if this throws, the selection in use is unchanged. For
    // HOST_AUDIO_AUTO the caller gets back the kind that was really built.
    auto fresh = make(kind);
    Selection& s = selection();
    std::shared_ptr<AudioBackend> old;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.requested = kind;
        old = std::move(s.current);
        s.current = fresh;
    }
    // The old backend goes here, outside the lock; streams open on it hold what they need.
    return fresh->kind();
}

}  // namespace host::audio
