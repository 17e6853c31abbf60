// Automation strings and variants of the host platform: BSTR and VARIANT.
//
// A BSTR points at the first character of a UTF-16 string that is always followed by a null
// character; the 32-bit byte length of the string (without the terminator) sits in the four bytes
// just before it, so a BSTR may hold embedded nulls. A null BSTR is an empty string.
//
// Threads: every function may be called from any thread; one VARIANT is used by one thread at a
// time.
#pragma once

#include <host/com.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;

// A new string holding a copy of `psz` up to its null; null for a null `psz` or out of memory.
BSTR SysAllocString(const OLECHAR* psz);
// A new string of `ui` characters copied from `strIn` (embedded nulls kept), or zeroed when
// `strIn` is null; null when out of memory.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// Frees a string made by SysAllocString or SysAllocStringLen; null is ignored.
void SysFreeString(BSTR bstrString);
// Characters in the string (from its length prefix), 0 for null.
UINT SysStringLen(BSTR pbstr);
// Bytes in the string (from its length prefix), 0 for null.
UINT SysStringByteLen(BSTR bstr);

#ifdef __cplusplus
}
#endif

// ---- variants ---------------------------------------------------------------------------------
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
typedef LONG SCODE;
typedef double DATE;

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF
};

// Variant results.
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005L)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000DL)

typedef union tagCY {
    struct {
        ULONG Lo;
        LONG Hi;
    } s;
    LONGLONG int64;
} CY;

#ifdef __cplusplus
struct IUnknown;
#endif

typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
#ifdef __cplusplus
        IUnknown* punkVal;
#else
        void* punkVal;
#endif
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        LONG* plVal;
        BSTR* pbstrVal;
        struct tagVARIANT* pvarVal;
        void* byref;
        // A record variant's two pointers set the size of the union.
        struct {
            void* pvRecord;
            void* pRecInfo;
        } brecVal;
    };
} VARIANT, *LPVARIANT, VARIANTARG, *LPVARIANTARG;

#ifdef __cplusplus
extern "C" {
#endif

// Sets the type to VT_EMPTY; the old content is not looked at.
void VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns (a BSTR, a reference on an IUnknown) and leaves it VT_EMPTY.
// DISP_E_BADVARTYPE for a type it does not know (the variant is left as it was).
HRESULT VariantClear(VARIANTARG* pvarg);
// Clears `pvargDest`, then makes it a copy of `pvargSrc`: a new BSTR, another reference on an
// IUnknown; by-reference variants copy the pointer. Copying a variant onto itself changes nothing.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*), "VARIANT layout");
static_assert(offsetof(VARIANT, llVal) == 8, "VARIANT layout");
#endif
