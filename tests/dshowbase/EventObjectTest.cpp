// The event wrapper: manual and automatic reset.
#include <dshowbase/EventObject.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

// Wait(0) polls and returns at once. Two successful polls in a row show that a wait does not
// consume a manual-reset signal.
TEST(EventObject, ManualResetStaysSetUntilReset) {
    EventObject event(true);
    ASSERT_NE(event.handle(), nullptr);
    EXPECT_FALSE(event.wait(0));
    ASSERT_TRUE(event.set());
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(0));
    ASSERT_TRUE(event.reset());
    EXPECT_FALSE(event.wait(0));
}

TEST(EventObject, AutoResetReleasesOneWait) {
    EventObject event(false);
    ASSERT_TRUE(event.set());
    // This wait takes the signal, so the next poll fails without any reset call.
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));
}

TEST(EventObject, ASetFromAnotherThreadEndsAWait) {
    EventObject event(false);
    std::thread setter([&] { event.set(); });
    // The order of the threads does not matter: an early set stays signalled until this wait takes
    // it.
    EXPECT_TRUE(event.wait(INFINITE));
    setter.join();
}

}  // namespace
