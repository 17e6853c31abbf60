// The host's own COM classes (the filter graph, the device enumerator, the stock filters).
//
// Each host layer that implements a class adds it to one process-wide table when libkrhost is
// loaded; CoCreateInstance and CoGetClassObject look there before the registry. Only host layers
// include this header.
#pragma once

#include <host/com.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes one object. `outer` is the controlling unknown when the object is aggregated; the class
// table has already checked that `riid` is IID_IUnknown then.
typedef HRESULT (*HostClassCreate)(IUnknown* outer, REFIID riid, void** ppv);

// Adds a class; a second addition of the same class id replaces the first. Any thread.
void HostComAddClass(REFCLSID clsid, HostClassCreate create);

// True when the class is one of the host's own. Any thread.
BOOL HostComHasClass(REFCLSID clsid);

// The function that makes the host's class, or null when it is not one of the host's own (so
// that a class replaced for a while can be put back). Any thread.
HostClassCreate HostComFindClass(REFCLSID clsid);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Adds a class when libkrhost is loaded: HOST_COM_CLASS(CLSID_FilterGraph, createFilterGraph);
#define HOST_COM_CLASS(clsid, create)                             \
    namespace {                                                   \
    [[maybe_unused]] const bool hostComClassAdded_##create = [] { \
        HostComAddClass(clsid, create);                           \
        return true;                                              \
    }();                                                          \
    }
#endif
