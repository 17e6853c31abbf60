// The class and interface of the in-process server module the COM tests load by path.
#pragma once

#include <host/com.h>

DEFINE_GUID(CLSID_ComProbe, 0x6c0b7e10, 0x2f4d, 0x4b1a, 0x9e, 0x21, 0x70, 0x11, 0x22, 0x33, 0x44,
            0x55);
DEFINE_GUID(IID_IComProbe, 0x6c0b7e11, 0x2f4d, 0x4b1a, 0x9e, 0x21, 0x70, 0x11, 0x22, 0x33, 0x44,
            0x55);

struct IComProbe : public IUnknown {
    // 7, so that a call through a wrong vtable shows.
    STDMETHOD_(int, Value)() PURE;
};
