// A pin's output queue: samples delivered in order on the queue's thread, handed over in
// batches when asked to (the first sample at once, the rest when enough wait, when the producer
// sends what is pending, or with end of stream), flushes that drop what waits, and producers and
// flushes on several threads at once.
#include "FilterTestSupport.h"

#include "base/OutputQueue.h"

#include <gtest/gtest.h>

namespace {

// Waits for a condition another thread brings about; the limit only keeps a broken build from
// hanging the test run.
template <typename Condition>
bool eventually(Condition condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A push source's pin feeding a recording renderer that renders at once (no clock), with the
// queue under test between them.
struct QueueChain {
    explicit QueueChain(size_t batch) : source(new PushSource(MEDIATYPE_Audio)) {
        source->output().buffers = 16;
        renderer.filter()->JoinFilterGraph(&graph, u"renderer");
        rendererPin = findPin(renderer.filter(), u"In");
        connected = source->pin()->Connect(rendererPin.get(), nullptr);
        renderer.filter()->Pause();
        renderer.filter()->Run(0);
        source->filter()->Pause();
        queue = std::make_unique<OutputQueue>(&source->output(), batch);
        queue->start();
    }
    ~QueueChain() {
        renderer.filter()->Stop();
        queue->stop();
        queue.reset();
        source->filter()->Stop();
        source->pin()->Disconnect();
        rendererPin->Disconnect();
        rendererPin.reset();
        renderer.filter()->JoinFilterGraph(nullptr, nullptr);
        source->filter()->Release();
    }
    // Queues sample `value`; the queue's result.
    HRESULT push(int value) {
        IMediaSample* sample = nullptr;
        HRESULT hr = source->output().getDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        memset(data, value, 64);
        sample->SetActualDataLength(64);
        hr = queue->receive(sample);
        sample->Release();
        return hr;
    }
    std::vector<int> values() {
        std::vector<int> out;
        for (const auto& r : renderer.rendered()) out.push_back(r.value);
        return out;
    }

    EventGraph graph;
    PushSource* source;
    RecordingRenderer renderer;
    Ref<IPin> rendererPin;
    HRESULT connected;
    std::unique_ptr<OutputQueue> queue;
};

TEST(OutputQueueTest, WithoutABatchEverySampleGoesAtOnce) {
    QueueChain chain(1);
    ASSERT_EQ(chain.connected, S_OK);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(chain.push(i), S_OK);
        ASSERT_TRUE(chain.renderer.waitForRendered(static_cast<size_t>(i)));
    }
    EXPECT_EQ(chain.values(), (std::vector<int>{1, 2, 3}));
}

TEST(OutputQueueTest, ABatchGoesWhenFullWhenSentOrWithTheEndOfStream) {
    QueueChain chain(4);
    ASSERT_EQ(chain.connected, S_OK);
    // The first sample of a start is awaited downstream: it goes alone.
    ASSERT_EQ(chain.push(1), S_OK);
    ASSERT_TRUE(chain.renderer.waitForRendered(1));
    ASSERT_TRUE(eventually([&] { return chain.queue->idle(); }));
    // Three wait for a fourth.
    for (int i = 2; i <= 4; ++i) ASSERT_EQ(chain.push(i), S_OK);
    EXPECT_EQ(chain.queue->queued(), 3u);
    EXPECT_EQ(chain.values().size(), 1u);
    ASSERT_EQ(chain.push(5), S_OK);
    ASSERT_TRUE(chain.renderer.waitForRendered(5));
    ASSERT_TRUE(eventually([&] { return chain.queue->idle(); }));
    // The producer about to pause sends what waits.
    ASSERT_EQ(chain.push(6), S_OK);
    chain.queue->sendPending();
    ASSERT_TRUE(chain.renderer.waitForRendered(6));
    ASSERT_TRUE(eventually([&] { return chain.queue->idle(); }));
    // End of stream takes the samples before it along.
    ASSERT_EQ(chain.push(7), S_OK);
    chain.queue->endOfStream();
    ASSERT_TRUE(chain.renderer.waitForRendered(7));
    EXPECT_EQ(chain.values(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(eventually([&] { return chain.graph.count(EC_COMPLETE) == 1; }));
}

TEST(OutputQueueTest, AFlushDropsWhatWaitsAndTheNextSampleGoesAtOnce) {
    QueueChain chain(4);
    ASSERT_EQ(chain.connected, S_OK);
    ASSERT_EQ(chain.push(1), S_OK);
    ASSERT_TRUE(chain.renderer.waitForRendered(1));
    ASSERT_TRUE(eventually([&] { return chain.queue->idle(); }));
    ASSERT_EQ(chain.push(2), S_OK);  // waits for its batch
    chain.queue->beginFlush();
    EXPECT_EQ(chain.push(3), S_FALSE);
    chain.queue->endFlush();
    ASSERT_EQ(chain.push(4), S_OK);
    ASSERT_TRUE(chain.renderer.waitForRendered(2));
    EXPECT_EQ(chain.values(), (std::vector<int>{1, 4}));
    // Every buffer came back: the dropped samples were released.
    IMemAllocator* allocator = chain.source->output().allocator();
    ASSERT_NE(allocator, nullptr);
    ALLOCATOR_PROPERTIES agreed = {};
    allocator->GetProperties(&agreed);
    std::vector<IMediaSample*> all;
    for (LONG i = 0; i < agreed.cBuffers; ++i) {
        IMediaSample* s = nullptr;
        ASSERT_TRUE(eventually([&] {
            return allocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT) == S_OK;
        })) << "buffer "
            << i;
        all.push_back(s);
    }
    for (IMediaSample* s : all) s->Release();
}

TEST(OutputQueueTest, ProducersAndFlushesOnOtherThreadsLoseNothingAfterTheLastFlush) {
    QueueChain chain(8);
    ASSERT_EQ(chain.connected, S_OK);
    std::atomic<bool> stop{false};
    std::thread flusher([&] {
        while (!stop.load()) {
            chain.queue->beginFlush();
            chain.queue->endFlush();
            std::this_thread::yield();
        }
    });
    std::thread producer([&] {
        for (int i = 0; i < 500; ++i) {
            chain.push(i & 0x7F);
            if (i % 5 == 0) chain.queue->sendPending();
        }
    });
    producer.join();
    stop = true;
    flusher.join();
    // What the producer queued after the last flush may still wait for its batch: it goes
    // first, so that what follows is counted from an empty queue.
    chain.queue->sendPending();
    ASSERT_TRUE(eventually([&] { return chain.queue->idle(); }));
    // After the last flush, what is queued arrives, in order.
    const size_t before = chain.values().size();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(chain.push(0x80 + i), S_OK);
    chain.queue->sendPending();
    ASSERT_TRUE(chain.renderer.waitForRendered(before + 10));
    std::vector<int> values = chain.values();
    std::vector<int> tail(values.end() - 10, values.end());
    EXPECT_EQ(tail, (std::vector<int>{0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89}));
}

}  // namespace
