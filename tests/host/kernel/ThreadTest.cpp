// Threads, thread-local storage and the loader's attach and detach announcements.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <host/kernel.h>
#include <host/loader.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace {

// Returns its parameter as the exit code, so a test picks the code when it creates the thread; a
// null parameter gives 0. The pointer goes through uintptr_t because it can be wider than a DWORD.
DWORD WINAPI returnParameter(LPVOID parameter) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

TEST(Threads, HandleIsSignalledWithTheExitCode) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, returnParameter, reinterpret_cast<LPVOID>(42), 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(thread), id);
    // The exit code is final only once the handle is signalled; before that, GetExitCodeThread may
    // still report STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(thread));
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    // The lambda captures nothing, so it converts to a plain start routine, and the flag reaches
    // it through the parameter. The flag is a local of the test, which therefore has to wait for
    // the thread before returning.
    auto body = [](LPVOID p) -> DWORD {
        static_cast<std::atomic<bool>*>(p)->store(true);
        return 7;
    };
    HANDLE thread = CreateThread(nullptr, 0, body, &ran, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    // The wait must time out because the thread has not been resumed; 30 ms gives a wrongly
    // started thread a chance to show itself.
    EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
    EXPECT_FALSE(ran.load());
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // ResumeThread returns the suspend count from before the call, so 1 means that this call
    // released the thread.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
    CloseHandle(thread);
}

TEST(Threads, IdsAreDistinctAndStablePerThread) {
    std::set<DWORD> ids;
    std::mutex m;
    std::vector<std::thread> threads;
    // The threads are not held at a common start, so some may end before others begin. Expecting
    // 16 different ids therefore also means that the id of a finished thread is not handed out
    // again here.
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            DWORD id = GetCurrentThreadId();
            EXPECT_EQ(GetCurrentThreadId(), id);
            std::lock_guard<std::mutex> g(m);
            ids.insert(id);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ids.size(), 16u);
    EXPECT_EQ(ids.count(GetCurrentThreadId()), 0u);
}

TEST(Threads, NullStartRoutineIsRefused) {
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Tls, ValuesArePerThreadAndClearedWhenASlotIsReused) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 1, theirs = 2;
    EXPECT_TRUE(TlsSetValue(slot, &mine));
    // Starts out non-null, so the null seen later must have come from the other thread's read. The
    // join orders that write before the check.
    void* seen = &mine;
    std::thread([&] {
        seen = TlsGetValue(slot);
        TlsSetValue(slot, &theirs);
    }).join();
    EXPECT_EQ(seen, nullptr);
    // The other thread's store must not reach this thread's value. A successful read should also
    // leave ERROR_SUCCESS, since null is a legal stored value and only the error code tells it
    // from a bad slot.
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(TlsFree(slot));
    SetLastError(0);
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(TlsFree(slot));
    // This thread still had &mine in the slot when it was freed. Getting the same slot back and
    // reading null shows that the old value does not leak to the next owner.
    DWORD again = TlsAlloc();
    ASSERT_EQ(again, slot);  // lowest free slot comes back
    EXPECT_EQ(TlsGetValue(again), nullptr);
    TlsFree(again);
}

TEST(Tls, OutOfRangeSlots) {
    SetLastError(0);
    EXPECT_FALSE(TlsSetValue(TLS_OUT_OF_INDEXES, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(TlsGetValue(100000), nullptr);
}

// Gives each test its own reference to the probe module, opened directly with dlopen instead of
// LoadLibraryA. The tests cause thread activity and then ask the probe which reasons it recorded
// for a given thread id. The function pointers point into the module and are valid only until
// TearDown closes it.
class Loader : public ::testing::Test {
  protected:
    using CountFn = int (*)(DWORD);
    using EventsFn = int (*)(DWORD, DWORD*, int);
    using ModuleFn = HMODULE (*)();

    // A failed assertion here makes the framework skip the test body, so the tests can use the
    // pointers unchecked. TearDown still runs, hence its check for a null handle.
    void SetUp() override {
        handle = dlopen(PROBE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        count = reinterpret_cast<CountFn>(dlsym(handle, "probeCount"));
        eventsFor = reinterpret_cast<EventsFn>(dlsym(handle, "probeEventsFor"));
        module = reinterpret_cast<ModuleFn>(dlsym(handle, "probeModule"));
        ASSERT_TRUE(count && eventsFor && module);
    }
    void TearDown() override {
        if (handle) dlclose(handle);
    }

    void* handle = nullptr;
    CountFn count = nullptr;
    EventsFn eventsFor = nullptr;
    ModuleFn module = nullptr;
};

TEST_F(Loader, LoadingAnnouncesProcessAttachOnTheLoadingThread) {
    EXPECT_EQ(count(DLL_PROCESS_ATTACH), 1);
    DWORD reasons[8];
    // The result is the number of events recorded for this thread. Exactly one is expected: the
    // loading thread gets the process attach and no thread attach in addition.
    int n = eventsFor(GetCurrentThreadId(), reasons, 8);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(reasons[0], static_cast<DWORD>(DLL_PROCESS_ATTACH));
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module(), path, sizeof(path));
    ASSERT_GT(length, 0u);
    EXPECT_NE(std::string(path).find("loader_probe"), std::string::npos) << path;
    EXPECT_EQ(path[0], '/');
}

TEST_F(Loader, HostThreadsAreAnnouncedAtStartAndEnd) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, returnParameter, nullptr, 0, &id);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    DWORD reasons[8];
    // The events are read right after the wait, so the detach must have been announced before the
    // thread's handle was signalled.
    int n = eventsFor(id, reasons, 8);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(reasons[0], static_cast<DWORD>(DLL_THREAD_ATTACH));
    EXPECT_EQ(reasons[1], static_cast<DWORD>(DLL_THREAD_DETACH));
}

TEST_F(Loader, OtherThreadsAreAnnouncedWhenTheyAskAndDetachedWhenTheyEnd) {
    DWORD id = 0;
    std::thread([&] {
        // The id is taken inside the thread because it is needed as the lookup key after the
        // thread has ended. The join makes both the id and the detach event ready to read.
        id = GetCurrentThreadId();
        HostLoaderAnnounceCurrentThread();
        HostLoaderAnnounceCurrentThread();  // once only
    }).join();
    DWORD reasons[8];
    int n = eventsFor(id, reasons, 8);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(reasons[0], static_cast<DWORD>(DLL_THREAD_ATTACH));
    EXPECT_EQ(reasons[1], static_cast<DWORD>(DLL_THREAD_DETACH));

    // A thread that never asks is never announced.
    std::thread([&] { id = GetCurrentThreadId(); }).join();
    EXPECT_EQ(eventsFor(id, reasons, 8), 0);
}

TEST(ModuleFileName, MainProgramAndBadInput) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    ASSERT_GT(length, 0u);
    EXPECT_NE(std::string(path).find("host_kernel_tests"), std::string::npos);

    char tiny[4];
    SetLastError(0);
    // A truncated path returns the full buffer size, 4, and still ends with a terminator, leaving
    // three characters of text. The error code marks the result as cut short.
    EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, sizeof(tiny)), 4u);
    EXPECT_EQ(tiny[3], '\0');
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    int notAModule = 0;
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&notAModule), path, sizeof(path)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
