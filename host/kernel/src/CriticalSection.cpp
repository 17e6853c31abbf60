// Re-entrant critical sections.
#include <host/kernel.h>

#include <mutex>

namespace {

std::recursive_mutex* lockOf(LPCRITICAL_SECTION section) {
    return static_cast<std::recursive_mutex*>(section->impl);
}

// Call only with the mutex held, since it is what guards these plain fields. The owner is recorded
// on the outermost entry; nested ones just raise the count.
void noteEntered(LPCRITICAL_SECTION section) {
    if (section->RecursionCount++ == 0)
        section->OwningThread =
            reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId()));
}

}  // namespace

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection) return;
    lpCriticalSection->impl = new std::recursive_mutex;
    lpCriticalSection->LockCount = -1;
    lpCriticalSection->RecursionCount = 0;
    lpCriticalSection->OwningThread = nullptr;
}

extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection || !lpCriticalSection->impl) return;
    delete lockOf(lpCriticalSection);
    // Clearing the pointer turns a second delete, or a later enter, into a no-op.
    lpCriticalSection->impl = nullptr;
}

extern "C" void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection || !lpCriticalSection->impl) return;
    lockOf(lpCriticalSection)->lock();
    noteEntered(lpCriticalSection);
}

extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection || !lpCriticalSection->impl) return FALSE;
    // Fails only when another thread holds the lock; the owner gets in again and must leave once
    // more.
    if (!lockOf(lpCriticalSection)->try_lock()) return FALSE;
    noteEntered(lpCriticalSection);
    return TRUE;
}

extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection || !lpCriticalSection->impl) return;
    // Update the fields before unlocking, as the next owner may write them right after. After two
    // entries, the first leave keeps the owner and the second clears it.
    if (--lpCriticalSection->RecursionCount == 0) lpCriticalSection->OwningThread = nullptr;
    lockOf(lpCriticalSection)->unlock();
}
