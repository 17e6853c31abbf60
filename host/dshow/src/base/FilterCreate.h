// The creation function the class table calls for a stock filter: a new object with one
// reference through iid, or its inner IUnknown when aggregated (the table has checked that iid
// is IID_IUnknown then).
#pragma once

#include <host/com.h>

#include <new>

template <typename Filter>
HRESULT createStockFilter(IUnknown* outer, REFIID iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    auto* filter = new (std::nothrow) Filter(outer);
    if (!filter) {
        return E_OUTOFMEMORY;
    }
    IUnknown* inner = filter->innerUnknown();
    inner->AddRef();
    if (outer) {
        *out = inner;
        return S_OK;
    }
    HRESULT hr = inner->QueryInterface(iid, out);
    inner->Release();
    return hr;
}
