// The pitch of recorded or decoded sound, for tests that check what a codec or a device made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace soundtest {

// The frequency of the first channel of interleaved 16-bit sound.
inline double toneOf(const std::vector<BYTE>& s16, int channels, int rate) {
    // Half periods between swings past a quarter of the peak, so that a lossy codec's noise
    // around zero and its leading silence do not count; timed from the first swing to the last.
    const size_t frames = s16.size() / 2 / channels;
    auto at = [&](size_t i) {
        int16_t v;
        std::memcpy(&v, s16.data() + i * 2 * channels, 2);
        return int(v);
    };
    int peak = 0;
    for (size_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(at(i)));
    const int threshold = peak / 4;
    int sign = 0, swings = 0;
    size_t first = 0, last = 0;
    for (size_t i = 0; i < frames; ++i) {
        const int v = at(i);
        const int now = v > threshold ? 1 : v < -threshold ? -1 : 0;
        if (now == 0 || now == sign) continue;
        if (sign != 0) {
            if (swings == 0) first = i;
            last = i;
            ++swings;
        }
        sign = now;
    }
    return swings > 1 ? (swings - 1) / 2.0 * rate / double(last - first) : 0;
}

}  // namespace soundtest
