// A streaming thread for one output pin: samples, end of stream and segments are queued by the
// caller's thread and delivered to the pin's peer in order on the queue's own thread, so that a
// peer that blocks (a renderer holding a sample until its time) does not hold up the others.
//
// Every method may be called from any thread. Flushes pass straight to the peer: beginFlush
// drops what is queued, endFlush waits until the thread has finished the delivery in hand.
#pragma once

#include "base/OutputPin.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class OutputQueue {
  public:
    explicit OutputQueue(OutputPin* pin);
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Starts the thread; a second start does nothing.
    void start();
    // Drops what is queued and ends the thread. The peer must not be holding a delivery (it is
    // stopped first: the graph stops downstream filters before upstream ones).
    void stop();

    // Queues the sample with a reference of its own. S_FALSE while flushing; the first failure
    // the peer returned since the last flush or start, once delivery has failed.
    HRESULT receive(IMediaSample* sample);
    void endOfStream();
    void newSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    HRESULT beginFlush();
    HRESULT endFlush();

  private:
    enum class Kind { Sample, EndOfStream, Segment };
    struct Item {
        Kind kind;
        IMediaSample* sample;
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
        double rate;
    };

    void run();
    void dropQueued();

    OutputPin* pin_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    std::thread thread_;
    bool running_ = false;
    bool quit_ = false;
    bool busy_ = false;
    bool flushing_ = false;
    HRESULT failure_ = S_OK;
};
