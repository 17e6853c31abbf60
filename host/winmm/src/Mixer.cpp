// The mixer functions over the backend's mixer model: destination lines with their source lines,
// each with controls whose values are unsigned, one per channel (or one for a uniform control).
#include <host/mmsystem.h>

#include <algorithm>
#include <cstring>

#include "DeviceCallback.h"
#include "DeviceSelection.h"
#include "GuardedCall.h"
#include "MmHandles.h"

namespace host::audio {
namespace {

struct OpenMixer {
    HMIXER handle = nullptr;
    UINT deviceId = 0;
    std::shared_ptr<MixerDevice> device;
    DeviceCallback callback;
};

HandleTable<OpenMixer>& mixers() {
    static auto* table = new HandleTable<OpenMixer>;
    return *table;
}

constexpr DWORD kObjectMask = 0xF0000000u;

// The mixer a function names: a device number, or a handle from mixerOpen.
MMRESULT resolve(HMIXEROBJ object, DWORD flags, std::shared_ptr<MixerDevice>& device,
                 UINT* deviceId = nullptr) {
    const DWORD kind = flags & kObjectMask;
    if (kind == MIXER_OBJECTF_HMIXER || kind == MIXER_OBJECTF_MIXER) {
        if (kind == MIXER_OBJECTF_MIXER) {
            auto backend = currentBackend();
            const UINT_PTR id = reinterpret_cast<UINT_PTR>(object);
            if (id < backend->mixerCount()) {
                device = backend->mixer(static_cast<UINT>(id));
                if (deviceId) *deviceId = static_cast<UINT>(id);
                return device ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
            }
        }
        // Programs often pass a handle without MIXER_OBJECTF_HMIXER; it is taken as the handle.
        if (auto open = mixers().find(reinterpret_cast<HMIXER>(object))) {
            device = open->device;
            if (deviceId) *deviceId = open->deviceId;
            return MMSYSERR_NOERROR;
        }
        return kind == MIXER_OBJECTF_HMIXER ? MMSYSERR_INVALHANDLE : MMSYSERR_BADDEVICEID;
    }
    switch (kind) {
        case MIXER_OBJECTF_WAVEOUT:
        case MIXER_OBJECTF_HWAVEOUT:
        case MIXER_OBJECTF_WAVEIN:
        case MIXER_OBJECTF_HWAVEIN:
        case MIXER_OBJECTF_MIDIOUT:
        case MIXER_OBJECTF_HMIDIOUT:
        case MIXER_OBJECTF_MIDIIN:
        case MIXER_OBJECTF_HMIDIIN:
        case MIXER_OBJECTF_AUX:
            // Naming a mixer through another device is not offered.
            return MMSYSERR_NOTSUPPORTED;
        default:
            return MMSYSERR_INVALFLAG;
    }
}

// A line found in the model, with where it sits.
struct FoundLine {
    const MixerLineModel* line = nullptr;
    DWORD destination = 0;
    DWORD source = 0;
    bool isSource = false;
    DWORD connections = 0;
};

template <class Match>
FoundLine findLine(const std::vector<MixerDestinationModel>& model, Match match) {
    for (DWORD d = 0; d < model.size(); ++d) {
        const auto& dst = model[d];
        const DWORD connections = static_cast<DWORD>(dst.sources.size());
        if (match(dst.line)) return {&dst.line, d, 0, false, connections};
        for (DWORD s = 0; s < dst.sources.size(); ++s)
            if (match(dst.sources[s])) return {&dst.sources[s], d, s, true, 0};
    }
    return {};
}

void fillLine(MIXERLINEA& out, const FoundLine& found) {
    const MixerLineModel& line = *found.line;
    out.dwDestination = found.destination;
    out.dwSource = found.isSource ? found.source : 0;
    out.dwLineID = line.lineId;
    out.fdwLine = line.flags;
    out.dwUser = 0;
    out.dwComponentType = line.componentType;
    out.cChannels = line.channels;
    out.cConnections = found.connections;
    out.cControls = static_cast<DWORD>(line.controls.size());
    copyName(out.szShortName, line.shortName);
    copyName(out.szName, line.name);
    out.Target.dwType = line.targetType;
    out.Target.dwDeviceID = line.targetDevice;
    out.Target.wMid = 0;
    out.Target.wPid = 0;
    out.Target.vDriverVersion = 0x0100;
    copyName(out.Target.szPname, line.targetName);
}

void writeControl(LPMIXERCONTROLA array, DWORD stride, DWORD index,
                  const MixerControlModel& model) {
    MIXERCONTROLA c = {};
    c.cbStruct = sizeof c;
    c.dwControlID = model.id;
    c.dwControlType = model.type;
    c.fdwControl = model.flags;
    c.cMultipleItems = 0;
    copyName(c.szShortName, model.shortName);
    copyName(c.szName, model.name);
    c.Bounds.dwMinimum = model.minimum;
    c.Bounds.dwMaximum = model.maximum;
    c.Metrics.cSteps = model.steps;
    std::memcpy(reinterpret_cast<BYTE*>(array) + size_t(stride) * index, &c, sizeof c);
}

// The control with that ID and the line it belongs to.
bool findControl(const std::vector<MixerDestinationModel>& model, DWORD controlId,
                 const MixerLineModel*& line, const MixerControlModel*& control) {
    FoundLine found = findLine(model, [&](const MixerLineModel& l) {
        for (const auto& c : l.controls)
            if (c.id == controlId) return true;
        return false;
    });
    if (!found.line) return false;
    line = found.line;
    for (const auto& c : found.line->controls)
        if (c.id == controlId) control = &c;
    return true;
}

bool isSwitch(const MixerControlModel& control) {
    return (control.type & MIXERCONTROL_CT_UNITS_MASK) == MIXERCONTROL_CT_UNITS_BOOLEAN;
}

// Checks a details request and finds its control; `values` is the number of values the control
// holds (1 for a uniform control, else the line's channels).
MMRESULT prepareDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags,
                        std::shared_ptr<MixerDevice>& device, MixerControlModel& control,
                        DWORD& values) {
    if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
    if (MMRESULT r = resolve(object, flags, device)) return r;
    const MixerLineModel* line = nullptr;
    const MixerControlModel* found = nullptr;
    auto model = device->destinations();
    if (!findControl(model, details->dwControlID, line, found)) return MIXERR_INVALCONTROL;
    control = *found;
    values = (control.flags & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : line->channels;
    if (details->cChannels != 1 && details->cChannels != values) return MMSYSERR_INVALPARAM;
    if (details->cMultipleItems != 0) return MMSYSERR_INVALPARAM;
    if (!details->paDetails || details->cbDetails < sizeof(MIXERCONTROLDETAILS_UNSIGNED))
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

DWORD* detail(LPMIXERCONTROLDETAILS details, DWORD index) {
    return reinterpret_cast<DWORD*>(static_cast<BYTE*>(details->paDetails) +
                                    size_t(details->cbDetails) * index);
}

}  // namespace
}  // namespace host::audio

using namespace host::audio;

extern "C" UINT mixerGetNumDevs(void) {
    return guarded<UINT>(0, [] { return currentBackend()->mixerCount(); });
}

extern "C" MMRESULT mixerGetDevCapsA(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pmxcaps) return MMSYSERR_INVALPARAM;
        std::shared_ptr<MixerDevice> device;
        if (MMRESULT r = resolve(reinterpret_cast<HMIXEROBJ>(uMxId), MIXER_OBJECTF_MIXER, device))
            return r;
        MIXERCAPSA caps = {};
        caps.vDriverVersion = 0x0100;
        copyName(caps.szPname, device->name());
        caps.fdwSupport = 0;
        caps.cDestinations = static_cast<DWORD>(device->destinations().size());
        std::memcpy(pmxcaps, &caps, std::min<size_t>(cbmxcaps, sizeof caps));
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT mixerOpen(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                              DWORD fdwOpen) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!phmx) return MMSYSERR_INVALPARAM;
        *phmx = nullptr;
        const DWORD callbackType = fdwOpen & CALLBACK_TYPEMASK;
        if (fdwOpen & ~(kObjectMask | CALLBACK_TYPEMASK)) return MMSYSERR_INVALFLAG;
        // Change notifications go to a window only.
        if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_WINDOW)
            return MMSYSERR_INVALFLAG;
        auto open = std::make_shared<OpenMixer>();
        if (MMRESULT r = DeviceCallback::make(dwCallback, dwInstance, fdwOpen, open->callback))
            return r;
        HMIXEROBJ object = reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(uMxId));
        if (MMRESULT r = resolve(object, fdwOpen & kObjectMask, open->device, &open->deviceId))
            return r;
        open->handle = mixers().insert<HMIXER>(open);
        *phmx = open->handle;
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT mixerClose(HMIXER hmx) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        return mixers().remove(hmx) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    });
}

