#include "base/OutputQueue.h"

OutputQueue::OutputQueue(OutputPin* pin) : pin_(pin) {}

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
    changed_.notify_all();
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
    std::lock_guard<std::mutex> hold(mutex_);
    if (flushing_) {
        return S_FALSE;
    }
    if (FAILED(failure_)) {
        return failure_;
    }
    sample->AddRef();
    items_.push_back({Kind::Sample, sample, 0, 0, 1.0});
    changed_.notify_all();
    return S_OK;
}

void OutputQueue::endOfStream() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (flushing_) {
        return;
    }
    items_.push_back({Kind::EndOfStream, nullptr, 0, 0, 1.0});
    changed_.notify_all();
}

void OutputQueue::newSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    std::lock_guard<std::mutex> hold(mutex_);
    items_.push_back({Kind::Segment, nullptr, start, stop, rate});
    changed_.notify_all();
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
        changed_.wait(hold, [this] { return !busy_; });
        dropQueued();
        failure_ = S_OK;
    }
    HRESULT hr = pin_->deliverEndFlush();
    std::lock_guard<std::mutex> hold(mutex_);
    flushing_ = false;
    return hr;
}

void OutputQueue::run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        changed_.wait(hold, [this] { return quit_ || !items_.empty(); });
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
        changed_.notify_all();
    }
    busy_ = false;
    changed_.notify_all();
}
