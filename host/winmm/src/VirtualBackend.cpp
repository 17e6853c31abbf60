// The virtual backend: one speaker (playback device 0), one microphone (capture device 0), a CD
// auxiliary device and the virtual mixer. The CD device is auxiliary device 0, the same number
// as the microphone, so that recording "from the CD" opens the microphone.
#include <host/hostctl.h>

#include <algorithm>

#include "VirtualDevices.h"
#include "WaveFormat.h"

#include <mutex>
#include <vector>

namespace host::audio {

// Also drops the entries of streams that are gone, so the list does not grow with every stream
// ever opened.
void VirtualStreamRegistry::add(std::weak_ptr<VirtualStream> stream) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::erase_if(streams_, [](const std::weak_ptr<VirtualStream>& s) { return s.expired(); });
    streams_.push_back(std::move(stream));
}

void VirtualStreamRegistry::updateAll() {
    // Streams are updated outside the registry's lock: a done report may open another device.
    std::vector<std::shared_ptr<VirtualStream>> live;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto& weak : streams_)
            if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    // add() takes the same mutex, so calling it from within an update would deadlock if the lock
    // were still held. The shared pointers keep each stream alive until its update returns, and a
    // stream added meanwhile waits for the next pass.
    for (auto& s : live) s->update();
}

namespace {

constexpr MMVERSION kVersion = 0x0100;

// Serves both as the backend that the audio functions open devices on and as the control side that
// reaches the same speaker records, microphone and mixer. Those objects are shared, so a record
// can be looked at after the stream that filled it has closed.
class VirtualBackend final : public AudioBackend, public VirtualBackendControl {
  public:
    int kind() const override { return HOST_AUDIO_VIRTUAL; }

    UINT playbackCount() override { return 1; }

    void playbackCaps(UINT, WAVEOUTCAPSA& caps) override {
        caps = {};
        caps.vDriverVersion = kVersion;
        copyName(caps.szPname, "Virtual Speaker");
        // Every standard format is announced, whatever limitFormats() has set; the limits act only
        // when a stream is opened.
        caps.dwFormats = standardFormats([](const PcmFormat&) { return true; });
        caps.wChannels = 2;
        caps.dwSupport = WAVECAPS_SAMPLEACCURATE;
    }

    MMRESULT openPlayback(UINT device, const PcmFormat& format, BlockListener* listener,
                          std::shared_ptr<PlaybackStream>* stream) override {
        if (device != 0) return MMSYSERR_BADDEVICEID;
        // takes() locks speakersMutex_ itself, so it has to run before the lock below: a
        // std::mutex must not be locked twice by one thread.
        if (!takes(format)) return WAVERR_BADFORMAT;
        // No stream pointer means the caller only asks whether the format would do, so the answer
        // comes before any record is claimed.
        if (!stream) return MMSYSERR_NOERROR;
        // The speaker mixes any number of streams, as a sound card's mixing device does; each
        // open takes the first record that is free, so one stream at a time always lands in
        // the first.
        std::shared_ptr<SpeakerRecord> record;
        {
            // Held from the search to the push_back, so two opens at once cannot disturb each
            // other's view of the list.
            std::lock_guard<std::mutex> guard(speakersMutex_);
            for (auto& candidate : speakers_) {
                if (candidate->tryOpen(format)) {
                    record = candidate;
                    break;
                }
            }
            if (!record) {
                record = std::make_shared<SpeakerRecord>();
                // Claimed before it joins the list, so no other open can take the new record
                // first, and one that refuses is never listed.
                if (!record->tryOpen(format)) return MMSYSERR_ALLOCATED;
                speakers_.push_back(record);
            }
        }
        *stream = openVirtualSpeaker(record, format, listener, registry_);
        return MMSYSERR_NOERROR;
    }

    UINT captureCount() override { return 1; }

    void captureCaps(UINT, WAVEINCAPSA& caps) override {
        caps = {};
        caps.vDriverVersion = kVersion;
        copyName(caps.szPname, "Virtual Microphone");
        caps.dwFormats = standardFormats([](const PcmFormat&) { return true; });
        caps.wChannels = 2;
    }

    MMRESULT openCapture(UINT device, const PcmFormat& format, BlockListener* listener,
                         std::shared_ptr<CaptureStream>* stream) override {
        if (device != 0) return MMSYSERR_BADDEVICEID;
        if (!takes(format)) return WAVERR_BADFORMAT;
        if (!stream) return MMSYSERR_NOERROR;
        // Unlike the speaker there is a single microphone, so a second open while it is taken
        // gives MMSYSERR_ALLOCATED. Queries have already returned and do not claim it.
        if (!microphone_->tryOpen()) return MMSYSERR_ALLOCATED;
        *stream = openVirtualMicrophone(microphone_, format, listener, registry_);
        return MMSYSERR_NOERROR;
    }

    std::vector<AuxDeviceModel> auxDevices() override {
        return {AuxDeviceModel{"Virtual CD Audio", AUXCAPS_CDAUDIO, 0}};
    }

    UINT mixerCount() override { return 1; }

    std::shared_ptr<MixerDevice> mixer(UINT device) override {
        return device == 0 ? mixer_ : nullptr;
    }

    void update() override { registry_.updateAll(); }

    std::shared_ptr<SpeakerRecord> speaker() override { return speakerStream(0); }
    // Records are only ever added, so an index keeps meaning the same record; one past the end
    // gives null.
    std::shared_ptr<SpeakerRecord> speakerStream(size_t index) override {
        std::lock_guard<std::mutex> guard(speakersMutex_);
        return index < speakers_.size() ? speakers_[index] : nullptr;
    }
    size_t speakerStreamCount() override {
        std::lock_guard<std::mutex> guard(speakersMutex_);
        return speakers_.size();
    }
    std::shared_ptr<MicrophoneSource> microphone() override { return microphone_; }
    std::shared_ptr<VirtualMixer> virtualMixer() override { return mixer_; }
    // A limit of 0 means no limit. With 2, 16 and false, 16-bit stereo is taken, while 24-bit,
    // 6-channel and float formats are refused. Streams already open are not affected.
    void limitFormats(DWORD maxChannels, DWORD maxBits, bool takesFloat) override {
        std::lock_guard<std::mutex> guard(speakersMutex_);
        maxChannels_ = maxChannels;
        maxBits_ = maxBits;
        // Both limits at 0 lift every restriction, so float is taken again even when takesFloat is
        // false.
        takesFloat_ = takesFloat || (maxChannels == 0 && maxBits == 0);
    }

  private:
    bool takes(const PcmFormat& format) {
        std::lock_guard<std::mutex> guard(speakersMutex_);
        if (maxChannels_ && format.channels > maxChannels_) return false;
        if (maxBits_ && format.bitsPerSample > maxBits_) return false;
        return takesFloat_ || !format.isFloat;
    }

    DWORD maxChannels_ = 0;
    DWORD maxBits_ = 0;
    bool takesFloat_ = true;
    // Guards the format limits as well as the list of speakers.
    std::mutex speakersMutex_;
    // Starts with one record, so speaker() has something to return before the first open.
    std::vector<std::shared_ptr<SpeakerRecord>> speakers_{std::make_shared<SpeakerRecord>()};
    std::shared_ptr<MicrophoneSource> microphone_ = std::make_shared<MicrophoneSource>();
    std::shared_ptr<VirtualMixer> mixer_ = std::make_shared<VirtualMixer>();
    VirtualStreamRegistry registry_;
};

}  // namespace

std::shared_ptr<AudioBackend> makeVirtualBackend() {
    return std::make_shared<VirtualBackend>();
}

}  // namespace host::audio