extern "C" MMRESULT mixerGetLineInfoA(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pmxl || pmxl->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
        if (fdwInfo & ~(kObjectMask | MIXER_GETLINEINFOF_QUERYMASK)) return MMSYSERR_INVALFLAG;
        std::shared_ptr<MixerDevice> device;
        if (MMRESULT r = resolve(hmxobj, fdwInfo, device)) return r;
        const auto model = device->destinations();
        FoundLine found;
        switch (fdwInfo & MIXER_GETLINEINFOF_QUERYMASK) {
            case MIXER_GETLINEINFOF_DESTINATION:
                if (pmxl->dwDestination < model.size())
                    found = {&model[pmxl->dwDestination].line, pmxl->dwDestination, 0, false,
                             static_cast<DWORD>(model[pmxl->dwDestination].sources.size())};
                break;
            case MIXER_GETLINEINFOF_SOURCE:
                if (pmxl->dwDestination < model.size() &&
                    pmxl->dwSource < model[pmxl->dwDestination].sources.size())
                    found = {&model[pmxl->dwDestination].sources[pmxl->dwSource],
                             pmxl->dwDestination, pmxl->dwSource, true, 0};
                break;
            case MIXER_GETLINEINFOF_LINEID: {
                const DWORD id = pmxl->dwLineID;
                found = findLine(model, [&](const MixerLineModel& l) { return l.lineId == id; });
                break;
            }
            case MIXER_GETLINEINFOF_COMPONENTTYPE: {
                const DWORD type = pmxl->dwComponentType;
                found = findLine(model,
                                 [&](const MixerLineModel& l) { return l.componentType == type; });
                break;
            }
            case MIXER_GETLINEINFOF_TARGETTYPE: {
                const DWORD type = pmxl->Target.dwType;
                found =
                    findLine(model, [&](const MixerLineModel& l) { return l.targetType == type; });
                break;
            }
            default:
                return MMSYSERR_INVALFLAG;
        }
        if (!found.line) return MIXERR_INVALLINE;
        fillLine(*pmxl, found);
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT mixerGetLineControlsA(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc,
                                          DWORD fdwControls) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pmxlc || pmxlc->cbStruct < sizeof(MIXERLINECONTROLSA)) return MMSYSERR_INVALPARAM;
        if (fdwControls & ~(kObjectMask | MIXER_GETLINECONTROLSF_QUERYMASK))
            return MMSYSERR_INVALFLAG;
        if (!pmxlc->pamxctrl || pmxlc->cbmxctrl < sizeof(MIXERCONTROLA)) return MMSYSERR_INVALPARAM;
        std::shared_ptr<MixerDevice> device;
        if (MMRESULT r = resolve(hmxobj, fdwControls, device)) return r;
        const auto model = device->destinations();
        auto lineById = [&](DWORD id) {
            return findLine(model, [&](const MixerLineModel& l) { return l.lineId == id; }).line;
        };
        switch (fdwControls & MIXER_GETLINECONTROLSF_QUERYMASK) {
            case MIXER_GETLINECONTROLSF_ALL: {
                const MixerLineModel* line = lineById(pmxlc->dwLineID);
                if (!line) return MIXERR_INVALLINE;
                if (pmxlc->cControls == 0 || pmxlc->cControls != line->controls.size())
                    return MMSYSERR_INVALPARAM;
                for (DWORD i = 0; i < line->controls.size(); ++i)
                    writeControl(pmxlc->pamxctrl, pmxlc->cbmxctrl, i, line->controls[i]);
                return MMSYSERR_NOERROR;
            }
            case MIXER_GETLINECONTROLSF_ONEBYID: {
                const MixerLineModel* line = nullptr;
                const MixerControlModel* control = nullptr;
                if (!findControl(model, pmxlc->dwControlID, line, control))
                    return MIXERR_INVALCONTROL;
                pmxlc->dwLineID = line->lineId;
                writeControl(pmxlc->pamxctrl, pmxlc->cbmxctrl, 0, *control);
                return MMSYSERR_NOERROR;
            }
            case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
                const MixerLineModel* line = lineById(pmxlc->dwLineID);
                if (!line) return MIXERR_INVALLINE;
                for (const auto& control : line->controls) {
                    if (control.type == pmxlc->dwControlType) {
                        writeControl(pmxlc->pamxctrl, pmxlc->cbmxctrl, 0, control);
                        return MMSYSERR_NOERROR;
                    }
                }
                return MIXERR_INVALCONTROL;
            }
            default:
                return MMSYSERR_INVALFLAG;
        }
    });
}

