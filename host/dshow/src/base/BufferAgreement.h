// The end of an output pin's buffer negotiation that every transform shares: what the filter wants
// raised to what the downstream pin asked for (more buffers, a stricter alignment, its prefix),
// set on the allocator, and refused when the buffers it gives are smaller than `smallest` bytes.
#pragma once

#include <host/strmif.h>

inline HRESULT agreeBuffers(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES* requirements,
                            ALLOCATOR_PROPERTIES wanted, LONG smallest) {
    if (requirements->cBuffers > wanted.cBuffers) wanted.cBuffers = requirements->cBuffers;
    if (requirements->cbAlign > wanted.cbAlign) wanted.cbAlign = requirements->cbAlign;
    if (requirements->cbPrefix > 0) wanted.cbPrefix = requirements->cbPrefix;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < smallest ? E_FAIL : S_OK;
}
