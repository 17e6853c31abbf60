// Classes found through HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32.
#pragma once

#include <host/com.h>

namespace host::com {

// Loads the module registered for the class (once; it stays loaded until CoFreeUnusedLibraries
// frees it) and asks its DllGetClassObject. REGDB_E_CLASSNOTREG when the class has no
// in-process server entry.
HRESULT registeredClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace host::com
