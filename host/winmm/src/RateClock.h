// Frames due at a sample rate on the host clock, counted from an anchor (a clock time and the
// frame count at that time).
#pragma once

#include <cstdint>

namespace host::audio {

struct RateClock {
    uint64_t anchorMs = 0;
    uint64_t anchorFrames = 0;
    uint64_t rate = 1;

    void anchor(uint64_t nowMs, uint64_t frames) {
        anchorMs = nowMs;
        anchorFrames = frames;
    }
    // Whole frames due by `nowMs`.
    uint64_t framesAt(uint64_t nowMs) const {
        if (nowMs <= anchorMs) return anchorFrames;
        return anchorFrames + (nowMs - anchorMs) * rate / 1000;
    }
    // The first clock time at which `frames` are due.
    uint64_t timeOf(uint64_t frames) const {
        if (frames <= anchorFrames) return anchorMs;
        return anchorMs + ((frames - anchorFrames) * 1000 + rate - 1) / rate;
    }
};

}  // namespace host::audio
