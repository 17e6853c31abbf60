#include "render/AudioClockTime.h"

#include <algorithm>

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

}  // namespace

REFERENCE_TIME AudioClockTime::reached(REFERENCE_TIME system, uint64_t position, uint64_t written) {
    if (!started_) {
        // The first reading is the system time itself, so that the clock starts where the
        // system clock stands.
        started_ = true;
        baseTime_ = system;
        baseSystem_ = system;
        last_ = system;
    }
    REFERENCE_TIME time;
    if (following_) {
        const uint64_t played = std::min(position, written);
        const uint64_t moved = played > basePosition_ ? played - basePosition_ : 0;
        time = baseTime_ + static_cast<REFERENCE_TIME>(
                               (static_cast<unsigned __int128>(moved) * kUnitsPerSecond) / rate_);
        if (position >= written) {
            // Run dry: the system time goes on from the last sound played, from about when it
            // was played (the device kept the system's pace since the last reading).
            following_ = false;
            baseTime_ = std::max(time, last_);
            baseSystem_ = std::min(system, lastSystem_ + (time - std::min(time, lastTime_)));
            time = baseTime_ + (system - baseSystem_);
        } else {
            lastSystem_ = system;
            lastTime_ = time;
        }
    } else {
        time = baseTime_ + (system - baseSystem_);
    }
    last_ = std::max(time, last_);
    return last_;
}

REFERENCE_TIME AudioClockTime::now(REFERENCE_TIME system, uint64_t position, uint64_t written) {
    return reached(system, position, written);
}

void AudioClockTime::follow(REFERENCE_TIME system, uint64_t position, uint64_t written) {
    baseTime_ = reached(system, position, written);
    basePosition_ = position;
    following_ = true;
    lastSystem_ = system;
    lastTime_ = baseTime_;
}

void AudioClockTime::unfollow(REFERENCE_TIME system, uint64_t position, uint64_t written) {
    baseTime_ = reached(system, position, written);
    baseSystem_ = system;
    following_ = false;
}

void AudioClockTime::positionReset(REFERENCE_TIME system, uint64_t position, uint64_t written) {
    baseTime_ = reached(system, position, written);
    baseSystem_ = system;
    basePosition_ = 0;
}
