// The virtual mixer: a speakers destination with a master volume and mute, fed by a mono
// microphone line (volume) and a wave-out line (volume and mute), stereo unless hostctl makes it
// mono. Volumes start at full scale, mutes off.
#include <algorithm>

#include "VirtualDevices.h"

namespace host::audio {
namespace {

constexpr DWORD kSpeakersLine = 0xFFFF0000u;
constexpr DWORD kMicrophoneLine = 0x00010000u;
constexpr DWORD kWaveOutLine = 0x00020000u;

// The ids must differ from one another, as findLocked() returns the first control that matches.
constexpr DWORD kMasterVolume = 1;
constexpr DWORD kMasterMute = 2;
constexpr DWORD kMicrophoneVolume = 3;
constexpr DWORD kWaveOutVolume = 4;
constexpr DWORD kWaveOutMute = 5;

// The range given here is the one setValues() enforces on each channel's value.
MixerControlModel volume(DWORD id, const char* name) {
    MixerControlModel c;
    c.id = id;
    c.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    c.shortName = "Volume";
    c.name = name;
    c.minimum = 0;
    c.maximum = 0xFFFF;
    c.steps = 0xFFFF;
    return c;
}

MixerControlModel mute(DWORD id, const char* name) {
    MixerControlModel c;
    c.id = id;
    c.type = MIXERCONTROL_CONTROLTYPE_MUTE;
    // Uniform means one value serves all channels of the line, which is why the constructor gives
    // each mute a single value.
    c.flags = MIXERCONTROL_CONTROLF_UNIFORM;
    c.shortName = "Mute";
    c.name = name;
    c.minimum = 0;
    c.maximum = 1;
    return c;
}

}  // namespace

// The number of values given to a control fixes how many setValues() accepts. build() comes last
// because it looks the controls up and uses the result without a null check.
VirtualMixer::VirtualMixer() {
    controls_.push_back({volume(kMasterVolume, "Master Volume"), {0xFFFF, 0xFFFF}});
    controls_.push_back({mute(kMasterMute, "Master Mute"), {0}});
    controls_.push_back({volume(kMicrophoneVolume, "Microphone Volume"), {0xFFFF}});
    controls_.push_back({volume(kWaveOutVolume, "Wave Volume"), {0xFFFF, 0xFFFF}});
    controls_.push_back({mute(kWaveOutMute, "Wave Mute"), {0}});
    build();
}

// Makes the line tree anew from controls_. The lines hold copies of the control models but no
// current values, so setValues() needs no rebuild. Once the mixer is shared, the caller must hold
// mutex_.
void VirtualMixer::build() {
    auto model = [this](DWORD id) { return findLocked(id)->model; };
    auto channels = [this](DWORD id) { return static_cast<DWORD>(findLocked(id)->values.size()); };

    MixerDestinationModel speakers;
    speakers.line.lineId = kSpeakersLine;
    speakers.line.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    speakers.line.channels = 2;
    speakers.line.shortName = "Speakers";
    speakers.line.name = "Speakers";
    speakers.line.targetType = MIXERLINE_TARGETTYPE_WAVEOUT;
    speakers.line.targetName = "Virtual Speaker";
    speakers.line.controls = {model(kMasterVolume), model(kMasterMute)};

    MixerLineModel microphone;
    microphone.lineId = kMicrophoneLine;
    microphone.componentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    microphone.channels = 1;
    microphone.flags = MIXERLINE_LINEF_ACTIVE | MIXERLINE_LINEF_SOURCE;
    microphone.shortName = "Microphone";
    microphone.name = "Microphone";
    microphone.targetType = MIXERLINE_TARGETTYPE_WAVEIN;
    microphone.targetName = "Virtual Microphone";
    microphone.controls = {model(kMicrophoneVolume)};

    MixerLineModel wave;
    wave.lineId = kWaveOutLine;
    wave.componentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    // Follows the number of volume values, so the line's channel count and its volume control
    // cannot disagree after a rebuild.
    wave.channels = channels(kWaveOutVolume);
    wave.flags = MIXERLINE_LINEF_ACTIVE | MIXERLINE_LINEF_SOURCE;
    wave.shortName = "Wave";
    wave.name = "Wave Out";
    wave.targetType = MIXERLINE_TARGETTYPE_WAVEOUT;
    wave.targetName = "Virtual Speaker";
    wave.controls = {model(kWaveOutVolume), model(kWaveOutMute)};

    speakers.sources = {microphone, wave};
    lines_ = {speakers};
}

std::string VirtualMixer::name() {
    return "Virtual Mixer";
}

std::vector<MixerDestinationModel> VirtualMixer::destinations() {
    std::lock_guard<std::mutex> guard(mutex_);
    // The caller gets a copy, which a later setWaveOutChannels() does not alter.
    return lines_;
}

// The pointer leads into controls_, so it may be used only while mutex_ is held. Only the
// constructor adds controls, so the elements do not move afterwards.
VirtualMixer::Control* VirtualMixer::findLocked(DWORD controlId) {
    for (Control& c : controls_)
        if (c.model.id == controlId) return &c;
    return nullptr;
}

bool VirtualMixer::getValues(DWORD controlId, std::vector<DWORD>& values) {
    std::lock_guard<std::mutex> guard(mutex_);
    Control* c = findLocked(controlId);
    if (!c) return false;
    values = c->values;
    return true;
}

bool VirtualMixer::setValues(DWORD controlId, const std::vector<DWORD>& values) {
    std::lock_guard<std::mutex> guard(mutex_);
    Control* c = findLocked(controlId);
    // All or nothing: the count and every value are checked before anything is stored. Once the
    // wave-out line is mono, a set of two volumes is refused.
    if (!c || values.size() != c->values.size()) return false;
    for (DWORD v : values)
        if (v < c->model.minimum || v > c->model.maximum) return false;
    c->values = values;
    return true;
}

bool VirtualMixer::setWaveOutChannels(DWORD channels) {
    if (channels != 1 && channels != 2) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    Control* c = findLocked(kWaveOutVolume);
    // Asking for the present count leaves the left and right volumes as they are. On a change
    // every channel takes the loudest value: 0x4000 and 0xC000 become 0xC000 in mono, and going
    // back to stereo gives 0xC000 twice, not the old balance.
    if (c->values.size() != channels) {
        DWORD loudest = *std::max_element(c->values.begin(), c->values.end());
        c->values.assign(channels, loudest);
    }
    // The published wave line still carries the old channel count until the lines are rebuilt,
    // under the same lock that destinations() takes.
    build();
    return true;
}

}  // namespace host::audio
