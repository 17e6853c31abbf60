// A streaming thread for one output pin: samples, end of stream and segments are queued by the
// caller's thread and delivered to the pin's peer in order on the queue's own thread, so that a
// peer that blocks (a renderer holding a sample until its time) does not hold up the others.
//
// Every method may be called from any thread. Flushes pass straight to the peer: beginFlush
// drops what is queued, endFlush waits until the thread has finished the delivery in hand.
//
// The thread is woken only when it sleeps for want of items, and a delivery that ends wakes
// only a flush waiting for it: a thread that is busy delivering picks up what was queued
// meanwhile without a wake-up per sample. A queue made with a batch larger than one lets a
// sleeping thread sleep on until that many samples wait (the first sample after a start or a
// flush, end of stream and segments wake it at once); its producer calls sendPending before it
// waits for anything (a buffer) and now and then while it produces, so that no sample waits
// longer than the producer's next pause.
#pragma once

#include "base/OutputPin.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class OutputQueue {
  public:
    explicit OutputQueue(OutputPin* pin, size_t batch = 1);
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
    // Wakes the thread for what is queued, however little.
    void sendPending();
    void endOfStream();
    void newSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    HRESULT beginFlush();
    HRESULT endFlush();

    // For tests: the thread sleeps with nothing queued; the items queued and not yet taken.
    bool idle();
    size_t queued();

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
    // Queues an item; true when the thread sleeps waiting for one and must be woken now.
    bool queue(const Item& item, bool urgent);
    void wakeThread();

    OutputPin* pin_;
    const size_t batch_;
    std::mutex mutex_;
    std::condition_variable itemQueued_;    // the thread waits here for items or the end
    std::condition_variable deliveryDone_;  // endFlush waits here for the delivery in hand
    std::deque<Item> items_;
    std::thread thread_;
    bool running_ = false;
    bool quit_ = false;
    bool busy_ = false;
    bool flushing_ = false;
    bool threadWaiting_ = false;  // the thread sleeps in itemQueued_
    bool firstQueued_ = false;    // a sample was queued since the start or the last flush
    int flushWaiters_ = 0;        // endFlush callers sleeping in deliveryDone_
    HRESULT failure_ = S_OK;
};
