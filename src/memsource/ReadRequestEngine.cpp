#include "memsource/ReadRequestEngine.h"

#include <chrono>
#include <new>
#include <thread>

namespace kmm {

namespace {

// A negative length would read the rest of the data into a buffer of unknown size.
HRESULT checkDestination(LONG length, const BYTE* buffer) {
    if (length < 0) {
        return E_INVALIDARG;
    }
    return length > 0 && !buffer ? E_POINTER : S_OK;
}

}  // namespace

ReadRequestEngine::ReadRequestEngine(ByteStream* source) : byteSource_(source) {}

ReadRequestEngine::~ReadRequestEngine() {
    beginFlush();
    stopEvent_.set();
    HANDLE worker = nullptr;
    {
        ScopedLock hold(listLock_);
        worker = thread_;
        thread_ = nullptr;
    }
    if (worker) {
        WaitForSingleObject(worker, INFINITE);
        CloseHandle(worker);
    }
    // Whatever nobody collected; the contexts belong to whoever made the requests.
    while (ReadRequest* request = doneList_.removeHead()) {
        delete request;
    }
    while (ReadRequest* request = workList_.removeHead()) {
        delete request;
    }
}

bool ReadRequestEngine::ready() const {
    return workEvent_.handle() && doneEvent_.handle() && allDoneEvent_.handle() &&
           stopEvent_.handle();
}

DWORD ReadRequestEngine::streamAlignment() {
    // A stream that names no unit has none: every read fits it, and nobody divides by 0.
    const DWORD unit = byteSource_->alignment();
    return unit ? unit : 1;
}

LONG ReadRequestEngine::listNodesAllocated() {
    ScopedLock hold(listLock_);
    return workList_.nodesAllocated() + doneList_.nodesAllocated();
}

bool ReadRequestEngine::isAligned(LONGLONG start, LONG length, const BYTE* buffer) {
    const DWORD mask = streamAlignment() - 1;
    return (static_cast<DWORD>(start) & mask) == 0 && (static_cast<DWORD>(length) & mask) == 0 &&
           (reinterpret_cast<DWORD_PTR>(buffer) & mask) == 0;
}

HRESULT ReadRequestEngine::request(LONGLONG start, LONG length, BOOL aligned, BYTE* buffer,
                                   void* context, DWORD_PTR user) {
    HRESULT hr = checkDestination(length, buffer);
    if (FAILED(hr)) {
        return hr;
    }
    if (aligned && !isAligned(start, length, buffer)) {
        return VFW_E_BADALIGN;
    }
    auto* request = new (std::nothrow) ReadRequest;
    if (!request) {
        return E_OUTOFMEMORY;
    }
    request->engine = this;
    request->byteSource = byteSource_;
    request->start = start;
    request->aligned = aligned;
    request->byteCount = length;
    request->buffer = buffer;
    request->context = context;
    request->user = user;

    ScopedLock hold(listLock_);
    if (flushing_) {
        delete request;
        return VFW_E_WRONG_STATE;
    }
    // The event is set whenever the list has entries, so only the first entry sets it.
    const bool wasEmpty = workList_.count() == 0;
    PtrList::Position queued = workList_.addTail(request);
    if (!queued) {
        delete request;
        return E_OUTOFMEMORY;
    }
    if (wasEmpty) {
        workEvent_.set();
    }
    ++pending_;
    hr = thread_ ? S_OK : startWorker();
    if (FAILED(hr)) {
        --pending_;
        workList_.remove(queued);
        if (workList_.count() == 0) {
            workEvent_.reset();
        }
        delete request;
    }
    return hr;
}

HRESULT ReadRequestEngine::startWorker() {
    stopEvent_.reset();
    thread_ = CreateThread(nullptr, 0, workerMain, this, 0, nullptr);
    if (thread_) {
        return S_OK;
    }
    // A thread that failed to start must not pass for a queued read, even without a reason.
    const DWORD error = GetLastError();
    return error ? static_cast<HRESULT>(0x80070000u | (error & 0xFFFF)) : E_FAIL;
}

DWORD WINAPI ReadRequestEngine::workerMain(LPVOID parameter) {
    auto* engine = static_cast<ReadRequestEngine*>(parameter);
    // Stop first, so that it wins when both are set.
    const HANDLE events[2] = {engine->stopEvent_.handle(), engine->workEvent_.handle()};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        engine->processRequests();
    }
    return 0;
}

void ReadRequestEngine::processRequests() {
    for (;;) {
        ReadRequest* request = nullptr;
        {
            ScopedLock hold(listLock_);
            request = workList_.removeHead();
            if (workList_.count() == 0) {
                workEvent_.reset();
            }
            if (!request) {
                return;
            }
            ++inProgress_;
        }
        request->serve();
        {
            ScopedLock hold(listLock_);
            const bool wasEmpty = doneList_.count() == 0;
            --pending_;
            if (!doneList_.addTail(request)) {
                // No node for it: nobody could ever collect it.
                delete request;
            } else if (wasEmpty) {
                // Set whenever the list has entries (a flush holds it set besides).
                signalDone();
            }
            if (--inProgress_ == 0 && flushWaiting_) {
                allDoneEvent_.set();
            }
        }
    }
}

