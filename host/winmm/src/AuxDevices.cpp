// Auxiliary devices: the audio sources that are not wave devices (a CD drive's audio output).
#include <host/mmsystem.h>

#include <algorithm>
#include <cstring>

#include "DeviceSelection.h"
#include "GuardedCall.h"

using namespace host::audio;

// An exception, whether from creating the backend on first use or from listing its devices, is
// reported as zero devices.
extern "C" UINT auxGetNumDevs(void) {
    return guarded<UINT>(0,
                         [] { return static_cast<UINT>(currentBackend()->auxDevices().size()); });
}

extern "C" MMRESULT auxGetDevCapsA(UINT_PTR uDeviceID, LPAUXCAPSA pac, UINT cbac) {
    return guarded<MMRESULT>(MMSYSERR_NOMEM, [&]() -> MMRESULT {
        if (!pac) return MMSYSERR_INVALPARAM;
        auto devices = currentBackend()->auxDevices();
        // The id is an index into a list fetched anew for this call. With one device only id 0
        // passes.
        if (uDeviceID >= devices.size()) return MMSYSERR_BADDEVICEID;
        const AuxDeviceModel& model = devices[uDeviceID];
        AUXCAPSA caps = {};
        caps.vDriverVersion = 0x0100;
        copyName(caps.szPname, model.name);
        caps.wTechnology = model.technology;
        caps.dwSupport = model.support;
        // A smaller cbac gets just the leading bytes of the structure and a larger one leaves the
        // rest of the buffer untouched. With 0 nothing is copied and the call still succeeds.
        std::memcpy(pac, &caps, std::min<size_t>(cbac, sizeof caps));
        return MMSYSERR_NOERROR;
    });
}
