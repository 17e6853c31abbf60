// K_MMEnumCompressors: the installed video or audio compressors by name, as the system device
// enumerator lists them.
#include <host/devenum.h>
#include <host/kernel.h>
#include <krvid10n.h>

namespace kmm {
namespace {

// Holds one reference and gives it back when the scope ends.
template <typename T>
class Held {
  public:
    Held() = default;
    ~Held() {
        if (p_) p_->Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    void** out() { return reinterpret_cast<void**>(&p_); }

  private:
    T* p_ = nullptr;
};

// The moniker's friendly name, in the ANSI code page; false when it cannot be read or does not
// fit the buffer.
bool friendlyName(IMoniker* moniker, char (&name)[260]) {
    Held<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.out())) || !bag.get())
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
}  // namespace kmm

extern "C" KMM_API int K_MMEnumCompressors(int32_t kind, CompressorEnumCallback callback,
                                           uintptr_t userData) {
    if ((kind != COMPRESSOR_VIDEO && kind != COMPRESSOR_AUDIO) || !callback)
        return RC_INVALID_PARAM;
    kmm::Held<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, devices.out())) ||
        !devices.get())
        return RC_FAIL;
    const CLSID& category =
        kind == COMPRESSOR_VIDEO ? CLSID_VideoCompressorCategory : CLSID_AudioCompressorCategory;
    kmm::Held<IEnumMoniker> monikers;
    if (devices->CreateClassEnumerator(category, reinterpret_cast<IEnumMoniker**>(monikers.out()),
                                       0) != S_OK ||
        !monikers.get())
        return RC_OK;  // an empty category
    for (;;) {
        kmm::Held<IMoniker> moniker;
        if (monikers->Next(1, reinterpret_cast<IMoniker**>(moniker.out()), nullptr) != S_OK ||
            !moniker.get())
            break;
        char name[260];
        if (!kmm::friendlyName(moniker.get(), name)) continue;  // skipped silently
        if (callback(name, userData) != 1) break;
    }
    return RC_OK;
}
