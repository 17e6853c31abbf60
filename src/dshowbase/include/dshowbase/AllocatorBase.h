// The base of the framework's sample allocators: agreed properties, commit and decommit, and the
// free list of samples that GetBuffer hands out and a sample's last Release brings back.
//
// Every IMemAllocator method may be called from any thread. The allocator's lock guards the free
// list, the counters and the flags; nothing waits while holding it. A caller of GetBuffer that
// finds no free sample waits (unless AM_GBF_NOWAIT) until a sample comes back or the allocator
// is decommitted: each sample that comes back wakes one waiter, a decommit wakes them all. The
// wait is on the allocator's own lock and condition, so a release with nobody waiting costs no
// system call. From Commit until a decommit completes the allocator holds a reference on itself,
// so it outlives the samples in use.
#pragma once

#include <dshowbase/ComObjectBase.h>
#include <host/strmif.h>

#include <condition_variable>
#include <mutex>

class MediaSample;

class AllocatorBase : public ComObjectBase, public IMemAllocator {
  public:
    // hr is left as it is: nothing the base makes can fail.
    AllocatorBase(IUnknown* outer, HRESULT* hr);
    ~AllocatorBase() override;

    KRDSHOW_DELEGATING_IUNKNOWN

    // IMemAllocator; else IUnknown.
    HRESULT innerQueryInterface(REFIID iid, void** out) override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request,
                               ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* properties) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                           DWORD flags) override;
    // Takes back one of this allocator's samples; one already back is refused with E_INVALIDARG.
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

    // Called under the lock when a decommit completes.
    virtual void freeBuffers() = 0;
    // Called under the lock by Commit: make the samples for the agreed properties.
    virtual HRESULT allocateBuffers() = 0;

    // For tests and the derived allocators: samples on the free list and samples made.
    LONG freeCount();
    LONG sampleCount();
    // Callers of GetBuffer counted as waiting for a sample.
    LONG waitingCount();

  protected:
    void pushFree(MediaSample* sample);
    MediaSample* popFree();

    // A process-local recursive mutex rather than a host critical section: the host's records
    // its owner for diagnostics, which costs more than the rest of a sample's round trip.
    using Lock = std::lock_guard<std::recursive_mutex>;
    std::recursive_mutex lock_;
    MediaSample* freeHead_ = nullptr;
    LONG freeCount_ = 0;
    std::condition_variable_any sampleFreed_;
    LONG waiting_ = 0;  // callers of GetBuffer asleep in sampleFreed_
    unsigned long decommits_ = 0;
    LONG allocated_ = 0;
    LONG count_ = 0;
    LONG size_ = 0;
    LONG alignment_ = 0;
    LONG prefix_ = 0;
    bool changed_ = false;
    bool committed_ = false;
    bool decommitPending_ = false;

  private:
    void wakeAllWaiters();
};
