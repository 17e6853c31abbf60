// The memory allocator: agreed properties, commit and decommit, handing samples out, waiting for
// them, and its life while samples are in use.
#include <dshowbase/MediaSample.h>
#include <dshowbase/MemoryAllocator.h>
#include <gtest/gtest.h>
#include <host/vfwmsgs.h>

#include <string.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// Waits for a condition another thread brings about; the limit only keeps a broken build from
// hanging the test run.
template <typename Condition>
bool eventually(Condition condition) {
    // The steady clock never jumps when the system time is changed, so the 20 seconds are neither
    // cut short nor stretched.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the clock, so one that already holds returns true at once.
    // False means the condition was still unmet when the limit had passed.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // Yielding lets the thread being waited for run, without adding a fixed sleep to every
        // wait.
        std::this_thread::yield();
    }
    return true;
}

// Each test gets a fresh allocator on which the fixture holds one reference. A test must give back
// its samples before it ends: a sample still out keeps the allocator's reference to itself alive,
// and the count check in TearDown would fail.
class AllocatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HRESULT hr = S_OK;
        allocator = new MemoryAllocator(nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        allocator->AddRef();
    }
    void TearDown() override {
        // The pointer is null when a test has already given up the fixture's reference. Otherwise
        // Decommit has to come first, because a committed allocator holds a reference to itself
        // and Release would return 1 instead of 0.
        if (allocator) {
            allocator->Decommit();
            EXPECT_EQ(allocator->Release(), 0u);
        }
    }
    // The defaults, alignment 1 and prefix 0, leave the size unrounded, so setProperties(1, 64)
    // agrees on exactly 64 bytes. What the allocator settled on stays in actual until the next
    // call.
    HRESULT setProperties(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
        ALLOCATOR_PROPERTIES request = {count, size, align, prefix};
        return allocator->SetProperties(&request, &actual);
    }

    MemoryAllocator* allocator = nullptr;
    ALLOCATOR_PROPERTIES actual = {};
};

// The size is rounded so that prefix plus buffer is a multiple of the alignment, and the prefix is
// then taken off again. For size 9, alignment 4, prefix 2: 9 + 2 = 11, rounded up to 12, less 2
// gives 10. For size 0 with prefix 3: 3 becomes 4, leaving a buffer of 1.
TEST_F(AllocatorTest, SetPropertiesRoundsSoPrefixAndBufferFillTheAlignment) {
    struct Case {
        LONG size, align, prefix, storedSize;
    } cases[] = {
        {9, 4, 2, 10},     // 2 + 10 = 12
        {16, 16, 0, 16},   // already a multiple
        {1, 8, 0, 8},      //
        {100, 1, 7, 100},  // alignment 1 changes nothing
        {0, 4, 3, 1},      // the prefix alone sets the rounding
    };
    for (const Case& c : cases) {
        // The properties can be set again for each row because nothing is committed and no sample
        // is out.
        ASSERT_EQ(setProperties(3, c.size, c.align, c.prefix), S_OK);
        EXPECT_EQ(actual.cbBuffer, c.storedSize) << c.size << "/" << c.align << "/" << c.prefix;
        EXPECT_EQ(actual.cBuffers, 3);
        EXPECT_EQ(actual.cbAlign, c.align);
        EXPECT_EQ(actual.cbPrefix, c.prefix);
        // GetProperties has to report the rounded size as well, not the size that was asked for.
        ALLOCATOR_PROPERTIES stored;
        ASSERT_EQ(allocator->GetProperties(&stored), S_OK);
        EXPECT_EQ(stored.cbBuffer, c.storedSize);
    }
}

