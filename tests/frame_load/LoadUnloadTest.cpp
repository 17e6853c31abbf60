// Loading the library registers its classes and gives the loading thread its state; unloading
// takes both away again.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <host/user.h>
#include <krvid10n.h>

#include <thread>

namespace {

HWND tryCreate(const char* className) {
    return CreateWindowExA(0, className, "", WS_POPUP, 0, 0, 4, 4, nullptr, nullptr, nullptr,
                           nullptr);
}

TEST(LoadUnload, ClassesLiveFromLoadToUnload) {
    SetLastError(0);
    EXPECT_EQ(tryCreate("KORA_VIDEO_WIN"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

    for (int round = 0; round < 2; ++round) {
        void* library = dlopen(KRVID10N_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        for (const char* name : {"KORA_WAV_WIN", "KORA_EVENT_WIN", "KORA_VIDEO_WIN"}) {
            HWND window = tryCreate(name);
            EXPECT_NE(window, nullptr) << name;
            DestroyWindow(window);
        }
        auto getOptions = reinterpret_cast<int (*)(CompressionOptions*)>(
            dlsym(library, "K_MMGetCompressionOpts"));
        ASSERT_NE(getOptions, nullptr);
        CompressionOptions o{};
        EXPECT_EQ(getOptions(&o), RC_OK);
        EXPECT_EQ(o.quality, -1);
        // Another thread, not announced at load, gets its state on its first call.
        std::thread([&] {
            CompressionOptions theirs{};
            EXPECT_EQ(getOptions(&theirs), RC_OK);
            EXPECT_EQ(theirs.keyFrameRate, -1);
        }).join();
        ASSERT_EQ(dlclose(library), 0);

        SetLastError(0);
        EXPECT_EQ(tryCreate("KORA_EVENT_WIN"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
    }
}

}  // namespace
