// Self-registration: the interface key with its distributor, the class keys of the templates.
#include "graph/Registration.h"

#include <host/kernel.h>
#include <host/objbase.h>
#include <krvid10n.h>

#include <cstdio>
#include <string>

#include "frame/ThreadState.h"
#include "graph/FactoryTemplate.h"
#include "graph/GraphIds.h"

namespace kmm::graph {

// Registry errors as HRESULTs, for failures only.
static HRESULT fromWin32(LONG error) {
    if (error == ERROR_SUCCESS) return S_OK;
    return static_cast<HRESULT>((static_cast<DWORD>(error) & 0xFFFF) | 0x80070000u);
}

// Wide text as the registry's ANSI (UTF-8) text.
static std::string narrow(const WCHAR* wide) {
    int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<size_t>(size - 1));
    return text;
}

static std::string guidText(REFGUID guid) {
    WCHAR wide[39];
    StringFromGUID2(guid, wide, 39);
    return narrow(wide);
}

static LONG setDefault(HKEY key, const std::string& text) {
    return RegSetValueA(key, nullptr, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

static std::string classKeyName(const CLSID& classId) {
    return "CLSID\\" + guidText(classId);
}

HRESULT RegisterInterfaceKey(REFIID interfaceId, const char* interfaceName, REFCLSID distributor) {
    std::string iid = guidText(interfaceId);
    std::string clsid = guidText(distributor);
    HKEY interfaceKey = nullptr;
    LONG error = RegCreateKeyA(HKEY_CLASSES_ROOT, ("Interface\\" + iid).c_str(), &interfaceKey);
    if (error != ERROR_SUCCESS) return fromWin32(error);
    // The name is a label for people; a failure to write it does not stop registration.
    if (interfaceName) setDefault(interfaceKey, interfaceName);
    HKEY distributorKey = nullptr;
    error = RegCreateKeyA(interfaceKey, "Distributor", &distributorKey);
    if (error == ERROR_SUCCESS) {
        // The value that makes the class the interface's distributor must be there: its failure
        // is the result, where the platform's version ignored it.
        error = setDefault(distributorKey, clsid);
        RegCloseKey(distributorKey);
    }
    RegCloseKey(interfaceKey);
    return fromWin32(error);
}

HRESULT RegisterServerKeys(REFCLSID classId, const WCHAR* description, const WCHAR* modulePath,
                           const WCHAR* threadingModel, const WCHAR* serverType) {
    HKEY classKey = nullptr;
    LONG error = RegCreateKeyA(HKEY_CLASSES_ROOT, classKeyName(classId).c_str(), &classKey);
    if (error != ERROR_SUCCESS) return fromWin32(error);
    error = setDefault(classKey, narrow(description));
    if (error != ERROR_SUCCESS) {
        RegCloseKey(classKey);
        return fromWin32(error);
    }
    HKEY serverKey = nullptr;
    error = RegCreateKeyA(classKey, narrow(serverType).c_str(), &serverKey);
    if (error != ERROR_SUCCESS) {
        RegCloseKey(classKey);
        return fromWin32(error);
    }
    error = setDefault(serverKey, narrow(modulePath));
    if (error == ERROR_SUCCESS) {
        std::string model = narrow(threadingModel);
        error = RegSetValueExA(serverKey, "ThreadingModel", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(model.c_str()),
                               static_cast<DWORD>(model.size() + 1));
    }
    RegCloseKey(serverKey);
    RegCloseKey(classKey);
    return fromWin32(error);
}

HRESULT RegisterTemplates(bool doRegister) {
    char path[MAX_PATH];
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetModuleFileNameA(moduleHandle, path, MAX_PATH);
    // A truncated path would register a module that does not exist.
    if (length == 0 || length >= MAX_PATH) {
        // A failure without an error code is still a failure: nothing was registered.
        DWORD error = GetLastError();
        return error == ERROR_SUCCESS ? E_FAIL : fromWin32(static_cast<LONG>(error));
    }
    WCHAR widePath[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH) == 0)
        return fromWin32(static_cast<LONG>(GetLastError()));

    if (doRegister) {
        for (int32_t i = 0; i < factoryTemplateCount; ++i) {
            const FactoryTemplate& t = factoryTemplates[i];
            HRESULT hr =
                RegisterServerKeys(*t.classId, t.name, widePath, u"Both", u"InprocServer32");
            if (FAILED(hr)) return hr;
        }
    }
    // The filter-mapper step registers the templates that carry filter setup data. No template
    // of this library does (FilterSetup has no contents), so the step is left out: asking for a
    // mapper that is not installed would make registration report a failure and leave the class
    // keys behind at unregistration, for nothing to register.
    if (doRegister) return S_OK;

    // Each class key goes with everything below it; one that cannot be opened is already gone.
    for (int32_t i = 0; i < factoryTemplateCount; ++i)
        DeleteKeyTree(HKEY_CLASSES_ROOT, classKeyName(*factoryTemplates[i].classId).c_str());
    return S_OK;
}

HRESULT DeleteKeyTree(HKEY parent, const char* name) {
    if (!name || !*name) return E_FAIL;
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, name, 0, MAXIMUM_ALLOWED, &key) != ERROR_SUCCESS) return S_OK;
    char subkey[MAX_PATH];
    for (;;) {
        DWORD size = MAX_PATH;
        if (RegEnumKeyExA(key, 0, subkey, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        DeleteKeyTree(key, subkey);
        // Stop when the first subkey could not be deleted, or it would be taken again forever.
        HKEY left = nullptr;
        if (RegOpenKeyExA(key, subkey, 0, KEY_READ, &left) == ERROR_SUCCESS) {
            RegCloseKey(left);
            break;
        }
    }
    RegCloseKey(key);
    RegDeleteKeyA(parent, name);
    return S_OK;
}

}  // namespace kmm::graph

extern "C" KMM_API HRESULT DllRegisterServer(void) {
    HRESULT hr =
        kmm::graph::RegisterInterfaceKey(IID_IKoraMovie, "IKoraMovie", CLSID_GraphExtension);
    if (FAILED(hr)) return hr;
    return kmm::graph::RegisterTemplates(true);
}

extern "C" KMM_API HRESULT DllUnregisterServer(void) {
    std::string iid = kmm::graph::guidText(IID_IKoraMovie);
    HKEY interfaces = nullptr;
    LONG error = RegOpenKeyExA(HKEY_CLASSES_ROOT, "Interface", 0, MAXIMUM_ALLOWED, &interfaces);
    if (error == ERROR_SUCCESS) {
        if (!iid.empty()) kmm::graph::DeleteKeyTree(interfaces, iid.c_str());
        RegCloseKey(interfaces);
    } else if (error != ERROR_FILE_NOT_FOUND) {
        return kmm::graph::fromWin32(error);
    }
    // No Interface key at all means no interface key of ours either: nothing registered is not a
    // failure to unregister.
    return kmm::graph::RegisterTemplates(false);
}
