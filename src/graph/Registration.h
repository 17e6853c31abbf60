// Writing and removing the library's registry keys.
#pragma once

#include <host/com.h>
#include <host/registry.h>

namespace kmm::graph {

// Interface\{iid} with the interface's name (when given) as its default value and a
// Distributor subkey naming the class that distributes it.
HRESULT RegisterInterfaceKey(REFIID interfaceId, const char* interfaceName, REFCLSID distributor);
// CLSID\{clsid} with the description, and its server key with the module path and the threading
// model.
HRESULT RegisterServerKeys(REFCLSID classId, const WCHAR* description, const WCHAR* modulePath,
                           const WCHAR* threadingModel, const WCHAR* serverType);
// Writes (true) or removes (false) the class keys of every template.
HRESULT RegisterTemplates(bool doRegister);
// Deletes `name` below `parent` with every key under it. A missing key counts as deleted.
HRESULT DeleteKeyTree(HKEY parent, const char* name);

}  // namespace kmm::graph
