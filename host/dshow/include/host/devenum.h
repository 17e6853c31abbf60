// The system device enumerator: monikers for the devices and codecs of one category, each with a
// property bag that names it ("FriendlyName", a VT_BSTR) and says which device or codec it is.
//
// Categories:
//   CLSID_VideoCompressorCategory  one moniker per video codec that compresses ("FccHandler",
//                                  VT_BSTR: its four-character handler code)
//   CLSID_AudioCompressorCategory  one moniker per audio format tag that PCM can be encoded into
//                                  ("AcmId", VT_I4: the format tag)
//   CLSID_AudioRendererCategory    one moniker per wave output device ("WaveOutId", VT_I4)
//   CLSID_AudioInputDeviceCategory one moniker per wave input device ("WaveInId", VT_I4)
// The friendly names are the codec managers' descriptions and the devices' names; the compressor
// monikers also say "CLSID" (VT_BSTR) of the filter they bind to. BindToObject on a compressor
// moniker makes a new compressor filter bound to that codec (CLSID_AVICo for video, the host's own
// audio compressor class for sound; any interface the filter has, IID_IBaseFilter among them);
// the wave device monikers bind to nothing yet (E_NOTIMPL).
//
// Threads: CreateClassEnumerator and every object it hands out may be used from any thread.
#pragma once

#include <host/com.h>
#include <host/moniker.h>

#ifdef __cplusplus

DEFINE_GUID(CLSID_SystemDeviceEnum, 0x62BE5D10, 0x60EB, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11,
            0xCE, 0x86);
DEFINE_GUID(CLSID_CDeviceMoniker, 0x4315D437, 0x5B8C, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11,
            0xCE, 0x86);
DEFINE_GUID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11,
            0xCE, 0x86);
DEFINE_GUID(CLSID_VideoCompressorCategory, 0x33D9A760, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0, 0xC9,
            0x11, 0xCE, 0x86);
DEFINE_GUID(CLSID_AudioCompressorCategory, 0x33D9A761, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0, 0xC9,
            0x11, 0xCE, 0x86);
DEFINE_GUID(CLSID_AudioInputDeviceCategory, 0x33D9A762, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0,
            0xC9, 0x11, 0xCE, 0x86);
DEFINE_GUID(CLSID_AudioRendererCategory, 0xE0F158E1, 0xCB04, 0x11D0, 0xBD, 0x4E, 0x00, 0xA0, 0xC9,
            0x11, 0xCE, 0x86);

// CreateClassEnumerator flags; the enumerator lists every device whatever they say.
#define CDEF_CLASS_DEFAULT 0x0001
#define CDEF_BYPASS_CLASS_MANAGER 0x0002
#define CDEF_MERIT_ABOVE_DO_NOT_USE 0x0008
#define CDEF_DEVMON_CMGR_DEVICE 0x0010
#define CDEF_DEVMON_DMO 0x0020
#define CDEF_DEVMON_PNP_DEVICE 0x0040
#define CDEF_DEVMON_FILTER 0x0080

struct ICreateDevEnum : public IUnknown {
    // S_OK with an enumerator of the category's monikers; S_FALSE and a null enumerator when the
    // category is empty or unknown.
    STDMETHOD(CreateClassEnumerator)
    (REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) PURE;
};

#endif  // __cplusplus
