// Creation and signalling of events, semaphores and mutexes, and the wait functions.
#include "SyncObjects.h"

#include <thread>

namespace {

// Creates events, semaphores and mutexes behind handles, changes their state and waits on them.
// The create calls wrap a new object in a handle through publish; the signalling calls turn a
// handle back into a typed object through objectOrFail, then change it with kernelMutex() held.
// Waits enter waitLocked with the same mutex held, so a state change cannot slip in between taking
// the lock and starting the wait. Lookups come before the lock, and the shared pointer they return
// keeps the object alive for the rest of the call.
template <class T>
std::shared_ptr<T> objectOrFail(HANDLE handle) {
    auto object = host::lookupHandleAs<T>(handle);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// Sets the last error itself, so the create calls can return its result as it is.
HANDLE publish(std::shared_ptr<host::KernelObject> object) {
    HANDLE handle = host::insertHandle(std::move(object));
    if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

}  // namespace

// Named objects are not shared between processes here; a name is accepted and ignored, which is
// what a program that names its private objects expects.
extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                               LPCSTR) {
    return publish(
        std::make_shared<host::EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

extern "C" BOOL SetEvent(HANDLE hEvent) {
    auto event = objectOrFail<host::EventObject>(hEvent);
    if (!event) return FALSE;
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    event->set();
    return TRUE;
}

extern "C" BOOL ResetEvent(HANDLE hEvent) {
    auto event = objectOrFail<host::EventObject>(hEvent);
    if (!event) return FALSE;
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    event->reset();
    return TRUE;
}

extern "C" HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount,
                                   LPCSTR) {
    // Establishes 0 <= count <= maximum. SemaphoreObject::release relies on it when it computes
    // maximum_ - count_.
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return publish(std::make_shared<host::SemaphoreObject>(lInitialCount, lMaximumCount));
}

extern "C" BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    auto semaphore = objectOrFail<host::SemaphoreObject>(hSemaphore);
    if (!semaphore) return FALSE;
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    if (!semaphore->release(lReleaseCount, lpPreviousCount)) {
        // release() gives one false for two causes, so the count is tested again to tell them
        // apart. With a maximum of 5 and a count of 3, releasing 3 is too many posts and leaves
        // the count at 3.
        SetLastError(lReleaseCount <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    return TRUE;
}

extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR) {
    // Owner 0 means unowned. An initial owner starts with a recursion count of 1 and so owes one
    // release.
    return publish(std::make_shared<host::MutexObject>(bInitialOwner ? GetCurrentThreadId() : 0));
}

extern "C" BOOL ReleaseMutex(HANDLE hMutex) {
    auto mutex = objectOrFail<host::MutexObject>(hMutex);
    if (!mutex) return FALSE;
    std::lock_guard<std::mutex> guard(host::kernelMutex());
    // Each acquire needs its own release; waiters are woken only when the recursion count reaches
    // 0.
    if (!mutex->release(GetCurrentThreadId())) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

extern "C" DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                        DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Holds a reference to each object for the whole wait, because `objects` has only raw pointers
    // and another thread may close a handle meanwhile.
    std::shared_ptr<host::Waitable> held[MAXIMUM_WAIT_OBJECTS];
    host::Waitable* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) {
        held[i] = objectOrFail<host::Waitable>(lpHandles[i]);
        if (!held[i]) return WAIT_FAILED;
        objects[i] = held[i].get();
        if (bWaitAll) {
            for (DWORD j = 0; j < i; ++j) {
                // Compares objects, not handles, so two handles from DuplicateHandle to one object
                // are also refused. Waiting for any one object allows repeats.
                if (objects[j] == objects[i]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
            }
        }
    }
    std::unique_lock<std::mutex> lock(host::kernelMutex());
    return host::waitLocked(lock, objects, nCount, bWaitAll != FALSE, dwMilliseconds);
}

extern "C" DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

extern "C" void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::unique_lock<std::mutex> lock(host::kernelMutex());
    // There is no object to wait on, so only the timeout is left to end the wait.
    host::waitLocked(lock, nullptr, 0, false, dwMilliseconds);
}

extern "C" BOOL DuplicateHandle(HANDLE, HANDLE hSourceHandle, HANDLE, LPHANDLE lpTargetHandle,
                                DWORD, BOOL, DWORD dwOptions) {
    auto object = host::lookupHandle(hSourceHandle);
    if (!object || !lpTargetHandle) {
        // A bad source handle takes precedence over a null target pointer.
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The new handle refers to the same object, so state changes made through either are seen
    // through both.
    HANDLE copy = publish(object);
    if (!copy) return FALSE;
    // Closed only once the copy exists, so a failed call leaves the source handle usable.
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) host::removeHandle(hSourceHandle);
    *lpTargetHandle = copy;
    return TRUE;
}
