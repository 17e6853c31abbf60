// The COM runtime beyond class lookup: apartments, class identifiers as strings, in-process
// servers found through the registry.
#pragma once

#include <host/com.h>

#ifndef HOST_OLECHAR_DECLARED
#define HOST_OLECHAR_DECLARED
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
#endif

// Threading models for CoInitializeEx.
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

#ifndef RPC_E_CHANGED_MODE
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#endif
#ifndef CO_E_NOTINITIALIZED
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#endif
#ifndef CO_E_CLASSSTRING
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#endif
#ifndef CO_E_ERRORINDLL
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)
#endif

// A Win32 error code as an HRESULT: 0 stays S_OK, anything else gets the Win32 facility.
#ifndef HRESULT_FROM_WIN32
#define HRESULT_FROM_WIN32(x)         \
    ((HRESULT)(x) <= 0 ? (HRESULT)(x) \
                       : (HRESULT)(((x)&0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000))
#endif

// The exports an in-process server offers COM.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*LPFNCANUNLOADNOW)(void);

#ifdef __cplusplus
extern "C" {
#endif

// Apartments, one per thread, counted: the first call gives S_OK, each further call with the
// same model S_FALSE (and must be matched by a CoUninitialize too), a call with the other model
// RPC_E_CHANGED_MODE and counts nothing. CoInitialize is the single-threaded model. The calling
// thread only.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// Undoes one successful CoInitialize(Ex); on a thread without an apartment it does nothing.
void CoUninitialize(void);

// Asks every in-process server that CoGetClassObject loaded through the registry whether it can
// be unloaded (its DllCanUnloadNow) and frees those that answer S_OK. Any thread.
void CoFreeUnusedLibraries(void);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, 38 characters and a zero. Returns the
// characters written with the zero (39), or 0 when cchMax is too small. Any thread.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The same text in a block from CoTaskMemAlloc, freed by the caller with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Parses that form (hexadecimal digits of either case). A null string gives CLSID_NULL; anything
// else that is not exactly the form gives CO_E_CLASSSTRING for a class id, E_INVALIDARG for an
// interface id. Any thread.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

#ifdef __cplusplus
}
#endif