TEST_F(AllocatorTest, SetPropertiesRefusals) {
    struct Case {
        LONG count, size, align, prefix;
        HRESULT expected;
    } cases[] = {
        {1, 10, 0, 0, VFW_E_BADALIGN},
        {1, 10, 3, 0, VFW_E_BADALIGN},  // not a power of two
        {1, 10, -4, 0, VFW_E_BADALIGN},
        {1, 10, 8192, 0, VFW_E_BADALIGN},  // more than the page the block starts on
        {1, 10, 4, -2, E_INVALIDARG},      // would place buffers before the block
        {1, -10, 4, 0, E_INVALIDARG},
        {-1, 10, 4, 0, E_INVALIDARG},
        {1, 0x7FFFFFF0, 16, 64, E_INVALIDARG},  // prefix and buffer past 31 bits
    };
    for (const Case& c : cases) {
        // The 77 is a marker no refusal could produce, so a 0 afterwards shows that the call
        // itself cleared the record. In the last row 0x7FFFFFF0 + 64 = 0x80000030, which no longer
        // fits a positive LONG.
        actual.cbBuffer = 77;
        EXPECT_EQ(setProperties(c.count, c.size, c.align, c.prefix), c.expected)
            << c.count << "/" << c.size << "/" << c.align << "/" << c.prefix;
        EXPECT_EQ(actual.cbBuffer, 0);  // the actual record is cleared on every path
    }
    // Both records are required: a missing request and a missing place for the result each give
    // E_POINTER.
    EXPECT_EQ(allocator->SetProperties(nullptr, &actual), E_POINTER);
    ALLOCATOR_PROPERTIES request = {1, 1, 1, 0};
    EXPECT_EQ(allocator->SetProperties(&request, nullptr), E_POINTER);
    EXPECT_EQ(allocator->GetProperties(nullptr), E_POINTER);
}

