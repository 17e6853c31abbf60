// The virtual devices: a speaker, a microphone, a CD auxiliary device and a mixer, all in the
// process and all on the host clock.
//
// The speaker takes each block at the real rate of its format on the host clock and keeps the
// bytes it played; the microphone fills blocks at that rate with the bytes a test fed it, then
// with its tone (or silence). Each opens once at a time. Their state lives in the backend, so a
// fresh backend (HostSetAudioBackend) starts with nothing played, nothing fed and the mixer at
// its defaults.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "AudioDevice.h"

namespace host::audio {

// What the speaker played since it was last opened.
class SpeakerRecord {
  public:
    // Beyond this many bytes the record stops growing (the speaker still plays and counts).
    static constexpr size_t kMaxKept = size_t(64) << 20;

    // False when the speaker is open already; otherwise clears the record for `format`.
    bool tryOpen(const PcmFormat& format);
    void close();
    bool isOpen();
    void append(const BYTE* bytes, size_t count);
    void countUnderrun();

    size_t size();
    size_t copy(void* out, size_t offset, size_t count);
    bool format(PcmFormat& out);
    DWORD underruns();
    // How far ahead of what it has played the speaker reports its position, in milliseconds,
    // as a device with its own clock running ahead would.
    void setPositionLead(DWORD milliseconds);
    DWORD positionLead();

  private:
    std::mutex mutex_;
    DWORD positionLeadMs_ = 0;
    bool open_ = false;
    bool haveFormat_ = false;
    PcmFormat format_;
    std::vector<BYTE> bytes_;
    DWORD underruns_ = 0;
};

// What the microphone hears: fed bytes first (in the format it is open with), then the tone.
class MicrophoneSource {
  public:
    bool tryOpen();
    void close();
    bool isOpen();
    void feed(const BYTE* bytes, size_t count);
    // A sine of `frequency` Hz and `amplitude` in 16-bit units (0 .. 32767) on every channel;
    // frequency or amplitude 0 is silence.
    void setTone(DWORD frequency, DWORD amplitude);
    void produce(BYTE* out, size_t frames, const PcmFormat& format);
    // Frames heard with nowhere to go: the source moves on as if they were produced.
    void skip(uint64_t frames, const PcmFormat& format);

  private:
    std::mutex mutex_;
    bool open_ = false;
    std::deque<BYTE> fed_;
    DWORD frequency_ = 0;
    DWORD amplitude_ = 0;
    double phase_ = 0;  // of the tone, in turns
};

// A stream the backend can bring up to the clock on request (HostAudioUpdate).
class VirtualStream {
  public:
    virtual ~VirtualStream() = default;
    virtual void update() = 0;
};

class VirtualStreamRegistry {
  public:
    void add(std::weak_ptr<VirtualStream> stream);
    void updateAll();

  private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<VirtualStream>> streams_;
};

class VirtualMixer : public MixerDevice {
  public:
    VirtualMixer();
    std::string name() override;
    std::vector<MixerDestinationModel> destinations() override;
    bool getValues(DWORD controlId, std::vector<DWORD>& values) override;
    bool setValues(DWORD controlId, const std::vector<DWORD>& values) override;
    // The wave-out source line as mono (1) or stereo (2); its volume carries over.
    bool setWaveOutChannels(DWORD channels);

  private:
    struct Control {
        MixerControlModel model;
        std::vector<DWORD> values;
    };
    Control* findLocked(DWORD controlId);
    void build();

    std::mutex mutex_;
    std::vector<MixerDestinationModel> lines_;
    std::vector<Control> controls_;
};

std::shared_ptr<PlaybackStream> openVirtualSpeaker(std::shared_ptr<SpeakerRecord> record,
                                                   const PcmFormat& format, BlockListener* listener,
                                                   VirtualStreamRegistry& registry);
std::shared_ptr<CaptureStream> openVirtualMicrophone(std::shared_ptr<MicrophoneSource> source,
                                                     const PcmFormat& format,
                                                     BlockListener* listener,
                                                     VirtualStreamRegistry& registry);

// The virtual backend's own parts, for hostctl.
class VirtualBackendControl {
  public:
    virtual ~VirtualBackendControl() = default;
    // The first stream's record; the others are records of streams open at the same time.
    virtual std::shared_ptr<SpeakerRecord> speaker() = 0;
    virtual std::shared_ptr<SpeakerRecord> speakerStream(size_t index) = 0;
    virtual size_t speakerStreamCount() = 0;
    virtual std::shared_ptr<MicrophoneSource> microphone() = 0;
    virtual std::shared_ptr<VirtualMixer> virtualMixer() = 0;
    // 0 and 0: every linear format.
    virtual void limitFormats(DWORD maxChannels, DWORD maxBits, bool takesFloat) = 0;
};

}  // namespace host::audio
