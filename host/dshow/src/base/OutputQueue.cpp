#include "base/OutputQueue.h"

OutputQueue::OutputQueue(OutputPin* pin, size_t batch) : pin_(pin), batch_(batch < 1 ? 1 : batch) {}

OutputQueue::~OutputQueue() {
    stop();
}

void OutputQueue::start() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (running_) {
        return;
    }
    quit_ = false;
    failure_ = S_OK;
    firstQueued_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void OutputQueue::stop() {
    std::thread ending;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!running_) {
            return;
        }
        quit_ = true;
        running_ = false;
        dropQueued();
        ending = std::move(thread_);
    }
    itemQueued_.notify_all();
    ending.join();
}

void OutputQueue::dropQueued() {
    for (Item& item : items_) {
        if (item.sample) {
            item.sample->Release();
        }
    }
    items_.clear();
}

HRESULT OutputQueue::receive(IMediaSample* sample) {
    if (!sample) {
        return E_POINTER;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (flushing_) {
            return S_FALSE;
        }
        if (FAILED(failure_)) {
            return failure_;
        }
        sample->AddRef();
        // The first picture of a start or a seek is awaited: it goes at once.
        const bool urgent = !firstQueued_ || items_.size() + 1 >= batch_;
        firstQueued_ = true;
        wake = queue({Kind::Sample, sample, 0, 0, 1.0}, urgent);
    }
    if (wake) {
        wakeThread();
    }
    return S_OK;
}

void OutputQueue::endOfStream() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (flushing_) {
            return;
        }
        wake = queue({Kind::EndOfStream, nullptr, 0, 0, 1.0}, true);
    }
    if (wake) {
        wakeThread();
    }
}

void OutputQueue::newSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        wake = queue({Kind::Segment, nullptr, start, stop, rate}, true);
    }
    if (wake) {
        wakeThread();
    }
}

bool OutputQueue::queue(const Item& item, bool urgent) {
    items_.push_back(item);
    // A thread that is delivering finds the item when it comes back; only a sleeping one needs
    // the wake-up, and it needs only one.
    const bool wake = threadWaiting_ && urgent;
    if (wake) {
        threadWaiting_ = false;
    }
    return wake;
}

void OutputQueue::sendPending() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        wake = threadWaiting_ && !items_.empty();
        if (wake) {
            threadWaiting_ = false;
        }
    }
    if (wake) {
        wakeThread();
    }
}

bool OutputQueue::idle() {
    std::lock_guard<std::mutex> hold(mutex_);
    return threadWaiting_ && items_.empty();
}

size_t OutputQueue::queued() {
    std::lock_guard<std::mutex> hold(mutex_);
    return items_.size();
}

void OutputQueue::wakeThread() {
    // Outside the lock, so that the thread woken does not block at once on the lock held here.
    itemQueued_.notify_one();
}

HRESULT OutputQueue::beginFlush() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        flushing_ = true;
        dropQueued();
    }
    // The peer's flush frees a delivery the thread may be blocked in.
    return pin_->deliverBeginFlush();
}

HRESULT OutputQueue::endFlush() {
    {
        std::unique_lock<std::mutex> hold(mutex_);
        ++flushWaiters_;
        deliveryDone_.wait(hold, [this] { return !busy_; });
        --flushWaiters_;
        dropQueued();
        failure_ = S_OK;
        firstQueued_ = false;
    }
    HRESULT hr = pin_->deliverEndFlush();
    std::lock_guard<std::mutex> hold(mutex_);
    flushing_ = false;
    return hr;
}

void OutputQueue::run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        while (!quit_ && items_.empty()) {
            // Cleared by whoever queues the next item, once it has decided to wake this thread.
            threadWaiting_ = true;
            itemQueued_.wait(hold);
        }
        threadWaiting_ = false;
        if (quit_) {
            break;
        }
        Item item = items_.front();
        items_.pop_front();
        busy_ = true;
        hold.unlock();
        HRESULT hr = S_OK;
        switch (item.kind) {
            case Kind::Sample:
                hr = pin_->deliver(item.sample);
                item.sample->Release();
                break;
            case Kind::EndOfStream:
                pin_->deliverEndOfStream();
                break;
            case Kind::Segment:
                pin_->deliverNewSegment(item.start, item.stop, item.rate);
                break;
        }
        hold.lock();
        busy_ = false;
        // A refusal during a flush is the flush's doing, not a failure of the stream.
        if (FAILED(hr) && !flushing_ && SUCCEEDED(failure_)) {
            failure_ = hr;
        }
        if (flushWaiters_ > 0) {
            deliveryDone_.notify_all();
        }
    }
    busy_ = false;
    if (flushWaiters_ > 0) {
        deliveryDone_.notify_all();
    }
}
