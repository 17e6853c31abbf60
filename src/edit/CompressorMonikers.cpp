// Walking a compressor category of the system device enumerator.
#include "edit/CompressorMonikers.h"

#include <host/kernel.h>

#include "frame/GraphRef.h"

namespace kmm {
namespace {

// The moniker's friendly name, in the ANSI code page; false when it cannot be read or does not
// fit the buffer.
bool friendlyName(IMoniker* moniker, char (&name)[260]) {
    ComRef<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.out())) || !bag)
        return false;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    if (FAILED(bag->Read(u"FriendlyName", &value, nullptr))) return false;
    bool ok = value.vt == VT_BSTR && value.bstrVal;
    // A name that does not fit is skipped rather than handed out cut or unterminated.
    if (ok)
        ok = WideCharToMultiByte(CP_ACP, 0, value.bstrVal, -1, name, sizeof name, nullptr,
                                 nullptr) > 0;
    VariantClear(&value);
    return ok;
}

}  // namespace

MonikerWalk forEachCompressor(const CLSID& category,
                              const std::function<bool(IMoniker*, const char*)>& visit) {
    ComRef<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, devices.out())) ||
        !devices)
        return MonikerWalk::NoEnumerator;
    ComRef<IEnumMoniker> monikers;
    if (devices->CreateClassEnumerator(category, monikers.put(), 0) != S_OK || !monikers)
        return MonikerWalk::Done;  // an empty category
    for (;;) {
        ComRef<IMoniker> moniker;
        if (monikers->Next(1, moniker.put(), nullptr) != S_OK || !moniker) break;
        char name[260];
        if (!friendlyName(moniker.get(), name)) continue;
        if (!visit(moniker.get(), name)) break;
    }
    return MonikerWalk::Done;
}

}  // namespace kmm