extern "C" MMRESULT mixerGetControlDetailsA(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd,
                                            DWORD fdwDetails) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (fdwDetails & ~(kObjectMask | MIXER_GETCONTROLDETAILSF_QUERYMASK))
            return MMSYSERR_INVALFLAG;
        const DWORD query = fdwDetails & MIXER_GETCONTROLDETAILSF_QUERYMASK;
        if (query == MIXER_GETCONTROLDETAILSF_LISTTEXT) return MMSYSERR_NOTSUPPORTED;
        if (query != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
        std::shared_ptr<MixerDevice> device;
        MixerControlModel control;
        DWORD count = 0;
        if (MMRESULT r = prepareDetails(hmxobj, pmxcd, fdwDetails, device, control, count))
            return r;
        std::vector<DWORD> values;
        if (!device->getValues(control.id, values) || values.size() != count) return MMSYSERR_ERROR;
        if (pmxcd->cChannels == 1) {
            // One value asked of a control with several: the loudest, so a mono reader of a
            // stereo volume sees how loud the line is.
            *detail(pmxcd, 0) = *std::max_element(values.begin(), values.end());
        } else {
            for (DWORD i = 0; i < count; ++i) *detail(pmxcd, i) = values[i];
        }
        return MMSYSERR_NOERROR;
    });
}

