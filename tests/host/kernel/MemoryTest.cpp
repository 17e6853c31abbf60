// Process heap, global memory and virtual memory.
#include <gtest/gtest.h>
#include <host/kernel.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// These are typed as DWORD so they can be compared with GetLastError() directly, while the checks
// against ERROR_ names cast them to DWORD first.
constexpr DWORD kErrorDiscarded = 157;
constexpr DWORD kErrorNotLocked = 158;
constexpr DWORD kErrorInvalidAddress = 487;
// This bit lies outside the GMEM_LOCKCOUNT bits, so GlobalFlags can report it alongside a lock
// count.
constexpr UINT kGmemDiscarded = 0x4000;
// 2^41 bytes is 2 TiB: too much to be granted, yet far from wrapping a 64-bit SIZE_T. It tests a
// refusal that does not depend on arithmetic overflow.
constexpr SIZE_T kHuge = SIZE_T{1} << 41;

// Reads the bytes directly and stops at the first mismatch. An empty range counts as a match, and
// the whole range must be readable, since an inaccessible page would crash the test instead of
// returning false.
bool allBytesAre(const void* p, size_t n, unsigned char value) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value) return false;
    return true;
}

// ---- process heap -----------------------------------------------------------------------------

TEST(ProcessHeap, AllocZeroesAndReportsRequestedSize) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap, GetProcessHeap());
    // 333 is not a multiple of 16, so a heap that reported its rounded size, 336 for example,
    // would fail the HeapSize check below.
    auto* p = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 333));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(HeapSize(heap, 0, p), 333u);
    EXPECT_TRUE(allBytesAre(p, 333, 0));
    EXPECT_TRUE(HeapFree(heap, 0, p));

    // A zero-byte request still yields a real block that has to be freed. Its size of 0 is a valid
    // answer, distinct from the (SIZE_T)-1 that HeapSize returns on failure.
    void* empty = HeapAlloc(heap, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, empty), 0u);
    EXPECT_TRUE(HeapFree(heap, 0, empty));
}

TEST(ProcessHeap, ReAllocKeepsContentsAndZeroFillsGrowth) {
    HANDLE heap = GetProcessHeap();
    auto* p = static_cast<unsigned char*>(HeapAlloc(heap, 0, 64));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 64);
    // Without the in-place flag the block may move, so after success p is stale and the test
    // continues with q. HEAP_ZERO_MEMORY applies to the growth alone: bytes 0 to 63 keep 0xAB and
    // the other 99936 become zero.
    auto* q = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 100000));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, q), 100000u);
    EXPECT_TRUE(allBytesAre(q, 64, 0xAB));
    EXPECT_TRUE(allBytesAre(q + 64, 100000 - 64, 0));
    auto* r = static_cast<unsigned char*>(HeapReAlloc(heap, 0, q, 10));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, r), 10u);
    EXPECT_TRUE(allBytesAre(r, 10, 0xAB));
    EXPECT_TRUE(HeapFree(heap, 0, r));
}

TEST(ProcessHeap, ReAllocInPlaceOnlyShrinksButDoesNotMove) {
    HANDLE heap = GetProcessHeap();
    auto* p = static_cast<unsigned char*>(HeapAlloc(heap, 0, 256));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 256);
    // With HEAP_REALLOC_IN_PLACE_ONLY a successful call has to return the same pointer, which is
    // why p stays usable throughout this test.
    EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 128), p);
    EXPECT_EQ(HeapSize(heap, 0, p), 128u);
    // Growing back within the block's own space zero-fills with HEAP_ZERO_MEMORY.
    EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY | HEAP_ZERO_MEMORY, p, 200), p);
    EXPECT_TRUE(allBytesAre(p, 128, 0x5A));
    // Bytes 128 to 199 held 0x5A from the first fill. Finding zeros there proves that growth is
    // measured from the last requested size, 128, and not from the 256 bytes the block once had.
    EXPECT_TRUE(allBytesAre(p + 128, 72, 0));

    // Clearing the last error first ensures that the code read afterwards was set by the call
    // under test and is not left over from an earlier one.
    SetLastError(0);
    // 64 MiB cannot fit where a 256-byte block stood, so the call must fail. The block then has to
    // remain as it was, with size 200 and its contents intact.
    EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 64u << 20), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(HeapSize(heap, 0, p), 200u);
    EXPECT_TRUE(allBytesAre(p, 128, 0x5A));
    EXPECT_TRUE(HeapFree(heap, 0, p));
}

