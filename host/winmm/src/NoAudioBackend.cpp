// The backend with no devices at all: every count is 0 and every open fails.
#include <host/hostctl.h>

#include "AudioDevice.h"

namespace host::audio {
namespace {

// Callers that ignore the zero counts still get defined answers: capabilities are filled with
// zeros, the device list is empty and the mixer is null.
class NoAudioBackend final : public AudioBackend {
  public:
    int kind() const override { return HOST_AUDIO_NONE; }
    UINT playbackCount() override { return 0; }
    void playbackCaps(UINT, WAVEOUTCAPSA& caps) override { caps = {}; }
    // Fails before touching anything: the stream pointer is left as it was and the listener is
    // never used. A format query with a null stream fails the same way, and openCapture follows
    // the same rule.
    MMRESULT openPlayback(UINT, const PcmFormat&, BlockListener*,
                          std::shared_ptr<PlaybackStream>*) override {
        return MMSYSERR_BADDEVICEID;
    }
    UINT captureCount() override { return 0; }
    void captureCaps(UINT, WAVEINCAPSA& caps) override { caps = {}; }
    MMRESULT openCapture(UINT, const PcmFormat&, BlockListener*,
                         std::shared_ptr<CaptureStream>*) override {
        return MMSYSERR_BADDEVICEID;
    }
    std::vector<AuxDeviceModel> auxDevices() override { return {}; }
    UINT mixerCount() override { return 0; }
    std::shared_ptr<MixerDevice> mixer(UINT) override { return nullptr; }
};

}  // namespace

std::shared_ptr<AudioBackend> makeNoAudioBackend() {
    return std::make_shared<NoAudioBackend>();
}

}  // namespace host::audio
