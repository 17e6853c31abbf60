// The default card's playback volume as a mixer: a speakers destination (the card's master
// volume, when it has one) fed by a wave-out line whose volume is the card's PCM volume, or the
// master volume on a card without one. Values are scaled between the element's range and
// 0 .. 65535.
#include <cmath>
#include <mutex>

#include "AlsaDevices.h"

namespace host::audio {
namespace {

// The mixer is described as one destination with one source line, and volumes are read and written
// by control id. An id leads to an ALSA element, the element to its list of channels, and each
// channel's volume is scaled to or from the mixer's range. The elements are looked up once, in
// openAlsaMixer, and stay fixed for the object's life. The public calls that use them hold one
// mutex, since they share a single ALSA mixer handle.
constexpr DWORD kSpeakersLine = 0xFFFF0000u;
constexpr DWORD kWaveOutLine = 0x00010000u;
constexpr DWORD kMasterVolume = 1;
constexpr DWORD kWaveVolume = 2;

// Looks only at index 0 of the name, and gives null both when there is no such element and when it
// has no playback volume. The element belongs to the mixer handle and must not be used after that
// is closed.
snd_mixer_elem_t* findPlaybackVolume(snd_mixer_t* mixer, const char* name) {
    snd_mixer_selem_id_t* id;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, name);
    snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, id);
    return elem && snd_mixer_selem_has_playback_volume(elem) ? elem : nullptr;
}

class AlsaMixer final : public MixerDevice {
  public:
    AlsaMixer(snd_mixer_t* mixer, snd_mixer_elem_t* master, snd_mixer_elem_t* wave)
        : mixer_(mixer), master_(master), wave_(wave) {}

    // Closing the handle also frees the elements, so master_ and wave_ need no release of their
    // own.
    ~AlsaMixer() override { snd_mixer_close(mixer_); }

    std::string name() override { return "ALSA Mixer"; }

    std::vector<MixerDestinationModel> destinations() override {
        std::lock_guard<std::mutex> guard(mutex_);
        MixerDestinationModel speakers;
        speakers.line.lineId = kSpeakersLine;
        speakers.line.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        speakers.line.channels = master_ ? channels(master_) : 2;
        speakers.line.shortName = "Speakers";
        speakers.line.name = "Speakers";
        speakers.line.targetType = MIXERLINE_TARGETTYPE_WAVEOUT;
        speakers.line.targetName = "ALSA default";
        if (master_) speakers.line.controls = {volume(kMasterVolume, "Master Volume")};

        MixerLineModel wave;
        wave.lineId = kWaveOutLine;
        wave.componentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
        wave.channels = channels(wave_);
        wave.flags = MIXERLINE_LINEF_ACTIVE | MIXERLINE_LINEF_SOURCE;
        wave.shortName = "Wave";
        wave.name = "Wave Out";
        wave.targetType = MIXERLINE_TARGETTYPE_WAVEOUT;
        wave.targetName = "ALSA default";
        wave.controls = {volume(kWaveVolume, "Wave Volume")};
        speakers.sources = {wave};
        return {speakers};
    }

    bool getValues(DWORD controlId, std::vector<DWORD>& values) override {
        std::lock_guard<std::mutex> guard(mutex_);
        snd_mixer_elem_t* elem = element(controlId);
        if (!elem) return false;
        // Takes in pending change events first, so that a volume set by another program is seen
        // instead of the value cached in this handle.
        snd_mixer_handle_events(mixer_);
        long low = 0, high = 0;
        snd_mixer_selem_get_playback_volume_range(elem, &low, &high);
        values.clear();
        for (snd_mixer_selem_channel_id_t ch : channelIds(elem)) {
            long v = 0;
            if (snd_mixer_selem_get_playback_volume(elem, ch, &v) < 0) return false;
            // With a range of 0 to 87, a volume of 43 becomes 32391, and setValues turns 32391
            // back into 43. An element whose range is a single value reads as 0, which avoids
            // dividing by zero.
            values.push_back(high > low ? static_cast<DWORD>(std::lround(double(v - low) * 65535.0 /
                                                                         double(high - low)))
                                        : 0);
        }
        return true;
    }

    bool setValues(DWORD controlId, const std::vector<DWORD>& values) override {
        std::lock_guard<std::mutex> guard(mutex_);
        snd_mixer_elem_t* elem = element(controlId);
        if (!elem) return false;
        const auto ids = channelIds(elem);
        // One value per channel is required, left before right; a wrong count is refused before
        // anything is written.
        if (values.size() != ids.size()) return false;
        long low = 0, high = 0;
        snd_mixer_selem_get_playback_volume_range(elem, &low, &high);
        for (size_t i = 0; i < ids.size(); ++i) {
            long v = low + std::lround(double(values[i]) * double(high - low) / 65535.0);
            // A failure on the second channel leaves the first already changed.
            if (snd_mixer_selem_set_playback_volume(elem, ids[i], v) < 0) return false;
        }
        return true;
    }

  private:
    static MixerControlModel volume(DWORD id, const char* name) {
        MixerControlModel c;
        c.id = id;
        c.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
        c.shortName = "Volume";
        c.name = name;
        c.maximum = 0xFFFF;
        c.steps = 0xFFFF;
        return c;
    }

    static DWORD channels(snd_mixer_elem_t* elem) {
        return snd_mixer_selem_is_playback_mono(elem) ? 1 : 2;
    }

    // The number of ids must agree with channels(), which is what the lines report to callers. An
    // element that is not mono is handled by its front pair alone.
    static std::vector<snd_mixer_selem_channel_id_t> channelIds(snd_mixer_elem_t* elem) {
        if (snd_mixer_selem_is_playback_mono(elem)) return {SND_MIXER_SCHN_MONO};
        return {SND_MIXER_SCHN_FRONT_LEFT, SND_MIXER_SCHN_FRONT_RIGHT};
    }

    // Null for an unknown id, and also for the master id on a card without a master volume;
    // callers turn both into false.
    snd_mixer_elem_t* element(DWORD controlId) {
        if (controlId == kMasterVolume) return master_;
        if (controlId == kWaveVolume) return wave_;
        return nullptr;
    }

    std::mutex mutex_;
    snd_mixer_t* const mixer_;
    snd_mixer_elem_t* const master_;
    snd_mixer_elem_t* const wave_;
};

}  // namespace

std::shared_ptr<MixerDevice> openAlsaMixer() {
    quietAlsaErrors();
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
    // The order matters: elements can be found only after the card is attached, the simple element
    // class registered and the elements loaded. From here on each failure has to close the handle.
    if (snd_mixer_attach(mixer, kAlsaDevice) < 0 ||
        snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 || snd_mixer_load(mixer) < 0) {
        snd_mixer_close(mixer);
        return nullptr;
    }
    snd_mixer_elem_t* master = findPlaybackVolume(mixer, "Master");
    snd_mixer_elem_t* pcm = findPlaybackVolume(mixer, "PCM");
    // Without a PCM element both control ids can lead to the same master element, so setting one
    // also changes what the other reads.
    snd_mixer_elem_t* wave = pcm ? pcm : master;
    if (!wave) {
        snd_mixer_close(mixer);
        return nullptr;
    }
    return std::make_shared<AlsaMixer>(mixer, master, wave);
}

}  // namespace host::audio
