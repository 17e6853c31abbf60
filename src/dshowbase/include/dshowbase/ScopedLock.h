// Critical sections of the framework: an owner that initialises and deletes one, and a scope
// that holds one. The host's critical sections are recursive, so a method that holds the lock
// may call another that takes it.
#pragma once

#include <host/kernel.h>

class CriticalSection {
  public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    CRITICAL_SECTION* get() { return &section_; }

  private:
    CRITICAL_SECTION section_;
};

class ScopedLock {
  public:
    explicit ScopedLock(CRITICAL_SECTION* section) : section_(section) {
        EnterCriticalSection(section_);
    }
    explicit ScopedLock(CriticalSection& section) : ScopedLock(section.get()) {}
    ~ScopedLock() { LeaveCriticalSection(section_); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

  private:
    CRITICAL_SECTION* section_;
};
