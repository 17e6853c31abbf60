// Apartments: one per thread, counted.
#include <host/objbase.h>

namespace {

// Keeps one count and one threading model per thread, raised by CoInitializeEx and lowered by
// CoUninitialize; being thread-local, they need no lock.
struct Apartment {
    int count = 0;
    DWORD model = COINIT_APARTMENTTHREADED;
};

thread_local Apartment apartment;

DWORD modelOf(DWORD coInit) {
    return (coInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
}

}  // namespace

extern "C" HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

extern "C" HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved) return E_INVALIDARG;
    DWORD model = modelOf(dwCoInit);
    if (apartment.count == 0) {
        // The model is stored only at count 0, so a thread may change it once every successful
        // call has been undone.
        apartment.model = model;
        apartment.count = 1;
        return S_OK;
    }
    if (apartment.model != model) return RPC_E_CHANGED_MODE;
    ++apartment.count;
    return S_FALSE;
}

extern "C" void CoUninitialize(void) {
    if (apartment.count > 0) --apartment.count;
}