TEST(ProcessHeap, FailuresGiveNullAndError) {
    HANDLE heap = GetProcessHeap();
    // Freeing null counts as success and needs no block.
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));

    // The first two sizes wrap if a header or rounding is added without a check: SIZE_MAX - 8 plus
    // 16 becomes 7, and a tiny block would pass for a huge one. kHuge does not wrap, so it has to
    // be refused for its size alone.
    struct Case {
        SIZE_T size;
    } cases[] = {{SIZE_MAX}, {SIZE_MAX - 8}, {kHuge}};
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(HeapAlloc(heap, 0, c.size), nullptr) << c.size;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << c.size;
    }
    void* p = HeapAlloc(heap, 0, 16);
    ASSERT_NE(p, nullptr);
    std::memset(p, 7, 16);
    SetLastError(0);
    // A failed reallocation does not consume the old block. p still owns its 16 bytes, and the
    // test must free it later.
    EXPECT_EQ(HeapReAlloc(heap, 0, p, SIZE_MAX), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(allBytesAre(p, 16, 7));

    // A non-null value that is not the process heap must be rejected by comparison, without being
    // dereferenced.
    HANDLE notAHeap = reinterpret_cast<HANDLE>(uintptr_t{0x1234});
    SetLastError(0);
    EXPECT_EQ(HeapAlloc(notAHeap, 0, 16), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The refused free must leave p alive, because the last line of the test frees it through the
    // real heap.
    EXPECT_FALSE(HeapFree(notAHeap, 0, p));
    EXPECT_EQ(HeapReAlloc(heap, 0, nullptr, 16), nullptr);
    // Failure is (SIZE_T)-1 because 0 is the legitimate size of an empty block.
    EXPECT_EQ(HeapSize(heap, 0, nullptr), static_cast<SIZE_T>(-1));
    EXPECT_TRUE(HeapFree(heap, 0, p));
}

// ---- global memory ----------------------------------------------------------------------------

TEST(GlobalMemory, FixedBlockIsItsOwnPointer) {
    // For a fixed block the handle and the data address are the same value, so GlobalLock and
    // GlobalHandle both return what they were given.
    HGLOBAL h = GlobalAlloc(GPTR, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalLock(h), h);
    EXPECT_EQ(GlobalSize(h), 100u);
    EXPECT_EQ(GlobalHandle(h), h);
    // The block was just locked, yet the flags are 0: fixed blocks carry no lock count. For the
    // same reason GlobalUnlock below returns true, where a moveable block would return false on
    // its last unlock.
    EXPECT_EQ(GlobalFlags(h), 0u);
    EXPECT_TRUE(allBytesAre(h, 100, 0));
    EXPECT_TRUE(GlobalUnlock(h));
    // GlobalFree reports success with null and failure by returning the handle, the reverse of the
    // usual pointer convention.
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, ZeroByteBlocks) {
    // Unlike the moveable case below, a fixed block of zero bytes must have an address, since that
    // address is its handle.
    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 0);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(GlobalLock(fixed), fixed);
    EXPECT_EQ(GlobalSize(fixed), 0u);
    EXPECT_EQ(GlobalFree(fixed), nullptr);

    // A zero-byte moveable block is a valid handle with no memory: it locks to null.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(h, nullptr);
    SetLastError(0);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GetLastError(), kErrorDiscarded);
    EXPECT_EQ(GlobalSize(h), 0u);
    // The comparison covers the whole value, so it also shows that the failed GlobalLock did not
    // raise the lock count.
    EXPECT_EQ(GlobalFlags(h), kGmemDiscarded);
    // Giving it a size brings memory back under the same handle.
    EXPECT_EQ(GlobalReAlloc(h, 32, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    void* p = GlobalLock(h);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(allBytesAre(p, 32, 0));
    // Exactly 1 means that the discarded bit has gone and one lock is held.
    EXPECT_EQ(GlobalFlags(h), 1u);
    // False here means the count reached zero, not that the call failed. The block has to be
    // unlocked before it is reduced to zero bytes below.
    EXPECT_FALSE(GlobalUnlock(h));
    // Back to zero bytes while unlocked: discarded again.
    EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MOVEABLE), h);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, MoveableLockCountsAndUnlockReportsTheLastOne) {
    HGLOBAL h = GlobalAlloc(GHND, 64);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    void* p1 = GlobalLock(h);
    ASSERT_NE(p1, nullptr);
    // A moveable handle is not the data address. Callers have to go through GlobalLock to reach
    // the memory.
    EXPECT_NE(p1, h);
    EXPECT_TRUE(allBytesAre(p1, 64, 0));
    // Nested locks return the same address and add one each, giving the count of 3 checked below.
    // Each needs its own GlobalUnlock.
    EXPECT_EQ(GlobalLock(h), p1);
    EXPECT_EQ(GlobalLock(h), p1);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 3u);
    EXPECT_EQ(GlobalHandle(p1), h);
    EXPECT_EQ(GlobalSize(h), 64u);

    EXPECT_TRUE(GlobalUnlock(h));
    EXPECT_TRUE(GlobalUnlock(h));
    // The last unlock returns false, just as an error does, so callers tell them apart by the last
    // error. Starting from 12345 shows that the call actively resets it to NO_ERROR; starting from
    // 0 would hide a missing reset.
    SetLastError(12345);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    SetLastError(0);
    // One unlock too many also returns false, but with kErrorNotLocked, and the count stays at 0
    // instead of wrapping below it.
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), kErrorNotLocked);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, MoveableHandleSurvivesReAlloc) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xC3, 16);
    // Unlocking lets the block move during the growth that follows. From here p may be stale, so
    // the data is reached again through a new lock.
    GlobalUnlock(h);

    // Growing: same handle, contents kept, the growth zeroed.
    ASSERT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    EXPECT_EQ(GlobalSize(h), SIZE_T{1} << 20);
    auto* q = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(allBytesAre(q, 16, 0xC3));
    EXPECT_TRUE(allBytesAre(q + 16, (1 << 20) - 16, 0));
    // The reverse lookup must follow the block to its present address after the reallocation.
    EXPECT_EQ(GlobalHandle(q), h);
    EXPECT_FALSE(GlobalUnlock(h));

    // Shrinking keeps the handle and the front of the data.
    ASSERT_EQ(GlobalReAlloc(h, 8, 0), h);
    EXPECT_EQ(GlobalSize(h), 8u);
    // The address is fetched again because even a shrink may relocate an unlocked moveable block.
    q = static_cast<unsigned char*>(GlobalLock(h));
    EXPECT_TRUE(allBytesAre(q, 8, 0xC3));
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, LockedMoveableBlockMovesOnlyWhenAllowed) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    std::memset(p, 0x11, 16);
    SetLastError(0);
    // The block is locked and the call lacks GMEM_MOVEABLE, so it may not move, and 8 MiB cannot
    // fit in the place of 16 bytes. The failure must leave p valid.
    EXPECT_EQ(GlobalReAlloc(h, 8u << 20, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(GlobalSize(h), 16u);
    EXPECT_TRUE(allBytesAre(p, 16, 0x11));  // still locked, still where it was

    // Passing GMEM_MOVEABLE permits the move despite the lock. The pointer from the earlier lock
    // may then be stale, hence the new GlobalLock for q.
    ASSERT_EQ(GlobalReAlloc(h, 8u << 20, GMEM_MOVEABLE), h);
    auto* q = static_cast<unsigned char*>(GlobalLock(h));
    EXPECT_TRUE(allBytesAre(q, 16, 0x11));
    // The lock taken before the move is still counted, and the one just taken makes two.
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
    EXPECT_EQ(GlobalFree(h), nullptr);  // a locked block may be freed
}

TEST(GlobalMemory, FixedBlockMovesOnlyWithMoveable) {
    auto* p = static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED, 32));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x42, 32);
    // Shrinking needs no permission to move, and p has to stay the same because it is also the
    // handle.
    EXPECT_EQ(GlobalReAlloc(p, 16, 0), p);
    EXPECT_EQ(GlobalSize(p), 16u);
    SetLastError(0);
    EXPECT_EQ(GlobalReAlloc(p, 8u << 20, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(GlobalSize(p), 16u);

    // Moving a fixed block changes its handle, as the two are one value. The caller must adopt the
    // returned pointer, unlike with a moveable block, whose handle survives.
    auto* q =
        static_cast<unsigned char*>(GlobalReAlloc(p, 8u << 20, GMEM_MOVEABLE | GMEM_ZEROINIT));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(GlobalSize(q), SIZE_T{8} << 20);
    EXPECT_TRUE(allBytesAre(q, 16, 0x42));
    // Bytes 16 to 31 held 0x42 before the shrink to 16, so they must be cleared as growth.
    // Checking 4096 bytes covers that boundary without scanning all 8 MiB.
    EXPECT_TRUE(allBytesAre(q + 16, 4096, 0));
    EXPECT_EQ(GlobalHandle(q), q);
    // If the block moved, the old address must no longer be recognised. If it grew in place, p is
    // still the live block and the check would not apply.
    if (q != p) {
        SetLastError(0);
        EXPECT_EQ(GlobalSize(p), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(GlobalFree(q), nullptr);
}

TEST(GlobalMemory, ModifyChangesFlagsOnly) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 40);
    ASSERT_NE(h, nullptr);
    // With GMEM_MODIFY the size of 0 does not discard the block, as it would in an ordinary
    // GlobalReAlloc of a moveable one.
    EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MODIFY | GMEM_DISCARDABLE), h);
    EXPECT_EQ(GlobalFlags(h) & GMEM_DISCARDABLE, static_cast<UINT>(GMEM_DISCARDABLE));
    EXPECT_EQ(GlobalSize(h), 40u);  // the size argument is ignored
    // Modifying replaces the flag instead of adding to it: leaving out GMEM_DISCARDABLE clears it.
    EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MODIFY), h);
    EXPECT_EQ(GlobalFlags(h) & GMEM_DISCARDABLE, 0u);
    EXPECT_EQ(GlobalFree(h), nullptr);

    // A fixed block made moveable gets a handle of its own over the same memory.
    auto* p = static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED, 24));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x66, 24);
    // The data stays at p, but ownership passes to the new handle. GlobalHandle(p) now yields that
    // handle, and freeing it releases the memory, so p must not be freed separately.
    HGLOBAL moveable = GlobalReAlloc(p, 0, GMEM_MODIFY | GMEM_MOVEABLE);
    ASSERT_NE(moveable, nullptr);
    EXPECT_NE(moveable, static_cast<HGLOBAL>(p));
    EXPECT_EQ(GlobalLock(moveable), p);
    EXPECT_EQ(GlobalSize(moveable), 24u);
    EXPECT_EQ(GlobalHandle(p), moveable);
    EXPECT_FALSE(GlobalUnlock(moveable));
    EXPECT_EQ(GlobalFree(moveable), nullptr);
}

