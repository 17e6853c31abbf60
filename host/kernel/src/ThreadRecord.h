// What the host keeps for each thread that has touched it.
#pragma once

#include <host/kobject.h>

#include <memory>
#include <vector>

namespace host {

// A thread made by CreateThread: signalled when it ends.
class ThreadObject : public Waitable {
  public:
    // Open once the thread is no longer suspended; the new thread waits on it before it runs.
    class ResumeGate : public Waitable {
      public:
        explicit ResumeGate(const ThreadObject& thread) : thread_(thread) {}
        bool signaledFor(DWORD) const override { return thread_.suspendCount == 0; }

      private:
        const ThreadObject& thread_;
    };

    ThreadObject(DWORD id, bool suspended)
        : id(id), suspendCount(suspended ? 1 : 0), resumeGate(*this) {}
    bool signaledFor(DWORD) const override { return finished; }

    const DWORD id;
    // Guarded by kernelMutex().
    DWORD suspendCount;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    ResumeGate resumeGate;
};

struct TlsValue {
    void* value = nullptr;
    uint32_t generation = 0;
};

struct ThreadRecord {
    DWORD id = 0;
    std::shared_ptr<ThreadObject> object;  // set for threads made by CreateThread
    std::vector<HMODULE> announcedTo;      // modules that saw this thread attach
    std::vector<TlsValue> tls;             // indexed by TLS slot
    bool ended = false;                    // the end-of-thread work has run
};

// The calling thread's record, made on first use. Once the thread's end-of-thread work ran it is
// a record without values, so late calls from exit code find nothing rather than freed memory.
ThreadRecord& currentThreadRecord();

// Runs on an ending thread: thread detach to the modules that saw it attach, then the exit
// hooks, then the thread object (if any) is signalled with `exitCode`.
void endCurrentThread(DWORD exitCode);

// Loader side of thread start and end.
void announceThreadAttach(ThreadRecord& record);
void announceThreadDetach(ThreadRecord& record);

}  // namespace host
