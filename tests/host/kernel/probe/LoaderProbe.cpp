// A module for loader tests: counts the entry calls it hears, per reason and per thread.
#include <host/kernel.h>
#include <host/loader.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Keeps a record of the module's entry calls for a test to read back. probeEntry raises a counter
// per reason and logs reason and thread under eventsMutex, and the exported C functions return
// those records.
std::atomic<int> counts[4];
std::mutex eventsMutex;
std::vector<std::pair<DWORD, DWORD>> events;  // (reason, thread id)

BOOL WINAPI probeEntry(HINSTANCE, DWORD reason, LPVOID) {
    if (reason < 4) counts[reason]++;
    std::lock_guard<std::mutex> guard(eventsMutex);
    events.emplace_back(reason, GetCurrentThreadId());
    return TRUE;
}

}  // namespace

HOST_DLL_ENTRY(probeEntry)

extern "C" __attribute__((visibility("default"))) int probeCount(DWORD reason) {
    // -1 tells an unknown reason from one that was never heard.
    return reason < 4 ? counts[reason].load() : -1;
}

extern "C" __attribute__((visibility("default"))) int probeEventsFor(DWORD threadId, DWORD* reasons,
                                                                     int max) {
    // Events beyond max are left out, and the result counts only those written.
    std::lock_guard<std::mutex> guard(eventsMutex);
    int n = 0;
    for (auto& [reason, id] : events)
        if (id == threadId && n < max) reasons[n++] = reason;
    return n;
}

extern "C" __attribute__((visibility("default"))) HMODULE probeModule() {
    return hostDllModule__;
}
