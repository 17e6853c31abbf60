// Threads: creation with attach and detach announced to loaded modules, waitable handles, exit
// codes and thread identifiers.
#include <atomic>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "ThreadRecord.h"

namespace host {
namespace {

// Starts threads, gives each a record and runs its end-of-thread work. CreateThread publishes a
// ThreadObject and detaches a std::thread in threadMain, which waits at the resume gate, announces
// the attach, runs the start routine and hands its result to endCurrentThread. A thread made
// elsewhere gets a record on first use and ends through the destructor of its thread_local owner.
// The suspend count, exit code and finished flag are guarded by kernelMutex(), the hook list by
// its own mutex.
std::atomic<DWORD> nextThreadId{0x400};

DWORD newThreadId() {
    // Gives 0x400, 0x404 and so on. Relaxed order is enough, since only the uniqueness of the
    // number matters.
    return nextThreadId.fetch_add(4, std::memory_order_relaxed);
}

std::vector<ThreadExitHook>& exitHooks() {
    // Never deleted, so threads that end during static destruction can still use the list.
    static auto* hooks = new std::vector<ThreadExitHook>;
    return *hooks;
}

std::mutex& exitHooksMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Owns the thread's record; its destructor runs when the thread ends, for threads the host did
// not make (and as a no-op for those it did, which end through endCurrentThread).
struct RecordOwner {
    ThreadRecord* record = nullptr;
    ~RecordOwner();
};

thread_local RecordOwner owner;
// A plain bool has no destructor, so it can still be read after `owner` is destroyed on this
// thread.
thread_local bool recordGone = false;

// Shared by every thread whose own record is gone; it holds no values and takes none.
ThreadRecord& deadRecord() {
    static ThreadRecord* dead = [] {
        auto* record = new ThreadRecord;
        // Makes endCurrentThread return at once for this record. Its id stays 0, which is what
        // GetCurrentThreadId then reports.
        record->ended = true;
        return record;
    }();
    return *dead;
}

RecordOwner::~RecordOwner() {
    // Must come before the delete and before recordGone is set: the detach work and the hooks
    // still reach the live record through currentThreadRecord.
    if (record && !record->ended) endCurrentThread(0);
    delete record;
    record = nullptr;
    recordGone = true;
}

}  // namespace

ThreadRecord& currentThreadRecord() {
    if (recordGone) return deadRecord();
    if (!owner.record) {
        owner.record = new ThreadRecord;
        owner.record->id = newThreadId();
    }
    return *owner.record;
}

void addThreadExitHook(ThreadExitHook hook) {
    std::lock_guard<std::mutex> guard(exitHooksMutex());
    exitHooks().push_back(hook);
}

void endCurrentThread(DWORD exitCode) {
    ThreadRecord& record = currentThreadRecord();
    if (record.ended) return;
    announceThreadDetach(record);
    std::vector<ThreadExitHook> hooks;
    {
        std::lock_guard<std::mutex> guard(exitHooksMutex());
        // Works on a copy so that hooks run without the mutex and may add hooks themselves; one
        // added during this pass is not run for this thread.
        hooks = exitHooks();
    }
    for (ThreadExitHook hook : hooks) hook(record.id);
    record.ended = true;
    if (record.object) {
        std::lock_guard<std::mutex> guard(kernelMutex());
        // The code and the flag change under one lock, before the wake, so a waiter that sees the
        // thread finished also reads its final exit code.
        record.object->exitCode = exitCode;
        record.object->finished = true;
        record.object->wakeWaiters();
    }
}

namespace {

struct StartBlock {
    // A reference of its own, so the object outlives a handle the creator closes early.
    std::shared_ptr<ThreadObject> object;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
};

void threadMain(StartBlock block) {
    ThreadRecord& record = currentThreadRecord();
    // Replaces the id just drawn by currentThreadRecord with the one CreateThread gave out, so
    // that GetCurrentThreadId and GetThreadId agree.
    record.id = block.object->id;
    record.object = block.object;
    {
        std::unique_lock<std::mutex> lock(kernelMutex());
        // Every new thread passes here; one not created suspended has a count of 0 and finds the
        // gate open. Modules hear of a suspended thread only after it is resumed.
        Waitable* gate = &block.object->resumeGate;
        waitLocked(lock, &gate, 1, false, INFINITE);
    }
    announceThreadAttach(record);
    DWORD code = block.start(block.parameter);
    endCurrentThread(code);
}

}  // namespace
}  // namespace host

extern "C" HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                               LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool suspended = (dwCreationFlags & CREATE_SUSPENDED) != 0;
    auto object = std::make_shared<host::ThreadObject>(host::newThreadId(), suspended);
    // Done before the thread starts, so running out of handles leaves no thread to stop.
    HANDLE handle = host::insertHandle(object);
    if (!handle) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        std::thread(host::threadMain, host::StartBlock{object, lpStartAddress, lpParameter})
            .detach();
    } catch (const std::system_error&) {
        // std::thread throws when the system cannot start a thread; the handle already published
        // is taken back.
        host::removeHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Read through the local reference, which is valid even if the thread has already ended.
    if (lpThreadId) *lpThreadId = object->id;
    return handle;
}

extern "C" DWORD ResumeThread(HANDLE hThread) {
    auto thread = host::lookupHandleAs<host::ThreadObject>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    DWORD previous = thread->suspendCount;
    // Only the step from 1 to 0 opens the gate. The test for 0 keeps the unsigned count from
    // wrapping when the thread is not suspended.
    if (previous > 0 && --thread->suspendCount == 0) thread->resumeGate.wakeWaiters();
    return previous;
}

extern "C" BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto thread = host::lookupHandleAs<host::ThreadObject>(hThread);
    if (!thread || !lpExitCode) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Until the thread ends, the value read is STILL_ACTIVE.
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    *lpExitCode = thread->exitCode;
    return TRUE;
}

extern "C" DWORD GetCurrentThreadId(void) {
    return host::currentThreadRecord().id;
}

extern "C" DWORD GetThreadId(HANDLE hThread) {
    auto thread = host::lookupHandleAs<host::ThreadObject>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The id is const, so no lock is needed.
    return thread->id;
}

extern "C" HANDLE GetCurrentThread(void) {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

extern "C" HANDLE GetCurrentProcess(void) {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

extern "C" DWORD GetCurrentProcessId(void) {
    return static_cast<DWORD>(getpid());
}
