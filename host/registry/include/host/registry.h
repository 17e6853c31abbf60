// The registry: keys and values, in memory, one per process, with the platform's error codes.
//
// Three roots: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_CLASSES_ROOT, which is a view of
// HKEY_LOCAL_MACHINE\Software\Classes (a key written through one is seen through the other).
// Key and value names are compared without regard to case; subkeys enumerate in name order,
// values in the order they were first set. Every function may be called from any thread.
#pragma once

#include <host/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef DWORD REGSAM;
typedef HKEY* PHKEY;
typedef LONG* PLONG;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

// Access rights asked for when a key is opened.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000
#endif

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234L
#endif
#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif
#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif

// Creates the key (and every missing key on the way) or opens it when it exists, with all access.
// A null or empty subkey gives a new handle to hKey itself.
LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// As RegCreateKeyA with the access asked for; lpdwDisposition (may be null) tells whether the
// key was made (REG_CREATED_NEW_KEY) or was there (REG_OPENED_EXISTING_KEY).
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
// Opens an existing key: ERROR_FILE_NOT_FOUND when it is missing.
LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Sets the default value of the subkey (made when missing) to the string lpData; dwType must be
// REG_SZ and cbData is ignored, as on the platform.
LONG RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD cbData);
// Sets a named value (null or empty name: the default value) to cbData bytes.
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);
// Reads the default value of a subkey as a string. A key without a default value reads as "".
// With lpData null, *lpcbData receives the size; a buffer too small gives ERROR_MORE_DATA and
// the size needed.
LONG RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData);
// Reads a named value: its type into *lpType and its bytes into lpData. With lpData null only
// the size is given; a buffer too small gives ERROR_MORE_DATA and the size needed; a missing
// value ERROR_FILE_NOT_FOUND.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
// The name of the dwIndex-th subkey. *lpcchName is the buffer's size in characters on entry and
// the name's length without the terminating zero on return; ERROR_NO_MORE_ITEMS past the last.
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// The name, type and bytes of the dwIndex-th value.
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Deletes a key that has no subkeys; a key with subkeys is refused with ERROR_ACCESS_DENIED.
// Handles still open on a deleted key answer ERROR_KEY_DELETED.
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Closing a root is allowed and does nothing.
LONG RegCloseKey(HKEY hKey);

#ifdef __cplusplus
}
#endif
