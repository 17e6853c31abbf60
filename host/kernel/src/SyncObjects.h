// Events, semaphores and mutexes as waitable kernel objects.
#pragma once

#include <host/kobject.h>

namespace host {

class EventObject : public Waitable {
  public:
    EventObject(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}
    bool signaledFor(DWORD) const override { return signaled_; }
    void acquire(DWORD) override {
        if (!manualReset_) signaled_ = false;
    }
    // With kernelMutex() held.
    void set() {
        signaled_ = true;
        wakeWaiters();
    }
    void reset() { signaled_ = false; }

  private:
    bool manualReset_;
    bool signaled_;
};

class SemaphoreObject : public Waitable {
  public:
    SemaphoreObject(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
    bool signaledFor(DWORD) const override { return count_ > 0; }
    void acquire(DWORD) override { --count_; }
    // With kernelMutex() held. False when the release would pass the maximum.
    bool release(LONG n, LONG* previous) {
        if (n <= 0 || n > maximum_ - count_) return false;
        if (previous) *previous = count_;
        count_ += n;
        wakeWaiters();
        return true;
    }

  private:
    LONG count_;
    LONG maximum_;
};

class MutexObject : public Waitable {
  public:
    explicit MutexObject(DWORD owner) : owner_(owner), recursion_(owner ? 1 : 0) {}
    bool signaledFor(DWORD threadId) const override { return owner_ == 0 || owner_ == threadId; }
    void acquire(DWORD threadId) override {
        owner_ = threadId;
        ++recursion_;
    }
    // With kernelMutex() held. False when the caller does not own it.
    bool release(DWORD threadId) {
        if (owner_ != threadId || recursion_ == 0) return false;
        if (--recursion_ == 0) {
            owner_ = 0;
            wakeWaiters();
        }
        return true;
    }

  private:
    DWORD owner_;
    LONG recursion_;
};

}  // namespace host
