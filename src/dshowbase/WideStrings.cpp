/*
 * Helpers for zero-terminated wide strings, with lengths counted in WCHAR units rather than bytes.
 */
#include <dshowbase/WideStrings.h>

#include <host/com.h>

// The target needs room for wideLength(source) + 1 units, because the terminator is copied too.
void wideCopy(WCHAR* target, const WCHAR* source) {
    while ((*target++ = *source++) != 0) {
    }
}

void wideCopyLimited(WCHAR* target, const WCHAR* source, size_t units) {
    if (units == 0) {
        return;
    }
    size_t i = 0;
    if (source) {
        // Keeps one unit for the terminator: with units 4, "abcdef" becomes "abc". A null source
        // gives an empty string.
        for (; i + 1 < units && source[i]; ++i) {
            target[i] = source[i];
        }
    }
    target[i] = 0;
}

int wideCompare(const WCHAR* a, const WCHAR* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // Negative, zero or positive by the first differing unit; case matters.
    return static_cast<int>(*a) - static_cast<int>(*b);
}

size_t wideLength(const WCHAR* text) {
    size_t n = 0;
    while (text[n]) {
        ++n;
    }
    return n;
}

HRESULT wideDuplicate(const WCHAR* source, WCHAR** out) {
    if (!out) {
        return E_POINTER;
    }
    static const WCHAR empty[1] = {0};
    if (!source) {
        source = empty;
    }
    // The extra unit holds the terminator, so "abc" needs 4. The caller frees the result with
    // CoTaskMemFree.
    size_t units = wideLength(source) + 1;
    *out = static_cast<WCHAR*>(CoTaskMemAlloc(units * sizeof(WCHAR)));
    if (!*out) {
        return E_OUTOFMEMORY;
    }
    wideCopy(*out, source);
    return S_OK;
}