HRESULT ReadRequestEngine::waitForNext(DWORD timeout, void** context, DWORD_PTR* user,
                                       LONG* actual) {
    if (!context || !user || !actual) {
        return E_POINTER;
    }
    *context = nullptr;
    ReadRequest* request = timeout == INFINITE ? serveOldestIfIdle() : nullptr;
    if (!request) {
        spinWhileServing(timeout);
        if (!doneEvent_.wait(timeout)) {
            return VFW_E_TIMEOUT;
        }
    }
    while (!request) {
        {
            ScopedLock hold(listLock_);
            request = doneList_.removeHead();
            if (doneList_.count() == 0 && (!flushing_ || flushWaiting_)) {
                clearDone();
            }
            if (!request && flushing_ && !flushWaiting_) {
                return VFW_E_WRONG_STATE;
            }
        }
        if (request) {
            break;
        }
        // Another waiter took it first.
        if (!doneEvent_.wait(timeout)) {
            return VFW_E_TIMEOUT;
        }
    }

    HRESULT result = request->outcome;
    if (result == S_FALSE) {
        // Short of the end of the data is a failure; up to the end is all there was.
        const LONGLONG total = byteSource_->size();
        const bool reachesEnd = request->start >= 0 && request->start <= total &&
                                request->byteCount == total - request->start;
        result = reachesEnd ? S_OK : E_FAIL;
    }
    *actual = request->byteCount;
    *context = request->context;
    *user = request->user;
    delete request;
    return result;
}

ReadRequest* ReadRequestEngine::serveOldestIfIdle() {
    ReadRequest* request = nullptr;
    {
        ScopedLock hold(listLock_);
        // Only the oldest read outstanding may be handed out, so that reads still come back
        // in the order they were queued.
        if (flushing_ || inProgress_ > 0 || doneList_.count() > 0) {
            return nullptr;
        }
        request = workList_.removeHead();
        if (!request) {
            return nullptr;
        }
        if (workList_.count() == 0) {
            workEvent_.reset();
        }
        ++inProgress_;
    }
    request->serve();
    ScopedLock hold(listLock_);
    --pending_;
    if (--inProgress_ == 0 && flushWaiting_) {
        allDoneEvent_.set();
    }
    return request;
}

void ReadRequestEngine::signalDone() {
    doneSignalled_.store(true, std::memory_order_release);
    doneEvent_.set();
}

void ReadRequestEngine::clearDone() {
    doneSignalled_.store(false, std::memory_order_release);
    doneEvent_.reset();
}

void ReadRequestEngine::spinWhileServing(DWORD timeout) {
    if (timeout == 0) {
        return;
    }
    // A parser that keeps a few reads queued mostly asks for the next one while the worker is
    // still copying it; waiting that long awake costs less than going to sleep and being woken
    // for every block.
    const auto giveUp = std::chrono::steady_clock::now() + kSpinLimit;
    while (!doneSignalled_.load(std::memory_order_acquire) &&
           pending_.load(std::memory_order_acquire) > 0) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return;
        }
        std::this_thread::yield();
    }
}

HRESULT ReadRequestEngine::syncReadAligned(LONGLONG start, LONG length, BYTE* buffer,
                                           LONG* actual) {
    if (!actual) {
        return E_POINTER;
    }
    *actual = 0;
    HRESULT hr = checkDestination(length, buffer);
    if (FAILED(hr)) {
        return hr;
    }
    if (!isAligned(start, length, buffer)) {
        return VFW_E_BADALIGN;
    }
    ReadRequest request;
    request.engine = this;
    request.byteSource = byteSource_;
    request.start = start;
    request.aligned = TRUE;
    request.byteCount = length;
    request.buffer = buffer;
    bool positioned = false;
    hr = request.serve(&positioned);
    // Nothing was read from a start outside the data, so that is what the count says.
    *actual = positioned ? request.byteCount : 0;
    return hr;
}

HRESULT ReadRequestEngine::syncRead(LONGLONG start, LONG length, BYTE* buffer) {
    HRESULT hr = checkDestination(length, buffer);
    if (FAILED(hr)) {
        return hr;
    }
    ReadRequest request;
    request.engine = this;
    request.byteSource = byteSource_;
    request.start = start;
    request.aligned = isAligned(start, length, buffer);
    request.byteCount = length;
    request.buffer = buffer;
    return request.serve();
}

HRESULT ReadRequestEngine::queryLength(LONGLONG* total, LONGLONG* available) {
    if (!total || !available) {
        return E_POINTER;
    }
    *total = byteSource_->size(available);
    return S_OK;
}

HRESULT ReadRequestEngine::alignment(DWORD* alignment) {
    if (!alignment) {
        return E_POINTER;
    }
    *alignment = streamAlignment();
    return S_OK;
}

HRESULT ReadRequestEngine::beginFlush() {
    ScopedLock hold(listLock_);
    flushing_ = true;
    while (ReadRequest* request = workList_.removeHead()) {
        --pending_;
        if (doneList_.addTail(request)) {
            signalDone();
        } else {
            delete request;
        }
    }
    workEvent_.reset();
    if (inProgress_ > 0) {
        flushWaiting_ = true;
        for (;;) {
            LeaveCriticalSection(listLock_.get());
            allDoneEvent_.wait(INFINITE);
            EnterCriticalSection(listLock_.get());
            if (inProgress_ == 0) {
                break;
            }
        }
        flushWaiting_ = false;
    }
    signalDone();
    return S_OK;
}

HRESULT ReadRequestEngine::endFlush() {
    ScopedLock hold(listLock_);
    flushing_ = false;
    if (doneList_.count() > 0) {
        signalDone();
    } else {
        clearDone();
    }
    return S_OK;
}

bool ReadRequestEngine::workerStarted() {
    ScopedLock hold(listLock_);
    return thread_ != nullptr;
}

}  // namespace kmm
