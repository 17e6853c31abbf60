// Finding one control on one line of the system mixer and moving a packed level in and out.
#include "audio/MixerControl.h"

#include <host/mmsystem.h>

#include <algorithm>
#include <vector>

namespace kmm {
namespace {

// Owns at most one mixer handle and closes it on destruction. Copying is deleted because two
// owners would close the same handle twice.
class OpenMixer {
  public:
    OpenMixer() = default;
    ~OpenMixer() { close(); }
    OpenMixer(const OpenMixer&) = delete;
    OpenMixer& operator=(const OpenMixer&) = delete;
    bool open(UINT id) {
        // Releasing the previous device first lets one object be reopened for device after device
        // without leaking handles.
        close();
        if (mixerOpen(&mixer_, id, 0, 0, 0) == MMSYSERR_NOERROR) return true;
        mixer_ = nullptr;
        return false;
    }
    void close() {
        if (mixer_) mixerClose(mixer_);
        mixer_ = nullptr;
    }
    // The mixer calls accept several kinds of object through this type, so callers pair it with
    // MIXER_OBJECTF_HMIXER to mark it as an open handle.
    HMIXEROBJ object() const { return reinterpret_cast<HMIXEROBJ>(mixer_); }

  private:
    HMIXER mixer_ = nullptr;
};

// The line on the open mixer that holds the control, or false.
bool findLine(const OpenMixer& mixer, DWORD destinationType, DWORD sourceType, MIXERLINEA& line) {
    line = MIXERLINEA{};
    line.cbStruct = sizeof(line);
    line.dwComponentType = destinationType;
    if (mixerGetLineInfoA(mixer.object(), &line,
                          MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) !=
        MMSYSERR_NOERROR)
        return false;
    // This value asks for the destination line itself, so no source is searched.
    if (sourceType == MIXERLINE_COMPONENTTYPE_SRC_FIRST) return true;
    const DWORD destination = line.dwDestination;
    const DWORD connections = line.cConnections;
    // Sources are numbered from 0 within their destination; the first one of the wanted type wins,
    // and one that can't be queried is skipped.
    for (DWORD connection = 0; connection < connections; ++connection) {
        MIXERLINEA source{};
        source.cbStruct = sizeof(source);
        source.dwDestination = destination;
        source.dwSource = connection;
        if (mixerGetLineInfoA(mixer.object(), &source,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR)
            continue;
        if (source.dwComponentType == sourceType) {
            line = source;
            return true;
        }
    }
    return false;
}

// Asks for a single control by type; the call writes it straight into control through pamxctrl.
// False when the line has no such control or the query fails.
bool findControl(const OpenMixer& mixer, const MIXERLINEA& line, DWORD controlType,
                 MIXERCONTROLA& control) {
    control = MIXERCONTROLA{};
    control.cbStruct = sizeof(control);
    MIXERLINECONTROLSA controls{};
    controls.cbStruct = sizeof(controls);
    controls.dwLineID = line.dwLineID;
    controls.dwControlType = controlType;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof(control);
    controls.pamxctrl = &control;
    return mixerGetLineControlsA(mixer.object(), &controls,
                                 MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
           MMSYSERR_NOERROR;
}

// Level packs left into the high 16 bits and right into the low 16. Setting 0x40008000 gives left
// 0x4000 and right 0x8000; a mono line gets the louder, 0x8000, and channels past the second get
// it too. A failed read leaves level unchanged.
bool moveLevel(const OpenMixer& mixer, const MIXERLINEA& line, const MIXERCONTROLA& control,
               bool set, uint32_t* level) {
    // At least one value must exist, since values[0] is read below even if the line reports no
    // channels.
    const DWORD channels = std::max<DWORD>(line.cChannels, 1);
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values(channels);
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof(details);
    details.dwControlID = control.dwControlID;
    details.cChannels = channels;
    details.cMultipleItems = 0;
    details.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    details.paDetails = values.data();
    if (set) {
        const DWORD left = *level >> 16;
        const DWORD right = *level & 0xFFFF;
        const DWORD louder = std::max(left, right);
        for (DWORD c = 0; c < channels; ++c) values[c].dwValue = louder;
        if (channels >= 2) {
            values[0].dwValue = left;
            values[1].dwValue = right;
        }
        return mixerSetControlDetails(mixer.object(), &details,
                                      MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
               MMSYSERR_NOERROR;
    }
    if (mixerGetControlDetailsA(mixer.object(), &details,
                                MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR)
        return false;
    // Masking keeps the right value from spilling into the left half. A mono line reports its one
    // value in both halves.
    const DWORD left = values[0].dwValue & 0xFFFF;
    const DWORD right = (channels >= 2 ? values[1].dwValue : values[0].dwValue) & 0xFFFF;
    *level = left << 16 | right;
    return true;
}

}  // namespace

// Returns 1 after the first device on which every step succeeds, and 0 if none does or level is
// null. Only a set of exactly 1 writes; other values read into level.
int32_t mixerControl(uint32_t destinationType, uint32_t sourceType, uint32_t controlType,
                     int32_t set, uint32_t* level) {
    if (!level) return 0;
    const UINT count = mixerGetNumDevs();
    OpenMixer mixer;
    for (UINT id = 0; id < count; ++id) {
        MIXERCAPSA caps{};
        if (mixerGetDevCapsA(id, &caps, sizeof(caps)) != MMSYSERR_NOERROR) continue;
        if (!mixer.open(id)) continue;
        MIXERLINEA line;
        MIXERCONTROLA control;
        if (!findLine(mixer, destinationType, sourceType, line)) continue;
        if (!findControl(mixer, line, controlType, control)) continue;
        if (!moveLevel(mixer, line, control, set == 1, level)) continue;
        return 1;
    }
    return 0;
}

}  // namespace kmm
