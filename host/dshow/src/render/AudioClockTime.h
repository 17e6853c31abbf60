// The audio renderer's reference time: while the wave device plays, it moves with the device's
// played position; otherwise (stopped, paused, run dry, no device) with the system time. Each
// change of source starts from the time reached, so the time is continuous across pause, run and
// seek, and it never goes back.
//
// Not locked: the renderer calls it under its device lock.
#pragma once

#include <host/strmif.h>

#include <cstdint>

class AudioClockTime {
  public:
    // The device's rate, for positions; a new device starts again at position 0.
    void setRate(DWORD samplesPerSec) { rate_ = samplesPerSec ? samplesPerSec : 1; }

    // The time at system time `system` (100 ns units). While following the device, `position`
    // is what it has played and `written` what it was given; a device that has played all it
    // was given has run dry, and the system time takes over from there.
    REFERENCE_TIME now(REFERENCE_TIME system, uint64_t position, uint64_t written);
    // Starts following the device, at the time reached and the device's position then.
    void follow(REFERENCE_TIME system, uint64_t position, uint64_t written);
    // Back to the system time, from the time reached.
    void unfollow(REFERENCE_TIME system, uint64_t position, uint64_t written);
    // The device's position went back to 0 (a reset): the time reached stays.
    void positionReset(REFERENCE_TIME system, uint64_t position, uint64_t written);
    bool following() const { return following_; }

  private:
    REFERENCE_TIME reached(REFERENCE_TIME system, uint64_t position, uint64_t written);

    DWORD rate_ = 1;
    bool following_ = false;
    REFERENCE_TIME baseTime_ = 0;
    REFERENCE_TIME baseSystem_ = 0;
    uint64_t basePosition_ = 0;
    REFERENCE_TIME last_ = 0;
    // The last reading while following: system time and the time then.
    REFERENCE_TIME lastSystem_ = 0;
    REFERENCE_TIME lastTime_ = 0;
    bool started_ = false;
};
