// Base types, structures and constants of the host platform.
//
// The library is written against the platform's names and layouts; this header gives them
// their meaning on Linux x86-64: 32-bit DWORD/UINT/LONG/BOOL/HRESULT, pointer-sized
// WPARAM/LPARAM/LRESULT and handles, UTF-16 WCHAR.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#define WINAPI
#define CALLBACK
#define APIENTRY

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Not the C++ `long`, which is 64 bits on Linux x86-64 and would double the size of every LONG
// field.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
// Signed on purpose: the top bit marks failure, and SUCCEEDED and FAILED test nothing but the
// sign.
typedef int32_t HRESULT;
typedef char CHAR;
// `wchar_t` is 32 bits on Linux, so wide literals must be written u"..." and not L"...". In C the
// type comes from <uchar.h>, hence the include above.
typedef char16_t WCHAR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
// One byte, unlike the four-byte BOOL, so pointers to the two are not interchangeable.
typedef BYTE BOOLEAN;

typedef void* LPVOID;
typedef const void* LPCVOID;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;

// Handles are opaque pointer-sized values; distinct struct types keep them apart at compile time.
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
// HWND, for example, becomes a pointer to `struct HWND__`. Any such handle converts to the untyped
// HANDLE implicitly, but C++ needs a cast for the way back.
#define HOST_DECLARE_HANDLE(name) \
    struct name##__ {             \
        int unused;               \
    };                            \
    typedef struct name##__* name
HOST_DECLARE_HANDLE(HINSTANCE);
HOST_DECLARE_HANDLE(HWND);
HOST_DECLARE_HANDLE(HDC);
HOST_DECLARE_HANDLE(HMENU);
HOST_DECLARE_HANDLE(HICON);
HOST_DECLARE_HANDLE(HBRUSH);
HOST_DECLARE_HANDLE(HPEN);
HOST_DECLARE_HANDLE(HBITMAP);
HOST_DECLARE_HANDLE(HFONT);
HOST_DECLARE_HANDLE(HPALETTE);
HOST_DECLARE_HANDLE(HRGN);
HOST_DECLARE_HANDLE(HKEY);
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;
typedef void* HGDIOBJ;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;

#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
#define MAX_PATH 260
// Not null: CreateFileA reports failure with this value, so a null test would miss it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// The result is unsigned: a packed -5 comes back as 65531 until it is cast to SHORT.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xFFFF))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xFF))
// `a` is masked so that a negative value cannot spill into the high half: MAKELONG(-1, 2) is
// 0x0002FFFF. `b` is widened to DWORD before the shift, because a WORD would promote to signed
// int.
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xFFFF)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xFFFF))) << 16))
// The DWORD cast stops sign extension: MAKELONG(0, 0x8000) is a negative LONG, yet the WPARAM is
// 0x80000000 with its upper 32 bits clear.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
// The first character lands in the lowest byte, so 'R','I','F','F' gives 0x46464952. The BYTE
// casts keep a negative `char` from setting the higher bytes.
#define MAKEFOURCC(a, b, c, d) \
    ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *LPSIZE;

// The halves overlay QuadPart in little-endian order: 0x100000005 reads as HighPart 1 and LowPart
// 5. Only HighPart carries the sign.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// A point in time in 100-nanosecond units since 1601 (registry keys, storage elements).
typedef struct _FILETIME {
    // The low half comes first; the full value is (high << 32) | low, with high widened to 64 bits
    // before the shift.
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// Error codes set through SetLastError.
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_NEGATIVE_SEEK 131L
// Distinct from ERROR_FILE_EXISTS. CreateFileA also sets it on success, when CREATE_ALWAYS or
// OPEN_ALWAYS found an existing file.
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_NOT_OWNER 288L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_NOACCESS 998L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_MENU_HANDLE 1401L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_NON_MDICHILD_WINDOW 1445L
#define ERROR_CLIPBOARD_NOT_OPEN 1418L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_TIMEOUT 1460L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_UNICODE_TRANSLATION 1113L

// HRESULT helpers and the common values.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define S_OK ((HRESULT)0)
// A success code despite its name: SUCCEEDED(S_FALSE) is true, so compare with S_OK where the
// difference matters.
#define S_FALSE ((HRESULT)1)
// The cast matters: 0x80004001L is a positive 64-bit long here, and only as a 32-bit HRESULT does
// it turn negative and count as a failure.
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
// The low word of the 0x8007 values is a last-error code: 0x80070005 holds 5, ERROR_ACCESS_DENIED,
// and 0x80070057 holds 87, ERROR_INVALID_PARAMETER.
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_HANDLE ((HRESULT)0x80070006L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
