/*
 * Puts bitmap records and lists through create, copy, convert and destroy on four threads at once,
 * twenty rounds each. The threads have no object in common but the failure counters, where each
 * writes its own slot, and the main thread reads those only after joining.
 */
#include <gtest/gtest.h>
#include <krkrn10n.h>

#include <thread>
#include <vector>

#include "BitmapFixtures.h"

namespace {

// Records and lists of different threads share only the kernel's registries of storage and
// lists; the thread sanitizer run checks that they are guarded.
TEST(Concurrency, SeparateRecordsAndListsOnSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 20; ++round) {
                KrBitmap a, b;
                // Zero-sized records first, so the frees at the end of the round get initialised
                // records even if the chain below stops early.
                KrBitmapInit(&a, 0, 0, 0);
                KrBitmapInit(&b, 0, 0, 0);
                KrBitmapList* list = nullptr;
                KrBitmapList* copy = nullptr;
                // The chain stops at the first failure, so no later call runs on a list that was
                // not created. Sizes and colours differ by thread: thread 2 uses width 18 and
                // 0x123458.
                bool ok = KrBitmapInit(&a, 16 + t, 9, 24) == KR_OK &&
                          KrBitmapSetPixel(&a, 1, 1, 0x123456 + t) == KR_OK &&
                          KrBitmapCopy(&b, &a) == KR_OK && KrBitmapResize(&b, 5, 5) == KR_OK &&
                          KrBitmapListCreate(&list) == KR_OK &&
                          KrBitmapListAppend(list, &a) == KR_OK &&
                          KrBitmapListAppend(list, &b) == KR_OK &&
                          KrBitmapListCopy(&copy, list, 0, -1) == KR_OK &&
                          KrBitmapListChangeBpp(copy, 8, KR_BPP_PALETTE, nullptr, 0) == KR_OK &&
                          KrBitmapListGetItem(copy, 1, &a) == KR_OK && a.bitsPerPixel == 8;
                if (!ok) ++failures[t];
                KrBitmapListDestroy(copy);
                KrBitmapListDestroy(list);
                KrBitmapFree(&a);
                KrBitmapFree(&b);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
