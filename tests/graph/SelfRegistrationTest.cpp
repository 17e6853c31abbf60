// The library's registry keys: written when it loads, rewritten and removed on request.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/objbase.h>
#include <host/registry.h>
#include <krvid10n.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// These paths are relative to HKEY_CLASSES_ROOT and are the roots of the two trees the library
// owns. The tests compare text dumps of these trees with text built here, and the registry they
// change is shared by the tests of this program. A test that takes keys away from a tree can
// therefore affect the ones that run after it.
const char* const interfaceKey = "Interface\\{3B7D4C62-A91E-4F08-8C5D-2E6F1A9B7D43}";
const char* const classKey = "CLSID\\{3B7D4C61-A91E-4F08-8C5D-2E6F1A9B7D43}";

// The first call has no buffer and only measures; the second fills one that has room for the
// terminator, which the resize then drops. A length of 0 gives an empty string, which is how the
// tests recognise a removed tree.
std::string dump(HKEY root, const char* path) {
    DWORD length = HostRegistryDump(root, path, nullptr, 0);
    if (length == 0) return "";
    std::string text(length + 1, '\0');
    HostRegistryDump(root, path, text.data(), length + 1);
    text.resize(length);
    return text;
}

// The full path of the shared library this program linked, found independently of the library.
std::string libraryPath() {
    // The address of an exported function leads the dynamic loader to the module that contains it.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) || !info.dli_fname) return "";
    char resolved[PATH_MAX];
    // Symbolic links are resolved so that both sides name the same file; if that fails, the
    // loader's own name is used.
    return realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
}

// In a dump each key is a bracketed line followed by its values, with @ for the default value.
// Distributor's default is the GUID in classKey, which ties the interface to its class.
std::string expectedInterfaceKeys() {
    return std::string("[") + interfaceKey + "]\n@=\"IKoraMovie\"\n[" + interfaceKey +
           "\\Distributor]\n@=\"{3B7D4C61-A91E-4F08-8C5D-2E6F1A9B7D43}\"\n";
}

std::string expectedClassKeys() {
    return std::string("[") + classKey + "]\n@=\"NIMBARO MULTIMEDIA ID\"\n[" + classKey +
           "\\InprocServer32]\n@=\"" + libraryPath() + "\"\n\"ThreadingModel\"=\"Both\"\n";
}

TEST(SelfRegistration, KeysAreWrittenWhenTheLibraryLoads) {
    // Checked first because the expected class keys contain this path.
    ASSERT_NE(libraryPath().find("libkrvid10n"), std::string::npos) << libraryPath();
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, interfaceKey), expectedInterfaceKeys());
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, classKey), expectedClassKeys());
    // Nothing else: the classes root holds exactly the table's keys.
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, nullptr),
              "[]\n[CLSID]\n" + dump(HKEY_CLASSES_ROOT, classKey) + "[Interface]\n" +
                  dump(HKEY_CLASSES_ROOT, interfaceKey));
}

TEST(SelfRegistration, RegisteringTwiceLeavesTheSameKeys) {
    // The dump covers the whole classes root, so a stray key outside the two trees would show too.
    std::string before = dump(HKEY_CLASSES_ROOT, nullptr);
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, nullptr), before);
}

TEST(SelfRegistration, RegisteringRepairsChangedKeys) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, classKey, &key), ERROR_SUCCESS);
    // One default value is overwritten and, below, one subkey is deleted, so registering has to
    // both correct and recreate.
    ASSERT_EQ(RegSetValueA(key, "InprocServer32", REG_SZ, "/moved/away.so", 0), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(
        RegDeleteKeyA(HKEY_CLASSES_ROOT, (std::string(interfaceKey) + "\\Distributor").c_str()),
        ERROR_SUCCESS);
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, interfaceKey), expectedInterfaceKeys());
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, classKey), expectedClassKeys());
}

TEST(SelfRegistration, UnregisteringRemovesBothTreesAndNothingElse) {
    // A foreign class beside the library's own: removing all of CLSID would take it away.
    HKEY other = nullptr;
    ASSERT_EQ(
        RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}", &other),
        ERROR_SUCCESS);
    RegCloseKey(other);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, interfaceKey), "");
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, classKey), "");
    // The shared parents stay, even Interface, which is now empty.
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, nullptr),
              "[]\n[CLSID]\n[CLSID\\{00000000-0000-0000-0000-000000000001}]\n[Interface]\n");
    // Again, with nothing registered.
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    // And registering brings them back.
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, classKey), expectedClassKeys());
    // Removed so that later dumps of the whole root don't contain it.
    RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}");
}

TEST(SelfRegistration, UnregisteringWithoutAnyInterfaceKeyIsNotAFailure) {
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    // With both parents gone as well, unregistering finds no path to its keys, and registering
    // must create the parents again.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Interface"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID"), ERROR_SUCCESS);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, interfaceKey), expectedInterfaceKeys());
}

TEST(SelfRegistration, ClassKeyWithNestedSubkeysIsDeletedCompletely) {
    // Creating this path also creates A, B and C on the way to D, so the removal has to descend
    // several levels.
    const std::string deep = std::string(classKey) + "\\InprocServer32\\A\\B\\C\\D";
    // Together with Y below, this gives Other two children, so the removal must also handle
    // siblings.
    const std::string wide = std::string(classKey) + "\\Other\\X";
    for (const std::string& path : {deep, wide, std::string(classKey) + "\\Other\\Y"}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueA(key, nullptr, REG_SZ, "x", 0), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    HKEY interfaceChild = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT,
                            (std::string(interfaceKey) + "\\Distributor\\Deeper\\Still").c_str(),
                            &interfaceChild),
              ERROR_SUCCESS);
    RegCloseKey(interfaceChild);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, classKey), "");
    EXPECT_EQ(dump(HKEY_CLASSES_ROOT, interfaceKey), "");
}

// The loading thread entered an apartment at the library's attach; it stays until unload.
TEST(LibraryEntry, TheLoadingThreadIsInAnApartment) {
    // S_FALSE means that the thread already had an apartment of this kind; the call still counts
    // and needs its CoUninitialize.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // Balances only the first call: the refused one took no reference.
    CoUninitialize();
}

}  // namespace
