#include "streams/SampleTime.h"

#include <cstdint>

namespace host::vfw {

// Rounding the time up and the sample down makes timeToSample(sampleToTime(n)) == n whenever a
// sample lasts at least a millisecond, every video rate in practice. Products need up to 2^106,
// hence the 128-bit arithmetic.

LONG sampleToTime(LONG sample, DWORD rate, DWORD scale) {
    if (sample < 0 || rate == 0 || scale == 0) return -1;
    unsigned __int128 numerator = static_cast<unsigned __int128>(sample) * scale * 1000u;
    unsigned __int128 time = (numerator + rate - 1) / rate;
    return time > INT32_MAX ? -1 : static_cast<LONG>(time);
}

LONG timeToSample(LONG time, DWORD rate, DWORD scale) {
    if (time < 0 || rate == 0 || scale == 0) return -1;
    unsigned __int128 numerator = static_cast<unsigned __int128>(time) * rate;
    unsigned __int128 sample = numerator / (static_cast<unsigned __int128>(scale) * 1000u);
    return sample > INT32_MAX ? -1 : static_cast<LONG>(sample);
}

}  // namespace host::vfw
