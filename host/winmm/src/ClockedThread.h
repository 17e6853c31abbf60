// A device thread on the host clock.
//
// It runs a service step under the device's lock whenever the time the step asked for has come,
// or when woken. Its waits are timed waits on the host clock, so in manual mode the step runs
// when a test moves the clock past that time, and in real mode within a millisecond or so of it.
// Lock order: the device lock before the kernel lock, never the other way.
#pragma once

#include <host/kobject.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace host::audio {

class ClockedThread {
  public:
    static constexpr uint64_t kNever = UINT64_MAX;
    // Runs with the device lock held; returns the host-clock time at which to run again, or kNever.
    using Step = std::function<uint64_t(uint64_t now)>;

    ClockedThread(std::recursive_mutex& deviceLock, Step step);
    ~ClockedThread();
    ClockedThread(const ClockedThread&) = delete;
    ClockedThread& operator=(const ClockedThread&) = delete;

    // The step runs again soon (after the caller lets go of the device lock). Any thread.
    void wake();
    // Ends the thread; call without the device lock, not from the thread itself.
    void stop();

  private:
    class Signal : public host::Waitable {
      public:
        bool signaledFor(DWORD) const override { return set; }
        void acquire(DWORD) override { set = false; }
        bool set = false;
    };

    void run();

    std::recursive_mutex& deviceLock_;
    Step step_;
    Signal signal_;  // guarded by host::kernelMutex()
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace host::audio