extern "C" MMRESULT mixerSetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd,
                                           DWORD fdwDetails) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (fdwDetails & ~(kObjectMask | MIXER_SETCONTROLDETAILSF_QUERYMASK))
            return MMSYSERR_INVALFLAG;
        const DWORD query = fdwDetails & MIXER_SETCONTROLDETAILSF_QUERYMASK;
        if (query == MIXER_SETCONTROLDETAILSF_CUSTOM) return MMSYSERR_NOTSUPPORTED;
        if (query != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
        std::shared_ptr<MixerDevice> device;
        MixerControlModel control;
        DWORD count = 0;
        if (MMRESULT r = prepareDetails(hmxobj, pmxcd, fdwDetails, device, control, count))
            return r;
        std::vector<DWORD> values(count);
        for (DWORD i = 0; i < count; ++i) {
            DWORD v = *detail(pmxcd, pmxcd->cChannels == 1 ? 0 : i);
            if (isSwitch(control)) v = v ? 1 : 0;
            // Out of range is refused rather than clamped, so a caller's arithmetic error shows.
            if (v < control.minimum || v > control.maximum) return MIXERR_INVALVALUE;
            values[i] = v;
        }
        if (!device->setValues(control.id, values)) return MMSYSERR_ERROR;
        for (auto& open : mixers().all())
            if (open->device == device)
                open->callback.notify(open->handle, MM_MIXM_CONTROL_CHANGE, control.id);
        return MMSYSERR_NOERROR;
    });
}
