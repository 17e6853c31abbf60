// The monikers the device enumerator hands out: a display name and a set of named properties,
// read and written through the property bag that BindToStorage gives.
#pragma once

#include <host/devenum.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace host::devenum {

// Reference counting and interface lookup for the enumerator's objects.
template <typename Interface, const GUID&... Ids>
class DeviceObject : public Interface {
  public:
    virtual ~DeviceObject() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, Ids) || ...)) {
            *ppv = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

// One device or codec as listed: its display name and its first properties.
struct DeviceEntry {
    std::u16string displayName;
    std::u16string friendlyName;
    // Further properties: a name and either a string or a number.
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    std::vector<std::pair<std::u16string, LONG>> numbers;
};

// A new moniker for the entry, or null when out of memory.
IMoniker* makeDeviceMoniker(const DeviceEntry& entry);

// The entries of a category, in the order the codec managers and devices list them; false for a
// category the enumerator does not know.
bool listCategory(REFCLSID category, std::vector<DeviceEntry>& out);

std::u16string widen(const char* text);

}  // namespace host::devenum
