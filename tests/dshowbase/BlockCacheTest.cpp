// The block cache of the allocators: a block given back serves the next request of its size,
// other sizes get blocks of their own, the cache keeps no more than its limit (the oldest blocks
// go first) and an allocator released leaves its buffers to the next one of the same shape.
#include <dshowbase/BlockCache.h>
#include <dshowbase/MediaSample.h>
#include <dshowbase/MemoryAllocator.h>
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using dshowbase::cachedBlockBytes;
using dshowbase::giveBackBlock;
using dshowbase::kCachedBytes;
using dshowbase::takeBlock;

class BlockCacheTest : public ::testing::Test {
  protected:
    void SetUp() override { dshowbase::releaseCachedBlocks(); }
    void TearDown() override { dshowbase::releaseCachedBlocks(); }
};

TEST_F(BlockCacheTest, ABlockGivenBackServesTheNextRequestOfItsSize) {
    BYTE* first = takeBlock(8192);
    ASSERT_NE(first, nullptr);
    memset(first, 0x3C, 8192);
    giveBackBlock(first, 8192);
    EXPECT_EQ(cachedBlockBytes(), 8192u);

    BYTE* other = takeBlock(4096);  // another size: a block of its own
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(cachedBlockBytes(), 8192u);

    BYTE* again = takeBlock(8192);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[8191], 0x3C);  // the pages are the same ones, not cleared
    EXPECT_EQ(cachedBlockBytes(), 0u);
    giveBackBlock(again, 8192);
    giveBackBlock(other, 4096);
    EXPECT_EQ(cachedBlockBytes(), 8192u + 4096u);
    dshowbase::releaseCachedBlocks();
    EXPECT_EQ(cachedBlockBytes(), 0u);
}

TEST_F(BlockCacheTest, TheCacheKeepsNoMoreThanItsLimitLettingTheOldestGo) {
    const SIZE_T quarter = kCachedBytes / 4;
    std::vector<BYTE*> blocks;
    for (int i = 0; i < 5; ++i) {
        blocks.push_back(takeBlock(quarter));
        ASSERT_NE(blocks.back(), nullptr);
    }
    for (BYTE* b : blocks) giveBackBlock(b, quarter);
    EXPECT_EQ(cachedBlockBytes(), kCachedBytes);
    // The four newest stay; the first went back to the system.
    for (int i = 4; i >= 1; --i) EXPECT_EQ(takeBlock(quarter), blocks[i]) << i;
    EXPECT_EQ(cachedBlockBytes(), 0u);
    for (int i = 1; i <= 4; ++i) VirtualFree(blocks[i], 0, MEM_RELEASE);

    BYTE* huge = takeBlock(kCachedBytes + 4096);
    ASSERT_NE(huge, nullptr);
    giveBackBlock(huge, kCachedBytes + 4096);  // larger than the whole cache: not kept
    EXPECT_EQ(cachedBlockBytes(), 0u);
    EXPECT_EQ(takeBlock(0), nullptr);
}

TEST_F(BlockCacheTest, AnAllocatorReleasedLeavesItsBuffersToTheNextOfTheSameShape) {
    auto bufferOfNewAllocator = [](LONG count, LONG size) -> BYTE* {
        HRESULT hr = S_OK;
        auto* allocator = new MemoryAllocator(nullptr, &hr);
        allocator->AddRef();
        ALLOCATOR_PROPERTIES request = {count, size, 1, 0}, actual = {};
        BYTE* buffer = nullptr;
        IMediaSample* sample = nullptr;
        if (allocator->SetProperties(&request, &actual) == S_OK && allocator->Commit() == S_OK &&
            allocator->GetBuffer(&sample, nullptr, nullptr, 0) == S_OK) {
            sample->GetPointer(&buffer);
            sample->Release();
        }
        allocator->Decommit();
        allocator->Release();
        return buffer;
    };
    BYTE* first = bufferOfNewAllocator(4, 100000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(bufferOfNewAllocator(4, 100000), first);
    EXPECT_NE(bufferOfNewAllocator(5, 100000), first);
}

TEST_F(BlockCacheTest, ThreadsTakingAndGivingBackNeverShareABlock) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    constexpr SIZE_T kBytes = 8192;
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                BYTE* block = takeBlock(kBytes);
                if (!block) continue;
                memset(block, t + 1, kBytes);
                std::this_thread::yield();
                // Another thread holding the same block would have written its own mark.
                if (block[0] != t + 1 || block[kBytes - 1] != t + 1) shared.fetch_add(1);
                giveBackBlock(block, kBytes);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_LE(cachedBlockBytes(), kThreads * kBytes);
}

}  // namespace
