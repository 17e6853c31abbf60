// Who hears an edit-mode movie's notifications.
#include "MovieFixture.h"

namespace {

std::mutex registeredMutex;
std::vector<int32_t> registered;

int recordRegistered(MovieHandle*, int32_t code, uintptr_t) {
    std::lock_guard<std::mutex> guard(registeredMutex);
    registered.push_back(code);
    return 1;
}

std::vector<int32_t> registeredEvents() {
    std::lock_guard<std::mutex> guard(registeredMutex);
    return registered;
}

TEST_F(MovieTest, PlayAndResumeGoToTheRegistrationStopAndPauseToTheLoadCallback) {
    MovieHandle before;
    K_MMInit(&before);
    // A registration made before the load is keyed by no window and hears nothing of it.
    ASSERT_EQ(K_MMOCXEventCallback(&before, recordRegistered, 1), RC_OK);
    open();
    ASSERT_EQ(K_MMOCXEventCallback(&handle, recordRegistered, 2), RC_OK);
    // A callback set after the load does not reach the movie.
    int late = 0;
    K_MMSetEventCallback(
        [](MovieHandle*, int32_t, uintptr_t counter) {
            ++*reinterpret_cast<int*>(counter);
            return 1;
        },
        reinterpret_cast<uintptr_t>(&late));

    play();
    advance(200);
    K_MMPause(&handle);
    K_MMResume(&handle);
    idle();
    K_MMStop(&handle);
    EXPECT_EQ(registeredEvents(), (std::vector<int32_t>{MMN_PLAY, MMN_RESUME}));
    EXPECT_EQ(events(), (std::vector<int32_t>{MMN_PAUSE, MMN_STOP}));
    EXPECT_EQ(late, 0);
}

}  // namespace
