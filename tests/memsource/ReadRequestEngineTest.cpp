// The request engine: reads served in the order they were queued, reads at and past the end of
// the data, alignment, bad input, flushing (every queued read comes back exactly once) and
// several threads at once.
#include <gtest/gtest.h>
#include <host/hostctl.h>
#include <host/vfwmsgs.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "ManualClock.h"
#include "TestStreams.h"
#include "memsource/MemoryStream.h"
#include "memsource/ReadRequestEngine.h"

namespace {

using kmm::MemoryStream;
using kmm::ReadRequestEngine;
using memtest::holdsPattern;
using memtest::patternBytes;
using memtest::TestStream;

std::shared_ptr<MemoryStream> patternStream(size_t n) {
    const auto bytes = patternBytes(n);
    std::shared_ptr<MemoryStream> stream;
    EXPECT_EQ(MemoryStream::create(bytes.data(), static_cast<LONGLONG>(n), MemoryStream::kUnpaced,
                                   &stream),
              S_OK);
    return stream;
}

struct Finished {
    HRESULT result;
    void* context;
    DWORD_PTR user;
    LONG actual;
};

Finished next(ReadRequestEngine& engine, DWORD timeout = INFINITE) {
    Finished f{E_UNEXPECTED, reinterpret_cast<void*>(1), 0, -1};
    f.result = engine.waitForNext(timeout, &f.context, &f.user, &f.actual);
    return f;
}

// The host's id of a thread the test starts, known once it runs.
struct ThreadId {
    std::atomic<DWORD> id{0};
    void take() { id = GetCurrentThreadId(); }
    bool idle() {
        while (id == 0) std::this_thread::yield();
        return HostWaitForThreadIdle(id, 5000);
    }
};

TEST(ReadRequestEngineTest, RequestsComeBackInTheOrderTheyWereQueued) {
    auto stream = patternStream(100000);
    ReadRequestEngine engine(stream.get());
    ASSERT_TRUE(engine.ready());
    EXPECT_FALSE(engine.workerStarted());
    constexpr int kCount = 40;
    std::vector<std::vector<BYTE>> buffers(kCount, std::vector<BYTE>(100));
    for (int i = 0; i < kCount; ++i) {
        // Positions out of order, so that the order seen is the queue's, not the data's.
        const LONGLONG start = (i * 7919) % 99000;
        ASSERT_EQ(engine.request(start, 100, FALSE, buffers[i].data(), &buffers[i], start), S_OK);
    }
    EXPECT_TRUE(engine.workerStarted());
    for (int i = 0; i < kCount; ++i) {
        Finished f = next(engine);
        ASSERT_EQ(f.result, S_OK);
        ASSERT_EQ(f.context, &buffers[i]) << i;
        EXPECT_EQ(f.actual, 100);
        EXPECT_TRUE(holdsPattern(buffers[i].data(), static_cast<LONGLONG>(f.user), 100));
    }
    Finished none = next(engine, 0);
    EXPECT_EQ(none.result, VFW_E_TIMEOUT);
    EXPECT_EQ(none.context, nullptr);
}

// The lists keep freed nodes, so steady streaming takes no new ones from the heap.
TEST(ReadRequestEngineTest, SteadyStreamingAllocatesNoListNodes) {
    auto stream = patternStream(100000);
    ReadRequestEngine engine(stream.get());
    std::vector<BYTE> buffers(4 * 100);
    auto round = [&] {
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(engine.request(i * 100, 100, FALSE, &buffers[i * 100], nullptr, i), S_OK);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(next(engine).result, S_OK);
    };
    for (int r = 0; r < 200; ++r) round();
    // Neither list ever holds more than the four reads in flight, so neither needs more nodes.
    EXPECT_GT(engine.listNodesAllocated(), 0);
    EXPECT_LE(engine.listNodesAllocated(), 8);
}

// On a paced stream the worker waits for the data to arrive; a caller's wait with a time limit
// ends at that limit all the same, and the read comes back once its bytes are there.
TEST(ReadRequestEngineTest, AWaitWithATimeLimitIsNotHeldUpByAPacedRead) {
    ManualClockScope manual;
    const auto bytes = patternBytes(600000);
    std::shared_ptr<MemoryStream> stream;
    ASSERT_EQ(MemoryStream::create(bytes.data(), 600000, 1000, &stream), S_OK);
    ReadRequestEngine engine(stream.get());
    std::vector<BYTE> buffer(500000);
    ASSERT_EQ(engine.request(0, 500000, FALSE, buffer.data(), buffer.data(), 1), S_OK);
    Finished early{};
    std::thread waiter([&] { early = next(engine, 10); });
    // The worker sleeps until byte 500000 arrives, the waiter until its limit.
    ASSERT_TRUE(waitForTimedWaiters(2));
    HostAdvanceClock(10);
    waiter.join();
    EXPECT_EQ(early.result, VFW_E_TIMEOUT);
    EXPECT_EQ(early.context, nullptr);
    HostAdvanceClock(490);
    Finished f = next(engine);
    EXPECT_EQ(f.result, S_OK);
    EXPECT_EQ(f.context, buffer.data());
    EXPECT_EQ(f.actual, 500000);
    EXPECT_TRUE(holdsPattern(buffer.data(), 0, 500000));
}

// A stream that names no alignment is taken as alignment 1 rather than dividing by 0.
TEST(ReadRequestEngineTest, AStreamOfAlignmentZeroIsTakenAsOne) {
    TestStream stream(1000, 0);
    ReadRequestEngine engine(&stream);
    DWORD unit = 0;
    ASSERT_EQ(engine.alignment(&unit), S_OK);
    EXPECT_EQ(unit, 1u);
    BYTE buffer[8];
    LONG actual = 0;
    EXPECT_EQ(engine.syncReadAligned(3, 5, buffer + 1, &actual), S_OK);
    EXPECT_EQ(actual, 5);
}

// Reads that reach or pass the end of 1000 bytes, through the three ways of reading.
TEST(ReadRequestEngineTest, ReadsAtAndPastTheEndOfTheData) {
    auto stream = patternStream(1000);
    ReadRequestEngine engine(stream.get());
    struct Case {
        LONGLONG start;
        LONG length;
        HRESULT queued;  // from waitForNext
        LONG queuedActual;
        HRESULT sync;  // from syncReadAligned and syncRead
        LONG syncActual;
    } cases[] = {
        {900, 200, S_OK, 100, S_FALSE, 100},  // runs past the end: the bytes up to it
        {0, 1000, S_OK, 1000, S_OK, 1000},    // exactly the data
        {1000, 10, S_OK, 0, S_FALSE, 0},      // at the end: nothing, and that is all there is
        {1001, 10, E_FAIL, 10, S_FALSE, 0},   // beyond the end: nothing read
        {-1, 10, E_FAIL, 10, S_FALSE, 0},     // before the start
        {0x100000000LL, 10, E_FAIL, 10, S_FALSE, 0},
        {500, 0, S_OK, 0, S_OK, 0},  // nothing asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        std::vector<BYTE> buffer(1000, 0xEE);
        ASSERT_EQ(engine.request(c.start, c.length, FALSE, buffer.data(), nullptr, 7), S_OK);
        Finished f = next(engine);
        EXPECT_EQ(f.result, c.queued);
        EXPECT_EQ(f.actual, c.queuedActual);
        EXPECT_EQ(f.user, 7u);
        if (c.queued == S_OK) {
            EXPECT_TRUE(holdsPattern(buffer.data(), c.start, f.actual));
        }

        LONG actual = -1;
        EXPECT_EQ(engine.syncReadAligned(c.start, c.length, buffer.data(), &actual), c.sync);
        EXPECT_EQ(actual, c.syncActual);
        EXPECT_EQ(engine.syncRead(c.start, c.length, buffer.data()), c.sync);
    }
}

TEST(ReadRequestEngineTest, TheStreamsFailurePassesThrough) {
    TestStream stream(1000, 1);
    stream.failure = E_UNEXPECTED;
    ReadRequestEngine engine(&stream);
    BYTE buffer[10];
    ASSERT_EQ(engine.request(0, 10, FALSE, buffer, buffer, 3), S_OK);
    Finished f = next(engine);
    EXPECT_EQ(f.result, E_UNEXPECTED);
    EXPECT_EQ(f.context, buffer);
    EXPECT_EQ(f.user, 3u);
    LONG actual = -1;
    EXPECT_EQ(engine.syncReadAligned(0, 10, buffer, &actual), E_UNEXPECTED);
    EXPECT_EQ(engine.syncRead(0, 10, buffer), E_UNEXPECTED);
}

// A stream of alignment 4: start (its low 32 bits), length and buffer must each be multiples.
TEST(ReadRequestEngineTest, AlignedReadsMustFitTheStreamsAlignment) {
    TestStream stream(0x200000000LL, 4);
    ReadRequestEngine engine(&stream);
    alignas(16) BYTE storage[64];
    struct Case {
        LONGLONG start;
        LONG length;
        int bufferOffset;
        bool fits;
    } cases[] = {
        {0, 8, 0, true},
        {2, 8, 0, false},
        {0, 6, 0, false},
        {0, 8, 1, false},
        {12, 4, 4, true},
        {0x100000004LL, 8, 0, true},
        {0x100000002LL, 8, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.length << " " << c.bufferOffset);
        BYTE* buffer = storage + c.bufferOffset;
        const HRESULT expected = c.fits ? S_OK : VFW_E_BADALIGN;
        EXPECT_EQ(engine.request(c.start, c.length, TRUE, buffer, nullptr, 0), expected);
        if (c.fits) {
            EXPECT_EQ(next(engine).result, S_OK);
        }
        // An unaligned request is taken whatever it asks.
        ASSERT_EQ(engine.request(c.start, c.length, FALSE, buffer, nullptr, 0), S_OK);
        EXPECT_EQ(next(engine).result, S_OK);

        LONG actual = -1;
        EXPECT_EQ(engine.syncReadAligned(c.start, c.length, buffer, &actual), expected);
        EXPECT_EQ(actual, c.fits ? c.length : 0);
        // syncRead never refuses, and reads aligned exactly when everything fits.
        stream.alignedFlags.clear();
        EXPECT_EQ(engine.syncRead(c.start, c.length, buffer), S_OK);
        ASSERT_EQ(stream.alignedFlags.size(), 1u);
        EXPECT_EQ(stream.alignedFlags[0], c.fits ? TRUE : FALSE);
        EXPECT_TRUE(holdsPattern(buffer, c.start, c.length));
    }
    // Nothing refused ever reached the stream's queue.
    EXPECT_EQ(next(engine, 0).result, VFW_E_TIMEOUT);
}

TEST(ReadRequestEngineTest, SyncReadOfAnOddLengthOnAStreamOfAlignmentOneIsAligned) {
    TestStream stream(1000, 1);
    ReadRequestEngine engine(&stream);
    BYTE buffer[16];
    EXPECT_EQ(engine.syncRead(3, 7, buffer + 1), S_OK);
    ASSERT_EQ(stream.alignedFlags.size(), 1u);
    EXPECT_EQ(stream.alignedFlags[0], TRUE);
}

TEST(ReadRequestEngineTest, BadInputIsRefusedAndLeavesNoTrace) {
    auto stream = patternStream(1000);
    ReadRequestEngine engine(stream.get());
    BYTE buffer[16];
    struct Case {
        LONG length;
        BYTE* buffer;
        HRESULT expected;
    } cases[] = {
        {-1, buffer, E_INVALIDARG},
        {-0x7FFFFFFF - 1, buffer, E_INVALIDARG},
        {1, nullptr, E_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(engine.request(0, c.length, FALSE, c.buffer, nullptr, 0), c.expected);
        EXPECT_EQ(engine.request(0, c.length, TRUE, c.buffer, nullptr, 0), c.expected);
        LONG actual = -1;
        EXPECT_EQ(engine.syncReadAligned(0, c.length, c.buffer, &actual), c.expected);
        EXPECT_EQ(actual, 0);
        EXPECT_EQ(engine.syncRead(0, c.length, c.buffer), c.expected);
    }
    EXPECT_FALSE(engine.workerStarted());
    EXPECT_EQ(next(engine, 0).result, VFW_E_TIMEOUT);
    EXPECT_EQ(engine.syncReadAligned(0, 1, buffer, nullptr), E_POINTER);
    LONGLONG total = 0;
    EXPECT_EQ(engine.queryLength(nullptr, &total), E_POINTER);
    EXPECT_EQ(engine.queryLength(&total, nullptr), E_POINTER);
    EXPECT_EQ(engine.alignment(nullptr), E_POINTER);
    // A null buffer for no bytes at all is harmless.
    EXPECT_EQ(engine.syncRead(0, 0, nullptr), S_OK);
}

// Null outputs are refused before anything is taken: the finished read stays for the next call.
TEST(ReadRequestEngineTest, WaitForNextRefusesNullOutputsFirst) {
    auto stream = patternStream(1000);
    ReadRequestEngine engine(stream.get());
    BYTE buffer[10];
    ASSERT_EQ(engine.request(0, 10, FALSE, buffer, buffer, 5), S_OK);
    void* context = nullptr;
    DWORD_PTR user = 0;
    LONG actual = 0;
    EXPECT_EQ(engine.waitForNext(INFINITE, nullptr, &user, &actual), E_POINTER);
    EXPECT_EQ(engine.waitForNext(INFINITE, &context, nullptr, &actual), E_POINTER);
    EXPECT_EQ(engine.waitForNext(INFINITE, &context, &user, nullptr), E_POINTER);
    Finished f = next(engine);
    EXPECT_EQ(f.result, S_OK);
    EXPECT_EQ(f.context, buffer);
    EXPECT_EQ(f.user, 5u);
}

// One read held in progress at the gate and two queued behind it: the flush hands the two back
// unserved at once, waits for the one in progress, and then every waiter learns of the flush.
TEST(ReadRequestEngineTest, AFlushReturnsEveryQueuedRequestExactlyOnce) {
    TestStream stream(1000, 1);
    ReadRequestEngine engine(&stream);
    BYTE buffers[4][10] = {};
    stream.closeGate();
    ASSERT_EQ(engine.request(0, 10, FALSE, buffers[0], buffers[0], 0), S_OK);
    ASSERT_TRUE(stream.waitUntilEntered());
    ASSERT_EQ(engine.request(10, 10, FALSE, buffers[1], buffers[1], 1), S_OK);
    ASSERT_EQ(engine.request(20, 10, FALSE, buffers[2], buffers[2], 2), S_OK);

    ThreadId flusher;
    std::atomic<bool> flushed{false};
    std::thread flush([&] {
        flusher.take();
        engine.beginFlush();
        flushed = true;
    });
    std::map<DWORD_PTR, int> seen;
    for (int i = 1; i <= 2; ++i) {
        Finished f = next(engine);
        EXPECT_EQ(f.result, VFW_E_TIMEOUT);
        EXPECT_EQ(f.user, static_cast<DWORD_PTR>(i));
        EXPECT_EQ(f.context, buffers[i]);
        ++seen[f.user];
    }
    // The flush waits for the read in progress, and nothing else is in the done list yet.
    ASSERT_TRUE(flusher.idle());
    EXPECT_FALSE(flushed);
    EXPECT_EQ(next(engine, 0).result, VFW_E_TIMEOUT);
    stream.openGate();
    flush.join();
    EXPECT_TRUE(flushed);

    Finished served = next(engine);
    EXPECT_EQ(served.result, S_OK);
    EXPECT_EQ(served.user, 0u);
    EXPECT_EQ(served.actual, 10);
    EXPECT_TRUE(holdsPattern(buffers[0], 0, 10));
    ++seen[served.user];
    // The flushed reads were never served.
    EXPECT_EQ(stream.reads, 1);
    EXPECT_EQ(buffers[1][0], 0);

    // Nothing left: the flush is reported at once, to every caller, and refuses new reads.
    for (int i = 0; i < 2; ++i) {
        Finished f = next(engine);
        EXPECT_EQ(f.result, VFW_E_WRONG_STATE);
        EXPECT_EQ(f.context, nullptr);
    }
    EXPECT_EQ(engine.request(30, 10, FALSE, buffers[3], buffers[3], 3), VFW_E_WRONG_STATE);

    EXPECT_EQ(engine.endFlush(), S_OK);
    EXPECT_EQ(next(engine, 0).result, VFW_E_TIMEOUT);
    ASSERT_EQ(engine.request(30, 10, FALSE, buffers[3], buffers[3], 3), S_OK);
    Finished after = next(engine);
    EXPECT_EQ(after.result, S_OK);
    ++seen[after.user];

    EXPECT_EQ(seen, (std::map<DWORD_PTR, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
}

TEST(ReadRequestEngineTest, AWaiterIsWokenByAFlush) {
    auto stream = patternStream(1000);
    ReadRequestEngine engine(stream.get());
    ThreadId waiter;
    Finished f{};
    std::thread wait([&] {
        waiter.take();
        f = next(engine);
    });
    ASSERT_TRUE(waiter.idle());
    engine.beginFlush();
    wait.join();
    EXPECT_EQ(f.result, VFW_E_WRONG_STATE);
    EXPECT_EQ(f.context, nullptr);
    engine.endFlush();
}

// The engine goes while a read is in progress and another is queued: it waits for the one in
// progress and discards both (the sanitizers see that nothing leaks).
TEST(ReadRequestEngineTest, DestroyingTheEngineWaitsForTheReadInProgress) {
    TestStream stream(1000, 1);
    auto engine = std::make_unique<ReadRequestEngine>(&stream);
    BYTE buffers[2][10];
    stream.closeGate();
    ASSERT_EQ(engine->request(0, 10, FALSE, buffers[0], nullptr, 0), S_OK);
    ASSERT_TRUE(stream.waitUntilEntered());
    ASSERT_EQ(engine->request(10, 10, FALSE, buffers[1], nullptr, 1), S_OK);
    ThreadId destroyer;
    std::atomic<bool> gone{false};
    std::thread destroy([&] {
        destroyer.take();
        engine.reset();
        gone = true;
    });
    ASSERT_TRUE(destroyer.idle());
    EXPECT_FALSE(gone);
    stream.openGate();
    destroy.join();
    EXPECT_TRUE(gone);
    EXPECT_EQ(stream.reads, 1);
}

// Requesters that each collect one finished read per read they queued (not necessarily their
// own), a synchronous reader and a thread that flushes now and then, all at once. Every read
// accepted comes back exactly once, served with the right bytes or flushed untouched.
TEST(ReadRequestEngineTest, SeveralThreadsRequestingReadingAndFlushing) {
    constexpr LONG kLength = 1 << 20;
    auto stream = patternStream(kLength);
    ReadRequestEngine engine(stream.get());
    struct Block {
        LONGLONG start = 0;
        LONG length = 0;
        std::vector<BYTE> buffer;
        std::atomic<int> returned{0};
        std::atomic<bool> accepted{false};
    };
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    std::vector<Block> blocks(kThreads * kPerThread);
    std::mt19937 random(7);
    for (Block& b : blocks) {
        b.length = static_cast<LONG>(random() % 4096 + 1);
        b.start = static_cast<LONGLONG>(random() % (kLength - b.length));
        b.buffer.assign(b.length, 0xEE);
    }
    std::atomic<int> badContent{0};
    std::atomic<int> badResult{0};
    std::atomic<bool> stopFlushing{false};

    auto requester = [&](int t) {
        for (int i = 0; i < kPerThread; ++i) {
            Block& mine = blocks[t * kPerThread + i];
            HRESULT hr =
                engine.request(mine.start, mine.length, FALSE, mine.buffer.data(), &mine, 0);
            if (hr == VFW_E_WRONG_STATE) continue;
            if (hr != S_OK) {
                ++badResult;
                continue;
            }
            mine.accepted = true;
            for (;;) {
                Finished f = next(engine);
                if (f.result == VFW_E_WRONG_STATE) {
                    std::this_thread::yield();
                    continue;
                }
                auto* got = static_cast<Block*>(f.context);
                if (!got) {
                    ++badResult;
                    break;
                }
                ++got->returned;
                if (f.result == S_OK) {
                    if (f.actual != got->length ||
                        !holdsPattern(got->buffer.data(), got->start, got->length))
                        ++badContent;
                } else if (f.result == VFW_E_TIMEOUT) {
                    if (got->buffer[0] != 0xEE) ++badContent;
                } else {
                    ++badResult;
                }
                break;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(requester, t);
    threads.emplace_back([&] {
        std::vector<BYTE> buffer(8192);
        for (int i = 0; i < 300; ++i) {
            const LONGLONG start = (i * 104729) % (kLength - 8192);
            if (engine.syncRead(start, 8192, buffer.data()) != S_OK ||
                !holdsPattern(buffer.data(), start, 8192))
                ++badContent;
        }
    });
    std::thread flusher([&] {
        while (!stopFlushing) {
            engine.beginFlush();
            std::this_thread::yield();
            engine.endFlush();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (std::thread& t : threads) t.join();
    stopFlushing = true;
    flusher.join();

    EXPECT_EQ(badContent, 0);
    EXPECT_EQ(badResult, 0);
    int accepted = 0;
    for (const Block& b : blocks) {
        EXPECT_EQ(b.returned, b.accepted ? 1 : 0);
        accepted += b.accepted ? 1 : 0;
    }
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(next(engine, 0).result, VFW_E_TIMEOUT);
}

}  // namespace
