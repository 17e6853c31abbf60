/*
 * Pins down the kernel's allocation calls where callers depend on the edge cases: size zero, a
 * null block and a size that cannot be met. Blocks from all three allocating calls go back through
 * KrMemFree, and a successful realloc replaces the pointer passed in.
 */
#include <krkrn10n.h>

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

namespace {

TEST(MemoryBlocks, AllocGivesWritableDistinctBlocks) {
    // Size zero must also give a non-null block of its own, which is freed like the others.
    for (size_t size : {size_t{0}, size_t{1}, size_t{260}, size_t{1} << 20}) {
        void* a = KrMemAlloc(size);
        void* b = KrMemAlloc(size);
        ASSERT_NE(a, nullptr) << size;
        ASSERT_NE(b, nullptr) << size;
        EXPECT_NE(a, b);
        memset(a, 0xAB, size);
        KrMemFree(a);
        KrMemFree(b);
    }
}

TEST(MemoryBlocks, AllocZeroedIsZeroFilled) {
    // Dirty the heap first so a recycled chunk would show through.
    void* dirty = KrMemAlloc(4096);
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0xCD, 4096);
    KrMemFree(dirty);

    auto* block = static_cast<uint8_t*>(KrMemAllocZeroed(4096, 1));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
    KrMemFree(block);
}

TEST(MemoryBlocks, ReallocKeepsContents) {
    auto* block = static_cast<uint8_t*>(KrMemAlloc(16));
    ASSERT_NE(block, nullptr);
    // Values start at 1, so zero-filled memory cannot pass for kept contents.
    for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i + 1);
    block = static_cast<uint8_t*>(KrMemRealloc(block, 1 << 16));  // grow, likely moves
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i + 1);
    block = static_cast<uint8_t*>(KrMemRealloc(block, 4));  // shrink
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(block[i], i + 1);
    // Unlike C's realloc, where size zero may free the block, this must return one that still
    // needs freeing.
    block = static_cast<uint8_t*>(KrMemRealloc(block, 0));  // still a live block
    ASSERT_NE(block, nullptr);
    KrMemFree(block);
}

TEST(MemoryBlocks, ReallocOfNullAllocates) {
    void* block = KrMemRealloc(nullptr, 32);
    ASSERT_NE(block, nullptr);
    memset(block, 1, 32);
    KrMemFree(block);
    KrMemFree(nullptr);  // accepted: callers free optional blocks without checking
}

TEST(MemoryBlocks, ImpossibleSizeGivesNullAndKeepsOldBlock) {
    EXPECT_EQ(KrMemAlloc(SIZE_MAX), nullptr);
    EXPECT_EQ(KrMemAllocZeroed(SIZE_MAX, 1), nullptr);

    auto* block = static_cast<uint8_t*>(KrMemAlloc(8));
    ASSERT_NE(block, nullptr);
    memcpy(block, "kernel!", 8);
    // The result is not assigned to `block`: the null would lose the only pointer to it.
    EXPECT_EQ(KrMemRealloc(block, SIZE_MAX), nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(block), "kernel!");  // the old block is still valid
    KrMemFree(block);
}

}  // namespace
