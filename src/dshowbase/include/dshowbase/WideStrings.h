// Wide strings of 16-bit code units, as filter and pin names travel.
#pragma once

#include <host/types.h>

// Copies source with its terminator; target must be large enough.
void wideCopy(WCHAR* target, const WCHAR* source);
// Copies at most units - 1 units into a buffer of units and always terminates; 0 does nothing.
void wideCopyLimited(WCHAR* target, const WCHAR* source, size_t units);
// The difference of the first differing units, 0 when equal.
int wideCompare(const WCHAR* a, const WCHAR* b);
size_t wideLength(const WCHAR* text);
// A task-memory copy the caller frees with CoTaskMemFree. Null out: E_POINTER; null source
// gives an empty string.
HRESULT wideDuplicate(const WCHAR* source, WCHAR** out);
