// The monikers the device enumerator hands out: a display name and a set of named properties,
// read and written through the property bag that BindToStorage gives.
#pragma once

#include <host/comobject.h>
#include <host/devenum.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace host::devenum {

// The enumerator's objects count references as the host's other COM objects do.
template <typename Interface, const GUID&... Ids>
using DeviceObject = host::com::ComObject<Interface, Ids...>;

// One device or codec as listed: its display name and its first properties.
struct DeviceEntry {
    std::u16string displayName;
    std::u16string friendlyName;
    // Further properties: a name and either a string or a number.
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    std::vector<std::pair<std::u16string, LONG>> numbers;
    // Makes the object the moniker names (BindToObject); empty when there is none to make.
    std::function<HRESULT(REFIID, void**)> bind;
};

// A new moniker for the entry, or null when out of memory.
IMoniker* makeDeviceMoniker(const DeviceEntry& entry);

// The entries of a category, in the order the codec managers and devices list them; false for a
// category the enumerator does not know.
bool listCategory(REFCLSID category, std::vector<DeviceEntry>& out);

std::u16string widen(const char* text);

}  // namespace host::devenum
