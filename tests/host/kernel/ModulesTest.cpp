// Loading modules at run time: LoadLibraryA, GetProcAddress, FreeLibrary over the host loader.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <host/kernel.h>

namespace {

// Asks the dynamic loader whether the probe module is resident without loading it: with
// RTLD_NOLOAD, dlopen returns null when the module is absent. A hit still takes a reference, so
// dlclose gives it back; otherwise the check itself would keep the module loaded and the last
// FreeLibrary could not unload it.
bool probeLoaded() {
    void* handle = dlopen(PROBE_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

TEST(Modules, LoadCountsReferencesAndTheLastFreeUnloads) {
    // A copy already resident would spoil both the attach count of 1 and the final unload check,
    // so the test stops here.
    ASSERT_FALSE(probeLoaded());
    HMODULE module = LoadLibraryA(PROBE_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    // The handle is the one the loader gave the module's entry.
    auto moduleFn = reinterpret_cast<HMODULE (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "probeModule")));
    ASSERT_NE(moduleFn, nullptr);
    EXPECT_EQ(moduleFn(), module);
    auto count = reinterpret_cast<int (*)(DWORD)>(
        reinterpret_cast<void*>(GetProcAddress(module, "probeCount")));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(DLL_PROCESS_ATTACH), 1);
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(module, path, MAX_PATH), 0u);
    EXPECT_NE(std::string(path).find("loader_probe"), std::string::npos);

    // The second load must return the same handle and only add a reference. The first free then
    // goes from 2 to 1 and the module stays; the second reaches 0 and unloads it. count points
    // into the module, so it must not be called after that.
    EXPECT_EQ(LoadLibraryA(PROBE_MODULE_PATH), module);
    EXPECT_EQ(count(DLL_PROCESS_ATTACH), 1) << "attached twice";
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(probeLoaded());
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(probeLoaded());
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Modules, Failures) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("/nonexistent/module.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HMODULE module = LoadLibraryA(PROBE_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "noSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // Hidden functions are not exports.
    EXPECT_EQ(GetProcAddress(module, "probeEntry"), nullptr);
    // The address of a stack variable serves as a non-null handle that belongs to no module.
    int local = 0;
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&local), "probeCount"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(nullptr, "probeCount"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(Modules, AModuleThatRefusesToAttachIsNotLoaded) {
    // The second pass shows that a refused load leaves no state behind that would let a later
    // attempt succeed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(REFUSING_MODULE_PATH), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
        void* handle = dlopen(REFUSING_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(handle, nullptr) << "left loaded";
        if (handle) dlclose(handle);
    }
}

}  // namespace
