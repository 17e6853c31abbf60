// Loading the library enters the loading thread's apartment and writes the library's keys;
// unloading leaves only the apartment the library itself entered.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/objbase.h>
#include <host/registry.h>

namespace {

const char* const classKey = "CLSID\\{3B7D4C61-A91E-4F08-8C5D-2E6F1A9B7D43}\\InprocServer32";

// 1 when the thread is in an apartment of `model` (the probe call is undone), 0 when in none.
int apartmentDepthProbe(DWORD model) {
    HRESULT hr = CoInitializeEx(nullptr, model);
    if (SUCCEEDED(hr)) CoUninitialize();
    return hr == S_FALSE ? 1 : hr == S_OK ? 0 : -1;
}

TEST(ComAtLoad, TheLoadingThreadsApartmentLivesFromLoadToUnload) {
    EXPECT_EQ(apartmentDepthProbe(COINIT_APARTMENTTHREADED), 0);
    void* library = dlopen(KRVID10N_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(apartmentDepthProbe(COINIT_APARTMENTTHREADED), 1);
    // The keys name the module that was loaded.
    EXPECT_NE(HostRegistryDump(HKEY_CLASSES_ROOT, classKey, nullptr, 0), 0u);
    ASSERT_EQ(dlclose(library), 0);
    EXPECT_EQ(apartmentDepthProbe(COINIT_APARTMENTTHREADED), 0);
}

TEST(ComAtLoad, AThreadAlreadyInTheOtherModelKeepsItsApartment) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    void* library = dlopen(KRVID10N_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    ASSERT_EQ(dlclose(library), 0);
    // The library could not enter its model, so its unload must not leave the caller's.
    EXPECT_EQ(apartmentDepthProbe(COINIT_MULTITHREADED), 1);
    CoUninitialize();
    EXPECT_EQ(apartmentDepthProbe(COINIT_MULTITHREADED), 0);
}

}  // namespace
