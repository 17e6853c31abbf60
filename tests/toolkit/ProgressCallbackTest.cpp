/*
 * Checks that the progress callback is a single slot that starts out null, hands back the function
 * last set, and is emptied by setting null.
 */
#include <gtest/gtest.h>
#include <krkrn10n.h>

namespace {

int32_t goOn(int32_t percent) {
    return percent <= 100 ? 1 : 0;
}
int32_t stop(int32_t) {
    return 0;
}

TEST(ProgressCallback, SetGetAndClear) {
    EXPECT_EQ(KrGetProgressCallback(), nullptr);  // none until a program sets one
    KrSetProgressCallback(goOn);
    ASSERT_EQ(KrGetProgressCallback(), &goOn);
    EXPECT_EQ(KrGetProgressCallback()(50), 1);
    KrSetProgressCallback(stop);
    EXPECT_EQ(KrGetProgressCallback(), &stop);
    // Also leaves no callback behind.
    KrSetProgressCallback(nullptr);
    EXPECT_EQ(KrGetProgressCallback(), nullptr);
}

}  // namespace
