// The ALSA backend: playback device 0 and capture device 0 are ALSA's default PCM, present when
// it opened as the backend was made; mixer 0 is the default card's playback volume. There are no
// auxiliary devices. A capture device is opened by one client at a time, as on the platform.
#include <host/hostctl.h>

#include <atomic>

#include "AlsaDevices.h"

namespace host::audio {
namespace {

// Each direction is tried once, in the backend's constructor, and the results are kept in two
// Probe records and a mixer pointer; the device counts and capabilities are answered from these
// without asking ALSA again. Opening a stream goes through openAlsaPcm, whose configured PCM is
// handed to the new playback or capture stream. The state shared with a capture stream is one
// flag, set on open and cleared by the stream's close callback.
struct Probe {
    bool present = false;
    DWORD formats = 0;
};

// A failed open leaves the defaults: absent, no formats. The formats must be asked for while the
// handle is still open.
Probe probe(snd_pcm_stream_t direction) {
    Probe result;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, kAlsaDevice, direction, SND_PCM_NONBLOCK) < 0) return result;
    result.present = true;
    result.formats = alsaStandardFormats(pcm);
    snd_pcm_close(pcm);
    return result;
}

class AlsaBackend final : public AudioBackend {
  public:
    AlsaBackend() {
        quietAlsaErrors();
        playback_ = probe(SND_PCM_STREAM_PLAYBACK);
        capture_ = probe(SND_PCM_STREAM_CAPTURE);
        mixer_ = openAlsaMixer();
    }

    int kind() const override { return HOST_AUDIO_ALSA; }

    UINT playbackCount() override { return playback_.present ? 1 : 0; }

    void playbackCaps(UINT, WAVEOUTCAPSA& caps) override {
        caps = {};
        caps.vDriverVersion = 0x0100;
        copyName(caps.szPname, "ALSA default playback");
        caps.dwFormats = playback_.formats;
        caps.wChannels = 2;
        caps.dwSupport = WAVECAPS_SAMPLEACCURATE;
    }

    MMRESULT openPlayback(UINT device, const PcmFormat& format, BlockListener* listener,
                          std::shared_ptr<PlaybackStream>* stream) override {
        if (device >= playbackCount()) return MMSYSERR_BADDEVICEID;
        if (!stream) return openAlsaPcm(SND_PCM_STREAM_PLAYBACK, format, nullptr);
        snd_pcm_t* pcm = nullptr;
        if (MMRESULT r = openAlsaPcm(SND_PCM_STREAM_PLAYBACK, format, &pcm)) return r;
        *stream = makeAlsaPlayback(pcm, format, listener);
        return MMSYSERR_NOERROR;
    }

    UINT captureCount() override { return capture_.present ? 1 : 0; }

    void captureCaps(UINT, WAVEINCAPSA& caps) override {
        caps = {};
        caps.vDriverVersion = 0x0100;
        copyName(caps.szPname, "ALSA default capture");
        caps.dwFormats = capture_.formats;
        caps.wChannels = 2;
    }

    MMRESULT openCapture(UINT device, const PcmFormat& format, BlockListener* listener,
                         std::shared_ptr<CaptureStream>* stream) override {
        if (device >= captureCount()) return MMSYSERR_BADDEVICEID;
        if (!stream) return openAlsaPcm(SND_PCM_STREAM_CAPTURE, format, nullptr);
        bool expected = false;
        // Tests and claims the flag in one step, so of two threads opening at once one gets
        // MMSYSERR_ALLOCATED. The format query above returns earlier and claims nothing.
        if (!captureOpen_->compare_exchange_strong(expected, true)) return MMSYSERR_ALLOCATED;
        snd_pcm_t* pcm = nullptr;
        if (MMRESULT r = openAlsaPcm(SND_PCM_STREAM_CAPTURE, format, &pcm)) {
            // No stream exists yet to give the claim back; left set, the flag would refuse every
            // later open.
            captureOpen_->store(false);
            return r;
        }
        // The callback holds its own reference to the flag, not to the backend, so a stream may
        // close after the backend is gone.
        auto flag = captureOpen_;
        *stream = makeAlsaCapture(pcm, format, listener, [flag] { flag->store(false); });
        return MMSYSERR_NOERROR;
    }

    std::vector<AuxDeviceModel> auxDevices() override { return {}; }

    UINT mixerCount() override { return mixer_ ? 1 : 0; }

    std::shared_ptr<MixerDevice> mixer(UINT device) override {
        return device == 0 ? mixer_ : nullptr;
    }

  private:
    Probe playback_;
    Probe capture_;
    std::shared_ptr<MixerDevice> mixer_;
    std::shared_ptr<std::atomic<bool>> captureOpen_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::shared_ptr<AudioBackend> makeAlsaBackend() {
    return std::make_shared<AlsaBackend>();
}

}  // namespace host::audio