TEST(GlobalMemory, ShareFlagIsAccepted) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, 10);
    ASSERT_NE(h, nullptr);
    // GMEM_SHARE and GMEM_DDESHARE name the same bit, so a block allocated with one reports the
    // other.
    EXPECT_EQ(GlobalFlags(h) & GMEM_DDESHARE, static_cast<UINT>(GMEM_DDESHARE));
    EXPECT_NE(GlobalLock(h), nullptr);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, BadHandlesFailCleanly) {
    // Freed at once to obtain a stale handle. No other global block is allocated before the loop
    // uses it, so its value cannot have been handed out again.
    HGLOBAL freedMoveable = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(freedMoveable, nullptr);
    ASSERT_EQ(GlobalFree(freedMoveable), nullptr);
    // The stack variable and the heap array supply readable addresses that did not come from
    // GlobalAlloc. Handle validation therefore cannot rest on whether the memory can be read.
    int onStack = 0;
    auto* heapBlock = new char[32];
    struct Case {
        const char* name;
        HGLOBAL handle;
    } cases[] = {
        {"freed moveable", freedMoveable},
        {"small number", reinterpret_cast<HGLOBAL>(uintptr_t{0x1230})},
        {"stack address", &onStack},
        {"inside a heap block", heapBlock + 16},
        {"near a moveable handle", reinterpret_cast<HGLOBAL>((uintptr_t{1} << 62) | 0x8)},
        {"all ones", reinterpret_cast<HGLOBAL>(~uintptr_t{0})},
    };
    for (const Case& c : cases) {
        // Adds the case name to any failure in this iteration, since the expectations themselves
        // do not say which handle was used.
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(GlobalSize(c.handle), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_EQ(GlobalLock(c.handle), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(GlobalUnlock(c.handle));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // GlobalFlags signals a bad handle through its return value, so that is what is checked
        // here, not the last error.
        EXPECT_EQ(GlobalFlags(c.handle), static_cast<UINT>(GMEM_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_EQ(GlobalReAlloc(c.handle, 16, GMEM_MOVEABLE), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(GlobalHandle(c.handle), nullptr);
        SetLastError(0);
        // A failed free gives the handle back, which is how callers tell it from the null of
        // success.
        EXPECT_EQ(GlobalFree(c.handle), c.handle);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    delete[] heapBlock;
    // Null is accepted by GlobalFree but is an invalid handle to GlobalLock.
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    SetLastError(0);
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(GlobalMemory, ImpossibleSizesAndFlagsFail) {
    // For the moveable kinds this also demands that no handle is returned without its memory: the
    // result must be null, not a discarded block.
    for (UINT flags : {GMEM_FIXED, GMEM_MOVEABLE, GHND}) {
        for (SIZE_T size : {SIZE_MAX, kHuge}) {
            SetLastError(0);
            EXPECT_EQ(GlobalAlloc(flags, size), nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        }
    }
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_NE(h, nullptr);
    SetLastError(0);
    // As with the heap, a failed reallocation leaves the old block and its size in place, and the
    // handle must still be freed.
    EXPECT_EQ(GlobalReAlloc(h, SIZE_MAX, GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(GlobalSize(h), 4u);
    EXPECT_EQ(GlobalFree(h), nullptr);

    SetLastError(0);
    // GMEM_MODIFY has a meaning only for an existing block, so GlobalAlloc rejects it as a bad
    // parameter, not as a lack of memory.
    EXPECT_EQ(GlobalAlloc(GMEM_MODIFY, 4), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(GlobalMemory, ThreadsWorkOnTheirOwnBlocksAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    // Sized before the threads start and never resized, so each thread can update its own element
    // without a lock. The main thread reads the totals after joining.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // Marks run from 1 to 8, so zeroed memory or bytes written by another thread show up
            // as a mismatch.
            const auto mark = static_cast<unsigned char>(t + 1);
            for (int i = 0; i < kRounds; ++i) {
                HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16 + i);
                auto* p = static_cast<unsigned char*>(GlobalLock(h));
                if (!p) {
                    ++failures[t];
                    continue;
                }
                std::memset(p, mark, 16 + i);
                GlobalUnlock(h);
                // The new size is larger in every round, from 16 to 64 bytes at first and from 315
                // to 662 at the end, so all 16 + i marked bytes must survive. The block is
                // unlocked here and free to move.
                if (GlobalReAlloc(h, 64 + 2 * i, GMEM_MOVEABLE) != h) ++failures[t];
                p = static_cast<unsigned char*>(GlobalLock(h));
                if (!p || !allBytesAre(p, 16 + i, mark) || GlobalHandle(p) != h) ++failures[t];
                GlobalUnlock(h);
                if (GlobalFree(h) != nullptr) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// ---- virtual memory ---------------------------------------------------------------------------

// Whether the kernel can read `p` (an inaccessible page makes write() fail with EFAULT).
bool isReadable(const void* p) {
    // The kernel does the reading, so a bad address yields an error instead of a fault in the test
    // process. One byte fits in the empty pipe, so the write does not block. Only the page holding
    // p is tested.
    int fds[2];
    // Failing to create the pipe is also reported as unreadable.
    if (pipe(fds) != 0) return false;
    bool readable = write(fds[1], p, 1) == 1;
    close(fds[0]);
    close(fds[1]);
    return readable;
}

TEST(VirtualMemory, ReserveCommitDecommitRelease) {
    // Access rights apply to whole pages, so the offsets are built from the system's page size
    // instead of a fixed number.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* base =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, 16 * page, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(isReadable(base));

    // Committing part of the region: zeroed, writable, page-aligned result.
    auto* part = static_cast<unsigned char*>(
        VirtualAlloc(base + 4 * page + 10, 2 * page, MEM_COMMIT, PAGE_READWRITE));
    // The start is rounded down and the end up. The request covers 4 pages + 10 bytes to 6 pages +
    // 10 bytes, which touches pages 4, 5 and 6: three pages are committed although two were asked
    // for. Pages 3 and 7 must stay inaccessible.
    ASSERT_EQ(part, base + 4 * page);
    EXPECT_TRUE(allBytesAre(part, 3 * page, 0));
    std::memset(part, 0x77, 3 * page);
    EXPECT_FALSE(isReadable(base + 3 * page));
    EXPECT_FALSE(isReadable(base + 7 * page));

    // Committing again keeps the contents.
    EXPECT_EQ(VirtualAlloc(part, page, MEM_COMMIT, PAGE_READWRITE), part);
    EXPECT_TRUE(allBytesAre(part, page, 0x77));

    // Decommitted pages read as zeros once committed again.
    EXPECT_TRUE(VirtualFree(part, page, MEM_DECOMMIT));
    EXPECT_FALSE(isReadable(part));
    // The next page was not part of the decommit, so it must keep its contents.
    EXPECT_TRUE(allBytesAre(part + page, page, 0x77));
    // Recommitting may choose a different protection. Read-only is enough here, as the page is
    // only read before the region is decommitted.
    ASSERT_EQ(VirtualAlloc(part, page, MEM_COMMIT, PAGE_READONLY), part);
    EXPECT_TRUE(allBytesAre(part, page, 0));

    // Size 0 together with the region's base address means all of it, including pages that were
    // not committed. The addresses stay reserved until MEM_RELEASE.
    EXPECT_TRUE(VirtualFree(base, 0, MEM_DECOMMIT));  // the whole region
    EXPECT_FALSE(isReadable(part + page));
    EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
    SetLastError(0);
    // After the release the base no longer belongs to a region, so a second release is an invalid
    // address.
    EXPECT_FALSE(VirtualFree(base, 0, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), kErrorInvalidAddress);
}

TEST(VirtualMemory, CommitWithoutAddressReservesToo) {
    auto* p =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, 100000, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(allBytesAre(p, 100000, 0));
    // Writing the last requested byte checks that the commit reaches the end of the size asked
    // for.
    p[99999] = 1;
    SetLastError(0);
    // MEM_RELEASE takes a whole region and requires size 0, so even the size originally requested
    // is rejected. The region survives the refusal and is released properly below.
    EXPECT_FALSE(VirtualFree(p, 100000, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(VirtualMemory, BadArgumentsFail) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* base =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, 4 * page, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(base, nullptr);
    int onStack = 0;
    // Each row gives one bad call and the error it must produce. The wrapping row starts at base +
    // page and adds SIZE_MAX, which ends one byte before its start. The row past the end asks for
    // pages 3 and 4 of a region holding pages 0 to 3.
    struct AllocCase {
        const char* name;
        void* address;
        SIZE_T size;
        DWORD type;
        DWORD protect;
        DWORD error;
    } allocs[] = {
        {"zero size", nullptr, 0, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
        {"no type", nullptr, page, 0, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
        {"unknown type", nullptr, page, MEM_COMMIT | MEM_RELEASE, PAGE_READWRITE,
         ERROR_INVALID_PARAMETER},
        {"unknown protection", nullptr, page, MEM_COMMIT, 0x1234, ERROR_INVALID_PARAMETER},
        {"more than the address space", nullptr, SIZE_MAX - page, MEM_RESERVE, PAGE_READWRITE,
         ERROR_NOT_ENOUGH_MEMORY},
        {"range wraps around", base + page, SIZE_MAX, MEM_COMMIT, PAGE_READWRITE,
         ERROR_INVALID_PARAMETER},
        {"commit outside a region", &onStack, page, MEM_COMMIT, PAGE_READWRITE,
         kErrorInvalidAddress},
        {"commit past the region's end", base + 3 * page, 2 * page, MEM_COMMIT, PAGE_READWRITE,
         kErrorInvalidAddress},
        {"reserve over a region", base, page, MEM_RESERVE, PAGE_READWRITE, kErrorInvalidAddress},
    };
    for (const AllocCase& c : allocs) {
        SetLastError(0);
        EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // Size 0 is valid only at the region's base, so base + page fails for both release and
    // decommit. Combining the two kinds is a parameter error even though the address is good.
    struct FreeCase {
        const char* name;
        void* address;
        SIZE_T size;
        DWORD type;
        DWORD error;
    } frees[] = {
        {"release inside the region", base + page, 0, MEM_RELEASE, kErrorInvalidAddress},
        {"release null", nullptr, 0, MEM_RELEASE, kErrorInvalidAddress},
        {"both kinds", base, 0, MEM_RELEASE | MEM_DECOMMIT, ERROR_INVALID_PARAMETER},
        {"decommit outside", &onStack, page, MEM_DECOMMIT, kErrorInvalidAddress},
        {"decommit whole from inside", base + page, 0, MEM_DECOMMIT, kErrorInvalidAddress},
    };
    for (const FreeCase& c : frees) {
        SetLastError(0);
        EXPECT_FALSE(VirtualFree(c.address, c.size, c.type)) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // Success here shows that none of the rejected calls above released the region.
    EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

}  // namespace
