// Queues reads of a ByteStream and serves them one at a time, in the order they came, on a
// worker thread of its own; finished reads come back through a done list in the same order.
// Synchronous reads are served on the caller's thread. A flush hands every queued read back
// unserved (still VFW_E_TIMEOUT) and refuses new ones until it ends.
//
// Every operation may be called from any thread: request and waitForNext from the parser's
// threads, the synchronous reads and the queries from anywhere, the flush from the graph's
// thread. The list lock is never held while the stream is read. The stream is not owned and
// must outlive the engine. The worker starts with the first accepted request and ends when the
// engine is destroyed, which flushes first and waits for it.
//
// The waits (beginFlush for a read in progress, the destructor for the worker) take no longer
// than one read of the stream and never need the caller's thread, so they serve no messages.
// A waiter with no time limit that finds nothing finished and nothing being served serves the
// oldest queued read itself (reads still come back in queue order, one served at a time per
// caller); otherwise it stays awake for up to 50 microseconds while the read is being served
// before it sleeps. A parser streaming blocks would otherwise sleep and be woken once per block.
#pragma once

#include <dshowbase/EventObject.h>
#include <dshowbase/PtrList.h>
#include <dshowbase/ScopedLock.h>

#include <atomic>
#include <chrono>

#include "memsource/ByteStream.h"
#include "memsource/ReadRequest.h"

namespace kmm {

class ReadRequestEngine {
  public:
    explicit ReadRequestEngine(ByteStream* source);
    ~ReadRequestEngine();
    ReadRequestEngine(const ReadRequestEngine&) = delete;
    ReadRequestEngine& operator=(const ReadRequestEngine&) = delete;

    // False when its events could not be made; such an engine must not be used.
    bool ready() const;

    // Queues a read of length bytes from start into buffer. With aligned, start, length and the
    // buffer address must be multiples of the stream's alignment (else VFW_E_BADALIGN).
    // VFW_E_WRONG_STATE while flushing; E_INVALIDARG for a negative length; E_POINTER for a null
    // buffer with bytes to read; E_OUTOFMEMORY; or the worker's start failure as an HRESULT of
    // GetLastError. A refused request leaves no trace.
    HRESULT request(LONGLONG start, LONG length, BOOL aligned, BYTE* buffer, void* context,
                    DWORD_PTR user);
    // The oldest finished read: its outcome (a short read is S_OK when it ends at the end of the
    // data, else E_FAIL; a flushed one VFW_E_TIMEOUT), with its context, user value and the
    // count read. VFW_E_TIMEOUT with a null context when none finished within timeout
    // milliseconds; VFW_E_WRONG_STATE while flushing once none is left. E_POINTER for a null
    // output, before anything else.
    HRESULT waitForNext(DWORD timeout, void** context, DWORD_PTR* user, LONG* actual);
    // Reads at once; the alignment as for request. S_FALSE for a short read, with the count in
    // *actual (0 when the start lies outside the data or the read is refused).
    HRESULT syncReadAligned(LONGLONG start, LONG length, BYTE* buffer, LONG* actual);
    // Reads at once, aligned when it happens to be; never refused for its alignment.
    HRESULT syncRead(LONGLONG start, LONG length, BYTE* buffer);
    // The stream's total length and what of it is available now. E_POINTER for null outputs.
    HRESULT queryLength(LONGLONG* total, LONGLONG* available);
    // The stream's alignment; 1 for a stream that gives 0.
    HRESULT alignment(DWORD* alignment);
    // Returns once no read is in progress, every queued read being in the done list.
    HRESULT beginFlush();
    HRESULT endFlush();

    // Whether the worker thread has been started, and how many list nodes the two lists have
    // taken from the heap (for tests).
    bool workerStarted();
    LONG listNodesAllocated();

  private:
    static DWORD WINAPI workerMain(LPVOID engine);
    void processRequests();
    bool isAligned(LONGLONG start, LONG length, const BYTE* buffer);
    DWORD streamAlignment();
    HRESULT startWorker();
    // doneEvent and its mirror for spinning waiters change together, under the list lock.
    void signalDone();
    void clearDone();
    // With nothing finished and nothing being served, a waiter with no time limit serves the
    // oldest queued read itself rather than wake the worker and sleep until it is done; null
    // when that is not so.
    ReadRequest* serveOldestIfIdle();
    // Waits awake, briefly, while a read that will end up in the done list is being served.
    void spinWhileServing(DWORD timeout);

    static constexpr std::chrono::microseconds kSpinLimit{50};

    ByteStream* byteSource_;
    CriticalSection listLock_;
    bool flushing_ = false;
    TypedPtrList<ReadRequest> workList_{"Work list"};
    TypedPtrList<ReadRequest> doneList_{"Done list"};
    EventObject workEvent_{true};
    // Also held set during a flush, so that every waiter wakes and learns of it.
    EventObject doneEvent_{true};
    LONG inProgress_ = 0;
    bool flushWaiting_ = false;
    EventObject allDoneEvent_{false};
    EventObject stopEvent_{true};
    HANDLE thread_ = nullptr;
    // Mirrors of doneEvent's state and of the reads queued or in progress, read without the
    // lock by spinning waiters.
    std::atomic<bool> doneSignalled_{false};
    std::atomic<LONG> pending_{0};
};

}  // namespace kmm