TEST_F(AllocatorTest, CommitNeedsProperties) {
    // With no size agreed there is nothing to allocate, so Commit refuses and the allocator stays
    // decommitted.
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    // The pointer starts as a non-null dummy, so finding null later proves that a failing
    // GetBuffer clears its output.
    IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
    // The flags of 0 permit waiting, yet a decommitted allocator answers at once, since no release
    // could ever satisfy the call.
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(allocator->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
    EXPECT_EQ(allocator->ReleaseBuffer(nullptr), E_POINTER);
    EXPECT_EQ(allocator->Decommit(), S_OK);  // nothing to decommit
}

TEST_F(AllocatorTest, BuffersAreLaidOutOneStrideApartAfterThePrefix) {
    // Size 9 with alignment 4 and prefix 2 is stored as 10, so each buffer with its prefix takes a
    // stride of 12 bytes.
    ASSERT_EQ(setProperties(3, 9, 4, 2), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    std::vector<BYTE*> buffers;
    IMediaSample* samples[3];
    for (IMediaSample*& s : samples) {
        ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        ASSERT_EQ(s->GetPointer(&p), S_OK);
        EXPECT_EQ(s->GetSize(), 10);
        buffers.push_back(p);
    }
    // The order in which samples leave the free list is not part of what is tested, so the
    // addresses are sorted before the distances are taken.
    std::sort(buffers.begin(), buffers.end());
    EXPECT_EQ(buffers[1] - buffers[0], 12);
    EXPECT_EQ(buffers[2] - buffers[1], 12);
    // The alignment applies to the start of the prefix, not to the buffer. Here the buffer itself
    // lies 2 bytes past a multiple of 4.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffers[0] - 2) % 4, 0u);
    // Every byte of every buffer and prefix is writable.
    for (BYTE* p : buffers) {
        // Two bytes of prefix and ten of buffer make up the full stride, so the three writes touch
        // the whole range without overlapping.
        memset(p - 2, 0xAB, 12);
    }
    for (IMediaSample* s : samples) {
        s->Release();
    }
}

TEST_F(AllocatorTest, CommittedOrOutstandingAllocatorsKeepTheirProperties) {
    ASSERT_EQ(setProperties(1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    // Committed buffers were laid out for the agreed properties, so these cannot change until a
    // decommit.
    EXPECT_EQ(setProperties(2, 64), VFW_E_ALREADY_COMMITTED);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // The refusal now has another reason: the allocator is decommitted, but a sample still points
    // into the old buffers. The release below completes the decommit, and the same request then
    // succeeds.
    EXPECT_EQ(setProperties(2, 64), VFW_E_BUFFERS_OUTSTANDING);
    sample->Release();
    EXPECT_EQ(setProperties(2, 64), S_OK);
}

TEST_F(AllocatorTest, AllSamplesOutWithoutWaitingTimesOut) {
    ASSERT_EQ(setProperties(1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* first = nullptr;
    // AM_GBF_NOWAIT makes no difference while a sample is free. It only turns what would be a wait
    // into VFW_E_TIMEOUT.
    ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    // The dummy value shows that the timeout path also sets the output to null.
    IMediaSample* second = reinterpret_cast<IMediaSample*>(1);
    EXPECT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(second, nullptr);
    first->Release();
    ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(second, first);  // the same sample came back to the free list
    second->Release();
}

TEST_F(AllocatorTest, ACallerThatDoesNotWaitIsNotCountedAsWaiting) {
    ASSERT_EQ(setProperties(1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    IMediaSample* none = nullptr;
    // Three failed attempts would add up to a count of 3 if each one left itself registered as a
    // waiter.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    }
    EXPECT_EQ(allocator->waitingCount(), 0);
    // A real waiter afterwards waits for the release and not a moment less.
    std::atomic<bool> done{false};
    IMediaSample* got = nullptr;
    // The flags of 0 make this call block, so it needs a thread of its own while the test holds
    // the only sample.
    std::thread waiter([&] {
        allocator->GetBuffer(&got, nullptr, nullptr, 0);
        done = true;
    });
    // The test goes on only when the waiter is registered; otherwise the release could come before
    // GetBuffer and nothing would have waited. A count left over from the failed calls would keep
    // this from ever being exactly 1.
    ASSERT_TRUE(eventually([&] { return allocator->waitingCount() == 1; }));
    EXPECT_FALSE(done.load());
    held->Release();
    // Joining first makes the thread's write to got visible here, so the plain pointer needs no
    // lock.
    waiter.join();
    EXPECT_EQ(got, held);
    got->Release();
}

TEST_F(AllocatorTest, AWaiterOfADecommitIsReleasedEvenIfACommitFollowsAtOnce) {
    ASSERT_EQ(setProperties(1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* held = nullptr;
    // This sample stays out until the waiter has returned, so no release can wake it and only the
    // decommit can.
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    auto waiter = std::async(std::launch::async, [&] {
        IMediaSample* s = nullptr;
        return allocator->GetBuffer(&s, nullptr, nullptr, 0);
    });
    ASSERT_TRUE(eventually([&] { return allocator->waitingCount() == 1; }));
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // By the time the waiter runs, the allocator may be committed again. A waiter that looked only
    // at the current state would go back to sleep, so it has to notice that a decommit happened
    // while it waited.
    ASSERT_EQ(allocator->Commit(), S_OK);  // a stop and a new start in quick succession
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), VFW_E_NOT_COMMITTED);
    held->Release();
}

// Every row after the first changes one property of the base setting of two 64-byte buffers, which
// shows that each of the four counts in deciding whether the buffers are kept.
TEST_F(AllocatorTest, TheSamePropertiesAgainKeepTheBuffers) {
    struct Case {
        ALLOCATOR_PROPERTIES again;
        bool sameBuffer;
    } cases[] = {
        {{2, 64, 1, 0}, true},   {{3, 64, 1, 0}, false}, {{2, 128, 1, 0}, false},
        {{2, 64, 16, 0}, false}, {{2, 64, 1, 8}, false},
    };
    for (const Case& c : cases) {
        // This puts the base setting back after the previous row's properties, so each row is
        // compared with the same start.
        ASSERT_EQ(setProperties(2, 64), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
        IMediaSample* sample = nullptr;
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* before = nullptr;
        sample->GetPointer(&before);
        // The pattern marks the memory. Finding it after the second commit shows that the buffer
        // was neither replaced by a fresh one nor cleared.
        memset(before, 0x5A, 64);
        sample->Release();
        ASSERT_EQ(allocator->Decommit(), S_OK);

        // SetProperties takes a pointer to a record that is not const, so the row is copied first.
        ALLOCATOR_PROPERTIES again = c.again;
        ASSERT_EQ(allocator->SetProperties(&again, &actual), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
        IMediaSample* after = nullptr;
        ASSERT_EQ(allocator->GetBuffer(&after, nullptr, nullptr, 0), S_OK);
        BYTE* buffer = nullptr;
        after->GetPointer(&buffer);
        if (c.sameBuffer) {
            EXPECT_EQ(buffer, before);
            EXPECT_EQ(buffer[63], 0x5A);  // the same memory, not cleared again
        } else {
            // New buffers for the new properties (the page allocator may hand back the address).
            EXPECT_EQ(allocator->sampleCount(), c.again.cBuffers);
            EXPECT_EQ(after->GetSize(), c.again.cbBuffer);
            // The row with alignment 16 has no prefix, so the buffer address itself must be a
            // multiple of 16.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % c.again.cbAlign, 0u);
        }
        after->Release();
        // Without this decommit the next row's SetProperties would be refused with
        // VFW_E_ALREADY_COMMITTED.
        ASSERT_EQ(allocator->Decommit(), S_OK);
    }
}

TEST_F(AllocatorTest, ASampleReturnedTwiceIsRefusedAndHandedOutOnce) {
    ASSERT_EQ(setProperties(2, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    sample->Release();
    // The sample is already on the free list after its last Release, and the object still exists
    // because the allocator keeps it. Handing it back again must not put it on the list a second
    // time, so the free count is 2 and not 3.
    EXPECT_EQ(allocator->ReleaseBuffer(sample), E_INVALIDARG);
    EXPECT_EQ(allocator->freeCount(), 2);
    IMediaSample* a = nullptr;
    IMediaSample* b = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    // A sample listed twice would be handed to both callers, who would then write to the same
    // buffer.
    EXPECT_NE(a, b);
    a->Release();
    b->Release();
}

TEST_F(AllocatorTest, DecommitWithASampleOutCompletesWhenItComesBack) {
    ASSERT_EQ(setProperties(2, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->referenceCount(), 2);  // the caller's and the allocator's own
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // Decommit succeeds straight away although a sample is out. New requests are refused from here
    // on, while the rest of the work waits for the sample.
    ASSERT_EQ(allocator->Decommit(), S_OK);
    IMediaSample* more = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&more, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(allocator->referenceCount(), 2);  // still held while the sample is out
    sample->Release();
    // The last sample coming back finishes the decommit and drops the allocator's own reference,
    // leaving only the fixture's.
    EXPECT_EQ(allocator->referenceCount(), 1);
    EXPECT_EQ(allocator->freeCount(), 2);
}

TEST_F(AllocatorTest, CommitAfterDecommitReusesTheSameSamples) {
    ASSERT_EQ(setProperties(1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* before = nullptr;
    BYTE* bufferBefore = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&before, nullptr, nullptr, 0), S_OK);
    before->GetPointer(&bufferBefore);
    before->Release();
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // The properties did not change between decommit and commit, so the existing samples and their
    // memory are put to use again.
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* after = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&after, nullptr, nullptr, 0), S_OK);
    BYTE* bufferAfter = nullptr;
    after->GetPointer(&bufferAfter);
    EXPECT_EQ(after, before);
    EXPECT_EQ(bufferAfter, bufferBefore);
    // A count of 2 would mean that the second commit had added samples to those already there.
    EXPECT_EQ(allocator->sampleCount(), 1);
    after->Release();
}

TEST_F(AllocatorTest, CommitWhileADecommitIsPendingKeepsTheSamplesInUse) {
    ASSERT_EQ(setProperties(1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // This commit cancels the pending decommit, so the release that follows puts the sample back
    // into service instead of winding the allocator down.
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->referenceCount(), 2);  // one self-reference, not two
    sample->Release();
    IMediaSample* again = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&again, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(again, sample);
    again->Release();
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // With every sample home, the decommit completes within the call. A second self-reference
    // taken by the repeated commit would show up here as 2.
    EXPECT_EQ(allocator->referenceCount(), 1);
}

TEST_F(AllocatorTest, NewPropertiesMakeNewBuffers) {
    ASSERT_EQ(setProperties(1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // Both the count and the size change, so the next commit must replace the single 64-byte
    // buffer with four of 128 bytes.
    ASSERT_EQ(setProperties(4, 128), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->sampleCount(), 4);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->GetSize(), 128);
    sample->Release();
}

TEST_F(AllocatorTest, TheAllocatorOutlivesItsCallerWhileASampleIsOut) {
    ASSERT_EQ(setProperties(1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    allocator->Decommit();
    // The 1 that remains is the allocator's reference to itself, kept because a sample is still
    // out.
    EXPECT_EQ(allocator->Release(), 1u);  // the caller's reference is gone
    // Clearing the pointer stops TearDown from releasing a reference the test no longer owns.
    allocator = nullptr;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    memset(p, 1, 64);                  // still valid memory
    // This release completes the decommit, which drops the last reference to the allocator.
    // Neither the sample nor its buffer may be touched afterwards.
    EXPECT_EQ(sample->Release(), 0u);  // returns the sample and destroys the allocator
}

TEST_F(AllocatorTest, InterfacesOfTheAllocator) {
    IMemAllocator* memAllocator = nullptr;
    ASSERT_EQ(allocator->QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&memAllocator)),
              S_OK);
    EXPECT_EQ(memAllocator, static_cast<IMemAllocator*>(allocator));
    memAllocator->Release();
    // The dummy value shows that a refused interface sets the output to null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(allocator->QueryInterface(IID_IMediaSample, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(allocator->QueryInterface(IID_IMemAllocator, nullptr), E_POINTER);

    IMemAllocator* made = nullptr;
    ASSERT_EQ(MemoryAllocator::create(nullptr, IID_IMemAllocator, reinterpret_cast<void**>(&made)),
              S_OK);
    // The object from create carries just the one reference handed out with the interface, so a
    // single Release destroys it.
    EXPECT_EQ(made->Release(), 0u);
    EXPECT_EQ(MemoryAllocator::create(nullptr, IID_IPin, reinterpret_cast<void**>(&made)),
              E_NOINTERFACE);
    // The variable still held the address of the destroyed object before the failing create, so
    // null here shows that the failure path writes the output.
    EXPECT_EQ(made, nullptr);
}

TEST_F(AllocatorTest, GetBufferWaitsUntilASampleIsReleased) {
    ASSERT_EQ(setProperties(1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    std::atomic<bool> done{false};
    IMediaSample* got = nullptr;
    // Starting with a failure code means that S_OK can only come from the finished call.
    HRESULT result = E_FAIL;
    std::thread waiter([&] {
        result = allocator->GetBuffer(&got, nullptr, nullptr, 0);
        done = true;
    });
    // Once the waiter is counted it is inside GetBuffer with no sample to be had, so done must
    // still be false.
    ASSERT_TRUE(eventually([&] { return allocator->waitingCount() == 1; }));
    EXPECT_FALSE(done.load());
    held->Release();
    waiter.join();
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(got, held);
    got->Release();
}

TEST_F(AllocatorTest, EachWaiterWakesOncePerReleaseAndAllAreServed) {
    constexpr int kSamples = 3;
    constexpr int kWaiters = 3;
    ASSERT_EQ(setProperties(kSamples, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* held[kSamples];
    for (IMediaSample*& s : held) {
        ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    }
    std::atomic<int> served{0};
    std::vector<std::future<IMediaSample*>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // Each future keeps its sample until the end of the test. A served waiter therefore
        // returns nothing to the free list, and every step below comes from exactly one release by
        // the test.
        waiters.push_back(std::async(std::launch::async, [&] {
            IMediaSample* s = nullptr;
            HRESULT hr = allocator->GetBuffer(&s, nullptr, nullptr, 0);
            served++;
            return hr == S_OK ? s : nullptr;
        }));
    }
    ASSERT_TRUE(eventually([&] { return allocator->waitingCount() == kWaiters; }));
    for (int released = 1; released <= kSamples; ++released) {
        held[released - 1]->Release();
        // All waiters wake; one takes the sample and the others count themselves again.
        ASSERT_TRUE(eventually([&] {
            // Both numbers are polled together, because woken waiters leave the count for a moment
            // before they register again. With three waiters, the first release leads to 1 served
            // and 2 waiting, the third to 3 served and none waiting.
            return served.load() == released && allocator->waitingCount() == kWaiters - released;
        })) << "after release "
            << released;
    }
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        IMediaSample* s = w.get();
        ASSERT_NE(s, nullptr);
        s->Release();
    }
}

TEST_F(AllocatorTest, DecommitReleasesEveryWaiterWithNotCommitted) {
    ASSERT_EQ(setProperties(1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    std::vector<std::future<HRESULT>> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] {
            IMediaSample* s = nullptr;
            return allocator->GetBuffer(&s, nullptr, nullptr, 0);
        }));
    }
    // Both threads must be asleep before the decommit; one that arrived later would get the same
    // error without having been woken.
    ASSERT_TRUE(eventually([&] { return allocator->waitingCount() == 2; }));
    ASSERT_EQ(allocator->Decommit(), S_OK);
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(w.get(), VFW_E_NOT_COMMITTED);
    }
    // The sample was out the whole time, so the waiters were freed by the decommit alone.
    // Returning it now completes the decommit before TearDown checks the count.
    held->Release();
}

TEST_F(AllocatorTest, SamplesGoRoundManyThreadsWithoutLoss) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    ASSERT_EQ(setProperties(2, 256), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop goes on changing t while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                IMediaSample* s = nullptr;
                // Six threads compete for two samples and are willing to wait. Nobody decommits
                // meanwhile, so any result other than S_OK is a real failure.
                if (allocator->GetBuffer(&s, nullptr, nullptr, 0) != S_OK) {
                    failures++;
                    continue;
                }
                BYTE* p = nullptr;
                s->GetPointer(&p);
                p[0] = static_cast<BYTE>(t);
                s->SetActualDataLength(1);
                s->Release();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // All threads have finished, so both samples must be free. A lost sample would give fewer than
    // 2, and one returned twice would give more.
    EXPECT_EQ(allocator->freeCount(), 2);
    EXPECT_EQ(allocator->sampleCount(), 2);
}

}  // namespace
